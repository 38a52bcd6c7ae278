/*
 * Builds a recursive lock from a std::mutex constructed in the section's own storage, an owner id
 * and a depth: a thread locks the mutex on its first entry and unlocks it when the matching last
 * leave brings the depth to 0. Initialization must come before any other call.
 */
#include "platform/win32/CriticalSection.h"

#include <new>

#include "platform/win32/Thread.h"

namespace {
std::mutex& MutexOf(LPCRITICAL_SECTION section) {
  return *std::launder(reinterpret_cast<std::mutex*>(section->storage));
}
}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  new (section->storage) std::mutex();
  new (&section->OwningThread) std::atomic<DWORD>(0);
  section->RecursionCount = 0;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) { MutexOf(section).~mutex(); }

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  const DWORD self = GetCurrentThreadId();
  // Relaxed order is enough: only this thread stores its own id, so a stale value cannot match.
  if (section->OwningThread.load(std::memory_order_relaxed) == self) {
    ++section->RecursionCount;
    return;
  }
  MutexOf(section).lock();
  section->OwningThread.store(self, std::memory_order_relaxed);
  section->RecursionCount = 1;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  const DWORD self = GetCurrentThreadId();
  if (section->OwningThread.load(std::memory_order_relaxed) == self) {
    ++section->RecursionCount;
    return TRUE;
  }
  if (!MutexOf(section).try_lock()) return FALSE;
  section->OwningThread.store(self, std::memory_order_relaxed);
  section->RecursionCount = 1;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (section->OwningThread.load(std::memory_order_relaxed) != GetCurrentThreadId()) return;
  if (--section->RecursionCount == 0) {
    // Cleared before the unlock, since afterwards another thread may already have stored its id.
    section->OwningThread.store(0, std::memory_order_relaxed);
    MutexOf(section).unlock();
  }
}

bool CCritSec::IsHeldByCurrentThread() const {
  return section_.OwningThread.load(std::memory_order_relaxed) == GetCurrentThreadId();
}
