// One writer for a regular file across processes: an exclusive advisory lock
// on an open descriptor, held until the descriptor closes. The timeshift
// file's opens (through CreateFileA) and avsrc's recordings take this same
// lock, so neither can write, truncate or take over the other's file.
// Stateless; any thread.
#pragma once

#include "platform/win32/WinTypes.h"

namespace platform {

// ERROR_SUCCESS; ERROR_SHARING_VIOLATION while another open of the file
// holds the lock, in this process or another; else the system's reason.
DWORD LockSoleWriter(int fd);

}  // namespace platform
