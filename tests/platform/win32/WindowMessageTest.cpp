// Registered window messages and message windows: ids by name, broadcasts to
// every window and none to a destroyed one, posting from another thread,
// timed and filtered retrieval.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/MessageWindow.h"
#include "platform/win32/Thread.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WindowMessage.h"

namespace {

// Upper bound in milliseconds for waits that are expected to succeed. They return as soon as the
// message or thread is there, so this only limits how long a failing test hangs.
constexpr DWORD kGenerous = 10000;

TEST(RegisterWindowMessage, SameNameInAnyCaseGivesTheSameId) {
  // Registered ids lie in 0xC000 to 0xFFFF and 0 means failure, so the two range checks also prove
  // that the call succeeded.
  const UINT id = RegisterWindowMessageA("IPC Close Server");
  EXPECT_GE(id, 0xC000u);
  EXPECT_LE(id, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageA("ipc close SERVER"), id);
  const UINT other = RegisterWindowMessageA("IPC Close Server2");
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, id);
  // 255 characters is the longest name taken and 256 is one too many. Both strings stay named
  // locals because the loop below keeps a raw pointer into one of them.
  const std::string longest(255, 'n'), tooLong(256, 'n');
  EXPECT_NE(RegisterWindowMessageA(longest.c_str()), 0u);

