// How long a command that streams runs: until its --duration has passed (0:
// no bound) or the user stops it (Ctrl-C, a termination signal). The main
// thread waits in turns; each turn ends early when the end comes sooner.
#pragma once

#include <chrono>

#include "platform/win32/WinTypes.h"

namespace avsrc {

class CRunDeadline {
 public:
  explicit CRunDeadline(double durationSeconds);

  // Waits intervalMs, or only up to the end of the run; false once it is over.
  bool Wait(DWORD intervalMs);
  // Seconds since the run began.
  double Elapsed() const;

 private:
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start_;
  const double durationSeconds_;
};

}  // namespace avsrc
