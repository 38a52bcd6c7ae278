// A small in-process server: one filter class with setup data (two pins) and
// one plain class, with the four module entry points.
#include "platform/com/ClassFactory.h"
#include "platform/com/Registration.h"
#include "tests/platform/com/testmodule/TestModuleIds.h"

// Serves two class ids with one object type and forwards the four module entry points to the
// platform's helpers with a single template table. The objects report how many were made since the
// module was loaded, which lets a test tell a fresh load from a continued one. A test can also
// plant a hook that runs once, inside the module's code, after the next object has been deleted.
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Never counted down, so it numbers the objects made and says nothing about how many are alive. It
// starts again at 0 when the module is unloaded and loaded anew.
std::atomic<LONG> g_made{0};
std::atomic<TestModuleAfterDelete> g_afterDelete{nullptr};
std::atomic<void*> g_afterDeleteContext{nullptr};

class CTestModuleObject : public CUnknown, public ITestModuleObject {
 public:
  CTestModuleObject(LPUNKNOWN outer, HRESULT* phr) : CUnknown("Test module object", outer, phr) { ++g_made; }
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ITestModuleObject) return GetInterface(static_cast<ITestModuleObject*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP GetMarker(LONG* marker) override {
    if (marker == nullptr) return E_POINTER;
    *marker = kTestModuleMarker + g_made.load();
    return S_OK;
  }
  STDMETHODIMP CallAfterNextDelete(TestModuleAfterDelete hook, void* context) override {
    // Stored before the hook, so a thread in operator delete that sees the hook also sees its
    // context.
    g_afterDeleteContext.store(context);
    g_afterDelete.store(hook);
    return S_OK;
  }
  static CUnknown* Create(LPUNKNOWN outer, HRESULT* phr) { return new CTestModuleObject(outer, phr); }

  // Pairs with the class's own operator delete, so both ends use the global allocator.
  static void* operator new(size_t size) { return ::operator new(size); }
  // Runs after every destructor, when the module counts no object any more.
  static void operator delete(void* p) {
    ::operator delete(p);
    // The exchange takes the hook out, so of several deletes only one runs it. Hook and context
    // are globals because the object's memory is already gone. While the hook runs, the thread
    // still has to return through this code.
    if (TestModuleAfterDelete hook = g_afterDelete.exchange(nullptr)) hook(g_afterDeleteContext.load());
  }
};

// The null subtype leaves the second entry's subtype open. The "In" pin uses only the first entry,
// the other pin both.
const REGPINTYPES kPinTypes[] = {{&MEDIATYPE_TestModule, &MEDIASUBTYPE_TestModule}, {&MEDIATYPE_TestModule, nullptr}};
const AMOVIESETUP_PIN kPins[] = {
    {u"In", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
    {u"Out \u00e9", FALSE, TRUE, TRUE, TRUE, &CLSID_TestModulePage, u"Input", 2, kPinTypes},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_TestModuleFilter, u"Test Module Filter", MERIT_UNLIKELY, 2, kPins};

// Only the first entry has setup data, so both ids can be created but just one is registered as a
// filter.
const CFactoryTemplate kTemplates[] = {
    {u"Test Module Filter", &CLSID_TestModuleFilter, &CTestModuleObject::Create, nullptr, &kFilter},
    {u"Test Module Page", &CLSID_TestModulePage, &CTestModuleObject::Create, nullptr, nullptr},
};
constexpr int kTemplateCount = sizeof kTemplates / sizeof kTemplates[0];

}  // namespace

MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return platform::ModuleGetClassObject(kTemplates, kTemplateCount, clsid, riid, ppv);
}

MODULE_EXPORT HRESULT DllCanUnloadNow() { return platform::ModuleCanUnloadNow(); }

MODULE_EXPORT HRESULT DllRegisterServer() { return platform::RegisterModuleTemplates(kTemplates, kTemplateCount, TRUE); }

// Uses the same table as registration, so the classes removed are exactly those that
// DllRegisterServer writes.
MODULE_EXPORT HRESULT DllUnregisterServer() {
  return platform::RegisterModuleTemplates(kTemplates, kTemplateCount, FALSE);
}
