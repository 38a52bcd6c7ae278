/*
 * Looks up fixed English texts for system error codes. Win32ErrorText searches one constant table,
 * and HResultErrorText unwraps a Win32 code from an HRESULT and passes it to the same search, so
 * both give the same wording for the same error. The results are string literals that stay valid
 * for the whole run and must not be freed. A null result means that there is no text, so callers
 * have to test for it before printing.
 */
#include "platform/win32/ErrorText.h"

#include "platform/win32/WinError.h"

namespace platform {
namespace {

struct ErrorText {
  DWORD error;
  const char* text;
};

// Two codes may share a text, as ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL do, so a text cannot
// be turned back into its code. The search returns the first entry for a code, so a second entry
// for the same code would never be reached.
constexpr ErrorText kTexts[] = {
    {ERROR_SUCCESS, "no error"},
    {ERROR_INVALID_FUNCTION, "unrecognised system error"},
    {ERROR_FILE_NOT_FOUND, "no such file"},
    {ERROR_PATH_NOT_FOUND, "no such folder"},
    {ERROR_TOO_MANY_OPEN_FILES, "too many open files"},
    {ERROR_ACCESS_DENIED, "permission denied"},
    {ERROR_INVALID_HANDLE, "invalid handle"},
    {ERROR_NOT_ENOUGH_MEMORY, "out of memory"},
    {ERROR_OUTOFMEMORY, "out of memory"},
    {ERROR_BAD_FORMAT, "bad format"},
    {ERROR_INVALID_ACCESS, "invalid access"},
    {ERROR_INVALID_DATA, "invalid data"},
    {ERROR_WRITE_PROTECT, "read-only file system"},
    {ERROR_NOT_READY, "the device is not ready"},
    {ERROR_SEEK, "the file cannot seek"},
    {ERROR_WRITE_FAULT, "input/output error on the device"},
    {ERROR_READ_FAULT, "read error on the device"},
    {ERROR_SHARING_VIOLATION, "in use"},
    {ERROR_LOCK_VIOLATION, "part of the file is locked"},
    {ERROR_HANDLE_EOF, "end of the file"},
    {ERROR_HANDLE_DISK_FULL, "no space left on the device"},
    {ERROR_NOT_SUPPORTED, "not supported"},
    {ERROR_FILE_EXISTS, "the file exists already"},
    {ERROR_INVALID_PARAMETER, "invalid argument"},
    {ERROR_BROKEN_PIPE, "the pipe was closed at the other end"},
    {ERROR_DISK_FULL, "no space left on the device"},
    {ERROR_CALL_NOT_IMPLEMENTED, "not implemented"},
    {ERROR_INSUFFICIENT_BUFFER, "the buffer is too small"},
    {ERROR_INVALID_NAME, "invalid file name"},
    {ERROR_MOD_NOT_FOUND, "module not found"},
    {ERROR_PROC_NOT_FOUND, "entry point not found"},
    {ERROR_NEGATIVE_SEEK, "a position before the start of the file"},
    {ERROR_DIR_NOT_EMPTY, "the folder is not empty"},
    {ERROR_BUSY, "device or resource busy"},
    {ERROR_ALREADY_EXISTS, "the file exists already"},
    {ERROR_FILENAME_EXCED_RANGE, "file name too long"},
    {ERROR_FILE_TOO_LARGE, "file too large"},
    {ERROR_MORE_DATA, "more data than the buffer holds"},
    {ERROR_NO_MORE_ITEMS, "no more items"},
    {ERROR_DIRECTORY_NOT_SUPPORTED, "is a folder"},
    {ERROR_NOACCESS, "invalid memory address"},
    {ERROR_INVALID_FLAGS, "invalid flags"},
    {ERROR_BADDB, "the registry store is corrupt"},
    {ERROR_BADKEY, "invalid registry key"},
    {ERROR_CANTOPEN, "the registry key cannot be opened"},
    {ERROR_CANTREAD, "the registry key cannot be read"},
    {ERROR_CANTWRITE, "the registry key cannot be written"},
    {ERROR_REGISTRY_CORRUPT, "the registry store is corrupt"},
    {ERROR_KEY_DELETED, "the registry key was deleted"},
    {ERROR_NO_UNICODE_TRANSLATION, "a character has no translation"},
    {ERROR_INVALID_WINDOW_HANDLE, "invalid window handle"},
    {ERROR_TIMEOUT, "timed out"},
    {ERROR_NOT_ENOUGH_QUOTA, "not enough quota"},
    {ERROR_CANT_RESOLVE_FILENAME, "too many levels of symbolic links"},
};

constexpr DWORD kFacilityWin32 = 7;

}  // namespace

const char* Win32ErrorText(DWORD error) {
  for (const ErrorText& entry : kTexts) {
    if (entry.error == error) return entry.text;
  }
  return nullptr;
}

const char* HResultErrorText(HRESULT hr) {
  const DWORD code = static_cast<DWORD>(hr);
  // The facility is the low 13 bits of the upper half. For 0x80070005 the shift gives 0x8007 and
  // the mask leaves 7, so the low 16 bits, 5 (ERROR_ACCESS_DENIED), give "permission denied". For
  // 0x80004005 the mask leaves 0 and the result is null, as it is for success codes, which are not
  // negative.
  if (hr >= 0 || ((code >> 16) & 0x1FFF) != kFacilityWin32) return nullptr;
  return Win32ErrorText(code & 0xFFFF);
}

}  // namespace platform
