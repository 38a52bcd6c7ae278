/*
 * Keeps a message queue for each window and lets threads post to, peek at and wait on them.
 * PostMessageA appends to a queue and wakes the waiters; PeekMessageA, GetMessageA and
 * GetMessageTimeout all pick messages through Take, the last two by way of the loop in
 * WaitAndTake. One mutex guards the window table, the queues and both counters, and one condition
 * variable serves all the waits.
 */
#include "platform/win32/MessageWindow.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/win32/Thread.h"
#include "platform/win32/Time.h"
#include "platform/win32/WinError.h"

namespace {

constexpr std::size_t kQueueLimit = 10000;

struct PostedMessage {
  ULONGLONG sequence;  // orders messages across the windows of one thread
  MSG msg;
};

struct Window {
  DWORD ownerThread;
  std::deque<PostedMessage> queue;
};

struct WindowTable {
  std::mutex mutex;
  std::condition_variable posted;  // a message arrived or a window went away
  std::map<UINT_PTR, Window> windows;
  UINT_PTR next = 0x10000;  // above HWND_BROADCAST
  ULONGLONG sequence = 0;
};

WindowTable& Table() {
  static WindowTable* table = new WindowTable;
  return *table;
}

// A window handle is only a number here, the key in the table; nothing is read through it as a
// pointer.
UINT_PTR KeyOf(HWND window) { return reinterpret_cast<UINT_PTR>(window); }

bool Matches(const MSG& msg, UINT filterMin, UINT filterMax) {
  // A filter of 0 and 0 lets every message through; otherwise both ends count, so equal bounds
  // select a single message number.
  return (filterMin == 0 && filterMax == 0) || (msg.message >= filterMin && msg.message <= filterMax);
}

bool Enqueue(WindowTable& table, UINT_PTR key, Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A full queue refuses the new message and keeps the old ones.
  if (window.queue.size() >= kQueueLimit) return false;
  MSG msg{reinterpret_cast<HWND>(key), message, wParam, lParam, GetTickCount(), POINT{0, 0}};
  window.queue.push_back(PostedMessage{table.sequence++, msg});
  return true;
}

enum class TakeResult { kTaken, kNone, kBadWindow };

// With the table lock held: finds the oldest matching message for the window
// (or for every window of the calling thread) and copies it out.
TakeResult Take(WindowTable& table, LPMSG msg, HWND window, UINT filterMin, UINT filterMax, bool remove) {
  std::deque<PostedMessage>* bestQueue = nullptr;
  std::size_t bestIndex = 0;
  // Each queue is in sequence order, so its first match is its oldest and the scan can stop there.
  // Across queues the lower sequence wins: if one window's first match is number 7 and another's
  // is 4, number 4 is taken.
  auto consider = [&](std::deque<PostedMessage>& queue) {
    for (std::size_t i = 0; i < queue.size(); ++i) {
      if (!Matches(queue[i].msg, filterMin, filterMax)) continue;
      if (bestQueue == nullptr || queue[i].sequence < (*bestQueue)[bestIndex].sequence) {
        bestQueue = &queue;
        bestIndex = i;
      }
      return;
    }
  };
  if (window != nullptr) {
    auto it = table.windows.find(KeyOf(window));
    if (it == table.windows.end()) return TakeResult::kBadWindow;
    consider(it->second.queue);
  } else {
    const DWORD self = GetCurrentThreadId();
    for (auto& [key, entry] : table.windows)
      if (entry.ownerThread == self) consider(entry.queue);
  }
  if (bestQueue == nullptr) return TakeResult::kNone;
  *msg = (*bestQueue)[bestIndex].msg;
  // The match may lie behind messages that the filter passed over; erasing it in place keeps those
  // in order.
  if (remove) bestQueue->erase(bestQueue->begin() + static_cast<std::ptrdiff_t>(bestIndex));
  return TakeResult::kTaken;
}

// Returns TRUE with a message, FALSE on a timeout and -1 for a null msg or an unknown window, so
// callers must not treat each nonzero result as a message.
BOOL WaitAndTake(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, DWORD milliseconds) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  WindowTable& table = Table();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock<std::mutex> lock(table.mutex);
  for (;;) {
    // The queues are checked before any wait, so a message already posted is returned at once,
    // even with a timeout of 0. A window destroyed during the wait shows up here as kBadWindow on
    // the next round.
    switch (Take(table, msg, window, filterMin, filterMax, true)) {
      case TakeResult::kTaken:
        return TRUE;
      case TakeResult::kBadWindow:
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
      case TakeResult::kNone:
        break;
    }
    if (milliseconds == INFINITE) {
      table.posted.wait(lock);
    } else if (table.posted.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A message may have been posted just as the deadline passed, before this thread got the
      // mutex back, so the queues are checked once more.
      if (Take(table, msg, window, filterMin, filterMax, true) == TakeResult::kTaken) return TRUE;
      SetLastError(ERROR_TIMEOUT);
      return FALSE;
    }
  }
}

}  // namespace

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowTable& table = Table();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    if (window == HWND_BROADCAST) {
      for (auto& [key, entry] : table.windows) Enqueue(table, key, entry, message, wParam, lParam);
    } else {
      auto it = table.windows.find(KeyOf(window));
      if (it == table.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
      }
      if (!Enqueue(table, it->first, it->second, message, wParam, lParam)) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
      }
    }
  }
  // All waiters share this condition, so waking just one could pick a thread whose window or
  // filter does not match and leave the right one asleep.
  table.posted.notify_all();
  return TRUE;
}

BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Without PM_REMOVE the message stays queued, and the next call with the same filter can return
  // it again.
  switch (Take(table, msg, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0)) {
    case TakeResult::kTaken:
      return TRUE;
    case TakeResult::kBadWindow:
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    case TakeResult::kNone:
      return FALSE;
  }
  return FALSE;
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
  return WaitAndTake(msg, window, filterMin, filterMax, INFINITE);
}

BOOL DestroyWindow(HWND window) {
  WindowTable& table = Table();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    // Erasing the entry also discards the messages still queued for the window.
    if (table.windows.erase(KeyOf(window)) == 0) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
  }
  // Wakes threads waiting on this window, so that they find it gone and return -1 instead of
  // sleeping on.
  table.posted.notify_all();
  return TRUE;
}

BOOL IsWindow(HWND window) {
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.windows.count(KeyOf(window)) != 0 ? TRUE : FALSE;
}

namespace platform {

HWND CreateMessageWindow() {
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  const UINT_PTR key = table.next;
  table.next += 4;
  // The calling thread becomes the owner, which matters when a message is asked for with a null
  // window: Take then looks only at the caller's own windows.
  table.windows.emplace(key, Window{GetCurrentThreadId(), {}});
  return reinterpret_cast<HWND>(key);
}

BOOL GetMessageTimeout(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, DWORD milliseconds) {
  return WaitAndTake(msg, window, filterMin, filterMax, milliseconds);
}

}  // namespace platform
