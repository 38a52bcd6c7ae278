// Surprise-removal notices of all adapters: the registered function of each
// adapter and the one notification thread that calls them. Owned by the
// library, so that a function may close the library (and so its adapter)
// from inside the call. mutex_ guards the registrations and the queue; a
// function runs with no lock held.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "driver/NuboDll.h"

namespace linuxdvb {

class CRemovalNotices {
 public:
  CRemovalNotices() = default;
  ~CRemovalNotices();
  CRemovalNotices(const CRemovalNotices&) = delete;
  CRemovalNotices& operator=(const CRemovalNotices&) = delete;

  void Register(DWORD adapter, NuboSurpriseRemovalCallback function, void* context, DWORD timeoutMs);
  // Waits up to the registered timeout for a call in progress, unless called from it.
  void Unregister(DWORD adapter);
  // Returns at once; the notification thread calls the adapter's function once.
  void Notify(DWORD adapter);

 private:
  struct Registration {
    NuboSurpriseRemovalCallback function = nullptr;
    void* context = nullptr;
    DWORD timeoutMs = 3000;
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<DWORD, Registration> registrations_;
  std::deque<DWORD> pending_;
  long calling_ = -1;  // the adapter whose function runs now
  bool exit_ = false;
  std::thread thread_;  // started with the first notice
};

}  // namespace linuxdvb
