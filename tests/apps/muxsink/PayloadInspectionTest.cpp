// Key frames and AC-3 frame headers read from the bundled streams' payloads.
#include <gtest/gtest.h>

#include "apps/muxsink/PayloadInspection.h"
#include "tests/apps/muxsink/SampleStreams.h"

namespace {

TEST(PayloadInspection, KeyFramesAreTheIPictures) {
  const SampleStreams streams = LoadSampleStreams("mpeg2-mp2.ts");
  ASSERT_TRUE(streams.loaded);
  int keys = 0;
  for (size_t i = 0; i < streams.video.samples.size(); ++i) {
    const std::vector<BYTE>& bytes = streams.video.samples[i].bytes;
    const bool key = IsMpeg2KeyFrame(bytes.data(), bytes.size());
    if (i == 0) {
      EXPECT_TRUE(key);
    } else if (i == 1) {
      EXPECT_FALSE(key);
    }
    keys += key ? 1 : 0;
  }
  // 3 s at 25 frames per second in GOPs of 12.
  EXPECT_EQ(keys, 7);
  const BYTE cut[] = {0x00, 0x00, 0x01, 0x00, 0x00};
  EXPECT_FALSE(IsMpeg2KeyFrame(cut, sizeof cut));
}

TEST(PayloadInspection, Ac3FrameGivesChannelsAndBitRate) {
  const SampleStreams streams = LoadSampleStreams("mpeg2-ac3.ts");
  ASSERT_TRUE(streams.loaded);
  const std::vector<BYTE>& bytes = streams.audio.samples.front().bytes;
  Ac3FrameInfo info;
  ASSERT_TRUE(ReadAc3FrameInfo(bytes.data(), bytes.size(), info));
  EXPECT_EQ(info.sampleRate, 48000);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.bitRate, 192000);
  // An MPEG audio payload has no AC-3 sync frame.
  const SampleStreams mp2 = LoadSampleStreams("mpeg2-mp2.ts");
  const std::vector<BYTE>& other = mp2.audio.samples.front().bytes;
  EXPECT_FALSE(ReadAc3FrameInfo(other.data(), std::min<size_t>(other.size(), 8), info));
}

}  // namespace
