/*
 * Brings the process to the point where a command can create the filter, one step after another,
 * and returns the first step that fails as the line to tell. The order matters: the card
 * configuration goes into the environment and the chosen driver library into the process before
 * COM work and registration can load the filter module, which picks both up as it loads. The
 * destructor undoes the debug sink and COM by two flags, so a preparation that stopped halfway is
 * unwound correctly.
 */
#include "apps/avsrc/CAppEnvironment.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "AVSrcGuids.h"
#include "apps/avsrc/CFilterModule.h"
#include "apps/avsrc/DebugTrace.h"
#include "apps/avsrc/ProgressLine.h"
#include "apps/muxsink/CMuxOutput.h"
#include "platform/com/CoCreate.h"
#include "platform/media/MediaClasses.h"
#include "platform/registry/Registry.h"
#include "platform/win32/WinError.h"

namespace avsrc {

namespace {
// The simulated card reads its configuration from here when it first loads.
constexpr const char* kCardConfigVariable = "NUBO_CONFIG";
// The driver library when --driver is not given.
constexpr const char* kDriverVariable = "NUBO_DRIVER";
constexpr const char* kLinuxDvbDriver = "linux-dvb";
// The Linux DVB build of the driver library: same soname, its own folder beside avsrc.
constexpr const char* kLinuxDvbLibrary = "linux-dvb/libNuboDll.so";
}  // namespace

// An empty NUBO_DRIVER counts as unset and gives "nubo". The name is not checked here;
// LoadDriverLibrary refuses an unknown one.
std::string ChosenDriver(const CommandLine& commandLine) {
  if (!commandLine.driver.empty()) return commandLine.driver;
  const char* fromEnvironment = std::getenv(kDriverVariable);
  return fromEnvironment != nullptr && *fromEnvironment != 0 ? fromEnvironment : "nubo";
}

// A command outside the three leaves `what` null, which is the mark for "nothing to refuse".
StepResult RefuseWhatLinuxDvbLacks(Command command) {
  const char* what = command == Command::kIp     ? "the card's IP PID and MAC address tables"
                     : command == Command::kKeys ? "the card's fixed descrambling keys"
                     : command == Command::kIr   ? "the card's remote-control receiver"
                                                 : nullptr;
  if (what == nullptr) return StepResult::Ok();
  return StepResult::Finding(std::string("using ") + what,
                             "the Linux DVB driver answers not supported (0x80070032): a card on the Linux DVB API "
                             "has no such hardware of its own");
}

StepResult LoadDriverLibrary(const std::string& driver) {
  if (driver == "nubo") return StepResult::Ok();
  if (driver != kLinuxDvbDriver)
    return StepResult::Finding("choosing the driver library",
                               std::string(kDriverVariable) + "='" + driver + "' is not nubo or linux-dvb");
  // Loaded before the module: the module's need for libNuboDll.so is then met
  // by this library (the loader matches the soname of what is loaded already),
  // whatever the module's run path says.
  const std::string path = CFilterModule::PathBesideProgram(kLinuxDvbLibrary);
  // RTLD_NOW makes an unresolved symbol fail here, where it can be told, instead of at some later
  // call. The handle is not kept, so the library stays loaded until the process ends.
  if (::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
    // dlerror clears its message as it returns it, so it is called once and the pointer kept.
    const char* why = ::dlerror();
    return StepResult::Finding("loading the Linux DVB driver library " + path, why != nullptr ? why : "unknown reason");
  }
  return StepResult::Ok();
}

// Separates a fault of the registry store from one of the module itself, because the remedies
// differ. A module fault goes through StepResult::Check with the loader's detail.
StepResult RegistrationFailure(HRESULT hr, const std::string& modulePath, const std::string& detail) {
  const std::string store = platform::RegistryStorePath();
  const std::string why = platform::RegistryStoreError();
  // A store error text decides by itself; the result codes are only needed when the store left no
  // text.
  const bool storeFault = !why.empty() || hr == HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT) ||
                          hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) || hr == HRESULT_FROM_WIN32(ERROR_CANTWRITE) ||
                          hr == HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  if (!storeFault) return StepResult::Check(hr, "registering " + modulePath, detail);
  const std::string reason = !why.empty() ? why : FormatResultCode(hr);
  // A missing folder gets its own remedy: there is no file yet that could be moved aside.
  if (why.empty() && hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
    return StepResult::Finding("the registry store " + store + " cannot be used",
                               "its folder does not exist; make it or point AVSRC_REGISTRY at another file");
  return StepResult::Finding("the registry store " + store + " cannot be used",
                             reason + "; move it aside or point AVSRC_REGISTRY at another file");
}

