// The debug output channel. Lines go to one replaceable sink: silent by
// default, captured by tests, shown on standard error by avsrc --debug.
// The sink is called from any thread with no lock of the channel held, so it
// may itself write debug output or wait for a thread that does; the channel's
// mutex guards only which sink is current and how many calls it has running.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/WinTypes.h"

void OutputDebugStringA(LPCSTR text);

namespace platform {

using DebugOutputSink = std::function<void(std::string_view text)>;
// Installs a sink (an empty function silences the channel) and returns the
// previous one once no other thread is running it any more.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

// printf-style convenience that formats one line and writes it to the channel.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Collects everything written to the channel while it lives (for tests).
class DebugOutputCapture {
 public:
  DebugOutputCapture();
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  std::vector<std::string> Lines() const;
  bool Contains(std::string_view fragment) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
  DebugOutputSink previous_;
};

}  // namespace platform
