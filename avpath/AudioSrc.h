// The audio data source: owns the audio AvQueue (1 MiB ring) that the audio
// parser fills, and hands the audio pin one PES packet per sample. GetData runs
// on the audio pin's worker under readLock. bWaitForVideo is written by the
// A/V control from an application thread.
#pragma once

#include <atomic>

#include "avpath/AvQueue.h"
#include "avpath/AvStartState.h"
#include "avpath/DataSource.h"

class CSourceStream;

class AudioSrc : public DataSource {
 public:
  // startState is the filter's, shared with its VideoSrc; it must outlive this source.
  explicit AudioSrc(AvStartState* startState);

  // Under readLock: the base reset, then an empty queue (ring allocated the first time).
  // E_OUTOFMEMORY when the ring cannot be allocated.
  HRESULT Reset() override;
  HRESULT GetData(BYTE* destination, LONG* length, PesTimestamps* timestamps) override;
  HRESULT WaitForData(LONG dataPinIndex) override;

  // How long audio waits for video to set the base before it sets it itself.
  static constexpr DWORD kVideoWaitMs = 15000;

  AvQueue avQueue;                    // the queue; `queue` points here
  std::atomic<BYTE> bWaitForVideo{0}; // video will come and sets the base time stamp
  CSourceStream* pPin = nullptr;      // the "Audio" pin that reads this source; set once by the pin

 private:
  static bool StartCheck(DataSource& source, const PesTimestamps& timestamps) REQUIRES(source.readLock);
  // Whether audio still waits for video to set the base (under readLock).
  bool WaitsForVideo();
  bool waitingForVideo_ = false;  // readLock: the wait has begun, at waitStartTick_
  DWORD waitStartTick_ = 0;
};
