// The card's JSON configuration: what a file sets up, and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <stdlib.h>
#include <unistd.h>

#include "platform/win32/DebugOutput.h"
#include "tests/support/NuboTestSupport.h"

namespace nubo_test {
namespace {

// Drives the simulated card's configuration through its three ways in: JSON text, a named file,
// and the file NUBO_CONFIG names when NuboControlReset runs. The results are then read back
// through the ordinary Nubo calls, the error text, the debug output or standard error. The
// configuration belongs to the whole process, so tests that replace it usually end with a reset,
// after NUBO_CONFIG has been unset if they had set it. Refusals are tried on top of a working
// configuration, to show that it stays in force.
constexpr const char* kTwoAdapters = R"({
  "adapters": [
    { "name": "cable one", "tunerType": 1, "lockTimeMs": 50, "hwMac": "02:00:00:00:00:0a",
      "ringPackets": 32, "initialTransponder": -1,
      "irSchedule": [ { "atMs": 0, "code": "0x0C0D" }, { "atMs": 0, "code": 13 } ], "irRepeatMs": 600000,
      "transponders": [ { "frequencyKHz": 346000, "symbolRate": 6900, "modulation": 3,
                          "stream": "mpeg2-ac3.ts", "pacing": "unpaced" } ] },
    { "transponders": [] }
  ]
})";

TEST(ConfigJsonTest, AFileSetsUpItsAdapters) {
  std::string error;
  ASSERT_EQ(NuboControlConfigureJson(kTwoAdapters, "", &error), 0) << error;
  DWORD count = 0;
  ASSERT_EQ(NuboGetNumAvailAdapters(&count), 0);
  // An adapter with an empty list of transponders still counts as an adapter.
  EXPECT_EQ(count, 2u);
  {
    DWORD number = 0;
    LONG handle = -1;
    // NuboOpen has to come before the handle can be used, and the NuboClose at the end of this
    // block gives the adapter back before the reset.
    ASSERT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), 0);
    ASSERT_EQ(NuboAdapterGetHandle(0, &handle), 0);
    TunerCapabilityRecord caps{};
    ASSERT_EQ(NuboAdapterGetTunerCapabilities(handle, &caps, sizeof caps), 0);
    EXPECT_EQ(caps.lTunerType, 1);
    EXPECT_EQ(caps.dwLockTime, 50u);
    BYTE mac[6];
    ASSERT_EQ(NuboAdapterGetHwMacAddr(handle, mac, 6), 0);
    EXPECT_EQ(mac[5], 0x0A);
    TunerRecord state{};
    ASSERT_EQ(NuboAdapterTunerGet(handle, &state, sizeof state), 0);
    // The initialTransponder of -1 means that the adapter is tuned to nothing until a request is
    // made.
    EXPECT_EQ(state.dwStatus, 0u) << "starts untuned";
    IrDataRecord ir{};
    // Both codes are due at 0 ms, yet they may not be there at the first call, so the test polls.
    // An error also ends the wait, and the checks below then fail.
    ASSERT_TRUE(WaitFor([&] {
      // wCount goes in as the room wanted and comes back as the number delivered. It has to be set
      // again before each poll, because the 0 left by an empty read would be refused as a request.
      ir = IrDataRecord{{}, 4};
      return NuboAdapterGetIRData(handle, &ir, sizeof ir) != 0 || ir.wCount != 0;
    }));
    // Both codes come in one read because both are due at once, and the repeat of 600000 ms keeps
    // a second round away. One was written as a hex string, the other as a plain number.
    EXPECT_EQ(ir.wCount, 2);
    EXPECT_EQ(ir.awCodes[0], 0x0C0D);
    EXPECT_EQ(ir.awCodes[1], 13);
    TunerRecord request{};
    request.dwFrequency = 346000;
    request.dwSymbolRate = 6900;
    request.dwModulation = 3;
    ASSERT_EQ(NuboAdapterTunerSet(handle, &request, sizeof request), 0);
    // Setting the tuner only starts the tuning; with a lock time of 50 ms the status has to be
    // polled until it says locked.
    ASSERT_TRUE(WaitFor([&] {
      NuboAdapterTunerGet(handle, &state, sizeof state);
      return state.dwStatus == kNuboTunerStatusLocked;
    }));
    NuboClose(kNuboStreamTs);
  }
  NuboControlReset();
}

