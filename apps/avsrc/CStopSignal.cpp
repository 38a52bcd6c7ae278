#include "apps/avsrc/CStopSignal.h"

#include <errno.h>
#include <signal.h>
#include <time.h>

namespace avsrc {

bool CStopSignal::requested_ = false;

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void CStopSignal::Install() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A file size limit is a write error with its reason (the timeshift file
  // ends, the picture goes on live), not the end of the process.
  signal(SIGXFSZ, SIG_IGN);
}

bool CStopSignal::Wait(DWORD timeoutMs) {
  if (requested_) return true;
  const sigset_t set = StopSignals();
  timespec timeout{static_cast<time_t>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000000L};
  // sigtimedwait may return early on EINTR; a short wait is then fine for the callers' loops.
  if (sigtimedwait(&set, nullptr, &timeout) > 0) requested_ = true;
  return requested_;
}

}  // namespace avsrc
