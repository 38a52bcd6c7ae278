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

// Everything one parse produces, so that a test can check the values and show the error text when
// the parse was refused.
struct Parsed {
  CommandLineResult result;
  CommandLine line;
  std::string errors;
};

// Runs the parser as main would, with the program name in the first place. Both output streams are
// captured, so usage and error texts stay out of the test log; the text on standard output is
// dropped.
Parsed Parse(std::initializer_list<const char*> args) {
  std::vector<const char*> argv{"avsrc"};
  argv.insert(argv.end(), args);
  Parsed p;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  p.result = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &p.line);
  // Each capture must be ended before the next parse, because googletest allows one capture per
  // stream at a time.
  testing::internal::GetCapturedStdout();
  p.errors = testing::internal::GetCapturedStderr();
  return p;
}

// Words turn into small codes, while plain numbers such as 11836 or 22000 go through unscaled.
// "LOW" also shows that capitals are accepted, and the options mix short and long forms.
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
  // No symbol rate given: the usual one of the tuner's kind.
  EXPECT_EQ(t.SymbolRateFor(1), 6900);
  EXPECT_EQ(t.SymbolRateFor(0), 27500);
}

// The same option takes a name, the number of a selection or a complete switch word. "pos-b-opt-b"
// becomes 6, "5" stays 5 and 0x20080 passes through unchanged; 7, which is none of these, is among
// the usage errors below.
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

// Both spellings of the option add to one list. 0x100 comes first, 257 is 0x101, 0X100 repeats the
// first and is dropped, and 010 is appended as ten.
TEST(AvsrcCommandLine, RecordPidsAreDecimalOrHexInOrderWithoutRepeats) {
  Parsed p = Parse({"record", "--pids", "0x100,257,0X100", "-P", "010", "-o", "-", "-d", "2.5"});
  ASSERT_FALSE(p.result.exitStatus) << p.errors;
  EXPECT_EQ(p.line.command, Command::kRecord);
  // A leading zero is not octal.
  EXPECT_EQ(p.line.pids, (std::vector<WORD>{0x100, 0x101, 10}));
  EXPECT_EQ(p.line.output, "-");
  EXPECT_DOUBLE_EQ(p.line.durationSeconds, 2.5);
  // A recording may leave out the tuning altogether, and the request must then say that no
  // frequency was chosen.
  EXPECT_FALSE(p.line.tuning.SelectsFrequency());
}

TEST(AvsrcCommandLine, GlobalOptionsMayFollowTheSubcommand) {
  const std::string config = testing::TempDir() + "avsrc_card.json";
  // The file has to exist, since a missing card configuration is a usage error. The temporary
  // stream closes at the end of this statement, so the file is complete before the parse.
  std::ofstream(config) << "{}";
  Parsed p = Parse({"record", "-P", "0", "--debug", "--card-config", config.c_str(), "--quiet"});
  ASSERT_FALSE(p.result.exitStatus) << p.errors;
  EXPECT_TRUE(p.line.debug);
  EXPECT_TRUE(p.line.quiet);
  EXPECT_EQ(p.line.cardConfig, config);
}

