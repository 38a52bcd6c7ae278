// The start synchronisation shared by a filter's audio and video data sources:
// the base time stamp every sample time counts from, the media time that base
// stands for, and who has started. lock guards every field and the startEvent
// handle; the pin workers and the A/V control take it briefly. startEvent is
// created and reset by the filter.
#pragma once

#include "platform/win32/CriticalSection.h"
#include "platform/win32/Handle.h"
#include "platform/win32/WinTypes.h"

struct AvStartState {
  static constexpr LONGLONG kNotSet = 0x7FFFFFFFFFFFFFFFLL;
  static constexpr REFERENCE_TIME kNoTime = -0x7FFFFFFFFFFFFFFFLL - 1;
  // Ten seconds of 90 kHz ticks: a first video packet this much earlier than
  // the base moves it back; earlier audio is dropped until it catches up.
  static constexpr LONGLONG kStartWindow = 900000;
  // Between the last sample before a new base and the first after it, so
  // that the last frame before keeps a duration: about one frame.
  static constexpr REFERENCE_TIME kRebaseGap = 400000;

  // The time stamp (90 kHz, unwrapped: it goes on past 2^32) that counts as
  // media time baseTime.
  LONGLONG basePts GUARDED_BY(lock) = kNotSet;
  REFERENCE_TIME baseTime GUARDED_BY(lock) = 0;
  // Moves on with every new base; a source whose times count from an older
  // base keeps its own copy of it until it joins the current one.
  DWORD epoch GUARDED_BY(lock) = 0;
  // The latest decoding stamp either source placed on the current base
  // (unwrapped as basePts), or kNotSet.
  LONGLONG latestStamp GUARDED_BY(lock) = kNotSet;
  // The latest sample time either source handed out since the last Clear:
  // a new base continues after it.
  REFERENCE_TIME lastTime GUARDED_BY(lock) = kNoTime;
  BYTE audioStarted GUARDED_BY(lock) = 0;        // audio passed its start check, or is absent
  BYTE videoStarted GUARDED_BY(lock) = 0;        // video passed its start check, or is absent
  HANDLE startEvent GUARDED_BY(lock) = nullptr;  // manual reset; signalled once both have started
  CCritSec lock;

  AvStartState() = default;
  AvStartState(const AvStartState&) = delete;
  AvStartState& operator=(const AvStartState&) = delete;
  // Closes startEvent when it exists.
  ~AvStartState();

  // Under lock. A new base at stamp, continuing after lastTime (at media
  // time 0 when nothing was handed out since the last Clear).
  void StartBaseLocked(LONGLONG stamp) REQUIRES(lock);
  // Under lock. What a raw stamp is unwrapped against: the latest stamp
  // placed, else the base; kNotSet when neither is set.
  LONGLONG ReferenceLocked() const REQUIRES(lock) { return latestStamp != kNotSet ? latestStamp : basePts; }
  // Under lock. No base; with keepTimeline the next one continues after
  // the times handed out so far (a new stream on a running graph),
  // otherwise it is media time 0 again (a stop).
  void ForgetBaseLocked(bool keepTimeline) REQUIRES(lock);
};

// The 32-bit stamp raw (only its low 32 bits count) unwrapped to the value
// nearest reference: a step of less than 2^31 ticks either way.
LONGLONG UnwrapStamp(LONGLONG raw, LONGLONG reference);
