// The one-line progress display of a recording on standard error: elapsed
// time, bytes, packet rate, lock and drops, redrawn in place. Shown from the
// main thread; other lines (the debug output, from any thread) go above it
// through PrintAbove. One mutex, the class's, guards the drawing and the
// line shown.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/win32/WinTypes.h"

namespace avsrc {

struct ProgressFigures {
  double elapsedSeconds = 0;
  ULONGLONG bytes = 0;
  double packetsPerSecond = 0;  // negative: not a packet stream (watch), not shown
  bool locked = false;
  ULONGLONG dropped = 0;  // packets the card could not deliver
  // watch: the container's last video and audio times (negative: none yet)
  // and the samples the muxer lost.
  double videoSeconds = -1;
  double audioSeconds = -1;
  ULONGLONG sinkDropped = 0;
  std::string extra;  // appended as it is (the timeshift state)
};

// "  12.3 s  1.4 MiB  1203 packets/s  locked  0 dropped"
std::string FormatProgressLine(const ProgressFigures& figures);
// 1023 B, 1.0 KiB, 2.5 MiB, ...
std::string FormatBytes(ULONGLONG bytes);

class CProgressLine {
 public:
  // Draws nothing when disabled (quiet, or standard error is no terminal).
  CProgressLine(std::FILE* out, bool enabled);
  ~CProgressLine();
  CProgressLine(const CProgressLine&) = delete;
  CProgressLine& operator=(const CProgressLine&) = delete;

  void Show(const ProgressFigures& figures);
  // Ends the line, so that what follows starts on a line of its own.
  void Close();

  // Writes text (ended by a line break) to standard error: above the
  // progress line being shown, which is drawn again below it.
  static void PrintAbove(std::string_view text);

 private:
  std::FILE* out_;
  bool enabled_;
  size_t shownLength_ = 0;  // the class's mutex
  std::string shown_;       // the class's mutex
};

}  // namespace avsrc
