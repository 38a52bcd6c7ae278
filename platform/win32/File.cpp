/*
 * Implements the Win32 file calls on Linux descriptors. CreateFileA opens the name, checks the new
 * handle's access and sharing against the files already open in the process, truncates if asked,
 * and only then enters a FileObject in the registry and in the handle table. The calls that take a
 * handle turn it back into that object, and the transfers, FlushFileBuffers and SetEndOfFile check
 * the access it was opened with. The registry mutex is held across a whole open or delete
 * decision, and a registered object takes it again when it is destroyed. Failures are reported
 * through the last error, mostly translated from errno.
 */
#include "platform/win32/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <new>
#include <string>
#include <utility>

#include "platform/win32/SoleWriterLock.h"
#include "platform/win32/WinError.h"

namespace {

// The rights that count for sharing; CreateFileA refuses access bits outside this mask.
constexpr DWORD kDataAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kAllSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

using FileId = std::pair<dev_t, ino_t>;

class FileObject;

// Every open file that takes part in sharing. Guarded by mutex.
struct ShareRegistry {
  std::mutex mutex;
  // Holds one entry per registered open, so a file opened twice has two under the same key. The
  // pointers own nothing: they stay usable under the mutex because a registered object removes its
  // own entry under that mutex before its memory goes.
  std::multimap<FileId, const FileObject*> open;
};

ShareRegistry& Registry() {
  // Never deleted, so a FileObject destroyed late in process exit still finds a live mutex and
  // map.
  static ShareRegistry* registry = new ShareRegistry;
  return *registry;
}

// One open of a file. It owns the descriptor from construction on, so after that point dropping
// the last reference is what closes it, on the error paths of CreateFileA too.
class FileObject : public platform::KernelObject {
 public:
  FileObject(int fd, FileId id, DWORD access, DWORD shareMode)
      : fd_(fd), id_(id), access_(access), shareMode_(shareMode) {}
  ~FileObject() override {
    // CreateFileA drops objects that failed to open while it holds the registry mutex, which is
    // not recursive. Such objects are unregistered, and skipping the lock for them is what avoids
    // a deadlock.
    if (registered_) {
      ShareRegistry& registry = Registry();
      std::lock_guard<std::mutex> lock(registry.mutex);
      auto [first, last] = registry.open.equal_range(id_);
      for (auto it = first; it != last; ++it) {
        // Other opens of the same file share the key, so the entry is matched by address; erasing
        // by key would drop their entries as well.
        if (it->second == this) {
          registry.open.erase(it);
          break;
        }
      }
    }
    // Closed only after leaving the registry, so a freed inode number cannot meet a stale entry.
    ::close(fd_);
  }
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  // With the registry lock held.
  void Register(ShareRegistry& registry) {
    if ((access_ & kDataAccess) == 0) return;  // opens without data access take no part in sharing
    registry.open.emplace(id_, this);
    // Set only after emplace has succeeded. If emplace throws, the flag stays false and the
    // destructor leaves the registry alone.
    registered_ = true;
  }

  int fd() const { return fd_; }
  DWORD access() const { return access_; }
  DWORD shareMode() const { return shareMode_; }

