// Records of the card's transport-stream path: opening streams, starting
// streaming, the shared ring-queue header, the PID mask and the stream state.
// Plain little-endian layouts; no locks. The ring header is shared with the
// card's thread: each side moves only its own offset, by single aligned
// 32-bit stores (use std::atomic_ref on the fields).
#pragma once

#include <cstddef>

#include "platform/win32/WinTypes.h"

// Stream type codes of the records. The filter uses the same codes for its
// pins' kinds and its parsers' streams.
constexpr DWORD kNuboStreamVideo = 1;
constexpr DWORD kNuboStreamAudio = 2;
constexpr DWORD kNuboStreamIp = 4;
constexpr DWORD kNuboStreamTs = 0x400;

// Passed to NuboAdapterOpenStreams / NuboAdapterCloseStreams (352 bytes).
struct StreamRecord {
  DWORD dwStreamType;       // kNuboStream*
  DWORD dwPid0;             // 0x1FFF when unused
  DWORD dwPid1;             // 0x1FFF when unused
  DWORD dwPid2;             // 0x1FFF when unused
  DWORD adwReserved0[15];
  DWORD dwPid3;             // 0x1FFF when unused
  DWORD adwReserved1[68];
};

// Passed to NuboAdapterStreamingStart / NuboAdapterStreamingStop (32 bytes).
struct StreamingRecord {
  DWORD dwStreamType;
  DWORD dwParameter;        // every caller passes 1
  DWORD adwReserved[6];
};

// Header of ring queue 10. The data area starts dwDataOffset bytes after the
// header and holds dwSize bytes, a whole number of 188-byte packets. Equal
// offsets mean empty; the card keeps one packet free so full never looks empty.
struct RingQueueHeader {
  DWORD dwOverflowCount;    // packets the card dropped for a full ring (wraps); a card that does not count leaves 0
  DWORD dwReserved0;
  DWORD dwWriteOffset;      // moved by the card only, after the bytes are written
  DWORD dwReadOffset;       // moved by the reader only
  DWORD dwReserved1;
  DWORD dwSize;             // bytes in the data area
  DWORD adwReserved2[42];
  DWORD dwDataOffset;       // from the header's start to the data area
  DWORD adwReserved3[15];
};

constexpr DWORD kNuboMaxMaskPids = 39;

// These two records put 32-bit fields at offsets that are not multiples of 4.
#pragma pack(push, 1)

// Passed to NuboAdapterMaskPidSetExtra (90 bytes).
struct PidMaskRecord {
  DWORD dwStreamType;              // always 0x400
  DWORD dwPidCount;                // 0 to 39
  WORD awPids[kNuboMaxMaskPids];   // slots after the count are 0
  DWORD dwOperation;               // 1 add, 0 remove
};

// Passed to NuboAdapterGetStreamState (94 bytes).
struct StreamStateRecord {
  DWORD dwStreamType;              // in: 0x400, 4, 1 or 2
  BYTE abReserved[8];
  BYTE bOpen;                      // out
  BYTE bRunning;                   // out
  WORD wPidCount;                  // in: capacity of awPids; out: PIDs on the stream
  WORD awPids[kNuboMaxMaskPids];   // out: the first min(capacity, count) PIDs
};

#pragma pack(pop)

static_assert(sizeof(StreamRecord) == 352);
static_assert(offsetof(StreamRecord, dwStreamType) == 0);
static_assert(offsetof(StreamRecord, dwPid0) == 4);
static_assert(offsetof(StreamRecord, dwPid1) == 8);
static_assert(offsetof(StreamRecord, dwPid2) == 12);
static_assert(offsetof(StreamRecord, dwPid3) == 76);

static_assert(sizeof(StreamingRecord) == 32);
static_assert(offsetof(StreamingRecord, dwStreamType) == 0);
static_assert(offsetof(StreamingRecord, dwParameter) == 4);

static_assert(sizeof(RingQueueHeader) == 256 && alignof(RingQueueHeader) == 4);
static_assert(offsetof(RingQueueHeader, dwWriteOffset) == 8);
static_assert(offsetof(RingQueueHeader, dwReadOffset) == 12);
static_assert(offsetof(RingQueueHeader, dwSize) == 20);
static_assert(offsetof(RingQueueHeader, dwDataOffset) == 192);

static_assert(sizeof(PidMaskRecord) == 90);
static_assert(offsetof(PidMaskRecord, dwStreamType) == 0);
static_assert(offsetof(PidMaskRecord, dwPidCount) == 4);
static_assert(offsetof(PidMaskRecord, awPids) == 8);
static_assert(offsetof(PidMaskRecord, dwOperation) == 86);

static_assert(sizeof(StreamStateRecord) == 94);
static_assert(offsetof(StreamStateRecord, dwStreamType) == 0);
static_assert(offsetof(StreamStateRecord, abReserved) == 4);
static_assert(offsetof(StreamStateRecord, bOpen) == 12);
static_assert(offsetof(StreamStateRecord, bRunning) == 13);
static_assert(offsetof(StreamStateRecord, wPidCount) == 14);
static_assert(offsetof(StreamStateRecord, awPids) == 16);
