// The timeshift side of `avsrc watch --timeshift`: turns the person's
// commands into the graph's pause and run and the filter's playback
// positions (seconds from the shown picture, through the filter's index),
// keeps what the progress line shows (recorded size, the shown picture's
// position, how far it is behind live, live / holding / playing), and says
// in one line where and why a recording stopped or could not begin. Main thread; the filter's event
// callback only sets atomic flags.
#pragma once

#include <string>

#include "IAVSrcTimeshiftStatus.h"
#include "apps/avsrc/CTimeshiftCommands.h"
#include "apps/avsrc/CWatchGraph.h"
#include "platform/com/ComRef.h"
#include "apps/avsrc/FailureLine.h"

namespace avsrc {

class CTimeshiftSession {
 public:
  // Before the graph runs: the file (empty: the filter's default, a new file
  // of this session's own for each recording) and the engine switched on. A
  // file that is there already is refused: a timeshift never overwrites one.
  StepResult Start(IBaseFilter* filter, const std::string& file);
  // One command; false for quit.
  bool Apply(const TimeshiftCommand& command, CWatchGraph& graph);
  // The progress line's part: "rec 12.3 MiB  at 10.1 MiB  3.2 s behind  playing".
  std::string Progress();
  // A recording that failed or could not begin, as one line ("" when none, or told already).
  std::string TakeFailureLine();
  // The file as the system names it, once a recording has made one; before,
  // the name given, or where the default's files go.
  std::string FileName();

 private:
  AvSrcTimeshiftStatus Status();
  void Say(const std::string& line);

  ComRef<IVexlorMPEG2TimeshiftCtrl> control_;
  ComRef<IAVSrcTimeshiftStatus> status_;
  bool paused_ = false;
  bool failureTold_ = false;
  int startFailuresTold_ = 0;
};

}  // namespace avsrc
