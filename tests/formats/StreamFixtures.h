// Hand-made byte fixtures for the header analysis tests: MPEG audio frame
// headers, PES headers, MPEG video sequence headers and extensions.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/win32/WinTypes.h"

namespace fixtures {

using Bytes = std::vector<BYTE>;

inline void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// b with bytes written at offset, grown with zeros to at least size bytes.
inline Bytes WithBytesAt(Bytes b, size_t offset, const Bytes& bytes, size_t size = 0) {
  if (b.size() < offset + bytes.size()) b.resize(offset + bytes.size(), 0x00);
  if (b.size() < size) b.resize(size, 0x00);
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(offset));
  return b;
}

// A PES header with the given stream id and header data length (filled with
// 0xAA stuffing unless given); PES_packet_length 0.
inline Bytes PesHeader(BYTE streamId, BYTE headerDataLength, BYTE filler = 0xAA) {
  Bytes b = {0x00, 0x00, 0x01, streamId, 0x00, 0x00, 0x80, 0x00, headerDataLength};
  b.insert(b.end(), headerDataLength, filler);
  return b;
}

// A sequence header with the given fields. matrices: 0 none, 1 non-intra
// only, 2 intra only, 3 both (the header is 12, 76, 76 or 140 bytes).
inline Bytes SequenceHeader(unsigned width, unsigned height, unsigned aspect, unsigned frameRate, unsigned bitRateValue,
                            unsigned matrices = 0) {
  Bytes s = {0x00,
             0x00,
             0x01,
             0xB3,
             static_cast<BYTE>(width >> 4),
             static_cast<BYTE>(((width & 0x0F) << 4) | (height >> 8)),
             static_cast<BYTE>(height & 0xFF),
             static_cast<BYTE>((aspect << 4) | frameRate),
             static_cast<BYTE>(bitRateValue >> 10),
             static_cast<BYTE>((bitRateValue >> 2) & 0xFF),
             static_cast<BYTE>(((bitRateValue & 3) << 6) | 0x20 | 0x07),  // marker, vbv size high bits
             0xF8};                                                       // vbv size low bits, no flags
  const bool intra = matrices & 2;
  const bool nonIntra = matrices & 1;
  if (intra) {
    s[11] |= 0x02;
    s.resize(76, 0x10);              // intra matrix values
    s[75] = nonIntra ? 0x11 : 0x10;  // last matrix bits, then load_non_intra
  } else if (nonIntra) {
    s[11] |= 0x01;
  }
  if (nonIntra) s.resize(s.size() + 64, 0x10);
  return s;
}

// A sequence extension with the given profile_and_level_indication and
// 12-bit bit_rate_extension; 4:2:0, progressive.
inline Bytes SequenceExtension(BYTE profileAndLevel, unsigned bitRateExtension = 0, BYTE extensionId = 1) {
  return {0x00,
          0x00,
          0x01,
          0xB5,
          static_cast<BYTE>((extensionId << 4) | (profileAndLevel >> 4)),
          static_cast<BYTE>(((profileAndLevel & 0x0F) << 4) | 0x0A),
          static_cast<BYTE>((bitRateExtension >> 7) & 0x1F),
          static_cast<BYTE>(((bitRateExtension & 0x7F) << 1) | 0x01),
          0x00,
          0x00};
}

// A heap copy of exactly the first n bytes, so that the sanitizer sees any
// read past them.
inline std::unique_ptr<BYTE[]> ExactCopy(const Bytes& from, size_t n) {
  auto copy = std::make_unique<BYTE[]>(n);
  if (n > 0) std::memcpy(copy.get(), from.data(), n);
  return copy;
}

// Builds expected little-endian records byte by byte.
class LittleEndian {
 public:
  LittleEndian& U16(unsigned v) { return Put(v, 2); }
  LittleEndian& U32(unsigned long long v) { return Put(v, 4); }
  LittleEndian& U64(unsigned long long v) { return Put(v, 8); }
  LittleEndian& Raw(const BYTE* p, size_t n) {
    bytes_.insert(bytes_.end(), p, p + n);
    return *this;
  }
  LittleEndian& Zeros(size_t n) {
    bytes_.insert(bytes_.end(), n, 0x00);
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  LittleEndian& Put(unsigned long long v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<BYTE>(v >> (8 * i)));
    return *this;
  }
  Bytes bytes_;
};

}  // namespace fixtures
