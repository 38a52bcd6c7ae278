/*
 * Builds a temporary filter graph around the caller's source filter, taps its packets into
 * CLiveServiceTables and copies the programmes out when the wait for the tables ends. ScanServices
 * does this work, and the lookups by name, by number or by first playable programme are all made
 * on its result. Within a scan the graph must be built and running before the tables start on its
 * pin, and the tables are stopped before they are read. Results travel as StepResult, with the
 * output parameters of the lookups written only on success.
 */
#include "apps/avsrc/ServiceScan.h"

#include <algorithm>
#include <cstdio>

#include "apps/avsrc/CLiveServiceTables.h"
#include "apps/avsrc/CPacketTapSink.h"
#include "platform/com/ComRef.h"
#include "apps/avsrc/DebugTrace.h"
#include "apps/avsrc/FilterPins.h"
#include "apps/avsrc/TuningRequest.h"
#include "platform/com/CoCreate.h"
#include "platform/media/GraphInterfaces.h"

namespace avsrc {

namespace {

constexpr std::u16string_view kScanPinName = u"Data 3";

// Four hexadecimal digits hold a whole WORD, so 0x1FFF and 0xFFFF both take six characters plus
// the terminator and fit the eight bytes.
std::string Hex(WORD pid) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", pid);
  return text;
}

// The scan's graph, taken apart again when it goes.
class CScanGraph {
 public:
  explicit CScanGraph(IBaseFilter* source) : source_(source) {}
  // Build can give up at each of its steps, so the destructor tests what exists. The graph stops
  // before its filters leave it. Results of RemoveFilter are ignored, as the source may not have
  // been added yet; taking it out leaves it free to join another graph.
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
    // The reference is taken before hr is checked, so that sink_ also releases the sink when its
    // constructor reported a failure.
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
    return StepResult::Check(control_->Run(), "running the scan's graph");
  }

  IPin* Pin() const { return pin_.Get(); }

 private:
  // Held without a reference of its own: the caller must keep the filter alive until this object
  // is gone.
  IBaseFilter* source_;
  ComRef<IGraphBuilder> graph_;
  ComRef<IMediaControl> control_;
  ComRef<CPacketTapSink> sink_;
  ComRef<IPin> pin_;
};

}  // namespace

StepResult ScanServices(IBaseFilter* source, DWORD timeoutMs, std::vector<Service>* services, bool withNames) {
  services->clear();
  CLiveServiceTables tables;  // outlives the graph, whose tap calls it
  CScanGraph graph(source);
  if (StepResult r = graph.Build(tables.Tap()); r.Failed()) return r;
  // Start needs the pin that Build found, so it cannot come earlier. An early return from here on
  // destroys the graph first and the tables after it, in reverse order of declaration.
  if (StepResult r = tables.Start(graph.Pin(), "Data 3"); r.Failed()) return r;
  bool stopped = false;
  if (StepResult r = tables.WaitReady(withNames, timeoutMs, &stopped); r.Failed()) return r;
  tables.Stop();
  if (stopped) return StepResult::Finding("scanning the transponder", "stopped by a signal before the tables were in");
  if (!tables.HasPat()) {
    // Whole seconds and one truncated decimal: 5000 gives "5.0 s", and 1250 gives "1.2 s" because
    // 250 / 100 is 2.
    const std::string seconds = std::to_string(timeoutMs / 1000) + "." + std::to_string(timeoutMs % 1000 / 100) + " s";
    // The packet count separates two failures: no PAT packet at all, or some packets that never
    // made up a complete table.
    const size_t seen = tables.PatPackets();
    return StepResult::Finding("scanning the transponder",
                               seen == 0 ? "no packet of the PAT (PID 0x0000) arrived within " + seconds
                                         : "no complete PAT arrived within " + seconds + " (" +
                                               std::to_string(seen) + " of its packets)");
  }
  *services = tables.Services();
  if (!tables.HasSdt())
    TraceNote(withNames ? "scan: no SDT arrived; the programmes stay unnamed" : "scan: done before the SDT");
  return StepResult::Ok();
}

namespace {

// Calls itself at most once more, because the second call passes withNames as true. A number that
// is not on the transponder may therefore cost two scans, each with its own timeout.
StepResult ResolveServiceIn(IBaseFilter* source, const std::string& nameOrNumber, bool withNames, Service* service) {
  std::vector<Service> services;
  if (StepResult r = ScanServices(source, kServiceScanTimeoutMs, &services, withNames); r.Failed()) return r;
  const Service* found = FindService(services, nameOrNumber);
  // The failure names the programmes there are, so it waits for their names.
  if (found == nullptr && !withNames) return ResolveServiceIn(source, nameOrNumber, true, service);
  if (found != nullptr) {
    // A programme without its PMT has no known streams, so being listed in the PAT is not enough
    // to succeed here.
    if (!found->hasPmt)
      return StepResult::Finding("finding the service \"" + nameOrNumber + "\"",
                                 "its PMT (PID " + Hex(found->pmtPid) + ") did not arrive");
    *service = *found;
    return StepResult::Ok();
  }
  // Builds a list such as: 1 "News", 2, where the second programme has no name.
  std::string there;
  for (const Service& s : services)
    there += (there.empty() ? "" : ", ") + std::to_string(s.number) + (s.named ? " \"" + s.name + "\"" : "");
  return StepResult::Finding("finding the service \"" + nameOrNumber + "\"",
                             services.empty() ? "the transponder lists no programme"
                                              : "the transponder has " + there + " (see avsrc scan)");
}

}  // namespace

StepResult ResolveService(IBaseFilter* source, const std::string& nameOrNumber, Service* service) {
  return ResolveServiceIn(source, nameOrNumber, true, service);
}

StepResult ChooseService(IBaseFilter* source, const std::string& nameOrNumber, Service* chosen, bool withNames) {
  // Only whether the text parses as a number matters here; the value is not used, since
  // FindService parses the text again.
  ULONG number = 0;
  // A name is found only in the SDT.
  if (!nameOrNumber.empty())
    return ResolveServiceIn(source, nameOrNumber, withNames || !ParseUnsigned(nameOrNumber, &number), chosen);
  std::vector<Service> services;
  if (StepResult r = ScanServices(source, kServiceScanTimeoutMs, &services, withNames); r.Failed()) return r;
  for (const Service& service : services) {
    // One video or audio stream is enough, so a radio programme qualifies. Programmes with only
    // teletext, subtitles or unknown data are passed over.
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
