// Holds samples back until their time is due on the wall clock, as a
// renderer's clock would: a source that can deliver faster than real time
// (timeshift playback from a file) then plays at the stream's own pace. The
// first timed sample after Reanchor is due at once; later ones at their time
// relative to it. A jump of more than kMaxLead ahead re-anchors instead of
// waiting. Called on the pins' streaming threads (Wait) and the
// application's (Reanchor, Cancel); mutex_ guards everything.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/win32/WinTypes.h"

class CSamplePacer {
 public:
  static constexpr REFERENCE_TIME kMaxLead = 10'000'000;  // one second

  // The next timed sample is "now" (a run starts, a discontinuity).
  void Reanchor();
  // Blocks until the time given (100-ns units) is due, or Cancel.
  void Wait(REFERENCE_TIME start);
  // Ends every wait at once, and makes waits return at once until Reanchor.
  void Cancel();

 private:
  using Clock = std::chrono::steady_clock;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool anchored_ = false;
  bool cancelled_ = false;
  REFERENCE_TIME anchorTime_ = 0;
  Clock::time_point anchorClock_{};
};
