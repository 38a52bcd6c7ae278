// The simulated tuner of one adapter: the last request, when the card takes
// it, whether and when it locks and on which transponder. Time is passed in,
// so the state is a pure function of the requests and the clock. Guarded by
// its adapter's lock.
#pragma once

#include <chrono>
#include <vector>

#include "driver/sim/NuboControl.h"

namespace nubo {

class CSimTuner {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CSimTuner(const NuboAdapterConfig& config);

  // Locked on the configured initial transponder (or untuned) from `now`.
  void Start(Clock::time_point now);
  void Set(const TunerRecord& request, Clock::time_point now);
  // The record of this tuner's layout: the request's fields, status, pending
  // and the report values.
  void Get(TunerRecord* record, Clock::time_point now) const;
  void Capabilities(TunerCapabilityRecord* record) const;
  // The transponder locked at `now`, or -1.
  LONG LockedTransponder(Clock::time_point now) const;
  // Changes with every request, so that a relock restarts the stream.
  ULONGLONG Generation() const { return generation_; }
  // The index of the transponder this request reaches, or -1.
  LONG Match(const TunerRecord& request) const;

 private:
  TunerLayout LayoutOf() const { return TunerLayoutOf(config_.lTunerType); }
  TunerRecord RecordFor(const NuboTransponderConfig& transponder) const;

  const NuboAdapterConfig& config_;
  TunerRecord request_{};
  LONG target_ = -1;
  Clock::time_point requested_;
  bool initial_ = true;  // the start-up lock needs no delay
  ULONGLONG generation_ = 0;
};

}  // namespace nubo
