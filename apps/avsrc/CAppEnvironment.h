// What every avsrc command needs before it touches the filter: COM, the
// media framework's classes, the debug channel on standard error when asked
// for, the driver library chosen, the simulated card's configuration, and the
// filter module registered.
// Lives for one command on the main thread.
#pragma once

#include "apps/avsrc/CommandLine.h"
#include "apps/avsrc/FailureLine.h"
#include "platform/win32/DebugOutput.h"

namespace avsrc {

// A failed registration; one that the store is to blame for names the store,
// the reason and the remedy.
StepResult RegistrationFailure(HRESULT hr, const std::string& modulePath, const std::string& detail);

// The driver library a command runs on: --driver, else NUBO_DRIVER, else "nubo".
std::string ChosenDriver(const CommandLine& commandLine);
// Makes the process use that driver library: nothing for the simulated card
// (the module's own), the Linux DVB build beside avsrc for "linux-dvb".
StepResult LoadDriverLibrary(const std::string& driver);
// The commands for hardware that a Linux DVB card lacks (ip, keys, ir), refused
// in one line before they ask the driver for each table in turn.
StepResult RefuseWhatLinuxDvbLacks(Command command);

class CAppEnvironment {
 public:
  explicit CAppEnvironment(const CommandLine& commandLine);
  ~CAppEnvironment();
  CAppEnvironment(const CAppEnvironment&) = delete;
  CAppEnvironment& operator=(const CAppEnvironment&) = delete;

  // Everything up to a creatable filter class. With ensureRegistered, also
  // registers the module beside avsrc on first use and says so on standard error.
  StepResult Prepare(bool ensureRegistered);

 private:
  const CommandLine& commandLine_;
  bool comInitialized_ = false;
  bool debugSinkInstalled_ = false;
  platform::DebugOutputSink previousSink_;
};

}  // namespace avsrc
