// avsrc's command line: the subcommands and their options, read with CLI11
// into plain values. Used once, on the main thread, before anything runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apps/avsrc/TuningRequest.h"

namespace avsrc {

enum class Command { kAdapters, kTune, kRecord, kRegister, kUnregister };

struct CommandLine {
  Command command = Command::kAdapters;
  bool debug = false;
  std::string cardConfig;  // empty: the card's built-in default
  bool quiet = false;
  LONG adapter = 0;
  TuningRequest tuning;
  // record
  std::vector<WORD> pids;          // in the order given, without repeats
  std::string output = "recording.ts";  // "-" is standard output
  double durationSeconds = 0;      // 0: until interrupted
};

// What reading the command line came to: run the command, or exit at once
// with `exitStatus` (after --help, or after a usage error already printed).
struct CommandLineResult {
  std::optional<int> exitStatus;
};

// Help goes to standard output, a usage error as one line to standard error.
CommandLineResult ParseCommandLine(int argc, const char* const* argv, CommandLine* out);

}  // namespace avsrc
