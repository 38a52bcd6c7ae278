/*
 * Feeds the video pin from its embedded queue through the base class's packet routine, supplying
 * the first-packet check that starts or joins the time base shared with audio.
 */
#include "avpath/VideoSrc.h"

#include "platform/win32/Event.h"

VideoSrc::VideoSrc(AvStartState* startState) : DataSource(&avQueue, startState, true) {}

HRESULT VideoSrc::FullReset() {
  // Held across both resets, so no GetData takes old bytes onto the restarted timeline.
  CAutoLock read(&readLock);
  DataSource::Reset();
  CAutoLock guard(&queueLock);
  return avQueue.Reset(AvQueue::kVideoBufLen);
}

HRESULT VideoSrc::GetData(BYTE* destination, LONG* length, PesTimestamps* timestamps) {
  return TakePesPacket(true, StartCheck, destination, length, timestamps);
}

HRESULT VideoSrc::WaitForData(LONG) { return S_OK; }

bool VideoSrc::StartCheck(DataSource& source, const PesTimestamps& ts) {
  AvStartState& state = *source.startState;
  const LONGLONG pts = static_cast<LONGLONG>(ts.pts);
  const LONGLONG dts = static_cast<LONGLONG>(ts.dts);
  bool audioStarted;
  HANDLE startEvent;
  {
    CAutoLock lock(&state.lock);
    if (state.basePts == AvStartState::kNotSet) {
      if (ts.hasDts) {
        state.StartBaseLocked(dts);
      } else if (ts.hasPts) {
        state.StartBaseLocked(pts);
      } else {
        // bFirstPacket stays set, so with no base yet, packets are dropped until one carries a
        // stamp.
        return false;
      }
    } else if (ts.hasDts || ts.hasPts) {
      const LONGLONG stamp = UnwrapStamp(ts.hasDts ? dts : pts, state.ReferenceLocked());
      // A stamp 3000 ticks before the base, if within kStartWindow, moves it back 3000, so
      // decoding starts at baseTime, not earlier.
      if (stamp < state.basePts && state.basePts - stamp < AvStartState::kStartWindow) state.basePts = stamp;
    }
    state.videoStarted = 1;
    audioStarted = state.audioStarted != 0;
    startEvent = state.startEvent;
  }
  if (audioStarted && startEvent != nullptr) SetEvent(startEvent);
  source.bFirstPacket = 0;
  return true;
}
