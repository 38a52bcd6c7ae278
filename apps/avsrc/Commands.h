// The subcommands of avsrc, each run on the main thread from a parsed
// command line; each returns the process exit status (FailureLine.h).
#pragma once

#include <string>
#include <vector>

#include "apps/avsrc/CommandLine.h"
#include "apps/avsrc/ServiceTables.h"

namespace avsrc {

int RunCommand(const CommandLine& commandLine);

int RunAdapters(const CommandLine& commandLine);
// 0 when the tuner locked.
int RunTune(const CommandLine& commandLine);
int RunScan(const CommandLine& commandLine);
// 0 for a complete recording, kLossStatus when packets were lost, 1 when nothing was recorded.
int RunRecord(const CommandLine& commandLine);
// Video and audio into a container; 0 when nothing was lost.
int RunWatch(const CommandLine& commandLine);
// The "Satellite Info" page as a local web page until OK, Cancel or Ctrl-C; 0 then.
int RunProperties(const CommandLine& commandLine);
int RunStatus(const CommandLine& commandLine);
int RunMulticast(const CommandLine& commandLine);
int RunIp(const CommandLine& commandLine);
int RunKeys(const CommandLine& commandLine);
int RunIr(const CommandLine& commandLine);
int RunRegistration(const CommandLine& commandLine, bool doRegister);

// The text of `avsrc scan`.
std::string FormatServices(const std::vector<Service>& services);

}  // namespace avsrc