// Relative stream names are looked up beside the file, also when the file
// itself is named relative to the working folder, through the control call
// or through NUBO_CONFIG.
TEST(ConfigJsonTest, StreamNamesAreFoundBesideTheFile) {
  // The process id in the name keeps test runs that go on at the same time out of each other's
  // folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("nubo-config-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The sample gets a new name, so that asking for local.ts depends on the lookup beside the
  // configuration file. Overwriting covers a folder left behind by an earlier process with the
  // same id.
  std::filesystem::copy_file(NuboControlStreamsDirectory() + "/mpeg2-mp2.ts", folder / "local.ts",
                             std::filesystem::copy_options::overwrite_existing);
  // The temporary stream is destroyed at the end of the statement, which writes out and closes the
  // file before anything reads it.
  std::ofstream(folder / "card.json")
      << R"({"adapters":[{"transponders":[{"frequencyKHz":11778000,"stream":"local.ts","pacing":"unpaced"}]}]})";
  // Back to the working folder and the startup configuration, whatever fails.
  struct Restore {
    // Taken when restore is constructed, so the object must be declared before the working folder
    // is changed below.
    std::filesystem::path home = std::filesystem::current_path();
    // Runs on a failed ASSERT too, since that returns from the test. The variable goes first
    // because the reset reads it: left set, it would load the test's card.json again.
    ~Restore() {
      ::unsetenv("NUBO_CONFIG");
      NuboControlReset();
      std::filesystem::current_path(home);
    }
  } restore;
  // From here on the bare name card.json means the file in the test folder, for the second and
  // third case.
  std::filesystem::current_path(folder);
  struct Case {
    const char* how;
    std::string path;
    bool environment;
  } cases[] = {
      {"absolute", (folder / "card.json").string(), false},
      {"relative", "card.json", false},
      {"relative, in NUBO_CONFIG", "card.json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    if (c.environment) {
      // Setting the variable alone does nothing to a running card; the reset after it reads the
      // name and loads the file.
      ASSERT_EQ(::setenv("NUBO_CONFIG", c.path.c_str(), 1), 0);
      ASSERT_EQ(NuboControlReset(), 0);
    } else {
      std::string error;
      ASSERT_EQ(NuboControlConfigureFile(c.path, &error), 0) << error;
    }
    // Opened after the configuration is in place and destroyed at the end of the round, so that
    // the next case does not reconfigure a card in use.
    CardSession card;
    RingDrainer ring(card.StartTs({kNuboPidAll}));
    // The packets that arrive are compared with local.ts itself, so the test covers the data
    // played and not just that the name was accepted.
    const std::vector<BYTE> got = DrainPackets(ring, 100);
    EXPECT_TRUE(IsCyclicRun(got, ReadFile((folder / "local.ts").string())));
  }
  // This is still the working folder. Linux allows it to be removed, and restore moves back home
  // when the test returns.
  std::filesystem::remove_all(folder);
}

