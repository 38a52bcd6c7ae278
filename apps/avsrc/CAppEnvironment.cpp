#include "apps/avsrc/CAppEnvironment.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "AVSrcGuids.h"
#include "apps/avsrc/CFilterModule.h"
#include "platform/com/CoCreate.h"
#include "platform/media/MediaClasses.h"
#include "platform/registry/Registry.h"
#include "platform/win32/WinError.h"

namespace avsrc {

namespace {
// The simulated card reads its configuration from here when it first loads.
constexpr const char* kCardConfigVariable = "NUBO_CONFIG";
}  // namespace

StepResult RegistrationFailure(HRESULT hr, const std::string& modulePath, const std::string& detail) {
  const std::string store = platform::RegistryStorePath();
  const std::string why = platform::RegistryStoreError();
  const bool storeFault = !why.empty() || hr == HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT) ||
                          hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) || hr == HRESULT_FROM_WIN32(ERROR_CANTWRITE) ||
                          hr == HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  if (!storeFault) return StepResult::Check(hr, "registering " + modulePath, detail);
  const std::string reason = !why.empty() ? why : FormatResultCode(hr);
  return StepResult::Finding("the registry store " + store + " cannot be used",
                             reason + "; move it aside or point AVSRC_REGISTRY at another file");
}

CAppEnvironment::CAppEnvironment(const CommandLine& commandLine) : commandLine_(commandLine) {}

CAppEnvironment::~CAppEnvironment() {
  if (debugSinkInstalled_) platform::SetDebugOutputSink(std::move(previousSink_));
  if (comInitialized_) CoUninitialize();
}

StepResult CAppEnvironment::Prepare(bool ensureRegistered) {
  if (commandLine_.debug) {
    previousSink_ = platform::SetDebugOutputSink([](std::string_view text) {
      std::fwrite(text.data(), 1, text.size(), stderr);
      if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
    });
    debugSinkInstalled_ = true;
  }
  if (!commandLine_.cardConfig.empty()) {
    std::error_code ignored;
    const auto path = std::filesystem::absolute(commandLine_.cardConfig, ignored);
    ::setenv(kCardConfigVariable, path.c_str(), 1);
  }
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) return StepResult::Check(hr, "initialising COM");
  comInitialized_ = true;
  if (hr = platform::RegisterMediaClasses(); FAILED(hr))
    return StepResult::Check(hr, "registering the media framework's classes");
  if (!ensureRegistered) return StepResult::Ok();

  const CFilterModule module(CFilterModule::PathBesideProgram(AVSRC_MODULE_NAME), CLSID_VexlorMPEG2Source);
  bool registered = false;
  std::string detail;
  hr = module.EnsureRegistered(&registered, &detail);
  if (FAILED(hr)) return RegistrationFailure(hr, module.Path(), detail);
  if (registered && !commandLine_.quiet)
    std::fprintf(stderr, "avsrc: registered %s in %s\n", module.Path().c_str(), platform::RegistryStorePath().c_str());
  return StepResult::Ok();
}

}  // namespace avsrc
