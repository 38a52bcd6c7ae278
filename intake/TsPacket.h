// Transport-stream packet constants and the PID extraction shared by the
// intake's classes. No state.
#pragma once

#include "platform/win32/WinTypes.h"

constexpr DWORD kTsPacketSize = 188;
constexpr WORD kNullPid = 0x1FFF;

// PID from bytes 1 and 2; no other field of the packet is looked at.
inline WORD TsPacketPid(const BYTE* packet) {
  return static_cast<WORD>(((packet[1] & 0x1F) << 8) | packet[2]);
}
