// Key frames, MPEG-2 frame rates and AC-3 frame headers read from payloads:
// the bundled streams' and made-up sequence headers.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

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

// A sequence header of 720x576 at frame_rate_code `code`, then (when
// extension >= 0) a sequence extension whose last byte holds low_delay 0,
// frame_rate_extension_n and _d as `extension`, then a picture start code.
std::vector<BYTE> SequenceHeader(int code, int extension) {
  std::vector<BYTE> bytes = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, static_cast<BYTE>(0x20 | code),
                             0xFF, 0xFF, 0xE0, 0x00};
  if (extension >= 0) {
    const BYTE ext[] = {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, static_cast<BYTE>(extension)};
    bytes.insert(bytes.end(), std::begin(ext), std::end(ext));
  }
  const BYTE picture[] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F};
  bytes.insert(bytes.end(), std::begin(picture), std::end(picture));
  return bytes;
}

TEST(PayloadInspection, FrameRateIsTheExactFraction) {
  struct Case {
    int code;
    int extension;  // n in bits 6-5, d in bits 4-0
    bool read;
    int num, den;
  };
  const Case cases[] = {
      {1, -1, true, 24000, 1001}, {2, -1, true, 24, 1}, {3, -1, true, 25, 1},     {4, -1, true, 30000, 1001},
      {5, -1, true, 30, 1},       {6, -1, true, 50, 1}, {7, -1, true, 60000, 1001}, {8, -1, true, 60, 1},
      {4, 0x00, true, 30000, 1001},  // an MPEG-2 extension that keeps the rate
      {3, 0x20, true, 50, 1},        // n = 1: twice the coded rate
      {5, 0x01, true, 15, 1},        // d = 1: half of it
      {4, 0x22, true, 20000, 1001},  // (n + 1) / (d + 1) = 2 / 3, reduced
      {0, -1, false, 0, 0},          // forbidden
      {9, -1, false, 0, 0},          // reserved
  };
  for (const Case& c : cases) {
    const std::vector<BYTE> bytes = SequenceHeader(c.code, c.extension);
    int num = -1, den = -1;
    EXPECT_EQ(ReadMpeg2FrameRate(bytes.data(), bytes.size(), num, den), c.read) << c.code << " " << c.extension;
    if (c.read) {
      EXPECT_EQ(std::to_string(num) + "/" + std::to_string(den), std::to_string(c.num) + "/" + std::to_string(c.den))
          << c.code << " " << c.extension;
    }
  }
  // A header cut short, and a picture without one.
  const std::vector<BYTE> whole = SequenceHeader(4, -1);
  int num = 0, den = 0;
  EXPECT_FALSE(ReadMpeg2FrameRate(whole.data(), 7, num, den));
  EXPECT_FALSE(ReadMpeg2FrameRate(whole.data() + 12, whole.size() - 12, num, den));
  // The bundled stream's first picture: 25 fps, with its sequence extension.
  const SampleStreams streams = LoadSampleStreams("mpeg2-mp2.ts");
  ASSERT_TRUE(streams.loaded);
  const std::vector<BYTE>& first = streams.video.samples.front().bytes;
  ASSERT_TRUE(ReadMpeg2FrameRate(first.data(), first.size(), num, den));
  EXPECT_EQ(num, 25);
  EXPECT_EQ(den, 1);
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
