#include "apps/muxsink/PayloadInspection.h"

#include <numeric>

namespace {

constexpr BYTE kPictureStartCode = 0x00;
constexpr int kIntraCoded = 1;
constexpr BYTE kSequenceHeaderCode = 0xB3;
constexpr BYTE kExtensionStartCode = 0xB5;
constexpr int kSequenceExtensionId = 1;

// Where the next start code 00 00 01 xx begins at or after `from`; size when none.
size_t NextStartCode(const BYTE* data, size_t size, size_t from) {
  for (size_t i = from; i + 3 < size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  return size;
}

}  // namespace

bool IsMpeg2KeyFrame(const BYTE* data, size_t size) {
  // 00 00 01 00, temporal_reference (10 bits), picture_coding_type (3 bits).
  for (size_t i = 0; i + 5 < size; ++i) {
    // The first picture header found decides the answer; later pictures in the payload are not
    // looked at.
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != kPictureStartCode) continue;
    // The 10-bit field fills byte 4 and the top two bits of byte 5, so the type is the next three:
    // 0x08 gives 1.
    return ((data[i + 5] >> 3) & 0x07) == kIntraCoded;
  }
  return false;
}

bool ReadMpeg2FrameRate(const BYTE* data, size_t size, int& num, int& den) {
  // frame_rate_code 1 to 8; the rest are forbidden (0) or reserved.
  static const int kRates[9][2] = {{0, 0},  {24000, 1001}, {24, 1}, {25, 1},   {30000, 1001},
                                   {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
  size_t at = NextStartCode(data, size, 0);
  while (at < size && data[at + 3] != kSequenceHeaderCode) at = NextStartCode(data, size, at + 3);
  // 00 00 01 B3, 12 bits of width, 12 of height, 4 of aspect ratio, 4 of frame rate.
  if (at + 8 > size) return false;
  const int code = data[at + 7] & 0x0F;
  if (code < 1 || code > 8) return false;
  int n = 0;
  int d = 0;
  // The quantiser matrices cannot look like a start code, so the next one
  // is the sequence extension's when the stream is MPEG-2.
  const size_t extension = NextStartCode(data, size, at + 12);
  if (extension + 10 <= size && data[extension + 3] == kExtensionStartCode &&
      (data[extension + 4] >> 4) == kSequenceExtensionId) {
    // After 41 bits of the extension: frame_rate_extension_n (2), _d (5).
    n = (data[extension + 9] >> 5) & 0x03;
    d = data[extension + 9] & 0x1F;
  }
  const int rateNum = kRates[code][0] * (n + 1);
  const int rateDen = kRates[code][1] * (d + 1);
  const int common = std::gcd(rateNum, rateDen);
  num = rateNum / common;
  den = rateDen / common;
  return true;
}

bool ReadAc3FrameInfo(const BYTE* data, size_t size, Ac3FrameInfo& info) {
  static const int kSampleRates[3] = {48000, 44100, 32000};
  static const int kBitRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                    192, 224, 256, 320, 384, 448, 512, 576, 640};
  static const int kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  for (size_t i = 0; i + 7 < size; ++i) {
    if (data[i] != 0x0B || data[i + 1] != 0x77) continue;
    const BYTE* h = data + i;
    const int fscod = h[4] >> 6;
    const int frmsizecod = h[4] & 0x3F;
    const int bsid = h[5] >> 3;
    // The scan goes on after a bad header, since 0B 77 can also occur inside other data.
    if (fscod == 3 || frmsizecod >= 38 || bsid > 8) continue;
    // acmod, then the optional 2-bit mix levels, then lfeon.
    const int acmod = h[6] >> 5;
    // With acmod 7 both mix levels are present, so lfeon is bit 7 and five channels may become
    // six.
    int bit = 3;
    if ((acmod & 1) != 0 && acmod != 1) bit += 2;
    if ((acmod & 4) != 0) bit += 2;
    if (acmod == 2) bit += 2;
    const int lfeon = (((h[6] << 8) | h[7]) >> (15 - bit)) & 1;
    info.sampleRate = kSampleRates[fscod];
    info.channels = kChannels[acmod] + lfeon;
    info.bitRate = kBitRates[frmsizecod >> 1] * 1000;
    return true;
  }
  return false;
}
