// avsrc watch as a user runs it: the default card's programme (mpeg2-mp2.ts,
// MPEG-2 video 720x576 at 25 fps, MPEG-1 Layer II audio) into Matroska, to a
// file and to standard output, read back with ffprobe and decoded by ffmpeg;
// the wrap stream's times rising in the container; failures in one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/avsrc_Process.h"
#include "transport/TsPacket.h"

namespace avsrc_e2e {
namespace {

std::string Ffprobe(const std::string& arguments) {
  return CommandOutput(std::string(AVSRC_FFPROBE) + " -v error " + arguments + " 2>&1");
}

// The packet times of one stream of a file, in presentation order.
std::vector<double> PacketTimes(const std::string& file, const char* stream) {
  std::istringstream lines(Ffprobe("-select_streams " + std::string(stream) +
                                   " -show_entries packet=pts_time -of csv=p=0 '" + file + "'"));
  std::vector<double> times;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) times.push_back(std::stod(line));
  std::sort(times.begin(), times.end());
  return times;
}

// Every step between neighbouring times is the same, give or take a millisecond.
// reordered: the last step may be longer, as the stop can cut off the pictures
// shown before the last reference picture but sent after it.
void ExpectEvenSteps(const std::vector<double>& times, double step, const char* what, bool reordered = false) {
  ASSERT_GT(times.size(), 10u) << what;
  for (size_t i = 1; i < times.size() - (reordered ? 1 : 0); ++i)
    EXPECT_NEAR(times[i] - times[i - 1], step, 0.0015) << what << " packet " << i;
}

class AvsrcWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    const AvsrcResult r = avsrc_.Run({"register"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  }

  AvsrcProcess avsrc_;
};

TEST_F(AvsrcWatch, WritesAContainerThatPlayersRead) {
  const std::string file = avsrc_.PathOf("clip.mkv");
  const AvsrcResult r = avsrc_.Run({"watch", "-d", "3", "-o", file});
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("video: MPEG-2 720x576, 25 fps, 4:3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("audio: MPEG Layer II, 48000 Hz, 2 channels, 192 kbit/s"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no packet lost"), std::string::npos) << r.err;

  const std::string streams = Ffprobe("-show_entries stream=codec_name,width,height -of csv=p=0 '" + file + "'");
  EXPECT_EQ(streams.rfind("mpeg2video,720,576", 0), 0u) << streams;
  EXPECT_NE(streams.find("\nmp2\n"), std::string::npos) << streams;
  EXPECT_EQ(CommandOutput("ffmpeg -v error -nostdin -i '" + file + "' -f null - 2>&1"), "") << "decodes cleanly";
  // The source's time stamps: a picture every 40 ms; an audio PES of five
  // 24 ms frames every 120 ms.
  ExpectEvenSteps(PacketTimes(file, "v"), 0.040, "video", true);
  ExpectEvenSteps(PacketTimes(file, "a"), 0.120, "audio");
}

TEST_F(AvsrcWatch, StandardOutputCarriesTheSameContainer) {
  const AvsrcResult r = avsrc_.Run({"watch", "-d", "2", "-q", "-o", "-"});
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "quiet";
  const std::string file = avsrc_.PathOf("piped.mkv");
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(r.out.data(), 1, r.out.size(), out);
    std::fclose(out);
  }
  const std::string streams = Ffprobe("-show_entries stream=codec_name -of csv=p=0 '" + file + "'");
  EXPECT_EQ(streams.rfind("mpeg2video", 0), 0u) << streams;
  EXPECT_NE(streams.find("\nmp2\n"), std::string::npos) << streams;
}

TEST_F(AvsrcWatch, TimesRiseAcrossTheTimeStampWraps) {
  // wrap33-mp2.ts: the 33-bit time stamps wrap about 2 s in.
  const std::string file = avsrc_.PathOf("wrap.mkv");
  const AvsrcResult r = avsrc_.Run({"watch", "-d", "4", "-f", "12380", "-p", "low", "-s", "22000", "--diseqc",
                                    "pos-b-opt-a", "-o", file});
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  // Rising without a jump: the card's loop of this file may leave out a
  // frame's time, never more.
  for (const char* stream : {"v", "a"}) {
    const std::vector<double> times = PacketTimes(file, stream);
    ASSERT_GT(times.size(), 10u) << stream;
    for (size_t i = 1; i < times.size(); ++i) {
      EXPECT_GT(times[i], times[i - 1]) << stream << " packet " << i;
      EXPECT_LT(times[i] - times[i - 1], 0.25) << stream << " packet " << i;
    }
    EXPECT_GT(times.back() - times.front(), 3.0) << stream;
  }
}

