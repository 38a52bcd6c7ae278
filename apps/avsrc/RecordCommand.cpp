#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "apps/avsrc/CRecordingGraph.h"
#include "apps/avsrc/CSourceFilter.h"
#include "apps/avsrc/CStopSignal.h"
#include "apps/avsrc/Commands.h"
#include "apps/avsrc/ProgressLine.h"

namespace avsrc {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kRedrawMs = 250;
constexpr double kLockCheckSeconds = 1.0;
constexpr double kRateSeconds = 1.0;
constexpr ULONGLONG kPacketSize = 188;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int RunRecord(const CommandLine& commandLine) {
  CSourceFilter filter;
  if (StepResult r = filter.Create(); r.Failed()) return ReportFailure(r);
  if (StepResult r = filter.SelectAdapter(commandLine.adapter); r.Failed()) return ReportFailure(r);
  if (commandLine.tuning.SelectsFrequency())
    if (StepResult r = filter.Tune(commandLine.tuning); r.Failed()) return ReportFailure(r);

  CRecordingGraph graph;
  if (StepResult r = graph.Build(filter.Filter(), commandLine.output); r.Failed()) return ReportFailure(r);
  if (StepResult r = graph.Run(); r.Failed()) return ReportFailure(r);
  if (StepResult r = graph.RoutePids(commandLine.pids); r.Failed()) return ReportFailure(r);

  CProgressLine progress(stderr, !commandLine.quiet && ::isatty(STDERR_FILENO));
  ProgressFigures figures;
  const Clock::time_point start = Clock::now();
  double lastCheck = -kLockCheckSeconds;
  double rateSince = 0;
  ULONGLONG rateBytes = 0;
  StepResult problem;
  for (;;) {
    DWORD wait = kRedrawMs;
    if (commandLine.durationSeconds > 0) {
      const double left = commandLine.durationSeconds - SecondsSince(start);
      if (left <= 0) break;
      if (left * 1000 < wait) wait = static_cast<DWORD>(left * 1000) + 1;
    }
    if (CStopSignal::Wait(wait)) break;
    if (problem = graph.RunningProblem(); problem.Failed()) break;

    figures.elapsedSeconds = SecondsSince(start);
    figures.bytes = graph.BytesWritten();
    if (figures.elapsedSeconds - lastCheck >= kLockCheckSeconds) {
      // The lock check also gathers the card's counts, among them its drops.
      figures.locked = filter.Tuner()->CheckLock() == S_OK;
      ULONG dropped = 0;
      if (SUCCEEDED(filter.Tuner()->TakeCount4(&dropped))) figures.dropped += dropped;
      lastCheck = figures.elapsedSeconds;
    }
    // The rate over the last second or so, from the start until one has passed.
    const double span = figures.elapsedSeconds - rateSince;
    if (span > 0)
      figures.packetsPerSecond = static_cast<double>(figures.bytes - rateBytes) / kPacketSize / span;
    if (span >= kRateSeconds) {
      rateSince = figures.elapsedSeconds;
      rateBytes = figures.bytes;
    }
    progress.Show(figures);
  }
  progress.Close();

  const double seconds = SecondsSince(start);
  const StepResult finished = graph.Finish();
  if (problem.Failed()) return ReportFailure(problem);
  if (finished.Failed()) return ReportFailure(finished);
  if (!commandLine.quiet) {
    const ULONGLONG bytes = graph.BytesWritten();
    std::fprintf(stderr, "avsrc: recorded %.1f s, %llu packets (%s) to %s\n", seconds,
                 static_cast<unsigned long long>(bytes / kPacketSize), FormatBytes(bytes).c_str(),
                 commandLine.output == "-" ? "standard output" : commandLine.output.c_str());
  }
  return 0;
}

}  // namespace avsrc
