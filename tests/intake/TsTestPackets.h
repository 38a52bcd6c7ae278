// Packets for the intake tests: a PID and a sequence number (payload bytes 4
// to 7, little-endian) so that order and completeness can be checked.
#pragma once

#include <array>
#include <cstring>
#include <vector>

#include "transport/TsPacket.h"

using TsPacketBytes = std::array<BYTE, kTsPacketSize>;

inline TsPacketBytes MakeTsPacket(WORD pid, DWORD sequence) {
  TsPacketBytes p{};
  p[0] = 0x47;
  p[1] = static_cast<BYTE>(pid >> 8);
  p[2] = static_cast<BYTE>(pid);
  p[3] = 0x10;
  std::memcpy(&p[4], &sequence, 4);
  for (DWORD i = 8; i < kTsPacketSize; ++i) p[i] = static_cast<BYTE>(sequence + i);
  return p;
}

inline DWORD TsPacketSequence(const BYTE* packet) {
  DWORD sequence;
  std::memcpy(&sequence, packet + 4, 4);
  return sequence;
}

// Consecutive packets of one PID, sequence numbers first .. first + count - 1.
inline std::vector<BYTE> MakeTsPackets(WORD pid, DWORD first, DWORD count) {
  std::vector<BYTE> bytes;
  for (DWORD i = 0; i < count; ++i) {
    const TsPacketBytes p = MakeTsPacket(pid, first + i);
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  return bytes;
}
