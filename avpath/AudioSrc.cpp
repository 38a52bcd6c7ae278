#include "avpath/AudioSrc.h"

#include "platform/win32/Event.h"
#include "platform/win32/Time.h"

AudioSrc::AudioSrc(AvStartState* startState) : DataSource(&avQueue, startState, false) {}

HRESULT AudioSrc::Reset() {
  CAutoLock read(&readLock);
  DataSource::Reset();
  waitingForVideo_ = false;
  return avQueue.Reset(AvQueue::kAudioBufLen);
}

HRESULT AudioSrc::GetData(BYTE* destination, LONG* length, PesTimestamps* timestamps) {
  return TakePesPacket(false, StartCheck, destination, length, timestamps);
}

HRESULT AudioSrc::WaitForData(LONG) { return S_OK; }

bool AudioSrc::WaitsForVideo() {
  if (bWaitForVideo.load(std::memory_order_relaxed) == 0) return false;
  // Video that never comes (a quiet PID) holds audio back only so long.
  const DWORD now = GetTickCount();
  if (!waitingForVideo_) {
    waitingForVideo_ = true;
    waitStartTick_ = now;
  }
  return now - waitStartTick_ < kVideoWaitMs;
}

bool AudioSrc::StartCheck(DataSource& source, const PesTimestamps& ts) {
  auto& audio = static_cast<AudioSrc&>(source);
  AvStartState& state = *source.startState;
  const LONGLONG pts = static_cast<LONGLONG>(ts.pts);
  bool videoStarted;
  HANDLE startEvent;
  {
    CAutoLock lock(&state.lock);
    if (state.basePts == AvStartState::kNotSet) {
      if (audio.WaitsForVideo()) {
        state.audioStarted = 1;
        return false;
      }
      state.StartBaseLocked(ts.hasPts ? pts : 0);
    } else if (ts.hasPts) {
      const LONGLONG stamp = UnwrapStamp(pts, state.ReferenceLocked());
      if (stamp < state.basePts && state.basePts - stamp < AvStartState::kStartWindow) return false;
    }
    state.audioStarted = 1;
    videoStarted = state.videoStarted != 0;
    startEvent = state.startEvent;
  }
  source.bFirstPacket = 0;
  if (videoStarted && startEvent != nullptr) SetEvent(startEvent);
  return true;
}
