#include "apps/avsrc/CommandLine.h"

#include <arpa/inet.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "apps/avsrc/FailureLine.h"
#include "transport/TsPacket.h"

namespace avsrc {

namespace {

constexpr ULONG kMaxPid = kTsPidMask;
// The data pins' PID map has room for 39 PIDs, a multicast group for 5, the IP stream for 33.
constexpr size_t kMaxPids = 39;
constexpr size_t kMaxGroupPids = 5;
// The message for too many groups spells this number out, so the two must change together.
constexpr size_t kMaxGroups = 30;
constexpr size_t kMaxIpPids = 33;
constexpr size_t kMaxGroupAddress = 20;
// A year: long enough for any recording, short enough to read.
constexpr double kMaxSeconds = 31536000;
// The tuner takes frequencies in kHz in 32 signed bits.
constexpr LONG kMaxMHz = 2147483;
// The largest 32-bit LONG, used also as the ceiling for the symbol rate, the modulation code and
// the terrestrial parameters. kMaxMHz is this divided by 1000 and rounded down: 2147483 MHz is
// 2147483000 kHz and fits, while 2147484 MHz would not.
constexpr LONG kMaxKHz = 2147483647;

// UnknownCommand checks against this list before CLI11 sees the words, so a subcommand added to
// the parser but not here would be refused as unknown.
const char* const kCommands[] = {"adapters", "tune", "scan", "record", "watch", "properties", "status", "multicast",
                                 "ip", "keys", "ir", "register", "unregister"};

std::string CommandList() {
  std::string list;
  for (const char* c : kCommands) list += (list.empty() ? "" : ", ") + std::string(c);
  return list;
}

// Turns a word into the decimal code that CLI11 then stores.
CLI::Validator WordToCode(const std::function<bool(const std::string&, LONG*)>& parse, const std::string& words) {
  // The validator is kept by its option and runs later, inside app.parse, so it captures parse and
  // words by copy. CLI11 takes a non-empty return as the error text and an empty one as
  // acceptance.
  return CLI::Validator(
      [parse, words](std::string& text) -> std::string {
        LONG code = 0;
        if (!parse(text, &code)) return "'" + text + "' is not one of " + words;
        text = std::to_string(code);
        return {};
      },
      words);
}

// A whole number from lo to hi, decimal or 0x hexadecimal, with the unit in the message.
CLI::Validator WholeIn(LONG lo, LONG hi, const std::string& unit) {
  const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  return CLI::Validator(
      [lo, hi, unit, range](std::string& text) -> std::string {
        ULONG value = 0;
        const bool negative = !text.empty() && text[0] == '-';
        // The upper bound is compared unsigned and first, so the cast to LONG for the lower bound
        // only sees values that fit. 3000000000 is refused by the first comparison, before a cast
        // could turn it negative. A leading minus is refused outright.
        if (negative || !ParseUnsigned(text, &value) || value > static_cast<ULONG>(hi) || static_cast<LONG>(value) < lo)
          return "'" + text + "' is not " + (unit.empty() ? "a number" : "a value in " + unit) + " from " + range;
        // Rewrites the value in decimal, so 0x10 reaches CLI11 as 16. This works only when the
        // validator is attached with transform(), because check() discards changes to the text.
        text = std::to_string(value);
        return {};
      },
      range);
}

// Checks the text and leaves it as it is for CLI11 to convert, so fractions such as 2.5 pass. The
// message repeats the value of kMaxSeconds in words and must follow it.
CLI::Validator Seconds() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // strtod on an empty text also stops at a terminator, hence the separate test for empty.
        // NaN compares false with both bounds, so isfinite is what refuses it.
        if (text.empty() || end == nullptr || *end != 0 || !std::isfinite(value) || value < 0 || value > kMaxSeconds)
          return "'" + text + "' is not a number of seconds from 0 to 31536000 (0: until stopped)";
        return {};
      },
      "SECONDS");
}

// Reads PIDs in the order given and returns an empty string or the message, which starts with the
// option's name. An empty list is accepted. On failure pids may hold the entries read before the
// bad one.
std::string ReadPidList(const std::vector<std::string>& texts, const std::string& option, size_t most,
                        std::vector<WORD>* pids) {
  pids->clear();
  for (const std::string& text : texts) {
    ULONG pid = 0;
    if (!ParseUnsigned(text, &pid) || pid > kMaxPid)
      return option + ": '" + text + "' is not a PID (0 to 0x1FFF)";
    // Repeats are dropped by value, not by spelling: 0x100 and 256 give one entry. The limit is
    // tested after the loop, so repeats do not count towards it.
    if (std::find(pids->begin(), pids->end(), pid) == pids->end()) pids->push_back(static_cast<WORD>(pid));
  }
  if (pids->size() > most) return option + ": at most " + std::to_string(most) + " PIDs";
  return {};
}

