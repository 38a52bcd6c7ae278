// The module's four entry points over the filter's factory templates.
#include "filter/FilterRegistration.h"
#include "platform/com/Registration.h"

// C linkage keeps the entry point names unmangled, and default visibility exports them even when
// the build hides other symbols.
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return platform::ModuleGetClassObject(kAVSrcTemplates, kAVSrcTemplateCount, clsid, riid, ppv);
}

MODULE_EXPORT HRESULT DllCanUnloadNow() { return platform::ModuleCanUnloadNow(); }

// Registering and unregistering walk the same table and differ only in the final flag, so both
// cover the same classes.
MODULE_EXPORT HRESULT DllRegisterServer() {
  return platform::RegisterModuleTemplates(kAVSrcTemplates, kAVSrcTemplateCount, TRUE);
}

MODULE_EXPORT HRESULT DllUnregisterServer() {
  return platform::RegisterModuleTemplates(kAVSrcTemplates, kAVSrcTemplateCount, FALSE);
}
