/*
 * Reads and rewrites clock values in place in the bytes of one packet. The shift functions decode
 * through the matching read function, add modulo 2^33 and put back only the clock bits, so flags,
 * markers and packet length stay as they were.
 */
#include "driver/sim/TsPacketFields.h"

namespace nubo::ts {

namespace {

// The adaptation field must have at least 7 bytes: one of flags, whose 0x10 bit announces the PCR,
// and six of PCR.
bool HasPcr(const BYTE* p) { return TsPacketHasAdaptation(p) && p[4] >= 7 && (p[5] & 0x10); }

// Stream ids whose PES header has no optional fields.
bool HasOptionalHeader(BYTE streamId) {
  switch (streamId) {
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
      return false;
    default:
      return streamId >= 0xBD;
  }
}

}  // namespace

bool ReadPcr(const BYTE* p, ULONGLONG* pcr) {
  if (!HasPcr(p)) return false;
  const ULONGLONG base = (ULONGLONG{p[6]} << 25) | (ULONGLONG{p[7]} << 17) | (ULONGLONG{p[8]} << 9) |
                         (ULONGLONG{p[9]} << 1) | (p[10] >> 7);
  *pcr = base * 300 + (((p[10] & 0x01u) << 8) | p[11]);
  return true;
}

void ShiftPcr(BYTE* p, ULONGLONG ticks) {
  ULONGLONG pcr;
  if (!ReadPcr(p, &pcr)) return;
  // The shift is in whole 90 kHz ticks, so the division drops the extension here and its bits in
  // p[10] and p[11] are left alone.
  const ULONGLONG base = (pcr / 300 + ticks) % kTimestampWrap;
  p[6] = static_cast<BYTE>(base >> 25);
  p[7] = static_cast<BYTE>(base >> 17);
  p[8] = static_cast<BYTE>(base >> 9);
  p[9] = static_cast<BYTE>(base >> 1);
  p[10] = static_cast<BYTE>(((base & 1) << 7) | (p[10] & 0x7F));
}

PesTimestamps FindPesTimestamps(const BYTE* p) {
  PesTimestamps found;
  if (!TsPacketUnitStart(p) || !TsPacketHasPayload(p)) return found;
  const size_t at = TsPayloadOffset(p);
  if (at + 9 > kTsPacketSize) return found;
  const BYTE* pes = p + at;
  if (pes[0] || pes[1] || pes[2] != 1 || !HasOptionalHeader(pes[3]) || (pes[6] & 0xC0) != 0x80) return found;
  const BYTE flags = pes[7] >> 6;
  // A PTS fills bytes 9 to 13 of the PES header and a DTS bytes 14 to 18. One that would run past
  // the packet end counts as absent.
  if (flags & 2 && at + 14 <= kTsPacketSize) found.pts = at + 9;
  if (flags == 3 && at + 19 <= kTsPacketSize) found.dts = at + 14;
  return found;
}

ULONGLONG ReadTimestamp(const BYTE* f) {
  return (ULONGLONG(f[0] & 0x0E) << 29) | (ULONGLONG(f[1]) << 22) | (ULONGLONG(f[2] & 0xFE) << 14) |
         (ULONGLONG(f[3]) << 7) | (f[4] >> 1);
}

void ShiftTimestamp(BYTE* f, ULONGLONG ticks) {
  const ULONGLONG t = (ReadTimestamp(f) + ticks) % kTimestampWrap;
  f[0] = static_cast<BYTE>((f[0] & 0xF1) | ((t >> 29) & 0x0E));
  f[1] = static_cast<BYTE>(t >> 22);
  f[2] = static_cast<BYTE>((f[2] & 0x01) | ((t >> 14) & 0xFE));
  f[3] = static_cast<BYTE>(t >> 7);
  f[4] = static_cast<BYTE>((f[4] & 0x01) | ((t << 1) & 0xFE));
}

}  // namespace nubo::ts
