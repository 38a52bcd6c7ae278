/*
 * Walks a transport stream on a fixed packet grid and gathers one PID's payload bytes in a buffer.
 * Each unit start hands the buffer to Finish, which strips the header and empties it; the end of
 * the stream does the same for the last unit. Payload before the first unit start is dropped.
 */
#include "tests/filter/PesReference.h"

#include "transport/TsPacket.h"

namespace filter_test {

namespace {
void Finish(std::vector<BYTE>& pes, std::vector<PesPacket>& out) {
  if (pes.size() >= 9 && pes[0] == 0 && pes[1] == 0 && pes[2] == 1) {
    // pes[8] counts the header bytes after the first nine: 5 puts the payload at offset 14.
    const size_t header = 9 + size_t{pes[8]};
    if (header <= pes.size()) {
      PesPacket packet;
      if ((pes[7] & 0x80) != 0 && pes.size() >= 14) {
        packet.hasPts = true;
        // Masks and shifts drop the marker bits: bytes 21 00 05 BF 21 (hex) give 65536 + 24448 +
        // 16 = 90000.
        packet.pts = (std::uint64_t{pes[9] & 0x0Eu} << 29) | (std::uint64_t{pes[10]} << 22) |
                     (std::uint64_t{pes[11] & 0xFEu} << 14) | (std::uint64_t{pes[12]} << 7) | (pes[13] >> 1);
      }
      packet.payload.assign(pes.begin() + static_cast<std::ptrdiff_t>(header), pes.end());
      out.push_back(std::move(packet));
    }
  }
  // Emptied even when the unit was rejected, so its bytes cannot run into the next one.
  pes.clear();
}

}  // namespace

std::vector<PesPacket> PesPacketsOfPid(const std::vector<BYTE>& stream, WORD pid) {
  std::vector<PesPacket> out;
  std::vector<BYTE> pes;
  bool started = false;
  for (size_t at = 0; at + kTsPacketSize <= stream.size(); at += kTsPacketSize) {
    const BYTE* p = stream.data() + at;
    if (p[0] != kTsSyncByte || TsPacketPid(p) != pid) continue;
    const bool unitStart = TsPacketUnitStart(p);
    if (!TsPacketHasPayload(p)) continue;
    const size_t payload = TsPayloadOffset(p);
    if (payload >= kTsPacketSize) continue;
    if (unitStart) {
      if (started) Finish(pes, out);
      started = true;
    }
    if (started) pes.insert(pes.end(), p + payload, p + kTsPacketSize);
  }
  if (started) Finish(pes, out);
  return out;
}

std::vector<BYTE> Concatenated(const std::vector<PesPacket>& packets) {
  std::vector<BYTE> out;
  for (const PesPacket& packet : packets) out.insert(out.end(), packet.payload.begin(), packet.payload.end());
  return out;
}

}  // namespace filter_test
