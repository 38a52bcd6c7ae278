// The news that data arrived, and a wait for it: a feeder (the reader thread
// at the end of a pass, a data pin buffer passing half full, a stop) signals,
// and a pin worker whose fill found nothing waits for a signal after the
// count it read before the fill, so none is missed. Any thread; mutex_ guards
// only the wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/win32/WinTypes.h"

class DataSignal {
 public:
  void Signal();
  ULONGLONG Count() const { return count_.load(std::memory_order_acquire); }
  // Until a Signal after `seen`, or timeoutMs, whichever comes first.
  void Wait(ULONGLONG seen, DWORD timeoutMs);

 private:
  std::atomic<ULONGLONG> count_{0};
  std::mutex mutex_;
  std::condition_variable signalled_;  // mutex_
};
