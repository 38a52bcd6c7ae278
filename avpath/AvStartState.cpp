/*
 * Sets, forgets and extends the shared time base. StartBaseLocked and ForgetBaseLocked both raise
 * epoch, so a source can tell its copied base is old.
 */
#include "avpath/AvStartState.h"

#include <cstdint>

AvStartState::~AvStartState() {
  if (startEvent != nullptr) CloseHandle(startEvent);
}

void AvStartState::StartBaseLocked(LONGLONG stamp) {
  basePts = stamp;
  baseTime = lastTime == kNoTime ? 0 : lastTime + kRebaseGap;
  latestStamp = stamp;
  ++epoch;
}

void AvStartState::ForgetBaseLocked(bool keepTimeline) {
  basePts = kNotSet;
  latestStamp = kNotSet;
  ++epoch;
  if (!keepTimeline) {
    baseTime = 0;
    lastTime = kNoTime;
  }
}

LONGLONG UnwrapStamp(LONGLONG raw, LONGLONG reference) {
  // The signed difference crosses the wrap: raw 5 against 0xFFFFFFFB steps by 10, to 0x100000005.
  const auto step = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw) - static_cast<std::uint32_t>(reference));
  return reference + step;
}
