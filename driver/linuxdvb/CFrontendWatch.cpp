/*
 * Asks a frontend for its status at a fixed interval on its own thread until the device is gone or
 * the destructor stops it. The destructor joins that thread, so onGone_, which runs on it, must
 * not destroy this object.
 */
#include "driver/linuxdvb/CFrontendWatch.h"

#include <fcntl.h>
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace linuxdvb {

CFrontendWatch::CFrontendWatch(std::string path, std::function<void()> onGone)
    : path_(std::move(path)), onGone_(std::move(onGone)) {}

CFrontendWatch::~CFrontendWatch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

bool CFrontendWatch::Start() {
  if (thread_.joinable()) return true;
  if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    errno = e.code().value();
    return false;
  }
  return true;
}

void CFrontendWatch::Run() {
  std::unique_lock lock(mutex_);
  // wait_for gives false when the interval ran out, which leads to one status check, and true once
  // stop_ is set.
  while (!wake_.wait_for(lock, std::chrono::milliseconds(kWatchIntervalMs), [this] { return stop_; })) {
    lock.unlock();
    fe_status_t status;
    // Other errors count as still present, and the next pass asks again.
    const bool gone = ::ioctl(fd_, FE_READ_STATUS, &status) != 0 && errno == ENODEV;
    if (gone) {
      onGone_();
      return;
    }
    lock.lock();
  }
}

}  // namespace linuxdvb
