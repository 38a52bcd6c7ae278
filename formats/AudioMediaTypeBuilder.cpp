/*
 * Turns decoded audio headers into the media type that the format detection hands out. Each
 * builder sets the identifiers it is responsible for, fills a zeroed format structure and passes
 * it to StoreFormat, whose result it returns. Nothing is kept between calls, and the header values
 * are taken as already checked.
 */
#include "formats/AudioMediaTypeBuilder.h"

#include <cstring>
#include <vector>

#include "include/AVSrcMediaTypes.h"

namespace {

// A type whose format block could not be replaced must not keep the old one.
HRESULT StoreFormat(CMediaType& mediaType, const void* format, ULONG length) {
  if (mediaType.SetFormat(static_cast<const BYTE*>(format), length)) return S_OK;
  mediaType.ResetFormatBuffer();
  return E_OUTOFMEMORY;
}

}  // namespace

HRESULT BuildMpegAudioMediaType(CMediaType& mediaType, const AudioHeaderInfo& info) {
  mediaType.SetFormatType(&FORMAT_WaveFormatEx);
  mediaType.SetType(&MEDIATYPE_Audio);
  mediaType.SetSubtype(&MEDIASUBTYPE_MPEG2_AUDIO);

  MPEG1WAVEFORMAT format{};
  format.wfx.wFormatTag = WAVE_FORMAT_MPEG;
  // Dual channel counts as two channels too; only the single channel mode gives one.
  format.wfx.nChannels = info.mode == ACM_MPEG_SINGLECHANNEL ? 1 : 2;
  format.wfx.nSamplesPerSec = info.sampleRate;
  // From kbit/s to bytes per second: 192 gives 192 * 1000 / 8 = 24000. Free format, with bit rate
  // 0, gives 0.
  format.wfx.nAvgBytesPerSec = DWORD{info.bitRate} * 1000 / 8;
  format.wfx.nBlockAlign = 1;
  format.wfx.wBitsPerSample = 0;
  // Counts only the bytes after the WAVEFORMATEX part: 40 - 18 = 22.
  format.wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
  format.fwHeadLayer = info.layer;
  format.dwHeadBitrate = DWORD{info.bitRate} * 1000;
  format.fwHeadMode = info.mode;
  format.fwHeadModeExt = info.modeExtension;
  format.wHeadEmphasis = info.emphasis;
  format.fwHeadFlags = info.flags;
  return StoreFormat(mediaType, &format, sizeof format);
}

// The fields not set here stay zero, the channel count and byte rate among them, since
// ParseAc3Header supplies only the sample rate.
HRESULT BuildAc3MediaFormat(CMediaType& mediaType, const AudioHeaderInfo& info) {
  mediaType.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_DOLBY_AC3_SPDIF;
  format.nSamplesPerSec = info.sampleRate;
  return StoreFormat(mediaType, &format, sizeof format);
}

HRESULT BuildCompressedAudioMediaType(CMediaType& mediaType, const CompressedAudioHeaderInfo& info) {
  const bool aac = info.codec != CompressedAudioCodec::kEac3;
  mediaType.SetType(&MEDIATYPE_Audio);
  mediaType.SetSubtype(aac ? &MEDIASUBTYPE_MPEG_HEAAC : &MEDIASUBTYPE_DOLBY_DDPLUS);
  mediaType.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX wave{};
  wave.wFormatTag = aac ? kWaveFormatMpegHeAac : kWaveFormatEac3;
  wave.nChannels = static_cast<WORD>(info.channels);
  wave.nSamplesPerSec = info.sampleRate;
  wave.nAvgBytesPerSec = info.bitRate / 8;
  wave.nBlockAlign = 1;
  // E-AC-3 has nothing after the WAVEFORMATEX, so cbSize stays 0 from the initialisation.
  if (!aac) return StoreFormat(mediaType, &wave, sizeof wave);

  HEAACWAVEINFO format{};
  format.wfx = wave;
  // The AudioSpecificConfig counts as extra format data: with a 2-byte config this is 30 - 18 + 2
  // = 14.
  format.wfx.cbSize = static_cast<WORD>(sizeof(HEAACWAVEINFO) - sizeof(WAVEFORMATEX) + info.audioSpecificConfig.size());
  format.wPayloadType = info.codec == CompressedAudioCodec::kAacLatm ? kHeAacPayloadLoas : kHeAacPayloadAdts;
  format.wAudioProfileLevelIndication = 0xFE;
  // The config's length varies, so structure and config are joined in one contiguous block for
  // SetFormat.
  std::vector<BYTE> block(sizeof format + info.audioSpecificConfig.size());
  std::memcpy(block.data(), &format, sizeof format);
  if (!info.audioSpecificConfig.empty()) {
    std::memcpy(block.data() + sizeof format, info.audioSpecificConfig.data(), info.audioSpecificConfig.size());
  }
  return StoreFormat(mediaType, block.data(), static_cast<ULONG>(block.size()));
}