// Returns at least one part, and keeps empty ones: "1,,2" gives "1", "" and "2", and an empty text
// gives one empty part. Nothing is skipped here; judging the parts is left to the caller.
std::vector<std::string> SplitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// ADDR:PORT=PID,PID, or ADDR:PORT alone where a programme gives the PIDs
std::string ReadGroup(const std::string& text, bool byService, MulticastGroup* group) {
  const std::string bad = byService ? "--group: '" + text + "' is not ADDRESS:PORT (--service gives the PIDs)"
                                    : "--group: '" + text + "' is not ADDRESS:PORT=PID[,PID...]";
  const size_t equals = text.find('=');
  const size_t colon = text.rfind(':', equals);
  if ((equals == std::string::npos) != byService || colon == std::string::npos) return bad;
  group->address = text.substr(0, colon);
  in_addr parsed{};
  if (group->address.size() > kMaxGroupAddress || inet_pton(AF_INET, group->address.c_str(), &parsed) != 1)
    return "--group: '" + group->address + "' is not a dotted IPv4 address";
  ULONG port = 0;
  const std::string portText = text.substr(colon + 1, equals - colon - 1);
  if (!ParseUnsigned(portText, &port) || port == 0 || port > 0xFFFF)
    return "--group: '" + portText + "' is not a UDP port (1 to 65535)";
  group->port = static_cast<WORD>(port);
  if (byService) return {};
  return ReadPidList(SplitOn(text.substr(equals + 1), ','), "--group " + text.substr(0, equals), kMaxGroupPids,
                     &group->pids);
}

// TYPE:PID or adapter
std::string ReadKeySlot(const std::string& text, const std::string& option, KeySlot* slot) {
  // The adapter-wide key has no PID, so type 5 is written alone, as the word or the digit, and the
  // PID is set to 0.
  if (text == "adapter" || text == "5") {
    slot->type = 5;
    slot->pid = 0;
    return {};
  }
  const size_t colon = text.find(':');
  ULONG type = 0;
  ULONG pid = 0;
  // The missing colon is tested first because the substr calls after it rely on a real position.
  // "2:0x100" gives type 2 and PID 256; "5:0x100" is refused, since 5 is accepted only without a
  // PID.
  if (colon == std::string::npos || !ParseUnsigned(text.substr(0, colon), &type) || type < 1 || type > 4 ||
      !ParseUnsigned(text.substr(colon + 1), &pid) || pid > kMaxPid)
    return option + ": '" + text + "' is not TYPE:PID (type 1 to 4, PID 0 to 0x1FFF) or 'adapter'";
  slot->type = static_cast<LONG>(type);
  slot->pid = pid;
  return {};
}

// Appends to macs without clearing it and, unlike ReadPidList, keeps repeats and sets no limit.
// Addresses before a bad one are already in the list when the message is returned.
std::string ReadMacs(const std::vector<std::string>& texts, const std::string& option, std::vector<MacAddress>* macs) {
  for (const std::string& text : texts) {
    MacAddress mac{};
    if (!ParseMac(text, &mac)) return option + ": '" + text + "' is not a MAC address (like 01:00:5e:01:02:03)";
    macs->push_back(mac);
  }
  return {};
}

// CLI11 keeps a reference to the bound field and writes to it during app.parse, so out must
// outlive the parser. The same holds for each option bound below.
void AddAdapterOption(CLI::App* command, CommandLine* out) {
  command->add_option("-a,--adapter", out->adapter, "Adapter number (see 'avsrc adapters')")
      ->transform(WholeIn(0, 255, ""));
}

