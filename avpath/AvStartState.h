// The start synchronisation shared by a filter's audio and video data sources:
// the base time stamp every sample time counts from, and who has started.
// lock guards basePts, audioStarted, videoStarted and the startEvent handle;
// the pin workers and the A/V control take it briefly. startEvent is created
// and reset by the filter.
#pragma once

#include "platform/win32/CriticalSection.h"
#include "platform/win32/Handle.h"
#include "platform/win32/WinTypes.h"

struct AvStartState {
  static constexpr LONGLONG kNotSet = 0x7FFFFFFFFFFFFFFFLL;
  // Ten seconds of 90 kHz ticks: a first video packet this much earlier than
  // the base moves it back; earlier audio is dropped until it catches up.
  static constexpr LONGLONG kStartWindow = 900000;

  LONGLONG basePts = kNotSet;  // 90 kHz, 32-bit range; media time 0
  BYTE audioStarted = 0;       // audio passed its start check, or is absent
  BYTE videoStarted = 0;       // video passed its start check, or is absent
  HANDLE startEvent = nullptr; // manual reset; signalled once both have started
  CCritSec lock;

  AvStartState() = default;
  AvStartState(const AvStartState&) = delete;
  AvStartState& operator=(const AvStartState&) = delete;
  // Closes startEvent when it exists.
  ~AvStartState();
};
