// Watches one frontend for its removal while nothing else asks it: a thread
// reads the frontend's status through a read-only descriptor of its own every
// kWatchIntervalMs and reports ENODEV once through `onGone`, then ends. The
// descriptor and the thread are this object's; stop_ (with mutex_) wakes the
// thread. Made and ended by the adapter; onGone runs on the watch thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace linuxdvb {

constexpr unsigned kWatchIntervalMs = 200;

class CFrontendWatch {
 public:
  CFrontendWatch(std::string path, std::function<void()> onGone);
  ~CFrontendWatch();  // stops and joins the thread
  CFrontendWatch(const CFrontendWatch&) = delete;
  CFrontendWatch& operator=(const CFrontendWatch&) = delete;

  // False (with errno) when the descriptor or the thread could not be made.
  bool Start();

 private:
  void Run();

  const std::string path_;
  const std::function<void()> onGone_;
  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace linuxdvb
