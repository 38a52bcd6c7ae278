/*
 * Records what arrives on one data pin of the source filter into a writer sink and accounts for
 * the bytes at the end. Build makes the graph, the sink and the connection; Run starts it;
 * RoutePids then lets packets through. While it runs, the main thread polls RunningProblem and
 * BytesWritten. Finish stops the graph, lets go of its parts in order and compares the sink's byte
 * count with the file.
 */
#include "apps/avsrc/CRecordingGraph.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "IVexlorMPEG2DataPin.h"
#include "apps/avsrc/CCleanStartSink.h"
#include "apps/avsrc/DebugTrace.h"
#include "apps/avsrc/FilterPins.h"
#include "apps/avsrc/GraphParts.h"
#include "platform/com/CoCreate.h"
#include "transport/TsPacket.h"

namespace avsrc {

namespace {
constexpr std::u16string_view kDataPinName = u"Data 0";
}  // namespace

// The result of Finish is lost here, so a caller that wants to know whether the recording is whole
// calls Finish itself first.
CRecordingGraph::~CRecordingGraph() { Finish(); }

StepResult CRecordingGraph::Build(IBaseFilter* source, const COutputFile& output, const Service* service) {
  output_ = output.Name();
  toStandardOutput_ = output.IsStandardOutput();
  if (StepResult r = CreateFilterGraph(&graph_, &control_, &events_); r.Failed()) return r;
  HRESULT hr = S_OK;
  CFileWriterSink* sink = nullptr;
  if (service != nullptr) {
    const ServiceStream* video = nullptr;
    // The first video stream in the service's list decides the starting point. A service without
    // one, such as radio, passes kNullPid and kAnyPes instead.
    for (const ServiceStream& stream : service->streams)
      if (video == nullptr && stream.kind == "video") video = &stream;
    const auto start = video != nullptr ? CCleanStartSink::StartForStreamType(video->streamType)
                                        : CCleanStartSink::VideoStart::kAnyPes;
    sink = new CCleanStartSink(service->number, service->pmtPid, video != nullptr ? video->pid : kNullPid, start, &hr);
  } else {
    sink = new CFileWriterSink(nullptr, &hr);
  }
  // sink_ takes over this reference before hr is looked at, so a sink whose constructor reported a
  // failure is let go through sink_ as well.
  sink->AddRef();
  sink_.Attach(sink);
  if (FAILED(hr)) return StepResult::Check(hr, "creating the file writer");
  // WriterPath leads to the descriptor that holds the lock, so the sink writes to the locked file
  // even if the path has been renamed since.
  hr = toStandardOutput_ ? sink_->SetStandardOutput() : sink_->SetFileName(output.WriterPath());
  if (FAILED(hr)) return StepResult::Check(hr, "opening " + output_);

  if (hr = graph_->AddFilter(source, u"Vexlor MPEG-2 Source"); FAILED(hr))
    return StepResult::Check(hr, "adding the filter to the graph");
  if (hr = graph_->AddFilter(sink_.Get(), u"File writer"); FAILED(hr))
    return StepResult::Check(hr, "adding the file writer to the graph");
  if (hr = FindPinByName(source, kDataPinName, &dataPin_); FAILED(hr))
    return StepResult::Check(hr, "finding the filter's \"Data 0\" pin");
  return StepResult::Check(graph_->Connect(dataPin_.Get(), sink_->GetPin(0)),
                           "connecting the \"Data 0\" pin to the file writer");
}

StepResult CRecordingGraph::Run() { return StepResult::Check(control_->Run(), "running the graph"); }

StepResult CRecordingGraph::RoutePids(const std::vector<WORD>& pids) {
  ComRef<IVexlorMPEG2DataPin> pin;
  if (HRESULT hr = dataPin_.QueryInto(IID_IVexlorMPEG2DataPin, &pin); FAILED(hr))
    return StepResult::Check(hr, "asking the \"Data 0\" pin for its PID control");
  std::vector<LONG> list(pids.begin(), pids.end());
  // count goes in as the number of PIDs offered and comes back as the number routed: 3 offered and
  // 2 routed ends below as "2 of 3 routed".
  LONG count = static_cast<LONG>(list.size());
  const std::string what = "routing the PIDs to the \"Data 0\" pin";
  const HRESULT hr = pin->AddDataPinPids(&count, list.data());
  TraceCall("AddDataPinPids(\"Data 0\", " + FormatPidList(pids) + ") routed " + std::to_string(count), hr);
  if (FAILED(hr)) return StepResult::Check(hr, what);
  // The pin stops at a PID it already has; avsrc gives each PID once, so a
  // shorter count means the PIDs did not all get a route.
  if (count != static_cast<LONG>(list.size()))
    return {E_UNEXPECTED, what, std::to_string(count) + " of " + std::to_string(list.size()) + " routed"};
  return StepResult::Ok();
}

StepResult CRecordingGraph::RunningProblem() {
  // The sink's own error comes first, so a failed write is reported with its cause even when the
  // graph has also queued an event.
  if (HRESULT hr = sink_->LastError(); FAILED(hr))
    return StepResult::Check(hr, "writing the recording to " + output_);
  LONG code = 0;
  LONG_PTR first = 0;
  LONG_PTR second = 0;
  // A timeout of 0 takes what is queued without waiting, so this can be called on each turn of the
  // main loop.
  while (events_->GetEvent(&code, &first, &second, 0) == S_OK) {
    events_->FreeEventParams(code, first, second);
    // The first parameter of these events carries an HRESULT. A success code there becomes E_FAIL,
    // so that the returned step still counts as failed.
    if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED)
      return {FAILED(static_cast<HRESULT>(first)) ? static_cast<HRESULT>(first) : E_FAIL,
              "streaming from the \"Data 0\" pin"};
  }
  return StepResult::Ok();
}

