/*
 * Sends chosen PIDs of a tuned transponder to multicast groups until the waiting loop ends, then
 * reports how many packets came in and what was lost. Order matters: the interface is checked and
 * set before a group is added, the PID table is filled before the callback that reads it is
 * installed, and the loss is read before the groups are removed. When a service is named, its PIDs
 * replace those of the first group, and the loop also sends a PAT for it.
 */
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "apps/avsrc/CSourceFilter.h"
#include "apps/avsrc/CRunDeadline.h"
#include "apps/avsrc/Commands.h"
#include "apps/avsrc/DebugTrace.h"
#include "apps/avsrc/FilterPins.h"
#include "apps/avsrc/CServicePatSender.h"
#include "apps/avsrc/LossReport.h"
#include "apps/avsrc/ServiceScan.h"
#include "multicast/LocalInterface.h"

namespace avsrc {

namespace {

constexpr DWORD kWaitMs = 250;
// A player waits for a PAT before anything else; ten a second, as broadcasters send it.
constexpr DWORD kPatIntervalMs = 100;
// The filter's socket layer sends with this time-to-live; its interface has no setting for it.
constexpr int kFilterTtl = 5;

std::string GroupName(const MulticastGroup& g) { return g.address + ":" + std::to_string(g.port); }

// Counts the packets of the groups' PIDs that reach the filter; the reader
// thread calls it, the main thread reads the count.
std::atomic<ULONGLONG> g_groupPackets{0};
// One flag for each value of a 13-bit PID, so the callback needs a single lookup per packet
// instead of a search through the groups. A PID listed in two groups sets the same flag, and its
// packets count once.
std::atomic<bool> g_groupPid[0x2000];

LONG CountGroupPacket(ULONG pid, const BYTE*) {
  // The range test must come first, as it keeps a larger pid from indexing past the table. Relaxed
  // order is enough because the counter is a plain tally that publishes no other data.
  if (pid < 0x2000 && g_groupPid[pid].load(std::memory_order_relaxed)) g_groupPackets.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

}  // namespace

int RunMulticast(const CommandLine& commandLine) {
  CSourceFilter filter;
  if (StepResult r = filter.Open(commandLine.adapter, commandLine.tuning); r.Failed()) return ReportFailure(r);
  ComRef<IVexlorMPEG2MulticastCtrl> multicast;
  {
    IVexlorMPEG2MulticastCtrl* control = nullptr;
    const HRESULT hr = filter.Filter()->QueryInterface(IID_IVexlorMPEG2MulticastCtrl, reinterpret_cast<void**>(&control));
    if (FAILED(hr)) return ReportFailure("asking the filter for its multicast control", hr);
    multicast.Attach(control);
  }
  if (!commandLine.interfaceAddress.empty()) {
    // The filter takes any text and sends by the default route when it is wrong.
    std::string problem;
    if (!IsLocalInterfaceAddress(commandLine.interfaceAddress, &problem))
      return ReportFailure(StepResult::Finding("sending from " + commandLine.interfaceAddress, problem));
    const HRESULT hr = multicast->SetMulticastInterface(commandLine.interfaceAddress.c_str());
    TraceCall("SetMulticastInterface(" + commandLine.interfaceAddress + ")", hr);
    if (FAILED(hr)) return ReportFailure("sending from " + commandLine.interfaceAddress, hr);
  }
  // The buffer starts zeroed, so if the call writes nothing, the message below names the default
  // interface.
  char sendingFrom[32] = {};
  multicast->GetMulticastInterface(sendingFrom);
  sendingFrom[sizeof sendingFrom - 1] = 0;

  // A copy, since the command line is const and a named service replaces the first group's PIDs.
  std::vector<MulticastGroup> groups = commandLine.groups;
  CServicePatSender pat;
  if (!commandLine.service.empty()) {
    Service service;
    if (StepResult r = ResolveService(filter.Filter(), commandLine.service, &service); r.Failed()) return ReportFailure(r);
    groups.front().pids = PlayablePids(service);
    // The PAT takes the same address, port, interface and time-to-live as the streams, so it
    // reaches the receivers that they reach.
    if (StepResult r = pat.Open(groups.front().address, groups.front().port, commandLine.interfaceAddress, kFilterTtl,
                                service.number, service.pmtPid);
        r.Failed())
      return ReportFailure(r);
  }
  const bool sendsPat = !commandLine.service.empty();
  for (const MulticastGroup& g : groups)
    for (WORD pid : g.pids) g_groupPid[pid].store(true);
  filter.Data()->SetTsCallback(&CountGroupPacket);
  AvSrcIntakeStats before{};
  // The baseline for the run's loss. If it can't be read, the later readings are skipped and the
  // loss keeps its initial value.
  const bool counted = filter.ReadIntakeStats(&before);

  for (const MulticastGroup& g : groups) {
    // The groups hold WORDs and the call wants an array of ULONG, hence the widened copy.
    std::vector<ULONG> pids(g.pids.begin(), g.pids.end());
    const HRESULT hr = multicast->AddMulticastGroup(g.address.c_str(), g.port, static_cast<ULONG>(pids.size()), pids.data());
    TraceCall("AddMulticastGroup(" + GroupName(g) + ", " + FormatPidList(g.pids) + ")", hr);
    if (FAILED(hr)) return ReportFailure("adding the multicast group " + GroupName(g), hr);
    if (!commandLine.quiet)
      std::fprintf(stderr, "avsrc: sending %s%s to %s (TTL %d, from %s)\n", FormatPidList(g.pids).c_str(),
                   sendsPat ? " and a PAT of the programme alone" : "", GroupName(g).c_str(), kFilterTtl,
                   sendingFrom[0] ? sendingFrom : "the default interface");
  }

  CRunDeadline run(commandLine.durationSeconds);
  const bool showProgress = !commandLine.quiet && ::isatty(STDERR_FILENO);
  StepResult sending;
  while (run.Wait(sendsPat ? kPatIntervalMs : kWaitMs)) {
    // The result is kept in `sending` and reported only after the groups are removed, so a failed
    // PAT still goes through the whole clean-up.
    if (sendsPat && (sending = pat.Send()).Failed()) break;
    if (showProgress)
      std::fprintf(stderr, "\r%llu packets of the groups' PIDs taken in", static_cast<unsigned long long>(g_groupPackets.load()));
  }
  if (showProgress) std::fputc('\n', stderr);

  // The run's loss is read before the groups go: removing a group discards
  // the fewer than seven packets it still queues, which no run can avoid.
  AvSrcIntakeStats after{};
  LossFigures loss;
  if (counted && filter.ReadIntakeStats(&after)) loss = LossBetween(before, after);
  for (const MulticastGroup& g : groups) {
    const HRESULT hr = multicast->RemoveMulticastGroup(g.address.c_str(), g.port);
    TraceCall("RemoveMulticastGroup(" + GroupName(g) + ")", hr);
  }
  filter.Data()->SetTsCallback(nullptr);
  AvSrcIntakeStats removed{};
  ULONGLONG leftOver = 0;
  // If the drop counter stood at 40 in `after` and stands at 43 now, the removal discarded 3
  // packets. They are mentioned apart from the loss and do not change the exit status.
  if (counted && filter.ReadIntakeStats(&removed)) leftOver = removed.ullMulticastDrops - after.ullMulticastDrops;
  if (sending.Failed()) return ReportFailure(sending);
  const ULONGLONG packets = g_groupPackets.load();
  // No call has failed here, yet a run without a packet counts as a failure; the lock only decides
  // which reason is given.
  if (packets == 0) {
    std::fprintf(stderr, "avsrc: sent nothing: no packet of the groups' PIDs arrived (%s)\n",
                 filter.Tuner()->CheckLock() == S_OK ? "locked; the transponder may not carry them" : "the tuner has no lock");
    return kFailureStatus;
  }
  // Quiet silences the summary of a clean run only; a loss is still printed.
  if (!commandLine.quiet || loss.Lost())
    std::fprintf(stderr, "avsrc: %llu packets of the groups' PIDs taken in for sending; %s%s\n",
                 static_cast<unsigned long long>(packets), FormatLoss(loss).c_str(),
                 leftOver == 0 ? ""
                               : ("; " + std::to_string(leftOver) +
                                  " queued at the stop, less than a datagram, were not sent").c_str());
  return loss.Lost() ? kLossStatus : 0;
}

}  // namespace avsrc