TEST(ConfigJsonTest, MalformedConfigurationsAreRefusedWithAReason) {
  // The rows try broken JSON, wrong types, missing and unknown keys, and values just outside their
  // range. A misspelt "adapter" is reported as adapters not being an array. Code 65536 is one more
  // than 16 bits hold, and an irRepeatMs of 9 fails because the last code is itself due at 9. The
  // text in says is searched for inside the message, so it need not be the whole of it.
  struct Case {
    const char* json;
    const char* says;
  } cases[] = {
      {"{", "not valid JSON"},
      {"[]", "must be an object"},
      {R"({"adapter": []})", "adapters must be an array"},
      {R"({"adapters": [{"transponders": [], "lockTime": 5}]})", "unknown key \"lockTime\""},
      {R"({"adapters": [{"transponders": [], "hwMac": "02:00"}]})", "hwMac"},
      {R"({"adapters": [{"transponders": [], "ringPackets": 1}]})", "ringPackets"},
      {R"({"adapters": [{"transponders": [], "initialTransponder": 0}]})", "initialTransponder"},
      {R"({"adapters": [{"transponders": [{"stream": "a.ts"}]}]})", "frequencyKHz is missing"},
      {R"({"adapters": [{"transponders": [{"frequencyKHz": 1}]}]})", "stream is missing"},
      {R"({"adapters": [{"transponders": [{"frequencyKHz": 1, "stream": "a.ts", "pacing": "fast"}]}]})", "pacing"},
      {R"({"adapters": [{"transponders": [{"frequencyKHz": 1, "stream": "a.ts", "diseqcInput": 4}]}]})",
       "diseqcInput"},
      {R"({"adapters": [{"transponders": [{"frequencyKHz": "1", "stream": "a.ts"}]}]})", "frequencyKHz"},
      {R"({"adapters": [{"transponders": [], "irSchedule": [{"atMs": 0, "code": 65536}]}]})",
       "adapters[0].irSchedule[0]: code must be an integer from 0 to 65535"},
      {R"({"adapters": [{"transponders": [], "irSchedule": [{"atMs": 0, "code": "0x1G"}]}]})",
       "code must be an integer from 0 to 65535, or a string such as \"0x1234\""},
      {R"({"adapters": [{"transponders": [], "irSchedule": [{"atMs": 5}]}]})", "code is missing"},
      {R"({"adapters": [{"transponders": [], "irSchedule": [{"at": 5, "code": 1}]}]})", "unknown key \"at\""},
      {R"({"adapters": [{"transponders": [], "irSchedule": {"atMs": 5}}]})", "irSchedule must be an array"},
      {R"({"adapters": [{"transponders": [], "irSchedule": [{"atMs": 9, "code": 1}], "irRepeatMs": 9}]})",
       "irRepeatMs must be 0 or later"},
  };
  // One adapter is set up first, so that there is a configuration for the refusals to leave alone.
  ASSERT_EQ(NuboControlConfigure({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr)}), 0);
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(NuboControlConfigureJson(c.json, "", &error), kNuboErrorInvalidArgument) << c.json;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.json << " gave: " << error;
  }
  DWORD count = 0;
  NuboGetNumAvailAdapters(&count);
  EXPECT_EQ(count, 1u) << "a refused configuration changes nothing";
  NuboControlReset();
}

