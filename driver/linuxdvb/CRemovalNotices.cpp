/*
 * Queues the numbers of removed adapters and calls their registered functions one after another on
 * a single thread. Notify fills pending_ and Run empties it; a number without a registration when
 * its turn comes is dropped. calling_ holds the adapter number during a call and -1 otherwise.
 */
#include "driver/linuxdvb/CRemovalNotices.h"

#include <chrono>

namespace linuxdvb {

CRemovalNotices::~CRemovalNotices() {
  {
    std::lock_guard lock(mutex_);
    exit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void CRemovalNotices::Register(DWORD adapter, NuboSurpriseRemovalCallback function, void* context, DWORD timeoutMs) {
  std::lock_guard lock(mutex_);
  // A second registration for the same adapter replaces the first, also for a notice already
  // queued.
  registrations_[adapter] = {function, context, timeoutMs};
}

void CRemovalNotices::Unregister(DWORD adapter) {
  std::unique_lock lock(mutex_);
  const auto it = registrations_.find(adapter);
  const DWORD timeoutMs = it != registrations_.end() ? it->second.timeoutMs : 0;
  if (it != registrations_.end()) registrations_.erase(it);
  if (thread_.get_id() == std::this_thread::get_id()) return;
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return calling_ != static_cast<long>(adapter); });
}

void CRemovalNotices::Notify(DWORD adapter) {
  {
    std::lock_guard lock(mutex_);
    if (exit_) return;
    pending_.push_back(adapter);
    // Started under mutex_, so two notices at once cannot both start a thread.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  changed_.notify_all();
}

void CRemovalNotices::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return exit_ || !pending_.empty(); });
    // Checked before the queue, so notices still pending at exit are not delivered.
    if (exit_) return;
    const DWORD adapter = pending_.front();
    pending_.pop_front();
    const auto it = registrations_.find(adapter);
    if (it == registrations_.end()) continue;
    // Once per removal: the registration goes with the call.
    const Registration registration = it->second;
    registrations_.erase(it);
    calling_ = static_cast<long>(adapter);
    // The function runs from the copy with mutex_ free, so it may itself call Register or
    // Unregister without a deadlock.
    lock.unlock();
    registration.function(registration.context);
    lock.lock();
    calling_ = -1;
    changed_.notify_all();
  }
}

}  // namespace linuxdvb
