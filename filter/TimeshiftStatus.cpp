// The timeshift engine's state, failures and seek positions, for applications.
#include <algorithm>

#include "filter/CAVSrcFilter.h"

namespace {

// A name longer than kTimeshiftNameUnits - 1 units is cut so that the terminating zero fits. An
// empty name gives an empty string.
void CopyName(const std::u16string& name, WCHAR (&to)[kTimeshiftNameUnits]) {
  const size_t units = std::min(name.size(), size_t{kTimeshiftNameUnits - 1});
  std::copy_n(name.begin(), units, to);
  to[units] = 0;
}

}  // namespace

// The fields are gathered by separate calls on timeshift_, with no lock taken here around them as
// a group. The struct is cleared first, so no caller data is left in it.
STDMETHODIMP CAVSrcFilter::GetTimeshiftStatus(AvSrcTimeshiftStatus* status) {
  if (status == nullptr) return E_POINTER;
  *status = AvSrcTimeshiftStatus{};
  status->bEnabled = timeshift_.Enabled() ? TRUE : FALSE;
  status->bRecording = timeshift_.Recording() ? TRUE : FALSE;
  status->bHolding = timeshift_.Holding() ? TRUE : FALSE;
  status->bPlaying = timeshift_.Playing() ? TRUE : FALSE;
  // Working from one local copy keeps the result, byte count and file name those of the same
  // failure.
  const CTimeshiftBase::WriteFailure failure = timeshift_.LastWriteFailure();
  status->hrLastWriteFailure = failure.result;
  status->ullBytesAtFailure = failure.recordedBytes;
  CopyName(failure.name, status->szFailedFile);
  const CTimeshiftBase::StartFailure start = timeshift_.LastStartFailure();
  status->hrLastStartFailure = start.result;
  CopyName(start.name, status->szStartFailedFile);
  CopyName(timeshift_.RecordingFileName(), status->szRecordingFile);
  status->llBehindLive = timeshift_.BehindLive();
  status->ullShownOffset = timeshift_.ShownOffset();
  status->ullLostPackets = timeshift_.RecordingLostPackets();
  return S_OK;
}

STDMETHODIMP CAVSrcFilter::GetSeekPosition(LONGLONG fromShown, ULONGLONG* position) {
  return timeshift_.SeekOffset(fromShown, position);
}
