// Detection on the bundled sample streams: the first PES packets of the
// video (0x100) and audio (0x101) PIDs, committed to a queue as the parser
// would, give the media types that ffprobe's reading of the same files implies.
#include <gtest/gtest.h>

#include "formats/StreamFormatDetection.h"
#include "tests/formats/SampleStreams.h"

namespace {

using fixtures::Bytes;
using fixtures::LittleEndian;

constexpr unsigned kVideoPid = 0x100;
constexpr unsigned kAudioPid = 0x101;

void CommitSample(AvQueue& queue, LONG ringSize, const std::string& file, unsigned pid, size_t bytes) {
  const Bytes pes = samples::PesBytesOfPid(samples::StreamPath(file), pid, bytes);
  ASSERT_EQ(pes.size(), bytes) << file << " is missing or short";
  ASSERT_EQ(queue.Reset(ringSize), S_OK);
  ASSERT_EQ(AvCopyMemoryToQueue(1, 0, static_cast<LONG>(pes.size()), pes.data(), queue.pBuf, &queue), kAvCopyOk);
  queue.Publish();
}

Bytes FormatOf(const CMediaType& mt) { return Bytes(mt.Format(), mt.Format() + mt.FormatLength()); }

HRESULT DetectSampleAudio(const std::string& file, CMediaType& mt) {
  AvQueue queue;
  CommitSample(queue, AvQueue::kAudioBufLen, file, kAudioPid, 1024);
  return DetectAudioFormat(queue, mt).hr;
}

TEST(SampleStreamDetection, VideoIs720x576At25FpsMainAtMain) {
  // ffprobe: mpeg2video Main, level 8 (Main), 720x576, DAR 4:3 (aspect code 2),
  // 25 fps; its header trace: bit_rate_value 3000, no quantiser matrices.
  for (const char* file : {"mpeg2-mp2.ts", "mpeg2-ac3.ts"}) {
    AvQueue queue;
    CommitSample(queue, AvQueue::kVideoBufLen, file, kVideoPid, 65536);
    CMediaType mt;
    bool largeFrame = true;
    VideoInfo videoInfo{};
    const FormatDetectionResult r = DetectVideoFormat(queue, mt, largeFrame, videoInfo);
    ASSERT_EQ(r.hr, S_OK) << file;
    EXPECT_FALSE(largeFrame) << file;  // a transport stream's video PES length is 0
    EXPECT_EQ(int{videoInfo.width}, 720);
    EXPECT_EQ(int{videoInfo.height}, 576);
    EXPECT_EQ(int{videoInfo.aspectRatioCode}, 2);
    EXPECT_EQ(int{videoInfo.frameRateCode}, 3);

    const BYTE sequenceHeader[12] = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0x02, 0xEE, 0x23, 0x80};
    LittleEndian expected;
    expected.U32(0).U32(0).U32(720).U32(576).U32(0).U32(0).U32(720).U32(576);
    expected.U32(1200000).U32(0).U64(400000).U32(0).U32(0).U32(4).U32(3).U32(0).U32(0);
    expected.U32(40).U32(720).U32(576).U16(0).U16(0).U32(0).U32(0).U32(2000).U32(53031).U32(0).U32(0);
    expected.U32(0).U32(12).U32(2).U32(2).U32(0).Raw(sequenceHeader, 12).Zeros(8);
    EXPECT_EQ(*mt.FormatType(), FORMAT_MPEG2Video);
    EXPECT_EQ(FormatOf(mt), expected.bytes()) << file;
  }
}

TEST(SampleStreamDetection, Mp2AudioIsLayerII48kHzStereo) {
  // ffprobe: mp2, 48000 Hz, stereo, 192 kb/s; the first frame header has no
  // CRC, the original bit set and no emphasis.
  CMediaType mt;
  ASSERT_EQ(DetectSampleAudio("mpeg2-mp2.ts", mt), S_OK);
  EXPECT_EQ(*mt.Subtype(), MEDIASUBTYPE_MPEG2_AUDIO);
  EXPECT_EQ(FormatOf(mt), LittleEndian()
                              .U16(0x0050)
                              .U16(2)
                              .U32(48000)
                              .U32(24000)
                              .U16(1)
                              .U16(0)
                              .U16(22)
                              .U16(2)
                              .U32(192000)
                              .U16(1)
                              .U16(0)
                              .U16(1)
                              .U16(0x1C)
                              .U32(0)
                              .U32(0)
                              .bytes());
}

TEST(SampleStreamDetection, Ac3AudioIs48kHz) {
  // ffprobe: ac3, 48000 Hz.
  CMediaType mt;
  ASSERT_EQ(DetectSampleAudio("mpeg2-ac3.ts", mt), S_OK);
  EXPECT_EQ(*mt.Type(), MEDIATYPE_Audio);
  EXPECT_EQ(*mt.Subtype(), MEDIASUBTYPE_DOLBY_AC3);
  EXPECT_EQ(*mt.FormatType(), FORMAT_WaveFormatEx);
  EXPECT_EQ(FormatOf(mt), LittleEndian().U16(0x0092).U16(0).U32(48000).U32(0).U16(0).U16(0).U16(0).bytes());
}

}  // namespace
