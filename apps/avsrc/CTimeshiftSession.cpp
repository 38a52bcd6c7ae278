/*
 * Carries out a person's timeshift commands on the watch graph and on the filter's timeshift
 * control, and words the state for the progress line. Start has to succeed first, because Apply
 * and Progress use the interfaces it obtains without testing them. Pause and play act on the
 * graph, while live and seek give the filter a playback position. Failures come the other way: the
 * filter's callback only counts events, and TakeFailureLine later compares the counts with what
 * was told and reads the details from the filter's status.
 */
#include "apps/avsrc/CTimeshiftSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "apps/avsrc/DebugTrace.h"
#include "apps/avsrc/ProgressLine.h"
#include "platform/win32/CodePage.h"

namespace avsrc {

namespace {

// Given to StartPlayback in place of a byte position wherever the session goes back to live.
constexpr ULONGLONG kLive = ~0ULL;

// The filter's timeshift events; the callback has no context, and one watch runs per process.
std::atomic<int> gPlaybackEnded{0};
std::atomic<int> gRecordingFailed{0};
std::atomic<int> gRecordingNotStarted{0};
// Does no more than count, leaving all reporting to the main thread; the counters are atomic so
// that the two need no lock.
LONG OnTimeshiftEvent(ULONG event) {
  if (event == kTimeshiftPlaybackEnded) gPlaybackEnded.fetch_add(1);
  if (event == kTimeshiftRecordingFailed) gRecordingFailed.fetch_add(1);
  if (event == kTimeshiftRecordingNotStarted) gRecordingNotStarted.fetch_add(1);
  return 0;
}

// The name that stands for a new file of the session's own in the private folder.
constexpr const WCHAR* kDefaultName = u"C:\\Timeshift.ts";

// Three bytes for each UTF-16 unit is the worst case, as a surrogate pair takes four bytes for its
// two units. A failed conversion gives an empty string, which callers treat as no name.
std::string Utf8(const WCHAR* text) {
  char out[kTimeshiftNameUnits * 3];
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
  return bytes > 0 ? std::string(out) : std::string();
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

}  // namespace

StepResult CTimeshiftSession::Start(IBaseFilter* filter, const std::string& file) {
  if (HRESULT hr = filter->QueryInterface(IID_IVexlorMPEG2TimeshiftCtrl, control_.PutVoid()); FAILED(hr))
    return StepResult::Check(hr, "asking the filter for its timeshift control");
  if (HRESULT hr = filter->QueryInterface(IID_IAVSrcTimeshiftStatus, status_.PutVoid()); FAILED(hr))
    return StepResult::Check(hr, "asking the filter for its timeshift state");
  if (!file.empty()) {
    // lstat does not follow links, so even a symbolic link that points nowhere counts as a file
    // that is there.
    struct stat st;
    if (::lstat(file.c_str(), &st) == 0)
      return StepResult::Finding("choosing " + file + " as the timeshift file",
                                 "it is there already, and a timeshift never overwrites a file: give a new name");
    // Invalid UTF-8 makes the conversion fail instead of being replaced, and so does a name that
    // does not fit with its terminating zero.
    WCHAR name[kTimeshiftNameUnits];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, file.c_str(), -1, name, kTimeshiftNameUnits) <= 0)
      return StepResult::Finding("choosing the timeshift file", "the name is not UTF-8 text of at most 511 characters");
    if (HRESULT hr = control_->SetTimeshiftFile(name); FAILED(hr))
      return StepResult::Check(hr, "choosing " + file + " as the timeshift file");
  }
  // The counters belong to the process, so they are cleared before the callback is set and before
  // the engine can raise an event. Zero also matches the initial startFailuresTold_.
  gPlaybackEnded.store(0);
  gRecordingFailed.store(0);
  gRecordingNotStarted.store(0);
  control_->SetTimeshiftCallback(&OnTimeshiftEvent);
  if (HRESULT hr = control_->EnableTimeshift(); FAILED(hr)) return StepResult::Check(hr, "switching timeshift on");
  TraceNote("timeshift on, file " + FileName());
  return {};
}

// Prefers the file the filter reports for its recording, then the name set on the control. A
// reported name ending in a slash is a folder, in which each recording gets its own file.
std::string CTimeshiftSession::FileName() {
  const AvSrcTimeshiftStatus status = Status();
  const std::string file = Utf8(status.szRecordingFile);
  if (!file.empty()) return file.back() == '/' ? "a new file for each recording in " + file : file;
  WCHAR name[kTimeshiftNameUnits] = {};
  if (!control_ || FAILED(control_->GetTimeshiftFile(name))) return {};
  if (std::u16string_view(name) == kDefaultName) return "a new file for each recording in vexlor-avsrc/";
  return Utf8(name);
}

AvSrcTimeshiftStatus CTimeshiftSession::Status() {
  AvSrcTimeshiftStatus status{};
  // Zero would mean exactly live, so -1 stands for unknown; Progress then leaves the delay out.
  status.llBehindLive = -1;
  if (status_) status_->GetTimeshiftStatus(&status);
  return status;
}

void CTimeshiftSession::Say(const std::string& line) {
  // On a terminal the progress line is being redrawn: end it first.
  std::fprintf(stderr, "%s%s\n", ::isatty(STDERR_FILENO) ? "\n" : "", line.c_str());
}

