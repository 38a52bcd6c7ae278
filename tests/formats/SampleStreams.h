// Reads the bundled sample transport streams for the detection tests: the
// PES bytes of one PID, from its first unit start on, as the A/V parser
// would queue them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/formats/StreamFixtures.h"
#include "transport/TsPacket.h"

namespace samples {

inline std::filesystem::path StreamPath(const std::string& name) {
  return std::filesystem::path(AVSRC_STREAMS_DIR) / name;
}

// Up to maxBytes of the PES packets of pid; empty when the file is missing.
inline fixtures::Bytes PesBytesOfPid(const std::filesystem::path& path, unsigned pid, size_t maxBytes) {
  fixtures::Bytes out;
  std::ifstream in(path, std::ios::binary);
  BYTE packet[kTsPacketSize];
  bool started = false;
  while (out.size() < maxBytes && in.read(reinterpret_cast<char*>(packet), sizeof packet)) {
    if (packet[0] != kTsSyncByte || TsPacketPid(packet) != pid) continue;
    if (TsPacketUnitStart(packet)) started = true;
    if (!started || !TsPacketHasPayload(packet)) continue;
    const size_t payload = TsPayloadOffset(packet);
    if (payload >= sizeof packet) continue;
    out.insert(out.end(), packet + payload, packet + sizeof packet);
  }
  if (out.size() > maxBytes) out.resize(maxBytes);
  return out;
}

}  // namespace samples
