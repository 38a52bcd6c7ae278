// The media type builders: exact format block bytes, the identifiers and
// flags they set or leave, and what a failed block allocation leaves behind.
#include <gtest/gtest.h>

#include "formats/AudioMediaTypeBuilder.h"
#include "formats/VideoMediaTypeBuilder.h"
#include "platform/com/TaskMem.h"
#include "tests/formats/StreamFixtures.h"

namespace {

using fixtures::Bytes;
using fixtures::LittleEndian;

// Checks the media type builders by running them on a type that already holds other values, then
// comparing the whole format block byte for byte with one assembled independently through
// LittleEndian. Prefilled supplies the starting type, FormatOf copies out the resulting block, and
// MpegAudioBlock and Mpeg2VideoBlock lay out the expected one from the same header info the
// builder received. The last test makes the block allocation fail and looks at what remains in the
// type.
Bytes FormatOf(const CMediaType& mt) { return Bytes(mt.Format(), mt.Format() + mt.FormatLength()); }

// A type with something in every member, to see what a builder leaves alone.
CMediaType Prefilled() {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Stream);
  mt.SetSubtype(&MEDIASUBTYPE_None);
  mt.SetFormatType(&FORMAT_None);
  mt.SetVariableSize();
  // Written directly because SetSampleSize with a non-zero size would also mark the samples as
  // fixed size, undoing the call above.
  mt.lSampleSize = 77;
  mt.SetTemporalCompression(TRUE);
  const BYTE old[] = {1, 2, 3};
  // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void. The 3-byte
  // block matches no expected length, so a block left in place is noticed.
  EXPECT_TRUE(mt.SetFormat(old, sizeof old));
  return mt;
}

// The block is 40 bytes: an 18-byte wave format whose extra size field says 22, then those 22
// bytes. The rate arrives in kbit/s and is stored twice, as bytes per second and as bit/s: 192
// becomes 24000 and 192000. Free format gives 0 in both.
Bytes MpegAudioBlock(WORD channels, DWORD sampleRate, DWORD bitRateKbps, const AudioHeaderInfo& h) {
  return LittleEndian()
      .U16(0x0050)
      .U16(channels)
      .U32(sampleRate)
      .U32(bitRateKbps * 1000 / 8)
      .U16(1)
      .U16(0)
      .U16(22)
      .U16(h.layer)
      .U32(bitRateKbps * 1000)
      .U16(h.mode)
      .U16(h.modeExtension)
      .U16(h.emphasis)
      .U16(h.flags)
      .U32(0)
      .U32(0)
      .bytes();
}

TEST(BuildMpegAudioMediaType, StoresTheMpeg1WaveFormatBlock) {
  const struct {
    const char* name;
    AudioHeaderInfo info;
    // Follows from the mode: single channel (8) gives 1, the other modes here give 2.
    WORD channels;
  } cases[] = {
      {"Layer II stereo", {2, 192, 48000, 1, 0, 1, 0x1C}, 2},
      {"single channel", {2, 64, 44100, 8, 0, 4, 0x18}, 1},
      {"dual channel", {1, 448, 32000, 4, 0, 2, 0x13}, 2},
      {"joint stereo, free format", {4, 0, 48000, 2, 3, 1, 0x08}, 2},
  };
  for (const auto& c : cases) {
    CMediaType mt = Prefilled();
    ASSERT_EQ(BuildMpegAudioMediaType(mt, c.info), S_OK) << c.name;
    EXPECT_EQ(*mt.Type(), MEDIATYPE_Audio) << c.name;
    EXPECT_EQ(*mt.Subtype(), MEDIASUBTYPE_MPEG2_AUDIO) << c.name;
    EXPECT_EQ(*mt.FormatType(), FORMAT_WaveFormatEx) << c.name;
    EXPECT_EQ(FormatOf(mt), MpegAudioBlock(c.channels, c.info.sampleRate, c.info.bitRate, c.info)) << c.name;
    // These three still hold the values from Prefilled; the video builder, in contrast, overwrites
    // them.
    EXPECT_FALSE(mt.bFixedSizeSamples) << c.name;
    EXPECT_TRUE(mt.bTemporalCompression) << c.name;
    EXPECT_EQ(mt.lSampleSize, 77u) << c.name;
  }
}

TEST(BuildAc3MediaFormat, StoresTheWaveFormatBlockAndLeavesTheIdentifiers) {
  CMediaType mt = Prefilled();
  AudioHeaderInfo info{};
  info.sampleRate = 44100;
  ASSERT_EQ(BuildAc3MediaFormat(mt, info), S_OK);
  EXPECT_EQ(*mt.FormatType(), FORMAT_WaveFormatEx);
  // The major type and subtype are still those of Prefilled, so a caller has to set them itself.
  EXPECT_EQ(*mt.Type(), MEDIATYPE_Stream);
  EXPECT_EQ(*mt.Subtype(), MEDIASUBTYPE_None);
  EXPECT_EQ(FormatOf(mt), LittleEndian().U16(0x0092).U16(0).U32(44100).U32(0).U16(0).U16(0).U16(0).bytes());
}

