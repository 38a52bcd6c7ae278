// A new stream on the "Video" and "Audio" pins: new A/V PIDs, or a retune
// under the same ones. Whatever the parsers hold and the queues carry is the
// old stream's; the pins hand out nothing until the new stream's formats are
// detected, take up its times where the old ones ended, and tell downstream
// of a new type with the first sample. Application threads.
#include "filter/CAVSrcFilter.h"
#include "filter/CAudioSourceStream.h"
#include "filter/CVideoSourceStream.h"
#include "platform/win32/Event.h"

bool CAVSrcFilter::AudioPinConnected() const { return audioPin_ != nullptr && audioPin_->IsConnected(); }

void CAVSrcFilter::ResetStartSync() {
  const bool video = requestedPids_[0].load() != kNullPid;
  const bool audio = requestedPids_[1].load() != kNullPid;
  // A stream whose pin is not connected delivers nothing, so nothing waits for it.
  const bool videoPin = videoPin_ != nullptr && videoPin_->IsConnected();
  const bool audioPin = audioPin_ != nullptr && audioPin_->IsConnected();
  CAutoLock start(&avStartState_.lock);
  avStartState_.videoStarted = video && videoPin ? 0 : 1;
  avStartState_.audioStarted = audio && audioPin ? 0 : 1;
  audioSrc_.bWaitForVideo.store(video && videoPin ? 1 : 0);
  if (avStartState_.startEvent == nullptr) {
    avStartState_.startEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  } else {
    ResetEvent(avStartState_.startEvent);
  }
}

void CAVSrcFilter::ResetAvPath(bool newStream) {
  // A new stream's reset runs between two reader passes, so that no packet is
  // in a parser while it is cleared. A stop cannot wait for a pass: the
  // reader may be stopping the graph itself (a failed timeshift recording),
  // holding the pass while it waits for the graph that waits for this stop.
  CAutoLockIf pass(newStream ? &tsSource_.PassLock() : nullptr);
  REFERENCE_TIME lastTime;
  {
    CAutoLock start(&avStartState_.lock);
    lastTime = avStartState_.lastTime;
  }
  videoSrc_.FullReset();
  if (videoPin_ != nullptr) videoPin_->ClearParserState();
  audioSrc_.Reset();
  if (audioPin_ != nullptr) audioPin_->ClearParserState();
  if (newStream) {
    // The sources' resets start the timeline over; a new stream's times go on.
    // A sample placed while the reset ran may have moved it on.
    CAutoLock start(&avStartState_.lock);
    if (lastTime > avStartState_.lastTime) avStartState_.lastTime = lastTime;
  }
  if (videoPin_ != nullptr) videoPin_->SetFirstSample();
  if (audioPin_ != nullptr) audioPin_->SetFirstSample();
}

void CAVSrcFilter::BeginNewAvStreams() {
  videoSrc_.Hold(true);
  audioSrc_.Hold(true);
  ResetAvPath(true);
  if (!IsStopped()) ResetStartSync();
}

void CAVSrcFilter::EndNewAvStreams(bool typed) {
  // Untyped, the pins keep what they have held back: nothing of the new
  // stream goes out under the old stream's type.
  if (!typed) return;
  {
    CAutoLock state(pStateLock());
    for (CAVSrcStream* pin : {static_cast<CAVSrcStream*>(videoPin_), static_cast<CAVSrcStream*>(audioPin_)}) {
      if (pin == nullptr || !pin->IsConnected()) continue;
      const CMediaType type = pin->CurrentType();
      if (pin->CurrentMediaType() == type) continue;
      pin->SetMediaType(&type);
      pin->AnnounceType(type);
    }
  }
  videoSrc_.Hold(false);
  audioSrc_.Hold(false);
}

void CAVSrcFilter::OnRetuneBegin() {
  retuneHeld_.store(AvPidsApplied());
  if (retuneHeld_.load()) BeginNewAvStreams();
}

void CAVSrcFilter::OnRetuneEnd() {
  if (!retuneHeld_.exchange(false)) return;
  // What the old transponder left in the parsers and the ring goes too.
  BeginNewAvStreams();
  const HRESULT hr = PrepareAvMediaTypes(requestedPids_[0].load(), requestedPids_[1].load());
  EndNewAvStreams(SUCCEEDED(hr));
}

bool CAVSrcFilter::AvPidsApplied() const {
  return (videoPin_ != nullptr && videoPin_->wPid.load() != kNullPid) ||
         (audioPin_ != nullptr && audioPin_->wPid.load() != kNullPid);
}