// Every transponder's file is checked when the configuration loads: a bad one
// is refused with the transponder and the file named, and changes nothing.
TEST(ConfigJsonTest, StreamFilesAreCheckedWhenTheConfigurationLoads) {
  const TempFile empty("empty.ts", {});
  // The path below /etc/hostname fails because a plain file stands where a folder is needed, which
  // must be told apart from a file that does not exist. The example configuration serves as a file
  // that is there and has content, but holds JSON instead of packets.
  struct Case {
    std::string stream;
    std::string says;
  } cases[] = {
      {"/nonexistent/a.ts", "stream \"/nonexistent/a.ts\" does not exist"},
      {"missing.ts", "missing.ts\" does not exist (relative names are looked up beside the configuration file, then in "},
      {"/etc/hostname/a.ts", "cannot be read (Not a directory)"},
      {empty.Path(), "stream \"" + empty.Path() + "\" is empty"},
      {NUBO_EXAMPLE_CONFIG, "is not a transport stream"},
  };
  ASSERT_EQ(NuboControlConfigure({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr)}), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    // The first transponder is good and the second bad, so the message has to name index 1. This
    // shows that checking goes on past the transponder the card would start with.
    NuboAdapterConfig adapter = AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr);
    adapter.transponders.push_back(Transponder(c.stream, NuboPacing::kPcr, 12000000));
    std::string error;
    // The same faulty adapter is passed twice, and the error names the first of them.
    EXPECT_EQ(NuboControlConfigure({adapter, adapter}, &error), kNuboErrorInvalidArgument);
    EXPECT_NE(error.find("adapters[0].transponders[1] (12000000 kHz): "), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  // Through a file, the message starts with the file's name.
  const TempFile config("bad-card.json", [] {
    const std::string text = R"({"adapters":[{"transponders":[{"frequencyKHz":11778000,"stream":"/nonexistent/b.ts"}]}]})";
    return std::vector<BYTE>(text.begin(), text.end());
  }());
  std::string error;
  EXPECT_EQ(NuboControlConfigureFile(config.Path(), &error), kNuboErrorInvalidArgument);
  // The whole message is compared here: the file's name, the place within the configuration, the
  // frequency and the reason.
  EXPECT_EQ(error, config.Path() + ": adapters[0].transponders[0] (11778000 kHz): stream \"/nonexistent/b.ts\" does not exist");
  DWORD count = 0;
  NuboGetNumAvailAdapters(&count);
  EXPECT_EQ(count, 1u) << "a refused configuration changes nothing";

  // At startup the card says so on standard error and has no adapter.
  ASSERT_EQ(::setenv("NUBO_CONFIG", config.Path().c_str(), 1), 0);
  // Capturing has to start before the reset, since the message is written while the reset loads
  // the file.
  testing::internal::CaptureStderr();
  NuboControlReset();
  const std::string said = testing::internal::GetCapturedStderr();
  ::unsetenv("NUBO_CONFIG");
  // The text is the one the control call returned, with a prefix and a line end added.
  EXPECT_EQ(said, "NuboDll: configuration " + error + "\n");
  NuboGetNumAvailAdapters(&count);
  // A refused control call keeps the old configuration, but a refused startup file leaves no
  // adapter at all.
  EXPECT_EQ(count, 0u);
  // The variable is unset by now, so this reset brings back the built-in default for the tests
  // that follow.
  NuboControlReset();
}

// What the card does about a flawed file is said on the debug output
// channel, once, naming the file: a torn tail is dropped on every pass, a
// stream with one PCR is paced at its bit rate.
TEST(ConfigJsonTest, FlawsOfAStreamAreSaidWhenItLoads) {
  std::vector<BYTE> file = SampleStream("mpeg2-mp2.ts");
  // Clears the PCR flag, bit 0x10 of the adaptation field's flags byte, in the packets after the
  // first four, which leaves the file a single PCR. The length at offset 4 must be at least 7, one
  // byte of flags and six of PCR, for a PCR to fit.
  for (size_t at = 4 * kTsPacketSize; at < file.size(); at += kTsPacketSize)
    if (TsPacketHasAdaptation(&file[at]) && file[at + 4] >= 7) file[at + 5] &= static_cast<BYTE>(~0x10);
  // 100 bytes are fewer than the 188 of a packet, so they form the torn tail, even though each has
  // the value of a sync byte.
  file.insert(file.end(), 100, 0x47);
  const TempFile flawed("flawed.ts", file);
  platform::DebugOutputCapture debug;
  ASSERT_EQ(NuboControlConfigure({AdapterPlaying(flawed.Path(), NuboPacing::kPcr)}), 0);
  const std::vector<std::string> lines = debug.Lines();
  // Exactly two lines, one for each flaw: neither may be repeated, and no other warning may join
  // them.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(flawed.Path() + ": 100 bytes are no whole 188-byte packet"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(flawed.Path() + " has 1 PCR, too few to pace by: paced at 4000000 bit/s"), std::string::npos)
      << lines[1];
  NuboControlReset();
}

