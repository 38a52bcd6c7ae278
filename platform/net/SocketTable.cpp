/*
 * Keeps the count of library starts and maps handle values to shared entries, each owning one BSD
 * descriptor. Add wraps a descriptor, and Lookup hands out a shared reference, so a call in
 * progress keeps its descriptor open even when Remove or the last Cleanup drops the handle
 * meanwhile.
 */
#include "platform/net/SocketTable.h"

#include "platform/net/BsdSocket.h"

namespace platform {

SocketTable::Entry::~Entry() { bsd::Close(fd_); }

SocketTable& SocketTable::Instance() {
  // Never destroyed: sockets may still be closed from static destructors.
  static SocketTable* table = new SocketTable;
  return *table;
}

int SocketTable::Startup() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A start made to fail is not counted, so it needs no matching Cleanup.
  if (failingStarts_ > 0) {
    --failingStarts_;
    return failureError_;
  }
  ++starts_;
  return 0;
}

bool SocketTable::Cleanup() {
  std::map<UINT_PTR, std::shared_ptr<Entry>> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (starts_ == 0) return false;
    if (--starts_ == 0) closing.swap(sockets_);
  }
  return true;  // the closing sockets go here, outside the lock
}

bool SocketTable::IsStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return starts_ > 0;
}

// Replaces an earlier setting; a count of 0 turns the failures off.
void SocketTable::FailStartups(int count, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failingStarts_ = count;
  failureError_ = error;
}

UINT_PTR SocketTable::Add(int fd) {
  auto entry = std::make_shared<Entry>(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  // Four apart, as Windows hands them out; never the invalid value.
  UINT_PTR handle = nextHandle_;
  nextHandle_ += 4;
  sockets_.emplace(handle, std::move(entry));
  return handle;
}

std::shared_ptr<SocketTable::Entry> SocketTable::Lookup(UINT_PTR handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sockets_.find(handle);
  return it == sockets_.end() ? nullptr : it->second;
}

bool SocketTable::Remove(UINT_PTR handle) {
  // Declared before the lock, so it is destroyed after the unlock and a descriptor closed here
  // does not hold up other threads.
  std::shared_ptr<Entry> removed;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sockets_.find(handle);
  if (it == sockets_.end()) return false;
  removed = std::move(it->second);
  sockets_.erase(it);
  return true;
}

}  // namespace platform
