#include <cstdio>

#include "apps/avsrc/CSourceFilter.h"
#include "apps/avsrc/CStopSignal.h"
#include "apps/avsrc/Commands.h"

namespace avsrc {

namespace {
// Long enough for the reception counters to see traffic after the lock.
constexpr DWORD kReceptionIntervalMs = 500;
}  // namespace

int RunTune(const CommandLine& commandLine) {
  CSourceFilter filter;
  if (StepResult r = filter.Create(); r.Failed()) return ReportFailure(r);
  if (StepResult r = filter.SelectAdapter(commandLine.adapter); r.Failed()) return ReportFailure(r);
  if (StepResult r = filter.Tune(commandLine.tuning); r.Failed()) return ReportFailure(r);
  filter.ResetReception();
  if (CStopSignal::Wait(kReceptionIntervalMs)) {
    std::fprintf(stderr, "avsrc: tune: stopped by a signal after tuning, before the report was read\n");
    return kFailureStatus;
  }
  TunerReport report;
  filter.ReadReport(&report);
  std::fputs(FormatTunerReport(report).c_str(), stdout);
  return report.locked ? 0 : 1;
}

}  // namespace avsrc
