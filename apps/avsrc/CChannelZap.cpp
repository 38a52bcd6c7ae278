/*
 * Turns a channel command into a target programme, sets its PIDs on the running filter and times
 * the wait for its first sample. Apply resolves the target from the live tables, after a retune if
 * asked, then records the programme, its PIDs and the sink's restart count. Poll, called
 * repeatedly afterwards, compares that count with the sink's current one and returns one line when
 * it has risen or the time limit has passed. SetCurrent should come first, since Apply steps from
 * the current programme and recognises a repeated one by it.
 */
#include "apps/avsrc/CChannelZap.h"

#include <algorithm>
#include <cstdio>

#include "apps/avsrc/CommandLine.h"
#include "apps/avsrc/DebugTrace.h"
#include "apps/avsrc/FilterPins.h"
#include "include/AVSrcResultCodes.h"
#include "include/IAVSrcStreamTypeHint.h"

namespace avsrc {

namespace {

// Without a PMT there are no PIDs to set, so such a service is passed over, as is one with neither
// a video nor an audio stream.
bool Playable(const Service& service) {
  return service.hasPmt && std::any_of(service.streams.begin(), service.streams.end(), [](const ServiceStream& s) {
           return s.kind == "video" || s.kind == "audio";
         });
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

}  // namespace

// The first stream of each kind wins, because a later one finds the PID no longer null. Video
// 0x100, audio 0x101 and audio 0x102 give 0x100 and 0x101; a kind that is absent stays kNullPid.
AvPids AvPidsOf(const Service& service) {
  AvPids pids;
  for (const ServiceStream& stream : service.streams) {
    if (stream.kind == "video" && pids.video == kNullPid) pids.video = stream.pid;
    if (stream.kind == "audio" && pids.audio == kNullPid) pids.audio = stream.pid;
  }
  return pids;
}

// Matches by PID and not by kind, so it also serves PIDs that did not come from AvPidsOf. A PID
// that the programme does not list keeps type 0.
AvStreamTypes AvStreamTypesOf(const Service& service, const AvPids& pids) {
  AvStreamTypes types;
  for (const ServiceStream& stream : service.streams) {
    if (stream.pid == pids.video && types.video == 0) types.video = stream.streamType;
    if (stream.pid == pids.audio && types.audio == 0) types.audio = stream.streamType;
  }
  return types;
}

// The hint goes in before the PIDs so that the filter has the types when SetAvPids judges the
// streams. The hint's own result is ignored, since the PIDs can be set without it.
StepResult SetAvPidsOn(IUnknown* filter, IAVSrcCtrl* av, const AvPids& pids, const AvStreamTypes& types,
                       const std::string& what) {
  ComRef<IAVSrcStreamTypeHint> hint;
  // A filter without the hint still takes the PIDs; it only tells a quiet PID less.
  if (SUCCEEDED(filter->QueryInterface(IID_IAVSrcStreamTypeHint, hint.PutVoid())))
    hint->SetPmtStreamTypes(types.video, types.audio);
  TraceNote("A/V PIDs: video " + FormatPid(pids.video) + ", audio " + FormatPid(pids.audio));
  const WORD applied[2] = {pids.video, pids.audio};
  const HRESULT hr = av->SetAvPids(applied, 1);
  // Success and every other failure leave here; only an unknown stream kind is worth working out
  // which PID to blame.
  if (hr != AVSRC_E_UNKNOWN_STREAM_KIND) return StepResult::Check(hr, what);
  // The filter recognises video by its bytes; audio only by the hint.
  const bool audio = pids.video == kNullPid || (types.audio != 0 && !CarriesPmtStreamType(false, types.audio) &&
                                                (types.video == 0 || CarriesPmtStreamType(true, types.video)));
  // With both PIDs set, audio is blamed only if its PMT type is given and not carried while the
  // video's type is absent or carried. In the remaining cases the video is blamed.
  const BYTE type = audio ? types.audio : types.video;
  // Stays empty for type 0, so a raw PID's message does not cite a PMT entry.
  char pmt[40] = "";
  if (type != 0) std::snprintf(pmt, sizeof pmt, " (PMT stream type 0x%02X)", type);
  const std::string pid = FormatPid(audio ? pids.audio : pids.video);
  return StepResult::Check(hr, what,
                           (audio ? "audio PID " + pid + " carries no audio" : "video PID " + pid + " carries no video") +
                               " this filter knows" + pmt);
}

std::string ServiceName(const Service& service) {
  std::string text = "service " + std::to_string(service.number);
  if (service.named) text += " \"" + service.name + "\"";
  return text;
}

// Works on the playable services in table order. With programmes 10, 20, 30 and current 30, step 1
// gives (2 + 1) % 3 = 0, so 10; with current 10, step -1 gives -1, which wraps to 2, so 30.
const Service* StepService(const std::vector<Service>& services, WORD current, int step) {
  std::vector<const Service*> playable;
  for (const Service& service : services)
    if (Playable(service)) playable.push_back(&service);
  if (playable.empty()) return nullptr;
  const auto at = std::find_if(playable.begin(), playable.end(), [&](const Service* s) { return s->number == current; });
  const long count = static_cast<long>(playable.size());
  // From a programme not in the list, the next is the first and the previous the last.
  const long from = at == playable.end() ? (step > 0 ? -1 : 0) : at - playable.begin();
  // The remainder of a negative number is negative in C++, so count is added and the remainder
  // taken again to get a valid index.
  return playable[static_cast<size_t>(((from + step) % count + count) % count)];
}

// The filter, the control interface and the tables are borrowed: no reference is added here, so
// the caller keeps them alive.
CChannelZap::CChannelZap(CSourceFilter& filter, IAVSrcCtrl* av, CLiveServiceTables& tables, LONG adapter)
    : filter_(filter), av_(av), tables_(tables), adapter_(adapter) {}

// Only records what Apply compares with; it neither touches the filter nor starts a timed wait.
void CChannelZap::SetCurrent(WORD number, const AvPids& pids) {
  number_ = number;
  pids_ = pids;
}

// An empty name takes the first playable programme. On failure *found is left untouched.
StepResult CChannelZap::Find(const std::string& nameOrNumber, const char* what, Service* found) {
  ULONG number = 0;
  const bool byNumber = ParseUnsigned(nameOrNumber, &number);
  // Only a lookup by name has to wait for the names too; a number or an empty name is settled by
  // the PAT and PMTs.
  if (StepResult r = tables_.WaitReady(!byNumber && !nameOrNumber.empty(), kTablesMs); r.Failed()) return r;
  const std::vector<Service> services = tables_.Services();
  // WaitReady also returns Ok when its time runs out, so a missing PAT has to be caught here.
  if (!tables_.HasPat()) return StepResult::Finding(what, "no PAT arrived from the transponder");
  if (nameOrNumber.empty()) {
    const auto first = std::find_if(services.begin(), services.end(), Playable);
    if (first == services.end())
      return StepResult::Finding(what, "no programme on this transponder has video or audio");
    *found = *first;
    return StepResult::Ok();
  }
  // A service that matches but has no video or audio falls through to the same failure as an
  // unknown one.
  if (const Service* service = FindService(services, nameOrNumber); service != nullptr && Playable(*service)) {
    *found = *service;
    return StepResult::Ok();
  }
  std::string there;
  for (const Service& s : services)
    if (Playable(s)) there += (there.empty() ? "" : ", ") + ServiceName(s);
  return StepResult::Finding(what, "the transponder has no programme \"" + nameOrNumber + "\" with video or audio" +
                                       (there.empty() ? "" : "; it has " + there));
}

// Nothing of the recorded programme changes until a target is found, so a failed lookup leaves
// number_, pids_ and the wait as they were.
StepResult CChannelZap::Apply(const TimeshiftCommand& command, const MuxCounters& counters) {
  Service target;
  std::string where;
  switch (command.kind) {
    case TimeshiftCommand::kService: {
      if (StepResult r = Find(command.words, "changing to the programme", &target); r.Failed()) return r;
      break;
    }
    case TimeshiftCommand::kNextService:
    case TimeshiftCommand::kPreviousService: {
      const char* what = command.kind == TimeshiftCommand::kNextService ? "changing to the next programme"
                                                                        : "changing to the previous programme";
      if (StepResult r = tables_.WaitReady(false, kTablesMs); r.Failed()) return r;
      const Service* next =
          StepService(tables_.Services(), number_, command.kind == TimeshiftCommand::kNextService ? 1 : -1);
      if (next == nullptr) return StepResult::Finding(what, "the transponder lists no programme with video or audio");
      if (next->number == number_) return StepResult::Finding(what, "the transponder has no other programme");
      target = *next;
      break;
    }
    case TimeshiftCommand::kTune: {
      TuningRequest tuning;
      std::string service;
      // The parser's error has the form "prefix: reason"; the cut keeps the reason, as the failure
      // names the command itself.
      if (const std::string error = ParseTuneWords(command.words, adapter_, &tuning, &service); !error.empty())
        return StepResult::Finding("\"tune " + command.words + "\"", error.substr(error.find(':') + 2));
      if (StepResult r = filter_.Tune(tuning); r.Failed()) return r;
      // The old transponder's tables must go before Find, which would otherwise choose a programme
      // from them at once.
      tables_.Restart();
      if (StepResult r = Find(service, "choosing the programme after the tune", &target); r.Failed()) return r;
      // `where` is the text for the zap's line and also the mark further down that a tune took
      // place.
      if (tuning.frequencyMHz) where = " at " + std::to_string(*tuning.frequencyMHz) + " MHz";
      if (tuning.frequencyKHz) where = " at " + std::to_string(*tuning.frequencyKHz) + " kHz";
      if (tuning.channel) where = " on channel " + std::to_string(*tuning.channel);
      break;
    }
    default:
      return StepResult::Ok();
  }

  const AvPids pids = AvPidsOf(target);
  const bool samePids = pids.video == pids_.video && pids.audio == pids_.audio;
  // Two programmes can share both PIDs, so the number must match too before the change is refused.
  if (samePids && where.empty() && target.number == number_)
    return StepResult::Finding("changing to " + ServiceName(target), "it is playing already");
  // Uses the new programme's stream, not Tracked(), which still reflects the old PIDs here. The
  // count dates from when the command was taken, so a restart during the tune is counted.
  restartsBefore_ = counters.Stream(pids.video != kNullPid ? MuxStream::Video : MuxStream::Audio).restarts;
  // After a tune the filter starts the stream again by itself: the same PIDs need no second start.
  if (!samePids || where.empty()) {
    if (StepResult r = SetAvPidsOn(filter_.Filter(), av_, pids, AvStreamTypesOf(target, pids),
                                   "applying video PID " + FormatPid(pids.video) + " and audio PID " +
                                       FormatPid(pids.audio) + " of " + ServiceName(target));
        r.Failed()) {
      // The new programme is recorded despite the failure, so asking for the former one is seen as
      // a change and sets its PIDs again.
      number_ = target.number;
      pids_ = pids;
      return r;
    }
  }
  number_ = target.number;
  pids_ = pids;
  waiting_ = true;
  // Counting from the command's own time puts the tune and the wait for tables into the zap time.
  given_ = command.given;
  going_ = ServiceName(target) + where;
  return StepResult::Ok();
}

std::string CChannelZap::Poll(const MuxCounters& counters) {
  if (!waiting_) return {};
  const MuxStreamCounters& stream = counters.Stream(Tracked());
  // The time comes from the sink's stamp, not from this call. A command at 5.00 s, a restart at
  // 5.80 s and a poll at 6.00 s give 0.80 s.
  if (stream.restarts > restartsBefore_) {
    waiting_ = false;
    const double seconds = std::chrono::duration<double>(stream.lastRestart - given_).count();
    times_.push_back(seconds);
    return "avsrc: zapped to " + going_ + " in " + Seconds(seconds) + " (to its first " +
           (Tracked() == MuxStream::Video ? "picture" : "audio") + ")";
  }
  // The limit also runs from the command. A zap that reaches it ends the wait but adds nothing to
  // times_, so the times cover successful zaps only.
  if (std::chrono::duration<double>(Clock::now() - given_).count() < kFirstSampleSeconds) return {};
  waiting_ = false;
  return "avsrc: zapped to " + going_ + ", but no " + (Tracked() == MuxStream::Video ? "picture" : "audio") +
         " came within " + Seconds(kFirstSampleSeconds);
}

}  // namespace avsrc
