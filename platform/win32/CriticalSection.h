// Recursive critical sections as on Windows, the base-class wrappers CCritSec
// and CAutoLock, and CritCheckIn for asserting that a lock is held.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/win32/WinTypes.h"

struct CRITICAL_SECTION {
  alignas(std::mutex) unsigned char storage[sizeof(std::mutex)];
  std::atomic<DWORD> OwningThread;  // 0 when free; only the owner writes it
  LONG RecursionCount;              // touched only by the owner
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);

// A critical section owned by an object; any thread may lock it, recursively.
class CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&section_); }
  ~CCritSec() { DeleteCriticalSection(&section_); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() { EnterCriticalSection(&section_); }
  void Unlock() { LeaveCriticalSection(&section_); }
  // True when the lock was free (or is this thread's already) and is now held.
  bool TryLock() { return TryEnterCriticalSection(&section_) != FALSE; }
  bool IsHeldByCurrentThread() const;

 private:
  mutable CRITICAL_SECTION section_;
};

// Holds a CCritSec for its scope.
class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : lock_(lock) { lock_->Lock(); }
  ~CAutoLock() { lock_->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* lock_;
};

// TRUE when the calling thread holds the lock.
inline BOOL CritCheckIn(const CCritSec* lock) { return lock->IsHeldByCurrentThread() ? TRUE : FALSE; }
