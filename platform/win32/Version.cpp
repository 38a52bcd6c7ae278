/*
 * Answers version queries from one shared record that can be swapped while the program runs. Query
 * and swap hold the same mutex, so a caller gets the old version or the new one, never a mix.
 */
#include "platform/win32/Version.h"

#include <cstring>
#include <mutex>

#include "platform/win32/WinError.h"

namespace {

// Never deleted, so it stays usable during static destruction.
std::mutex& VersionMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

platform::WindowsVersion& Reported() {
  static platform::WindowsVersion* version = new platform::WindowsVersion;
  return *version;
}

}  // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(VersionMutex());
  const platform::WindowsVersion& version = Reported();
  info->dwMajorVersion = version.major;
  info->dwMinorVersion = version.minor;
  info->dwBuildNumber = version.build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  // string::copy writes no terminator; the memset and the byte held back here supply it.
  version.servicePack.copy(info->szCSDVersion, sizeof info->szCSDVersion - 1);
  return TRUE;
}

namespace platform {

WindowsVersion SetReportedWindowsVersion(const WindowsVersion& version) {
  std::lock_guard<std::mutex> lock(VersionMutex());
  // Must be a copy: a reference would show the new version after the next line.
  WindowsVersion previous = Reported();
  Reported() = version;
  return previous;
}

}  // namespace platform
