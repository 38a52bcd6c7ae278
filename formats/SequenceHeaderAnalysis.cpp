/*
 * Locates an MPEG video sequence header and decodes it into a format description.
 * FindSequenceHeader gives the offset at which ParseSequenceHeader is to start; that in turn gets
 * the header's length from SequenceHeaderLength and looks behind it for the MPEG-2 sequence
 * extension. Without an extension, profile and level stay 0 and the bit rate comes from the header
 * alone.
 */
#include "formats/SequenceHeaderAnalysis.h"

#include <cstring>

#include "formats/BigEndian.h"
#include "platform/win32/MulDiv.h"

namespace {

constexpr DWORD kSequenceHeaderCode = 0x000001B3;
constexpr DWORD kExtensionStartCode = 0x000001B5;
constexpr size_t kExtensionSearchSpan = 512;
constexpr size_t kExtensionBytesUsed = 8;
// Stored video packets are at most this long; a longer one needs big buffers.
constexpr DWORD kLargeFrameThreshold = 65536;

// Indexed by frame_rate_code 1..8.
constexpr LONGLONG kFrameDurations[9] = {0, 417083, 416666, 400000, 333667, 333333, 200000, 166833, 166666};

// 393700 times the pel aspect ratio, indexed by aspect_ratio_information.
constexpr DWORD kPelAspect[16] = {0,      393700, 265156, 276810, 299802, 317125, 332164, 351770,
                                  369093, 386416, 403739, 421062, 442912, 455707, 473030, 0};

// Unlisted codes count as Main, here and for the level below.
DWORD ProfileFromIndication(unsigned code) {
  switch (code) {
    case 5:
      return 1;  // Simple
    case 4:
      return 2;  // Main
    case 3:
      return 3;  // SNR scalable
    case 2:
      return 4;  // spatially scalable
    case 1:
      return 5;  // High
    default:
      return 2;
  }
}

DWORD LevelFromIndication(unsigned code) {
  switch (code) {
    case 10:
      return 1;  // Low
    case 8:
      return 2;  // Main
    case 6:
      return 3;  // High-1440
    case 4:
      return 4;  // High
    default:
      return 2;
  }
}

}  // namespace

DWORD FindSequenceHeader(const BYTE* buf, size_t size, bool& largeFrame) {
  // The mask accepts stream ids E0 to FF and ignores the low four bits of the second byte, which
  // carry bits 16 to 19 of the packet length. With 1 there and 00 10 in the length bytes, total is
  // 6 + 16 + 65536 = 65558, a large frame.
  if (size >= 6 && (ReadBigEndian32(buf) & 0xFFF0FFE0) == 0x000001E0) {
    const DWORD total = 6 + (DWORD{buf[4]} * 256 + buf[5]) + 65536 * DWORD{buf[1] & 0x0Fu};
    largeFrame = total > kLargeFrameThreshold;
  }
  for (size_t i = 0; i < kSequenceHeaderSearchLimit && i + 4 <= size; ++i) {
    if (ReadBigEndian32(buf + i) == kSequenceHeaderCode) return static_cast<DWORD>(i);
  }
  return kSequenceHeaderSearchLimit;
}

DWORD SequenceHeaderLength(const BYTE* s, size_t size) {
  if (size < 12) return 12;
  // The low two bits are the matrix flags. Each matrix adds 64 bytes to the basic 12: neither
  // gives 12, one gives 76, both give 140.
  const BYTE b = s[11];
  if ((b & 3) == 0) return 12;
  if ((b & 3) == 1) return 76;
  // With an intra matrix, the non-intra flag moves to the matrix's last byte.
  if (size < 76) return 76;
  return (s[75] & 1) ? 140 : 76;
}

std::optional<size_t> FindSequenceExtension(const BYTE* from, size_t size) {
  for (size_t i = 0; i < kExtensionSearchSpan && i + kExtensionBytesUsed <= size; ++i) {
    // The start code is shared by several extensions; the high four bits of the next byte tell
    // them apart, and 1 is the sequence extension.
    if (ReadBigEndian32(from + i) == kExtensionStartCode && (from[i + 4] >> 4) == 1) return i;
  }
  return std::nullopt;
}

bool ParseSequenceHeader(const BYTE* s, size_t size, VideoHeaderInfo& info, VideoInfo& videoInfo) {
  const DWORD headerLength = SequenceHeaderLength(s, size);
  // A truncated header reports a length greater than size, so it is rejected here before any field
  // is read.
  if (size < headerLength) return false;

  // Both dimensions have 12 bits and share s[5]: bytes 2D 02 40 give 720 by 576.
  const DWORD width = (DWORD{s[4]} << 4) | (s[5] >> 4);
  const DWORD height = (DWORD{s[5] & 0x0Fu} << 8) | s[6];
  BYTE b = s[7];
  // Frame rate codes 9 to 15 fold onto 1 to 7.
  if ((b & 0x0F) > 8) b &= static_cast<BYTE>(~0x08);
  const unsigned aspectCode = b >> 4;
  const unsigned frameRateCode = b & 0x0F;
  if (aspectCode == 0 || frameRateCode == 0) return false;

  videoInfo.width = static_cast<WORD>(width);
  videoInfo.height = static_cast<WORD>(height);
  videoInfo.aspectRatioCode = static_cast<BYTE>(aspectCode);
  videoInfo.frameRateCode = static_cast<BYTE>(frameRateCode);

  // Built locally and copied to info at the end; no check after this point can fail.
  VideoHeaderInfo decoded{};
  decoded.width = width;
  decoded.height = height;
  if (aspectCode == 1) {
    decoded.aspectX = 1;
    decoded.aspectY = 1;
  } else if (aspectCode == 3) {
    decoded.aspectX = 16;
    decoded.aspectY = 9;
  } else {
    decoded.aspectX = 4;
    decoded.aspectY = 3;
  }
  // In units of 100 ns: code 3, 25 frames per second, gives 400000.
  decoded.avgTimePerFrame = kFrameDurations[frameRateCode];

  DWORD bitRateValue = (DWORD{s[8]} << 10) | (DWORD{s[9]} << 2) | (s[10] >> 6);
  if (auto found = FindSequenceExtension(s + headerLength, size - headerLength)) {
    const BYTE* e = s + headerLength + *found;
    decoded.profile = ProfileFromIndication(e[4] & 0x0F);
    decoded.level = LevelFromIndication(e[5] >> 4);
    // The extension supplies bits 18 to 29, above the header's 18: five from e[6] and seven from
    // e[7], whose lowest bit is dropped.
    bitRateValue += (DWORD{e[6] & 0x1Fu} << 25) + ((DWORD{e[7]} >> 1) << 18);
  }
  // The unit is 400 bit/s, so 37500 means 15000000. All 18 bits set with no extension bits marks a
  // variable rate, reported as 0.
  decoded.bitRate = bitRateValue == 0x3FFFF ? 0 : bitRateValue * 400;

  decoded.xPelsPerMeter = 2000;
  decoded.yPelsPerMeter = static_cast<DWORD>(MulDiv(2000, static_cast<INT>(kPelAspect[aspectCode]), 10000));

  decoded.sequenceHeaderLength = headerLength;
  std::memcpy(decoded.sequenceHeader, s, headerLength);
  info = decoded;
  return true;
}
