// Records and callback types that applications exchange with the filter's
// control interfaces. Each callback type says which thread calls it.
#pragma once

#include "platform/win32/WinTypes.h"

// Every packet taken from the card, before any routing; runs on the reader
// thread and the packet is valid only during the call. The result is ignored.
using PacketCallback = LONG (*)(ULONG pid, const BYTE* packet);

// The decoded video sequence header, as handed to the video-info callback.
// The codes are the sequence header's fields as they stand (MPEG-2: aspect
// ratio 1 square pixels, 2 4:3, 3 16:9, 4 2.21:1; frame rate 1 to 8 for
// 23.976, 24, 25, 29.97, 30, 50, 59.94, 60). For H.264 and HEVC they are the
// MPEG-2 codes of the stream's picture aspect ratio and frame period (0: no
// code fits).
#pragma pack(push, 1)
struct VideoInfo {
  WORD width;   // pixels
  WORD height;  // lines
  BYTE aspectRatioCode;
  BYTE frameRateCode;
};
#pragma pack(pop)
static_assert(sizeof(VideoInfo) == 6);

// Called on the application's thread that applied the A/V PIDs, right after a
// successful video format detection. The result is ignored.
using VideoInfoCallback = LONG (*)(const VideoInfo* info);

// Timeshift events: end of playback (the pins are live again; playback
// thread), a failed write that ended recording (reader thread, or the
// application thread that ended the recording), or a recording that could
// not begin, its file not made (the application thread whose call or pause
// began it). The result is ignored.
enum TimeshiftEvent : ULONG {
  kTimeshiftPlaybackEnded = 0,
  kTimeshiftRecordingFailed = 1,
  kTimeshiftRecordingNotStarted = 2
};
using TimeshiftCallback = LONG (*)(ULONG event);

// The compact satellite tuning record of IAVSrcCtrl SetTuning/GetTuning:
// frequencies in MHz, symbol rate in ksymbol/s, the rest coded as the tuner
// control's setters code them (lnbTone SetLnbKHz, diseqc SetDiseqc).
struct AvTuningRecord {
  LONG frequencyMHz;
  LONG symbolRate;
  LONG lnbTone;
  LONG polarity;
  LONG fec;
  LONG diseqc;
  LONG lnbFrequencyMHz;
};
static_assert(sizeof(AvTuningRecord) == 28);

// A count followed by that many packed 6-byte MAC addresses; the count is the
// number given (or room for entries) on the way in and the number returned
// on the way out. Allocate 4 + 6 x count bytes; sizeof covers one entry.
#pragma pack(push, 1)
struct MacAddressList {
  LONG count;
  BYTE addresses[1][6];
};
#pragma pack(pop)

// Key kinds of SetKey/DeleteKey/GetKeyList: four kinds of key for one PID,
// and the key for every PID.
enum KeyType : LONG { kPidKey1 = 1, kPidKey2 = 2, kPidKey3 = 3, kPidKey4 = 4, kAdapterKey = 5 };

// Bytes of one entry of GetAdapterList; its layout is the driver's.
constexpr ULONG kAdapterListEntrySize = 416;
