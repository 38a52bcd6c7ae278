// Where the kernel puts an adapter's devices, and which adapters are there.
// Stateless; any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/WinTypes.h"

namespace linuxdvb {

// The kernel's default limit of DVB adapters.
constexpr DWORD kMaxAdapters = 16;

std::string FrontendPath(DWORD adapter);
std::string DemuxPath(DWORD adapter);
std::string DvrPath(DWORD adapter);

// Adapters whose first frontend exists, in number order. One that exists but
// cannot be opened (permissions) still counts: opening it says why.
std::vector<DWORD> PresentAdapters();

// The library's result for an errno of a device call.
LONG ResultOfErrno(int error);

}  // namespace linuxdvb
