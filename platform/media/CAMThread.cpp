/*
 * Runs a worker thread and passes it one command at a time. CallWorker posts param_ and sleeps on
 * changed_ until Reply stores a result or Main marks the thread as ended. Close only joins, so the
 * worker must first be told to leave ThreadProc, or Close waits forever.
 */
#include "platform/media/CAMThread.h"

#include "platform/com/HResult.h"

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create() {
  {
    std::lock_guard<std::mutex> guard(channelLock_);
    if (running_) return FALSE;
  }
  // Joined without channelLock_, which Main needs in order to finish; assigning over a joinable
  // std::thread would terminate the process.
  if (thread_.joinable()) thread_.join();  // an earlier worker that has ended
  {
    std::lock_guard<std::mutex> guard(channelLock_);
    // Set before the thread starts, so a CallWorker right after Create is accepted and a quick
    // worker's own clearing is not overwritten.
    running_ = true;
    requestPending_ = false;
    replied_ = false;
  }
  try {
    thread_ = std::thread([this] { Main(); });
  } catch (...) {
    std::lock_guard<std::mutex> guard(channelLock_);
    running_ = false;
    return FALSE;
  }
  return TRUE;
}

void CAMThread::Main() {
  ThreadProc();
  std::lock_guard<std::mutex> guard(channelLock_);
  running_ = false;
  changed_.notify_all();
}

void CAMThread::Close() {
  if (thread_.joinable()) thread_.join();
}

BOOL CAMThread::ThreadExists() {
  std::lock_guard<std::mutex> guard(channelLock_);
  return running_ ? TRUE : FALSE;
}

DWORD CAMThread::CallWorker(DWORD param) {
  std::lock_guard<std::mutex> call(callLock_);
  std::unique_lock<std::mutex> guard(channelLock_);
  if (!running_) return static_cast<DWORD>(E_FAIL);
  param_ = param;
  replied_ = false;
  requestPending_ = true;
  changed_.notify_all();
  changed_.wait(guard, [this] { return replied_ || !running_; });
  if (!replied_) {
    // Withdraws the command that the ended worker never answered.
    requestPending_ = false;
    return static_cast<DWORD>(E_FAIL);
  }
  replied_ = false;
  return result_;
}

DWORD CAMThread::GetRequest() {
  std::unique_lock<std::mutex> guard(channelLock_);
  // The request stays pending until Reply, so a second GetRequest before that returns the same
  // command.
  changed_.wait(guard, [this] { return requestPending_; });
  return param_;
}

BOOL CAMThread::CheckRequest(DWORD* param) {
  std::lock_guard<std::mutex> guard(channelLock_);
  if (!requestPending_) return FALSE;
  if (param != nullptr) *param = param_;
  return TRUE;
}

void CAMThread::Reply(DWORD result) {
  std::lock_guard<std::mutex> guard(channelLock_);
  requestPending_ = false;
  result_ = result;
  replied_ = true;
  changed_.notify_all();
}
