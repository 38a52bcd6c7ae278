/*
 * Turns H.264, HEVC, AAC and E-AC-3 media types into a MuxStreamFormat and tests video samples for
 * key frames. Each reader checks the subtype, lets the shared block reader take the common fields,
 * then adds the codec and, for audio, the frame duration. No state is kept between calls.
 */
#include "apps/muxsink/MuxModernFormat.h"

#include <cstring>

#include "apps/muxsink/PayloadInspection.h"
#include "avpath/VideoAccessUnit.h"
#include "include/AVSrcMediaTypes.h"

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

bool Refuse(std::string* why, const char* reason) {
  if (why != nullptr) *why = reason;
  return false;
}

}  // namespace

bool IsModernVideoType(const CMediaType& mt) {
  return *mt.Type() == MEDIATYPE_Video && (*mt.Subtype() == MEDIASUBTYPE_H264 || *mt.Subtype() == MEDIASUBTYPE_HEVC);
}

bool IsModernAudioType(const CMediaType& mt) {
  return *mt.Type() == MEDIATYPE_Audio &&
         (*mt.Subtype() == MEDIASUBTYPE_MPEG_HEAAC || *mt.Subtype() == MEDIASUBTYPE_DOLBY_DDPLUS);
}

bool ReadModernVideoStreamFormat(const CMediaType& mt, MuxStreamFormat& format, std::string* why) {
  if (!IsModernVideoType(mt)) return Refuse(why, "the video type is not H.264 or HEVC");
  MuxStreamFormat read;
  if (!ReadMpeg2VideoInfoBlock(mt, read, why)) return false;
  read.codec = *mt.Subtype() == MEDIASUBTYPE_HEVC ? MuxCodec::Hevc : MuxCodec::H264;
  // Reached only on success, so a refused type leaves the caller's format as it was.
  format = std::move(read);
  return true;
}

bool ReadModernAudioStreamFormat(const CMediaType& mt, MuxStreamFormat& format, std::string* why) {
  if (!IsModernAudioType(mt)) return Refuse(why, "the audio type is not AAC or E-AC-3");
  MuxStreamFormat read;
  if (!ReadWaveFormatBlock(mt, read, why)) return false;
  if (*mt.Subtype() == MEDIASUBTYPE_DOLBY_DDPLUS) {
    read.codec = MuxCodec::Eac3;
    // The block reader has refused a zero rate, so the division holds; 1536 samples at 48000 Hz
    // give 320000 units, 32 ms.
    read.frameDuration = REFERENCE_TIME{1536} * kUnitsPerSecond / read.sampleRate;
  } else {
    if (mt.FormatLength() < sizeof(HEAACWAVEINFO)) return Refuse(why, "the AAC type has no HEAACWAVEINFO block");
    HEAACWAVEINFO aac{};
    std::memcpy(&aac, mt.Format(), sizeof aac);
    if (aac.wPayloadType != kHeAacPayloadAdts && aac.wPayloadType != kHeAacPayloadLoas) {
      return Refuse(why, "the AAC type names a framing other than ADTS or LOAS");
    }
    read.codec = aac.wPayloadType == kHeAacPayloadLoas ? MuxCodec::AacLatm : MuxCodec::Aac;
    // Integer division drops the fraction: 1024 samples at 48000 Hz give 213333 units.
    read.frameDuration = REFERENCE_TIME{1024} * kUnitsPerSecond / read.sampleRate;
    // Whatever follows the fixed structure is the configuration; it is empty when the block ends
    // there.
    read.audioConfig.assign(mt.Format() + sizeof aac, mt.Format() + mt.FormatLength());
  }
  format = std::move(read);
  return true;
}

// Any codec other than H.264 and HEVC takes the MPEG-2 test.
bool IsVideoKeyFrame(MuxCodec codec, const BYTE* data, size_t size) {
  if (codec == MuxCodec::H264 || codec == MuxCodec::Hevc) {
    return IsRandomAccessUnit(codec == MuxCodec::Hevc ? VideoCodec::kHevc : VideoCodec::kH264, data,
                              static_cast<DWORD>(size));
  }
  return IsMpeg2KeyFrame(data, size);
}
