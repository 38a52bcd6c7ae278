// The command line as avsrc reads it: values in the tuner's codes, PID lists,
// and usage errors reported as one line with status 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "apps/avsrc/CommandLine.h"

namespace avsrc {
namespace {

struct Parsed {
  CommandLineResult result;
  CommandLine line;
  std::string errors;
};

Parsed Parse(std::initializer_list<const char*> args) {
  std::vector<const char*> argv{"avsrc"};
  argv.insert(argv.end(), args);
  Parsed p;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  p.result = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &p.line);
  testing::internal::GetCapturedStdout();
  p.errors = testing::internal::GetCapturedStderr();
  return p;
}

TEST(AvsrcCommandLine, TuningWordsBecomeTunerCodes) {
  Parsed p = Parse({"tune", "-f", "11836", "--polarity", "LOW", "--tone", "22", "--fec", "3/4", "--diseqc",
                    "pos-b-opt-a", "--lnb-frequency", "10600", "-s", "22000", "--adapter", "1"});
  ASSERT_FALSE(p.result.exitStatus) << p.errors;
  EXPECT_EQ(p.line.command, Command::kTune);
  const TuningRequest& t = p.line.tuning;
  EXPECT_EQ(t.frequencyMHz, 11836);
  EXPECT_EQ(t.polarity, 1);
  EXPECT_EQ(t.toneSelection, 1);
  EXPECT_EQ(t.fec, 3);
  EXPECT_EQ(t.diseqc, 4);
  EXPECT_EQ(t.lnbFrequencyMHz, 10600);
  EXPECT_EQ(t.symbolRate, 22000);
  EXPECT_EQ(p.line.adapter, 1);
}

TEST(AvsrcCommandLine, UnsetTuningParametersKeepSendableDefaults) {
  Parsed p = Parse({"tune", "--channel", "21"});
  ASSERT_FALSE(p.result.exitStatus) << p.errors;
  const TuningRequest& t = p.line.tuning;
  EXPECT_EQ(t.channel, 21);
  EXPECT_FALSE(t.frequencyMHz);
  EXPECT_EQ(t.polarity, 0);
  EXPECT_EQ(t.toneSelection, 0);
  EXPECT_EQ(t.fec, 6);
  EXPECT_EQ(t.diseqc, 0);
  EXPECT_FALSE(t.terrestrial3);
}

TEST(AvsrcCommandLine, DiseqcTakesSelectionsAndReadySwitchWords) {
  struct Case {
    const char* text;
    LONG code;
  };
  for (const Case& c : {Case{"none", 0}, Case{"simple-b", 2}, Case{"pos-b-opt-b", 6}, Case{"5", 5},
                        Case{"0x20080", 0x20080}}) {
    Parsed p = Parse({"tune", "-f", "11778", "--diseqc", c.text});
    ASSERT_FALSE(p.result.exitStatus) << c.text << ": " << p.errors;
    EXPECT_EQ(p.line.tuning.diseqc, c.code) << c.text;
  }
}

TEST(AvsrcCommandLine, RecordPidsAreDecimalOrHexInOrderWithoutRepeats) {
  Parsed p = Parse({"record", "--pids", "0x100,257,0X100", "-P", "010", "-o", "-", "-d", "2.5"});
  ASSERT_FALSE(p.result.exitStatus) << p.errors;
  EXPECT_EQ(p.line.command, Command::kRecord);
  // A leading zero is not octal.
  EXPECT_EQ(p.line.pids, (std::vector<WORD>{0x100, 0x101, 10}));
  EXPECT_EQ(p.line.output, "-");
  EXPECT_DOUBLE_EQ(p.line.durationSeconds, 2.5);
  EXPECT_FALSE(p.line.tuning.SelectsFrequency());
}

TEST(AvsrcCommandLine, GlobalOptionsMayFollowTheSubcommand) {
  const std::string config = testing::TempDir() + "avsrc_card.json";
  std::ofstream(config) << "{}";
  Parsed p = Parse({"record", "-P", "0", "--debug", "--card-config", config.c_str(), "--quiet"});
  ASSERT_FALSE(p.result.exitStatus) << p.errors;
  EXPECT_TRUE(p.line.debug);
  EXPECT_TRUE(p.line.quiet);
  EXPECT_EQ(p.line.cardConfig, config);
}

TEST(AvsrcCommandLine, UsageErrorsAreOneLineWithStatusTwo) {
  const std::vector<std::vector<const char*>> cases = {
      {},                                                // no subcommand
      {"tune"},                                          // no frequency
      {"tune", "-f", "11778", "--channel", "5"},         // two frequencies
      {"tune", "-f", "11778", "--polarity", "north"},
      {"tune", "-f", "11778", "--tone", "11"},
      {"tune", "-f", "11778", "--diseqc", "7"},          // neither a selection nor a switch word
      {"tune", "-f", "eleven"},
      {"tune", "--channel", "70"},
      {"record"},                                        // no PIDs
      {"record", "-P", "0x2000"},
      {"record", "-P", "-1"},
      {"record", "-P", "0x1g"},
      {"record", "-P", "1", "-d", "-3"},
      {"adapters", "--card-config", "/nonexistent/card.json"},
      {"play"},
  };
  for (const auto& args : cases) {
    std::vector<const char*> argv{"avsrc"};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandLine line;
    testing::internal::CaptureStderr();
    const CommandLineResult result = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &line);
    const std::string errors = testing::internal::GetCapturedStderr();
    std::string joined;
    for (const char* a : args) joined += std::string(a) + " ";
    EXPECT_EQ(result.exitStatus, 2) << joined;
    EXPECT_EQ(errors.rfind("avsrc: ", 0), 0u) << joined << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << joined << errors;
  }
}

TEST(AvsrcCommandLine, HelpForEverySubcommandExitsWithSuccess) {
  for (const char* command : {"adapters", "tune", "record", "register", "unregister"}) {
    Parsed p = Parse({command, "--help"});
    EXPECT_EQ(p.result.exitStatus, 0) << command;
    EXPECT_TRUE(p.errors.empty()) << command;
  }
}

}  // namespace
}  // namespace avsrc
