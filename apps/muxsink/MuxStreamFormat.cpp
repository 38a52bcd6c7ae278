/*
 * Reads video and audio media types into a MuxStreamFormat, and answers questions about one:
 * whether two describe the same stream, its frame rate, how long a payload lasts, its text for
 * messages. The two public readers pass the newer codecs on to the modern readers and handle
 * MPEG-2 video, MPEG audio and AC-3 here; both paths share the two block readers, which fill the
 * common fields and leave the codec to their caller.
 */
#include "apps/muxsink/MuxStreamFormat.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "apps/muxsink/MuxModernFormat.h"
#include "apps/muxsink/PayloadInspection.h"

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

// Returns false so that a reader can refuse in one statement; callers with no use for the reason
// pass null.
bool Refuse(std::string* why, const char* reason) {
  if (why != nullptr) *why = reason;
  return false;
}

// Samples per frame of MPEG audio; MPEG-2 and 2.5 layer III frames are half long.
int MpegAudioFrameSamples(MuxCodec codec, int sampleRate) {
  if (codec == MuxCodec::Mp1) return 384;
  // Halving keeps the frame time level across rates: 576 samples at 24000 Hz and 1152 at 48000 Hz
  // both last 240000 units.
  if (codec == MuxCodec::Mp3 && sampleRate < 32000) return 576;
  return 1152;
}

}  // namespace

// Bit rate, aspect ratio, profile, level and sequence header are left out, so a difference in
// those alone is no change of codec.
bool MuxStreamFormat::SameCodecParameters(const MuxStreamFormat& other) const {
  if (codec != other.codec) return false;
  if (IsVideo()) {
    return width == other.width && height == other.height && frameDuration == other.frameDuration;
  }
  // Zero means the count is not known and matches any other. The comparison is therefore not
  // transitive: 2 and 6 channels each match 0 but not one another.
  const bool channelsMatch = channels == 0 || other.channels == 0 || channels == other.channels;
  return sampleRate == other.sampleRate && channelsMatch;
}

// Prefers the exact fraction and otherwise derives one from the frame duration. On false, num and
// den are left untouched.
bool MuxStreamFormat::FrameRate(int& num, int& den) const {
  if (frameRateNum > 0 && frameRateDen > 0) {
    num = frameRateNum;
    den = frameRateDen;
    return true;
  }
  if (frameDuration <= 0) return false;
  // A duration of 400000 has 400000 in common with a second and gives 25/1; 333667 shares no
  // factor and gives 10000000/333667, about 29.97.
  const REFERENCE_TIME common = std::gcd(kUnitsPerSecond, frameDuration);
  // Only the denominator needs the check, as the numerator is at most 10000000.
  if (frameDuration / common > INT32_MAX) return false;
  num = static_cast<int>(kUnitsPerSecond / common);
  den = static_cast<int>(frameDuration / common);
  return true;
}

std::string MuxStreamFormat::Describe() const {
  std::string text = MuxCodecName(codec);
  if (IsVideo()) {
    text += " " + std::to_string(width) + "x" + std::to_string(height);
    int num = 0;
    int den = 0;
    if (FrameRate(num, den)) {
      char rate[32];
      // Five significant digits without trailing zeros: 25/1 prints as 25, 30000/1001 as 29.97.
      std::snprintf(rate, sizeof rate, " at %.5g fps", static_cast<double>(num) / den);
      text += rate;
    }
    return text;
  }
  text += " " + std::to_string(sampleRate) + " Hz";
  if (channels > 0) text += " " + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
  return text;
}

// Audio with a known bit rate is timed by its size, so a payload holding several frames gets its
// full length: 576 bytes at 192000 bit/s last 240000 units. Video, a zero bit rate or an empty
// payload falls back to one frame's duration. The cast comes first to keep the product in 64 bits.
REFERENCE_TIME MuxStreamFormat::PayloadDuration(LONG bytes) const {
  if (!IsVideo() && bitRate > 0 && bytes > 0) return static_cast<REFERENCE_TIME>(bytes) * 8 * kUnitsPerSecond / bitRate;
  return frameDuration;
}

