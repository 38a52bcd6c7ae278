/*
 * Prints a report for each adapter the card lists. RunAdapters fetches the list through a
 * short-lived filter, then ShowAdapter creates a new filter per entry, selects the adapter and
 * prints its text. Failures go through ReportFailure, whose value becomes the exit status.
 */
#include <cstdio>

#include "apps/avsrc/AdapterReport.h"
#include "apps/avsrc/CAppEnvironment.h"
#include "apps/avsrc/CSourceFilter.h"
#include "apps/avsrc/Commands.h"

namespace avsrc {

namespace {

// One adapter on a filter of its own: a filter keeps the first adapter it opens.
int ShowAdapter(LONG number, const AdapterListEntry* entry) {
  CSourceFilter filter;
  if (StepResult r = filter.Create(); r.Failed()) return ReportFailure(r);
  const StepResult selected = filter.SelectAdapter(number);
  // A failed selection is reported but does not end the function: the list entry is still printed,
  // with null in place of the capabilities.
  const int status = selected.Failed() ? ReportFailure(selected) : 0;
  std::fputs(FormatAdapter(number, entry, selected.Failed() ? nullptr : &filter.Capabilities()).c_str(), stdout);
  return status;
}

}  // namespace

int RunAdapters(const CommandLine& commandLine) {
  std::vector<AdapterListEntry> entries;
  StepResult listed;
  {
    // The block destroys this filter before ShowAdapter creates its own.
    CSourceFilter lister;
    if (StepResult r = lister.Create(); r.Failed()) return ReportFailure(r);
    listed = lister.ListAdapters(&entries);
  }
  // Tested before the general failure check, since E_NOTIMPL is a failure code too.
  if (listed.hr == E_NOTIMPL) {
    // A filter without the adapter list still opens adapter 0 by itself.
    std::fprintf(stderr, "avsrc: this filter does not list adapters; showing adapter 0 only\n");
    return ShowAdapter(0, nullptr);
  }
  if (listed.Failed()) return ReportFailure(listed);
  if (entries.empty() && ChosenDriver(commandLine) == "linux-dvb")
    return ReportFailure(StepResult::Finding("listing the adapters",
                                             "this machine has no DVB adapter (no /dev/dvb/adapterN/frontend0)"));
  if (entries.empty()) return ReportFailure("listing the adapters", AVSRC_E_OPEN_ADAPTER, "the card has no adapter");
  int status = 0;
  for (const AdapterListEntry& entry : entries) {
    const int shown = ShowAdapter(static_cast<LONG>(entry.dwAdapterNumber), &entry);
    // A later success does not clear an earlier failure, and the last failure wins.
    if (shown != 0) status = shown;
  }
  return status;
}

}  // namespace avsrc
