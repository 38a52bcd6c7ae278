#include <dlfcn.h>

#include <cstdio>

#include "apps/avsrc/CSourceFilter.h"
#include "apps/avsrc/CStopSignal.h"
#include "apps/avsrc/Commands.h"

namespace avsrc {

namespace {
// Long enough for the reception counters to see traffic after the lock.
constexpr DWORD kReceptionIntervalMs = 500;

// The delivery system the Linux DVB driver locked on; empty on other drivers,
// which do not export the call.
std::string LockedDeliverySystem(LONG adapter) {
  using LockedSystemFn = LONG (*)(DWORD, char*, DWORD);
  const auto lockedSystem = reinterpret_cast<LockedSystemFn>(::dlsym(RTLD_DEFAULT, "NuboLinuxDvbLockedSystem"));
  char text[64] = {};
  if (lockedSystem == nullptr || lockedSystem(static_cast<DWORD>(adapter), text, sizeof text) != 0) return "";
  return text;
}
}  // namespace

int RunTune(const CommandLine& commandLine) {
  CSourceFilter filter;
  if (StepResult r = filter.Create(); r.Failed()) return ReportFailure(r);
  if (StepResult r = filter.SelectAdapter(commandLine.adapter); r.Failed()) return ReportFailure(r);
  if (StepResult r = filter.Tune(commandLine.tuning); r.Failed()) return ReportFailure(r);
  filter.ResetReception();
  if (CStopSignal::Wait(kReceptionIntervalMs)) return 1;
  if (StepResult r = filter.CardStillThere(); r.Failed()) return ReportFailure(r);
  TunerReport report;
  filter.ReadReport(&report);
  if (report.locked) report.deliverySystem = LockedDeliverySystem(commandLine.adapter);
  std::fputs(FormatTunerReport(report).c_str(), stdout);
  return report.locked ? 0 : 1;
}

}  // namespace avsrc
