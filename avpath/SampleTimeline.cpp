#include "avpath/SampleTimeline.h"

#include "platform/win32/Time.h"

namespace {

constexpr LONGLONG kTicksPerMs = 90;

REFERENCE_TIME ToMediaTime(LONGLONG ticks) { return ticks * 1000 / 9; }

}  // namespace

LONGLONG SampleTimeline::Follow(AvStartState& s, LONGLONG raw, DWORD now, SamplePlacement* placement, bool* joined) {
  if (lastStamp_ == AvStartState::kNotSet) {
    // The first stamp since a start: on the current base, beside the other source's.
    const LONGLONG reference = s.ReferenceLocked();
    epoch_ = s.epoch;
    return reference == AvStartState::kNotSet ? raw : UnwrapStamp(raw, reference);
  }
  const LONGLONG step = UnwrapStamp(raw, lastStamp_) - lastStamp_;
  const LONGLONG allowance = kMaxStepAhead + static_cast<LONGLONG>(now - lastTick_) * kTicksPerMs;
  if (step >= -kMaxStepBack && step <= allowance) return lastStamp_ + step;

  placement->discontinuity = true;
  // The other source may have re-based on this new clock already: join it.
  if (epoch_ != s.epoch && s.latestStamp != AvStartState::kNotSet) {
    const LONGLONG candidate = UnwrapStamp(raw, s.latestStamp);
    const LONGLONG distance = candidate - s.latestStamp;
    if (distance > -AvStartState::kStartWindow && distance < AvStartState::kStartWindow) {
      epoch_ = s.epoch;
      *joined = true;
      return candidate;
    }
  }
  s.StartBaseLocked(raw);
  epoch_ = s.epoch;
  return raw;
}

SamplePlacement SampleTimeline::Place(const PesTimestamps& ts) {
  SamplePlacement placement;
  if (shared_ == nullptr) return placement;
  const auto pts = static_cast<LONGLONG>(ts.pts);
  const LONGLONG raw = ts.hasDts ? static_cast<LONGLONG>(ts.dts) : pts;
  const DWORD now = GetTickCount();
  AvStartState& s = *shared_;
  CAutoLock lock(&s.lock);
  const DWORD generation = generation_.load(std::memory_order_acquire);
  if (generation != takenGeneration_) {
    // Taken from the queue before a reset: the old stream's, not to go out.
    placement.deliver = false;
    return placement;
  }
  if (generation != seenGeneration_) {
    seenGeneration_ = generation;
    lastStamp_ = AvStartState::kNotSet;
    lastTime_ = AvStartState::kNoTime;
  }
  bool joined = false;
  const LONGLONG stamp = Follow(s, raw, now, &placement, &joined);
  if (epoch_ == s.epoch) {
    // Only a reset between the start check and this sample leaves no base.
    if (s.basePts == AvStartState::kNotSet) {
      s.StartBaseLocked(stamp);
      epoch_ = s.epoch;
    }
    base_ = s.basePts;
    baseTime_ = s.baseTime;
  }
  REFERENCE_TIME decodeTime = baseTime_ + ToMediaTime(stamp - base_);
  lastStamp_ = stamp;
  lastTick_ = now;
  if (lastTime_ != AvStartState::kNoTime && decodeTime <= lastTime_) {
    if (!video_) {
      // Audio of the new base from before what this pin already played.
      placement.deliver = false;
      return placement;
    }
    if (joined) {
      // Video joins a base audio started ahead of it: move the base back so
      // that video goes on rising; audio's next times move on by as much.
      const LONGLONG behind = (lastTime_ - decodeTime + AvStartState::kRebaseGap) * 9 / 1000 + 1;
      s.basePts -= behind;
      base_ = s.basePts;
      decodeTime = baseTime_ + ToMediaTime(stamp - base_);
    }
  }
  lastTime_ = decodeTime;
  if (epoch_ == s.epoch && (s.latestStamp == AvStartState::kNotSet || stamp > s.latestStamp)) s.latestStamp = stamp;
  placement.start = baseTime_ + ToMediaTime(stamp + (UnwrapStamp(pts, raw) - raw) - base_);
  if (s.lastTime == AvStartState::kNoTime || placement.start > s.lastTime) s.lastTime = placement.start;
  return placement;
}
