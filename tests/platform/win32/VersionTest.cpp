// The Windows version query: the default, a version set for a test, and the
// size field check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/Version.h"
#include "platform/win32/WinError.h"

namespace {

// Asks for the Windows version through a structure prefilled with junk, so a field that the call
// leaves unset cannot pass for an answer. The size field has to be set after the fill and before
// the call, which checks it. The reported version is state of the whole process: a test that
// changes it has to put the previous one back.
OSVERSIONINFOA Query() {
  OSVERSIONINFOA info;
  std::memset(&info, 0x5A, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  EXPECT_TRUE(GetVersionExA(&info));
  return info;
}

TEST(Version, DefaultIsNotXpAndSetVersionIsReported) {
  OSVERSIONINFOA info = Query();
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 7601u);

  const platform::WindowsVersion previous = platform::SetReportedWindowsVersion({5, 1, 2600, "Service Pack 3"});
  info = Query();
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 2600u);
  EXPECT_STREQ(info.szCSDVersion, "Service Pack 3");

  // The field holds 128 characters, so 127 of the 200 remain beside the terminator.
  platform::SetReportedWindowsVersion({10, 0, 19045, std::string(200, 'x')});
  info = Query();
  EXPECT_EQ(std::strlen(info.szCSDVersion), 127u) << "a long service pack text is cut, terminated";

  // Setting returns the version it replaces, which is checked while the default is restored.
  EXPECT_EQ(platform::SetReportedWindowsVersion(previous).major, 10u);
  EXPECT_EQ(Query().dwMajorVersion, 6u);
}

TEST(Version, WrongSizeFieldFailsAndFillsNothing) {
  for (DWORD size :
       {0u, static_cast<DWORD>(sizeof(OSVERSIONINFOA) - 1), static_cast<DWORD>(sizeof(OSVERSIONINFOA) + 1)}) {
    // Zeroed here, so a major version still 0 after the call shows that nothing was written.
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = size;
    EXPECT_FALSE(GetVersionExA(&info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(info.dwMajorVersion, 0u);
  }
  EXPECT_FALSE(GetVersionExA(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
