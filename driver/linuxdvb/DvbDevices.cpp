/*
 * Builds the device paths of an adapter, finds which adapters exist by trying to open their
 * frontends, and turns errno values into the library's results.
 */
#include "driver/linuxdvb/DvbDevices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "driver/NuboDll.h"

namespace linuxdvb {

namespace {

std::string DevicePath(DWORD adapter, const char* device) {
  return "/dev/dvb/adapter" + std::to_string(adapter) + "/" + device;
}

}  // namespace

std::string FrontendPath(DWORD adapter) { return DevicePath(adapter, "frontend0"); }
std::string DemuxPath(DWORD adapter) { return DevicePath(adapter, "demux0"); }
std::string DvrPath(DWORD adapter) { return DevicePath(adapter, "dvr0"); }

std::vector<DWORD> PresentAdapters() {
  std::vector<DWORD> present;
  // Tries each number rather than stopping at a gap: with adapter0 and adapter2 there, the result
  // is 0 and 2.
  for (DWORD n = 0; n < kMaxAdapters; ++n) {
    // Read-only opens of a frontend do not disturb another program tuning it.
    const int fd = ::open(FrontendPath(n).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      present.push_back(n);
    } else if (errno != ENOENT && errno != ENODEV && errno != ENXIO && errno != ENOTDIR) {
      present.push_back(n);
    }
  }
  return present;
}

LONG ResultOfErrno(int error) {
  switch (error) {
    case ENODEV:
    case ENXIO:
    case ENOENT:
      return kNuboErrorDeviceRemoved;
    case EMFILE:
    case ENFILE:
    case ENOSPC:
      return kNuboErrorTableFull;
    case ENOMEM:
      return kNuboErrorOutOfMemory;
    case EINVAL:
    case ERANGE:
      return kNuboErrorInvalidArgument;
    case ENOTTY:
    case EOPNOTSUPP:
      return kNuboErrorNotSupported;
    // EBUSY, EACCES and EIO end up here, and so would 0: pass only the errno of a call that
    // failed.
    default:
      return kNuboErrorNotReady;
  }
}

}  // namespace linuxdvb
