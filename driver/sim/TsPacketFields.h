// The fields of a 188-byte transport stream packet that the card reads and
// rewrites: PID, continuity counter, PCR, the PTS and DTS of a PES header,
// the discontinuity indicator. Plain functions on packet bytes, no state.
#pragma once

#include <cstddef>

#include "platform/win32/WinTypes.h"

namespace nubo::ts {

constexpr BYTE kSync = 0x47;
constexpr ULONGLONG kTimestampWrap = 1ull << 33;    // 90 kHz PTS, DTS and PCR base
constexpr ULONGLONG kPcrWrap = kTimestampWrap * 300;  // 27 MHz PCR

inline WORD PidOf(const BYTE* p) { return static_cast<WORD>(((p[1] & 0x1F) << 8) | p[2]); }
inline bool HasPayload(const BYTE* p) { return (p[3] & 0x10) != 0; }
inline BYTE ContinuityOf(const BYTE* p) { return p[3] & 0x0F; }
inline void SetContinuity(BYTE* p, BYTE cc) { p[3] = static_cast<BYTE>((p[3] & 0xF0) | (cc & 0x0F)); }
// An adaptation field with room for its flags byte.
inline bool HasAdaptationFlags(const BYTE* p) { return (p[3] & 0x20) && p[4] >= 1; }
inline void SetDiscontinuityIndicator(BYTE* p) { p[5] |= 0x80; }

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
