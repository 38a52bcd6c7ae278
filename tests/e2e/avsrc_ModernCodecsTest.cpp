// avsrc watch of today's codecs as a user runs it: the default card's three
// transponders of the bundled H.264/HEVC streams, each watched for 5 s into
// Matroska and into MPEG-TS, read back with ffprobe and decoded by ffmpeg
// without a word.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/e2e/avsrc_Process.h"

namespace avsrc_e2e {
namespace {

struct Transponder {
  const char* frequency;
  const char* stream;
  const char* describedVideo;
  const char* describedAudio;
  const char* probed;  // ffprobe's codec_name,width,height,display_aspect_ratio lines, sorted
};

const Transponder kTransponders[] = {
    {"10773000", "h264-aac.ts", "video: H.264 720x576, 25 fps, 4:3, High profile at level 3.0", "audio: AAC, 48000 Hz",
     "aac\nh264,720,576,4:3\n"},
    {"10847000", "hevc-eac3.ts", "video: HEVC 720x576, 25 fps, 4:3, Main profile at level 3.0",
     "audio: E-AC-3, 48000 Hz, 2 channels, 192 kbit/s", "eac3\nhevc,720,576,4:3\n"},
    {"11096000", "h264-mp2-latm.ts", "video: H.264 720x576, 25 fps, 4:3, High profile at level 3.0",
     "audio: MPEG Layer II, 48000 Hz, 2 channels, 192 kbit/s", "h264,720,576,4:3\nmp2\n"},
};

class AvsrcModernCodecs : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const AvsrcResult r = avsrc_.Run({"register"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  }

  AvsrcProcess avsrc_;
};

TEST_P(AvsrcModernCodecs, WatchWritesWhatFfprobeReadsAndFfmpegDecodes) {
  for (const Transponder& t : kTransponders) {
    SCOPED_TRACE(t.stream);
    const std::string file = avsrc_.PathOf(std::string(t.stream) + "." + GetParam());
    const AvsrcResult r =
        avsrc_.Run({"watch", "--frequency-khz", t.frequency, "-d", "5", "--container", GetParam(), "-o", file});
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(t.describedVideo), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(t.describedAudio), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no packet lost"), std::string::npos) << r.err;
    // B pyramids decode several pictures ahead: none is left out for a decode time that would not rise.
    EXPECT_EQ(r.err.find("would not rise"), std::string::npos) << r.err;
    const std::string streams =
        CommandOutput(std::string(AVSRC_FFPROBE) + " -v error -show_entries stream=codec_name,width,height," +
                      "display_aspect_ratio -of csv=p=0 '" + file + "' 2>&1 | sed -e '/^$/d' | sort -u");
    EXPECT_EQ(streams, t.probed);
    EXPECT_EQ(CommandOutput("ffmpeg -v error -nostdin -i '" + file + "' -f null - 2>&1"), "") << "decodes cleanly";
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, AvsrcModernCodecs, ::testing::Values("matroska", "mpegts"));

// Scenario: a card playing one PID, 0x100, whose PES packets (one every 8 TS
// packets) begin with a VC-1 sequence start code: a video the filter has no
// codec of. The watch fails in one line that says so.
TEST(AvsrcUnknownVideo, AVideoOfNoKnownKindIsToldInOneLine) {
  AvsrcProcess avsrc;
  {
    std::ofstream out(avsrc.PathOf("vc1.ts"), std::ios::binary);
    for (int i = 0; i < 4000; ++i) {
      std::string packet(188, '\x5A');
      packet[0] = 0x47;
      packet[1] = static_cast<char>((i % 8 == 0 ? 0x40 : 0) | 0x01);
      packet[2] = 0x00;
      packet[3] = static_cast<char>(0x10 | (i & 0x0F));
      if (i % 8 == 0) packet.replace(4, 19, std::string("\0\0\1\xE0\0\0\x80\x80\5\x21\0\1\0\1\0\0\1\x0F\x12", 19));
      out << packet;
    }
    std::ofstream card(avsrc.PathOf("card.json"));
    card << R"({"adapters": [{"transponders": [{"frequencyKHz": 11778000, "stream": "vc1.ts", "pacing": "unpaced"}]}]})";
  }
  const AvsrcResult r = avsrc.Run({"--card-config", avsrc.PathOf("card.json"), "watch", "-V", "0x100", "-A", "0x1FFF",
                                   "-d", "2", "-o", avsrc.PathOf("vc1.mkv")});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("video PID 0x0100 carries no video this filter knows"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("0x91000220"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace avsrc_e2e
