#include "platform/win32/SoleWriterLock.h"

#include <sys/file.h>

#include <cerrno>

#include "platform/win32/WinError.h"

namespace platform {

DWORD LockSoleWriter(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : Win32ErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}

}  // namespace platform
