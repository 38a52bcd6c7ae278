#include "timeshift/CTimeShiftRecFile.h"

#include <cstring>
#include <new>
#include <string_view>

#include "platform/com/HResult.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/File.h"
#include "platform/win32/WinError.h"
#include "timeshift/TimeshiftDefaultPath.h"

namespace {

// A name that cannot be handed to the system.
constexpr HRESULT kBadNameResult = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);

HRESULT LastErrorResult() { return HRESULT_FROM_WIN32(GetLastError()); }

// Units before the terminator, counting no further than limit + 1.
size_t BoundedLength(const WCHAR* name, size_t limit) {
  // Reads limit + 1 units at most. With a limit of 260, a 260-unit name returns 260 and a longer
  // one returns 261, which is enough for the caller to refuse it.
  size_t length = 0;
  while (length <= limit && name[length] != 0) ++length;
  return length;
}

}  // namespace

CTimeShiftRecFile::CTimeShiftRecFile() = default;

CTimeShiftRecFile::~CTimeShiftRecFile() { FileClose(); }

HRESULT CTimeShiftRecFile::SetMode(DWORD mode) {
  CAutoLock lock(&lock_);
  if (handle_.load() != INVALID_HANDLE_VALUE) return E_UNEXPECTED;
  switch (mode) {
    case kModeWrite:
      access_ = GENERIC_WRITE;
      sharing_ = 0;
      creation_ = CREATE_ALWAYS;
      break;
    case kModeRead:
      access_ = GENERIC_READ;
      sharing_ = FILE_SHARE_READ | FILE_SHARE_WRITE;
      creation_ = OPEN_EXISTING;
      break;
    case kModeReadWrite:
      // A file of its own: others may read it (the playback object), never write it.
      access_ = GENERIC_READ | GENERIC_WRITE;
      sharing_ = FILE_SHARE_READ;
      creation_ = CREATE_NEW;
      break;
    default:
      return E_INVALIDARG;
  }
  mode_ = mode;
  return S_OK;
}

HRESULT CTimeShiftRecFile::SetFileName(const WCHAR* name) {
  if (name == nullptr) return E_POINTER;
  const size_t length = BoundedLength(name, kMaxNameLength);
  if (length > kMaxNameLength) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);

  CAutoLock lock(&lock_);
  name_.reset();
  name_.reset(new (std::nothrow) WCHAR[length + 1]);
  if (!name_) return E_OUTOFMEMORY;
  std::memcpy(name_.get(), name, (length + 1) * sizeof(WCHAR));

  HANDLE probe = INVALID_HANDLE_VALUE;
  const HRESULT hr = OpenNamed(&probe, Purpose::kTestOpen);
  if (FAILED(hr)) return hr;
  if (creation_ == CREATE_NEW) {
    // The probe made the file: it goes again, unless the name no longer names it.
    char systemName[kSystemNameBytes];
    FileIdentity probed;
    if (IdentityOf(probe, &probed) && SUCCEEDED(SystemName(DefaultPathUse::kFolder, systemName)) &&
        NamesFile(systemName, probed)) {
      DeleteFileA(systemName);
    }
  }
  CloseHandle(probe);
  return S_OK;
}

HRESULT CTimeShiftRecFile::FileOpen() {
  CAutoLock lock(&lock_);
  if (handle_.load() != INVALID_HANDLE_VALUE) return S_OK;
  HANDLE opened = INVALID_HANDLE_VALUE;
  const HRESULT hr = OpenNamed(&opened, Purpose::kOpen);
  if (FAILED(hr)) return hr;
  if (creation_ == CREATE_NEW) madeFile_ = IdentityOf(opened, &made_);
  handle_.store(opened);
  return S_OK;
}

HRESULT CTimeShiftRecFile::FileClose() {
  CAutoLock lock(&lock_);
  const HANDLE open = handle_.exchange(INVALID_HANDLE_VALUE);
  if (open != INVALID_HANDLE_VALUE) CloseHandle(open);
  return S_OK;
}

HRESULT CTimeShiftRecFile::FileWrite(const BYTE* bytes, DWORD count, DWORD* written) {
  DWORD ignored = 0;
  // WriteFile needs somewhere to put the count when there is no OVERLAPPED, so a null pointer is
  // redirected to a local.
  if (written == nullptr) written = &ignored;
  *written = 0;
  CAutoLock lock(&lock_);
  const HANDLE open = handle_.load();
  if (open == INVALID_HANDLE_VALUE) return E_FAIL;
  if (!WriteFile(open, bytes, count, written, nullptr)) return LastErrorResult();
  return S_OK;
}

HRESULT CTimeShiftRecFile::FileRead(BYTE* buffer, DWORD count, DWORD* bytesRead) {
  CAutoLock lock(&lock_);
  if (bytesRead != nullptr) *bytesRead = 0;
  const HANDLE open = handle_.load();
  if (open == INVALID_HANDLE_VALUE) return E_FAIL;
  DWORD read = 0;
  if (!ReadFile(open, buffer, count, &read, nullptr)) return LastErrorResult();
  if (bytesRead != nullptr) *bytesRead = read;
  return S_OK;
}