// Only a reference is kept, so the command line must outlive this object.
CAppEnvironment::CAppEnvironment(const CommandLine& commandLine) : commandLine_(commandLine) {}

// Each flag is set only after its step was done, so CoUninitialize is never called without a
// successful CoInitialize.
CAppEnvironment::~CAppEnvironment() {
  if (debugSinkInstalled_) platform::SetDebugOutputSink(std::move(previousSink_));
  if (comInitialized_) CoUninitialize();
}

StepResult CAppEnvironment::Prepare(bool ensureRegistered) {
  if (commandLine_.debug) {
    // The former sink is kept for the destructor. Call Prepare once per object: a second call with
    // debug on would save this lambda as the former sink.
    previousSink_ = platform::SetDebugOutputSink(
        [](std::string_view text) { CProgressLine::PrintAbove(ExplainDebugLine(text)); });
    debugSinkInstalled_ = true;
  }
  CMuxOutput::RouteLibraryMessages();
  if (!commandLine_.cardConfig.empty()) {
    // The error_code overload reports a failure without throwing. The path is made absolute so
    // that it no longer depends on the working directory, and setenv overwrites, so the command
    // line wins over an inherited NUBO_CONFIG.
    std::error_code ignored;
    const auto path = std::filesystem::absolute(commandLine_.cardConfig, ignored);
    ::setenv(kCardConfigVariable, path.c_str(), 1);
  }
  // The card's library says only "cannot be read"; the system's reason is told here, before it loads.
  if (const char* config = std::getenv(kCardConfigVariable); config != nullptr && *config != 0) {
    // Opened only to learn whether it can be read; nothing is read from it. An unset or empty
    // variable skips this test.
    std::FILE* file = std::fopen(config, "rb");
    if (file == nullptr)
      return StepResult::Check(ResultFromErrno(errno), std::string("reading the card configuration ") + config +
                                                           (commandLine_.cardConfig.empty() ? " (NUBO_CONFIG)" : ""));
    std::fclose(file);
  }
  // Before anything loads the filter module.
  const std::string driver = ChosenDriver(commandLine_);
  // The library is loaded before the command is judged, so a missing library is told ahead of a
  // command it could not serve.
  if (StepResult loaded = LoadDriverLibrary(driver); loaded.Failed()) return loaded;
  if (driver == kLinuxDvbDriver)
    if (StepResult lacking = RefuseWhatLinuxDvbLacks(commandLine_.command); lacking.Failed()) return lacking;
  // S_FALSE, for COM initialised already on this thread, passes FAILED as a success and still
  // needs its own CoUninitialize, which the flag provides.
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) return StepResult::Check(hr, "initialising COM");
  comInitialized_ = true;
  if (hr = platform::RegisterMediaClasses(); FAILED(hr))
    return StepResult::Check(hr, "registering the media framework's classes");
  if (!ensureRegistered) return StepResult::Ok();

  const CFilterModule module(CFilterModule::PathBesideProgram(AVSRC_MODULE_NAME), CLSID_VexlorMPEG2Source);
  bool registered = false;
  std::string detail;
  // `registered` stays false when the class already points to this module, so the notice below
  // appears only when something was written.
  hr = module.EnsureRegistered(&registered, &detail);
  if (FAILED(hr)) return RegistrationFailure(hr, module.Path(), detail);
  if (registered && !commandLine_.quiet)
    std::fprintf(stderr, "avsrc: registered %s in %s\n", module.Path().c_str(), platform::RegistryStorePath().c_str());
  return StepResult::Ok();
}

}  // namespace avsrc
