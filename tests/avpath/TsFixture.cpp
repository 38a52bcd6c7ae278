/*
 * Builds test streams from the inside out: stamps go into a PES header, the header goes before a
 * payload, and the finished bytes are cut into slices of up to 184 bytes, one per TS packet. The
 * continuity counter is passed by reference and left at the next value, so successive calls for
 * one PID must share a variable to avoid a gap. Committed works at the other end and reads back
 * what reached a queue.
 */
#include "TsFixture.h"

#include <algorithm>

namespace avtest {

// Splits the low 33 bits into groups of 3, 15 and 15, each closed by a marker bit of 1. With
// prefix 2, 9000 becomes 21 00 01 46 51.
void AppendStamp(Bytes& out, std::uint8_t prefix, std::uint64_t value) {
  out.push_back(static_cast<std::uint8_t>((prefix << 4) | (((value >> 30) & 7) << 1) | 1));
  out.push_back(static_cast<std::uint8_t>(value >> 22));
  out.push_back(static_cast<std::uint8_t>((((value >> 15) & 0x7F) << 1) | 1));
  out.push_back(static_cast<std::uint8_t>(value >> 7));
  out.push_back(static_cast<std::uint8_t>(((value & 0x7F) << 1) | 1));
}

Bytes MakePes(const PesFields& fields, const Bytes& payload) {
  Bytes stamps;
  std::uint8_t flags2 = 0;
  // The prefix tells the stamps apart: 2 for a lone PTS, 3 for a PTS with a DTS behind it, 1 for
  // the DTS. A DTS without a PTS is not written.
  if (fields.hasPts && fields.hasDts) {
    flags2 = 0xC0;
    AppendStamp(stamps, 3, fields.pts);
    AppendStamp(stamps, 1, fields.dts);
  } else if (fields.hasPts) {
    flags2 = 0x80;
    AppendStamp(stamps, 2, fields.pts);
  }
  Bytes pes;
  pes.reserve(9 + stamps.size() + payload.size());
  for (std::uint8_t b : {std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{1}, fields.streamId, std::uint8_t{0},
                         std::uint8_t{0}, fields.flags1, flags2, static_cast<std::uint8_t>(stamps.size())}) {
    pes.push_back(b);
  }
  for (std::uint8_t b : stamps) pes.push_back(b);
  pes.insert(pes.end(), payload.begin(), payload.end());
  long length = fields.lengthField;
  // The field counts what follows it, hence the 6 bytes less. Above 65535 it becomes 0, the value
  // for an unstated length.
  if (length < 0) length = pes.size() - 6 <= 0xFFFF ? static_cast<long>(pes.size() - 6) : 0;
  pes[4] = static_cast<std::uint8_t>(length >> 8);
  pes[5] = static_cast<std::uint8_t>(length);
  return pes;
}

Bytes Filler(std::size_t count, std::uint8_t seed) {
  Bytes out(count);
  // The seed itself is the first byte, so it must lie in 1..250 for the range below to hold.
  std::uint8_t v = seed;
  for (auto& b : out) {
    b = v;
    v = static_cast<std::uint8_t>(v % 250 + 1);  // 1..250: no zero bytes, no 0xFF
  }
  return out;
}

Bytes SequenceHeader() { return {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0x24, 0x9F, 0x23, 0x81}; }

Packet MakePacket(std::uint16_t pid, bool unitStart, std::uint8_t cc, const Bytes& payload) {
  Packet p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<std::uint8_t>((unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1F));
  p[2] = static_cast<std::uint8_t>(pid);
  const std::size_t n = std::min<std::size_t>(payload.size(), 184);
  if (n == 184) {
    p[3] = static_cast<std::uint8_t>(0x10 | (cc & 0x0F));
  } else {
    p[3] = static_cast<std::uint8_t>(0x30 | (cc & 0x0F));
    // For 100 payload bytes this is 83: 4 header bytes, the length byte, 83 stuffed bytes and the
    // payload make 188. For 183 it is 0, and the length byte alone fills the gap.
    p[4] = static_cast<std::uint8_t>(183 - n);  // adaptation field length
    if (p[4] > 0) p[5] = 0x00;                  // no adaptation flags, rest is 0xFF stuffing
  }
  std::copy(payload.begin(), payload.begin() + static_cast<long>(n), p.end() - static_cast<long>(n));
  return p;
}

std::vector<Packet> Packetize(std::uint16_t pid, const Bytes& data, std::uint8_t& cc, bool unitStart) {
  std::vector<Packet> out;
  for (std::size_t at = 0; at < data.size(); at += 184) {
    const std::size_t n = std::min<std::size_t>(184, data.size() - at);
    out.push_back(MakePacket(pid, unitStart && at == 0, cc, Bytes(data.begin() + static_cast<long>(at),
                                                                   data.begin() + static_cast<long>(at + n))));
    cc = static_cast<std::uint8_t>((cc + 1) & 0x0F);
  }
  return out;
}

std::vector<Packet> PacketizeStream(std::uint16_t pid, const std::vector<Bytes>& pesList, std::uint8_t& cc) {
  Bytes all;
  std::vector<std::size_t> starts;
  for (const auto& pes : pesList) {
    starts.push_back(all.size());
    all.insert(all.end(), pes.begin(), pes.end());
  }
  std::vector<Packet> out;
  for (std::size_t at = 0; at < all.size(); at += 184) {
    const std::size_t n = std::min<std::size_t>(184, all.size() - at);
    // A PES starting at offset 264 marks the second packet, which covers 184 to 367.
    const bool unitStart =
        std::any_of(starts.begin(), starts.end(), [&](std::size_t s) { return s >= at && s < at + n; });
    out.push_back(MakePacket(pid, unitStart, cc, Bytes(all.begin() + static_cast<long>(at),
                                                        all.begin() + static_cast<long>(at + n))));
    cc = static_cast<std::uint8_t>((cc + 1) & 0x0F);
  }
  return out;
}

Bytes Committed(const AvQueue& queue) {
  Bytes out(static_cast<std::size_t>(queue.CommittedBytes()));
  // Tail and count are read separately, so nothing may consume from the queue meanwhile.
  if (!out.empty()) queue.CopyOut(queue.nTail.load(), out.data(), static_cast<LONG>(out.size()));
  return out;
}

}  // namespace avtest
