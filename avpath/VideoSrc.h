// The video data source: owns the video AvQueue (2 MiB ring) that the video
// parser fills, and hands the video pin one PES packet per sample. GetData runs
// on the video pin's worker under readLock, taking queueLock around its queue
// snapshot and update. The format detection writes bLargeFrames and videoInfo.
#pragma once

#include <atomic>

#include "avpath/AvQueue.h"
#include "avpath/AvStartState.h"
#include "avpath/DataSource.h"
#include "include/AVSrcTypes.h"

class CSourceStream;

class VideoSrc : public DataSource {
 public:
  // startState is the filter's, shared with its AudioSrc; it must outlive this source.
  explicit VideoSrc(AvStartState* startState);

  // Under readLock: the base reset, then an empty queue (ring allocated the first time).
  // E_OUTOFMEMORY when the ring cannot be allocated.
  HRESULT FullReset();
  HRESULT GetData(BYTE* destination, LONG* length, PesTimestamps* timestamps) override;
  HRESULT WaitForData(LONG dataPinIndex) override;

  AvQueue avQueue;                    // the queue; `queue` points here
  std::atomic<BYTE> bLargeFrames{0};  // the stream needs large samples
  VideoInfo videoInfo{};              // decoded sequence header for the video-info callback
  CSourceStream* pPin = nullptr;      // the "Video" pin that reads this source; set once by the pin

 private:
  static bool StartCheck(DataSource& source, const PesTimestamps& timestamps) REQUIRES(source.readLock);
};
