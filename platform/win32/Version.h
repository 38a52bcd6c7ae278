// The Windows version query. The reported version is process-wide and can be
// replaced (tests need XP and later systems); a mutex guards it, any thread.
#pragma once

#include <string>

#include "platform/win32/WinTypes.h"

#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;  // the caller sets sizeof(OSVERSIONINFOA)
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
static_assert(sizeof(OSVERSIONINFOA) == 148);

// FALSE with ERROR_INSUFFICIENT_BUFFER when the size field is not sizeof(OSVERSIONINFOA).
BOOL GetVersionExA(LPOSVERSIONINFOA info);

namespace platform {

struct WindowsVersion {
  DWORD major = 6;
  DWORD minor = 1;
  DWORD build = 7601;
  std::string servicePack = "Service Pack 1";  // at most 127 characters are reported
};

// Sets what GetVersionExA reports (always the NT platform) and returns the previous version.
WindowsVersion SetReportedWindowsVersion(const WindowsVersion& version);

}  // namespace platform
