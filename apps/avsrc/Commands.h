// The subcommands of avsrc, each run on the main thread from a parsed
// command line; each returns the process exit status.
#pragma once

#include "apps/avsrc/CommandLine.h"

namespace avsrc {

int RunCommand(const CommandLine& commandLine);

int RunAdapters(const CommandLine& commandLine);
// 0 when the tuner locked.
int RunTune(const CommandLine& commandLine);
int RunRecord(const CommandLine& commandLine);
int RunRegistration(const CommandLine& commandLine, bool doRegister);

}  // namespace avsrc
