// Compiled, not run, by the clang build's tests: without HOLD_LOCK a guarded
// field is read with no lock held and the analysis must fail the compile;
// with it, the scoped lock satisfies the analysis.
#include "platform/win32/CriticalSection.h"

struct Counter {
  CCritSec lock;
  int value GUARDED_BY(lock) = 0;
};

int Read(Counter& counter) {
#ifdef HOLD_LOCK
  CAutoLock hold(&counter.lock);
#endif
  return counter.value;
}