// A file that plays for less than a second a pass is said to be short, with
// how it is paced: 1000 bytes are five packets and a torn one, one PCR among
// them, paced at the bit rate; the first 700 packets of a sample stream hold
// three PCRs to pace by. Unpaced, a file has no length to warn about. From
// the file the card starts with, the warnings go to standard error, after
// its name.
TEST(ConfigJsonTest, AStreamShorterThanASecondIsSaidWhenItLoads) {
  const std::vector<BYTE> sample = SampleStream("mpeg2-mp2.ts");
  // 5 packets of 188 bytes make 940, so 1000 bytes leave a tail of 60.
  const TempFile tiny("tiny.ts", std::vector<BYTE>(sample.begin(), sample.begin() + 1000));
  const TempFile opening("opening.ts", std::vector<BYTE>(sample.begin(), sample.begin() + 700 * kTsPacketSize));
  {
    // The capture lives in this block only and must exist before the configuration is loaded,
    // because the lines are written during loading.
    platform::DebugOutputCapture debug;
    NuboAdapterConfig adapter = AdapterPlaying(tiny.Path(), NuboPacing::kPcr);
    adapter.transponders.push_back(Transponder(opening.Path(), NuboPacing::kPcr, 12000000));
    // The same short file as the transponder before it, but unpaced. It must add no line, which
    // the count below confirms.
    adapter.transponders.push_back(Transponder(opening.Path(), NuboPacing::kUnpaced, 12100000));
    ASSERT_EQ(NuboControlConfigure({adapter}), 0);
    const std::vector<std::string> lines = debug.Lines();
    // Three lines concern the tiny file: its tail, its single PCR and its length. The fourth is
    // the length of the opening file.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find("(11778000 kHz): " + tiny.Path() + " has 1 PCR, too few to pace by: paced at 4000000 bit/s instead"),
              std::string::npos)
        << lines[1];
    // The time taken follows from the bit rate: 940 bytes are 7520 bits, which at 4000000 bit/s
    // last 0.00188 s, shown as 0.002.
    EXPECT_NE(lines[2].find("(11778000 kHz): " + tiny.Path() +
                            " is shorter than one second: its 5 packets hold 0.040 s of the stream's time and take "
                            "0.002 s at 4000000 bit/s, and play again and again"),
              std::string::npos)
        << lines[2];
    EXPECT_NE(lines[3].find("(12000000 kHz): " + opening.Path() + " is shorter than one second: its 700 packets hold "),
              std::string::npos)
        << lines[3];
    EXPECT_NE(lines[3].find(" s of the stream's time, paced by their PCRs, and play again and again"), std::string::npos)
        << lines[3];
  }
  // The text needs the path of the tiny file, so the configuration is put together at run time. It
  // gives no pacing, and the warning must appear all the same.
  const TempFile config("tiny-card.json", [&] {
    const std::string text = R"({"adapters":[{"transponders":[{"frequencyKHz":11778000,"stream":")" + tiny.Path() + R"("}]}]})";
    return std::vector<BYTE>(text.begin(), text.end());
  }());
  ASSERT_EQ(::setenv("NUBO_CONFIG", config.Path().c_str(), 1), 0);
  testing::internal::CaptureStderr();
  NuboControlReset();
  const std::string said = testing::internal::GetCapturedStderr();
  ::unsetenv("NUBO_CONFIG");
  // Searched for instead of compared whole, because the file's other flaws are reported in the
  // same output.
  EXPECT_NE(said.find("NuboDll: configuration " + config.Path() + ": adapters[0].transponders[0] (11778000 kHz): " +
                      tiny.Path() + " is shorter than one second"),
            std::string::npos)
      << said;
  DWORD count = 0;
  NuboGetNumAvailAdapters(&count);
  // A warning does not count as a refusal: the adapter is there, unlike after a broken startup
  // file.
  EXPECT_EQ(count, 1u) << "a short file still plays";
  NuboControlReset();
}

