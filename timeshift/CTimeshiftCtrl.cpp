/*
 * Turns interface calls into changes of the flags, names and positions the base class keeps. A
 * file name moves through three buffers: stored as the configured one, copied to the recording's
 * at StartRecording and to the playback's at StartPlayback, under namesLock_ each time, so
 * renaming does not touch the name a running recording was given. Playback needs recorded bytes in
 * the file first.
 */
#include "timeshift/CTimeshiftCtrl.h"

#include <cstring>

#include "platform/win32/WinError.h"

STDMETHODIMP CTimeshiftCtrl::SetTimeshiftFile(const WCHAR* name) {
  if (name == nullptr) {
    enabled_.store(true);
    return S_OK;
  }
  size_t length = 0;
  while (length < kTimeshiftNameUnits && name[length] != 0) ++length;
  // The scan reads at most kTimeshiftNameUnits units, so a name with no end in that range lands
  // here too; the longest one accepted leaves a unit for its zero.
  if (length >= kTimeshiftNameUnits) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  enabled_.store(true);
  std::lock_guard<std::mutex> names(namesLock_);
  std::memcpy(configuredName_, name, (length + 1) * sizeof(WCHAR));
  return S_OK;
}

STDMETHODIMP CTimeshiftCtrl::GetTimeshiftFile(WCHAR* name) {
  if (name == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> names(namesLock_);
  size_t length = 0;
  while (length + 1 < kTimeshiftNameUnits && configuredName_[length] != 0) ++length;
  // The buffer's size is not passed in: the caller must have room for up to kTimeshiftNameUnits
  // units, the zero included.
  std::memcpy(name, configuredName_, length * sizeof(WCHAR));
  name[length] = 0;
  return S_OK;
}

STDMETHODIMP CTimeshiftCtrl::StartRecording() {
  enabled_.store(true);
  if (recording_.load()) return S_OK;
  {
    std::lock_guard<std::mutex> names(namesLock_);
    // With no name configured the call still succeeds and leaves timeshift enabled, but nothing is
    // recorded.
    if (configuredName_[0] == 0) return S_OK;
    std::memcpy(recordingName_, configuredName_, sizeof recordingName_);
  }
  BeginRecording();
  // Reached only when this call began the recording; one found already running keeps its flag as
  // it was.
  explicitRecording_.store(true);
  return S_OK;
}

STDMETHODIMP CTimeshiftCtrl::StopRecording() {
  if (recording_.load()) {
    EndRecording();
    explicitRecording_.store(false);
  }
  return S_OK;
}

STDMETHODIMP CTimeshiftCtrl::EnableTimeshift() {
  enabled_.store(true);
  return S_OK;
}

STDMETHODIMP CTimeshiftCtrl::DisableTimeshift() {
  enabled_.store(false);
  return S_OK;
}

STDMETHODIMP CTimeshiftCtrl::SetTimeshiftAttribute(ULONG index, const ULONG* value) {
  if (value == nullptr) return E_POINTER;
  enabled_.store(true);
  if (index == 0) deleteOnStop_.store(*value != 0);
  if (index == 1) recordWhileRunning_.store(*value != 0);
  return S_OK;
}

STDMETHODIMP CTimeshiftCtrl::GetTimeshiftAttribute(ULONG index, ULONG* value) {
  if (value == nullptr) return E_POINTER;
  if (index == 0) *value = deleteOnStop_.load() ? 1 : 0;
  if (index == 1) *value = recordWhileRunning_.load() ? 1 : 0;
  return S_OK;
}

STDMETHODIMP CTimeshiftCtrl::StartPlayback(ULONGLONG bytePosition) {
  CAutoLock control(&controlLock_);
  WaitRecordingWritten();
  ULONGLONG size = 0;
  // A size that cannot be read counts as an empty file, and both return S_OK without starting
  // playback.
  if (FAILED(recordFile_.FileSize(&size))) size = 0;
  if (size == 0) return S_OK;
  {
    // Under the lock the running thread hands over to live under: either it
    // applies this seek, or it has ended and a new playback begins here.
    std::lock_guard<std::mutex> record(recordLock_);
    const bool running = holding_.load() && playing_.load();
    if (!holding_.load()) BeginHoldingLocked();
    // The target is stored before the flag, so that a thread seeing seekPending_ set does not pick
    // up an older target.
    seekTarget_.store(bytePosition);
    seekPending_.store(true);
    if (running) return S_OK;
  }
  {
    std::lock_guard<std::mutex> names(namesLock_);
    std::memcpy(playbackName_, recordingName_, sizeof playbackName_);
  }
  BeginPlayback();
  return S_OK;
}

STDMETHODIMP CTimeshiftCtrl::GetRecordedSize(ULONGLONG* size) {
  if (size == nullptr) return E_POINTER;
  WaitRecordingWritten();
  if (FAILED(recordFile_.FileSize(size))) *size = 0;
  return S_OK;
}

STDMETHODIMP CTimeshiftCtrl::GetPlaybackPosition(ULONGLONG* position) {
  if (position == nullptr) return E_POINTER;
  *position = 0;
  // Seeking by 0 from the current place reports the position without moving it.
  if (playing_.load() && FAILED(playFile_.FileSeek(0, FILE_CURRENT, position))) *position = 0;
  return S_OK;
}

STDMETHODIMP CTimeshiftCtrl::SetTimeshiftCallback(TimeshiftCallback callback) {
  callback_.store(callback);
  return S_OK;
}
