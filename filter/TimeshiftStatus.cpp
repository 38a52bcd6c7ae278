// The timeshift engine's state and last write failure, for applications.
#include <algorithm>

#include "filter/CAVSrcFilter.h"

STDMETHODIMP CAVSrcFilter::GetTimeshiftStatus(AvSrcTimeshiftStatus* status) {
  if (status == nullptr) return E_POINTER;
  *status = AvSrcTimeshiftStatus{};
  status->bEnabled = timeshift_.Enabled() ? TRUE : FALSE;
  status->bRecording = timeshift_.Recording() ? TRUE : FALSE;
  status->bHolding = timeshift_.Holding() ? TRUE : FALSE;
  status->bPlaying = timeshift_.Playing() ? TRUE : FALSE;
  // Taken once as a local copy, so the result, byte count and file name below all come from the
  // same call.
  const CTimeshiftBase::WriteFailure failure = timeshift_.LastWriteFailure();
  status->hrLastWriteFailure = failure.result;
  status->ullBytesAtFailure = failure.recordedBytes;
  // One unit is kept for the terminating zero: a name of exactly kTimeshiftNameUnits units loses
  // its last one, and an empty name gives an empty string.
  const size_t units = std::min(failure.name.size(), size_t{kTimeshiftNameUnits - 1});
  std::copy_n(failure.name.begin(), units, status->szFailedFile);
  status->szFailedFile[units] = 0;
  return S_OK;
}