TEST_F(AvsrcWatch, ASourceNameGoesThroughTheFilter) {
  const std::string file = avsrc_.PathOf("source.mkv");
  const AvsrcResult r = avsrc_.Run({"watch", "--source", "dvb://256/257", "-d", "2", "-o", file});
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string streams = Ffprobe("-show_entries stream=codec_name -of csv=p=0 '" + file + "'");
  EXPECT_EQ(streams.rfind("mpeg2video", 0), 0u) << streams;
  EXPECT_NE(streams.find("\nmp2\n"), std::string::npos) << streams;
}

// mpeg2-ac3.ts with every AC-3 sync frame's sample-rate code (fscod, the top
// two bits of the fifth byte) set to 3, which is reserved: the audio cannot
// be typed, the picture can.
std::string WriteReservedRateStream(const std::string& path) {
  std::string ts = ReadFile(std::string(AVSRC_STREAMS_DIR) + "/mpeg2-ac3.ts");
  // The audio PID's payload bytes after the PES headers, by their place in the file.
  std::vector<size_t> at;
  for (size_t p = 0; p + kTsPacketSize <= ts.size(); p += kTsPacketSize) {
    const auto* packet = reinterpret_cast<const BYTE*>(ts.data() + p);
    if (TsPacketPid(packet) != 0x101 || !TsPacketHasPayload(packet)) continue;
    size_t start = TsPayloadOffset(packet);
    if (TsPacketUnitStart(packet) && start + 9 <= kTsPacketSize) start += 9 + packet[start + 8];
    for (size_t i = start; i < kTsPacketSize; ++i) at.push_back(p + i);
  }
  int patched = 0;
  for (size_t i = 0; i + 4 < at.size(); ++i) {
    if (static_cast<unsigned char>(ts[at[i]]) != 0x0B || static_cast<unsigned char>(ts[at[i + 1]]) != 0x77) continue;
    ts[at[i + 4]] = static_cast<char>(static_cast<unsigned char>(ts[at[i + 4]]) | 0xC0);
    ++patched;
  }
  std::ofstream(path, std::ios::binary) << ts;
  return std::to_string(patched);
}

TEST_F(AvsrcWatch, AudioThatCannotBeTypedLeavesTheVideoPlaying) {
  const std::string stream = avsrc_.PathOf("reserved-rate.ts");
  ASSERT_NE(WriteReservedRateStream(stream), "0");
  const std::string config = avsrc_.PathOf("reserved-rate.json");
  std::ofstream(config) << R"({"adapters": [{"transponders": [{"frequencyKHz": 11778000, "symbolRate": 27500, )"
                        << R"("stream": "reserved-rate.ts"}]}]})";
  const std::string file = avsrc_.PathOf("video-only.mkv");
  const AvsrcResult r = avsrc_.Run({"--card-config", config, "watch", "-d", "3", "-q", "-o", file});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  // Quiet, but told: one line, which names the audio PID.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("the video plays alone, without the audio of PID 0x0101"), std::string::npos) << r.err;
  EXPECT_EQ(Ffprobe("-select_streams v -show_entries stream=codec_name -of csv=p=0 '" + file + "'").rfind("mpeg2video", 0),
            0u);
  EXPECT_EQ(Ffprobe("-select_streams a -show_entries stream=codec_name -of csv=p=0 '" + file + "'"), "");
  EXPECT_GT(PacketTimes(file, "v").size(), 40u);
  EXPECT_EQ(CommandOutput("ffmpeg -v error -nostdin -i '" + file + "' -f null - 2>&1"), "");
}

TEST_F(AvsrcWatch, FailuresAreOneLine) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"watch", "--service", "nosuch", "-d", "1", "-o", avsrc_.PathOf("x.mkv")}, "nosuch"},
      {{"watch", "-V", "0x200", "-A", "0x1FFF", "-d", "1", "-o", avsrc_.PathOf("y.mkv")}, "0x91000101"},
      {{"watch", "-d", "1", "-o", avsrc_.PathOf("no/such/folder/z.mkv")}, "no such folder"},
      {{"watch", "--source", "no-scheme", "-d", "1", "-o", avsrc_.PathOf("s.mkv")}, "names no PID"},
      {{"watch", "--source", "dvb://512/513", "-d", "1", "-o", avsrc_.PathOf("t.mkv")}, "0x91000101"},
  };
  for (const Case& c : cases) {
    const AvsrcResult r = avsrc_.Run(c.args);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
}  // namespace avsrc_e2e
