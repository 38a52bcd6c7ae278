// The PES packets of one PID of a transport stream, read straight from the
// file for comparison with what the A/V pins deliver: each packet's payload
// (without PES header) and its PTS.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/WinTypes.h"

namespace filter_test {

struct PesPacket {
  std::vector<BYTE> payload;
  bool hasPts = false;
  std::uint64_t pts = 0;  // 33 bits
};

std::vector<PesPacket> PesPacketsOfPid(const std::vector<BYTE>& stream, WORD pid);
// The payloads one after another.
std::vector<BYTE> Concatenated(const std::vector<PesPacket>& packets);

}  // namespace filter_test
