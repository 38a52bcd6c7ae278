#include <dlfcn.h>

#include <cstdio>

#include "apps/avsrc/CSourceFilter.h"
#include "apps/avsrc/CStopSignal.h"
#include "apps/avsrc/Commands.h"

namespace avsrc {

namespace {
// Long enough for the reception counters to see traffic after the lock.
constexpr DWORD kReceptionIntervalMs = 500;

// A text of the Linux DVB driver about the adapter: the delivery system it
// locked on, or the reason it refused the tune. Empty on other drivers, which
// do not export the calls.
std::string LinuxDvbText(const char* function, LONG adapter) {
  using TextFn = LONG (*)(DWORD, char*, DWORD);
  const auto text = reinterpret_cast<TextFn>(::dlsym(RTLD_DEFAULT, function));
  char buffer[256] = {};
  if (text == nullptr || text(static_cast<DWORD>(adapter), buffer, sizeof buffer) != 0) return "";
  return buffer;
}
}  // namespace

int RunTune(const CommandLine& commandLine) {
  CSourceFilter filter;
  if (StepResult r = filter.Create(); r.Failed()) return ReportFailure(r);
  if (StepResult r = filter.SelectAdapter(commandLine.adapter); r.Failed()) return ReportFailure(r);
  if (StepResult r = filter.Tune(commandLine.tuning); r.Failed()) {
    if (r.detail.empty()) r.detail = LinuxDvbText("NuboLinuxDvbLastError", commandLine.adapter);
    return ReportFailure(r);
  }
  filter.ResetReception();
  if (CStopSignal::Wait(kReceptionIntervalMs)) {
    std::fprintf(stderr, "avsrc: tune: stopped by a signal after tuning, before the report was read\n");
    return kFailureStatus;
  }
  if (StepResult r = filter.CardStillThere(); r.Failed()) return ReportFailure(r);
  TunerReport report;
  filter.ReadReport(&report);
  if (report.locked) report.deliverySystem = LinuxDvbText("NuboLinuxDvbLockedSystem", commandLine.adapter);
  std::fputs(FormatTunerReport(report).c_str(), stdout);
  return report.locked ? 0 : 1;
}

}  // namespace avsrc
