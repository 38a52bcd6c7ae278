#include "tests/apps/muxsink/TsPesReader.h"

#include <fstream>
#include <iterator>

#include "transport/TsPacket.h"

namespace {

int64_t ReadTimeStamp(const uint8_t* p) {
  // The masks and shifts drop the marker bits between the three parts of the 33-bit value: 21 00
  // 05 BF 21 gives 65536 + 24448 + 16 = 90000.
  return (int64_t{p[0] & 0x0E} << 29) | (int64_t{p[1]} << 22) | (int64_t{p[2] & 0xFE} << 14) | (int64_t{p[3]} << 7) |
         (p[4] >> 1);
}

bool Finish(std::vector<uint8_t>& bytes, std::vector<PesPacket>& out) {
  if (bytes.size() < 9 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1) return false;
  PesPacket packet;
  packet.payloadOffset = 9 + size_t{bytes[8]};
  if (packet.payloadOffset > bytes.size()) return false;
  const uint8_t flags = bytes[7];
  if ((flags & 0x80) != 0) {
    packet.hasPts = true;
    packet.pts = ReadTimeStamp(&bytes[9]);
  }
  if ((flags & 0x40) != 0) {
    packet.hasDts = true;
    packet.dts = ReadTimeStamp(&bytes[14]);
  }
  packet.pes = std::move(bytes);
  out.push_back(std::move(packet));
  return true;
}

}  // namespace

std::vector<PesPacket> ReadPesPackets(const std::string& path, int pid) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<PesPacket> out;
  std::vector<uint8_t> current;
  bool collecting = false;
  for (size_t at = 0; at + kTsPacketSize <= ts.size(); at += kTsPacketSize) {
    const uint8_t* p = &ts[at];
    if (p[0] != kTsSyncByte || TsPacketPid(p) != pid) continue;
    const bool start = TsPacketUnitStart(p);
    const int adaptation = TsAdaptationControl(p);
    size_t offset = 4;
    if (adaptation == 2) continue;
    if (adaptation == 3) offset += 1 + size_t{p[4]};
    if (offset >= kTsPacketSize) continue;
    if (start) {
      if (collecting) Finish(current, out);
      current.clear();
      collecting = true;
    }
    if (collecting) current.insert(current.end(), p + offset, p + kTsPacketSize);
  }
  if (collecting) Finish(current, out);
  return out;
}
