/*
 * Puts a CAVSrcFilter on the simulated card and lets tests drive it, alone or in a filter graph.
 * FilterOnCard resets the card, builds the filter and holds one reference to it until Release or
 * destruction. DriverCallsDuring finds out which driver functions an action reaches by arming
 * faults and seeing which are used up. PinGraph puts the filter into a real graph, connects
 * recording sinks to its pins and, when destroyed, stops the graph and checks what the sinks saw.
 */
#include "tests/filter/FilterTestSupport.h"

#include "platform/com/CoCreate.h"
#include "platform/media/MediaClasses.h"

namespace filter_test {

namespace {
constexpr LONG kProbeMarker = 0x0BADCA11;
}

FilterOnCard::FilterOnCard(CAVSrcFilter::PinFaultHook pinFault) {
  // The reset comes with construction, so a test's own NuboControlConfigure has to follow it.
  NuboControlReset();
  filter = new CAVSrcFilter(nullptr, &constructed, pinFault);
  filter->NonDelegatingAddRef();
}

FilterOnCard::~FilterOnCard() {
  // The filter goes first, so its teardown still meets the card set up for the test.
  Release();
  NuboControlReset();
}

void FilterOnCard::Release() {
  if (filter == nullptr) return;
  // The member is cleared before the reference is dropped, so a second call, such as the
  // destructor's after an explicit Release, does nothing.
  CAVSrcFilter* last = filter;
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

// Each function is armed to fail once with the marker, so the action sees its first call to each
// one fail. If it calls only NuboOpen, that probe no longer gives the marker and the result is
// {"NuboOpen"}.
std::set<std::string> DriverCallsDuring(const std::vector<std::string>& functions,
                                        const std::function<void()>& action) {
  for (const std::string& name : functions) EXPECT_EQ(NuboControlFailCall(name, kProbeMarker, 1), 0) << name;
  action();
  // Calls with an invalid handle: only a fault still armed answers with the marker.
  std::set<std::string> called;
  for (const std::string& name : functions) {
    DWORD number = 0;
    LONG handle = -1;
    LONG result = 0;
    if (name == "NuboOpen") {
      result = NuboOpen(0, nullptr, 0, 0);
    } else if (name == "NuboClose") {
      result = NuboClose(0);
    } else if (name == "NuboGetNumAvailAdapters") {
      result = NuboGetNumAvailAdapters(nullptr);
    } else if (name == "NuboAdapterGetHandle") {
      result = NuboAdapterGetHandle(number, nullptr);
    } else if (name == "NuboAdapterSetSurpriseRemoval") {
      result = NuboAdapterSetSurpriseRemoval(handle, 0, 0, 0, nullptr, nullptr, 0);
    } else if (name == "NuboAdapterOpenStreams") {
      result = NuboAdapterOpenStreams(handle, nullptr, 0);
    } else if (name == "NuboAdapterCloseStreams") {
      result = NuboAdapterCloseStreams(handle, nullptr, 0);
    } else if (name == "NuboAdapterStreamingStart") {
      result = NuboAdapterStreamingStart(handle, nullptr, 0);
    } else if (name == "NuboAdapterStreamingStop") {
      result = NuboAdapterStreamingStop(handle, nullptr, 0);
    } else if (name == "NuboAdapterGetRing3QueueAddr") {
      result = NuboAdapterGetRing3QueueAddr(handle, 0, nullptr);
    } else if (name == "NuboAdapterMaskPidSetExtra") {
      result = NuboAdapterMaskPidSetExtra(handle, nullptr, 0);
    } else if (name == "NuboAdapterGetTunerCapabilities") {
      result = NuboAdapterGetTunerCapabilities(handle, nullptr, 0);
    } else {
      // The result stays 0 here, so an unknown name also lands in the returned set.
      ADD_FAILURE() << "no probe for " << name;
    }
    if (result != kProbeMarker) called.insert(name);
    // Disarmed whatever the probe gave, so no fault reaches later calls.
    NuboControlFailCall(name, 0, 0);
  }
  return called;
}

// PID 0x123 gives bytes 0x01 0x23, and counter 17 wraps to 1, giving 0x11 (payload only). The PID
// must fit 13 bits, or it spills into the header flags.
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
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  if (graph == nullptr) return;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
  EXPECT_EQ(graph->AddFilter(source, u"Vexlor MPEG-2 Source"), S_OK);
}

PinGraph::~PinGraph() {
  if (graph != nullptr) {
    control->Stop();
    events->Release();
    control->Release();
    graph->Release();
  }
  // Checked after the graph has stopped, so errors during the stop count too.
  for (CRecordingSink* sink : sinks_) {
    EXPECT_TRUE(sink->ProtocolErrors().empty());
    sink->Release();
  }
}

CRecordingSink* PinGraph::Attach(IPin* pin, HRESULT* hr, LONG maxBufferBytes) {
  HRESULT made = S_OK;
  auto* sink = new CRecordingSink(nullptr, &made);
  sink->AddRef();
  // Kept even if connecting fails: the destructor releases it, callers never do.
  sinks_.push_back(sink);
  // Must precede ConnectDirect, which settles the allocator.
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
  // The parameters are freed here, so param1 is of use only for events that carry plain numbers.
  events->FreeEventParams(code, p1, p2);
  if (param1 != nullptr) *param1 = p1;
  return code;
}

}  // namespace filter_test
