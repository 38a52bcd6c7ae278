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

}  // namespace

int RunWatch(const CommandLine& commandLine) {
  COutputFile output;
  if (StepResult r = output.Open(commandLine.output); r.Failed()) return ReportFailure(r);

  CSourceFilter filter;
  if (StepResult r = filter.Open(commandLine.adapter, commandLine.tuning); r.Failed()) return ReportFailure(r);

  AvPids pids;
  AvStreamTypes types;  // the PMT's, for a programme chosen by its tables
  WORD number = 0;  // the programme's, when one was chosen
  if (!commandLine.source.empty()) {
    // The filter parses and applies the name itself, below.
  } else if (!commandLine.service.empty() || (!commandLine.videoPid && !commandLine.audioPid)) {
    Service service;
    if (StepResult r = ChooseService(filter.Filter(), commandLine.service, &service); r.Failed())
      return ReportFailure(r);
    pids = AvPidsOf(service);
    types = AvStreamTypesOf(service, pids);
    number = service.number;
    if (!commandLine.quiet) {
      std::fprintf(stderr, "avsrc: watching %s: video %s, audio %s\n", ServiceName(service).c_str(),
                   pids.video != kNullPid ? FormatPid(pids.video).c_str() : "none",
                   pids.audio != kNullPid ? FormatPid(pids.audio).c_str() : "none");
    }
  } else {
    pids.video = commandLine.videoPid.value_or(kNullPid);
    pids.audio = commandLine.audioPid.value_or(kNullPid);
  }

  ComRef<IAVSrcCtrl> av;
  ComRef<IVexlorMPEG2AVCtrl3> avControl;
  if (HRESULT hr = filter.Filter()->QueryInterface(IID_IAVSrcCtrl, av.PutVoid()); FAILED(hr))
    return ReportFailure("asking the filter for its source control", hr);
  if (HRESULT hr = filter.Filter()->QueryInterface(IID_IVexlorMPEG2AVCtrl3, avControl.PutVoid()); FAILED(hr))
    return ReportFailure("asking the filter for its A/V control", hr);
  gVideoInfoSeen.store(false);
  avControl->SetVideoInfoCallback(&OnVideoInfo);
  if (!commandLine.source.empty()) {
    if (StepResult r = LoadSourceName(filter.Filter(), av.Get(), commandLine.source, &pids); r.Failed())
      return ReportFailure(r);
  } else {
    if (StepResult r = SetAvPidsOn(filter.Filter(), av.Get(), pids, types,
                                   "applying video PID " + FormatPid(pids.video) + " and audio PID " +
                                       FormatPid(pids.audio));
        r.Failed()) {
      return ReportFailure(r);
    }
  }

  // Both outlive the graph, whose sink and tap call them.
  CLiveServiceTables tables;
  COutputSeries series(output);
  CWatchGraph graph;
  const bool withVideo = pids.video != kNullPid;
  bool withAudio = pids.audio != kNullPid;
  if (StepResult r = graph.Build(filter.Filter(), output, withVideo, withAudio, commandLine.container,
                                commandLine.timeshift.has_value());
      r.Failed())
    return ReportFailure(r);
  if (const StepResult& left = graph.AudioLeftOut(); withAudio && left.Failed()) {
    // The picture plays on; the filter is told that no audio partners it.
    std::fprintf(stderr, "%s; the video plays alone, without the audio of PID %s\n", FormatFailureLine(left).c_str(),
                 FormatPid(pids.audio).c_str());
    withAudio = false;
    pids.audio = kNullPid;
    const WORD applied[2] = {pids.video, pids.audio};
    if (HRESULT hr = av->SetAvPids(applied, 1); FAILED(hr))
      return ReportFailure("applying video PID " + FormatPid(pids.video) + " alone", hr);
  }
  ComRef<IPin> tablePin;
  if (StepResult r = graph.AddTableTap(filter.Filter(), tables.Tap(), &tablePin); r.Failed()) return ReportFailure(r);
  graph.SetNextOutput([&series](const std::string& change, std::string* target) { return series.Next(change, target); });
  if (!commandLine.quiet) {
    if (gVideoInfoSeen.load()) std::fprintf(stderr, "avsrc: %s\n", DescribeVideoInfo(gVideoInfo).c_str());
    const struct {
      bool wanted;
      std::u16string_view pin;
      bool video;
    } pins[2] = {{withVideo, u"Video", true}, {withAudio, u"Audio", false}};
    for (const auto& p : pins) {
      ComRef<IPin> pin;
      AM_MEDIA_TYPE type{};
      if (!p.wanted || FAILED(FindPinByName(filter.Filter(), p.pin, &pin)) ||
          FAILED(pin->ConnectionMediaType(&type))) {
        continue;
      }
      std::fprintf(stderr, "avsrc: %s\n", (p.video ? DescribeVideoType(type) : DescribeAudioType(type)).c_str());
      FreeMediaType(type);
    }
  }

  CTimeshiftSession timeshift;
  CTimeshiftCommands commands;
  const bool timeshifting = commandLine.timeshift.has_value();
  if (!commands.Start()) return ReportFailure("reading the commands", E_OUTOFMEMORY);
  if (timeshifting) {
    if (StepResult r = timeshift.Start(filter.Filter(), *commandLine.timeshift); r.Failed()) return ReportFailure(r);
    if (!commandLine.quiet) {
      std::fprintf(stderr, "avsrc: timeshift through %s; %s\n", timeshift.FileName().c_str(),
                   ::isatty(STDIN_FILENO) ? "space pauses and plays, left/right seek 10 s, l is live, q quits"
                                          : "commands: pause, play, seek SECONDS, live, quit");
    }
  }

  AvSrcIntakeStats before{};
  const bool counted = filter.ReadIntakeStats(&before);
  if (StepResult r = graph.Run(); r.Failed()) return ReportFailure(r);
  if (StepResult r = tables.Start(tablePin.Get(), "Data 3"); r.Failed()) return ReportFailure(r);
  CChannelZap zap(filter, av.Get(), tables, commandLine.adapter);
  zap.SetCurrent(number, pids);
  std::deque<TimeshiftCommand> zaps;  // taken one at a time, each once the one before has its first sample

  CProgressLine progress(stderr, !commandLine.quiet && ::isatty(STDERR_FILENO));
  // Zaps, next files and the closing line: standard output, unless the container goes there.
  std::FILE* report = output.IsStandardOutput() ? (commandLine.quiet ? nullptr : stderr) : stdout;
  const auto tell = [&](const std::string& line) {
    if (report == nullptr) return;
    progress.Close();
    std::fprintf(report, "%s\n", line.c_str());
    std::fflush(report);
  };
  // A command that cannot be followed is a failure line, on standard error; the watch goes on.
  const auto refuse = [&](const std::string& line) {
    progress.Close();
    std::fprintf(stderr, "%s\n", line.c_str());
  };
  ProgressFigures figures;
  // The bytes are the container's, not transport-stream packets.
  figures.packetsPerSecond = -1;
  CRunDeadline run(commandLine.durationSeconds);
  double lastCheck = -kLockCheckSeconds;
  bool closed = false;
  StepResult problem;
  bool quit = false;
  while (!quit) {
    if (!run.Wait(kCommandPollMs)) break;
    if (problem = graph.RunningProblem(&closed); problem.Failed() || closed) break;
    if (problem = filter.CardStillThere(); problem.Failed()) break;
    while (const auto command = commands.Next()) {
      if (command->kind == TimeshiftCommand::kQuit && !zap.Waiting() && zaps.empty()) {
        // The timeshift session has its say on every command it knows, quit too.
        if (timeshifting) timeshift.Apply(*command, graph);
        quit = true;
      } else if (command->ChangesChannel() || command->kind == TimeshiftCommand::kQuit) {
        // A script's quit comes after the changes it gave before it.
        if (timeshifting) {
          refuse("avsrc: the channel does not change while timeshifting");
        } else {
          zaps.push_back(*command);
        }
      } else if (timeshifting) {
        if (!timeshift.Apply(*command, graph)) quit = true;
      } else {
        refuse("avsrc: pause, play, seek and live need watch --timeshift");
      }
    }
    if (const std::string unknown = commands.TakeUnknown(); !unknown.empty()) {
      // While timeshifting the channel stays: the timeshift commands are all there are.
      refuse("avsrc: \"" + unknown + "\" is no " +
             (timeshifting ? "timeshift command; they are pause, play, seek SECONDS, live, quit"
                           : "command; they are service NAME|NUMBER, tune OPTIONS, quit"));
    }
    if (timeshifting) {
      if (const std::string failed = timeshift.TakeFailureLine(); !failed.empty()) refuse(failed);
      figures.extra = timeshift.Progress();
    }

    const MuxCounters counters = graph.Counters();
    if (const std::string line = zap.Poll(counters); !line.empty()) tell(line);
    if (!zap.Waiting() && !zaps.empty() && !quit) {
      const TimeshiftCommand command = zaps.front();
      zaps.pop_front();
      if (command.kind == TimeshiftCommand::kQuit) {
        quit = true;
      } else if (StepResult r = zap.Apply(command, counters); r.Failed()) {
        refuse(FormatFailureLine(r));
      }
    }
    for (const std::string& note : series.TakeNotes()) tell(note);
    figures.elapsedSeconds = run.Elapsed();
    figures.bytes = counters.Stream(MuxStream::Video).bytes + counters.Stream(MuxStream::Audio).bytes;
    figures.videoSeconds = counters.Stream(MuxStream::Video).hasTime
                               ? counters.Stream(MuxStream::Video).lastTime / 1e7
                               : -1;
    figures.audioSeconds = counters.Stream(MuxStream::Audio).hasTime
                               ? counters.Stream(MuxStream::Audio).lastTime / 1e7
                               : -1;
    if (figures.elapsedSeconds - lastCheck >= kLockCheckSeconds) {
      figures.locked = filter.Tuner()->CheckLock() == S_OK;
      AvSrcIntakeStats now{};
      if (counted && filter.ReadIntakeStats(&now)) figures.dropped = LossBetween(before, now).Total();
      lastCheck = figures.elapsedSeconds;
    }
    figures.sinkDropped = SinkLoss(counters);
    progress.Show(figures);
  }
  progress.Close();
  commands.Stop();

  const double seconds = run.Elapsed();
  AvSrcIntakeStats after{};
  LossFigures loss;
  if (counted && filter.ReadIntakeStats(&after)) loss = LossBetween(before, after);
  const StepResult finished = graph.Finish();
  const MuxCounters counters = graph.Counters();
  tables.Stop();
  for (const std::string& note : series.TakeNotes()) tell(note);
  const std::string files = series.Names();
  series.Close();
  output.Close();
  closed = closed || graph.OutputClosed();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
  // A player that went away from standard output ends the run quietly: nobody is left to tell.
  if (!(closed && output.IsStandardOutput()))
    tell("avsrc: ended after " + std::string(elapsed) + ": " +
         EndReason(quit, closed, problem.Failed() ? problem : finished, commandLine.durationSeconds));
  // A player that went away ends the run as a closed pipe would.
  if (closed) return 0;
  if (problem.Failed()) return ReportFailure(problem);
  if (finished.Failed()) return ReportFailure(finished);

  const MuxStreamCounters& video = counters.Stream(MuxStream::Video);
  const MuxStreamCounters& audio = counters.Stream(MuxStream::Audio);
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.1f s", seconds);
  if (video.samples == 0 && audio.samples == 0) {
    const std::string why = graph.SinkMessage();
    std::fprintf(stderr, "avsrc: wrote nothing in %s to %s: %s\n", duration, files.c_str(),
                 why.empty() ? "no sample reached the muxer" : why.c_str());
    return kFailureStatus;
  }
  const ULONGLONG sinkLoss = SinkLoss(counters);
  const bool lost = loss.Lost() || sinkLoss != 0;
  if (!commandLine.quiet || lost) {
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

}  // namespace avsrc
