#include "apps/avsrc/ServiceScan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "IVexlorMPEG2DataPin.h"
#include "apps/avsrc/CPacketTapSink.h"
#include "apps/avsrc/CStopSignal.h"
#include "apps/avsrc/ComRef.h"
#include "apps/avsrc/DebugTrace.h"
#include "apps/avsrc/FilterPins.h"
#include "platform/com/CoCreate.h"
#include "platform/media/GraphInterfaces.h"

namespace avsrc {

namespace {

constexpr std::u16string_view kScanPinName = u"Data 3";
constexpr DWORD kPollMs = 20;

std::string Hex(WORD pid) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", pid);
  return text;
}

// The scan's graph, taken apart again when it goes.
class CScanGraph {
 public:
  explicit CScanGraph(IBaseFilter* source) : source_(source) {}
  ~CScanGraph() {
    if (control_) control_->Stop();
    if (graph_) {
      graph_->RemoveFilter(source_);
      if (sink_) graph_->RemoveFilter(sink_.Get());
    }
  }
  CScanGraph(const CScanGraph&) = delete;
  CScanGraph& operator=(const CScanGraph&) = delete;

  StepResult Build(CPacketTapSink::PacketFunction onPacket) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.PutVoid());
    if (FAILED(hr)) return StepResult::Check(hr, "creating the scan's filter graph");
    graph_.QueryInto(IID_IMediaControl, &control_);
    if (!control_) return StepResult::Check(E_NOINTERFACE, "asking the scan's filter graph for its control");
    hr = S_OK;
    auto* sink = new CPacketTapSink(std::move(onPacket), &hr);
    sink->AddRef();
    sink_.Attach(sink);
    if (FAILED(hr)) return StepResult::Check(hr, "creating the table reader");
    if (hr = graph_->AddFilter(source_, u"Vexlor MPEG-2 Source"); FAILED(hr))
      return StepResult::Check(hr, "adding the filter to the scan's graph");
    if (hr = graph_->AddFilter(sink_.Get(), u"Table reader"); FAILED(hr))
      return StepResult::Check(hr, "adding the table reader to the scan's graph");
    if (hr = FindPinByName(source_, kScanPinName, &pin_); FAILED(hr))
      return StepResult::Check(hr, "finding the filter's \"Data 3\" pin");
    if (hr = graph_->Connect(pin_.Get(), sink_->GetPin(0)); FAILED(hr))
      return StepResult::Check(hr, "connecting the \"Data 3\" pin to the table reader");
    if (hr = pin_.QueryInto(IID_IVexlorMPEG2DataPin, &pids_); FAILED(hr))
      return StepResult::Check(hr, "asking the \"Data 3\" pin for its PID control");
    return StepResult::Check(control_->Run(), "running the scan's graph");
  }

  StepResult Route(std::vector<WORD> pids) {
    std::vector<LONG> list(pids.begin(), pids.end());
    LONG count = static_cast<LONG>(list.size());
    const HRESULT hr = pids_->AddDataPinPids(&count, list.data());
    TraceCall("AddDataPinPids(\"Data 3\", " + FormatPidList(pids) + ")", hr);
    return StepResult::Check(hr, "routing the table PIDs to the \"Data 3\" pin");
  }

  void Unroute(std::vector<WORD> pids) {
    std::vector<LONG> list(pids.begin(), pids.end());
    const HRESULT hr = pids_->DeleteDataPinPids(static_cast<LONG>(list.size()), list.data());
    TraceCall("DeleteDataPinPids(\"Data 3\", " + FormatPidList(pids) + ")", hr);
  }

 private:
  IBaseFilter* source_;
  ComRef<IGraphBuilder> graph_;
  ComRef<IMediaControl> control_;
  ComRef<CPacketTapSink> sink_;
  ComRef<IPin> pin_;
  ComRef<IVexlorMPEG2DataPin> pids_;
};

}  // namespace

