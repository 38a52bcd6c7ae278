// avsrc record on the simulated card's sample streams, checked with ffprobe
// and against the source file itself: the recording must be the source's
// packets of the chosen PIDs, in order and without a gap (the card plays its
// file in a loop, so any stretch of the looped sequence will do).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/avsrc_Process.h"
#include "transport/TsPacket.h"

namespace avsrc_e2e {
namespace {
using Packets = std::vector<std::string>;

Packets Split(const std::string& bytes) {
  Packets packets;
  for (size_t i = 0; i + kTsPacketSize <= bytes.size(); i += kTsPacketSize) packets.push_back(bytes.substr(i, kTsPacketSize));
  return packets;
}

unsigned PidOf(const std::string& packet) { return TsPacketPid(reinterpret_cast<const BYTE*>(packet.data())); }

// Keeps the order of the file across all chosen PIDs, which the comparison depends on. Each PID
// should be listed once, because a repeated one would add its packets twice. An unreadable stream
// gives an empty result, which NotAStretchOf reports.
Packets SourcePackets(const std::string& stream, const std::vector<unsigned>& pids) {
  Packets chosen;
  for (const std::string& p : Split(ReadFile(std::string(AVSRC_STREAMS_DIR) + "/" + stream)))
    for (unsigned pid : pids)
      if (PidOf(p) == pid) chosen.push_back(p);
  return chosen;
}

// Empty when `recording` is a run of the looped source; else what is wrong.
std::string NotAStretchOf(const std::string& recording, const Packets& source) {
  if (recording.empty()) return "the recording is empty";
  if (recording.size() % kTsPacketSize != 0) return "the recording holds a torn packet";
  if (source.empty()) return "the source holds none of the PIDs";
  const Packets packets = Split(recording);
  for (size_t start = 0; start < source.size(); ++start) {
    if (source[start] != packets[0]) continue;
    size_t k = 0;
    while (k < packets.size() && packets[k] == source[(start + k) % source.size()]) ++k;
    if (k == packets.size()) return {};
  }
  return "the " + std::to_string(packets.size()) + " packets are no gapless stretch of the source";
}

// sort makes the result independent of the order of the streams in the file: audio and video give
// "mp2\nmpeg2video\n" either way.
std::string CodecsOf(const std::string& path) {
  return CommandOutput(std::string(AVSRC_FFPROBE) +
                       " -v error -show_entries stream=codec_name -of default=nw=1:nk=1 '" + path +
                       "' 2>/dev/null | sort");
}

// The tests that do not tune compare against mpeg2-mp2.ts, so they rely on the default card
// starting on the transponder that plays it.
class AvsrcRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    const AvsrcResult r = avsrc_.Run({"register"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  }

  AvsrcProcess avsrc_;
};

TEST_F(AvsrcRecord, TwoSecondsOfVideoAndAudioToAFile) {
  const std::string file = avsrc_.PathOf("two-seconds.ts");
  const AvsrcResult r = avsrc_.Run({"record", "--pids", "0x100,0x101", "--duration", "2", "-o", file});
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(" to " + file + "; no packet lost\n"), std::string::npos) << r.err;
  // Standard error is no terminal here: no progress line.
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
  // The two checks complement each other: this one proves that the packets are the source's,
  // without a gap, and the next that ffprobe finds both streams in the file.
  EXPECT_EQ(NotAStretchOf(ReadFile(file), SourcePackets("mpeg2-mp2.ts", {0x100, 0x101})), "");
  EXPECT_EQ(CodecsOf(file), "mp2\nmpeg2video\n");
}

TEST_F(AvsrcRecord, StandardOutputCarriesTheSameSourcePackets) {
  const AvsrcResult r = avsrc_.Run({"record", "-P", "0x100,0x101", "-d", "2", "-o", "-", "--quiet"});
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  // With --quiet even the closing summary is left out, so standard error must be empty.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(NotAStretchOf(r.out, SourcePackets("mpeg2-mp2.ts", {0x100, 0x101})), "");
  const std::string file = avsrc_.PathOf("from-stdout.ts");
  std::FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(r.out.data(), 1, r.out.size(), out);
  // Closing flushes the buffered bytes; ffprobe has to run after it to see the whole file.
  std::fclose(out);
  EXPECT_EQ(CodecsOf(file), "mp2\nmpeg2video\n");
}

TEST_F(AvsrcRecord, OnATerminalAProgressLineIsRedrawnInPlace) {
  const std::string file = avsrc_.PathOf("watched.ts");
  AvsrcResult r = avsrc_.RunOnTerminal({"record", "-P", "0x100", "-d", "1.5", "-o", file});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\r"), std::string::npos) << r.err;
  for (const char* figure : {" s  ", " packets/s  ", "locked  ", " dropped"})
    EXPECT_NE(r.err.find(figure), std::string::npos) << figure << "\n" << r.err;
  EXPECT_NE(r.err.find("avsrc: recorded "), std::string::npos) << r.err;
  // On a terminal --quiet has to silence both the progress line and the summary. The file from the
  // first run is reused, so this also records over an existing file.
  r = avsrc_.RunOnTerminal({"record", "-P", "0x100", "-d", "0.5", "-o", file, "--quiet"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(AvsrcRecord, TunesFirstWhenAskedTo) {
  const std::string file = avsrc_.PathOf("ac3.ts");
  // Both sample streams carry audio on PID 0x101, so the PID alone does not show whether the tune
  // took effect. The AC-3 source packets and the codec name do: without the tune the audio would
  // be mp2.
  const AvsrcResult r = avsrc_.Run({"record", "-f", "11836", "-p", "low", "--diseqc", "pos-a-opt-a", "-P", "0x101",
                                    "-d", "1.5", "-o", file});
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(NotAStretchOf(ReadFile(file), SourcePackets("mpeg2-ac3.ts", {0x101})), "");
  EXPECT_EQ(CodecsOf(file), "ac3\n");
}

TEST_F(AvsrcRecord, CtrlCLeavesACompleteFileAndNoProcess) {
  const std::string file = avsrc_.PathOf("interrupted.ts");
  const AvsrcResult r = avsrc_.RunAndInterrupt({"record", "-P", "0x100,0x101", "-o", file},
                                               [&] { return ReadFile(file).size() >= 200 * kTsPacketSize; });
  // Exited by itself after the signal, within the bound: nothing was left running.
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("avsrc: recorded "), std::string::npos) << r.err;
  EXPECT_EQ(NotAStretchOf(ReadFile(file), SourcePackets("mpeg2-mp2.ts", {0x100, 0x101})), "");
}

// Killed outright at a few moments of a recording: each time the file ends
// with a whole packet, and what it holds is the source's.
TEST_F(AvsrcRecord, SigkillLeavesOnlyWholePackets) {
  for (size_t packets : {1u, 57u, 300u}) {
    const std::string file = avsrc_.PathOf("killed-" + std::to_string(packets) + ".ts");
    const AvsrcResult r = avsrc_.RunAndInterrupt({"record", "-P", "0x100,0x101", "-o", file},
                                                 [&] { return ReadFile(file).size() >= packets * kTsPacketSize; },
                                                 std::chrono::seconds(30), SIGKILL);
    EXPECT_FALSE(r.exited);
    const std::string bytes = ReadFile(file);
    EXPECT_GE(bytes.size(), packets * kTsPacketSize);
    EXPECT_EQ(bytes.size() % kTsPacketSize, 0u) << bytes.size();
    EXPECT_EQ(NotAStretchOf(bytes, SourcePackets("mpeg2-mp2.ts", {0x100, 0x101})), "") << packets;
  }  // watch into MPEG-TS, killed once its file has grown: whole packets, and a file players read.
  const std::string watched = avsrc_.PathOf("killed-watch.ts");
  const AvsrcResult r = avsrc_.RunAndInterrupt({"watch", "--container", "mpegts", "-o", watched},
                                               [&] { return ReadFile(watched).size() >= 300 * kTsPacketSize; },
                                               std::chrono::seconds(30), SIGKILL);
  EXPECT_FALSE(r.exited);
  const std::string bytes = ReadFile(watched);
  EXPECT_GE(bytes.size(), 300 * kTsPacketSize);
  EXPECT_EQ(bytes.size() % kTsPacketSize, 0u) << bytes.size();
  const std::string codecs = CodecsOf(watched);  // the programme's streams and the file's, both listed
  EXPECT_NE(codecs.find("mp2\n"), std::string::npos) << codecs;
  EXPECT_NE(codecs.find("mpeg2video\n"), std::string::npos) << codecs;
}

TEST_F(AvsrcRecord, AnOutputThatCannotBeOpenedIsOneErrorLine) {
  // PathOf only joins names, so the folder does not exist when avsrc tries to open the file.
  const std::string file = avsrc_.PathOf("no-such-folder/out.ts");
  const AvsrcResult r = avsrc_.Run({"record", "-P", "0x100", "-d", "1", "-o", file});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "avsrc: opening " + file + ": 0x80070003 (no such folder)\n");
}

}  // namespace
}  // namespace avsrc_e2e
