// How one A/V source turns the 90 kHz time stamps of its packets into media
// time on the base it shares with the other source. A stamp that goes on in
// small steps counts 32-bit (and so 33-bit) wraps by the size of the step;
// one that jumps (a splice, a marked loop, a clock stepped back) starts a new
// base that continues after the times already handed out, so media times
// keep rising, and the sample is marked. The pin worker of the source calls
// Place; Restart, from any thread, makes the next Place start over. The
// shared part lives in AvStartState, under its lock, which Place takes.
#pragma once

#include <atomic>

#include "avpath/AvStartState.h"
#include "avpath/PesTimestamps.h"
#include "platform/win32/WinTypes.h"

struct SamplePlacement {
  REFERENCE_TIME start = 0;    // media time of the PTS, 100-ns units
  bool deliver = true;         // false: audio from before what it already handed out, or a packet from before a restart
  bool discontinuity = false;  // the stamps jumped: a new base
};

class SampleTimeline {
 public:
  // A decoding stamp (DTS, else PTS) more than this far back, or this much
  // further on than the wall clock has moved since the last one, is a jump.
  // Decoding stamps only go forward, so anything beyond a little jitter back
  // (100 ms) is a new clock, however short the stretch a dropped run of
  // packets skipped; they come at least every 0.7 s, and the 3 s ahead leave
  // room for a mux's bursts, well inside the shortest loop of a test stream.
  static constexpr LONGLONG kMaxStepBack = 9000;
  static constexpr LONGLONG kMaxStepAhead = 270000;

  SampleTimeline(AvStartState* shared, bool video) : shared_(shared), video_(video) {}
  SampleTimeline(const SampleTimeline&) = delete;
  SampleTimeline& operator=(const SampleTimeline&) = delete;

  // The next Place starts with no history of its own. Any thread.
  void Restart() { generation_.fetch_add(1, std::memory_order_acq_rel); }
  // The source handed out a packet; one taken before a Restart is not
  // placed (it belongs to the stream before). Pin worker thread.
  void NoteTaken() { takenGeneration_ = generation_.load(std::memory_order_acquire); }
  // A time-stamped packet's media time. Pin worker thread.
  SamplePlacement Place(const PesTimestamps& timestamps);

 private:
  // Under the shared lock (s is the shared part): the unwrapped decoding
  // stamp of raw and, for a jump, the base it goes on.
  LONGLONG Follow(AvStartState& s, LONGLONG raw, DWORD now, SamplePlacement* placement, bool* joined)
      REQUIRES(s.lock);

  AvStartState* const shared_;
  const bool video_;
  std::atomic<DWORD> generation_{0};
  // The worker's own, under the shared lock.
  DWORD seenGeneration_ = 0;
  DWORD takenGeneration_ = 0;                    // the generation of the last packet handed out
  DWORD epoch_ = 0;                              // the base this source's times count from
  LONGLONG base_ = AvStartState::kNotSet;        // that base's stamp and media time
  REFERENCE_TIME baseTime_ = 0;
  LONGLONG lastStamp_ = AvStartState::kNotSet;   // the last decoding stamp placed, unwrapped
  DWORD lastTick_ = 0;                           // when it was placed, milliseconds
  REFERENCE_TIME lastTime_ = AvStartState::kNoTime;  // its media time
};
