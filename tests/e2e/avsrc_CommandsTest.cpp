// avsrc's adapters, tune and registration commands run as a user runs them,
// on the simulated card with its built-in default or a configuration file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/avsrc_Process.h"

namespace avsrc_e2e {
namespace {

// Googletest builds a new fixture, and so a new avsrc_, for each test. A fatal failure in SetUp
// skips the test body, so the tests can take the registration for granted.
class AvsrcCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered by hand first, so that later runs print only their own lines.
    const AvsrcResult r = avsrc_.Run({"register"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    ASSERT_NE(r.out.find("in " + avsrc_.PathOf("registry.txt")), std::string::npos) << r.out;
  }

  // Counts newlines, so a last line without one is not counted: an error message that gives 1 here
  // is also properly ended.
  static size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  AvsrcProcess avsrc_;
};

TEST_F(AvsrcCommands, AdaptersListsTheDefaultAdapter) {
  const AvsrcResult r = avsrc_.Run({"adapters"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  // Each text is looked up on its own, so neither their order nor extra lines matter. The first
  // has no newline, which leaves room for more text after the number.
  for (const char* line : {"adapter 0", "  tuner: satellite (type 0)\n", "  frequencies: 10700 to 12750 MHz\n",
                           "  DiSEqC: supported\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST_F(AvsrcCommands, TuneLocksOnConfiguredTransponders) {
  // Each row starts with the frequency option and its value, because the messages below print
  // tuning[1]. The units differ: -f takes MHz and --frequency-khz takes kHz, so the last row tunes
  // to 12380 MHz.
  const std::vector<std::vector<std::string>> tunings = {
      {"-f", "11778"},
      {"-f", "11836", "--polarity", "low", "--diseqc", "pos-a-opt-a"},
      {"--frequency-khz", "12380000", "-p", "low", "-s", "22000", "--diseqc", "pos-b-opt-a", "--tone", "22"},
  };
  for (const auto& tuning : tunings) {
    std::vector<std::string> args{"tune"};
    args.insert(args.end(), tuning.begin(), tuning.end());
    const AvsrcResult r = avsrc_.Run(args);
    ASSERT_TRUE(r.exited) << tuning[1];
    EXPECT_EQ(r.status, 0) << tuning[1] << ": " << r.err;
    // Searching backwards from position 0 can only match at the very start, so the lock line has
    // to come first.
    EXPECT_EQ(r.out.rfind("lock: locked\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("signal (the card's raw values): "), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

TEST_F(AvsrcCommands, TuneFailsCleanlyOffAConfiguredTransponder) {
  // The last two rows are each one option away from a tuning that locks in the test above: 11778
  // without a polarity, and 11836 low with pos-a-opt-a.
  const std::vector<std::vector<std::string>> tunings = {
      {"-f", "11900"},                          // no transponder there
      {"-f", "11778", "--polarity", "low"},     // the wrong polarity
      {"-f", "11836", "--polarity", "low"},     // without the switch input it needs
  };
  for (const auto& tuning : tunings) {
    std::vector<std::string> args{"tune"};
    args.insert(args.end(), tuning.begin(), tuning.end());
    const AvsrcResult r = avsrc_.Run(args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("avsrc: tuning to "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": 0x90010115 ("), std::string::npos) << r.err;
  }
}

TEST_F(AvsrcCommands, CardConfigurationReplacesTheDefaultCard) {
  const std::string config = avsrc_.PathOf("cable.json");
  std::ofstream(config) << R"({"adapters": [{"name": "Test cable adapter", "tunerType": 1, "lockTimeMs": 100,
    "transponders": [{"frequencyKHz": 474000, "symbolRate": 6900, "stream": "mpeg2-ac3.ts"}]}]})";
  AvsrcResult r = avsrc_.Run({"adapters", "--card-config", config});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  tuner: cable (type 1)\n"), std::string::npos) << r.out;
  r = avsrc_.Run({"tune", "--card-config", config, "--frequency-khz", "474000", "-s", "6900"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("tuner: cable\n"), std::string::npos) << r.out;
  // Without -s: the cable rate, not the satellite one.
  r = avsrc_.Run({"tune", "--card-config", config, "--frequency-khz", "474000"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("symbol rate: 6900 ksymbol/s\n"), std::string::npos) << r.out;
  // A channel is named with the frequency the tuner's plan gives it.
  r = avsrc_.Run({"tune", "--card-config", config, "-c", "21"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("avsrc: tuning to channel 21 (515 MHz): 0x90010115 ", 0), 0u) << r.err;
  r = avsrc_.Run({"tune", "--card-config", config, "--frequency-khz", "474000", "-s", "6111"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1) << r.out;
}

// A 1000-byte stream file (five packets of a sample stream and a torn one)
// plays, and the card says, naming the file, that it is short and how it
// is paced instead of by PCRs.
TEST_F(AvsrcCommands, AShortStreamFileIsSaidWhenTheCardLoads) {
  const std::string stream = avsrc_.PathOf("tiny.ts");
  std::ofstream(stream) << ReadFile(AVSRC_STREAMS_DIR "/mpeg2-mp2.ts").substr(0, 1000);
  const std::string config = avsrc_.PathOf("tiny.json");
  std::ofstream(config) << R"({"adapters": [{"transponders": [{"frequencyKHz": 11778000, "stream": "tiny.ts"}]}]})";
  const AvsrcResult r = avsrc_.Run({"--card-config", config, "adapters"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string where = "NuboDll: configuration " + config + ": adapters[0].transponders[0] (11778000 kHz): ";
  for (const std::string& line :
       {where + stream + " has 1 PCR, too few to pace by: paced at 4000000 bit/s instead\n",
        where + stream + " is shorter than one second: its 5 packets hold 0.040 s of the stream's time and take 0.002 s "
                 "at 4000000 bit/s, and play again and again\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
}

TEST_F(AvsrcCommands, TheModuleIsRegisteredAgainOnFirstUseAfterUnregistering) {
  AvsrcResult r = avsrc_.Run({"unregister"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("unregistered "), std::string::npos) << r.out;
  // The notice of the new registration goes to standard error, apart from the listing. The run
  // after this one must not print it, which shows that the registration outlives the process.
  r = avsrc_.Run({"adapters"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("avsrc: registered "), std::string::npos) << r.err;
  r = avsrc_.Run({"adapters"});
  EXPECT_EQ(r.err.find("avsrc: registered "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace avsrc_e2e