// Every check comes before the first assignment, so a refusal leaves read unchanged.
bool ReadMpeg2VideoInfoBlock(const CMediaType& mt, MuxStreamFormat& read, std::string* why) {
  if (*mt.FormatType() != FORMAT_MPEG2Video || mt.Format() == nullptr ||
      mt.FormatLength() < offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
    return Refuse(why, "the video type has no MPEG-2 video format block");
  }
  MPEG2VIDEOINFO info{};
  // Only the part before the trailing header array is copied, since a block with a short or absent
  // sequence header may be smaller than the whole structure.
  std::memcpy(&info, mt.Format(), offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
  // The length check above keeps this subtraction from wrapping, and subtracting avoids the
  // overflow that adding a huge cbSequenceHeader could cause.
  if (info.cbSequenceHeader > mt.FormatLength() - offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
    return Refuse(why, "the video format block is shorter than its sequence header");
  }
  const BITMAPINFOHEADER& bmi = info.hdr.bmiHeader;
  if (bmi.biWidth <= 0 || bmi.biHeight == 0) return Refuse(why, "the video type has no picture size");
  if (info.hdr.AvgTimePerFrame <= 0) return Refuse(why, "the video type has no frame rate");
  read.width = bmi.biWidth;
  // A negative height marks a top-down bitmap; -576 is read as 576 lines.
  read.height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  read.aspectX = static_cast<int>(info.hdr.dwPictAspectRatioX);
  read.aspectY = static_cast<int>(info.hdr.dwPictAspectRatioY);
  read.profile = static_cast<int>(info.dwProfile);
  read.level = static_cast<int>(info.dwLevel);
  read.frameDuration = info.hdr.AvgTimePerFrame;
  read.bitRate = info.hdr.dwBitRate;
  const BYTE* header = mt.Format() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  read.sequenceHeader.assign(header, header + info.cbSequenceHeader);
  return true;
}

bool ReadWaveFormatBlock(const CMediaType& mt, MuxStreamFormat& read, std::string* why) {
  if (*mt.FormatType() != FORMAT_WaveFormatEx || mt.Format() == nullptr || mt.FormatLength() < sizeof(WAVEFORMATEX)) {
    return Refuse(why, "the audio type has no wave format block");
  }
  WAVEFORMATEX wave{};
  std::memcpy(&wave, mt.Format(), sizeof wave);
  // The audio readers divide by this rate, so zero must stop here. A zero channel count passes,
  // and each caller decides whether it will do.
  if (wave.nSamplesPerSec == 0) return Refuse(why, "the audio type has no sample rate");
  read.sampleRate = static_cast<int>(wave.nSamplesPerSec);
  read.channels = wave.nChannels;
  // Bytes become bits, 24000 a second giving 192000. A block that states no average leaves zero,
  // which sends PayloadDuration to the frame duration.
  read.bitRate = static_cast<LONGLONG>(wave.nAvgBytesPerSec) * 8;
  return true;
}

bool ReadVideoStreamFormat(const CMediaType& mt, MuxStreamFormat& format, std::string* why) {
  if (IsModernVideoType(mt)) return ReadModernVideoStreamFormat(mt, format, why);
  if (*mt.Type() != MEDIATYPE_Video || *mt.Subtype() != MEDIASUBTYPE_MPEG2_VIDEO) {
    return Refuse(why, "the video pin takes MPEG-2 video only");
  }
  MuxStreamFormat read;
  if (!ReadMpeg2VideoInfoBlock(mt, read, why)) return false;
  read.codec = MuxCodec::Mpeg2Video;
  // The rate coded in the sequence header is preferred to the rounded frame duration. When it
  // can't be read, both fields are cleared so that FrameRate derives the fraction instead.
  if (!ReadMpeg2FrameRate(read.sequenceHeader.data(), read.sequenceHeader.size(), read.frameRateNum,
                          read.frameRateDen))
    read.frameRateNum = read.frameRateDen = 0;
  format = std::move(read);
  return true;
}

bool ReadAudioStreamFormat(const CMediaType& mt, MuxStreamFormat& format, std::string* why) {
  if (IsModernAudioType(mt)) return ReadModernAudioStreamFormat(mt, format, why);
  if (*mt.Type() != MEDIATYPE_Audio) return Refuse(why, "the audio pin takes audio only");
  const GUID& subtype = *mt.Subtype();
  const bool mpeg =
      subtype == MEDIASUBTYPE_MPEG2_AUDIO || subtype == MEDIASUBTYPE_MPEG1Audio || subtype == MEDIASUBTYPE_MPEG1Payload;
  const bool ac3 = subtype == MEDIASUBTYPE_DOLBY_AC3;
  if (!mpeg && !ac3) return Refuse(why, "the audio pin takes MPEG audio or AC-3 only");
  MuxStreamFormat read;
  if (!ReadWaveFormatBlock(mt, read, why)) return false;
  // AC-3 is accepted with zero channels, unlike MPEG audio below.
  if (ac3) {
    read.codec = MuxCodec::Ac3;
    read.frameDuration = REFERENCE_TIME{1536} * kUnitsPerSecond / read.sampleRate;
  } else {
    if (mt.FormatLength() < sizeof(MPEG1WAVEFORMAT)) return Refuse(why, "the MPEG audio type has no layer");
    MPEG1WAVEFORMAT mpegWave{};
    std::memcpy(&mpegWave, mt.Format(), sizeof mpegWave);
    // The layers are flag bits, but exactly one must be set; a type naming two of them is refused
    // like one naming none.
    switch (mpegWave.fwHeadLayer) {
      case ACM_MPEG_LAYER1:
        read.codec = MuxCodec::Mp1;
        break;
      case ACM_MPEG_LAYER2:
        read.codec = MuxCodec::Mp2;
        break;
      case ACM_MPEG_LAYER3:
        read.codec = MuxCodec::Mp3;
        break;
      default:
        return Refuse(why, "the MPEG audio type names no layer");
    }
    if (read.channels == 0) return Refuse(why, "the MPEG audio type has no channel count");
    // Needs codec and sampleRate set first, as they choose the frame size; 1152 samples at 44100
    // Hz give 261224 units, rounded down.
    read.frameDuration =
        REFERENCE_TIME{MpegAudioFrameSamples(read.codec, read.sampleRate)} * kUnitsPerSecond / read.sampleRate;
  }
  format = std::move(read);
  return true;
}

const char* MuxCodecName(MuxCodec codec) {
  switch (codec) {
    case MuxCodec::Mpeg2Video:
      return "MPEG-2 video";
    case MuxCodec::Mp1:
      return "MPEG audio layer I";
    case MuxCodec::Mp2:
      return "MPEG audio layer II";
    case MuxCodec::Mp3:
      return "MPEG audio layer III";
    case MuxCodec::Ac3:
      return "AC-3";
    case MuxCodec::H264:
      return "H.264 video";
    case MuxCodec::Hevc:
      return "HEVC video";
    case MuxCodec::Aac:
      return "AAC";
    case MuxCodec::AacLatm:
      return "AAC in LATM";
    case MuxCodec::Eac3:
      return "E-AC-3";
    case MuxCodec::None:
      break;
  }
  // Reached by None, and by any value outside the enumerators, so the result is never null.
  return "no codec";
}