bool CTimeshiftSession::Apply(const TimeshiftCommand& command, CWatchGraph& graph) {
  // A toggle is not traced here because it calls Apply again with pause or play, which would trace
  // the same command twice.
  if (command.kind != TimeshiftCommand::kTogglePause) TraceNote("timeshift: at the command: " + Progress());
  switch (command.kind) {
    case TimeshiftCommand::kQuit:
      return false;
    case TimeshiftCommand::kTogglePause:
      return Apply({paused_ ? TimeshiftCommand::kPlay : TimeshiftCommand::kPause, 0}, graph);
    case TimeshiftCommand::kPause:
      if (!paused_) {
        if (StepResult r = graph.Pause(); r.Failed()) Say(FormatFailureLine(r));
        // Follows the command even when the graph refused it, so the next toggle asks for play.
        paused_ = true;
        TraceNote("timeshift: pause");
      }
      return true;
    case TimeshiftCommand::kPlay:
      if (paused_) {
        if (StepResult r = graph.Run(); r.Failed()) Say(FormatFailureLine(r));
        paused_ = false;
        TraceNote("timeshift: play");
      }
      return true;
    case TimeshiftCommand::kLive:
      // Goes through the play command so that the graph runs again and paused_ agrees with it
      // before the jump to live.
      if (paused_) Apply({TimeshiftCommand::kPlay, 0}, graph);
      control_->StartPlayback(kLive);
      TraceNote("timeshift: back to live");
      return true;
    case TimeshiftCommand::kSeek:
      break;
    case TimeshiftCommand::kService:
    case TimeshiftCommand::kTune:
    case TimeshiftCommand::kNextService:
    case TimeshiftCommand::kPreviousService:
      return true;  // the watch's own, not the timeshift's
  }
  const AvSrcTimeshiftStatus status = Status();
  TraceNote("timeshift: seek " + std::to_string(command.seconds) + " s from the shown picture" +
            (status.bRecording ? ", recording" : "") + (status.bHolding ? ", holding" : "") +
            (status.bPlaying ? ", playing" : ""));
  ULONGLONG at = 0;
  // The filter counts in units of 100 ns: "seek -10" becomes -100000000. S_FALSE is a success
  // code, so FAILED does not catch it and it needs its own branch. A seek leaves paused_ as it is.
  const HRESULT where = status_->GetSeekPosition(std::llround(command.seconds * 1e7), &at);
  if (FAILED(where)) {
    Say("avsrc: nothing is recorded yet to seek in: pause first (space, or \"pause\")");
  } else if (where == S_FALSE) {
    control_->StartPlayback(kLive);
    TraceNote("timeshift: seek to live or past it: back to live");
  } else {
    control_->StartPlayback(at);
    TraceNote("timeshift: seek to byte " + std::to_string(at));
  }
  return true;
}

std::string CTimeshiftSession::Progress() {
  const AvSrcTimeshiftStatus status = Status();
  ULONGLONG recorded = 0;
  control_->GetRecordedSize(&recorded);
  // Holding with playback under way still reads "holding" while the person has paused. Below, a
  // delay of 32000000 units shows as "3.2 s behind"; when not holding, a delay under one second is
  // left out.
  const char* state = !status.bHolding ? "live" : (status.bPlaying && !paused_) ? "playing" : "holding";
  std::string text = "rec " + FormatBytes(recorded);
  if (status.bHolding) text += "  at " + FormatBytes(status.ullShownOffset);
  // Measured by the picture the pins deliver, not by how far the file has been read.
  if (status.llBehindLive >= 0 && (status.bHolding || status.llBehindLive >= 10'000'000))
    text += "  " + Seconds(static_cast<double>(status.llBehindLive) / 1e7) + " behind";
  return text + "  " + state;
}

std::string CTimeshiftSession::TakeFailureLine() {
  // Comparing counts lets a later failure to start be told as well; several since the last call
  // make one line. The count is marked as told even if the status holds no error, and the write
  // failure is then looked at.
  if (const int notStarted = gRecordingNotStarted.load(); notStarted != startFailuresTold_) {
    startFailuresTold_ = notStarted;
    const AvSrcTimeshiftStatus status = Status();
    if (status.hrLastStartFailure != S_OK) {
      return FormatFailureLine("timeshift cannot record: making " + Utf8(status.szStartFailedFile) + " failed",
                               status.hrLastStartFailure, "the picture pauses, but nothing is recorded");
    }
  }
  // A write failure is told once in the session. failureTold_ is set only after the status shows
  // the error, so an event seen ahead of its details is tried again on the next call.
  if (failureTold_ || gRecordingFailed.load() == 0) return {};
  const AvSrcTimeshiftStatus status = Status();
  if (status.hrLastWriteFailure == S_OK) return {};
  failureTold_ = true;
  const std::string file = Utf8(status.szFailedFile);
  return FormatFailureLine("timeshift stopped: writing " + (file.empty() ? FileName() : file) + " failed after " +
                               FormatBytes(status.ullBytesAtFailure),
                           status.hrLastWriteFailure, "watching live again");
}

}  // namespace avsrc
