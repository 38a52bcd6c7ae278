// avsrc watch: a programme's video and audio through the filter's "Video" and
// "Audio" pins into a container, to a file or to a player on standard output.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>

#include "apps/avsrc/CChannelZap.h"
#include "apps/avsrc/CLiveServiceTables.h"
#include "apps/avsrc/COutputFile.h"
#include "apps/avsrc/COutputSeries.h"
#include "apps/avsrc/CStopSignal.h"
#include "apps/avsrc/CSourceFilter.h"
#include "apps/avsrc/CRunDeadline.h"
#include "apps/avsrc/CTimeshiftCommands.h"
#include "apps/avsrc/CTimeshiftSession.h"
#include "apps/avsrc/CWatchGraph.h"
#include "apps/avsrc/Commands.h"
#include "apps/avsrc/DebugTrace.h"
#include "apps/avsrc/FilterPins.h"
#include "apps/avsrc/LossReport.h"
#include "apps/avsrc/ProgressLine.h"
#include "apps/avsrc/ServiceScan.h"
#include "apps/avsrc/StreamFormatReport.h"
#include "platform/media/PageInterfaces.h"
#include "platform/win32/CodePage.h"

namespace avsrc {

namespace {

constexpr DWORD kCommandPollMs = 50;
constexpr double kLockCheckSeconds = 1.0;

// The video-info callback has no context: the one watch of the process keeps it here.
std::atomic<bool> gVideoInfoSeen{false};
// Filled before the flag is set, so a reader that sees the flag true finds a complete first report
// here.
VideoInfo gVideoInfo{};
LONG OnVideoInfo(const VideoInfo* info) {
  if (info != nullptr) {
    gVideoInfo = *info;
    gVideoInfoSeen.store(true);
  }
  return 0;
}

// Why the run ended, for its closing line.
std::string EndReason(bool quit, bool closed, const StepResult& problem, double durationSeconds) {
  if (problem.Failed()) {
    const std::string line = FormatFailureLine(problem);
    return line.substr(line.find(' ') + 1);
  }
  if (closed) return "the reader of standard output went away";
  if (quit) return "quit was asked for";
  if (CStopSignal::Requested()) return "stopped by a signal (Ctrl-C)";
  char text[64];
  std::snprintf(text, sizeof text, "the %g s asked for are over", durationSeconds);
  return text;
}

// Samples the sink could not write, where that lost something (not the
// pictures before the first one that can be decoded).
ULONGLONG SinkLoss(const MuxCounters& counters) {
  ULONGLONG lost = 0;
  for (const MuxStreamCounters& stream : counters.streams)
    lost += stream.Dropped(MuxDropReason::WriteRefused) + stream.Dropped(MuxDropReason::CodecChanged);
  return lost;
}

ULONGLONG SinkSkipped(const MuxCounters& counters, MuxDropReason first, MuxDropReason second) {
  ULONGLONG skipped = 0;
  for (const MuxStreamCounters& stream : counters.streams) skipped += stream.Dropped(first) + stream.Dropped(second);
  return skipped;
}

std::string StreamSummary(const char* name, const MuxStreamCounters& stream) {
  return std::string(name) + " " + std::to_string(stream.samples) + " samples (" + FormatBytes(stream.bytes) + ")";
}

// The filter's own source names, through IFileSourceFilter: it parses the
// name and applies the PIDs it gives; the PIDs it took come back here.
StepResult LoadSourceName(IBaseFilter* filter, IAVSrcCtrl* av, const std::string& name, AvPids* pids) {
  ComRef<IFileSourceFilter> source;
  if (HRESULT hr = filter->QueryInterface(IID_IFileSourceFilter, source.PutVoid()); FAILED(hr))
    return StepResult::Check(hr, "asking the filter for its source name interface");
  const int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.c_str(), -1, nullptr, 0);
  if (chars <= 0) return StepResult::Finding("loading the source name", "it is not valid UTF-8 text");
  std::u16string wide(static_cast<size_t>(chars), u'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.c_str(), -1, wide.data(), chars);
  TraceNote("source name: " + name);
  if (HRESULT hr = source->Load(wide.c_str(), nullptr); FAILED(hr))
    return StepResult::Check(hr, "loading the source name \"" + name + "\"");
  WORD requested[6] = {};
  if (HRESULT hr = av->GetAvPids(requested); FAILED(hr)) return StepResult::Check(hr, "reading the A/V PIDs");
  pids->video = requested[0];
  pids->audio = requested[1];
  if (pids->video == kNullPid && pids->audio == kNullPid)
    return StepResult::Finding("loading the source name \"" + name + "\"",
                               "it names no PID; the filter takes dvb://VIDEO/AUDIO with decimal PIDs");
  return {};
}

// What the watch plays: the PIDs, their PMT stream types and, when chosen
// by its tables, the programme (number 0 otherwise).
struct WatchedProgramme {
  AvPids pids;
  AvStreamTypes types;
  Service service;
  bool chosen = false;
};

// The programme by its tables, or the raw PIDs; a source name is the filter's to parse, later.
// The scan does not wait for the names: the running tables bring them.
StepResult ChooseProgramme(const CommandLine& commandLine, CSourceFilter& filter, WatchedProgramme* watched) {
  if (!commandLine.source.empty()) return {};
  if (commandLine.service.empty() && (commandLine.videoPid || commandLine.audioPid)) {
    watched->pids.video = commandLine.videoPid.value_or(kNullPid);
    watched->pids.audio = commandLine.audioPid.value_or(kNullPid);
    return {};
  }
  if (StepResult r = ChooseService(filter.Filter(), commandLine.service, &watched->service, false); r.Failed())
    return r;
  watched->chosen = true;
  watched->pids = AvPidsOf(watched->service);
  watched->types = AvStreamTypesOf(watched->service, watched->pids);
  return {};
}

// The PIDs on the filter, with its wait for their first data and their formats.
StepResult ApplyProgramme(const CommandLine& commandLine, CSourceFilter& filter, IAVSrcCtrl* av,
                          IVexlorMPEG2AVCtrl3* avControl, WatchedProgramme* watched) {
  gVideoInfoSeen.store(false);
  avControl->SetVideoInfoCallback(&OnVideoInfo);
  if (!commandLine.source.empty()) return LoadSourceName(filter.Filter(), av, commandLine.source, &watched->pids);
  const AvPids& pids = watched->pids;
  return SetAvPidsOn(filter.Filter(), av, pids, watched->types,
                     "applying video PID " + FormatPid(pids.video) + " and audio PID " + FormatPid(pids.audio));
}

// The watching graph with its table reader; audio the muxer cannot take leaves the video playing alone.
StepResult BuildGraph(const CommandLine& commandLine, CSourceFilter& filter, IAVSrcCtrl* av, COutputFile& output,
                      COutputSeries& series, CLiveServiceTables& tables, CWatchGraph& graph,
                      WatchedProgramme* watched, ComRef<IPin>* tablePin) {
  AvPids& pids = watched->pids;
  if (StepResult r = graph.Build(filter.Filter(), output, pids.video != kNullPid, pids.audio != kNullPid,
                                 commandLine.container, commandLine.timeshift.has_value());
      r.Failed())
    return r;
  if (const StepResult& left = graph.AudioLeftOut(); pids.audio != kNullPid && left.Failed()) {
    // The picture plays on; the filter is told that no audio partners it.
    std::fprintf(stderr, "%s; the video plays alone, without the audio of PID %s\n", FormatFailureLine(left).c_str(),
                 FormatPid(pids.audio).c_str());
    pids.audio = kNullPid;
    const WORD applied[2] = {pids.video, pids.audio};
    if (HRESULT hr = av->SetAvPids(applied, 1); FAILED(hr))
      return StepResult::Check(hr, "applying video PID " + FormatPid(pids.video) + " alone");
  }
  if (StepResult r = graph.AddTableTap(filter.Filter(), tables.Tap(), tablePin); r.Failed()) return r;
  graph.SetNextOutput([&series](const std::string& change, std::string* target) { return series.Next(change, target); });
  return {};
}

// The programme chosen by its tables, on standard error.
void TellProgramme(const WatchedProgramme& watched) {
  if (!watched.chosen) return;
  const AvPids& pids = watched.pids;
  std::fprintf(stderr, "avsrc: watching %s: video %s, audio %s\n", ServiceName(watched.service).c_str(),
               pids.video != kNullPid ? FormatPid(pids.video).c_str() : "none",
               pids.audio != kNullPid ? FormatPid(pids.audio).c_str() : "none");
}

// What the filter detected and the pins' types, on standard error.
void TellFormats(IBaseFilter* filter, const AvPids& pids) {
  if (gVideoInfoSeen.load()) std::fprintf(stderr, "avsrc: %s\n", DescribeVideoInfo(gVideoInfo).c_str());
  const struct {
    bool wanted;
    std::u16string_view pin;
    bool video;
  } pins[2] = {{pids.video != kNullPid, u"Video", true}, {pids.audio != kNullPid, u"Audio", false}};
  for (const auto& p : pins) {
    ComRef<IPin> pin;
    AM_MEDIA_TYPE type{};
    if (!p.wanted || FAILED(FindPinByName(filter, p.pin, &pin)) || FAILED(pin->ConnectionMediaType(&type))) continue;
    std::fprintf(stderr, "avsrc: %s\n", (p.video ? DescribeVideoType(type) : DescribeAudioType(type)).c_str());
    FreeMediaType(type);
  }
}

// A programme whose name the scan did not wait for is told, formats and
// all, once the running tables bring its name.
bool NameAwaited(const CommandLine& commandLine, const WatchedProgramme& watched) {
  return !commandLine.quiet && watched.chosen && !watched.service.named;
}

// The timeshift engine, when asked for, before the graph runs.
StepResult StartTimeshift(const CommandLine& commandLine, CSourceFilter& filter, CTimeshiftSession& timeshift) {
  if (!commandLine.timeshift.has_value()) return {};
  if (StepResult r = timeshift.Start(filter.Filter(), *commandLine.timeshift); r.Failed()) return r;
  if (!commandLine.quiet) {
    std::fprintf(stderr, "avsrc: timeshift through %s; %s\n", timeshift.FileName().c_str(),
                 ::isatty(STDIN_FILENO) ? "space pauses and plays, left/right seek 10 s, l is live, q quits"
                                        : "commands: pause, play, seek SECONDS, live, quit");
  }
  return {};
}

// The running watch, one turn of its main loop after another: the commands
// of standard input, the zaps, the lines it tells and the progress line.
// Main thread.
class CWatchRun {
 public:
  CWatchRun(const CommandLine& commandLine, CSourceFilter& filter, IAVSrcCtrl* av, COutputFile& output,
            CLiveServiceTables& tables, COutputSeries& series, CWatchGraph& graph, CTimeshiftSession& timeshift,
            CTimeshiftCommands& commands, WatchedProgramme& watched)
      : commandLine_(commandLine), filter_(filter), tables_(tables), series_(series), graph_(graph),
        timeshift_(timeshift), commands_(commands), watched_(watched),
        zap_(filter, av, tables, commandLine.adapter),
        progress_(stderr, !commandLine.quiet && ::isatty(STDERR_FILENO)),
        // Zaps, next files and the closing line: standard output, unless the container goes there.
        report_(output.IsStandardOutput() ? (commandLine.quiet ? nullptr : stderr) : stdout),
        run_(commandLine.durationSeconds) {
    zap_.SetCurrent(watched.chosen ? watched.service.number : 0, watched.pids);
    // The bytes are the container's, not transport-stream packets.
    figures_.packetsPerSecond = -1;
    counted_ = filter.ReadIntakeStats(&before_);
    namesAwaited_ = NameAwaited(commandLine, watched);
  }

