// Records and callback types that applications exchange with the filter's
// control interfaces. Callbacks run on the filter's threads (named per type).
#pragma once

#include "platform/win32/WinTypes.h"

// Every packet taken from the card, before any routing; runs on the reader
// thread and the packet is valid only during the call. The result is ignored.
using PacketCallback = LONG (*)(ULONG pid, const BYTE* packet);

// The decoded video sequence header, as handed to the video-info callback.
#pragma pack(push, 1)
struct VideoInfo {
  WORD width;
  WORD height;
  BYTE aspectRatioCode;
  BYTE frameRateCode;
};
#pragma pack(pop)
static_assert(sizeof(VideoInfo) == 6);

// Called on the application's thread that applied the A/V PIDs, right after a
// successful video format detection. The result is ignored.
using VideoInfoCallback = LONG (*)(const VideoInfo* info);

// Timeshift events: end of playback, a failed write that ended recording, or
// a recording that could not begin (its file could not be made).
enum TimeshiftEvent : ULONG {
  kTimeshiftPlaybackEnded = 0,
  kTimeshiftRecordingFailed = 1,
  kTimeshiftRecordingNotStarted = 2
};
using TimeshiftCallback = LONG (*)(ULONG event);

// The compact tuning record of IAVSrcCtrl SetTuning/GetTuning.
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
// number given (or room for entries) on the way in and the number returned on the way out.
#pragma pack(push, 1)
struct MacAddressList {
  LONG count;
  BYTE addresses[1][6];
};
#pragma pack(pop)

// Key kinds of SetKey/DeleteKey/GetKeyList.
enum KeyType : LONG { kPidKey1 = 1, kPidKey2 = 2, kPidKey3 = 3, kPidKey4 = 4, kAdapterKey = 5 };

// One entry of GetAdapterList.
constexpr ULONG kAdapterListEntrySize = 416;
