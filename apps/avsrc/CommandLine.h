// avsrc's command line: the subcommands and their options, read with CLI11
// into plain values, every value checked with a message that says what is
// wrong. Used once, on the main thread, before anything runs.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "apps/avsrc/TuningRequest.h"

namespace avsrc {

enum class Command { kAdapters, kTune, kScan, kRecord, kWatch, kProperties, kStatus, kMulticast, kIp, kKeys, kIr, kRegister, kUnregister };

using MacAddress = std::array<BYTE, 6>;

struct MulticastGroup {
  std::string address;  // dotted IPv4
  WORD port = 0;
  std::vector<WORD> pids;
};

// One key operation: type 1 to 4 for a PID, 5 for the adapter-wide key.
struct KeySlot {
  LONG type = 0;
  ULONG pid = 0;
};

struct CommandLine {
  Command command = Command::kAdapters;
  bool debug = false;
  std::string cardConfig;  // empty: the card's built-in default
  std::string driver;      // "nubo" (simulated card) or "linux-dvb"; empty: NUBO_DRIVER, else "nubo"
  bool quiet = false;
  LONG adapter = 0;
  TuningRequest tuning;
  double durationSeconds = 0;  // record, multicast, ir: 0 runs until stopped
  // record
  std::vector<WORD> pids;               // in the order given, without repeats
  std::string service;                  // record a programme by name or number instead
  std::string output = "recording.ts";  // "-" is standard output (watch: "watch.mkv")
  // watch: PIDs instead of a programme (none of the two and no service: the first programme)
  std::optional<WORD> videoPid;
  std::optional<WORD> audioPid;
  std::string container = "matroska";  // or "mpegts"
  std::string source;                  // a source name for the filter instead: "dvb://VIDEO/AUDIO"
  std::optional<std::string> timeshift;  // pause live TV: the file, or "" for the filter's default
  // properties: 0 lets the system choose the port
  int port = 0;
  bool openBrowser = false;
  // multicast
  std::vector<MulticastGroup> groups;
  std::string interfaceAddress;
  // ip: changes made before the tables are shown
  std::vector<WORD> addIpPids;
  std::vector<WORD> deleteIpPids;
  bool purgeIpPids = false;
  std::optional<MacAddress> unicastMac;
  bool resetUnicastMac = false;
  std::vector<MacAddress> addMulticastMacs;
  std::vector<MacAddress> deleteMulticastMacs;
  std::optional<LONG> macFilterMode;
  // keys
  std::optional<KeySlot> setKey;
  std::string keyFile;  // "-" is standard input
  std::optional<KeySlot> deleteKey;
  bool deleteAllKeys = false;
};

// What reading the command line came to: run the command, or exit at once
// with `exitStatus` (after --help, or after a usage error already printed).
struct CommandLineResult {
  std::optional<int> exitStatus;
};

// Help goes to standard output, a usage error as one line to standard error.
CommandLineResult ParseCommandLine(int argc, const char* const* argv, CommandLine* out);

// The words of a channel change's "tune" (the tuning options of the command
// line and -S/--service, split at blanks) into a request; the error as one
// line of text, empty when there is none. The adapter cannot change.
std::string ParseTuneWords(const std::string& words, LONG adapter, TuningRequest* tuning, std::string* service);

// "02:4e:42:00:00:01" (or with '-'); false for anything else.
bool ParseMac(const std::string& text, MacAddress* mac);
std::string FormatMac(const BYTE* mac);

}  // namespace avsrc
