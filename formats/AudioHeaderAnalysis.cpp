#include "formats/AudioHeaderAnalysis.h"

#include "formats/BigEndian.h"
#include "include/AVSrcResultCodes.h"
#include "platform/media/MediaType.h"

namespace {

constexpr size_t kHeaderSearchSpan = 512;

bool IsFrameSync(BYTE first, BYTE second) { return first == 0xFF && (second & 0xF0) == 0xF0; }

// Bytes of PES header (9 + PES_header_data_length) in front of the payload,
// or more than size when the header runs past the data.
size_t PesHeaderSize(const BYTE* data, size_t size) { return size < 9 ? size + 1 : 9 + size_t{data[8]}; }

// MPEG-1 bit rates in kbit/s by layer (I, II, III) and index; the MPEG-1
// column serves MPEG-2 low-sampling-frequency streams as well.
constexpr WORD kBitRates[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
};
constexpr DWORD kMpegSampleRates[4] = {44100, 48000, 32000, 0};
constexpr DWORD kAc3SampleRates[4] = {48000, 44100, 32000, 0};
constexpr BYTE kModes[4] = {ACM_MPEG_STEREO, ACM_MPEG_JOINTSTEREO, ACM_MPEG_DUALCHANNEL, ACM_MPEG_SINGLECHANNEL};

}  // namespace

DWORD FindAudioSync(const BYTE* ring, DWORD start, LONG length, DWORD ringSize) {
  if (length < 4 || ringSize == 0) return kNoAudioSync;
  auto at = [&](LONG k) { return ring[(size_t{start} + static_cast<size_t>(k)) % ringSize]; };
  const DWORD code = (DWORD{at(0)} << 24) | (DWORD{at(1)} << 16) | (DWORD{at(2)} << 8) | DWORD{at(3)};
  LONG skip = 0;
  if ((code & ~DWORD{0x3F}) == 0x000001C0) {
    // Too short to hold the header length byte: no room for a sync after it either.
    if (length < 9) return kNoAudioSync;
    skip = 9 + at(8);
  }
  const LONG end = length - skip - 4;
  if (skip >= end) return kNoAudioSync;
  for (LONG k = skip; k < end; ++k) {
    if (IsFrameSync(at(k), at(k + 1))) return static_cast<DWORD>(k);
  }
  return kNoAudioSync;
}

HRESULT ParseMpegAudioHeader(const BYTE* data, size_t size, AudioHeaderInfo& info) {
  size_t begin = 0;
  if (size >= 4) {
    const DWORD code = ReadBigEndian32(data);
    if (code >= 0x000001C0 && code <= 0x000001DF) begin = PesHeaderSize(data, size);
  }
  const BYTE* h = nullptr;
  for (size_t i = 0; i < kHeaderSearchSpan && begin + i + 4 <= size; ++i) {
    if (IsFrameSync(data[begin + i], data[begin + i + 1])) {
      h = data + begin + i;
      break;
    }
  }
  if (h == nullptr) return AVSRC_E_NO_AUDIO_SYNC;

  const unsigned bitRateIndex = h[2] >> 4;
  if (bitRateIndex == 15) return AVSRC_E_AUDIO_BITRATE_INDEX;
  const unsigned layerBits = (h[1] >> 1) & 3;
  if (layerBits == 0) return AVSRC_E_AUDIO_LAYER;
  const unsigned layerIndex = 3 - layerBits;  // 0 = Layer I, 1 = II, 2 = III

  info.layer = static_cast<BYTE>(1u << layerIndex);
  info.bitRate = kBitRates[layerIndex][bitRateIndex];
  info.sampleRate = kMpegSampleRates[(h[2] >> 2) & 3];
  info.mode = kModes[h[3] >> 6];
  info.modeExtension = (h[3] >> 4) & 3;
  info.emphasis = static_cast<BYTE>((h[3] & 3) + 1);
  WORD flags = 0;
  if (h[1] & 0x08) flags |= ACM_MPEG_ID_MPEG1;
  if (h[1] & 0x01) flags |= ACM_MPEG_PROTECTIONBIT;
  if (h[3] & 0x04) flags |= ACM_MPEG_ORIGINALHOME;
  if (h[3] & 0x08) flags |= ACM_MPEG_COPYRIGHT;
  if (h[2] & 0x01) flags |= ACM_MPEG_PRIVATEBIT;
  info.flags = flags;
  return S_OK;
}

HRESULT ParseAc3Header(const BYTE* data, size_t size, AudioHeaderInfo& info) {
  if (size < 4 || ReadBigEndian32(data) != kPrivateStream1StartCode) return E_FAIL;
  const size_t payload = PesHeaderSize(data, size);
  // The sample rate code sits in byte 4 of the sync frame.
  if (payload + 5 > size) return S_FALSE;
  const BYTE* p = data + payload;
  if (p[0] != 0x0B || p[1] != 0x77) return S_FALSE;
  info.sampleRate = kAc3SampleRates[p[4] >> 6];
  return S_OK;
}
