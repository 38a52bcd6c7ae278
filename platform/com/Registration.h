// Registration of a module's factory templates below HKEY_CLASSES_ROOT\CLSID,
// and the readers of what it wrote. Per class {clsid}:
//   @ = the template name; InprocServer32: @ = module path, ThreadingModel = "Both";
//   for templates with filter setup data, Filter: Name, Merit, and
//   Filter\Pins\<n> (Name, Rendered, Output, Zero, Many, ConnectsToFilter,
//   ConnectsToPin) with Filter\Pins\<n>\Types\<m> (MajorType, SubType),
//   numbered from 0 in setup order. Stateless; any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/com/ClassFactory.h"

namespace platform {

struct RegisteredMediaType {
  GUID majorType = GUID_NULL;
  GUID subType = GUID_NULL;
};

struct RegisteredPin {
  std::string name;  // UTF-8
  bool rendered = false;
  bool output = false;
  bool zero = false;
  bool many = false;
  CLSID connectsToFilter = GUID_NULL;
  std::string connectsToPin;
  std::vector<RegisteredMediaType> mediaTypes;
};

struct RegisteredFilter {
  CLSID clsid = GUID_NULL;
  std::string name;
  DWORD merit = 0;
  std::vector<RegisteredPin> pins;
};

// The path of the module (shared object or program) that holds address;
// empty when none does.
std::string ModulePathOf(const void* address);

// Registers (doRegister) or unregisters every template with modulePath as its
// server. Unregistering removes each class key with all below it; a class
// that is not registered is no failure. Registry failures come back as
// HRESULT_FROM_WIN32; a template without class or name is E_INVALIDARG and
// nothing is written.
[[nodiscard]] HRESULT RegisterTemplates(const CFactoryTemplate* templates, int count, const std::string& modulePath, BOOL doRegister);
// The same for the module that holds the template table: the body of a
// module's DllRegisterServer and DllUnregisterServer.
[[nodiscard]] HRESULT RegisterModuleTemplates(const CFactoryTemplate* templates, int count, BOOL doRegister);

// The server module path of a class: REGDB_E_CLASSNOTREG without one.
[[nodiscard]] HRESULT ReadInprocServer(REFCLSID clsid, std::string* modulePath);
// One class's filter registration: REGDB_E_CLASSNOTREG for an unknown class,
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a class without filter data.
[[nodiscard]] HRESULT ReadFilterRegistration(REFCLSID clsid, RegisteredFilter* filter);
// Every registered filter, in class identifier order.
[[nodiscard]] HRESULT ReadRegisteredFilters(std::vector<RegisteredFilter>* filters);

}  // namespace platform
