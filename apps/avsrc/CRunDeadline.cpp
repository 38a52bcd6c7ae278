/*
 * Measures a run on a steady clock that starts at construction, and waits for a stop signal no
 * longer than the time left.
 */
#include "apps/avsrc/CRunDeadline.h"

#include "apps/avsrc/CStopSignal.h"

namespace avsrc {

CRunDeadline::CRunDeadline(double durationSeconds) : start_(Clock::now()), durationSeconds_(durationSeconds) {}

double CRunDeadline::Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

bool CRunDeadline::Wait(DWORD intervalMs) {
  DWORD wait = intervalMs;
  if (durationSeconds_ > 0) {
    const double left = durationSeconds_ - Elapsed();
    if (left <= 0) return false;
    // One is added after truncation, so 0.4 ms left waits 1 ms instead of 0.
    if (left * 1000 < wait) wait = static_cast<DWORD>(left * 1000) + 1;
  }
  return !CStopSignal::Wait(wait);
}

}  // namespace avsrc