  // Until the duration, a quit, a signal, a reader that went away or a failure.
  void Loop() {
    while (!quit_) {
      if (!run_.Wait(kCommandPollMs)) break;
      if (problem_ = graph_.RunningProblem(&closed_); problem_.Failed() || closed_) break;
      if (problem_ = filter_.CardStillThere(); problem_.Failed()) break;
      TellWhatPlaysOnceNamed(false);
      TakeCommands();
      const MuxCounters counters = graph_.Counters();
      if (const std::string line = zap_.Poll(counters); !line.empty()) Tell(line);
      ApplyNextZap(counters);
      for (const std::string& note : series_.TakeNotes()) Tell(note);
      ShowProgress(counters);
    }
    // A run shorter than the wait for the name still says what it played.
    TellWhatPlaysOnceNamed(true);
    progress_.Close();
    commands_.Stop();
  }

  // Stops the graph and says how the run went; the exit status.
  int Finish(COutputFile& output) {
    const double seconds = run_.Elapsed();
    AvSrcIntakeStats after{};
    LossFigures loss;
    if (counted_ && filter_.ReadIntakeStats(&after)) loss = LossBetween(before_, after);
    const StepResult finished = graph_.Finish();
    const MuxCounters counters = graph_.Counters();
    tables_.Stop();
    for (const std::string& note : series_.TakeNotes()) Tell(note);
    const std::string files = series_.Names();
    series_.Close();
    output.Close();
    closed_ = closed_ || graph_.OutputClosed();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
    // A player that went away from standard output ends the run quietly: nobody is left to tell.
    if (!(closed_ && output.IsStandardOutput()))
      Tell("avsrc: ended after " + std::string(elapsed) + ": " +
           EndReason(quit_, closed_, problem_.Failed() ? problem_ : finished, commandLine_.durationSeconds));
    // A player that went away ends the run as a closed pipe would.
    if (closed_) return 0;
    if (problem_.Failed()) return ReportFailure(problem_);
    if (finished.Failed()) return ReportFailure(finished);
    return Summarise(counters, loss, files, elapsed);
  }

