// The recording's time-to-offset index: the presentation times of the
// reference PID's PES packets against their file offsets, a few entries a
// second, on one time line that only rises (90 kHz ticks from the
// recording's start; a jump of the stream's clock counts as no time).
// With it the engine tells where in the file a time lies, and how far
// behind live a delivered sample is. It also keeps the offsets where the
// recording lost packets, since the file itself shows no gap. The reader
// thread adds (Note, NoteGap); the playback thread and application threads
// ask. lock_ guards everything.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win32/WinTypes.h"

class CTimeshiftIndex {
 public:
  // 90 kHz ticks.
  static constexpr LONGLONG kSecond = 90000;
  // Entries at least this far apart, except at a video sequence header.
  static constexpr LONGLONG kEntrySpacing = kSecond / 2;
  static constexpr LONGLONG kHeaderSpacing = kSecond / 5;
  // A step of the stream's clock larger than this is a jump, not time passing.
  static constexpr LONGLONG kJump = 10 * kSecond;
  // NextGap when no gap lies ahead.
  static constexpr ULONGLONG kNoGap = ~0ull;

  // The PTS (its low 32 bits, as the pins hand it out) of a packet that
  // starts a PES packet carrying one; false for any other packet.
  // *sequenceHeader tells whether an MPEG video sequence header follows the
  // PES header in this packet.
  static bool PesStartPts(const BYTE* packet, DWORD* pts, bool* sequenceHeader);
  // How far the PTS `to` lies after `from`, both low 32 bits, in ticks.
  static LONGLONG PtsDistance(DWORD from, DWORD to) { return static_cast<int32_t>(to - from); }

  // A new recording: nothing is known.
  void Reset();
  // A packet of the reference PID with a PTS, at `offset` in the file.
  void Note(DWORD pts, ULONGLONG offset, bool sequenceHeader);
  // Packets went missing before the packet at `offset`: the one stored there
  // does not follow the one before it. Offsets only rise.
  void NoteGap(ULONGLONG offset);
  // The first gap at or after `offset`, or kNoGap.
  ULONGLONG NextGap(ULONGLONG offset) const;

  // Whether anything has been noted.
  bool Known() const;
  // The time line's newest time: live.
  LONGLONG LiveTime() const;
  // The time of a PTS seen at `offset` of the file (the entry before it
  // gives the way through jumps of the clock); -1 when nothing is known.
  LONGLONG TimeAt(ULONGLONG offset, DWORD pts) const;
  // The time of a PTS seen near live; -1 when nothing is known.
  LONGLONG TimeNearLive(DWORD pts) const;
  // The offset of the last entry at or before `time` (the first entry for
  // an earlier time).
  ULONGLONG OffsetAt(LONGLONG time) const;

 private:
  struct Entry {
    LONGLONG time;
    DWORD pts;
    ULONGLONG offset;
  };
  // A PTS near a known one, as a time; the known time when they are a jump apart.
  static LONGLONG Near(LONGLONG time, DWORD pts, DWORD seen);

  mutable std::mutex lock_;
  std::vector<Entry> entries_;  // rising in time and offset
  std::vector<ULONGLONG> gaps_;  // rising
  bool known_ = false;
  DWORD lastPts_ = 0;
  LONGLONG lastTime_ = 0;   // the time of lastPts_; pictures out of order may step it back
  LONGLONG liveTime_ = 0;   // the highest time so far
};
