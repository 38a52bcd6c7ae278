/*
 * Records a programme or a given list of PIDs from the tuned card to an output and turns the
 * outcome into an exit status. The graph is built and set running first, and only then are the
 * PIDs routed, so that the loss counters can be read in between as a baseline. A loop then watches
 * for failures and redraws the progress line until the run ends; afterwards the counters are read
 * again, the graph is finished and the result is told on stderr.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "apps/avsrc/COutputFile.h"
#include "apps/avsrc/CRecordingGraph.h"
#include "apps/avsrc/CRunDeadline.h"
#include "apps/avsrc/CSourceFilter.h"
#include "apps/avsrc/CStopSignal.h"
#include "apps/avsrc/Commands.h"
#include "apps/avsrc/DebugTrace.h"
#include "apps/avsrc/FilterPins.h"
#include "apps/avsrc/LossReport.h"
#include "apps/avsrc/ProgressLine.h"
#include "apps/avsrc/ServiceScan.h"
#include "platform/win32/WinError.h"
#include "transport/TsPacket.h"

namespace avsrc {

namespace {

// The length of one pass of the recording loop, so a failure is noticed and the progress line
// redrawn about four times a second.
constexpr DWORD kRedrawMs = 250;
constexpr double kLockCheckSeconds = 1.0;
constexpr double kRateSeconds = 1.0;
// A locked card delivers a routed PID's first packet well within this.
constexpr double kShortestTellingRun = 0.5;

std::string ServiceLine(const Service& s) {
  std::string line = "service " + std::to_string(s.number);
  if (s.named) line += " \"" + s.name + "\"";
  line += ": PAT 0x0000, PMT " + FormatPid(s.pmtPid);
  for (const ServiceStream& stream : s.streams)
    line += ", " + FormatPid(stream.pid) + " " + stream.codec + (stream.pid == s.pcrPid ? " (PCR)" : "");
  // A PCR carried on a PID of its own is listed separately; one that shares a stream's PID was
  // already marked in the loop above. The null PID stands for a programme without a PCR.
  if (s.pcrPid < kNullPid &&
      std::none_of(s.streams.begin(), s.streams.end(), [&](const ServiceStream& st) { return st.pid == s.pcrPid; }))
    line += ", PCR " + FormatPid(s.pcrPid);
  return line;
}

// Why a run delivered nothing, as far as the filter can tell.
std::string WhyNothing(CSourceFilter& filter, const std::vector<WORD>& pids, const LossFigures& loss, double seconds) {
  // The causes are tested from the most basic up, since each later answer presumes the earlier
  // ones are ruled out: without a lock, neither the mask nor the counters would explain anything.
  if (filter.Tuner()->CheckLock() != S_OK) return "the tuner has no lock";
  bool open = false;
  bool running = false;
  std::vector<WORD> mask;
  if (filter.ReadTsStream(&open, &running, &mask)) {
    // One routed PID is enough to pass, as it alone could have delivered packets.
    const bool any = std::any_of(pids.begin(), pids.end(),
                                 [&](WORD pid) { return std::find(mask.begin(), mask.end(), pid) != mask.end(); });
    if (!any) return "nothing was routed: the card's PID mask holds none of " + FormatPidList(pids);
  }
  // Too short a run says nothing about the transponder.
  const bool stopped = CStopSignal::Requested();
  // With no packet read, a run of 0.3 s ends here, while one of 3 s that no signal stopped goes on
  // to the next test and blames the transponder.
  if (loss.known && loss.packetsRead == 0 && (stopped || seconds < kShortestTellingRun))
    return std::string("the run ended ") + (stopped ? "by a stop signal" : "at its --duration") +
           " before the first packet of " + FormatPidList(pids) + " arrived";
  if (loss.known && loss.packetsRead == 0)
    return "the transponder carries none of " + FormatPidList(pids) + " (locked and routed, but no packet arrived)";
  if (loss.known && loss.Lost()) return std::to_string(loss.packetsRead) + " packets arrived and all were lost: " + FormatLoss(loss);
  return "no packet of " + FormatPidList(pids) + " reached the \"Data 0\" pin";
}

bool IsBrokenPipe(const StepResult& r) { return r.hr == HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE); }

}  // namespace

int RunRecord(const CommandLine& commandLine) {
  // Opened before the filter, so an output that cannot be opened ends the command before the card
  // is touched. Being declared first, it is also destroyed after the graph that writes to it.
  COutputFile output;
  if (StepResult r = output.Open(commandLine.output); r.Failed()) return ReportFailure(r);

  CSourceFilter filter;
  if (StepResult r = filter.Open(commandLine.adapter, commandLine.tuning); r.Failed()) return ReportFailure(r);

  std::vector<WORD> pids = commandLine.pids;
  Service service;
  // Without PIDs: the programme named, or the transponder's first.
  const bool byService = commandLine.pids.empty();
  if (byService) {
    if (StepResult r = ChooseService(filter.Filter(), commandLine.service, &service); r.Failed())
      return ReportFailure(r);
    pids = RecordingPids(service);
    if (!commandLine.quiet) std::fprintf(stderr, "avsrc: recording %s\n", ServiceLine(service).c_str());
    if (pids.size() > kMaxRoutedPids) {
      // A recording without some of its streams is told even when quiet.
      const std::vector<WORD> left(pids.begin() + kMaxRoutedPids, pids.end());
      // Cut only after the surplus has been copied to left, which the message needs. The PIDs
      // dropped are the last ones RecordingPids listed.
      pids.resize(kMaxRoutedPids);
      std::fprintf(stderr, "avsrc: the \"Data 0\" pin routes %zu PIDs at most; left out %s\n", kMaxRoutedPids,
                   FormatPidList(left).c_str());
    }
  }

  CRecordingGraph graph;
  if (StepResult r = graph.Build(filter.Filter(), output, byService ? &service : nullptr); r.Failed())
    return ReportFailure(r);
  if (StepResult r = graph.Run(); r.Failed()) return ReportFailure(r);
  AvSrcIntakeStats before{};
  // The baseline is read before routing, so this recording's packets all count after it. If it
  // cannot be read, loss is not computed at any point of the run.
  const bool counted = filter.ReadIntakeStats(&before);
  if (StepResult r = graph.RoutePids(pids); r.Failed()) return ReportFailure(r);

  CProgressLine progress(stderr, !commandLine.quiet && ::isatty(STDERR_FILENO));
  ProgressFigures figures;
  CRunDeadline run(commandLine.durationSeconds);
  // One interval before zero, so the first pass already checks the lock: at 0.25 s the difference
  // is 1.25 s, over the 1 s needed.
  double lastCheck = -kLockCheckSeconds;
  double rateSince = 0;
  ULONGLONG rateBytes = 0;
  ULONGLONG tracedLoss = 0;
  StepResult problem;
  for (;;) {
    if (!run.Wait(kRedrawMs)) break;
    // The failure stays in problem after the break, and the exit status is chosen from it once the
    // graph has been finished.
    if (problem = graph.RunningProblem(); problem.Failed()) break;
    if (problem = filter.CardStillThere(); problem.Failed()) break;

    figures.elapsedSeconds = run.Elapsed();
    figures.bytes = graph.BytesWritten();
    if (figures.elapsedSeconds - lastCheck >= kLockCheckSeconds) {
      figures.locked = filter.Tuner()->CheckLock() == S_OK;
      AvSrcIntakeStats now{};
      if (counted && filter.ReadIntakeStats(&now)) {
        // Measured from the baseline and not from the last check, so the figure is the run's
        // total; it is traced only when it has changed.
        const LossFigures loss = LossBetween(before, now);
        figures.dropped = loss.Total();
        if (figures.dropped != tracedLoss) TraceNote("drops so far: " + FormatLoss(loss));
        tracedLoss = figures.dropped;
      }
      lastCheck = figures.elapsedSeconds;
    }
    // The rate over the last second or so, from the start until one has passed.
    const double span = figures.elapsedSeconds - rateSince;
    // With 188-byte packets, 188,000 bytes in the first 0.25 s give 1000 / 0.25 = 4000 packets per
    // second. A span of zero is skipped, as it would divide by zero.
    if (span > 0) figures.packetsPerSecond = static_cast<double>(figures.bytes - rateBytes) / kTsPacketSize / span;
    if (span >= kRateSeconds) {
      rateSince = figures.elapsedSeconds;
      rateBytes = figures.bytes;
    }
    progress.Show(figures);
  }
  progress.Close();

  // Time and counters are taken before Finish, so the work of closing down is not counted as
  // recording.
  const double seconds = run.Elapsed();
  AvSrcIntakeStats after{};
  LossFigures loss;
  if (counted && filter.ReadIntakeStats(&after)) loss = LossBetween(before, after);
  const StepResult finished = graph.Finish();
  output.Close();
  // A reader that went away (head, a closed player) ends the run as a pipe would.
  if (IsBrokenPipe(problem) || IsBrokenPipe(finished)) return 0;
  // The failure that ended the loop is reported ahead of one met while finishing, since it came
  // first.
  if (problem.Failed()) return ReportFailure(problem);
  if (finished.Failed()) return ReportFailure(finished);

  // Read again after Finish, so that bytes written while finishing are included.
  const ULONGLONG bytes = graph.BytesWritten();
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.1f s", seconds);
  if (bytes == 0) {
    std::fprintf(stderr, "avsrc: recorded nothing in %s to %s: %s\n", duration, output.Name().c_str(),
                 WhyNothing(filter, pids, loss, seconds).c_str());
    return kFailureStatus;
  }
  // Losses are told even when quiet, and they also change the exit status, though the recording is
  // kept.
  if (!commandLine.quiet || loss.Lost())
    std::fprintf(stderr, "avsrc: recorded %s, %llu packets (%s) to %s; %s\n", duration,
                 static_cast<unsigned long long>(bytes / kTsPacketSize), FormatBytes(bytes).c_str(),
                 output.Name().c_str(), FormatLoss(loss).c_str());
  return loss.Lost() ? kLossStatus : 0;
}

}  // namespace avsrc