void AddTuningOptions(CLI::App* command, CommandLine* out) {
  TuningRequest& t = out->tuning;
  AddAdapterOption(command, out);
  auto* mhz = command->add_option("-f,--frequency", t.frequencyMHz, "Frequency in MHz")
                  ->transform(WholeIn(1, kMaxMHz, "MHz"));
  auto* khz = command->add_option("--frequency-khz", t.frequencyKHz, "Frequency in kHz")
                  ->transform(WholeIn(1, kMaxKHz, "kHz"));
  auto* channel = command->add_option("-c,--channel", t.channel, "Channel number, 2 to 69 (cable and terrestrial)")
                      ->transform(WholeIn(2, 69, ""));
  mhz->excludes(khz)->excludes(channel);
  khz->excludes(channel);
  command->add_option("-s,--symbol-rate", t.symbolRate,
                      "Symbol rate in ksymbol/s; else " + std::to_string(kSatelliteSymbolRate) + " on satellite, " +
                          std::to_string(kCableSymbolRate) + " on cable")
      ->transform(WholeIn(0, kMaxKHz, "ksymbol/s"));
  command->add_option("-p,--polarity", t.polarity, "Polarity: high or low")
      ->type_name("WORD")
      ->transform(WordToCode(ParsePolarity, "high, low"));
  command->add_option("--lnb-frequency", t.lnbFrequencyMHz, "LNB frequency in MHz")
      ->transform(WholeIn(0, kMaxMHz, "MHz"))
      ->capture_default_str();
  command->add_option("--tone", t.toneSelection, "LNB tone in kHz: 0, 22, 33 or 44")
      ->type_name("WORD")
      ->transform(WordToCode(ParseToneKHz, "0, 22, 33, 44"));
  command->add_option("--fec", t.fec, "FEC: 1/2, 2/3, 3/4, 5/6, 7/8, auto, or a code")
      ->type_name("WORD")
      ->transform(WordToCode(ParseFec, "1/2, 2/3, 3/4, 5/6, 7/8, auto, or a code"));
  command
      ->add_option("--diseqc", t.diseqc,
                   "DiSEqC: none, simple-a, simple-b, pos-a-opt-a, pos-b-opt-a, pos-a-opt-b, pos-b-opt-b, "
                   "or a switch control word from 0x10000")
      ->type_name("WORD")
      ->transform(WordToCode(ParseDiseqc, "none, simple-a, simple-b, pos-a-opt-a, pos-b-opt-a, pos-a-opt-b, "
                                          "pos-b-opt-b, 0 to 6, or a word from 0x10000"));
  command->add_option("-m,--modulation", t.modulation, "Modulation code of the card (cable, terrestrial)")
      ->transform(WholeIn(0, kMaxKHz, ""))
      ->capture_default_str();
  command->add_option("--terrestrial-2", t.terrestrial2, "Terrestrial parameter 2")->transform(WholeIn(0, kMaxKHz, ""));
  command->add_option("--terrestrial-3", t.terrestrial3, "Terrestrial parameter 3")->transform(WholeIn(0, kMaxKHz, ""));
}

void AddDuration(CLI::App* command, CommandLine* out, const char* what) {
  command->add_option("-d,--duration", out->durationSeconds,
                      std::string("Seconds to ") + what + "; 0 or none: until Ctrl-C")
      ->check(Seconds());
}

// The first word that is no option: the subcommand, unless it is unknown.
std::string UnknownCommand(int argc, const char* const* argv) {
  // Walks the words only as far as the first that is neither an option nor an option's value. If
  // there is none, the empty return leaves it to require_subcommand to complain.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // These global options take their value as the next word, which must be stepped over or
    // "--driver nubo tune" would report nubo as an unknown command. A new global option with a
    // value belongs here too. The form --driver=nubo is a single word and is skipped below as an
    // option.
    if (arg == "--card-config" || arg == "--driver") {
      ++i;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') continue;
    for (const char* c : kCommands)
      if (arg == c) return {};
    return arg;
  }
  return {};
}

}  // namespace

// Six pairs of digits and five separators make 17 characters: pair i starts at i * 3 and its
// separator is at i * 3 + 2. Colons and hyphens may be mixed. On failure *mac is left untouched.
bool ParseMac(const std::string& text, MacAddress* mac) {
  if (text.size() != 17) return false;
  MacAddress parsed{};
  for (size_t i = 0; i < 6; ++i) {
    const std::string byte = text.substr(i * 3, 2);
    // The last pair has no separator; testing i first keeps the index from reaching 17, past the
    // last character.
    if (i < 5 && text[i * 3 + 2] != ':' && text[i * 3 + 2] != '-') return false;
    // strtoul alone would accept a blank or a sign in place of a digit, so both characters are
    // tested first. The cast is needed because isxdigit is undefined for negative char values.
    if (!std::isxdigit(static_cast<unsigned char>(byte[0])) || !std::isxdigit(static_cast<unsigned char>(byte[1])))
      return false;
    parsed[i] = static_cast<BYTE>(std::strtoul(byte.c_str(), nullptr, 16));
  }
  *mac = parsed;
  return true;
}

