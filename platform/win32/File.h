// The file calls the timeshift file uses. A file is a KernelObject in the
// handle table, over a Linux descriptor of its own (so its own position).
// Windows sharing is emulated within the process: a registry of the open
// files, by device and inode, under one mutex, is checked by every open and
// delete. Across processes, a handle that may write a regular file and
// shares no writing holds the sole-writer lock (SoleWriterLock.h) for its
// life. Any thread may call; file names go to the system as given.
#pragma once

#include "platform/win32/Handle.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_NORMAL 0x00000080u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

// Asynchronous I/O is not supported: every call that takes one wants null.
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// Access rights other than GENERIC_READ and GENERIC_WRITE, flags above the
// attribute bits and template files are refused with ERROR_NOT_SUPPORTED.
// On success the last error is ERROR_ALREADY_EXISTS when CREATE_ALWAYS or
// OPEN_ALWAYS found the file, else ERROR_SUCCESS. CREATE_NEW never follows a
// link: one in the name's place is ERROR_FILE_EXISTS. Another process's
// sole writer is ERROR_SHARING_VIOLATION. Regular files and character
// devices only: a folder is ERROR_DIRECTORY_NOT_SUPPORTED, anything else
// ERROR_ACCESS_DENIED.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes, DWORD creation,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// What identifies a file: the volume and index together name one file for as
// long as it exists (here the device and inode number).
struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);

// Reads up to count bytes; at the end of the file it succeeds with fewer, possibly 0.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
// A move before the start fails with ERROR_NEGATIVE_SEEK and leaves the position.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
BOOL FlushFileBuffers(HANDLE file);
// Cuts or extends the file to the current position.
BOOL SetEndOfFile(HANDLE file);
// The name goes at once, even while handles that share delete keep the file
// open. A folder is ERROR_DIRECTORY_NOT_SUPPORTED.
BOOL DeleteFileA(LPCSTR name);
