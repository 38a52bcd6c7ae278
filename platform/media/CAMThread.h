// A worker thread with a request/reply channel: the owner sends a command
// with CallWorker and waits for the worker's Reply; the worker takes commands
// with GetRequest or peeks with CheckRequest. One command is in flight at a
// time (callLock_); channelLock_ guards the channel. The owner's thread calls
// Create, Close and CallWorker; the worker calls the rest. The destructor
// joins the thread, so a derived class must end it before its own members go.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win32/WinTypes.h"

class CAMThread {
 public:
  CAMThread() = default;
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // FALSE when a thread is already running.
  BOOL Create();
  // Waits for the thread to end and forgets it.
  void Close();
  // TRUE while the worker thread runs.
  BOOL ThreadExists();

  // Sends a command and waits for the reply; E_FAIL when no thread runs or
  // it ends without replying.
  DWORD CallWorker(DWORD param);

  // Worker side.
  DWORD GetRequest();
  BOOL CheckRequest(DWORD* param);
  void Reply(DWORD result);

 protected:
  virtual DWORD ThreadProc() = 0;

 private:
  void Main();

  std::mutex callLock_;
  std::mutex channelLock_;
  std::condition_variable changed_;
  std::thread thread_;
  bool running_ = false;
  bool requestPending_ = false;
  bool replied_ = false;
  DWORD param_ = 0;
  DWORD result_ = 0;
};
