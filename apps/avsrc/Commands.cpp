#include "apps/avsrc/Commands.h"

#include "apps/avsrc/CAppEnvironment.h"

#include <cerrno>
#include <cstdio>

namespace avsrc {

namespace {

int RunOne(const CommandLine& commandLine) {
  switch (commandLine.command) {
    case Command::kAdapters:
      return RunAdapters(commandLine);
    case Command::kTune:
      return RunTune(commandLine);
    case Command::kScan:
      return RunScan(commandLine);
    case Command::kRecord:
      return RunRecord(commandLine);
    case Command::kWatch:
      return RunWatch(commandLine);
    case Command::kProperties:
      return RunProperties(commandLine);
    case Command::kStatus:
      return RunStatus(commandLine);
    case Command::kMulticast:
      return RunMulticast(commandLine);
    case Command::kIp:
      return RunIp(commandLine);
    case Command::kKeys:
      return RunKeys(commandLine);
    case Command::kIr:
      return RunIr(commandLine);
    case Command::kRegister:
      return RunRegistration(commandLine, true);
    case Command::kUnregister:
      return RunRegistration(commandLine, false);
  }
  return 1;
}

}  // namespace

int RunCommand(const CommandLine& commandLine) {
  const bool registration = commandLine.command == Command::kRegister || commandLine.command == Command::kUnregister;
  int status = 0;
  {
    CAppEnvironment environment(commandLine);
    if (StepResult prepared = environment.Prepare(!registration); prepared.Failed()) return ReportFailure(prepared);
    status = RunOne(commandLine);
  }
  // What a command printed must have reached its reader: a full disk is no success.
  errno = 0;
  const bool lost = std::fflush(stdout) != 0 || std::ferror(stdout);
  const int error = errno != 0 ? errno : EIO;
  if (lost && status == 0 && error != EPIPE)
    return ReportFailure("writing to standard output", ResultFromErrno(error));
  return status;
}

}  // namespace avsrc
