// Detection on the bundled H.264, HEVC, AAC and E-AC-3 streams: a PID's
// packets through the pin's parser into a queue, as the filter takes them,
// give the media type whose figures ffprobe reads from the same files.
#include <gtest/gtest.h>

#include <fstream>

#include "avpath/CAudioPesPacketParser.h"
#include "avpath/CVideoPesPacketParser.h"
#include "formats/StreamFormatDetection.h"
#include "include/AVSrcMediaTypes.h"
#include "tests/formats/SampleStreams.h"
#include "transport/TsPacket.h"

namespace {

// The first `count` packets of pid through parser into queue.
void ParsePid(CPesPacketParser& parser, const std::string& file, unsigned pid, int count, AvQueue& queue) {
  std::ifstream in(samples::StreamPath(file), std::ios::binary);
  BYTE packet[kTsPacketSize];
  int packets = 0;
  while (packets < count && in.read(reinterpret_cast<char*>(packet), sizeof packet)) {
    if (TsPacketPid(packet) != pid) continue;
    parser.ParseTsPacket(packet, &queue);
    ++packets;
  }
  ASSERT_EQ(packets, count) << file << " is missing or short";
}

void ParseVideoPid(const std::string& file, AvQueue& queue) {
  ASSERT_EQ(queue.Reset(AvQueue::kVideoBufLen), S_OK);
  CVideoPesPacketParser parser;
  ParsePid(parser, file, 0x100, 400, queue);
}

TEST(NalVideoDetection, TypesAreWhatFfprobeReads) {
  // ffprobe: h264 High, level 30, 720x576, SAR 16:15, DAR 4:3, 25/1;
  // hevc Main (general_profile_idc 1), level 90, 720x576, DAR 4:3, 25/1.
  const struct {
    const char* file;
    const GUID* subtype;
    DWORD fourCc, profile, level;
    BYTE firstSetHeader;
  } cases[] = {
      {"h264-aac.ts", &MEDIASUBTYPE_H264, kFourCcH264, 100, 30, 0x67},
      {"hevc-eac3.ts", &MEDIASUBTYPE_HEVC, kFourCcHevc, 1, 90, 0x40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    AvQueue queue;
    ASSERT_NO_FATAL_FAILURE(ParseVideoPid(c.file, queue));
    CMediaType mt;
    bool largeFrame = true;
    VideoInfo videoInfo{};
    const FormatDetectionResult r = DetectVideoFormat(queue, mt, largeFrame, videoInfo);
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.lastError, S_OK);
    EXPECT_EQ(*mt.Type(), MEDIATYPE_Video);
    EXPECT_EQ(*mt.Subtype(), *c.subtype);
    ASSERT_EQ(*mt.FormatType(), FORMAT_MPEG2Video);
    ASSERT_GE(mt.FormatLength(), offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    MPEG2VIDEOINFO info;
    std::memcpy(&info, mt.Format(), offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    EXPECT_EQ(info.hdr.bmiHeader.biWidth, 720);
    EXPECT_EQ(info.hdr.bmiHeader.biHeight, 576);
    EXPECT_EQ(info.hdr.bmiHeader.biCompression, c.fourCc);
    EXPECT_EQ(info.hdr.rcSource.right, 720);
    EXPECT_EQ(info.hdr.rcSource.bottom, 576);
    EXPECT_EQ(info.hdr.dwPictAspectRatioX, 4u);
    EXPECT_EQ(info.hdr.dwPictAspectRatioY, 3u);
    EXPECT_EQ(info.hdr.AvgTimePerFrame, 400000) << "25 fps";
    EXPECT_EQ(info.dwProfile, c.profile);
    EXPECT_EQ(info.dwLevel, c.level);
    EXPECT_EQ(info.dwFlags, 0u);
    // The parameter sets, each behind a start code, the first one's NAL header first.
    ASSERT_GT(info.cbSequenceHeader, 8u);
    ASSERT_GE(mt.FormatLength(), offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + info.cbSequenceHeader);
    const BYTE* sets = mt.Format() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
    EXPECT_EQ(sets[0] | sets[1], 0);
    EXPECT_EQ(sets[2], 1);
    EXPECT_EQ(sets[3], c.firstSetHeader);
    EXPECT_EQ(int{videoInfo.width}, 720);
    EXPECT_EQ(int{videoInfo.height}, 576);
    EXPECT_EQ(int{videoInfo.aspectRatioCode}, 2);
    EXPECT_EQ(int{videoInfo.frameRateCode}, 3);
  }
}

// The audio PIDs as the filter first detects them: the 512 bytes it waits
// for and a little more. ffprobe: aac LC 48000 Hz stereo (ADTS, the
// AudioSpecificConfig 11 90: LC, 48 kHz, two channels), about 128 kbit/s;
// eac3 48000 Hz stereo 192 kbit/s; aac_latm LC 48000 Hz stereo, 96 kbit/s
// as encoded (the same AudioSpecificConfig, in band).
TEST(CompressedAudioDetection, TypesAreWhatFfprobeReads) {
  const struct {
    const char* file;
    unsigned pid;
    const GUID* subtype;
    WORD tag;
    ULONG blockLength;
    DWORD lowestBitRate, highestBitRate;
    WORD payloadType;
  } cases[] = {
      {"h264-aac.ts", 0x101, &MEDIASUBTYPE_MPEG_HEAAC, 0x1610, 32, 96000, 160000, 1},
      {"hevc-eac3.ts", 0x101, &MEDIASUBTYPE_DOLBY_DDPLUS, 0x2000, 18, 192000, 192000, 0},
      {"h264-mp2-latm.ts", 0x102, &MEDIASUBTYPE_MPEG_HEAAC, 0x1610, 32, 64000, 128000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    AvQueue queue;
    ASSERT_EQ(queue.Reset(AvQueue::kAudioBufLen), S_OK);
    CAudioPesPacketParser parser;
    ASSERT_NO_FATAL_FAILURE(ParsePid(parser, c.file, c.pid, 12, queue));
    CMediaType mt;
    const FormatDetectionResult r = DetectAudioFormat(queue, mt);
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.lastError, S_OK);
    EXPECT_EQ(*mt.Type(), MEDIATYPE_Audio);
    EXPECT_EQ(*mt.Subtype(), *c.subtype);
    ASSERT_EQ(*mt.FormatType(), FORMAT_WaveFormatEx);
    ASSERT_EQ(mt.FormatLength(), c.blockLength);
    WAVEFORMATEX wave;
    std::memcpy(&wave, mt.Format(), sizeof wave);
    EXPECT_EQ(wave.wFormatTag, c.tag);
    EXPECT_EQ(wave.nSamplesPerSec, 48000u);
    EXPECT_EQ(wave.nChannels, 2);
    EXPECT_GE(wave.nAvgBytesPerSec * 8, c.lowestBitRate);
    EXPECT_LE(wave.nAvgBytesPerSec * 8, c.highestBitRate);
    if (c.blockLength == 32) {
      HEAACWAVEINFO aac;
      std::memcpy(&aac, mt.Format(), sizeof aac);
      EXPECT_EQ(aac.wfx.cbSize, 14);
      EXPECT_EQ(aac.wPayloadType, c.payloadType) << "1 ADTS, 3 LOAS";
      EXPECT_EQ(mt.Format()[30], 0x11);
      EXPECT_EQ(mt.Format()[31], 0x90);
    }
  }
}

}  // namespace