TEST(AvsrcCommandLine, UsageErrorsAreOneLineWithStatusTwo) {
  // Several cases sit just past a limit: 0x2000 is one more than the largest 13-bit PID, 0x1FFF,
  // and 1e400 overflows a double. "nan" needs a test of its own in the parser, because it compares
  // false with both ends of a range.
  const std::vector<std::vector<const char*>> cases = {
      {},                                                // no subcommand
      {"tune"},                                          // no frequency
      {"tune", "-f", "11778", "--channel", "5"},         // two frequencies
      {"tune", "-f", "11778", "--polarity", "north"},
      {"tune", "-f", "11778", "--tone", "11"},
      {"tune", "-f", "11778", "--diseqc", "7"},          // neither a selection nor a switch word
      {"tune", "-f", "eleven"},
      {"tune", "--channel", "70"},
      {"record", "-P", "0x2000"},
      {"record", "-P", "-1"},
      {"record", "-P", "0x1g"},
      {"record", "-P", "1", "-d", "-3"},
      {"adapters", "--card-config", "/nonexistent/card.json"},
      {"play"},                                          // unknown, named
      {"record", "-P", "1", "-d", "nan"},
      {"record", "-P", "1", "-d", "inf"},
      {"record", "-P", "1", "-d", "1e400"},
      {"tune", "-f", "11778", "--lnb-frequency", "-1"},
      {"tune", "-f", "-11778"},
      {"record", "-P", "1", "-S", "mpeg2-mp2.ts"},         // both
      {"multicast", "-g", "239.1.2.3:0=0x100"},
      {"multicast", "-g", "239.1.2.300:5000=0x100"},
      {"multicast", "-g", "239.1.2.3:5000=1,2,3,4,5,6"},
      {"ip", "--unicast-mac", "02:00:00:00:00"},
      {"ip", "--mac-filter-mode", "61"},
      {"keys", "--set", "1:0x100"},                      // a key never on the command line
      {"keys", "--set", "6:0x100", "--key-file", "k"},
  };
  // The argument vector is built here because Parse takes only a braced list. Each case gets a
  // fresh line, so nothing set by one can hide an error in the next.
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
    // A search backwards from position 0 can match only there, so this asks whether the text
    // starts with the program's name.
    EXPECT_EQ(errors.rfind("avsrc: ", 0), 0u) << joined << errors;
    // Exactly one line end: neither a usage text after the message nor a message left open.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << joined << errors;
    // Ranges are written as people write them, not as the largest double.
    EXPECT_EQ(errors.find("e+308"), std::string::npos) << errors;
    // The largest double is about 1.797693e+308. The line above catches it in exponent form, this
    // one when its digits are written out.
    EXPECT_EQ(errors.find("1797693"), std::string::npos) << errors;
  }
}

TEST(AvsrcCommandLine, MessagesSayWhatIsWrong) {
  struct Case {
    std::vector<const char*> args;
    const char* message;
  };
  const Case cases[] = {
      {{"record", "-P", "1", "-d", "nan"}, "--duration: 'nan' is not a number of seconds from 0 to 31536000"},
      {{"tune", "-f", "11778", "--lnb-frequency", "-1"}, "--lnb-frequency: '-1' is not a value in MHz from 0 to"},
      {{"play"}, "unknown command 'play'; the commands are adapters, tune, scan, record"},
      {{"multicast", "-g", "239.1.2.3:5000"}, "is not ADDRESS:PORT=PID[,PID...]"},
      {{"multicast", "-S", "1", "-g", "239.1.2.3:5000=0x100"}, "is not ADDRESS:PORT (--service gives the PIDs)"},
      {{"multicast", "-S", "1", "-g", "239.1.2.3:5000", "-g", "239.1.2.3:5002"}, "give one --group ADDRESS:PORT"},
      {{"record", "-S", ""}, "--service: give a programme's name or number"},
      {{"watch", "--service", ""}, "--service: give a programme's name or number"},
      {{"multicast", "-S", "", "-g", "239.1.2.3:5000"}, "--service: give a programme's name or number"},
      {{"watch", "--source", ""}, "--source: give a source name such as dvb://256/257"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"avsrc"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLine line;
    testing::internal::CaptureStderr();
    ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &line);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
  }
}

TEST(AvsrcCommandLine, AServiceGroupTakesItsPidsFromTheProgramme) {
  Parsed p = Parse({"multicast", "--service", "News", "-g", "239.1.2.3:5000"});
  ASSERT_FALSE(p.result.exitStatus) << p.errors;
  ASSERT_EQ(p.line.groups.size(), 1u);
  EXPECT_EQ(p.line.service, "News");
  EXPECT_EQ(p.line.groups[0].port, 5000);
  EXPECT_TRUE(p.line.groups[0].pids.empty());
}

