// avsrc --driver linux-dvb run as a user runs it, on the fake DVB device with
// the sample stream: the same commands and answers as on the simulated card,
// one plain line on a machine without DVB adapters, and one line for what a
// Linux DVB card lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/e2e/avsrc_Process.h"
#include "tests/driver/linuxdvb/FakeDevice.h"

namespace linuxdvb_test {
namespace {

using avsrc_e2e::AvsrcProcess;
using avsrc_e2e::AvsrcResult;

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class AvsrcOnLinuxDvb : public ::testing::Test {
 protected:
  void SetUp() override {
    // 11778 MHz below a 9750 MHz LNB; the stream lasts about 2.5 s.
    ASSERT_TRUE(ConfigureFakeDevice({{"FAKEDVB_STREAM", std::string(AVSRC_STREAMS_DIR) + "/mpeg2-mp2.ts"},
                                     {"FAKEDVB_LOCK", "2028000"},
                                     {"FAKEDVB_BITRATE", "2000000"}}))
        << "the fake DVB device is not preloaded (run through ctest)";
    const AvsrcResult r = avsrc_.Run({"--driver", "linux-dvb", "register"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  }

  void TearDown() override { std::remove(FakeDeviceLogPath().c_str()); }

  AvsrcResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--driver", "linux-dvb"});
    return avsrc_.Run(args);
  }

  AvsrcProcess avsrc_;
};

TEST_F(AvsrcOnLinuxDvb, AdaptersListsTheDvbAdapters) {
  const AvsrcResult r = Run({"adapters"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* line : {"adapter 0: Fake DVB-S/S2 frontend (/dev/dvb/adapter0)\n", "  tuner: satellite (type 0)\n",
                           "  frequencies: 10700 to 12750 MHz\n", "  symbol rates: 1000 to 45000 ksymbol/s\n",
                           "  DiSEqC: supported\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(AvsrcOnLinuxDvb, AdaptersSaysInOneLineThatThereIsNone) {
  ASSERT_TRUE(ConfigureFakeDevice({{"FAKEDVB_ADAPTERS", "0"}}));
  // And chosen through the environment instead of --driver.
  ::setenv("NUBO_DRIVER", "linux-dvb", 1);
  const AvsrcResult r = avsrc_.Run({"adapters"});
  ::unsetenv("NUBO_DRIVER");
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "avsrc: listing the adapters: this machine has no DVB adapter (no /dev/dvb/adapterN/frontend0)\n");
}

TEST_F(AvsrcOnLinuxDvb, TuneLocksOnTheTransponderAndFailsCleanlyOffIt) {
  const AvsrcResult locked = Run({"tune", "-f", "11778", "--diseqc", "pos-b-opt-a"});
  ASSERT_TRUE(locked.exited);
  EXPECT_EQ(locked.status, 0) << locked.err;
  EXPECT_EQ(locked.out.rfind("lock: locked\n", 0), 0u) << locked.out;
  EXPECT_NE(locked.out.find("delivery system: DVB-S\n"), std::string::npos) << locked.out;
  EXPECT_NE(locked.out.find("DiSEqC: pos-b-opt-a\n"), std::string::npos) << locked.out;
  EXPECT_NE(locked.out.find("signal (the card's raw values): report value A 68, report value B 132"), std::string::npos)
      << locked.out;
  EXPECT_TRUE(locked.err.empty()) << locked.err;
  const std::vector<std::string> log = FakeDeviceLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "diseqc e0 10 38 f6"), log.end());

  // Off the transponder, and a tone the kernel lacks: the driver's reason in the line.
  const std::pair<std::vector<std::string>, const char*> failures[] = {
      {{"tune", "-f", "11900"}, "avsrc: tuning to "},
      {{"tune", "-f", "11778", "--tone", "33"}, "adapter 0: tuning: a Linux DVB frontend has only the 22 kHz tone"}};
  for (const auto& [args, text] : failures) {
    const AvsrcResult r = Run(args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
  }
}

// A DVB-S2-only frontend and an 8PSK transponder: found on the second try.
TEST_F(AvsrcOnLinuxDvb, TuneSaysWhichDeliverySystemLocked) {
  ASSERT_TRUE(ConfigureFakeDevice({{"FAKEDVB_SYSTEM", "dvbs2"}, {"FAKEDVB_LOCK", "2028000:dvbs2:8psk"}}));
  const AvsrcResult r = Run({"tune", "-f", "11778"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("delivery system: DVB-S2 8PSK\n"), std::string::npos) << r.out;
}

// Each PID's packets in the file are an unbroken run of the source's, from
// wherever the recording began.
void ExpectContiguousRecording(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(got.size() % 188, 0u);
  ASSERT_GT(got.size(), 100u * 188);
  for (const WORD pid : {WORD{0x100}, WORD{0x101}}) {
    const std::vector<unsigned char> source = PacketsOfPids(SampleStream(), {pid});
    const std::vector<unsigned char> recorded = PacketsOfPids(got, {pid});
    ASSERT_FALSE(recorded.empty()) << pid;
    const auto start = std::search(source.begin(), source.end(), recorded.begin(), recorded.begin() + 188);
    ASSERT_NE(start, source.end()) << pid;
    ASSERT_LE(recorded.size(), static_cast<size_t>(source.end() - start)) << pid;
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), start)) << "PID " << pid << " lost or reordered packets";
  }
}

TEST_F(AvsrcOnLinuxDvb, RecordWritesAContiguousRunOfTheService) {
  const AvsrcResult r = Run({"record", "-f", "11778", "-S", "1", "-d", "2", "-o", avsrc_.PathOf("out.ts")});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("no packet lost"), std::string::npos) << r.err;
  ExpectContiguousRecording(avsrc_.PathOf("out.ts"));
}

// One transponder of each delivery system on a frontend of its kind, tuned
// through the filter's record layout for that frontend.
struct SystemCase {
  const char* name;
  const char* frontend;
  const char* transponder;
  std::vector<std::string> tuning;
  const char* locked;
};

class AvsrcOnEachSystem : public AvsrcOnLinuxDvb, public ::testing::WithParamInterface<SystemCase> {};

TEST_P(AvsrcOnEachSystem, ScansAndRecordsContiguously) {
  const SystemCase& c = GetParam();
  // Each run tunes afresh, so the stream plays from its start.
  const auto run = [&](std::vector<std::string> args) {
    EXPECT_TRUE(ConfigureFakeDevice({{"FAKEDVB_STREAM", std::string(AVSRC_STREAMS_DIR) + "/mpeg2-mp2.ts"},
                                     {"FAKEDVB_SYSTEM", c.frontend},
                                     {"FAKEDVB_LOCK", c.transponder},
                                     {"FAKEDVB_BITRATE", "2000000"}}));
    args.insert(args.end(), c.tuning.begin(), c.tuning.end());
    return Run(args);
  };
  const AvsrcResult tuned = run({"tune"});
  ASSERT_TRUE(tuned.exited);
  EXPECT_EQ(tuned.status, 0) << tuned.err;
  EXPECT_NE(tuned.out.find(std::string("delivery system: ") + c.locked + "\n"), std::string::npos) << tuned.out;
  const AvsrcResult scanned = run({"scan"});
  ASSERT_TRUE(scanned.exited);
  EXPECT_EQ(scanned.status, 0) << scanned.err;
  EXPECT_EQ(scanned.out.rfind("service 1: ", 0), 0u) << scanned.out;
  const AvsrcResult recorded = run({"record", "-S", "1", "-d", "1", "-o", avsrc_.PathOf("out.ts")});
  ASSERT_TRUE(recorded.exited) << recorded.err;
  EXPECT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_NE(recorded.err.find("no packet lost"), std::string::npos) << recorded.err;
  ExpectContiguousRecording(avsrc_.PathOf("out.ts"));
}

INSTANTIATE_TEST_SUITE_P(
    Systems, AvsrcOnEachSystem,
    ::testing::Values(
        SystemCase{"DvbS", "dvbs", "2028000:dvbs", {"-f", "11778"}, "DVB-S"},
        SystemCase{"DvbS2Only8psk", "dvbs2", "2028000:dvbs2:8psk", {"-f", "11778"}, "DVB-S2 8PSK"},
        SystemCase{"DvbCAnnexA", "dvbc", "474000000:dvbc:qam256", {"--frequency-khz", "474000", "-s", "6900", "-m", "256"},
                   "DVB-C"},
        SystemCase{"DvbCAnnexBOnAnAtscTuner", "atsc", "573000000:dvbcb:qam256", {"--frequency-khz", "573000", "-m", "256"},
                   "DVB-C annex B"},
        SystemCase{"DvbT", "dvbt", "578000000:dvbt", {"--frequency-khz", "578000", "--terrestrial-3", "1"}, "DVB-T"},
        SystemCase{"DvbT2", "dvbt", "578000000:dvbt2", {"--frequency-khz", "578000", "--terrestrial-3", "2"}, "DVB-T2"},
        SystemCase{"Atsc", "atsc", "575000000:atsc:vsb8", {"--frequency-khz", "575000", "-m", "8"}, "ATSC"},
        SystemCase{"IsdbT", "isdbt", "599000000:isdbt", {"--frequency-khz", "599000", "--terrestrial-3", "4"}, "ISDB-T"}),
    [](const ::testing::TestParamInfo<SystemCase>& info) { return std::string(info.param.name); });

// The card goes away while tuned and idle (no stream runs): the driver's
// watch of the frontend sees it, and tune ends with the removal line.
TEST_F(AvsrcOnLinuxDvb, ACardThatGoesAwayWhileIdleEndsTheRunWithOneLine) {
  ASSERT_TRUE(ConfigureFakeDevice({{"FAKEDVB_LOCK", "2028000"}, {"FAKEDVB_REMOVE_AFTER_MS", "250"}}));
  const AvsrcResult r = Run({"tune", "-f", "11778"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("the card went away"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
}

TEST_F(AvsrcOnLinuxDvb, RecordCountsAKernelOverflowAsTheFlushedBuffer) {
  // The kernel's DVR buffer (200 packets here) overflows once, 1500 packets
  // into the stream, and is flushed.
  ASSERT_TRUE(ConfigureFakeDevice({{"FAKEDVB_STREAM", std::string(AVSRC_STREAMS_DIR) + "/mpeg2-mp2.ts"},
                                   {"FAKEDVB_LOCK", "2028000"},
                                   {"FAKEDVB_BITRATE", "2000000"},
                                   {"FAKEDVB_BUFFER_MAX", std::to_string(200 * 188)},
                                   {"FAKEDVB_OVERFLOW_AT", "1500"}}));
  const AvsrcResult r = Run({"record", "-f", "11778", "-P", "0x100", "-d", "2", "-o", avsrc_.PathOf("out.ts")});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 3) << r.err;
  // The 16384 packets asked for, halved until the kernel has the memory: 128.
  EXPECT_NE(r.err.find("lost 128 packets: 128 in the card's ring"), std::string::npos) << r.err;
}

// The card goes away 1500 packets into the stream: the recording ends there,
// and says so, instead of reporting a clean run.
TEST_F(AvsrcOnLinuxDvb, ACardThatGoesAwayEndsTheRecordingWithOneLine) {
  ASSERT_TRUE(ConfigureFakeDevice({{"FAKEDVB_STREAM", std::string(AVSRC_STREAMS_DIR) + "/mpeg2-mp2.ts"},
                                   {"FAKEDVB_LOCK", "2028000"},
                                   {"FAKEDVB_BITRATE", "2000000"},
                                   {"FAKEDVB_REMOVE_AT", "1500"}}));
  const AvsrcResult r = Run({"record", "-f", "11778", "-P", "0x100", "-d", "10", "-o", avsrc_.PathOf("gone.ts")});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the card went away"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("no packet lost"), std::string::npos) << r.err;
}

TEST_F(AvsrcOnLinuxDvb, WhatTheCardLacksIsRefusedInOneLine) {
  for (const char* command : {"ip", "keys", "ir"}) {
    const AvsrcResult r = Run({command});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("the Linux DVB driver answers not supported (0x80070032)"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace linuxdvb_test
