/*
 * Registers or unregisters the filter module found beside the program, as one flag chooses, and
 * prints the path and the registry store; a failed result is turned into the return value of
 * ReportFailure.
 */
#include <cstdio>

#include "AVSrcGuids.h"
#include "apps/avsrc/CAppEnvironment.h"
#include "apps/avsrc/CFilterModule.h"
#include "apps/avsrc/Commands.h"
#include "apps/avsrc/FailureLine.h"
#include "platform/registry/Registry.h"

namespace avsrc {

int RunRegistration(const CommandLine&, bool doRegister) {
  const CFilterModule module(CFilterModule::PathBesideProgram(AVSRC_MODULE_NAME), CLSID_VexlorMPEG2Source);
  std::string detail;
  const HRESULT hr = doRegister ? module.Register(&detail) : module.Unregister(&detail);
  if (FAILED(hr)) {
    // Registering builds its message with RegistrationFailure, while unregistering passes the
    // result and detail on directly.
    if (doRegister) return ReportFailure(RegistrationFailure(hr, module.Path(), detail));
    return ReportFailure("unregistering " + module.Path(), hr, detail);
  }
  std::printf("%s %s %s\n", doRegister ? "registered" : "unregistered", module.Path().c_str(),
              (std::string(doRegister ? "in " : "from ") + platform::RegistryStorePath()).c_str());
  return 0;
}

}  // namespace avsrc
