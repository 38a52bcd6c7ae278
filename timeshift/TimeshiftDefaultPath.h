// Where the applications' default timeshift name "C:\Timeshift.ts" lives:
// a file in a folder of the user's own ("vexlor-avsrc" below
// $XDG_RUNTIME_DIR, else $XDG_CACHE_HOME, else ~/.cache), kept private so
// that no other user can read the recording or slip a link or a file of
// theirs in its place. Stateless; any thread.
#pragma once

#include "platform/win32/WinTypes.h"

enum class DefaultPathUse {
  kCreate,    // the file is made (0600) when missing
  kExisting,  // the file must exist
  kFolder,    // only the folder is checked (deleting the file)
};

// Writes the file's path into path and returns ERROR_SUCCESS, or the Win32
// reason it cannot be used: a link in place of the folder or the file
// (ERROR_CANT_RESOLVE_FILENAME), either owned by another user or not of
// their kind (ERROR_ACCESS_DENIED), no usable base folder
// (ERROR_PATH_NOT_FOUND), a path longer than the buffer
// (ERROR_FILENAME_EXCED_RANGE), or what the system said.
DWORD PrepareDefaultTimeshiftPath(DefaultPathUse use, char* path, size_t size);

// A name for a new recording of this process in that folder, never given
// before in this process ("Timeshift-<process>-<n>.ts"; the file is not
// made here), or the reason the folder cannot be used, as above.
DWORD NewDefaultTimeshiftPath(char* path, size_t size);
// The folder itself, ending in '/', or the reason it cannot be used.
DWORD DefaultTimeshiftFolder(char* path, size_t size);
