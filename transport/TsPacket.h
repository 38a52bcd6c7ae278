// The transport-stream packet: its size, the null PID and the header fields
// (PID, unit start, continuity counter, adaptation field) that every reader
// and writer of packets uses. Plain constexpr functions on the packet's
// bytes; no state, callable from any thread.
#pragma once

#include <cstddef>

#include "platform/win32/WinTypes.h"

constexpr DWORD kTsPacketSize = 188;
constexpr BYTE kTsSyncByte = 0x47;
constexpr WORD kNullPid = 0x1FFF;  // also "no PID" in pins, parsers and records
constexpr WORD kTsPidMask = 0x1FFF;

// PID from bytes 1 and 2; no other field of the packet is looked at.
constexpr WORD TsPacketPid(const BYTE* packet) {
  return static_cast<WORD>(((packet[1] & 0x1F) << 8) | packet[2]);
}

// A PES packet or a section starts in this packet.
constexpr bool TsPacketUnitStart(const BYTE* packet) { return (packet[1] & 0x40) != 0; }

constexpr BYTE TsPacketContinuity(const BYTE* packet) { return packet[3] & 0x0F; }
constexpr void SetTsPacketContinuity(BYTE* packet, BYTE counter) {
  packet[3] = static_cast<BYTE>((packet[3] & 0xF0) | (counter & 0x0F));
}

// The two adaptation field control bits: 1 payload only, 2 adaptation field
// only, 3 both, 0 reserved.
constexpr BYTE TsAdaptationControl(const BYTE* packet) { return (packet[3] >> 4) & 3; }
constexpr bool TsPacketHasPayload(const BYTE* packet) { return (packet[3] & 0x10) != 0; }
constexpr bool TsPacketHasAdaptation(const BYTE* packet) { return (packet[3] & 0x20) != 0; }
// An adaptation field with room for its flags byte.
constexpr bool TsPacketHasAdaptationFlags(const BYTE* packet) {
  return TsPacketHasAdaptation(packet) && packet[4] >= 1;
}
constexpr void SetTsDiscontinuityIndicator(BYTE* packet) { packet[5] |= 0x80; }

// Where the payload would start: after the header and, when there is one,
// the adaptation field. Past the packet's end for a malformed field length.
constexpr size_t TsPayloadOffset(const BYTE* packet) {
  return TsPacketHasAdaptation(packet) ? 5u + packet[4] : 4u;
}
