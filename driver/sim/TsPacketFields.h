// The timing fields of a transport stream packet that the card reads and
// rewrites on top of the header fields of transport/TsPacket.h: the PCR and
// the PTS and DTS of a PES header. Plain functions on packet bytes, no state.
#pragma once

#include <cstddef>

#include "platform/win32/WinTypes.h"
#include "transport/TsPacket.h"

namespace nubo::ts {

constexpr ULONGLONG kTimestampWrap = 1ull << 33;    // 90 kHz PTS, DTS and PCR base
constexpr ULONGLONG kPcrWrap = kTimestampWrap * 300;  // 27 MHz PCR

bool ReadPcr(const BYTE* p, ULONGLONG* pcr27MHz);
// Moves the PCR on by `ticks` of 90 kHz, across the 33-bit wrap.
void ShiftPcr(BYTE* p, ULONGLONG ticks);

// Where the PTS and DTS of a PES header that starts in this packet lie
// (offsets in the packet, 0 when absent).
struct PesTimestamps {
  size_t pts = 0;
  size_t dts = 0;
};
PesTimestamps FindPesTimestamps(const BYTE* p);
ULONGLONG ReadTimestamp(const BYTE* field);
// Moves a 5-byte PTS or DTS on by `ticks`, across the 33-bit wrap, keeping
// its prefix and marker bits.
void ShiftTimestamp(BYTE* field, ULONGLONG ticks);

}  // namespace nubo::ts
