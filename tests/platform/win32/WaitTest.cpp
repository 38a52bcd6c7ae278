// Events, thread handles and the waits: signalling, auto-reset consumption,
// timeouts, wait-all, stale handles.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/win32/Thread.h"
#include "platform/win32/Time.h"
#include "platform/win32/WinError.h"

namespace {

// Checks how events and thread handles become signalled and what a wait does to them. A timeout of
// 0 turns a wait into a query, which lets most steps run without a second thread. Such a query is
// not neutral for an auto-reset event, because a successful wait consumes the signal. Thread tests
// use long limits where success is expected, so that a failure ends the wait instead of hanging.
TEST(Event, ManualResetStaysSignalledUntilReset) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  ResetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(e));
}

TEST(Event, AutoResetReleasesOneWait) {
  // Starts signalled: the first wait takes the signal and the second finds none.
  HANDLE e = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Event, TimedWaitTimesOutAfterAboutTheTime) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ULONGLONG start = GetTickCount64();
  EXPECT_EQ(WaitForSingleObject(e, 60), WAIT_TIMEOUT);
  // One millisecond less than the 60 asked for, because both readings are whole ticks and their
  // difference can come out one short.
  EXPECT_GE(GetTickCount64() - start, 59u);
  CloseHandle(e);
}

TEST(Event, NamedEventsAreRefused) {
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "shared"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(Wait, StaleAndBadHandlesFail) {
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  // A count of zero is refused, as is a missing array below.
  EXPECT_EQ(WaitForMultipleObjects(0, &e, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
}

TEST(Wait, AnyReturnsLowestSignalledIndexAndAllNeedsEvery) {
  HANDLE e[3] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr),
                 CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  SetEvent(e[2]);
  SetEvent(e[1]);
  // Event 2 was set before event 1, yet index 1 is returned: position in the array decides, not
  // the order of signalling.
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 10), WAIT_TIMEOUT);
  SetEvent(e[0]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 0), WAIT_OBJECT_0);
  for (HANDLE h : e) CloseHandle(h);
}

// A wait for all must take either every signal or none. Taking a while b is unset would lose that
// signal to later waits.
TEST(Wait, WaitAllConsumesAutoResetEventsOnlyWhenAllAreSet) {
  HANDLE a = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE b = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[2] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0) << "a failed wait-all must not consume a";
  CloseHandle(a);
  CloseHandle(b);
}

// The 1000 steps let the test see that the function ran to its end before the handle was
// signalled.
unsigned CountTo(void* arg) {
  auto* counter = static_cast<std::atomic<int>*>(arg);
  for (int i = 0; i < 1000; ++i) counter->fetch_add(1);
  return 42;
}

TEST(Thread, HandleSignalsWhenTheFunctionReturnsAndKeepsTheExitCode) {
  std::atomic<int> counter{0};
  unsigned id = 0;
  auto h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CountTo, &counter, 0, &id));
  ASSERT_NE(h, nullptr);
  EXPECT_NE(id, 0u);
  ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(counter.load(), 1000);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "a finished thread stays signalled";
  CloseHandle(h);
}

// Returns 7 when released and 8 when the wait ends otherwise, so the exit code tells which
// happened.
DWORD WaitOnEvent(LPVOID arg) {
  return WaitForSingleObject(static_cast<HANDLE>(arg), 10000) == WAIT_OBJECT_0 ? 7 : 8;
}

TEST(Thread, ARunningThreadIsStillActiveUntilReleased) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, &WaitOnEvent, go, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, GetCurrentThreadId());
  // The thread is blocked on the unset event, so this wait has to run out.
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  // Until the thread returns, the exit code query gives this placeholder instead of a result.
  EXPECT_EQ(code, STILL_ACTIVE);
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 7u);
  CloseHandle(t);
  CloseHandle(go);
}

TEST(Thread, ClosingTheHandleOfARunningThreadLeavesItRunning) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Lives on the test's stack, so the test has to wait for done before it returns.
  struct Args { HANDLE go, done; } args{go, done};
  HANDLE t = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
    auto* a = static_cast<Args*>(p);
    WaitForSingleObject(a->go, 10000);
    SetEvent(a->done);
    return 0;
  }, &args, 0, nullptr);
  // Closed before go is set, while the thread still has its work ahead; done can only be signalled
  // if the thread outlives its handle.
  CloseHandle(t);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
  CloseHandle(go);
  CloseHandle(done);
}

}  // namespace
