/*
 * Blocks a caller until a sample's time is due, measured from a pair of stream time and
 * steady-clock time that Wait records at the first sample.
 */
#include "apps/muxsink/CSamplePacer.h"

void CSamplePacer::Reanchor() {
  std::lock_guard<std::mutex> guard(mutex_);
  anchored_ = false;
  cancelled_ = false;
}

void CSamplePacer::Cancel() {
  std::lock_guard<std::mutex> guard(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

void CSamplePacer::Wait(REFERENCE_TIME start) {
  std::unique_lock<std::mutex> guard(mutex_);
  if (cancelled_) return;
  const Clock::time_point now = Clock::now();
  if (!anchored_) {
    anchored_ = true;
    anchorTime_ = start;
    anchorClock_ = now;
    return;
  }
  // Dividing by 10 turns 100-ns units into microseconds: a start 400000 past anchorTime_ is due 40
  // ms after anchorClock_.
  const auto due = anchorClock_ + std::chrono::microseconds((start - anchorTime_) / 10);
  if (due - now > std::chrono::microseconds(kMaxLead / 10)) {
    // Far ahead: a jump of the stream's times, not a sample to wait for.
    anchorTime_ = start;
    anchorClock_ = now;
    return;
  }
  changed_.wait_until(guard, due, [this] { return cancelled_; });
}