 private:
  const int fd_;
  const FileId id_;
  const DWORD access_;
  const DWORD shareMode_;
  bool registered_ = false;  // set once, before the handle exists
};

// Sharing must hold both ways: each side's access has to be allowed by the other side's share
// mode. For example, a GENERIC_READ open that shares only FILE_SHARE_READ is refused while a
// writer has the file open, even if that writer shares reading, because the last test finds the
// newcomer not sharing writes.
bool SharingForbids(DWORD access, DWORD shareMode, const FileObject& other) {
  return ((access & GENERIC_READ) && !(other.shareMode() & FILE_SHARE_READ)) ||
         ((access & GENERIC_WRITE) && !(other.shareMode() & FILE_SHARE_WRITE)) ||
         ((other.access() & GENERIC_READ) && !(shareMode & FILE_SHARE_READ)) ||
         ((other.access() & GENERIC_WRITE) && !(shareMode & FILE_SHARE_WRITE));
}

// Windows tells a missing file from a missing directory on the way to it.
DWORD ErrorFromErrno(int err, const std::string& name) {
  // Only ENOENT is ambiguous. For "rec/a.ts" the parent "rec" is examined: if it is a folder the
  // file is what is missing, otherwise the path is. A name without a slash lies in the current
  // directory, and "/a.ts" has the parent "/".
  if (err != ENOENT) return platform::Win32ErrorFromErrno(err);
  const auto slash = name.find_last_of('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  const std::string parent = slash == 0 ? "/" : name.substr(0, slash);
  struct stat st;
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE FailOpen(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// Opens the name by the creation rule; *existed tells whether it was there before.
int OpenByRule(const char* name, int accessFlags, DWORD creation, bool* existed) {
  // O_NONBLOCK keeps the open from hanging on something like a FIFO with no peer, which
  // CreateFileA can only recognise and refuse once it has a descriptor. CreateFileA clears the
  // flag again for the files it accepts.
  const int flags = accessFlags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (creation == CREATE_NEW) {
    *existed = false;
    return ::open(name, flags | O_CREAT | O_EXCL, 0666);
  }
  const bool mayCreate = creation == CREATE_ALWAYS || creation == OPEN_ALWAYS;
  for (;;) {
    // Tried without O_CREAT first, since a plain creating open would not tell whether the file was
    // already there. The exclusive create below succeeds only if this call made the file, so
    // *existed is exact in both cases.
    int fd = ::open(name, flags);
    if (fd >= 0 || errno != ENOENT || !mayCreate) {
      *existed = fd >= 0;
      return fd;
    }
    fd = ::open(name, flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) {
      *existed = false;
      return fd;
    }
    // Someone created it in between: open it as existing.
  }
}

// The returned reference keeps the descriptor open for the whole call, even if another thread
// closes the handle meanwhile. A handle that names another kind of object fails the cast and is
// reported as invalid, like an unknown one.
std::shared_ptr<FileObject> LookupFile(HANDLE file) {
  auto object = platform::LookupHandleAs<FileObject>(file);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// The checks ReadFile and WriteFile share; null (last error set) when the transfer may not start.
std::shared_ptr<FileObject> BeginTransfer(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done,
                                          LPOVERLAPPED overlapped, DWORD neededAccess) {
  DWORD error = ERROR_SUCCESS;
  if (overlapped != nullptr)
    error = ERROR_NOT_SUPPORTED;
  else if (done == nullptr)
    error = ERROR_INVALID_PARAMETER;
  // These two cases return before *done is written, as done may be null here. Later failures leave
  // *done at 0.
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  *done = 0;
  auto object = LookupFile(file);
  if (!object) return nullptr;
  if (!(object->access() & neededAccess))
    error = ERROR_ACCESS_DENIED;
  else if (buffer == nullptr && count != 0)
    error = ERROR_NOACCESS;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  return object;
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD creation,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
  // The range test relies on the creation values running from CREATE_NEW (1) to TRUNCATE_EXISTING
  // (5). TRUNCATE_EXISTING also demands GENERIC_WRITE, whereas CREATE_ALWAYS may truncate for a
  // read-only handle.
  if (name == nullptr || (shareMode & ~kAllSharing) != 0 || creation < CREATE_NEW || creation > TRUNCATE_EXISTING ||
      (creation == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)))
    return FailOpen(ERROR_INVALID_PARAMETER);
  if ((access & ~kDataAccess) != 0 || (flagsAndAttributes & ~0xFFFFu) != 0 ||
      (templateFile != nullptr && templateFile != INVALID_HANDLE_VALUE))
    return FailOpen(ERROR_NOT_SUPPORTED);
  if (*name == '\0') return FailOpen(ERROR_PATH_NOT_FOUND);

  const bool truncates = creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING;
  int accessFlags = O_RDONLY;
  // Truncation needs a writable descriptor even for a read-only handle; ReadFile
  // and WriteFile check the handle's own access.
  if (truncates || access == kDataAccess)
    accessFlags = O_RDWR;
  else if (access == GENERIC_WRITE)
    accessFlags = O_WRONLY;

  ShareRegistry& registry = Registry();
  // Declared outside the locked scope so that, if RegisterHandle throws below, the registered
  // object is destroyed after the mutex is released and its destructor can lock it.
  std::shared_ptr<FileObject> object;
  bool existed = false;
  {
    // Held from the open to the registration, so that two opens cannot both pass the check.
    std::lock_guard<std::mutex> lock(registry.mutex);
    const int fd = OpenByRule(name, accessFlags, creation, &existed);
    if (fd < 0) return FailOpen(ErrorFromErrno(errno, name));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const DWORD error = platform::Win32ErrorFromErrno(errno);
      ::close(fd);
      return FailOpen(error);
    }
    // The type is checked on the open descriptor rather than by name, so the file examined is the
    // one that was opened.
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
      ::close(fd);
      return FailOpen(S_ISDIR(st.st_mode) ? ERROR_DIRECTORY_NOT_SUPPORTED : ERROR_ACCESS_DENIED);
    }
    const int statusFlags = ::fcntl(fd, F_GETFL);
    if (statusFlags >= 0) ::fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK);
    try {
      // Until this succeeds nothing owns fd, hence the explicit closes above and in the handler;
      // from here on object.reset() closes it.
      object = std::make_shared<FileObject>(fd, FileId{st.st_dev, st.st_ino}, access, shareMode);
    } catch (const std::bad_alloc&) {
      ::close(fd);
      return FailOpen(ERROR_NOT_ENOUGH_MEMORY);
    }
    if ((access & kDataAccess) != 0) {
      auto [first, last] = registry.open.equal_range(FileId{st.st_dev, st.st_ino});
      for (auto it = first; it != last; ++it) {
        if (SharingForbids(access, shareMode, *it->second)) {
          object.reset();  // not registered yet, so its destructor does not take the lock
          return FailOpen(ERROR_SHARING_VIOLATION);
        }
      }
    }
    // Before any truncation: the file may be another process's recording.
    if (S_ISREG(st.st_mode) && (access & GENERIC_WRITE) && !(shareMode & FILE_SHARE_WRITE)) {
      if (const DWORD error = platform::LockSoleWriter(fd); error != ERROR_SUCCESS) {
        object.reset();
        return FailOpen(error);
      }
    }
    // Comes after the sharing check, so a refused open leaves the contents untouched. A file just
    // created is already empty and is skipped.
    if (truncates && existed && ::ftruncate(fd, 0) != 0) {
      const DWORD error = platform::Win32ErrorFromErrno(errno);
      object.reset();
      return FailOpen(error);
    }
    try {
      object->Register(registry);
    } catch (const std::bad_alloc&) {
      object.reset();
      return FailOpen(ERROR_NOT_ENOUGH_MEMORY);
    }
  }
  HANDLE handle = nullptr;
  try {
    handle = platform::RegisterHandle(object);
  } catch (const std::bad_alloc&) {
    return FailOpen(ERROR_NOT_ENOUGH_MEMORY);
  }
  SetLastError(existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                 : ERROR_SUCCESS);
  return handle;
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  auto object = LookupFile(file);
  if (!object) return FALSE;
  if (information == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (::fstat(object->fd(), &st) != 0) return Fail(platform::Win32ErrorFromErrno(errno));
  // Size and index are split into 32-bit halves: a size of 0x100000005 gives a high part of 1 and
  // a low part of 5.
  const auto size = static_cast<unsigned long long>(st.st_size);
  const auto index = static_cast<unsigned long long>(st.st_ino);
  *information = BY_HANDLE_FILE_INFORMATION{FILE_ATTRIBUTE_NORMAL,
                                            static_cast<DWORD>(st.st_dev),
                                            static_cast<DWORD>(size >> 32),
                                            static_cast<DWORD>(size),
                                            static_cast<DWORD>(st.st_nlink),
                                            static_cast<DWORD>(index >> 32),
                                            static_cast<DWORD>(index)};
  return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  auto object = BeginTransfer(file, buffer, count, bytesRead, overlapped, GENERIC_READ);
  if (!object) return FALSE;
  auto* bytes = static_cast<char*>(buffer);
  // A single read may return less than asked, so the loop goes on until count is reached or read
  // returns 0 at the end. On an error *bytesRead still tells how much arrived before it.
  while (*bytesRead < count) {
    const ssize_t n = ::read(object->fd(), bytes + *bytesRead, count - *bytesRead);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno == EIO ? ERROR_READ_FAULT : platform::Win32ErrorFromErrno(errno));
    }
    if (n == 0) break;
    *bytesRead += static_cast<DWORD>(n);
  }
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  auto object = BeginTransfer(file, buffer, count, bytesWritten, overlapped, GENERIC_WRITE);
  if (!object) return FALSE;
  const auto* bytes = static_cast<const char*>(buffer);
  while (*bytesWritten < count) {
    const ssize_t n = ::write(object->fd(), bytes + *bytesWritten, count - *bytesWritten);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(platform::Win32ErrorFromErrno(errno));
    }
    // A write that makes no progress is turned into an error; retrying it could loop forever.
    if (n == 0) return Fail(ERROR_WRITE_FAULT);
    *bytesWritten += static_cast<DWORD>(n);
  }
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod) {
  auto object = LookupFile(file);
  if (!object) return FALSE;
  off_t base = 0;
  if (moveMethod == FILE_CURRENT) {
    base = ::lseek(object->fd(), 0, SEEK_CUR);
  } else if (moveMethod == FILE_END) {
    struct stat st;
    base = ::fstat(object->fd(), &st) == 0 ? st.st_size : -1;
  } else if (moveMethod != FILE_BEGIN) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (base < 0) return Fail(platform::Win32ErrorFromErrno(errno));
  off_t target = 0;
  // The target is computed and checked before the descriptor moves. From position 100, a distance
  // of -150 gives -50 and fails with the position still at 100; a sum too large for off_t is an
  // invalid parameter.
  if (__builtin_add_overflow(base, distance.QuadPart, &target)) return Fail(ERROR_INVALID_PARAMETER);
  if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
  if (::lseek(object->fd(), target, SEEK_SET) < 0) return Fail(platform::Win32ErrorFromErrno(errno));
  if (newPosition != nullptr) newPosition->QuadPart = target;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  auto object = LookupFile(file);
  if (!object) return FALSE;
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (::fstat(object->fd(), &st) != 0) return Fail(platform::Win32ErrorFromErrno(errno));
  size->QuadPart = st.st_size;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto object = LookupFile(file);
  if (!object) return FALSE;
  if (!(object->access() & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  // Character devices cannot be synced and have nothing to flush.
  if (::fsync(object->fd()) != 0 && errno != EINVAL) return Fail(platform::Win32ErrorFromErrno(errno));
  return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
  auto object = LookupFile(file);
  if (!object) return FALSE;
  if (!(object->access() & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  // The position itself does not move. At position 100, a file of 40 bytes grows to 100 with zeros
  // in the gap, and one of 500 is cut to 100.
  const off_t position = ::lseek(object->fd(), 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(object->fd(), position) != 0) return Fail(platform::Win32ErrorFromErrno(errno));
  return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (*name == '\0') return Fail(ERROR_PATH_NOT_FOUND);
  ShareRegistry& registry = Registry();
  // Held until after unlink, so no CreateFileA in this process can open the file between the check
  // and the removal.
  std::lock_guard<std::mutex> lock(registry.mutex);
  struct stat st;
  // lstat: deleting a link removes the link, whatever is open through it.
  if (::lstat(name, &st) != 0) return Fail(ErrorFromErrno(errno, name));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY_NOT_SUPPORTED);
  // The lookup goes by device and inode, so a handle opened through another hard link to the file
  // also counts. Handles without data access are not registered and do not block the delete.
  auto [first, last] = registry.open.equal_range(FileId{st.st_dev, st.st_ino});
  for (auto it = first; it != last; ++it)
    if (!(it->second->shareMode() & FILE_SHARE_DELETE)) return Fail(ERROR_SHARING_VIOLATION);
  if (::unlink(name) != 0) return Fail(ErrorFromErrno(errno, name));
  return TRUE;
}
