/*
 * Pairs a counter with a condition variable, so waiters compare counts.
 */
#include "avpath/DataSignal.h"

#include <chrono>

void DataSignal::Signal() {
  {
    // Unlocked, a signal between Wait's check and sleep could be missed.
    std::lock_guard<std::mutex> guard(mutex_);
    count_.fetch_add(1, std::memory_order_release);
  }
  signalled_.notify_all();
}

void DataSignal::Wait(ULONGLONG seen, DWORD timeoutMs) {
  std::unique_lock<std::mutex> guard(mutex_);
  signalled_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return Count() != seen; });
}
