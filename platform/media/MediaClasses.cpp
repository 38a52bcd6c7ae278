#include "platform/media/MediaClasses.h"

#include <mutex>
#include <new>

#include "platform/com/ClassFactory.h"
#include "platform/com/ComRef.h"
#include "platform/com/CoCreate.h"
#include "platform/media/CFilterGraph.h"
#include "platform/media/CMemAllocator.h"
#include "platform/media/CSystemClock.h"

namespace {

const CFactoryTemplate kMediaTemplates[] = {
    {u"Filter Graph", &CLSID_FilterGraph, CFilterGraph::CreateInstance, nullptr, nullptr},
    {u"Memory Allocator", &CLSID_MemoryAllocator, CMemAllocator::CreateInstance, nullptr, nullptr},
    {u"System Clock", &CLSID_SystemClock, CSystemClock::CreateInstance, nullptr, nullptr},
};

HRESULT RegisterAll() {
  for (const CFactoryTemplate& entry : kMediaTemplates) {
    // The registration keeps the factory for the life of the process.
    const auto factory = ComRef<CClassFactory>::Share(new (std::nothrow) CClassFactory(&entry));
    if (!factory) return E_OUTOFMEMORY;
    DWORD cookie = 0;
    HRESULT hr =
        CoRegisterClassObject(*entry.m_ClsID, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

namespace platform {

HRESULT RegisterMediaClasses() {
  static std::once_flag once;
  static HRESULT result = S_OK;
  // Concurrent callers wait until the first has finished, so they read a final result. A failure
  // is kept and not tried again.
  std::call_once(once, [] { result = RegisterAll(); });
  return result;
}

}  // namespace platform
