/*
 * Scans a payload for a byte pattern and decodes the few header bits behind it, keeping nothing
 * between calls.
 */
#include "apps/muxsink/PayloadInspection.h"

namespace {

constexpr BYTE kPictureStartCode = 0x00;
constexpr int kIntraCoded = 1;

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
