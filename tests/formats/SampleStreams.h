// Reads the bundled sample transport streams for the detection tests: the
// PES bytes of one PID, from its first unit start on, as the A/V parser
// would queue them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/formats/StreamFixtures.h"

namespace samples {

inline std::filesystem::path StreamPath(const std::string& name) {
  return std::filesystem::path(AVSRC_STREAMS_DIR) / name;
}

// Up to maxBytes of the PES packets of pid; empty when the file is missing.
inline fixtures::Bytes PesBytesOfPid(const std::filesystem::path& path, unsigned pid, size_t maxBytes) {
  fixtures::Bytes out;
  std::ifstream in(path, std::ios::binary);
  BYTE packet[188];
  bool started = false;
  while (out.size() < maxBytes && in.read(reinterpret_cast<char*>(packet), sizeof packet)) {
    if (packet[0] != 0x47 || ((unsigned{packet[1]} & 0x1F) << 8 | packet[2]) != pid) continue;
    if (packet[1] & 0x40) started = true;
    const unsigned control = (packet[3] >> 4) & 3;
    if (!started || (control & 1) == 0) continue;
    const size_t payload = 4 + ((control & 2) ? 1 + size_t{packet[4]} : 0);
    if (payload >= sizeof packet) continue;
    out.insert(out.end(), packet + payload, packet + sizeof packet);
  }
  if (out.size() > maxBytes) out.resize(maxBytes);
  return out;
}

}  // namespace samples