StepResult ScanServices(IBaseFilter* source, DWORD timeoutMs, std::vector<Service>* services) {
  services->clear();
  std::mutex lock;
  CServiceTables tables;  // lock
  size_t packets = 0;      // lock
  CScanGraph graph(source);
  if (StepResult r = graph.Build([&](const BYTE* packet) {
        std::lock_guard<std::mutex> guard(lock);
        ++packets;
        tables.Push(packet);
      });
      r.Failed())
    return r;
  const std::vector<WORD> tablePids{kPatPid, kSdtPid};
  if (StepResult r = graph.Route(tablePids); r.Failed()) return r;
  // The pin routes kMaxRoutedPids at most: a transponder with more PMT PIDs
  // is read in parts, each PMT PID let go once its programmes have their PMT.
  std::vector<WORD> routedPmts;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool complete = false;
  size_t seen = 0;
  bool stopped = false;
  while (!complete && std::chrono::steady_clock::now() < deadline) {
    if ((stopped = CStopSignal::Wait(kPollMs))) break;
    std::vector<WORD> awaited;
    {
      std::lock_guard<std::mutex> guard(lock);
      complete = tables.Complete();
      seen = packets;
      awaited = tables.AwaitedPmtPids();
    }
    std::vector<WORD> done;
    for (WORD pid : routedPmts)
      if (std::find(awaited.begin(), awaited.end(), pid) == awaited.end()) done.push_back(pid);
    if (!done.empty()) {
      graph.Unroute(done);
      routedPmts.erase(std::remove_if(routedPmts.begin(), routedPmts.end(),
                                      [&](WORD pid) { return std::find(done.begin(), done.end(), pid) != done.end(); }),
                       routedPmts.end());
    }
    std::vector<WORD> more;
    for (WORD pid : awaited)
      if (tablePids.size() + routedPmts.size() + more.size() < kMaxRoutedPids &&
          std::find(routedPmts.begin(), routedPmts.end(), pid) == routedPmts.end() &&
          std::find(tablePids.begin(), tablePids.end(), pid) == tablePids.end())
        more.push_back(pid);
    if (!more.empty()) {
      if (StepResult r = graph.Route(more); r.Failed()) return r;
      routedPmts.insert(routedPmts.end(), more.begin(), more.end());
    }
  }
  std::vector<WORD> routed = tablePids;
  routed.insert(routed.end(), routedPmts.begin(), routedPmts.end());
  graph.Unroute(routed);
  std::lock_guard<std::mutex> guard(lock);
  if (stopped) return StepResult::Finding("scanning the transponder", "stopped by a signal before the tables were in");
  if (!tables.HasPat()) {
    const std::string seconds = std::to_string(timeoutMs / 1000) + "." + std::to_string(timeoutMs % 1000 / 100) + " s";
    return StepResult::Finding("scanning the transponder",
                               seen == 0 ? "no packet of the PAT (PID 0x0000) arrived within " + seconds
                                         : "no complete PAT arrived within " + seconds + " (" +
                                               std::to_string(seen) + " table packets)");
  }
  *services = tables.Services();
  if (!tables.HasSdt()) TraceNote("scan: no SDT arrived; the programmes stay unnamed");
  return StepResult::Ok();
}

StepResult ResolveService(IBaseFilter* source, const std::string& nameOrNumber, Service* service) {
  std::vector<Service> services;
  if (StepResult r = ScanServices(source, kServiceScanTimeoutMs, &services); r.Failed()) return r;
  if (const Service* found = FindService(services, nameOrNumber)) {
    if (!found->hasPmt)
      return StepResult::Finding("finding the service \"" + nameOrNumber + "\"",
                                 "its PMT (PID " + Hex(found->pmtPid) + ") did not arrive");
    *service = *found;
    return StepResult::Ok();
  }
  std::string there;
  for (const Service& s : services)
    there += (there.empty() ? "" : ", ") + std::to_string(s.number) + (s.named ? " \"" + s.name + "\"" : "");
  return StepResult::Finding("finding the service \"" + nameOrNumber + "\"",
                             services.empty() ? "the transponder lists no programme"
                                              : "the transponder has " + there + " (see avsrc scan)");
}

StepResult ChooseService(IBaseFilter* source, const std::string& nameOrNumber, Service* chosen) {
  if (!nameOrNumber.empty()) return ResolveService(source, nameOrNumber, chosen);
  std::vector<Service> services;
  if (StepResult r = ScanServices(source, kServiceScanTimeoutMs, &services); r.Failed()) return r;
  for (const Service& service : services) {
    const bool playable = std::any_of(service.streams.begin(), service.streams.end(), [](const ServiceStream& s) {
      return s.kind == "video" || s.kind == "audio";
    });
    if (service.hasPmt && playable) {
      *chosen = service;
      return StepResult::Ok();
    }
  }
  return StepResult::Finding("choosing a programme", "no programme on this transponder has video or audio");
}

}  // namespace avsrc