 private:
  void Tell(const std::string& line) {
    if (report_ == nullptr) return;
    progress_.Close();
    std::fprintf(report_, "%s\n", line.c_str());
    std::fflush(report_);
  }

  // A command that cannot be followed is a failure line, on standard error; the watch goes on.
  void Refuse(const std::string& line) {
    progress_.Close();
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  // A programme chosen before the SDT came is told with its name once the
  // running tables have it, or unnamed once a scan would have given up (or
  // at once, when `now`).
  void TellWhatPlaysOnceNamed(bool now) {
    if (!namesAwaited_) return;
    if (!now && !tables_.HasSdt() && run_.Elapsed() * 1000 < kServiceScanTimeoutMs) return;
    namesAwaited_ = false;
    for (const Service& service : tables_.Services()) {
      if (service.number != watched_.service.number) continue;
      watched_.service.named = service.named;
      watched_.service.name = service.name;
    }
    progress_.Close();
    TellProgramme(watched_);
    TellFormats(filter_.Filter(), watched_.pids);
  }

  void TakeCommands() {
    const bool timeshifting = commandLine_.timeshift.has_value();
    while (const auto command = commands_.Next()) {
      if (command->kind == TimeshiftCommand::kQuit && !zap_.Waiting() && zaps_.empty()) {
        // The timeshift session has its say on every command it knows, quit too.
        if (timeshifting) timeshift_.Apply(*command, graph_);
        quit_ = true;
      } else if (command->ChangesChannel() || command->kind == TimeshiftCommand::kQuit) {
        // A script's quit comes after the changes it gave before it.
        if (timeshifting) {
          Refuse("avsrc: the channel does not change while timeshifting");
        } else {
          zaps_.push_back(*command);
        }
      } else if (timeshifting) {
        if (!timeshift_.Apply(*command, graph_)) quit_ = true;
      } else {
        Refuse("avsrc: pause, play, seek and live need watch --timeshift");
      }
    }
    if (const std::string unknown = commands_.TakeUnknown(); !unknown.empty()) {
      // While timeshifting the channel stays: the timeshift commands are all there are.
      Refuse("avsrc: \"" + unknown + "\" is no " +
             (timeshifting ? "timeshift command; they are pause, play, seek SECONDS, live, quit"
                           : "command; they are service NAME|NUMBER, tune OPTIONS, quit"));
    }
    if (timeshifting) {
      if (const std::string failed = timeshift_.TakeFailureLine(); !failed.empty()) Refuse(failed);
      figures_.extra = timeshift_.Progress();
    }
  }

  // One change at a time, each once the one before has its first sample.
  void ApplyNextZap(const MuxCounters& counters) {
    if (zap_.Waiting() || zaps_.empty() || quit_) return;
    const TimeshiftCommand command = zaps_.front();
    zaps_.pop_front();
    if (command.kind == TimeshiftCommand::kQuit) {
      quit_ = true;
    } else if (StepResult r = zap_.Apply(command, counters); r.Failed()) {
      Refuse(FormatFailureLine(r));
    }
  }

  void ShowProgress(const MuxCounters& counters) {
    const MuxStreamCounters& video = counters.Stream(MuxStream::Video);
    const MuxStreamCounters& audio = counters.Stream(MuxStream::Audio);
    figures_.elapsedSeconds = run_.Elapsed();
    figures_.bytes = video.bytes + audio.bytes;
    figures_.videoSeconds = video.hasTime ? video.lastTime / 1e7 : -1;
    figures_.audioSeconds = audio.hasTime ? audio.lastTime / 1e7 : -1;
    if (figures_.elapsedSeconds - lastCheck_ >= kLockCheckSeconds) {
      figures_.locked = filter_.Tuner()->CheckLock() == S_OK;
      AvSrcIntakeStats now{};
      if (counted_ && filter_.ReadIntakeStats(&now)) figures_.dropped = LossBetween(before_, now).Total();
      lastCheck_ = figures_.elapsedSeconds;
    }
    figures_.sinkDropped = SinkLoss(counters);
    progress_.Show(figures_);
  }

  // The closing summary: what was written, left out and lost.
  int Summarise(const MuxCounters& counters, const LossFigures& loss, const std::string& files,
                const char* duration) {
    const MuxStreamCounters& video = counters.Stream(MuxStream::Video);
    const MuxStreamCounters& audio = counters.Stream(MuxStream::Audio);
    if (video.samples == 0 && audio.samples == 0) {
      const std::string why = graph_.SinkMessage();
      std::fprintf(stderr, "avsrc: wrote nothing in %s to %s: %s\n", duration, files.c_str(),
                   why.empty() ? "no sample reached the muxer" : why.c_str());
      return kFailureStatus;
    }
    const bool withVideo = watched_.pids.video != kNullPid;
    const bool withAudio = watched_.pids.audio != kNullPid;
    const ULONGLONG sinkLoss = SinkLoss(counters);
    const bool lost = loss.Lost() || sinkLoss != 0;
    if (!commandLine_.quiet || lost) {
      std::string line = "avsrc: watched " + std::string(duration) + " to " + files + ": ";
      if (withVideo) line += StreamSummary("video", video);
      if (withVideo && withAudio) line += ", ";
      if (withAudio) line += StreamSummary("audio", audio);
      if (const ULONGLONG skipped = SinkSkipped(counters, MuxDropReason::NoTimeYet, MuxDropReason::BeforeKeyFrame);
          skipped != 0)
        line += "; " + std::to_string(skipped) + " samples before the first decodable picture left out";
      // A sample whose time would not follow the one written before it is left out too: not before the start.
      if (const ULONGLONG late = SinkSkipped(counters, MuxDropReason::TimeNotRising, MuxDropReason::TimeNotRising);
          late != 0)
        line += "; " + std::to_string(late) + " samples whose time would not rise left out";
      line += "; " + FormatLoss(loss);
      if (sinkLoss != 0) line += "; the muxer lost " + std::to_string(sinkLoss) + " samples";
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    return lost ? kLossStatus : 0;
  }

  const CommandLine& commandLine_;
  CSourceFilter& filter_;
  CLiveServiceTables& tables_;
  COutputSeries& series_;
  CWatchGraph& graph_;
  CTimeshiftSession& timeshift_;
  CTimeshiftCommands& commands_;
  WatchedProgramme& watched_;
  CChannelZap zap_;
  std::deque<TimeshiftCommand> zaps_;  // taken one at a time, each once the one before has its first sample
  CProgressLine progress_;
  std::FILE* const report_;
  CRunDeadline run_;
  ProgressFigures figures_;
  AvSrcIntakeStats before_{};
  bool counted_ = false;
  bool namesAwaited_ = false;
  double lastCheck_ = -kLockCheckSeconds;
  bool closed_ = false;
  bool quit_ = false;
  StepResult problem_;
};

}  // namespace

int RunWatch(const CommandLine& commandLine) {
  COutputFile output;
  if (StepResult r = output.Open(commandLine.output); r.Failed()) return ReportFailure(r);
  CSourceFilter filter;
  if (StepResult r = filter.Open(commandLine.adapter, commandLine.tuning); r.Failed()) return ReportFailure(r);
  WatchedProgramme watched;
  if (StepResult r = ChooseProgramme(commandLine, filter, &watched); r.Failed()) return ReportFailure(r);
  const bool nameAwaited = NameAwaited(commandLine, watched);
  if (!commandLine.quiet && !nameAwaited) TellProgramme(watched);

  ComRef<IAVSrcCtrl> av;
  ComRef<IVexlorMPEG2AVCtrl3> avControl;
  if (HRESULT hr = filter.Filter()->QueryInterface(IID_IAVSrcCtrl, av.PutVoid()); FAILED(hr))
    return ReportFailure("asking the filter for its source control", hr);
  if (HRESULT hr = filter.Filter()->QueryInterface(IID_IVexlorMPEG2AVCtrl3, avControl.PutVoid()); FAILED(hr))
    return ReportFailure("asking the filter for its A/V control", hr);
  if (StepResult r = ApplyProgramme(commandLine, filter, av.Get(), avControl.Get(), &watched); r.Failed())
    return ReportFailure(r);

  // Both outlive the graph, whose sink and tap call them.
  CLiveServiceTables tables;
  COutputSeries series(output);
  CWatchGraph graph;
  ComRef<IPin> tablePin;
  if (StepResult r = BuildGraph(commandLine, filter, av.Get(), output, series, tables, graph, &watched, &tablePin);
      r.Failed())
    return ReportFailure(r);
  if (!commandLine.quiet && !nameAwaited) TellFormats(filter.Filter(), watched.pids);

  CTimeshiftSession timeshift;
  CTimeshiftCommands commands;
  if (!commands.Start()) return ReportFailure("reading the commands", E_OUTOFMEMORY);
  if (StepResult r = StartTimeshift(commandLine, filter, timeshift); r.Failed()) return ReportFailure(r);
  CWatchRun run(commandLine, filter, av.Get(), output, tables, series, graph, timeshift, commands, watched);
  if (StepResult r = graph.Run(); r.Failed()) return ReportFailure(r);
  if (StepResult r = tables.Start(tablePin.Get(), "Data 3"); r.Failed()) return ReportFailure(r);
  run.Loop();
  return run.Finish(output);
}

}  // namespace avsrc
