/*
 * Opens the source filter with the tuning from the command line and prints one status text: the
 * tuner report, the state of the TS, IP and A/V streams, and the loss counters. Only a failed open
 * ends the command with a failure. After that, a stream state or counter set that cannot be read
 * becomes a line saying so, and the rest is still printed. The text is gathered in one string and
 * written at the end.
 */
#include <cstdio>

#include "apps/avsrc/CSourceFilter.h"
#include "apps/avsrc/Commands.h"
#include "apps/avsrc/FilterPins.h"
#include "transport/TsPacket.h"

namespace avsrc {

namespace {

// The state values are used only when hr reports success; on failure the line carries the result
// code instead.
std::string StreamLine(const char* name, HRESULT hr, LONG open, LONG running, LONG count, const LONG* pids) {
  std::string line = std::string(name) + ": ";
  if (FAILED(hr)) return line + "unavailable, " + FormatResultCode(hr) + "\n";
  line += std::string(open ? "open" : "closed") + ", " + (running ? "running" : "not running");
  std::vector<WORD> list;
  // The limit of 39 matches the array in RunStatus, so a larger count cannot read past it. Masking
  // leaves only the PID bits before the value is narrowed to a WORD.
  for (LONG i = 0; i < count && i < 39; ++i) list.push_back(static_cast<WORD>(pids[i] & kTsPidMask));
  return line + ", PIDs: " + (list.empty() ? "none" : FormatPidList(list)) + "\n";
}

std::string AvLine(IBaseFilter* filter) {
  IVexlorMPEG2AVCtrl2* av = nullptr;
  if (FAILED(filter->QueryInterface(IID_IVexlorMPEG2AVCtrl2, reinterpret_cast<void**>(&av))) || av == nullptr)
    return "A/V streams: not offered by this filter\n";
  LONG audioOpen = 0, videoOpen = 0, audioRunning = 0, videoRunning = 0, audioPid = 0, videoPid = 0;
  const HRESULT hr = av->GetAudioVideoState(&audioOpen, &videoOpen, &audioRunning, &videoRunning, &audioPid, &videoPid);
  // Released before hr is examined, so that both the failure and the success path give the
  // reference back.
  av->Release();
  if (FAILED(hr)) return "A/V streams: unavailable, " + FormatResultCode(hr) + "\n";
  auto side = [](LONG open, LONG running, LONG pid) {
    return std::string(open ? "open" : "closed") + ", " + (running ? "running" : "not running") + ", PID " +
           FormatPid(static_cast<ULONG>(pid) & kTsPidMask);
  };
  return "video: " + side(videoOpen, videoRunning, videoPid) + "\naudio: " + side(audioOpen, audioRunning, audioPid) +
         "\n";
}

}  // namespace

int RunStatus(const CommandLine& commandLine) {
  CSourceFilter filter;
  if (StepResult r = filter.Open(commandLine.adapter, commandLine.tuning); r.Failed()) return ReportFailure(r);
  filter.ResetReception();
  TunerReport report;
  filter.ReadReport(&report);
  std::string text = FormatTunerReport(report);

  // The count goes in as the capacity of pids and comes back as the number to list. It is set to
  // 39 again before the IP stream call, because the TS stream call may have changed it.
  LONG open = 0, running = 0, count = 39;
  LONG pids[39] = {};
  HRESULT hr = filter.Data()->GetTsStreamState(&open, &running, &count, pids);
  text += StreamLine("TS stream", hr, open, running, count, pids);
  open = running = 0;
  count = 39;
  hr = filter.Data()->GetIpStreamState(&open, &running, &count, pids);
  text += StreamLine("IP stream", hr, open, running, count, pids);
  text += AvLine(filter.Filter());

  // Zeroed first, and read only when the filter reports that it delivered the counters.
  AvSrcIntakeStats stats{};
  if (filter.ReadIntakeStats(&stats)) {
    auto n = [](ULONGLONG v) { return std::to_string(v); };
    text += "loss counters: " + n(stats.ullPacketsRead) + " packets read; dropped: " + n(stats.ullRingOverflows) +
            " in the card's ring, " + n(stats.aullPinBufferDrops[0]) + "/" + n(stats.aullPinBufferDrops[1]) + "/" +
            n(stats.aullPinBufferDrops[2]) + "/" + n(stats.aullPinBufferDrops[3]) +
            " in the \"Data 0\" to \"Data 3\" pin buffers, " + n(stats.ullVideoQueueDrops) + " in the video queue, " +
            n(stats.ullAudioQueueDrops) + " in the audio queue, " + n(stats.ullMulticastDrops) +
            " in the multicast groups; " + n(stats.ullRingBadOffsets) + " ring passes skipped for a bad offset\n";
  } else {
    text += "loss counters: not offered by this filter\n";
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace avsrc
