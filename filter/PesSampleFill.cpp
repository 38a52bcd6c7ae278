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
  const bool video = kind_ == kNuboStreamVideo;

  CAutoLock source(&sourceLock_);
  LONG length = sample->GetSize();
  PesTimestamps timestamps;
  if (dataSource_->GetData(buffer, &length, &timestamps) != S_OK) {
    sample->SetActualDataLength(0);
    return kNoData;
  }
  // A mark of an empty packet goes to the next sample that is delivered.
  if (video && timestamps.discontinuity != 0) discontinuityPending_ = true;
  if (video && startWaitPending_.exchange(false)) {
    // The first video sample of a run waits for audio to start too, unless
    // no audio will come (no PID, no pin) or a stop comes; later ones never.
    const HANDLE startEvent = filter_->StartEvent();
    if (filter_->AudioPresent() && filter_->AudioPinConnected() && startEvent != nullptr) {
      const HANDLE handles[2] = {startEvent, stopWaiting_};
      WaitForMultipleObjects(stopWaiting_ != nullptr ? 2 : 1, handles, FALSE, kAudioStartWaitMs);
    }
  }
  sample->SetActualDataLength(length);
  if (timestamps.pts != 0) {
    const SamplePlacement placement = dataSource_->PlaceSample(timestamps);
    if (!placement.deliver) {
      sample->SetActualDataLength(0);
      return kNoData;
    }
    // What is shown is what timeshift measures seeks and "behind live" by.
    filter_->Timeshift().SampleDelivered(video, static_cast<DWORD>(timestamps.pts));
    if (placement.discontinuity) discontinuityPending_ = true;
    REFERENCE_TIME start = placement.start;
    REFERENCE_TIME stop = start + 1;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    if (!video) RefreshAudioType(buffer, length);
  } else {
    sample->SetTime(nullptr, nullptr);
    sample->SetSyncPoint(FALSE);
  }
  if (length == 0) return kNoData;
  if (firstSample_.exchange(0) != 0) discontinuityPending_ = true;
  if (discontinuityPending_) {
    sample->SetDiscontinuity(TRUE);
    discontinuityPending_ = false;
  }
  AttachPendingType(sample);
  return S_OK;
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
  // Only MPEG audio is refreshed: AC-3 payloads can hold what looks like an
  // MPEG frame header, and the pin's kind stays what was detected.
  if (*currentType_.Subtype() == MEDIASUBTYPE_MPEG2_AUDIO) {
    CMediaType refreshed = currentType_;
    if (SUCCEEDED(BuildMpegAudioMediaType(refreshed, info))) currentType_ = refreshed;
  }
  stateLock->Unlock();
}

void CAVSrcStream::AnnounceType(const CMediaType& type) {
  CAutoLock guard(&pendingTypeLock_);
  pendingType_ = type;
  typePending_ = true;
}

void CAVSrcStream::AttachPendingType(IMediaSample* sample) {
  CAutoLock guard(&pendingTypeLock_);
  if (!typePending_) return;
  // Downstream learns the new stream's type with its first sample.
  if (SUCCEEDED(sample->SetMediaType(&pendingType_))) typePending_ = false;
}

bool CAVSrcStream::HasBufferedData(const CTsPacketParser& parser, DWORD* elapsed, LONG threshold) {
  // A queue that filled before anyone took from it makes the parser drop and
  // search again, yet what it holds is the stream's data.
  if (dataSource_->HasCommittedMoreThan(threshold)) return true;
  if (parser.bSearching.load() != 0 && parser.nPayloadSeen.load() == 0 && *elapsed > kIdlePidMs) *elapsed = kGiveUp;
  return false;
}
