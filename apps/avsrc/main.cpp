// avsrc: the command-line application of the Vexlor MPEG-2 Source.
#include "apps/avsrc/CStopSignal.h"
#include "apps/avsrc/CommandLine.h"
#include "apps/avsrc/Commands.h"

int main(int argc, char** argv) {
  // Before anything can start a thread.
  avsrc::CStopSignal::Install();
  avsrc::CommandLine commandLine;
  const avsrc::CommandLineResult parsed = avsrc::ParseCommandLine(argc, argv, &commandLine);
  if (parsed.exitStatus) return *parsed.exitStatus;
  return avsrc::RunCommand(commandLine);
}
