// Ctrl-C and friends as a request to stop, taken on the main thread. The
// signals are blocked before any other thread starts, so every thread of the
// filter inherits the mask and none is ever interrupted; the main thread
// collects them with a timed wait.
#pragma once

#include "platform/win32/WinTypes.h"

namespace avsrc {

class CStopSignal {
 public:
  // SIGINT, SIGTERM and SIGHUP blocked, SIGPIPE ignored (a closed pipe is a
  // failed write). Call first in main, before any thread exists.
  static void Install();
  // True once a stop signal has arrived; waits up to timeoutMs for one.
  static bool Wait(DWORD timeoutMs);
  // Without waiting.
  static bool Requested() { return Wait(0); }

 private:
  static bool requested_;
};

}  // namespace avsrc
