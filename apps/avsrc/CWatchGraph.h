// The watching graph: the filter's "Video" and "Audio" pins connected to one
// muxing sink that writes a container (a file or standard output). Built,
// run and stopped on the main thread; the pins' workers do the writing.
#pragma once

#include <string>
#include <utility>

#include "apps/avsrc/COutputFile.h"
#include "apps/avsrc/CPacketTapSink.h"
#include "platform/com/ComRef.h"
#include "apps/avsrc/FailureLine.h"
#include "apps/muxsink/CMuxingSink.h"
#include "platform/media/GraphInterfaces.h"

namespace avsrc {

class CWatchGraph {
 public:
  CWatchGraph() = default;
  ~CWatchGraph();
  CWatchGraph(const CWatchGraph&) = delete;
  CWatchGraph& operator=(const CWatchGraph&) = delete;

  // output: opened already. A stream left out (no PID) is not connected.
  // realTime: the sink writes at the stream's own pace, so that a source
  // faster than real time (timeshift playback) plays as a broadcast would.
  StepResult Build(IBaseFilter* source, const COutputFile& output, bool video, bool audio,
                   const std::string& container, bool realTime);
  // After Build, before Run: the filter's "Data 3" pin into a packet tap,
  // for the programme tables a channel change looks up (*pin: the data pin).
  StepResult AddTableTap(IBaseFilter* source, CPacketTapSink::PacketFunction onPacket, ComRef<IPin>* pin);
  // Where the container goes on when a stream's kind changes (see CMuxingSink).
  void SetNextOutput(CMuxingSink::NextOutputFunction next) { sink_->SetNextOutput(std::move(next)); }
  // The audio connection that failed while the video's succeeded: the
  // video then plays alone. Succeeded when there was none.
  const StepResult& AudioLeftOut() const { return audioLeftOut_; }
  StepResult Run();
  // The graph's pause and run while it plays: what pausing live TV is.
  StepResult Pause();
  // What ended the writing while running: the reader of standard output
  // went away (closed is then true), a write failed, a pin aborted.
  StepResult RunningProblem(bool* closed);
  MuxCounters Counters() const { return sink_->Counters(); }
  // Stops the graph; the sink writes the container's trailer. Safe to call twice.
  StepResult Finish();
  bool OutputClosed() const { return sink_ && sink_->OutputClosed(); }
  // The sink's own account of a run that wrote nothing, or of its last failure.
  std::string SinkMessage() const { return sink_ ? sink_->LastError() : std::string(); }

 private:
  std::string output_;
  bool finished_ = false;
  ComRef<IGraphBuilder> graph_;
  ComRef<IMediaControl> control_;
  ComRef<IMediaEventEx> events_;
  ComRef<CMuxingSink> sink_;
  ComRef<CPacketTapSink> tap_;
  StepResult audioLeftOut_;
};

}  // namespace avsrc
