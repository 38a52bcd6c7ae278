// The process's socket library state: how often the library was started, and
// the open sockets by handle value. Handle values are never reused, so a stale
// one fails cleanly. One mutex guards both; a socket's descriptor is closed
// when its handle is gone and no call still uses it.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/win32/WinTypes.h"

namespace platform {

class SocketTable {
 public:
  class Entry {
   public:
    explicit Entry(int fd) : fd_(fd) {}
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    int Fd() const { return fd_; }

   private:
    int fd_;
  };

  static SocketTable& Instance();

  // Winsock error number, or 0 when this start counts.
  int Startup();
  // False when the library was not started. The last release closes every socket.
  bool Cleanup();
  bool IsStarted() const;
  void FailStartups(int count, int error);

  UINT_PTR Add(int fd);
  std::shared_ptr<Entry> Lookup(UINT_PTR handle) const;
  bool Remove(UINT_PTR handle);

 private:
  mutable std::mutex mutex_;
  int starts_ = 0;
  int failingStarts_ = 0;
  int failureError_ = 0;
  UINT_PTR nextHandle_ = 0x100;
  std::map<UINT_PTR, std::shared_ptr<Entry>> sockets_;
};

}  // namespace platform
