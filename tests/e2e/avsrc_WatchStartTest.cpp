// How avsrc watch starts: the programme chosen by its PAT and PMT sets its
// PIDs on the filter without waiting for the SDT, and the programme is told
// by name once the running tables bring it (unnamed, when no SDT comes);
// a programme that is not there, and a transponder without a PAT after the
// start's tune, are one failure line each. Streams: the default card's
// mpeg2-mp2.ts, and copies of the sample streams without the SDT (PID
// 0x0011) or without the PAT (PID 0x0000).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/avsrc_Process.h"
#include "transport/TsPacket.h"

namespace avsrc_e2e {
namespace {

constexpr size_t kPacket = kTsPacketSize;

// The sample stream with every packet of `pid` left out, written to `path`.
void WriteStreamWithout(const std::string& sample, unsigned pid, const std::string& path) {
  const std::string bytes = ReadFile(std::string(AVSRC_STREAMS_DIR) + "/" + sample);
  ASSERT_EQ(bytes.size() % kPacket, 0u) << sample;
  std::string kept;
  for (size_t at = 0; at < bytes.size(); at += kPacket) {
    const unsigned packetPid = TsPacketPid(reinterpret_cast<const BYTE*>(bytes.data() + at));
    if (packetPid != pid) kept.append(bytes, at, kPacket);
  }
  ASSERT_LT(kept.size(), bytes.size()) << sample << " has no packet of PID " << pid;
  std::ofstream(path, std::ios::binary) << kept;
}

class AvsrcWatchStart : public ::testing::Test {
 protected:
  void SetUp() override {
    const AvsrcResult r = avsrc_.Run({"register"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  }

  AvsrcProcess avsrc_;
};

// The default card opens on mpeg2-mp2.ts, whose SDT comes at the file's
// start and then every 0.48 s: the scan has the PAT and the PMT first. A
// run too short for the name still says what it played.
TEST_F(AvsrcWatchStart, TheProgrammeIsToldByNameAfterItsPidsWereSetWithoutTheSdt) {
  const std::vector<std::vector<std::string>> runs = {{"-d", "2"}, {"-d", "2", "-S", "1"}, {"-d", "0.05"}};
  for (const std::vector<std::string>& chosen : runs) {
    std::vector<std::string> args = {"--debug", "watch", "-o", avsrc_.PathOf("named.mkv")};
    args.insert(args.end(), chosen.begin(), chosen.end());
    const AvsrcResult r = avsrc_.Run(args);
    ASSERT_TRUE(r.exited) << r.err;
    // 0.05 s may end before a sample is written: a run that wrote nothing.
    const bool whole = chosen[1] == "2";
    if (whole) {
      EXPECT_EQ(r.status, 0) << r.err;
    }
    const size_t scanned = r.err.find("avsrc: scan: done before the SDT");
    const size_t applied = r.err.find("avsrc: A/V PIDs: video 0x0100, audio 0x0101");
    const size_t told = r.err.find("avsrc: watching service 1");
    const size_t formats = r.err.find("avsrc: video: MPEG-2 720x576, 25 fps");
    ASSERT_NE(scanned, std::string::npos) << r.err;
    ASSERT_NE(applied, std::string::npos) << r.err;
    ASSERT_NE(told, std::string::npos) << r.err;
    ASSERT_NE(formats, std::string::npos) << r.err;
    EXPECT_LT(scanned, applied) << r.err;
    // Told once, and before what the filter detected, as when the scan waited for the name.
    EXPECT_EQ(r.err.find("avsrc: watching ", told + 1), std::string::npos) << r.err;
    EXPECT_LT(told, formats) << r.err;
    if (whole) {
      EXPECT_EQ(r.err.find("avsrc: watching service 1 \"mpeg2-mp2.ts\": video 0x0100, audio 0x0101\n"), told) << r.err;
    }
  }
}

TEST_F(AvsrcWatchStart, AProgrammeWithoutAnSdtIsToldUnnamedOnceAScanWouldHaveGivenUp) {
  WriteStreamWithout("mpeg2-mp2.ts", 0x0011, avsrc_.PathOf("no-sdt.ts"));
  const std::string config = avsrc_.PathOf("no-sdt.json");
  std::ofstream(config) << R"({"adapters": [{"transponders": [{"frequencyKHz": 11778000, "stream": "no-sdt.ts"}]}]})";
  const AvsrcResult r = avsrc_.Run({"--card-config", config, "watch", "-d", "7", "-o", avsrc_.PathOf("unnamed.mkv")},
                                   std::chrono::seconds(60));
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("avsrc: watching service 1: video 0x0100, audio 0x0101\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("avsrc: watched 7.0 s to "), std::string::npos) << r.err;
}

TEST_F(AvsrcWatchStart, AProgrammeThatIsNotThereIsOneLineNamingTheOnesThatAre) {
  for (const char* missing : {"7", "nosuch"}) {
    const std::string file = avsrc_.PathOf(std::string("missing-") + missing + ".mkv");
    const AvsrcResult r = avsrc_.Run({"watch", "-S", missing, "-d", "1", "-o", file});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, std::string("avsrc: finding the service \"") + missing +
                         "\": the transponder has 1 \"mpeg2-mp2.ts\" (see avsrc scan)\n");
    EXPECT_FALSE(std::ifstream(file).good()) << missing;
  }
}

// The start's tune locks on a transponder whose stream carries no PAT.
TEST_F(AvsrcWatchStart, ATuneToATransponderWithoutAPatIsOneLineAndTheRunEnds) {
  WriteStreamWithout("mpeg2-ac3.ts", 0x0000, avsrc_.PathOf("no-pat.ts"));
  const std::string config = avsrc_.PathOf("no-pat.json");
  std::ofstream(config) << R"({"adapters": [{"transponders": [)"
                        << R"({"frequencyKHz": 11778000, "stream": "mpeg2-mp2.ts"},)"
                        << R"({"frequencyKHz": 11836000, "polarity": 1, "stream": "no-pat.ts"}]}]})";
  const std::string file = avsrc_.PathOf("no-pat.mkv");
  const AvsrcResult r =
      avsrc_.Run({"--card-config", config, "watch", "-f", "11836", "-p", "low", "-d", "1", "-o", file},
                 std::chrono::seconds(60));
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "avsrc: scanning the transponder: no packet of the PAT (PID 0x0000) arrived within 5.0 s\n");
  EXPECT_FALSE(std::ifstream(file).good());
}

}  // namespace
}  // namespace avsrc_e2e
