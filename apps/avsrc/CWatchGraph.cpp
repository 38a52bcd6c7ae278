/*
 * Joins the source filter's picture and sound pins to one muxing sink and steers the graph that
 * runs them. Build creates the graph and the sink that the other steps rely on; the table tap is
 * added to that same graph before Run. While it plays, RunningProblem empties the graph's event
 * queue and asks the sink why writing ended. Finish stops the graph before the sink closes the
 * container, so the pins no longer deliver when the end is written.
 */
#include "apps/avsrc/CWatchGraph.h"

#include <string_view>

#include "apps/avsrc/FilterPins.h"
#include "apps/avsrc/GraphParts.h"
#include "platform/media/MediaResults.h"

namespace avsrc {

// The result is lost here, so a caller that wants to report a failed ending calls Finish itself.
CWatchGraph::~CWatchGraph() { Finish(); }

StepResult CWatchGraph::Build(IBaseFilter* source, const COutputFile& output, bool video, bool audio,
                              const std::string& container, bool realTime) {
  output_ = output.Name();
  if (StepResult r = CreateFilterGraph(&graph_, &control_, &events_); r.Failed()) return r;
  HRESULT hr = S_OK;
  // The constructor reports through hr. The sink is handed to sink_ before hr is tested, so a
  // failed one is released with the graph object.
  auto* sink = new CMuxingSink(nullptr, &hr);
  sink->AddRef();
  sink_.Attach(sink);
  if (FAILED(hr)) return StepResult::Check(hr, "creating the muxing sink");
  sink_->SetRealTimePacing(realTime);
  // The timeshift engine restarts the graph for a seek: one container throughout.
  sink_->SetKeepOutputAcrossStops(true);
  hr = output.IsStandardOutput() ? sink_->SetOutput("-", container) : sink_->SetOutput(output.WriterPath(), container);
  if (FAILED(hr)) return StepResult::Check(hr, "opening " + output_, sink_->LastError());

  if (hr = graph_->AddFilter(source, u"Vexlor MPEG-2 Source"); FAILED(hr))
    return StepResult::Check(hr, "adding the filter to the graph");
  if (hr = graph_->AddFilter(sink_.Get(), u"Muxing sink"); FAILED(hr))
    return StepResult::Check(hr, "adding the muxing sink to the graph");
  const struct {
    bool wanted;
    std::u16string_view name;
    MuxStream stream;
    const char* what;
  } pins[2] = {{video, u"Video", MuxStream::Video, "connecting the \"Video\" pin to the muxing sink"},
               {audio, u"Audio", MuxStream::Audio, "connecting the \"Audio\" pin to the muxing sink"}};
  // Video comes first and its failure returns, so by the time audio fails to connect, the picture
  // is already joined and can go on alone. Without video an audio failure ends Build, as does an
  // audio pin that cannot be found.
  for (const auto& pin : pins) {
    if (!pin.wanted) continue;
    ComRef<IPin> out;
    if (hr = FindPinByName(source, pin.name, &out); FAILED(hr)) return StepResult::Check(hr, pin.what);
    hr = graph_->ConnectDirect(out.Get(), sink_->Pin(pin.stream), nullptr);
    // Audio that cannot be typed must not take the picture with it.
    if (FAILED(hr) && pin.stream == MuxStream::Audio && video) {
      audioLeftOut_ = StepResult::Check(hr, pin.what, "the pin has no type for its stream that the muxer takes");
      continue;
    }
    if (FAILED(hr)) return StepResult::Check(hr, pin.what);
  }
  return {};
}

// Needs the graph from Build. The caller receives the data pin through pin, even if the connection
// that follows fails.
StepResult CWatchGraph::AddTableTap(IBaseFilter* source, CPacketTapSink::PacketFunction onPacket, ComRef<IPin>* pin) {
  HRESULT hr = S_OK;
  auto* tap = new CPacketTapSink(std::move(onPacket), &hr);
  tap->AddRef();
  tap_.Attach(tap);
  if (FAILED(hr)) return StepResult::Check(hr, "creating the table reader");
  if (hr = graph_->AddFilter(tap_.Get(), u"Table reader"); FAILED(hr))
    return StepResult::Check(hr, "adding the table reader to the graph");
  if (hr = FindPinByName(source, u"Data 3", pin); FAILED(hr))
    return StepResult::Check(hr, "finding the filter's \"Data 3\" pin");
  return StepResult::Check(graph_->Connect(pin->Get(), tap_->GetPin(0)),
                           "connecting the \"Data 3\" pin to the table reader");
}

StepResult CWatchGraph::Run() {
  const HRESULT hr = control_->Run();
  return StepResult::Check(hr, "running the graph", sink_->LastError());
}

StepResult CWatchGraph::Pause() { return StepResult::Check(control_->Pause(), "pausing the graph"); }

StepResult CWatchGraph::RunningProblem(bool* closed) {
  *closed = sink_->OutputClosed();
  // A reader that went away is an ending, not an error: closed is true and the result succeeds.
  if (*closed) return {};
  LONG code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
  // The zero timeout takes only events already queued, so the caller's loop is not held up.
  while (events_->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    events_->FreeEventParams(code, param1, param2);
    if (code == EC_ERRORABORT) {
      const std::string text = sink_->LastError();
      // param1 carries the abort's HRESULT. If it holds a success code, E_FAIL takes its place, so
      // an abort is not returned as success.
      return StepResult::Check(FAILED(static_cast<HRESULT>(param1)) ? static_cast<HRESULT>(param1) : E_FAIL,
                               text.empty() ? "streaming the A/V pins" : "writing " + output_, text);
    }
  }
  *closed = sink_->OutputClosed();
  return {};
}

StepResult CWatchGraph::Finish() {
  if (finished_ || !control_) return {};
  // Set before stopping, so a second call does nothing and succeeds, even if the first one failed.
  finished_ = true;
  const HRESULT hr = control_->Stop();
  if (FAILED(hr)) return StepResult::Check(hr, "stopping the graph");
  sink_->FinishOutput();
  if (FAILED(sink_->LastResult()) && !sink_->OutputClosed())
    return StepResult::Check(sink_->LastResult(), "writing " + output_, sink_->LastError());
  return {};
}

}  // namespace avsrc