// A 720x576 25 fps header of the given matrices, decoded as the analysis would.
VideoHeaderInfo DecodedHeader(DWORD length) {
  VideoHeaderInfo info{};
  info.profile = 2;
  info.level = 1;
  info.width = 720;
  info.height = 576;
  info.avgTimePerFrame = 400000;
  info.bitRate = 6000000;
  info.aspectX = 16;
  info.aspectY = 9;
  info.xPelsPerMeter = 2000;
  info.yPelsPerMeter = 55362;
  info.sequenceHeaderLength = length;
  // Fills the whole array, past the given length too. If a builder copied more than
  // sequenceHeaderLength bytes, non-zero values would show up where the expected block has zeros.
  for (DWORD i = 0; i < kMaxSequenceHeaderLength; ++i) info.sequenceHeader[i] = static_cast<BYTE>(i + 1);
  return info;
}

Bytes Mpeg2VideoBlock(const VideoHeaderInfo& v, size_t blockLength) {
  LittleEndian b;
  b.U32(0).U32(0).U32(v.width).U32(v.height);  // source rectangle
  b.U32(0).U32(0).U32(v.width).U32(v.height);  // target rectangle
  b.U32(v.bitRate).U32(0).U64(static_cast<unsigned long long>(v.avgTimePerFrame));
  b.U32(0).U32(0).U32(v.aspectX).U32(v.aspectY).U32(0).U32(0);
  b.U32(40).U32(v.width).U32(v.height).U16(0).U16(0).U32(0).U32(0);  // bitmap header
  b.U32(v.xPelsPerMeter).U32(v.yPelsPerMeter).U32(0).U32(0);
  b.U32(0).U32(v.sequenceHeaderLength).U32(v.profile).U32(v.level).U32(0);
  b.Raw(v.sequenceHeader, v.sequenceHeaderLength);
  // The fields before the sequence header take 132 bytes, so a 12-byte header ends at 144 and 8
  // zeros complete the 152. The subtraction is unsigned: blockLength must not be smaller than what
  // has been written.
  b.Zeros(blockLength - b.bytes().size());
  return b.bytes();
}

TEST(BuildMpeg2VideoMediaType, StoresTheMpeg2VideoInfoBlockWithTheSequenceHeader) {
  // 12 bytes is a sequence header without quantiser matrices; one matrix adds 64 bytes (76), two
  // add 128 (140). The block grows by the same amounts.
  for (const auto& [length, blockLength] : {std::pair{12u, 152u}, std::pair{76u, 216u}, std::pair{140u, 280u}}) {
    CMediaType mt = Prefilled();
    const VideoHeaderInfo info = DecodedHeader(length);
    ASSERT_EQ(BuildMpeg2VideoMediaType(mt, info), S_OK) << length;
    EXPECT_EQ(*mt.Type(), MEDIATYPE_Video);
    EXPECT_EQ(*mt.Subtype(), MEDIASUBTYPE_MPEG2_VIDEO);
    EXPECT_EQ(*mt.FormatType(), FORMAT_MPEG2Video);
    // All three differ from Prefilled, so the builder must have written them.
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_FALSE(mt.bTemporalCompression);
    EXPECT_EQ(mt.lSampleSize, 1u);
    ASSERT_EQ(mt.FormatLength(), blockLength) << length;
    EXPECT_EQ(FormatOf(mt), Mpeg2VideoBlock(info, blockLength)) << length;
  }
}

TEST(MediaTypeBuilders, AFailedBlockAllocationLeavesNoFormatBlock) {
  const AudioHeaderInfo audio{2, 192, 48000, 1, 0, 1, 0x1C};
  const VideoHeaderInfo video = DecodedHeader(12);
  const struct {
    const char* name;
    // One signature for all builders, so the table can hold them; the lambdas capture nothing and
    // therefore convert to plain function pointers.
    HRESULT (*build)(CMediaType&, const AudioHeaderInfo&, const VideoHeaderInfo&);
    GUID major;
    GUID format;
  } cases[] = {
      {"MPEG audio",
       [](CMediaType& mt, const AudioHeaderInfo& a, const VideoHeaderInfo&) { return BuildMpegAudioMediaType(mt, a); },
       MEDIATYPE_Audio, FORMAT_WaveFormatEx},
      {"AC-3",
       [](CMediaType& mt, const AudioHeaderInfo& a, const VideoHeaderInfo&) { return BuildAc3MediaFormat(mt, a); },
       MEDIATYPE_Stream, FORMAT_WaveFormatEx},
      {"MPEG-2 video",
       [](CMediaType& mt, const AudioHeaderInfo&, const VideoHeaderInfo& v) { return BuildMpeg2VideoMediaType(mt, v); },
       MEDIATYPE_Video, FORMAT_MPEG2Video},
  };
  for (const auto& c : cases) {
    CMediaType mt = Prefilled();
    // Armed only after Prefilled, whose own SetFormat allocates and would otherwise use up the
    // failure.
    platform::FailNextTaskMemAllocs(1);
    EXPECT_EQ(c.build(mt, audio, video), E_OUTOFMEMORY) << c.name;
    // Disarmed so that an unused failure can't reach the next case's Prefilled.
    platform::FailNextTaskMemAllocs(0);
    EXPECT_EQ(*mt.Type(), c.major) << c.name;
    EXPECT_EQ(*mt.FormatType(), c.format) << c.name;
    // The old 3-byte block is gone as well, although the identifiers are already the new ones: a
    // failed build does not restore the type, so its result code has to be checked.
    EXPECT_EQ(mt.FormatLength(), 0u) << c.name;
    EXPECT_EQ(mt.Format(), nullptr) << c.name;
  }
}

}  // namespace
