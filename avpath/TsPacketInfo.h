// What the header check found in one 188-byte TS packet: where its payload
// parts lie and whether a PES packet starts in it. A plain value, cleared for
// every packet by the parser that fills it (intake or playback thread).
#pragma once

#include "platform/win32/WinTypes.h"

struct TsPacketInfo {
  DWORD nOffset1 = 0;       // first payload part: offset in the TS packet
  DWORD nLength1 = 0;       // and length
  BYTE bStartsAtPayload = 0;// locked: a PES start code at the first payload byte
  DWORD nOffset2 = 0;       // second part (the new PES start): offset
  DWORD nLength2 = 0;       // and length, to the end of the TS packet
  DWORD nParts = 0;         // 1, or 2 when part 1 ends a PES packet and part 2 begins the next
  BYTE bUnitStart = 0;      // payload_unit_start_indicator
  BYTE bPrivateStream = 0;  // searching audio found a 0xBD start
};