// Three commands in turn, each parsed into a new result. The PID 0x101 appears in both groups,
// which is allowed: repeats are refused neither across groups nor merged into one group.
TEST(AvsrcCommandLine, GroupsKeysAndMacsBecomePlainValues) {
  Parsed p = Parse({"multicast", "-g", "239.1.2.3:5000=0x100,0x101", "--group", "127.0.0.1:6000=0x101", "-d", "0"});
  ASSERT_FALSE(p.result.exitStatus) << p.errors;
  ASSERT_EQ(p.line.groups.size(), 2u);
  EXPECT_EQ(p.line.groups[0].address, "239.1.2.3");
  EXPECT_EQ(p.line.groups[0].port, 5000);
  EXPECT_EQ(p.line.groups[0].pids, (std::vector<WORD>{0x100, 0x101}));
  // An explicit 0 is a valid duration, unlike the negative one among the usage errors.
  EXPECT_DOUBLE_EQ(p.line.durationSeconds, 0);

  p = Parse({"keys", "--set", "2:0x101", "--key-file", "-"});
  ASSERT_FALSE(p.result.exitStatus) << p.errors;
  // The set key must be present before it is dereferenced, hence the assertion. The option carries
  // only type and PID; the key comes from the key file, whose "-" is kept as written.
  ASSERT_TRUE(p.line.setKey);
  EXPECT_EQ(p.line.setKey->type, 2);
  EXPECT_EQ(p.line.setKey->pid, 0x101u);
  EXPECT_EQ(p.line.keyFile, "-");

  p = Parse({"ip", "--unicast-mac", "02:4E:42:00:00:01", "--add-multicast-macs", "01:00:5e:00:00:01,01-00-5e-00-00-02"});
  ASSERT_FALSE(p.result.exitStatus) << p.errors;
  ASSERT_TRUE(p.line.unicastMac);
  // Addresses are compared through FormatMac, which writes lower case with colons. The capitals
  // given here and the hyphens in the second multicast address must therefore both disappear.
  EXPECT_EQ(FormatMac(p.line.unicastMac->data()), "02:4e:42:00:00:01");
  ASSERT_EQ(p.line.addMulticastMacs.size(), 2u);
  EXPECT_EQ(FormatMac(p.line.addMulticastMacs[1].data()), "01:00:5e:00:00:02");
}

TEST(AvsrcCommandLine, HelpSaysThatZeroSecondsRunsUntilStopped) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  std::vector<const char*> argv{"avsrc", "record", "--help"};
  CommandLine line;
  // Called directly, because Parse throws away standard output and the help text goes there. The 3
  // must match the number of entries in argv.
  ParseCommandLine(3, argv.data(), &line);
  const std::string help = testing::internal::GetCapturedStdout();
  // Only ends the capture; the text is not needed.
  testing::internal::GetCapturedStderr();
  EXPECT_NE(help.find("0 or none: until Ctrl-C"), std::string::npos) << help;
}

// Word options are tagged as words, and the help says how long the simulated card keeps what is set on it.
TEST(AvsrcCommandLine, HelpTagsWordsAsWordsAndSaysTheCardStartsAfresh) {
  auto help = [](std::vector<const char*> argv) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    CommandLine line;
    ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &line);
    const std::string text = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return text;
  };
  const std::string tune = help({"avsrc", "tune", "--help"});
  EXPECT_NE(tune.find("--polarity WORD:high, low"), std::string::npos) << tune;
  EXPECT_EQ(tune.find("INT:high"), std::string::npos) << tune;
  const std::string top = help({"avsrc", "--help"});
  EXPECT_NE(top.find("The simulated card starts afresh in every avsrc run"), std::string::npos) << top;
}

// Help has to win over missing arguments: "tune" alone is a usage error with status 2, while "tune
// --help" ends with 0 and writes nothing to standard error.
TEST(AvsrcCommandLine, HelpForEverySubcommandExitsWithSuccess) {
  for (const char* command : {"adapters", "tune", "scan", "record", "status", "multicast", "ip", "keys", "ir",
                              "register", "unregister"}) {
    Parsed p = Parse({command, "--help"});
    EXPECT_EQ(p.result.exitStatus, 0) << command;
    EXPECT_TRUE(p.errors.empty()) << command;
  }
}

}  // namespace
}  // namespace avsrc
