#include "apps/avsrc/CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>

#include "apps/avsrc/FailureLine.h"

namespace avsrc {

namespace {

constexpr ULONG kMaxPid = 0x1FFF;
// The data pins' PID map has room for 39 PIDs.
constexpr size_t kMaxPids = 39;

// Turns a word into the decimal code that CLI11 then stores.
CLI::Validator WordToCode(const std::function<bool(const std::string&, LONG*)>& parse, const std::string& words) {
  return CLI::Validator(
      [parse, words](std::string& text) -> std::string {
        LONG code = 0;
        if (!parse(text, &code)) return "'" + text + "' is not one of " + words;
        text = std::to_string(code);
        return {};
      },
      words);
}

void AddTuningOptions(CLI::App* command, CommandLine* out) {
  TuningRequest& t = out->tuning;
  command->add_option("-a,--adapter", out->adapter, "Adapter number (see 'avsrc adapters')")
      ->check(CLI::NonNegativeNumber);
  auto* mhz = command->add_option("-f,--frequency", t.frequencyMHz, "Frequency in MHz");
  auto* khz = command->add_option("--frequency-khz", t.frequencyKHz, "Frequency in kHz");
  auto* channel =
      command->add_option("-c,--channel", t.channel, "Channel number (6 MHz channels)")->check(CLI::Range(2, 69));
  mhz->excludes(khz)->excludes(channel);
  khz->excludes(channel);
  command->add_option("-s,--symbol-rate", t.symbolRate, "Symbol rate in ksymbol/s")->capture_default_str();
  command->add_option("-p,--polarity", t.polarity, "Polarity: high or low")
      ->transform(WordToCode(ParsePolarity, "high, low"));
  command->add_option("--lnb-frequency", t.lnbFrequencyMHz, "LNB frequency in MHz")->capture_default_str();
  command->add_option("--tone", t.toneSelection, "LNB tone in kHz: 0, 22, 33 or 44")
      ->transform(WordToCode(ParseToneKHz, "0, 22, 33, 44"));
  command->add_option("--fec", t.fec, "FEC: 1/2, 2/3, 3/4, 5/6, 7/8, auto, or a code")
      ->transform(WordToCode(ParseFec, "1/2, 2/3, 3/4, 5/6, 7/8, auto, or a code"));
  command
      ->add_option("--diseqc", t.diseqc,
                   "DiSEqC: none, simple-a, simple-b, pos-a-opt-a, pos-b-opt-a, pos-a-opt-b, pos-b-opt-b, "
                   "or a switch control word from 0x10000")
      ->transform(WordToCode(ParseDiseqc, "none, simple-a, simple-b, pos-a-opt-a, pos-b-opt-a, pos-a-opt-b, "
                                          "pos-b-opt-b, 0 to 6, or a word from 0x10000"));
  command->add_option("-m,--modulation", t.modulation, "Modulation code (cable, terrestrial)")->capture_default_str();
  command->add_option("--terrestrial-2", t.terrestrial2, "Terrestrial parameter 2");
  command->add_option("--terrestrial-3", t.terrestrial3, "Terrestrial parameter 3");
}

// PIDs as typed, decimal or 0x hexadecimal; repeats are dropped.
std::string ReadPids(const std::vector<std::string>& texts, std::vector<WORD>* pids) {
  pids->clear();
  for (const std::string& text : texts) {
    ULONG pid = 0;
    if (!ParseUnsigned(text, &pid) || pid > kMaxPid) return "--pids: '" + text + "' is not a PID (0 to 0x1FFF)";
    if (std::find(pids->begin(), pids->end(), pid) == pids->end()) pids->push_back(static_cast<WORD>(pid));
  }
  if (pids->size() > kMaxPids) return "--pids: at most 39 PIDs";
  return {};
}

}  // namespace

CommandLineResult ParseCommandLine(int argc, const char* const* argv, CommandLine* out) {
  CLI::App app{"avsrc: lists adapters, tunes and records transport-stream PIDs through the Vexlor MPEG-2 Source",
               "avsrc"};
  app.require_subcommand(1);
  app.fallthrough();
  app.add_flag("--debug", out->debug, "Show the filter's debug output on standard error");
  app.add_option("--card-config", out->cardConfig, "Simulated card configuration (JSON); else the built-in default")
      ->check(CLI::ExistingFile);

  auto* adapters = app.add_subcommand("adapters", "List the adapters and their tuner capabilities");
  auto* tune = app.add_subcommand("tune", "Tune, wait for lock and show the lock state and signal figures");
  AddTuningOptions(tune, out);
  auto* record = app.add_subcommand("record", "Record PIDs to a .ts file or to standard output");
  AddTuningOptions(record, out);
  std::vector<std::string> pidTexts;
  record->add_option("-P,--pids", pidTexts, "PIDs to record, comma-separated (0x100,0x101)")
      ->delimiter(',')
      ->required();
  record->add_option("-o,--output", out->output, "Output file, or - for standard output")->capture_default_str();
  record->add_option("-d,--duration", out->durationSeconds, "Seconds to record (default: until Ctrl-C)")
      ->check(CLI::NonNegativeNumber);
  record->add_flag("-q,--quiet", out->quiet, "No progress line and no summary");
  auto* reg = app.add_subcommand("register", "Register the filter module beside avsrc in the user's registry store");
  auto* unreg = app.add_subcommand("unregister", "Remove the filter module's registration");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return {app.exit(e)};
  } catch (const CLI::CallForAllHelp& e) {
    return {app.exit(e)};
  } catch (const CLI::ParseError& e) {
    return {ReportUsageError(std::string(e.what()) + " (see avsrc --help)")};
  }

  if (adapters->parsed()) out->command = Command::kAdapters;
  if (tune->parsed()) out->command = Command::kTune;
  if (record->parsed()) out->command = Command::kRecord;
  if (reg->parsed()) out->command = Command::kRegister;
  if (unreg->parsed()) out->command = Command::kUnregister;

  if (out->command == Command::kTune && !out->tuning.SelectsFrequency())
    return {ReportUsageError("tune: give --frequency, --frequency-khz or --channel (see avsrc tune --help)")};
  if (out->command == Command::kRecord) {
    const std::string error = ReadPids(pidTexts, &out->pids);
    if (!error.empty()) return {ReportUsageError(error)};
  }
  return {};
}

}  // namespace avsrc
