// The filter module that avsrc runs: found beside the avsrc program and
// registered in the user's registry store through its own entry points, as a
// registration tool would. Used on the main thread.
#pragma once

#include <string>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

namespace avsrc {

class CFilterModule {
 public:
  // The module named `moduleName` in the folder of the running program.
  static std::string PathBesideProgram(const std::string& moduleName);

  // clsid: the class the module serves, which tells whether it is registered.
  CFilterModule(std::string path, const CLSID& clsid);

  const std::string& Path() const { return path_; }

  // Registers the module unless the class is registered to this very module
  // already; *registered says whether it did. detail gets a loader message.
  HRESULT EnsureRegistered(bool* registered, std::string* detail) const;
  // The module's DllRegisterServer and DllUnregisterServer. CO_E_DLLNOTFOUND
  // when the module does not load, CO_E_ERRORINDLL without the entry point.
  HRESULT Register(std::string* detail) const;
  HRESULT Unregister(std::string* detail) const;

 private:
  HRESULT CallEntryPoint(const char* name, std::string* detail) const;

  std::string path_;
  CLSID clsid_;
};

}  // namespace avsrc
