// Reading the container's codec parameters from the pins' media types, and
// which type changes count as a change of codec.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "apps/muxsink/MuxStreamFormat.h"
#include "tests/apps/muxsink/SampleStreams.h"

namespace {

// Checks how a pin's media type becomes the parameters a container needs, which types are refused
// and why, and which differences count as another codec setup. The types come from sample streams;
// tests read them as loaded or alter a copy in place. ReadVideoStreamFormat and
// ReadAudioStreamFormat report success by their return value and give the reason for a refusal
// through the last argument, which may be null. The final test compares formats filled in by hand.
TEST(MuxStreamFormat, ReadsTheBuiltTypes) {
  const SampleStreams mp2 = LoadSampleStreams("mpeg2-mp2.ts");
  const SampleStreams ac3 = LoadSampleStreams("mpeg2-ac3.ts");
  ASSERT_TRUE(mp2.loaded && ac3.loaded);
  MuxStreamFormat video, audio, dolby;
  ASSERT_TRUE(ReadVideoStreamFormat(mp2.video.type, video, nullptr));
  EXPECT_EQ(video.codec, MuxCodec::Mpeg2Video);
  EXPECT_EQ(video.width, 720);
  EXPECT_EQ(video.height, 576);
  // Cross-multiplied, so 4:3 passes in reduced form or not: 8:6 gives 24 on both sides.
  EXPECT_EQ(video.aspectX * 3, video.aspectY * 4);
  // Durations count 100 ns units: 400000 is 40 ms, one picture at 25 fps.
  EXPECT_EQ(video.frameDuration, 400000);
  EXPECT_EQ(video.frameRateNum, 25);
  EXPECT_EQ(video.frameRateDen, 1);
  ASSERT_GE(video.sequenceHeader.size(), 12u);
  // The fourth byte ends the start code 00 00 01 B3, so the copied bytes begin at the sequence
  // header itself.
  EXPECT_EQ(video.sequenceHeader[3], 0xB3);
  ASSERT_TRUE(ReadAudioStreamFormat(mp2.audio.type, audio, nullptr));
  EXPECT_EQ(audio.codec, MuxCodec::Mp2);
  EXPECT_EQ(audio.sampleRate, 48000);
  EXPECT_EQ(audio.channels, 2);
  EXPECT_EQ(audio.frameDuration, 240000);
  // 576 bytes are 4608 bits, which take 24 ms at 192000 bit/s.
  EXPECT_EQ(audio.PayloadDuration(576), 240000);  // one 192 kbit/s frame
  ASSERT_TRUE(ReadAudioStreamFormat(ac3.audio.type, dolby, nullptr));
  EXPECT_EQ(dolby.codec, MuxCodec::Ac3);
  EXPECT_EQ(dolby.sampleRate, 48000);
  EXPECT_EQ(dolby.channels, 0);  // the AC-3 block carries none
}

// The 100-ns frame duration cannot say 30000/1001; the sequence header can.
TEST(MuxStreamFormat, FrameRateComesFromTheSequenceHeader) {
  const SampleStreams mp2 = LoadSampleStreams("mpeg2-mp2.ts");
  ASSERT_TRUE(mp2.loaded);
  CMediaType mt(mp2.video.type);
  // Both this pointer and the header pointer below reach into the format block of the copy, so the
  // edits leave the loaded sample alone. They hold only while that block is not reallocated.
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(mt.Format());
  info->hdr.AvgTimePerFrame = 333667;
  BYTE* header = mt.Format() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  // Four bytes of start code and three of picture size come first. Byte 7 then has the aspect
  // ratio in its high half, which the mask keeps, and the rate code in its low half.
  header[7] = static_cast<BYTE>((header[7] & 0xF0) | 4);  // frame_rate_code 4: 30000/1001
  MuxStreamFormat format;
  ASSERT_TRUE(ReadVideoStreamFormat(mt, format, nullptr));
  int num = 0, den = 0;
  ASSERT_TRUE(format.FrameRate(num, den));
  EXPECT_EQ(num, 30000);
  EXPECT_EQ(den, 1001);
  EXPECT_EQ(format.Describe(), "MPEG-2 video 720x576 at 29.97 fps");

  // Without a usable code, the rate the frame duration gives.
  header[7] = static_cast<BYTE>(header[7] & 0xF0);
  ASSERT_TRUE(ReadVideoStreamFormat(mt, format, nullptr));
  ASSERT_TRUE(format.FrameRate(num, den));
  // One second is 10000000 units, so the rate is that over the frame duration: about 29.97, yet
  // not exactly 30000/1001.
  EXPECT_EQ(num, 10000000);
  EXPECT_EQ(den, 333667);
}

TEST(MuxStreamFormat, RefusesTypesItCannotMux) {
  const SampleStreams mp2 = LoadSampleStreams("mpeg2-mp2.ts");
  ASSERT_TRUE(mp2.loaded);
  struct Case {
    const char* what;
    bool video;
    std::function<void(CMediaType&)> spoil;
    const char* reason;
  };
  // Each row spoils one property of a type that is otherwise accepted. The 4096 row only claims a
  // longer sequence header without adding the bytes, and the zero frame duration is refused
  // although the sequence header stays as it was. Some lambdas refer to mp2, so it must outlive
  // the table.
  const Case cases[] = {
      {"audio on the video pin", true, [&](CMediaType& mt) { mt = mp2.audio.type; },
       "the video pin takes MPEG-2 video only"},
      {"video without a format block", true, [](CMediaType& mt) { mt.ResetFormatBuffer(); },
       "the video type has no MPEG-2 video format block"},
      {"sequence header past the block", true,
       [](CMediaType& mt) { reinterpret_cast<MPEG2VIDEOINFO*>(mt.Format())->cbSequenceHeader = 4096; },
       "the video format block is shorter than its sequence header"},
      {"no frame rate", true,
       [](CMediaType& mt) { reinterpret_cast<MPEG2VIDEOINFO*>(mt.Format())->hdr.AvgTimePerFrame = 0; },
       "the video type has no frame rate"},
      {"video on the audio pin", false, [&](CMediaType& mt) { mt = mp2.video.type; }, "the audio pin takes audio only"},
      {"MPEG audio without its layer", false, [](CMediaType& mt) { mt.ReallocFormatBuffer(sizeof(WAVEFORMATEX)); },
       "the MPEG audio type has no layer"},
      {"audio without a format block", false, [](CMediaType& mt) { mt.ResetFormatBuffer(); },
       "the audio type has no wave format block"},
      {"PCM", false, [](CMediaType& mt) { mt.SetSubtype(&MEDIASUBTYPE_None); },
       "the audio pin takes MPEG audio or AC-3 only"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row keeps one row's damage out of the next.
    CMediaType mt(c.video ? mp2.video.type : mp2.audio.type);
    c.spoil(mt);
    MuxStreamFormat format;
    // A marker unlike the sample's width of 720, to show that a refusal writes no width.
    format.width = 123;
    std::string why;
    const bool read = c.video ? ReadVideoStreamFormat(mt, format, &why) : ReadAudioStreamFormat(mt, format, &why);
    EXPECT_FALSE(read) << c.what;
    EXPECT_EQ(why, c.reason) << c.what;
    EXPECT_EQ(format.width, 123) << c.what << ": left untouched";
  }
}

TEST(MuxStreamFormat, OnlyCodecParametersMakeAChange) {
  MuxStreamFormat mp2;
  mp2.codec = MuxCodec::Mp2;
  mp2.sampleRate = 48000;
  mp2.channels = 2;
  mp2.bitRate = 192000;
  MuxStreamFormat other = mp2;
  other.bitRate = 256000;
  EXPECT_TRUE(other.SameCodecParameters(mp2)) << "bit rate";
  other.sampleRate = 44100;
  EXPECT_FALSE(other.SameCodecParameters(mp2)) << "sample rate";
  // Starting again from mp2 undoes the changed sample rate, so that the channel count alone
  // decides the next comparison.
  other = mp2;
  other.channels = 1;
  EXPECT_FALSE(other.SameCodecParameters(mp2)) << "channels";
  other.codec = MuxCodec::Ac3;
  // Zero stands for an unknown count and agrees with any, here 6. The last check therefore fails
  // on the codec alone, since 0 against 2 channels is no difference.
  other.channels = 0;
  MuxStreamFormat ac3 = other;
  ac3.channels = 6;
  EXPECT_TRUE(other.SameCodecParameters(ac3)) << "an unknown channel count";
  EXPECT_FALSE(other.SameCodecParameters(mp2)) << "codec";
}

}  // namespace
