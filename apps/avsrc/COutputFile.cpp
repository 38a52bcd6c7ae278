#include "apps/avsrc/COutputFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/SoleWriterLock.h"
#include "platform/win32/WinError.h"

namespace avsrc {

namespace {

// Windows tells a missing folder on the way from a missing file.
HRESULT OpenError(int err, const std::string& path) {
  if (err == ENOENT || err == ENOTDIR) {
    const auto slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  }
  return ResultFromErrno(err);
}

}  // namespace

COutputFile::~COutputFile() { Close(); }

StepResult COutputFile::Open(const std::string& path) {
  Close();
  path_ = path;
  standardOutput_ = path == "-";
  if (standardOutput_) {
    if (::isatty(STDOUT_FILENO))
      return StepResult::Finding("writing the recording to standard output",
                                 "standard output is a terminal; give -o FILE or send it into a pipe");
    return StepResult::Ok();
  }
  const std::string what = "opening " + path;
  // No truncation: the file may be another recording's until the lock says
  // otherwise, and stays as it was until the writer has something for it.
  constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
  fd_ = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
  created_ = fd_ >= 0;
  if (fd_ < 0 && errno == EEXIST) fd_ = ::open(path.c_str(), kFlags);
  if (fd_ < 0) return StepResult::Check(OpenError(errno, path), what);
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    Close();
    return StepResult::Check(ResultFromErrno(err), what);
  }
  // Only a regular file can be spoilt by a second writer; a device such as
  // /dev/null or a FIFO takes any number of them.
  if (const DWORD error = S_ISREG(st.st_mode) ? platform::LockSoleWriter(fd_) : ERROR_SUCCESS; error != ERROR_SUCCESS) {
    ::close(fd_);
    fd_ = -1;
    if (error == ERROR_SHARING_VIOLATION) return StepResult::Finding(what, "in use: another recording is writing it");
    return StepResult::Check(HRESULT_FROM_WIN32(error), what);
  }
  return StepResult::Ok();
}

std::string COutputFile::Name() const { return standardOutput_ ? "standard output" : path_; }

std::string COutputFile::WriterPath() const {
  return fd_ >= 0 ? "/proc/self/fd/" + std::to_string(fd_) : path_;
}

void COutputFile::Close() {
  if (fd_ >= 0 && created_) {
    // Only while the path still names the file this run made, and it is empty.
    struct stat ours;
    struct stat named;
    if (::fstat(fd_, &ours) == 0 && ours.st_size == 0 && ::lstat(path_.c_str(), &named) == 0 &&
        named.st_dev == ours.st_dev && named.st_ino == ours.st_ino) {
      ::unlink(path_.c_str());
    }
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  created_ = false;
}

}  // namespace avsrc
