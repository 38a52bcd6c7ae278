// The filter graph's event queue. Filters notify from any thread; the
// application takes events with GetEvent or waits for completion. EC_COMPLETE
// from each sink is held back until every sink counted at the start of the run
// has sent one, then queued once. lock_ guards everything; it is never held
// while calling out, except to post to the notify window.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "platform/media/GraphInterfaces.h"

class CMediaEventQueue {
 public:
  CMediaEventQueue();
  ~CMediaEventQueue();
  CMediaEventQueue(const CMediaEventQueue&) = delete;
  CMediaEventQueue& operator=(const CMediaEventQueue&) = delete;

  // A run starts: `sinks` EC_COMPLETEs make the graph's one.
  void BeginRun(int sinks);
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2);

  HANDLE EventHandle() const { return event_; }
  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds);
  HRESULT WaitForCompletion(LONG milliseconds, LONG* code);
  HRESULT CancelDefaultHandling(LONG code);
  HRESULT RestoreDefaultHandling(LONG code);
  HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance);
  HRESULT SetNotifyFlags(LONG flags);
  LONG NotifyFlags();

 private:
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };
  void QueueLocked(const Event& event);

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Event> events_;
  HANDLE event_;
  int sinks_ = 0;
  std::set<LONG_PTR> completedSinks_;
  bool completeDefaultHandling_ = true;
  bool completed_ = false;
  LONG completionCode_ = 0;
  OAHWND window_ = 0;
  LONG message_ = 0;
  LONG_PTR instance_ = 0;
  LONG flags_ = 0;
};