// Finish lets the sink go, so afterwards the count comes from the value it saved; before Build
// there is no sink and the count is 0.
ULONGLONG CRecordingGraph::BytesWritten() { return finished_ ? finalBytes_ : sink_ ? sink_->BytesWritten() : 0; }

StepResult CRecordingGraph::Finish() {
  // Only the first call reports how the recording ended; later ones, the destructor's included,
  // return Ok.
  if (finished_) return StepResult::Ok();
  finished_ = true;
  StepResult result;
  if (control_) result = StepResult::Check(control_->Stop(), "stopping the graph");
  // Read after Stop, so that bytes written while the graph was stopping count too, and before the
  // sink is released below.
  finalBytes_ = sink_ ? sink_->BytesWritten() : 0;
  const HRESULT writeError = sink_ ? sink_->LastError() : S_OK;
  // The graph holds the writer; the writer closes its file when the last reference goes.
  dataPin_.Reset();
  events_.Reset();
  control_.Reset();
  graph_.Reset();
  const bool hadSink = static_cast<bool>(sink_);
  sink_.Reset();
  // A failure to stop the graph takes precedence over a write error and over the checks that
  // follow.
  if (!hadSink || result.Failed()) return result;
  const std::string& where = output_;
  if (FAILED(writeError)) return StepResult::Check(writeError, "writing the recording to " + where);
  if (toStandardOutput_) {
    // ferror can report an earlier failure while fflush succeeds and leaves errno alone. Clearing
    // errno first keeps a stale code out of the message; E_FAIL stands in when there is none.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
      return StepResult::Check(errno != 0 ? ResultFromErrno(errno) : E_FAIL, "writing the recording to " + where);
    return result;
  }
  // Only a regular file can be measured; a device or a pipe took what it was
  // given. A run that wrote nothing left the file as it was.
  std::error_code error;
  if (finalBytes_ == 0 || !std::filesystem::is_regular_file(output_, error)) return result;
  const auto size = std::filesystem::file_size(output_, error);
  // The writer must have closed the file by now, or bytes it still held would make the size on
  // disk too small.
  if (error || size != finalBytes_)
    return {E_FAIL, "writing the recording to " + where,
            std::to_string(finalBytes_) + " bytes written, " +
                (error ? error.message() : std::to_string(size) + " on disk")};
  return result;
}

}  // namespace avsrc
