/*
 * Connects the source filter to a muxing sink that writes the output, and controls the graph
 * around them. Build must succeed before Run, Pause or RunningProblem, which use its interfaces
 * unchecked. RunningProblem does not wait, so it suits repeated calls while the graph streams.
 * Finish stops the graph and then completes the output; failures carry the sink's own error text
 * where it has one.
 */
#include "apps/avsrc/CWatchGraph.h"

#include <string_view>

#include "apps/avsrc/FilterPins.h"
#include "apps/avsrc/GraphParts.h"
#include "platform/media/MediaResults.h"

namespace avsrc {

// The result is dropped here, so a caller that wants to hear of a write failure calls Finish
// itself beforehand.
CWatchGraph::~CWatchGraph() { Finish(); }

StepResult CWatchGraph::Build(IBaseFilter* source, const COutputFile& output, bool video, bool audio,
                              const std::string& container, bool realTime) {
  output_ = output.Name();
  if (StepResult r = CreateFilterGraph(&graph_, &control_, &events_); r.Failed()) return r;
  HRESULT hr = S_OK;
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
  // Each pin has its own step text, so a failure says which connection broke.
  const struct {
    bool wanted;
    std::u16string_view name;
    MuxStream stream;
    const char* what;
  } pins[2] = {{video, u"Video", MuxStream::Video, "connecting the \"Video\" pin to the muxing sink"},
               {audio, u"Audio", MuxStream::Audio, "connecting the \"Audio\" pin to the muxing sink"}};
  for (const auto& pin : pins) {
    if (!pin.wanted) continue;
    ComRef<IPin> out;
    if (hr = FindPinByName(source, pin.name, &out); FAILED(hr)) return StepResult::Check(hr, pin.what);
    // ConnectDirect joins the two pins without inserting filters between them; the null media type
    // leaves the format for the pins to agree on.
    if (hr = graph_->ConnectDirect(out.Get(), sink_->Pin(pin.stream), nullptr); FAILED(hr))
      return StepResult::Check(hr, pin.what);
  }
  return {};
}

StepResult CWatchGraph::Run() {
  const HRESULT hr = control_->Run();
  return StepResult::Check(hr, "running the graph", sink_->LastError());
}

StepResult CWatchGraph::Pause() { return StepResult::Check(control_->Pause(), "pausing the graph"); }

// A closed output is reported through closed with an empty result, not as a failure. It is looked
// at again after the events, in case it closed meanwhile.
StepResult CWatchGraph::RunningProblem(bool* closed) {
  *closed = sink_->OutputClosed();
  if (*closed) return {};
  LONG code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
  // A timeout of 0 drains what is queued without blocking. The parameters may be freed before the
  // test below because EC_ERRORABORT carries its HRESULT in param1 by value.
  while (events_->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    events_->FreeEventParams(code, param1, param2);
    if (code == EC_ERRORABORT) {
      const std::string text = sink_->LastError();
      // E_FAIL stands in when param1 is not a failure code, so an abort is never reported as
      // success.
      return StepResult::Check(FAILED(static_cast<HRESULT>(param1)) ? static_cast<HRESULT>(param1) : E_FAIL,
                               text.empty() ? "streaming the A/V pins" : "writing " + output_, text);
    }
  }
  *closed = sink_->OutputClosed();
  return {};
}

StepResult CWatchGraph::Finish() {
  if (finished_ || !control_) return {};
  // Set before stopping, so a failed Stop is reported once and not tried again by the destructor.
  finished_ = true;
  const HRESULT hr = control_->Stop();
  if (FAILED(hr)) return StepResult::Check(hr, "stopping the graph");
  // Comes after Stop, when the graph no longer delivers samples to the sink.
  sink_->FinishOutput();
  // A write error caused by the reader closing the output is an ordinary end and is not reported.
  if (FAILED(sink_->LastResult()) && !sink_->OutputClosed())
    return StepResult::Check(sink_->LastResult(), "writing " + output_, sink_->LastError());
  return {};
}

}  // namespace avsrc
