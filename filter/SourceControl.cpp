// The filter's source name (IFileSourceFilter) and its property page list
// (ISpecifyPropertyPages). Application threads.
#include <cstring>
#include <new>

#include "filter/CAVSrcFilter.h"
#include "filter/SourceName.h"
#include "include/AVSrcGuids.h"
#include "platform/com/TaskMem.h"
#include "platform/win32/CodePage.h"

STDMETHODIMP CAVSrcFilter::Load(LPCOLESTR fileName, const AM_MEDIA_TYPE*) {
  if (fileName == nullptr) return E_POINTER;
  const int wide = static_cast<int>(platform::WideLength(fileName));
  std::string ansi;
  try {
    // Room for every character the code page may need, and the zero.
    ansi.assign(static_cast<size_t>(wide + 1) * 4, '\0');
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const int bytes = WideCharToMultiByte(CP_ACP, 0, fileName, wide, ansi.data(), static_cast<int>(ansi.size()) - 1,
                                        nullptr, nullptr);
  ansi.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
  {
    CAutoLock guard(&sourceNameLock_);
    sourceName_ = ansi;
    sourceNameLoaded_ = true;
  }
  SourceNamePids parsed;
  // A malformed name is no failure of Load's: it only sets no PIDs.
  (void)ParseSourceName(ansi.c_str(), &parsed);
  if (!parsed.found) return S_OK;
  requestedPids_[0].store(parsed.values[0]);
  requestedPids_[1].store(parsed.values[1]);
  requestedPids_[3].store(parsed.values[2]);
  requestedPids_[4].store(parsed.values[3]);
  const WORD pids[2] = {parsed.values[0], parsed.values[1]};
  const HRESULT hr = SetAvPids(pids, 1);
  return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CAVSrcFilter::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mt) {
  if (fileName == nullptr || mt == nullptr) return E_POINTER;
  *fileName = nullptr;
  std::memset(mt, 0, sizeof *mt);
  std::string name;
  {
    CAutoLock guard(&sourceNameLock_);
    if (!sourceNameLoaded_) return E_FAIL;
    name = sourceName_;
  }
  const int chars = MultiByteToWideChar(CP_ACP, 0, name.c_str(), static_cast<int>(name.size()) + 1, nullptr, 0);
  if (chars <= 0) return E_FAIL;
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(OLECHAR) * static_cast<size_t>(chars)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  MultiByteToWideChar(CP_ACP, 0, name.c_str(), static_cast<int>(name.size()) + 1, copy, chars);
  *fileName = copy;
  // The name says nothing about a media type: the pins have their own.
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = 1;
  return S_OK;
}

STDMETHODIMP CAVSrcFilter::GetPages(CAUUID* pages) {
  if (pages == nullptr) return E_POINTER;
  CAutoLock state(&stateLock_);
  // The count stays 0 until the array exists, so a failed allocation leaves an empty list. The
  // caller frees the array.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pages->pElems == nullptr) return E_OUTOFMEMORY;
  pages->pElems[0] = CLSID_SatelliteInfoPage;
  pages->cElems = 1;
  return S_OK;
}
