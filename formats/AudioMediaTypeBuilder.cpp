/*
 * Copies decoded header fields into a wave format block and stores it in the caller's media type.
 * Both builders set the identifiers first and finish in StoreFormat, which decides the result.
 */
#include "formats/AudioMediaTypeBuilder.h"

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
  // Only single channel counts as one; stereo, joint stereo and dual channel all give 2.
  format.wfx.nChannels = info.mode == ACM_MPEG_SINGLECHANNEL ? 1 : 2;
  format.wfx.nSamplesPerSec = info.sampleRate;
  // The header's rate is in kbit/s: 192 gives 24000 bytes per second here and 192000 in
  // dwHeadBitrate. Free format gives 0 in both.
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

HRESULT BuildAc3MediaFormat(CMediaType& mediaType, const AudioHeaderInfo& info) {
  mediaType.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX format{};
  // Only the tag and sample rate are set; the other fields stay 0.
  format.wFormatTag = WAVE_FORMAT_DOLBY_AC3_SPDIF;
  format.nSamplesPerSec = info.sampleRate;
  return StoreFormat(mediaType, &format, sizeof format);
}
