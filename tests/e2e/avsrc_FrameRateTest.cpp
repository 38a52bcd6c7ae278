// avsrc watch of streams at each MPEG-2 frame rate, made by the committed
// stream script (4 s of 176x144 video, GOP of 12 with 2 B-frames, mono MPEG
// audio), played once through by a card configured with that one stream:
// the Matroska and MPEG-TS files carry the rate that ffprobe reads in what
// `ffmpeg -c copy` makes of the same stream.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/e2e/avsrc_Process.h"

namespace avsrc_e2e {
namespace {

// "r_frame_rate,avg_frame_rate" of the file's first video stream.
std::string VideoRates(const std::string& file) {
  const std::string out = CommandOutput(std::string(AVSRC_FFPROBE) +
                                        " -v error -select_streams v:0 -show_entries stream=r_frame_rate,avg_frame_rate"
                                        " -of csv=p=0 '" + file + "' 2>&1");
  return out.substr(0, out.find('\n'));
}

class AvsrcFrameRate : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const AvsrcResult r = avsrc_.Run({"register"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  }

  AvsrcProcess avsrc_;
};

TEST_P(AvsrcFrameRate, ContainersCarryTheRateFfmpegCopies) {
  const std::string rate = GetParam();
  const std::string source = avsrc_.PathOf("source.ts");
  ASSERT_EQ(CommandOutput("sh '" AVSRC_STREAMS_DIR "/make-streams.sh' --frame-rate " + rate + " '" + source +
                          "' 2>&1"),
            "");
  const std::string config = avsrc_.PathOf("card.json");
  std::ofstream(config) << R"({"adapters": [{"transponders": [{"frequencyKHz": 11778000, "stream": ")" << source
                        << R"("}]}]})";

  for (const char* container : {"matroska", "mpegts"}) {
    SCOPED_TRACE(container);
    const std::string ours = avsrc_.PathOf(std::string("watch.") + container);
    const std::string copied = avsrc_.PathOf(std::string("copy.") + container);
    // 2 s of a 4 s stream: one pass, no loop of the file in it.
    const AvsrcResult r =
        avsrc_.Run({"--card-config", config, "watch", "-d", "2", "-q", "--container", container, "-o", ours});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    ASSERT_EQ(CommandOutput("ffmpeg -v error -nostdin -y -i '" + source + "' -c copy -f " + container + " '" +
                            copied + "' 2>&1"),
              "");
    const std::string expected = VideoRates(copied);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(VideoRates(ours), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(EightRates, AvsrcFrameRate,
                         ::testing::Values("24000/1001", "24", "25", "30000/1001", "30", "50", "60000/1001", "60"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c; ++c) name += *c == '/' ? '_' : *c;
                           return "fps_" + name;
                         });

}  // namespace
}  // namespace avsrc_e2e
