#include "platform/media/CFileWriterSink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win32/WinError.h"

namespace {
// The system's reason, so that a full disk or a closed pipe can be told apart.
HRESULT WriteError(int err) { return err != 0 ? HRESULT_FROM_WIN32(platform::Win32ErrorFromErrno(err)) : E_FAIL; }

// All of it, straight to the descriptor: nothing waits in a buffer for a
// process that may be killed, and no write is cut where a buffer happens to fill.
size_t WriteAll(int fd, const BYTE* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}
}  // namespace

CFileWriterSink::CFileWriterSink(LPUNKNOWN outer, HRESULT* phr)
    : CSinkFilter("CFileWriterSink", outer, CLSID_FileWriterSink, phr) {}

CFileWriterSink::~CFileWriterSink() {
  CAutoLock receiving(&receiveLock_);
  CloseOutputLocked();
}

void CFileWriterSink::CloseOutputLocked() {
  if (out_ != nullptr) {
    // Only a stream opened here is closed. Standard output belongs to the process, so it is merely
    // flushed.
    if (ownsOut_) {
      std::fclose(out_);
    } else {
      std::fflush(out_);
    }
  }
  out_ = nullptr;
  ownsOut_ = false;
}

HRESULT CFileWriterSink::SetFileName(const std::string& path) {
  // Not emptied until the first bytes come: a run that writes nothing leaves
  // an earlier file as it was.
  HRESULT hr = ChangeOutput(
      [&path]() -> std::FILE* {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        if (file == nullptr && fd >= 0) ::close(fd);
        return file;
      },
      true);
  return hr;
}

HRESULT CFileWriterSink::SetStandardOutput() {
  return ChangeOutput([] { return stdout; }, false);
}

HRESULT CFileWriterSink::ChangeOutput(const std::function<std::FILE*()>& open, bool owns) {
  CAutoLock guard(&stateLock_);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  CAutoLock receiving(&receiveLock_);
  CloseOutputLocked();
  out_ = open();
  if (out_ == nullptr) return E_FAIL;
  ownsOut_ = owns;
  emptyPending_ = owns;
  lastError_ = S_OK;
  written_ = 0;
  return S_OK;
}

HRESULT CFileWriterSink::LastError() {
  CAutoLock receiving(&receiveLock_);
  return lastError_;
}

ULONGLONG CFileWriterSink::BytesWritten() {
  CAutoLock receiving(&receiveLock_);
  return written_;
}

HRESULT CFileWriterSink::OnSample(IMediaSample* sample) {
  if (out_ == nullptr) return VFW_E_WRONG_STATE;
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  LONG length = sample->GetActualDataLength();
  if (length <= 0) return S_OK;
  errno = 0;
  if (emptyPending_) {
    emptyPending_ = false;
    if (::ftruncate(::fileno(out_), 0) != 0 && errno != EINVAL) {
      const HRESULT error = WriteError(errno);
      if (SUCCEEDED(lastError_)) lastError_ = error;
      return error;
    }
  }
  // Standard output may hold what others printed before; that goes first.
  if (!ownsOut_ && std::fflush(out_) != 0) {
    const HRESULT error = WriteError(errno);
    if (SUCCEEDED(lastError_)) lastError_ = error;
    return error;
  }
  const size_t done = WriteAll(::fileno(out_), data, static_cast<size_t>(length));
  written_ += done;
  if (done != static_cast<size_t>(length)) {
    const HRESULT error = WriteError(errno);
    if (SUCCEEDED(lastError_)) lastError_ = error;
    return error;
  }
  return S_OK;
}

HRESULT CFileWriterSink::OnEndOfStream() {
  errno = 0;
  if (out_ != nullptr && std::fflush(out_) != 0) {
    const HRESULT error = WriteError(errno);
    if (SUCCEEDED(lastError_)) lastError_ = error;
    return error;
  }
  return S_OK;
}