// Reads exactly six bytes from mac. The result is 17 lower-case characters with colons, a form
// ParseMac reads back.
std::string FormatMac(const BYTE* mac) {
  char text[24];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::string ParseTuneWords(const std::string& words, LONG adapter, TuningRequest* tuning, std::string* service) {
  CommandLine line;
  line.adapter = adapter;
  CLI::App tune{"tune", "tune"};
  AddTuningOptions(&tune, &line);
  tune.add_option("-S,--service", line.service, "Programme to watch, by name or number");
  // Words at blanks; double quotes keep a name with blanks in one word.
  std::vector<std::string> args;
  bool quoted = false;
  bool inWord = false;
  for (char c : words) {
    if (c == '"') {
      quoted = !quoted;
      if (!inWord) args.emplace_back();
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
      inWord = false;
    } else {
      if (!inWord) args.emplace_back();
      inWord = true;
      args.back() += c;
    }
  }
  if (quoted) return "tune: a quote is not closed";
  // CLI11 takes the words last first.
  std::reverse(args.begin(), args.end());
  try {
    tune.parse(args);
  } catch (const CLI::ParseError& e) {
    return std::string("tune: ") + e.what();
  }
  if (!line.tuning.SelectsFrequency()) return "tune: give --frequency, --frequency-khz or --channel";
  if (line.adapter != adapter) return "tune: the adapter cannot change while watching";
  *tuning = line.tuning;
  *service = line.service;
  return {};
}

namespace {

// The options read as text first, checked once the command is known, and
// the subcommands they belong to.
struct ParsedOptions {
  CLI::App* adapters = nullptr;
  CLI::App* tune = nullptr;
  CLI::App* scan = nullptr;
  CLI::App* record = nullptr;
  CLI::App* watch = nullptr;
  CLI::App* properties = nullptr;
  CLI::App* status = nullptr;
  CLI::App* multicast = nullptr;
  CLI::App* ip = nullptr;
  CLI::App* keys = nullptr;
  CLI::App* ir = nullptr;
  CLI::App* reg = nullptr;
  CLI::App* unreg = nullptr;
  // record
  std::vector<std::string> pidTexts;
  CLI::Option* recordService = nullptr;
  // watch
  CLI::Option* watchService = nullptr;
  std::string videoText, audioText;
  std::string timeshiftFile;
  CLI::Option* timeshift = nullptr;
  std::string watchOutput = "watch.mkv";
  // multicast
  std::vector<std::string> groupTexts;
  CLI::Option* multicastService = nullptr;
  // ip
  std::vector<std::string> addIpTexts, deleteIpTexts, addMacTexts, deleteMacTexts;
  std::string unicastText;
  // keys
  std::string setText, deleteText;
};

void AddGlobalOptions(CLI::App& app, CommandLine* out) {
  app.require_subcommand(1);
  app.fallthrough();
  app.footer("The simulated card starts afresh in every avsrc run, as a card after a reset: tuning, PIDs, IP PIDs,\n"
             "MAC addresses and keys set by one run are gone in the next, and a second avsrc sees a card of its\n"
             "own. Set them and use them in one run (ip --add-pids ... shows the tables it leaves).");
  app.add_flag("--debug", out->debug, "Show what the filter is asked and answers, and its debug output, on standard error");
  app.add_option("--card-config", out->cardConfig, "Simulated card configuration (JSON); else the built-in default")
      ->check(CLI::ExistingFile);
  app.add_option("--driver", out->driver,
                 "Driver library: nubo (the simulated card) or linux-dvb (the machine's DVB adapters); "
                 "else NUBO_DRIVER, else nubo")
      ->check(CLI::IsMember({"nubo", "linux-dvb"}));
}

void AddRecordCommand(CLI::App& app, CommandLine* out, ParsedOptions* o) {
  auto* record = o->record = app.add_subcommand("record", "Record a programme or PIDs to a .ts file or to standard output");
  AddTuningOptions(record, out);
  auto* pids = record->add_option("-P,--pids", o->pidTexts, "PIDs to record, comma-separated (0x100,0x101)")->delimiter(',');
  o->recordService = record->add_option("-S,--service", out->service,
                                        "Programme to record, by name or number (see avsrc scan), with its PAT and PMT; "
                                        "without it or --pids, the first programme with video or audio");
  pids->excludes(o->recordService);
  record->add_option("-o,--output", out->output, "Output file, or - for standard output (not a terminal)")
      ->capture_default_str();
  AddDuration(record, out, "record");
  record->add_flag("-q,--quiet", out->quiet, "No progress line and no summary");
}

void AddWatchCommand(CLI::App& app, CommandLine* out, ParsedOptions* o) {
  auto* watch = o->watch = app.add_subcommand(
      "watch", "Watch a programme: its video and audio in a container, to a file or to a player (-o - | ffplay -); "
               "change channels as it runs with up/down on a terminal, or lines on standard input: "
               "service NAME|NUMBER, tune OPTIONS, quit");
  AddTuningOptions(watch, out);
  o->watchService = watch->add_option("-S,--service", out->service,
                                      "Programme to watch, by name or number; else the first with video or audio");
  watch->add_option("-V,--video-pid", o->videoText, "Video PID instead of a programme (0x1FFF: no video)")
      ->excludes(o->watchService);
  watch->add_option("-A,--audio-pid", o->audioText, "Audio PID instead of a programme (0x1FFF: no audio)")
      ->excludes(o->watchService);
  watch->add_option("--source", out->source,
                    "A source name for the filter instead of PIDs: dvb://VIDEO/AUDIO (decimal PIDs)")
      ->excludes(o->watchService)
      ->excludes("--video-pid")
      ->excludes("--audio-pid");
  o->timeshift = watch->add_option("--timeshift", o->timeshiftFile,
                                   "Pause live TV through a timeshift file (default: one in the user's own "
                                   "folder); keys on a terminal, else one command a line: pause, play, "
                                   "seek SECONDS, live, quit")
                     ->expected(0, 1);
  watch->add_option("-o,--output", o->watchOutput, "Output file, or - for standard output (not a terminal)")
      ->capture_default_str();
  watch->add_option("--container", out->container, "Container to write: matroska or mpegts")
      ->check(CLI::IsMember({"matroska", "mpegts"}))
      ->capture_default_str();
  AddDuration(watch, out, "watch");
  watch->add_flag("-q,--quiet", out->quiet, "No progress line and no summary");
}

void AddMulticastCommand(CLI::App& app, CommandLine* out, ParsedOptions* o) {
  auto* multicast = o->multicast = app.add_subcommand("multicast", "Send PIDs as UDP datagrams of seven packets to groups");
  AddTuningOptions(multicast, out);
  multicast->add_option("-g,--group", o->groupTexts,
                        "ADDRESS:PORT=PID[,PID...]: a group and its PIDs (up to 5); repeat for more; with --service "
                        "ADDRESS:PORT alone")
      ->required();
  o->multicastService =
      multicast->add_option("-S,--service", out->service,
                            "Send this programme to the one group as a stream players open: a PAT of its own, "
                            "its PMT, PCR, video and audio");
  multicast->add_option("-i,--interface", out->interfaceAddress, "Address of the local interface to send from");
  AddDuration(multicast, out, "send");
  multicast->add_flag("-q,--quiet", out->quiet, "No progress line and no summary");
}

void AddIpCommand(CLI::App& app, CommandLine* out, ParsedOptions* o) {
  auto* ip = o->ip = app.add_subcommand("ip", "Change and show the card's IP PIDs, MAC tables, MAC filter mode and counters");
  AddAdapterOption(ip, out);
  ip->add_option("--add-pids", o->addIpTexts, "IP PIDs to add, comma-separated")->delimiter(',');
  ip->add_option("--delete-pids", o->deleteIpTexts, "IP PIDs to delete, comma-separated")->delimiter(',');
  ip->add_flag("--purge-pids", out->purgeIpPids, "Delete every IP PID");
  ip->add_option("--unicast-mac", o->unicastText, "Unicast MAC address to filter for");
  ip->add_flag("--reset-unicast-mac", out->resetUnicastMac, "Reset the unicast MAC address");
  ip->add_option("--add-multicast-macs", o->addMacTexts, "Multicast MAC addresses to add, comma-separated")->delimiter(',');
  ip->add_option("--delete-multicast-macs", o->deleteMacTexts, "Multicast MAC addresses to delete")->delimiter(',');
  ip->add_option("--mac-filter-mode", out->macFilterMode, "MAC filter mode: 62 or 63")
      ->check(CLI::IsMember({"62", "63"}));
}

void AddKeysCommand(CLI::App& app, CommandLine* out, ParsedOptions* o) {
  auto* keys = o->keys = app.add_subcommand("keys", "List, set and delete the card's fixed descrambling keys");
  AddAdapterOption(keys, out);
  keys->add_option("--set", o->setText, "Set a key: TYPE:PID (type 1 to 4) or 'adapter'; the key from --key-file");
  keys->add_option("--key-file", out->keyFile,
                   "File with the 8-byte key (raw, or 16 hex digits), or - for standard input");
  keys->add_option("--delete", o->deleteText, "Delete a key: TYPE:PID or 'adapter'");
  keys->add_flag("--delete-all", out->deleteAllKeys, "Delete every key");
}

// Every subcommand with its options, in the order --help lists them.
void AddCommands(CLI::App& app, CommandLine* out, ParsedOptions* o) {
  o->adapters = app.add_subcommand("adapters", "List the adapters and their tuner capabilities");
  o->tune = app.add_subcommand("tune", "Tune, wait for lock and show the lock state and signal figures");
  AddTuningOptions(o->tune, out);
  o->scan = app.add_subcommand("scan", "List the programmes of the transponder: number, name, provider, PIDs");
  AddTuningOptions(o->scan, out);
  AddRecordCommand(app, out, o);
  AddWatchCommand(app, out, o);
  o->properties = app.add_subcommand(
      "properties", "Show the filter's \"Satellite Info\" page as a local web page (127.0.0.1 only, with a token)");
  AddTuningOptions(o->properties, out);
  o->properties->add_option("--port", out->port, "Port to listen on; else one the system chooses")
      ->transform(WholeIn(1, 65535, ""));
  o->properties->add_flag("--open", out->openBrowser, "Start the browser ($BROWSER, else xdg-open) on the page");
  o->status = app.add_subcommand("status", "Show the streams, the tuner figures, the reception and the loss counters");
  AddTuningOptions(o->status, out);
  AddMulticastCommand(app, out, o);
  AddIpCommand(app, out, o);
  AddKeysCommand(app, out, o);
  o->ir = app.add_subcommand("ir", "Show the remote-control codes the card's receiver takes");
  AddAdapterOption(o->ir, out);
  AddDuration(o->ir, out, "listen");
  o->reg = app.add_subcommand("register", "Register the filter module beside avsrc in the user's registry store");
  o->unreg = app.add_subcommand("unregister", "Remove the filter module's registration");
}

Command ParsedCommand(const ParsedOptions& o) {
  const std::pair<CLI::App*, Command> commands[] = {
      {o.adapters, Command::kAdapters}, {o.tune, Command::kTune},     {o.scan, Command::kScan},
      {o.record, Command::kRecord},     {o.watch, Command::kWatch},   {o.properties, Command::kProperties},
      {o.status, Command::kStatus},     {o.multicast, Command::kMulticast},
      {o.ip, Command::kIp},             {o.keys, Command::kKeys},     {o.ir, Command::kIr},
      {o.reg, Command::kRegister},      {o.unreg, Command::kUnregister}};
  Command parsed = Command::kAdapters;
  for (const auto& [sub, command] : commands)
    if (sub->parsed()) parsed = command;
  return parsed;
}

std::string CheckWatchOptions(const ParsedOptions& o, CommandLine* out) {
  out->output = o.watchOutput;
  if (o.timeshift->count() > 0) out->timeshift = o.timeshiftFile;
  const std::pair<const std::string*, std::optional<WORD>*> given[] = {{&o.videoText, &out->videoPid},
                                                                       {&o.audioText, &out->audioPid}};
  for (const auto& [text, pid] : given) {
    if (text->empty()) continue;
    std::vector<WORD> one;
    if (std::string error = ReadPidList({*text}, text == &o.videoText ? "--video-pid" : "--audio-pid", 1, &one);
        !error.empty())
      return error;
    if (!one.empty()) *pid = one.front();
  }
  return {};
}

std::string CheckMulticastOptions(const ParsedOptions& o, CommandLine* out) {
  const bool byService = o.multicastService->count() > 0;
  std::string error;
  if (o.groupTexts.size() > kMaxGroups) error = "--group: at most 30 groups";
  if (byService && o.groupTexts.size() != 1) error = "--service: give one --group ADDRESS:PORT for the programme";
  for (const std::string& text : o.groupTexts) {
    if (!error.empty()) break;
    MulticastGroup group;
    error = ReadGroup(text, byService, &group);
    out->groups.push_back(group);
  }
  return error;
}

std::string CheckIpOptions(const ParsedOptions& o, CommandLine* out) {
  std::string error = ReadPidList(o.addIpTexts, "--add-pids", kMaxIpPids, &out->addIpPids);
  if (error.empty()) error = ReadPidList(o.deleteIpTexts, "--delete-pids", kMaxIpPids, &out->deleteIpPids);
  if (error.empty() && !o.unicastText.empty()) {
    MacAddress mac{};
    if (!ParseMac(o.unicastText, &mac))
      error = "--unicast-mac: '" + o.unicastText + "' is not a MAC address (like 02:00:00:00:00:01)";
    out->unicastMac = mac;
  }
  if (error.empty()) error = ReadMacs(o.addMacTexts, "--add-multicast-macs", &out->addMulticastMacs);
  if (error.empty()) error = ReadMacs(o.deleteMacTexts, "--delete-multicast-macs", &out->deleteMulticastMacs);
  return error;
}

std::string CheckKeysOptions(const ParsedOptions& o, CommandLine* out) {
  std::string error;
  if (!o.setText.empty()) {
    KeySlot slot;
    error = ReadKeySlot(o.setText, "--set", &slot);
    out->setKey = slot;
    if (error.empty() && out->keyFile.empty())
      error = "--set: give the key with --key-file FILE or --key-file - (standard input); never on the command line";
  }
  if (error.empty() && !o.deleteText.empty()) {
    KeySlot slot;
    error = ReadKeySlot(o.deleteText, "--delete", &slot);
    out->deleteKey = slot;
  }
  if (error.empty() && !out->keyFile.empty() && o.setText.empty()) error = "--key-file: goes with --set";
  return error;
}

// The values CLI11 took as text, checked for the command given; the first error, empty when there is none.
std::string CheckParsedOptions(const ParsedOptions& o, CommandLine* out) {
  std::string error;
  if (out->command == Command::kRecord) error = ReadPidList(o.pidTexts, "--pids", kMaxPids, &out->pids);
  if (out->command == Command::kWatch) error = CheckWatchOptions(o, out);
  if (out->command == Command::kMulticast) error = CheckMulticastOptions(o, out);
  // An empty name is a mistake, not a request for the default programme.
  for (CLI::Option* option : {o.recordService, o.watchService, o.multicastService})
    if (error.empty() && option->count() > 0 && out->service.empty())
      error = option->get_name() + ": give a programme's name or number (see avsrc scan)";
  if (error.empty() && out->command == Command::kWatch && o.watch->count("--source") > 0 && out->source.empty())
    error = "--source: give a source name such as dvb://256/257";
  if (out->command == Command::kIp) error = CheckIpOptions(o, out);
  if (out->command == Command::kKeys) error = CheckKeysOptions(o, out);
  return error;
}

}  // namespace

CommandLineResult ParseCommandLine(int argc, const char* const* argv, CommandLine* out) {
  if (const std::string unknown = UnknownCommand(argc, argv); !unknown.empty())
    return {ReportUsageError("unknown command '" + unknown + "'; the commands are " + CommandList())};

  CLI::App app{"avsrc: tunes the card, lists its programmes, records and re-sends them, and manages its tables, "
               "through the Vexlor MPEG-2 Source",
               "avsrc"};
  AddGlobalOptions(app, out);
  ParsedOptions options;
  AddCommands(app, out, &options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return {app.exit(e)};
  } catch (const CLI::CallForAllHelp& e) {
    return {app.exit(e)};
  } catch (const CLI::ParseError& e) {
    return {ReportUsageError(std::string(e.what()) + " (see avsrc --help)")};
  }
  out->command = ParsedCommand(options);
  if (out->command == Command::kTune && !out->tuning.SelectsFrequency())
    return {ReportUsageError("tune: give --frequency, --frequency-khz or --channel (see avsrc tune --help)")};
  if (const std::string error = CheckParsedOptions(options, out); !error.empty()) return {ReportUsageError(error)};
  return {};
}

}  // namespace avsrc
