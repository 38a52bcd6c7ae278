// How the "Video" and "Audio" pins fill a sample from their data source, and
// the data wait's query of how much is queued for them.
#include "filter/CAVSrcFilter.h"
#include "filter/CAVSrcStream.h"
#include "formats/AudioHeaderAnalysis.h"
#include "formats/AudioMediaTypeBuilder.h"

namespace {

constexpr DWORD kAudioStartWaitMs = 15000;
constexpr DWORD kIdlePidMs = 300;
constexpr DWORD kGiveUp = 65535;

}  // namespace

HRESULT CAVSrcStream::FillPesSample(IMediaSample* sample) {
  FillGuard guard(this);
  BYTE* buffer = nullptr;
  if (!guard.Held() || FAILED(sample->GetPointer(&buffer)) || buffer == nullptr) {
    sample->SetActualDataLength(0);
    return kNoData;
  }
  const bool video = kind_ == kVideoKind;
  if (firstSample_.load() != 0) sample->SetDiscontinuity(TRUE);

  CAutoLock source(&sourceLock_);
  LONG length = sample->GetSize();
  PesTimestamps timestamps;
  if (dataSource_->GetData(buffer, &length, &timestamps) != S_OK) {
    sample->SetActualDataLength(0);
    return kNoData;
  }
  // What is shown is what timeshift measures seeks and "behind live" by.
  if (timestamps.hasPts != 0) filter_->Timeshift().SampleDelivered(video, static_cast<DWORD>(timestamps.pts));
  if (video) {
    // The first video sample waits for audio to start too, unless a stop comes.
    const HANDLE startEvent = filter_->StartEvent();
    if (filter_->AudioPresent() && startEvent != nullptr) {
      const HANDLE handles[2] = {startEvent, stopWaiting_};
      WaitForMultipleObjects(stopWaiting_ != nullptr ? 2 : 1, handles, FALSE, kAudioStartWaitMs);
    }
  } else {
    sample->SetActualDataLength(length);
  }
  if (timestamps.pts != 0) {
    REFERENCE_TIME start = dataSource_->ToReferenceTime(static_cast<LONGLONG>(timestamps.pts));
    REFERENCE_TIME stop = start + 1;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    if (!video) RefreshAudioType(buffer, length);
  } else {
    sample->SetTime(nullptr, nullptr);
    sample->SetSyncPoint(FALSE);
  }
  if (video) sample->SetActualDataLength(length);
  firstSample_.store(0);
  if (video && timestamps.discontinuity != 0) sample->SetDiscontinuity(TRUE);
  return length != 0 ? S_OK : kNoData;
}

void CAVSrcStream::RefreshAudioType(const BYTE* payload, LONG length) {
  if (length <= 0) return;
  const DWORD sync = FindAudioSync(payload, 0, length, static_cast<DWORD>(length));
  if (sync == kNoAudioSync) return;
  AudioHeaderInfo info{};
  if (FAILED(ParseMpegAudioHeader(payload + sync, static_cast<size_t>(length) - sync, info))) return;
  // The worker holds fillLock_, which a state change takes after the state
  // lock: waiting for the state lock here could wait for ever. The next
  // time-stamped sample refreshes the type instead.
  CCritSec* stateLock = filter_->pStateLock();
  if (!stateLock->TryLock()) return;
  CMediaType refreshed = currentType_;
  if (SUCCEEDED(BuildMpegAudioMediaType(refreshed, info))) currentType_ = refreshed;
  stateLock->Unlock();
}

bool CAVSrcStream::HasBufferedData(const CTsPacketParser& parser, DWORD* elapsed, LONG threshold) {
  if (parser.bSearching.load() != 0) {
    if (parser.nPayloadSeen.load() == 0 && *elapsed > kIdlePidMs) *elapsed = kGiveUp;
    return false;
  }
  return dataSource_->HasCommittedMoreThan(threshold);
}
