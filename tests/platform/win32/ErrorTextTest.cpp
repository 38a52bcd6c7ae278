// The way a system error reaches a user: errno to Win32 error, Win32 error to
// HRESULT, and either of them to the short text an application prints.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/win32/ErrorText.h"
#include "platform/win32/WinError.h"

namespace {

// HRESULT_FROM_WIN32 lives with the COM result codes, above this layer.
HRESULT FromWin32(DWORD error) { return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu)); }

// Follows each errno through both steps, and checks that the HRESULT form leads to the same text.
// Different errno values may share one result: ENOSPC and EDQUOT both become ERROR_DISK_FULL.
TEST(ErrorText, FileErrorsKeepTheSystemsReasonUpToTheText) {
  struct Case {
    int err;
    DWORD win32;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND, "no such file"},
      {ENOTDIR, ERROR_PATH_NOT_FOUND, "no such folder"},
      {EISDIR, ERROR_DIRECTORY_NOT_SUPPORTED, "is a folder"},
      {ENOSPC, ERROR_DISK_FULL, "no space left on the device"},
      {EDQUOT, ERROR_DISK_FULL, "no space left on the device"},
      {EFBIG, ERROR_FILE_TOO_LARGE, "file too large"},
      {EACCES, ERROR_ACCESS_DENIED, "permission denied"},
      {EPERM, ERROR_ACCESS_DENIED, "permission denied"},
      {EROFS, ERROR_WRITE_PROTECT, "read-only file system"},
      {ETXTBSY, ERROR_SHARING_VIOLATION, "in use"},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES, "too many open files"},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE, "file name too long"},
      {EEXIST, ERROR_FILE_EXISTS, "the file exists already"},
      {EIO, ERROR_WRITE_FAULT, "input/output error on the device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::Win32ErrorFromErrno(c.err), c.win32);
    // Stops at a null text, since building a std::string from a null pointer is undefined.
    ASSERT_NE(platform::Win32ErrorText(c.win32), nullptr);
    EXPECT_EQ(std::string(platform::Win32ErrorText(c.win32)), c.text);
    // ERROR_FILE_NOT_FOUND is 2, so this asks for the text of 0x80070002.
    ASSERT_NE(platform::HResultErrorText(FromWin32(c.win32)), nullptr);
    EXPECT_EQ(std::string(platform::HResultErrorText(FromWin32(c.win32))), c.text);
  }
}

TEST(ErrorText, EveryErrorTheMappingGivesHasAText) {
  // Runs from 1 to 133, the range of errno numbers on Linux. Numbers with no mapping of their own
  // must also end in an error that has a text.
  for (int err = 1; err < 134; ++err) {
    const DWORD error = platform::Win32ErrorFromErrno(err);
    EXPECT_NE(platform::Win32ErrorText(error), nullptr) << "errno " << err << " -> " << error;
  }
  EXPECT_STREQ(platform::Win32ErrorText(ERROR_SHARING_VIOLATION), "in use");
  // This code is not the one ENOSPC maps to, yet it reads the same to the user.
  EXPECT_STREQ(platform::Win32ErrorText(ERROR_HANDLE_DISK_FULL), "no space left on the device");
}

// A text needs the failure bit, facility 7 and a known code in the low 16 bits; each null case
// below breaks one of these.
TEST(ErrorText, OnlyWin32FailuresHaveATextAsHResults) {
  EXPECT_EQ(platform::Win32ErrorText(0xDEAD), nullptr);
  // 0xDEAD fits in 16 bits, so the HRESULT is 0x8007DEAD: the right form around an unknown code.
  EXPECT_EQ(platform::HResultErrorText(FromWin32(0xDEAD)), nullptr);
  EXPECT_EQ(platform::HResultErrorText(static_cast<HRESULT>(0x80004005)), nullptr) << "not a Win32 error";
  EXPECT_EQ(platform::HResultErrorText(static_cast<HRESULT>(0x90010115)), nullptr) << "the filter's own code";
  // The facility and the code 2 are right here, but the top bit is clear, which marks success.
  EXPECT_EQ(platform::HResultErrorText(static_cast<HRESULT>(0x00070002)), nullptr) << "not a failure";
  EXPECT_EQ(platform::HResultErrorText(0), nullptr);
  EXPECT_STREQ(platform::HResultErrorText(static_cast<HRESULT>(0x80070005)), "permission denied");
  // The low 16 bits are 0x000E, which is 14, ERROR_OUTOFMEMORY.
  EXPECT_STREQ(platform::HResultErrorText(static_cast<HRESULT>(0x8007000E)), "out of memory");
}

}  // namespace
