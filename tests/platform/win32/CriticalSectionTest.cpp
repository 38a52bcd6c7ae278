// Recursive critical sections: re-entry by the owner, exclusion of others.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win32/CriticalSection.h"
#include "platform/win32/Event.h"

// These tests take the recursive lock twice on purpose; the analysis knows no recursion.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Ownership must be counted, not merely flagged: after two Locks, one Unlock still leaves the
// caller as owner, and CritCheckIn turns false only at the second.
TEST(CriticalSection, OwnerMayEnterRecursively) {
  CCritSec lock;
  EXPECT_FALSE(CritCheckIn(&lock));
  lock.Lock();
  lock.Lock();
  EXPECT_TRUE(CritCheckIn(&lock));
  lock.Unlock();
  EXPECT_TRUE(CritCheckIn(&lock)) << "still held once";
  lock.Unlock();
  EXPECT_FALSE(CritCheckIn(&lock));
}

TEST(CriticalSection, OtherThreadsWaitUntilTheLastLeave) {
  CCritSec lock;
  lock.Lock();
  lock.Lock();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    CAutoLock hold(&lock);
    entered = true;
  });
  CRITICAL_SECTION probe;
  InitializeCriticalSection(&probe);
  EXPECT_TRUE(TryEnterCriticalSection(&probe));
  LeaveCriticalSection(&probe);
  DeleteCriticalSection(&probe);
  lock.Unlock();
  // This holds whether or not the other thread has started by now, because CAutoLock cannot get
  // past the level this thread still owns. Only the join further down makes the final true
  // certain.
  EXPECT_FALSE(entered.load()) << "one level is still held";
  lock.Unlock();
  other.join();
  EXPECT_TRUE(entered.load());
}

TEST(CriticalSection, TryEnterFailsWhileAnotherThreadHoldsIt) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  // Both events are manual-reset and start unsignalled, so a SetEvent that comes before the
  // matching wait is not lost.
  HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // A second thread has to be the holder, since TryEnterCriticalSection succeeds for the thread
  // that already owns the section.
  std::thread holder([&] {
    EnterCriticalSection(&cs);
    SetEvent(held);
    WaitForSingleObject(release, 10000);
    LeaveCriticalSection(&cs);
  });
  ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
  EXPECT_FALSE(TryEnterCriticalSection(&cs));
  SetEvent(release);
  // Joining guarantees that the holder has left the section before the next try.
  holder.join();
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
  CloseHandle(held);
  CloseHandle(release);
}

}  // namespace
