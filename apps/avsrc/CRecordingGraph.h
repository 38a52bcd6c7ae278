// The recording graph: the filter's "Data 0" pin connected to a file writer
// sink, the PIDs to record routed to that pin, and the writer's output
// (a file or standard output) closed and checked at the end. Built, run and
// stopped on the main thread; the pin's worker thread does the writing.
#pragma once

#include <string>
#include <vector>

#include "apps/avsrc/COutputFile.h"
#include "platform/com/ComRef.h"
#include "apps/avsrc/FailureLine.h"
#include "apps/avsrc/ServiceTables.h"
#include "platform/media/CFileWriterSink.h"
#include "platform/media/GraphInterfaces.h"

namespace avsrc {

class CRecordingGraph {
 public:
  CRecordingGraph() = default;
  ~CRecordingGraph();
  CRecordingGraph(const CRecordingGraph&) = delete;
  CRecordingGraph& operator=(const CRecordingGraph&) = delete;

  // output: opened already; the writer writes through it. With a service,
  // the file starts where a player can start (CCleanStartSink).
  StepResult Build(IBaseFilter* source, const COutputFile& output, const Service* service = nullptr);
  StepResult Run();
  // Routing after Run: nothing queues up in the pin's buffer before the
  // writer takes it, so the recording starts without a gap.
  StepResult RoutePids(const std::vector<WORD>& pids);
  // A failure that ended the writing while running: a failed write (a closed
  // pipe is HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE)), or the pin's streaming
  // ending with an error.
  StepResult RunningProblem();
  ULONGLONG BytesWritten();
  // Stops the graph, closes the output and checks that every byte written
  // reached it. Safe to call more than once.
  StepResult Finish();

 private:
  std::string output_;
  bool toStandardOutput_ = false;
  bool finished_ = false;
  ULONGLONG finalBytes_ = 0;
  ComRef<IGraphBuilder> graph_;
  ComRef<IMediaControl> control_;
  ComRef<IMediaEventEx> events_;
  ComRef<CFileWriterSink> sink_;
  ComRef<IPin> dataPin_;
};

}  // namespace avsrc
