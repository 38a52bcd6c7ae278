// The timeshift file object: one named file of 188-byte packets, opened for
// recording (written by the intake thread) or for playback (read by the
// playback thread), while application threads close, delete or size it.
// A recording file belongs to the one object that made it: it is created
// new (never an existing file, never through a link), no other writer may
// share it (in this process or another, the sole-writer lock), and only the
// file it made, while the name still names that file, is ever deleted.
// lock_ guards the name, the mode fields, the made file's identity and every
// open, close, read, write, seek and delete; FileSize reads the atomic
// handle without it.
#pragma once

#include <atomic>
#include <memory>

#include "platform/win32/CriticalSection.h"
#include "platform/win32/File.h"
#include "platform/win32/Handle.h"
#include "platform/win32/WinTypes.h"
#include "timeshift/TimeshiftDefaultPath.h"

class CTimeShiftRecFile {
 public:
  static constexpr DWORD kModeWrite = 1;
  static constexpr DWORD kModeRead = 2;
  static constexpr DWORD kModeReadWrite = 3;
  // Longest name SetFileName takes, in UTF-16 units without the terminator.
  static constexpr size_t kMaxNameLength = MAX_PATH;
  // The name the system is given, terminator included, must fit this many bytes.
  static constexpr int kSystemNameBytes = MAX_PATH;
  // The applications' default name. There is no drive C: here, so this one
  // name stands for a private Timeshift.ts of the user's own (see
  // TimeshiftDefaultPath.h); every other name goes to the system as given.
  static constexpr const WCHAR* kDefaultFileName = u"C:\\Timeshift.ts";

  CTimeShiftRecFile();
  virtual ~CTimeShiftRecFile();
  CTimeShiftRecFile(const CTimeShiftRecFile&) = delete;
  CTimeShiftRecFile& operator=(const CTimeShiftRecFile&) = delete;

  // Access, sharing and creation for the next FileOpen. E_UNEXPECTED while
  // open, E_INVALIDARG for a mode other than 1, 2 or 3.
  HRESULT SetMode(DWORD mode);
  // Stores a copy of the name and test-opens it with the current mode. In
  // mode 3 the name must be free: the test makes the file and deletes it
  // again, so an existing file, a link or a folder is refused
  // (ERROR_FILE_EXISTS) and a missing or read-only folder says why. Mode 1
  // creates a missing file but never empties one (FileOpen does). An open
  // handle is left alone: the test uses a handle of its own.
  HRESULT SetFileName(const WCHAR* name);
  // S_OK at once when already open.
  HRESULT FileOpen();
  HRESULT FileClose();
  // *written (when given) tells how many bytes reached the file, also on failure.
  HRESULT FileWrite(const BYTE* bytes, DWORD count, DWORD* written = nullptr);
  // At the end of the file it succeeds with fewer bytes, possibly none.
  HRESULT FileRead(BYTE* buffer, DWORD count, DWORD* bytesRead);
  // origin: FILE_BEGIN, FILE_CURRENT or FILE_END. S_OK whenever open; when a
  // move is refused the position stays and *newPosition tells where it is.
  HRESULT FileSeek(LONGLONG distance, DWORD origin, ULONGLONG* newPosition);
  HRESULT FileSize(ULONGLONG* size);
  // Deletes the file that this object made in mode 3, while the stored name
  // still names it; any other file is left alone with ERROR_ACCESS_DENIED.
  // Fails while it is open without delete sharing.
  HRESULT FileDelete();
  // Whether this object's open handle is on the file that `maker` made (and
  // has not deleted): a player checks that the name still leads to the
  // recording, not to a file put in its place.
  bool OpenOnFileMadeBy(const CTimeShiftRecFile& maker) const;

 private:
  enum class Purpose { kTestOpen, kOpen };
  // The stored name as the system's narrow name: 0x8007007B when there is
  // none or it does not fit; for the default name, why its folder or file
  // cannot be used. Under lock_.
  HRESULT SystemName(DefaultPathUse use, char (&buffer)[kSystemNameBytes]) const REQUIRES(lock_);
  // Under lock_: opens the stored name with the stored mode into *handle; a
  // test open never truncates.
  HRESULT OpenNamed(HANDLE* handle, Purpose purpose) const REQUIRES(lock_);

  // The made file's volume and index, when there is one.
  struct FileIdentity {
    DWORD volume = 0;
    ULONGLONG index = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  static bool IdentityOf(HANDLE handle, FileIdentity* identity);
  // Whether the system name, when opened now, is the file `made`.
  static bool NamesFile(const char* systemName, const FileIdentity& made);

  std::atomic<HANDLE> handle_{INVALID_HANDLE_VALUE};
  bool madeFile_ GUARDED_BY(lock_) = false;  // a FileOpen in mode 3 made made_ and it has not been deleted
  FileIdentity made_ GUARDED_BY(lock_);
  std::unique_ptr<WCHAR[]> name_ GUARDED_BY(lock_);  // null when there is no name
  DWORD mode_ GUARDED_BY(lock_) = 0;                 // 0 until SetMode succeeds
  DWORD access_ GUARDED_BY(lock_) = 0;
  DWORD creation_ GUARDED_BY(lock_) = 0;
  DWORD sharing_ GUARDED_BY(lock_) = 0;
  mutable CCritSec lock_;
};
