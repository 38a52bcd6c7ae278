/*
 * Sets up a filter on a freshly reset simulated card, watches what it asks of the driver and
 * connects its pins to recording sinks. FilterOnCard owns one reference to the filter and resets
 * the card before and after its life. PinGraph owns the graph and shares the sinks, and checks
 * them for protocol errors when it is destroyed.
 */
#include "tests/support/FilterTestSupport.h"

#include <algorithm>

#include "platform/com/CoCreate.h"
#include "platform/media/MediaClasses.h"

namespace filter_test {

FilterOnCard::FilterOnCard(CAVSrcFilter::PinFaultHook pinFault) {
  NuboControlReset();
  filter = new CAVSrcFilter(nullptr, &constructed, pinFault);
  filter->NonDelegatingAddRef();
}

FilterOnCard::~FilterOnCard() {
  // The filter goes while the card is still in the state it was using; only then is the card
  // reset.
  Release();
  NuboControlReset();
}

void FilterOnCard::Release() {
  if (filter == nullptr) return;
  CAVSrcFilter* last = filter;
  // Cleared before the reference is dropped, so a second call, such as the destructor's, finds
  // null and returns.
  filter = nullptr;
  last->NonDelegatingRelease();
}

const std::vector<std::string>& ConnectionEntryPoints() {
  static const std::vector<std::string> names = {
      "NuboOpen",
      "NuboClose",
      "NuboGetNumAvailAdapters",
      "NuboAdapterGetHandle",
      "NuboAdapterSetSurpriseRemoval",
      "NuboAdapterOpenStreams",
      "NuboAdapterCloseStreams",
      "NuboAdapterStreamingStart",
      "NuboAdapterStreamingStop",
      "NuboAdapterGetRing3QueueAddr",
      "NuboAdapterMaskPidSetExtra",
      "NuboAdapterGetTunerCapabilities",
  };
  return names;
}

std::set<std::string> DriverCallsDuring(const std::vector<std::string>& functions,
                                        const std::function<void()>& action) {
  // Empties the log for everyone, so calls logged earlier are gone afterwards. The result is a
  // set: repeats and order are lost.
  NuboControlClearCallLog();
  action();
  std::set<std::string> called;
  for (const std::string& name : NuboControlCallLog())
    if (std::find(functions.begin(), functions.end(), name) != functions.end()) called.insert(name);
  return called;
}

bool MaskHas(WORD pid) {
  const std::vector<WORD> mask = NuboControlPidMask(0);
  return std::find(mask.begin(), mask.end(), pid) != mask.end();
}

// The marker fills the 184 bytes after the header. PID 0x101 gives 0x01 in both PID bytes, and
// counter 0x12 wraps to 2, making the fourth byte 0x12. The PID must fit in 13 bits, or it spills
// into the flag bits above it.
std::vector<BYTE> Packet(WORD pid, BYTE counter, BYTE marker) {
  std::vector<BYTE> packet(188, marker);
  packet[0] = 0x47;
  packet[1] = static_cast<BYTE>(pid >> 8);
  packet[2] = static_cast<BYTE>(pid);
  packet[3] = static_cast<BYTE>(0x10 | (counter & 0x0F));
  return packet;
}

PinGraph::PinGraph(IBaseFilter* source) {
  EXPECT_EQ(platform::RegisterMediaClasses(), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
            S_OK);
  if (!graph) return;
  graph.QueryInto(IID_IMediaControl, &control);
  graph.QueryInto(IID_IMediaEventEx, &events);
  EXPECT_EQ(graph->AddFilter(source, u"Vexlor MPEG-2 Source"), S_OK);
}

PinGraph::~PinGraph() {
  if (control) control->Stop();
  // The graph goes first: letting go of it ends what the sinks receive.
  events.Reset();
  control.Reset();
  graph.Reset();
  // Checked after the graph is gone, when no more samples can arrive; sinks_ still keeps the sinks
  // alive.
  for (const ComRef<CRecordingSink>& sink : sinks_) EXPECT_TRUE(sink->ProtocolErrors().empty());
}

CRecordingSink* PinGraph::Attach(IPin* pin, HRESULT* hr, LONG maxBufferBytes) {
  HRESULT made = S_OK;
  auto* sink = new CRecordingSink(nullptr, &made);
  // This reference keeps the returned raw pointer valid until the PinGraph is destroyed, and a
  // sink whose connection fails stays in the list too.
  sinks_.push_back(ComRef<CRecordingSink>::Share(sink));
  // Must come before ConnectDirect, since the buffer size is agreed while the pins connect.
  if (maxBufferBytes != 0) sink->LimitAllocatorBufferSize(maxBufferBytes);
  const std::u16string name = u"Sink " + std::u16string(1, static_cast<char16_t>(u'0' + sinks_.size()));
  EXPECT_EQ(graph->AddFilter(sink, name.c_str()), S_OK);
  const HRESULT connected = graph->ConnectDirect(pin, sink->GetPin(0), nullptr);
  if (hr != nullptr) *hr = connected;
  return SUCCEEDED(connected) ? sink : nullptr;
}

LONG PinGraph::NextEvent(LONG_PTR* param1, DWORD timeoutMs) {
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  if (events->GetEvent(&code, &p1, &p2, static_cast<LONG>(timeoutMs)) != S_OK) return 0;
  events->FreeEventParams(code, p1, p2);
  // Copied after the event's parameters were freed, so use it as a plain number, not as a pointer.
  // On a timeout *param1 is left untouched.
  if (param1 != nullptr) *param1 = p1;
  return code;
}

}  // namespace filter_test
