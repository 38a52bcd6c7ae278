/*
 * Hands audio PES packets from its ring to the pin, with StartCheck passed along as the test for
 * the first packet. That test agrees a base time with video through the shared start state, under
 * its lock.
 */
#include "avpath/AudioSrc.h"

#include "platform/win32/Event.h"

AudioSrc::AudioSrc(AvStartState* startState) : DataSource(&avQueue, startState) {}

HRESULT AudioSrc::Reset() {
  CAutoLock read(&readLock);
  DataSource::Reset();
  return avQueue.Reset(AvQueue::kAudioBufLen);
}

HRESULT AudioSrc::GetData(BYTE* destination, LONG* length, PesTimestamps* timestamps) {
  return TakePesPacket(false, StartCheck, destination, length, timestamps);
}

HRESULT AudioSrc::WaitForData(LONG) { return S_OK; }

bool AudioSrc::StartCheck(DataSource& source, const PesTimestamps& ts) {
  AvStartState& state = *source.startState;
  const LONGLONG pts = static_cast<LONGLONG>(ts.pts);
  bool videoStarted;
  HANDLE startEvent;
  {
    CAutoLock lock(&state.lock);
    if (state.basePts == AvStartState::kNotSet) {
      if (static_cast<AudioSrc&>(source).bWaitForVideo.load(std::memory_order_relaxed)) {
        // Audio is marked as started even though this packet is refused, while the base is left
        // for video to set.
        state.audioStarted = 1;
        return false;
      }
      state.basePts = ts.hasPts ? pts : 0;
    } else if (ts.hasPts && pts < state.basePts && state.basePts - pts < AvStartState::kStartWindow) {
      return false;
    }
    state.audioStarted = 1;
    videoStarted = state.videoStarted != 0;
    // Copied under the lock, so that the event can be signalled after the lock is released.
    startEvent = state.startEvent;
  }
  source.bFirstPacket = 0;
  if (videoStarted && startEvent != nullptr) SetEvent(startEvent);
  return true;
}
