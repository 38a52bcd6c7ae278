/*
 * Turns DirectShow media types and sequence header fields into one-line descriptions. Each media
 * type function checks the type and the size of its format block before copying the block into a
 * local structure, and returns a "not detected" line when they do not fit. Details are then
 * appended only where the block supplies them, so zero or unknown values mostly shorten the line.
 * Format does the printf-style work for all of them.
 */
#include "apps/avsrc/StreamFormatReport.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "include/AVSrcGuids.h"
#include "include/AVSrcMediaTypes.h"

namespace avsrc {

namespace {

// Null for an unknown profile tells the caller to leave the profile and level out of the line.
const char* ProfileName(DWORD profile) {
  switch (profile) {
    case 1: return "Simple";
    case 2: return "Main";
    case 3: return "SNR";
    case 4: return "Spatial";
    case 5: return "High";
    default: return nullptr;
  }
}

const char* LevelName(DWORD level) {
  switch (level) {
    case 1: return "Low";
    case 2: return "Main";
    case 3: return "High 1440";
    case 4: return "High";
    default: return nullptr;
  }
}

const char* AspectName(unsigned code) {
  switch (code) {
    case 1: return "square pixels";
    case 2: return "4:3";
    case 3: return "16:9";
    case 4: return "2.21:1";
    default: return "unknown";
  }
}

const char* FrameRateName(unsigned code) {
  static const char* const kRates[] = {"unknown", "23.976", "24", "25", "29.97", "30", "50", "59.94", "60"};
  // The code is the index, so 3 gives "25"; codes from 9 up fall outside the table and give
  // "unknown".
  return code < std::size(kRates) ? kRates[code] : "unknown";
}

// The attribute lets the compiler check the arguments against the format string, which a variadic
// function otherwise cannot do.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  // The output is cut to 255 characters and a terminator, so longer text loses its end.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// Below one million the value is truncated to whole kbit/s: 192000 gives "192 kbit/s", and 999999
// gives "999 kbit/s". From there on it shows one decimal, so 15000000 gives "15.0 Mbit/s".
std::string BitRate(DWORD bitsPerSecond) {
  if (bitsPerSecond >= 1000000) return Format("%.1f Mbit/s", bitsPerSecond / 1e6);
  return Format("%u kbit/s", static_cast<unsigned>(bitsPerSecond / 1000));
}

const char* NalProfileName(bool hevc, DWORD profile) {
  if (hevc) return profile == 1 ? "Main" : profile == 2 ? "Main 10" : profile == 4 ? "Range extensions" : nullptr;
  switch (profile) {
    case 66: return "Baseline";
    case 77: return "Main";
    case 88: return "Extended";
    case 100: return "High";
    case 110: return "High 10";
    case 122: return "High 4:2:2";
    case 244: return "High 4:4:4";
    default: return nullptr;
  }
}

// "video: H.264 720x576, 25 fps, 4:3, High profile at level 3.0"
std::string DescribeNalVideoType(const AM_MEDIA_TYPE& type, bool hevc) {
  MPEG2VIDEOINFO info;
  // The structure ends in a one-DWORD sequence header array that a block may lack. It is neither
  // copied nor read here; the caller has already checked that the rest is present.
  std::memcpy(&info, type.pbFormat, sizeof info - sizeof(DWORD));
  std::string text = Format("video: %s %dx%d", hevc ? "HEVC" : "H.264", static_cast<int>(info.hdr.bmiHeader.biWidth),
                            static_cast<int>(info.hdr.bmiHeader.biHeight));
  // The frame time is in units of 100 ns, so 400000 gives 1e7 / 400000 = 25 fps. Zero means
  // unknown and would otherwise divide by zero.
  if (info.hdr.AvgTimePerFrame > 0) text += Format(", %.4g fps", 1e7 / static_cast<double>(info.hdr.AvgTimePerFrame));
  if (info.hdr.dwPictAspectRatioX != 0 && info.hdr.dwPictAspectRatioY != 0)
    text += Format(", %u:%u", info.hdr.dwPictAspectRatioX, info.hdr.dwPictAspectRatioY);
  const char* profile = NalProfileName(hevc, info.dwProfile);
  // level_idc is ten times the level; HEVC's general_level_idc thirty times.
  const double level = info.dwLevel / (hevc ? 30.0 : 10.0);
  if (profile != nullptr && info.dwLevel != 0) text += Format(", %s profile at level %.1f", profile, level);
  return text;
}

}  // namespace

// H.264 and HEVC are handled first because they share the MPEG-2 format block but number their
// profiles and levels differently. One that fails the block checks falls through to the "no MPEG-2
// video" line.
std::string DescribeVideoType(const AM_MEDIA_TYPE& type) {
  const bool h264 = type.subtype == MEDIASUBTYPE_H264;
  if ((h264 || type.subtype == MEDIASUBTYPE_HEVC) && type.formattype == FORMAT_MPEG2Video &&
      type.cbFormat >= sizeof(MPEG2VIDEOINFO) - sizeof(DWORD) && type.pbFormat != nullptr) {
    return DescribeNalVideoType(type, !h264);
  }
  if (type.subtype != MEDIASUBTYPE_MPEG2_VIDEO || type.formattype != FORMAT_MPEG2Video ||
      type.cbFormat < sizeof(MPEG2VIDEOINFO) - sizeof(DWORD) || type.pbFormat == nullptr) {
    return "video: no MPEG-2 video detected";
  }
  MPEG2VIDEOINFO info;
  std::memcpy(&info, type.pbFormat, sizeof info - sizeof(DWORD));
  std::string text = Format("video: MPEG-2 %dx%d", static_cast<int>(info.hdr.bmiHeader.biWidth),
                            static_cast<int>(info.hdr.bmiHeader.biHeight));
  if (info.hdr.AvgTimePerFrame > 0) text += Format(", %.3g fps", 1e7 / static_cast<double>(info.hdr.AvgTimePerFrame));
  if (info.hdr.dwPictAspectRatioX != 0 && info.hdr.dwPictAspectRatioY != 0)
    text += Format(", %u:%u", info.hdr.dwPictAspectRatioX, info.hdr.dwPictAspectRatioY);
  if (info.hdr.dwBitRate != 0) text += ", " + BitRate(info.hdr.dwBitRate);
  const char* profile = ProfileName(info.dwProfile);
  const char* level = LevelName(info.dwLevel);
  // Both names must be known, since the phrase makes no sense with one of them missing.
  if (profile != nullptr && level != nullptr) text += Format(", %s profile at %s level", profile, level);
  return text;
}

std::string DescribeAudioType(const AM_MEDIA_TYPE& type) {
  // The size check guarantees a full WAVEFORMATEX, which every branch below reads from.
  if (type.majortype != MEDIATYPE_Audio || type.pbFormat == nullptr || type.cbFormat < sizeof(WAVEFORMATEX))
    return "audio: no audio detected";
  WAVEFORMATEX wave;
  std::memcpy(&wave, type.pbFormat, sizeof wave);
  if (type.subtype == MEDIASUBTYPE_MPEG_HEAAC || type.subtype == MEDIASUBTYPE_DOLBY_DDPLUS) {
    std::string text = Format("audio: %s, %u Hz, %u channel%s", type.subtype == MEDIASUBTYPE_DOLBY_DDPLUS ? "E-AC-3" : "AAC",
                              wave.nSamplesPerSec, wave.nChannels, wave.nChannels == 1 ? "" : "s");
    // The format block counts bytes, so 24000 is multiplied by 8 and shown as "192 kbit/s".
    if (wave.nAvgBytesPerSec != 0) text += ", " + BitRate(wave.nAvgBytesPerSec * 8);
    return text;
  }
  if (type.subtype == MEDIASUBTYPE_DOLBY_AC3) {
    // The AC-3 format block carries no channel count; the frames do.
    return Format("audio: AC-3, %u Hz", wave.nSamplesPerSec);
  }
  std::string text = "audio: MPEG audio";
  // The larger MPEG block is optional; without it the line gives only the sample rate and
  // channels.
  if (type.cbFormat >= sizeof(MPEG1WAVEFORMAT)) {
    MPEG1WAVEFORMAT mpeg;
    std::memcpy(&mpeg, type.pbFormat, sizeof mpeg);
    // The layer field holds one flag per layer.
    const int layer = mpeg.fwHeadLayer == 1 ? 1 : mpeg.fwHeadLayer == 2 ? 2 : mpeg.fwHeadLayer == 4 ? 3 : 0;
    if (layer != 0) text = Format("audio: MPEG Layer %s", layer == 1 ? "I" : layer == 2 ? "II" : "III");
    text += Format(", %u Hz, %u channel%s", wave.nSamplesPerSec, wave.nChannels, wave.nChannels == 1 ? "" : "s");
    if (mpeg.dwHeadBitrate != 0) text += ", " + BitRate(mpeg.dwHeadBitrate);
    return text;
  }
  return text + Format(", %u Hz, %u channels", wave.nSamplesPerSec, wave.nChannels);
}

// Prints the raw codes next to their meanings, so a code outside the tables can still be read from
// the line.
std::string DescribeVideoInfo(const VideoInfo& info) {
  return Format("sequence header: %ux%u, aspect code %u (%s), frame rate code %u (%s fps)", info.width, info.height,
                info.aspectRatioCode, AspectName(info.aspectRatioCode), info.frameRateCode,
                FrameRateName(info.frameRateCode));
}

}  // namespace avsrc
