// What avsrc asks of the filter and what it answers, on the debug output
// channel that --debug shows on standard error: adapter open and close,
// tuning, PIDs, errors and drops. Any thread; the channel serialises.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/HResult.h"

namespace avsrc {

// "avsrc: <call>: ok" or "avsrc: <call>: failed, 0x... (meaning)".
void TraceCall(const std::string& call, HRESULT hr);
void TraceNote(const std::string& text);

// A line of the debug channel as --debug shows it: the filter's own lines
// that read as failures but are none get what they mean after them.
std::string ExplainDebugLine(std::string_view text);

}  // namespace avsrc
