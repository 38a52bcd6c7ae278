/*
 * Opens the source filter with the tuning from the command line, scans the transponder and prints
 * one block of text per programme to standard output. Control runs straight through RunScan: a
 * failed open, a failed scan or an empty programme list ends in ReportFailure, and FormatServices
 * is reached only with at least one programme to show.
 */
#include <cstdio>

#include "apps/avsrc/CSourceFilter.h"
#include "apps/avsrc/Commands.h"
#include "apps/avsrc/FilterPins.h"
#include "apps/avsrc/ServiceScan.h"
#include "transport/TsPacket.h"

namespace avsrc {

std::string FormatServices(const std::vector<Service>& services) {
  std::string text;
  for (const Service& s : services) {
    text += "service " + std::to_string(s.number) + ": " +
            (s.named ? "\"" + s.name + "\", provider \"" + s.provider + "\"" : std::string("(not named in the SDT)")) +
            "\n";
    // A PCR PID of kNullPid or above means there is no PCR, so it prints as "none" instead of as a
    // PID.
    text += "  PMT " + FormatPid(s.pmtPid) + ", PCR " + (s.pcrPid < kNullPid ? FormatPid(s.pcrPid) : "none") + "\n";
    if (!s.hasPmt) text += "  streams unknown: the PMT did not arrive\n";
    for (const ServiceStream& stream : s.streams) {
      char type[8];
      std::snprintf(type, sizeof type, "0x%02X", stream.streamType);
      text += "  " + stream.kind + " " + FormatPid(stream.pid) + ": " + stream.codec + " (stream type " + type + ")\n";
    }
  }
  return text;
}

int RunScan(const CommandLine& commandLine) {
  CSourceFilter filter;
  if (StepResult r = filter.Open(commandLine.adapter, commandLine.tuning); r.Failed()) return ReportFailure(r);
  std::vector<Service> services;
  if (StepResult r = ScanServices(filter.Filter(), kServiceScanTimeoutMs, &services); r.Failed())
    return ReportFailure(r);
  if (services.empty())
    return ReportFailure(StepResult::Finding("scanning the transponder", "its PAT lists no programme"));
  std::fputs(FormatServices(services).c_str(), stdout);
  return 0;
}

}  // namespace avsrc