HRESULT CTimeShiftRecFile::FileSeek(LONGLONG distance, DWORD origin, ULONGLONG* newPosition) {
  CAutoLock lock(&lock_);
  const HANDLE open = handle_.load();
  if (open == INVALID_HANDLE_VALUE) return E_FAIL;
  LARGE_INTEGER move;
  move.QuadPart = distance;
  LARGE_INTEGER position;
  position.QuadPart = 0;
  if (!SetFilePointerEx(open, move, &position, origin)) {
    // Callers rely on S_OK here; the position they get back is still the true one.
    LARGE_INTEGER none;
    // Moving by zero from the current position only reports it; if that fails too, the caller gets
    // 0. A caller that must know whether its move worked compares the position with its target.
    none.QuadPart = 0;
    if (!SetFilePointerEx(open, none, &position, FILE_CURRENT)) position.QuadPart = 0;
  }
  if (newPosition != nullptr) *newPosition = static_cast<ULONGLONG>(position.QuadPart);
  return S_OK;
}

HRESULT CTimeShiftRecFile::FileSize(ULONGLONG* size) {
  // No lock, so that asking the size never waits behind a long read or write.
  // A handle closed meanwhile fails cleanly: handle values are never reused.
  const HANDLE open = handle_.load();
  if (open == INVALID_HANDLE_VALUE) return E_FAIL;
  LARGE_INTEGER fileSize;
  if (size == nullptr || !GetFileSizeEx(open, &fileSize)) return E_FAIL;
  *size = static_cast<ULONGLONG>(fileSize.QuadPart);
  return S_OK;
}

HRESULT CTimeShiftRecFile::FileDelete() {
  CAutoLock lock(&lock_);
  char systemName[kSystemNameBytes];
  const HRESULT named = SystemName(DefaultPathUse::kFolder, systemName);
  if (FAILED(named)) return named;
  // Only the file this object made, and only while the name is still that file.
  if (!madeFile_ || !NamesFile(systemName, made_)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  if (!DeleteFileA(systemName)) return LastErrorResult();
  madeFile_ = false;
  return S_OK;
}

bool CTimeShiftRecFile::OpenOnFileMadeBy(const CTimeShiftRecFile& maker) const {
  FileIdentity made;
  {
    CAutoLock lock(&maker.lock_);
    if (!maker.madeFile_) return false;
    made = maker.made_;
  }
  CAutoLock lock(&lock_);
  const HANDLE open = handle_.load();
  FileIdentity identity;
  return open != INVALID_HANDLE_VALUE && IdentityOf(open, &identity) && identity == made;
}

bool CTimeShiftRecFile::IdentityOf(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  identity->volume = information.dwVolumeSerialNumber;
  identity->index = (static_cast<ULONGLONG>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return true;
}

bool CTimeShiftRecFile::NamesFile(const char* systemName, const FileIdentity& made) {
  // No data access: this open takes no part in sharing and writes nothing.
  const HANDLE named = CreateFileA(systemName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  FileIdentity identity;
  const bool same = IdentityOf(named, &identity) && identity == made;
  CloseHandle(named);
  return same;
}

HRESULT CTimeShiftRecFile::SystemName(DefaultPathUse use, char (&buffer)[kSystemNameBytes]) const {
  if (!name_) return kBadNameResult;
  // Only this exact spelling is replaced; the comparison is case-sensitive.
  if (std::u16string_view(name_.get()) == kDefaultFileName) {
    const DWORD error = PrepareDefaultTimeshiftPath(use, buffer, sizeof buffer);
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
  }
  // Rejecting lone surrogates keeps a bad name from opening some other file.
  if (WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, name_.get(), -1, buffer, kSystemNameBytes, nullptr,
                          nullptr) == 0) {
    // Zero covers both a name that cannot be converted and one too long for the buffer. A 260-unit
    // ASCII name passes the length check in SetFileName but needs 261 bytes with its terminator,
    // so it ends here.
    return kBadNameResult;
  }
  return S_OK;
}

HRESULT CTimeShiftRecFile::OpenNamed(HANDLE* handle, Purpose purpose) const {
  // The test open creates a missing file but never empties one: the name may
  // be that of a recording open at this moment.
  // A probe of a name that must be free shares everything, so that it can go again at once.
  const bool probe = purpose == Purpose::kTestOpen;
  const DWORD creation = probe && creation_ == CREATE_ALWAYS ? OPEN_ALWAYS : creation_;
  const DWORD sharing =
      probe && creation == CREATE_NEW ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : sharing_;
  const DefaultPathUse use = creation == OPEN_EXISTING ? DefaultPathUse::kExisting
                             : creation == CREATE_NEW  ? DefaultPathUse::kFolder
                                                       : DefaultPathUse::kCreate;
  char systemName[kSystemNameBytes];
  const HRESULT named = SystemName(use, systemName);
  if (FAILED(named)) return named;
  const HANDLE opened = CreateFileA(systemName, access_, sharing, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return LastErrorResult();
  *handle = opened;
  return S_OK;
}
