// The muxing sink's counters as an application reads them: what each stream
// wrote, and what the sink dropped and why. A plain snapshot; the sink fills
// it under its mux lock.
#pragma once

#include <array>
#include <chrono>

#include "apps/muxsink/MuxTimeline.h"

enum class MuxDropReason {
  NoTimeYet,       // no time stamp before the stream's first timed sample
  BeforeKeyFrame,  // video before the first I picture
  TimeNotRising,   // its time would not follow the stream's last written time
  CodecChanged,    // a new codec after the container's header was written
  WriteRefused,    // libavformat refused the packet, or the output failed
  OutputClosed,    // the reader of standard output went away
  NotStreaming,    // arrived after the output was finished
  Empty,           // no payload bytes
  Count
};
constexpr int kMuxDropReasonCount = static_cast<int>(MuxDropReason::Count);

// "no time before the first timed sample" and so on, for a progress line.
const char* MuxDropReasonText(MuxDropReason reason);

struct MuxStreamCounters {
  bool connected = false;
  ULONGLONG samples = 0;  // packets handed to the muxer
  ULONGLONG bytes = 0;
  bool hasTime = false;
  REFERENCE_TIME lastTime = 0;  // the highest presentation time written, container time, 100 ns
  std::array<ULONGLONG, kMuxDropReasonCount> dropped{};
  ULONGLONG typeChangesIgnored = 0;  // new types with the same codec parameters
  // The first samples written after a discontinuity (a run's first included)
  // and when the last of them was written.
  ULONGLONG restarts = 0;
  std::chrono::steady_clock::time_point lastRestart{};

  ULONGLONG Dropped(MuxDropReason reason) const { return dropped[static_cast<int>(reason)]; }
  ULONGLONG DroppedTotal() const;
};

struct MuxCounters {
  std::array<MuxStreamCounters, kMuxStreamCount> streams{};
  int rebases = 0;  // times both streams were moved to keep times rising
  int outputs = 0;  // containers begun: the first and each next one

  const MuxStreamCounters& Stream(MuxStream stream) const { return streams[static_cast<int>(stream)]; }
  MuxStreamCounters& Stream(MuxStream stream) { return streams[static_cast<int>(stream)]; }
};
