/*
 * Turns notifications into queued events and a separate record of how the run ended. Notify
 * filters EC_COMPLETE and passes the rest to QueueLocked, which wakes consumers three ways: the
 * Win32 event, a posted message and the condition variable. GetEvent removes events, while
 * WaitForCompletion reads only completed_, so draining the queue can't lose a completion. BeginRun
 * must come before a run's first notification, since it clears that record.
 */
#include "platform/media/CMediaEventQueue.h"

#include <chrono>

#include "platform/win32/Event.h"
#include "platform/win32/MessageWindow.h"

namespace {
bool EndsTheRun(LONG code) { return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT; }

// Waits on the condition for at most `milliseconds` (negative or INFINITE: no bound).
template <class Predicate>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& guard, LONG milliseconds, Predicate ready) {
  if (milliseconds < 0 || static_cast<DWORD>(milliseconds) == INFINITE) {
    cv.wait(guard, ready);
    return true;
  }
  return cv.wait_for(guard, std::chrono::milliseconds(milliseconds), ready);
}
}  // namespace

// Manual reset, so the handle stays signalled until the code here resets it.
CMediaEventQueue::CMediaEventQueue() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

CMediaEventQueue::~CMediaEventQueue() {
  if (event_ != nullptr) CloseHandle(event_);
}

// Events still queued from an earlier run are kept; only the completion record starts over.
void CMediaEventQueue::BeginRun(int sinks) {
  std::lock_guard<std::mutex> guard(lock_);
  sinks_ = sinks;
  completedSinks_.clear();
  completed_ = false;
  completionCode_ = 0;
}

HRESULT CMediaEventQueue::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  std::lock_guard<std::mutex> guard(lock_);
  if (code == EC_COMPLETE && completeDefaultHandling_) {
    // One per sink; the graph's own comes when the last sink has finished.
    completedSinks_.insert(param2);
    // With sinks_ at 2, a first param2 gives a set of 1 and is held back; repeating it changes
    // nothing, and a second value makes 2 and queues the event. Once the run has ended, even by an
    // error, further completions are dropped.
    if (completed_ || static_cast<int>(completedSinks_.size()) < sinks_) return S_OK;
    QueueLocked({EC_COMPLETE, S_OK, 0});
    return S_OK;
  }
  QueueLocked({code, param1, param2});
  return S_OK;
}

void CMediaEventQueue::QueueLocked(const Event& event) {
  // The first ending code wins. It is recorded before the flag test, so WaitForCompletion works
  // even with AM_MEDIAEVENT_NONOTIFY set.
  if (EndsTheRun(event.code) && !completed_) {
    completed_ = true;
    completionCode_ = event.code;
  }
  if ((flags_ & AM_MEDIAEVENT_NONOTIFY) == 0) {
    events_.push_back(event);
    if (event_ != nullptr) SetEvent(event_);
    if (window_ != 0) {
      PostMessageA(reinterpret_cast<HWND>(window_), static_cast<UINT>(message_), 0, instance_);
    }
  }
  // Waiters in GetEvent and WaitForCompletion share this variable with different conditions, so
  // waking just one could pick the wrong one.
  changed_.notify_all();
}

HRESULT CMediaEventQueue::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds) {
  if (code == nullptr || param1 == nullptr || param2 == nullptr) return E_POINTER;
  std::unique_lock<std::mutex> guard(lock_);
  if (!WaitFor(changed_, guard, milliseconds, [this] { return !events_.empty(); })) {
    *code = 0;
    *param1 = *param2 = 0;
    return E_ABORT;
  }
  Event event = events_.front();
  events_.pop_front();
  // Reset only on the last event and under the lock Notify takes, so a set handle means that
  // events remain.
  if (events_.empty() && event_ != nullptr) ResetEvent(event_);
  *code = event.code;
  *param1 = event.param1;
  *param2 = event.param2;
  return S_OK;
}

HRESULT CMediaEventQueue::WaitForCompletion(LONG milliseconds, LONG* code) {
  if (code == nullptr) return E_POINTER;
  std::unique_lock<std::mutex> guard(lock_);
  if (!WaitFor(changed_, guard, milliseconds, [this] { return completed_; })) {
    *code = 0;
    return E_ABORT;
  }
  *code = completionCode_;
  return S_OK;
}

HRESULT CMediaEventQueue::CancelDefaultHandling(LONG code) {
  if (code != EC_COMPLETE) return S_FALSE;
  std::lock_guard<std::mutex> guard(lock_);
  completeDefaultHandling_ = false;
  return S_OK;
}

HRESULT CMediaEventQueue::RestoreDefaultHandling(LONG code) {
  if (code != EC_COMPLETE) return S_FALSE;
  std::lock_guard<std::mutex> guard(lock_);
  completeDefaultHandling_ = true;
  return S_OK;
}

HRESULT CMediaEventQueue::SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) {
  std::lock_guard<std::mutex> guard(lock_);
  window_ = window;
  message_ = message;
  instance_ = instance;
  return S_OK;
}

HRESULT CMediaEventQueue::SetNotifyFlags(LONG flags) {
  if ((flags & ~AM_MEDIAEVENT_NONOTIFY) != 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(lock_);
  flags_ = flags;
  // Pending events are discarded, and clearing the flag later doesn't bring them back.
  if ((flags & AM_MEDIAEVENT_NONOTIFY) != 0) {
    events_.clear();
    if (event_ != nullptr) ResetEvent(event_);
  }
  return S_OK;
}

LONG CMediaEventQueue::NotifyFlags() {
  std::lock_guard<std::mutex> guard(lock_);
  return flags_;
}
