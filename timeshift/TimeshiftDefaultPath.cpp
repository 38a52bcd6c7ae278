#include "timeshift/TimeshiftDefaultPath.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/WinError.h"

namespace {

constexpr const char* kFolderName = "vexlor-avsrc";
constexpr const char* kFileName = "Timeshift.ts";

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home)) return home;
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr && IsAbsolute(entry->pw_dir) ? entry->pw_dir : "";
}

// The folder below which ours goes; created (0700) when it is the cache
// folder and missing. Empty when there is none.
std::string BaseFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsAbsolute(runtime)) return runtime;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string base;
  if (IsAbsolute(cache)) {
    base = cache;
  } else {
    const std::string home = HomeFolder();
    if (home.empty()) return "";
    base = home + "/.cache";
  }
  ::mkdir(base.c_str(), 0700);
  return base;
}

DWORD LastSystemError() { return platform::Win32ErrorFromErrno(errno); }

// Our folder, made when missing; a link, another user's folder or not a
// folder at all is refused. Returns an open descriptor or -1 with *error.
int OpenOwnFolder(const std::string& folder, DWORD* error) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = LastSystemError();
    return -1;
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link gives ELOOP; something else than a folder ENOTDIR.
    *error = errno == ENOTDIR ? ERROR_ACCESS_DENIED : LastSystemError();
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    *error = ERROR_ACCESS_DENIED;
    return -1;
  }
  if ((st.st_mode & 077) != 0) ::fchmod(fd, 0700);
  return fd;
}

// The file in our folder: made when asked and missing, never through a link,
// only ever our own regular file, readable by us alone.
DWORD CheckOwnFile(int folder, const char* fileName, bool create) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0);
  const int fd = ::openat(folder, fileName, flags, 0600);
  if (fd < 0) return LastSystemError();
  struct stat st;
  DWORD error = ERROR_SUCCESS;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    error = ERROR_ACCESS_DENIED;
  } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
    error = LastSystemError();
  }
  ::close(fd);
  return error;
}

// `fileName` in our folder; when use is not kFolder, checked as CheckOwnFile does.
DWORD PreparePathInOwnFolder(const std::string& fileName, DefaultPathUse use, char* path, size_t size) {
  const std::string base = BaseFolder();
  if (base.empty()) return ERROR_PATH_NOT_FOUND;
  const std::string folder = base + "/" + kFolderName;
  const std::string file = folder + "/" + fileName;
  if (file.size() + 1 > size) return ERROR_FILENAME_EXCED_RANGE;
  DWORD error = ERROR_SUCCESS;
  const int fd = OpenOwnFolder(folder, &error);
  if (fd < 0) return error;
  if (use != DefaultPathUse::kFolder) error = CheckOwnFile(fd, fileName.c_str(), use == DefaultPathUse::kCreate);
  ::close(fd);
  if (error != ERROR_SUCCESS) return error;
  std::memcpy(path, file.c_str(), file.size() + 1);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD PrepareDefaultTimeshiftPath(DefaultPathUse use, char* path, size_t size) {
  return PreparePathInOwnFolder(kFileName, use, path, size);
}

DWORD DefaultTimeshiftFolder(char* path, size_t size) {
  return PreparePathInOwnFolder("", DefaultPathUse::kFolder, path, size);
}

DWORD NewDefaultTimeshiftPath(char* path, size_t size) {
  static std::atomic<unsigned> made{0};
  const std::string name =
      "Timeshift-" + std::to_string(::getpid()) + "-" + std::to_string(made.fetch_add(1) + 1) + ".ts";
  return PreparePathInOwnFolder(name, DefaultPathUse::kFolder, path, size);
}