  for (const char* bad : {static_cast<const char*>(nullptr), "", tooLong.c_str()}) {
    // Cleared on each pass, so the error left by the previous bad name cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessageA(bad), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(MessageWindow, BroadcastReachesEveryWindowButNotADestroyedOne) {
  HWND first = platform::CreateMessageWindow();
  HWND second = platform::CreateMessageWindow();
  HWND gone = platform::CreateMessageWindow();
  ASSERT_NE(first, second);
  EXPECT_TRUE(DestroyWindow(gone));
  EXPECT_FALSE(IsWindow(gone));

  // Registering the name again yields an id usable by any caller that knows the string, with no
  // shared constant.
  const UINT closeServer = RegisterWindowMessageA("IPC Close Server");
  EXPECT_TRUE(PostMessageA(HWND_BROADCAST, closeServer, 0, 0));
  for (HWND w : {first, second}) {
    MSG msg{};
    ASSERT_EQ(platform::GetMessageTimeout(&msg, w, 0, 0, kGenerous), TRUE);
    EXPECT_EQ(msg.hwnd, w);
    EXPECT_EQ(msg.message, closeServer);
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_EQ(msg.lParam, 0);
    // The one copy was just removed, so an unfiltered peek has to find the queue empty. A second
    // copy left by the broadcast would show up here.
    EXPECT_FALSE(PeekMessageA(&msg, w, 0, 0, PM_REMOVE)) << "exactly one copy per window";
  }
  MSG msg{};
  // Three results must be told apart: TRUE for a message, FALSE for a timeout and -1 for a bad
  // handle. With a timeout of 0 a destroyed window still gives -1, not FALSE.
  EXPECT_EQ(platform::GetMessageTimeout(&msg, gone, 0, 0, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PostMessageA(gone, closeServer, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

  EXPECT_TRUE(DestroyWindow(first));
  EXPECT_TRUE(DestroyWindow(second));
  EXPECT_FALSE(DestroyWindow(second));
  EXPECT_TRUE(PostMessageA(HWND_BROADCAST, closeServer, 0, 0)) << "a broadcast to no window succeeds";
}

// Handed to a thread by address from the test's stack, so the test has to wait for the thread
// before it returns.
struct PostArgs {
  HWND window;
  HANDLE go;
};

// Thread body that holds back until the event is set, then posts once by broadcast and once by
// handle. The waiter checks for WM_USER + 1 before WM_USER + 2, so the order of the two posts
// matters.
unsigned PostAfterSignal(void* p) {
  auto* args = static_cast<PostArgs*>(p);
  WaitForSingleObject(args->go, INFINITE);
  PostMessageA(HWND_BROADCAST, WM_USER + 1, 7, 8);
  PostMessageA(args->window, WM_USER + 2, 9, 10);
  return 0;
}

TEST(MessageWindow, WaiterWakesForMessagesPostedFromAnotherThread) {
  HWND w = platform::CreateMessageWindow();
  PostArgs args{w, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, PostAfterSignal, &args, 0, nullptr));
  ASSERT_NE(thread, nullptr);
  // The posts may land before or after GetMessageA starts to wait, and either order has to pass.
  SetEvent(args.go);
  MSG msg{};
  ASSERT_EQ(GetMessageA(&msg, w, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_EQ(msg.wParam, 7u);
  ASSERT_EQ(platform::GetMessageTimeout(&msg, nullptr, 0, 0, kGenerous), TRUE) << "null means this thread's windows";
  EXPECT_EQ(msg.message, WM_USER + 2);
  EXPECT_EQ(msg.lParam, 10);
  // The thread reads args and the event, so it must have ended before the handle is closed and
  // args goes out of scope.
  EXPECT_EQ(WaitForSingleObject(thread, kGenerous), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(args.go);
  DestroyWindow(w);
}

TEST(MessageWindow, TimeoutFilterAndPeekWithoutRemoving) {
  HWND w = platform::CreateMessageWindow();
  MSG msg{};
  // Nothing was posted, so the call waits out its 20 ms and reports FALSE with ERROR_TIMEOUT.
  EXPECT_EQ(platform::GetMessageTimeout(&msg, w, 0, 0, 20), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));

  // wParam numbers the posts 1, 2, 3 while the ids run +1, +5, +3. A filter of +2 to +9 skips the
  // first and matches the other two; the answer is post 2 because age decides, not the lower id.
  PostMessageA(w, WM_USER + 1, 1, 0);
  PostMessageA(w, WM_USER + 5, 2, 0);
  PostMessageA(w, WM_USER + 3, 3, 0);
  EXPECT_TRUE(PeekMessageA(&msg, w, WM_USER + 2, WM_USER + 9, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 2u) << "the oldest message in the range";
  EXPECT_TRUE(PeekMessageA(&msg, w, WM_USER + 2, WM_USER + 9, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_FALSE(PeekMessageA(&msg, w, WM_USER + 6, WM_USER + 9, PM_REMOVE));
  EXPECT_EQ(platform::GetMessageTimeout(&msg, w, WM_USER + 6, WM_USER + 9, 0), FALSE);
  // Taking post 2 out of the middle leaves the others in posting order.
  for (WPARAM expected : {1u, 3u}) {
    ASSERT_TRUE(PeekMessageA(&msg, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, expected);
  }
  EXPECT_FALSE(PeekMessageA(nullptr, w, 0, 0, PM_REMOVE));
  DestroyWindow(w);
}

TEST(MessageWindow, NullWindowTakesOnlyTheCallingThreadsWindows) {
  HWND mine = platform::CreateMessageWindow();
  HWND theirs = nullptr;
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(
      nullptr, 0,
      [](void* out) -> unsigned {
        *static_cast<HWND*>(out) = platform::CreateMessageWindow();
        return 0;
      },
      &theirs, 0, nullptr));
  // The handle is written by the other thread, so it may be read only after that thread has ended.
  // The window stays usable by handle afterwards.
  ASSERT_EQ(WaitForSingleObject(thread, kGenerous), WAIT_OBJECT_0);
  CloseHandle(thread);
  // The other thread's window gets its message first. If a null window ignored ownership, the peek
  // below would return this one.
  PostMessageA(theirs, WM_USER, 1, 0);
  PostMessageA(mine, WM_USER, 2, 0);
  MSG msg{};
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, mine);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(PeekMessageA(&msg, theirs, 0, 0, PM_REMOVE));
  DestroyWindow(mine);
  DestroyWindow(theirs);
}

unsigned DestroyAfterSignal(void* p) {
  auto* args = static_cast<PostArgs*>(p);
  WaitForSingleObject(args->go, INFINITE);
  DestroyWindow(args->window);
  return 0;
}

TEST(MessageWindow, DestroyWakesAWaiterWithFailure) {
  HWND w = platform::CreateMessageWindow();
  PostArgs args{w, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, DestroyAfterSignal, &args, 0, nullptr));
  // One message is queued up front, so the first GetMessageA succeeds while the window exists. The
  // second finds an empty queue and can end only through the destruction, whether that comes
  // before or during the wait.
  PostMessageA(w, WM_USER, 0, 0);
  MSG msg{};
  ASSERT_EQ(GetMessageA(&msg, w, 0, 0), TRUE);
  SetEvent(args.go);
  EXPECT_EQ(GetMessageA(&msg, w, 0, 0), -1);
  EXPECT_EQ(WaitForSingleObject(thread, kGenerous), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(args.go);
}

TEST(MessageWindow, AFullQueueRefusesMorePosts) {
  HWND w = platform::CreateMessageWindow();
  // The bound of 20000 ends the loop if no limit is enforced. With the limit, post 10001 is
  // refused and accepted stays at 10000.
  int accepted = 0;
  while (accepted < 20000 && PostMessageA(w, WM_USER, 0, 0)) ++accepted;
  EXPECT_EQ(accepted, 10000);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  EXPECT_TRUE(PostMessageA(HWND_BROADCAST, WM_USER, 0, 0)) << "a broadcast skips a full window";
  DestroyWindow(w);
}

}  // namespace
