// Recursive critical sections as on Windows, the base-class wrappers CCritSec
// and CAutoLock (a capability and its scoped holder for clang's analysis),
// and CritCheckIn for asserting that a lock is held.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/win32/ThreadSafety.h"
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
class CAPABILITY("mutex") CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&section_); }
  ~CCritSec() { DeleteCriticalSection(&section_); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() ACQUIRE() { EnterCriticalSection(&section_); }
  void Unlock() RELEASE() { LeaveCriticalSection(&section_); }
  // True when the lock was free (or is this thread's already) and is now held.
  bool TryLock() TRY_ACQUIRE(true) { return TryEnterCriticalSection(&section_) != FALSE; }
  bool IsHeldByCurrentThread() const;

 private:
  mutable CRITICAL_SECTION section_;
};

// Holds a CCritSec for its scope.
class SCOPED_CAPABILITY CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) ACQUIRE(lock) : lock_(lock) { lock_->Lock(); }
  ~CAutoLock() RELEASE() { lock_->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* lock_;
};

// Holds a CCritSec for its scope when given one; null holds nothing. The
// analysis has no lock that may not be taken, so this is no scoped capability.
class CAutoLockIf {
 public:
  explicit CAutoLockIf(CCritSec* lock) NO_THREAD_SAFETY_ANALYSIS : lock_(lock) {
    if (lock_ != nullptr) lock_->Lock();
  }
  ~CAutoLockIf() NO_THREAD_SAFETY_ANALYSIS {
    if (lock_ != nullptr) lock_->Unlock();
  }
  CAutoLockIf(const CAutoLockIf&) = delete;
  CAutoLockIf& operator=(const CAutoLockIf&) = delete;

 private:
  CCritSec* lock_;
};

// TRUE when the calling thread holds the lock.
inline BOOL CritCheckIn(const CCritSec* lock) { return lock->IsHeldByCurrentThread() ? TRUE : FALSE; }
