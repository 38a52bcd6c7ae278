// Finds the programmes of the transponder the filter is tuned to: a graph of
// its own connects the filter's "Data 3" pin to a packet tap, routes the PAT
// and SDT PIDs and then the PMT PIDs the PAT names, and decodes them until
// every table is in or the time is up. Call on the main thread, before the
// filter joins another graph; the filter leaves the scan's graph at the end.
#pragma once

#include <string>
#include <vector>

#include "apps/avsrc/FailureLine.h"
#include "apps/avsrc/ServiceTables.h"
#include "platform/media/StreamInterfaces.h"

namespace avsrc {

// How long a scan waits for the tables at most.
constexpr DWORD kServiceScanTimeoutMs = 5000;

// Fails when no PAT arrived. Programmes the SDT did not describe come back
// unnamed; one whose PMT did not arrive has no streams. Without withNames
// the scan ends once the PAT and its PMTs are in, named or not.
StepResult ScanServices(IBaseFilter* source, DWORD timeoutMs, std::vector<Service>* services, bool withNames = true);

// The programme given as NAME or NUMBER, scanned for; a failure names the
// programmes there are.
StepResult ResolveService(IBaseFilter* source, const std::string& nameOrNumber, Service* service);
// The programme given, or with none the first that has video or audio.
// Without withNames, a programme given by number or none does not wait for
// the SDT: it may come back unnamed (a name given waits for it always).
StepResult ChooseService(IBaseFilter* source, const std::string& nameOrNumber, Service* service,
                         bool withNames = true);

}  // namespace avsrc
