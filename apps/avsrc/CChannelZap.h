// A channel change while `avsrc watch` runs: to the programme named, to the
// transponder's next or previous one, or to a transponder first (the tuner
// control on the running graph, then its tables); the new PIDs set on the
// running graph through IAVSrcCtrl::SetAvPids; and the zap's time, from the
// command to the first sample of the new stream that the muxing sink took
// (the video's; the audio's for a programme without video). Main thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "VexlorAVSrc.h"
#include "apps/avsrc/CLiveServiceTables.h"
#include "apps/avsrc/CSourceFilter.h"
#include "apps/avsrc/CTimeshiftCommands.h"
#include "apps/avsrc/FailureLine.h"
#include "apps/avsrc/ServiceTables.h"
#include "apps/muxsink/MuxCounters.h"
#include "transport/TsPacket.h"

namespace avsrc {

struct AvPids {
  WORD video = kNullPid;
  WORD audio = kNullPid;
};

// A programme's first video and first audio stream.
AvPids AvPidsOf(const Service& service);
// The PMT stream types of those PIDs in the programme (0 where it has none).
struct AvStreamTypes {
  BYTE video = 0;
  BYTE audio = 0;
};
AvStreamTypes AvStreamTypesOf(const Service& service, const AvPids& pids);
// Sets the A/V PIDs on the filter (apply), their PMT stream types given
// first as the filter's hint (none for raw PIDs). A failure names `what`,
// and for a PID of a kind the filter does not know says so in one line.
StepResult SetAvPidsOn(IUnknown* filter, IAVSrcCtrl* av, const AvPids& pids, const AvStreamTypes& types,
                       const std::string& what);
// "service 1 \"mpeg2-mp2.ts\"".
std::string ServiceName(const Service& service);
// The programme `step` places after `current` (by number) among those with
// video or audio, going round; null when there is none.
const Service* StepService(const std::vector<Service>& services, WORD current, int step);

class CChannelZap {
 public:
  // How long a zap waits for its first sample before it says so.
  static constexpr double kFirstSampleSeconds = 10;
  // How long a lookup waits for the transponder's tables.
  static constexpr DWORD kTablesMs = 5000;

  CChannelZap(CSourceFilter& filter, IAVSrcCtrl* av, CLiveServiceTables& tables, LONG adapter);

  // What plays at the start; number 0 when it was not chosen as a programme.
  void SetCurrent(WORD number, const AvPids& pids);
  // One channel change. `counters` is the sink's, as the command is taken.
  // A failure is the line to tell; the programme that played goes on, or,
  // when the PIDs could not be set, nothing does until the next change.
  StepResult Apply(const TimeshiftCommand& command, const MuxCounters& counters);
  // While a zap waits for its first sample: its line once the sample came
  // (or once kFirstSampleSeconds passed); empty until then.
  std::string Poll(const MuxCounters& counters);
  bool Waiting() const { return waiting_; }
  // The zaps' times so far, in seconds.
  const std::vector<double>& Times() const { return times_; }

 private:
  using Clock = std::chrono::steady_clock;
  StepResult Find(const std::string& nameOrNumber, const char* what, Service* found);
  MuxStream Tracked() const { return pids_.video != kNullPid ? MuxStream::Video : MuxStream::Audio; }

  CSourceFilter& filter_;
  IAVSrcCtrl* av_;
  CLiveServiceTables& tables_;
  const LONG adapter_;
  WORD number_ = 0;
  AvPids pids_;
  bool waiting_ = false;
  Clock::time_point given_{};
  ULONGLONG restartsBefore_ = 0;
  std::string going_;  // where the waiting zap goes, for its line
  std::vector<double> times_;
};

}  // namespace avsrc