// The example file is the built-in default, written out.
TEST(ConfigJsonTest, TheExampleFileIsTheDefault) {
  std::string error;
  ASSERT_EQ(NuboControlConfigureFile(NUBO_EXAMPLE_CONFIG, &error), 0) << error;
  const std::vector<NuboAdapterConfig> defaults = NuboControlDefaultConfig();
  ASSERT_EQ(defaults.size(), 1u);
  // Opened with no configuration of its own, so that it runs on the example file just loaded,
  // whose values are then compared with the defaults.
  CardSession card;
  TunerCapabilityRecord caps{};
  ASSERT_EQ(NuboAdapterGetTunerCapabilities(card.handle, &caps, sizeof caps), 0);
  EXPECT_EQ(caps.lTunerType, defaults[0].lTunerType);
  EXPECT_EQ(caps.dwLockTime, defaults[0].dwLockTimeMs);
  EXPECT_EQ(caps.dwFlags, defaults[0].dwCapabilityFlags);
  AdapterListEntry entry{};
  DWORD count = 0;
  // The buffer has room for one entry, which is enough because the defaults were found to hold one
  // adapter.
  ASSERT_EQ(NuboGetListOfAvailAdapters(&entry, sizeof entry, &count, 0), 0);
  EXPECT_EQ(entry.szName, defaults[0].name);
  EXPECT_TRUE(std::equal(defaults[0].hwMac.begin(), defaults[0].hwMac.end(), entry.abHwMac));
  // Each default transponder locks when asked for exactly.
  for (const NuboTransponderConfig& t : defaults[0].transponders) {
    TunerRecord request{};
    request.dwFrequency = t.dwFrequencyKHz;
    request.dwPolarity = t.dwPolarity;
    request.dwSymbolRate = t.dwSymbolRate;
    // The input number goes into bits 2 and 3 of a committed switch word: input 0 gives 0x20080,
    // input 1 gives 0x20084 and input 3 gives 0x2008C. A negative input means no switch, and the
    // word stays 0.
    if (t.lDiseqcInput >= 0) request.dwSwitchControlWord = 0x20080 | (static_cast<DWORD>(t.lDiseqcInput) << 2);
    ASSERT_EQ(card.Tune(request), 0);
    EXPECT_TRUE(WaitFor([&] { return card.TunerState().dwStatus == kNuboTunerStatusLocked; })) << t.dwFrequencyKHz;
  }
}

// NUBO_CONFIG names the file the card starts from; a broken one leaves a card
// without adapters.
TEST(ConfigJsonTest, TheEnvironmentNamesTheStartupFile) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("nubo-env-" + std::to_string(::getpid()) + ".json");
  // The second text is valid JSON, but its unknown key makes the whole file fail, so no adapter is
  // left.
  struct Case {
    const char* text;
    DWORD adapters;
  } cases[] = {
      {R"({"adapters": [{"transponders": []}, {"transponders": []}, {"transponders": []}]})", 3},
      {R"({"adapters": [{"transponders": [], "color": 1}]})", 0},
  };
  for (const Case& c : cases) {
    // Opening the stream empties the file of the previous case, and the end of the statement
    // closes it before the reset reads it.
    std::ofstream(path) << c.text;
    ASSERT_EQ(::setenv("NUBO_CONFIG", path.c_str(), 1), 0);
    // The reset succeeds for the broken file as well; the failure shows only in the number of
    // adapters.
    ASSERT_EQ(NuboControlReset(), 0);
    // Starts at a number neither case expects, so a call that wrote nothing would be noticed,
    // above all where 0 is the right answer.
    DWORD count = 99;
    EXPECT_EQ(NuboGetNumAvailAdapters(&count), 0);
    EXPECT_EQ(count, c.adapters) << c.text;
  }
  ::unsetenv("NUBO_CONFIG");
  ASSERT_EQ(NuboControlReset(), 0);
  DWORD count = 0;
  NuboGetNumAvailAdapters(&count);
  EXPECT_EQ(count, 1u) << "the built-in default";
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace nubo_test
