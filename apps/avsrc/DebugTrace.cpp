/*
 * Builds the lines avsrc puts on the debug output channel, and adds an explanation to a filter
 * line that sounds like a failure but is none.
 */
#include "apps/avsrc/DebugTrace.h"

#include "apps/avsrc/FailureLine.h"
#include "platform/win32/DebugOutput.h"

namespace avsrc {

void TraceCall(const std::string& call, HRESULT hr) {
  std::string line = "avsrc: filter: " + call + ": ";
  // A success code other than S_OK keeps its number, so S_FALSE shows as "ok (0x00000001 ...)".
  if (SUCCEEDED(hr)) {
    line += hr == S_OK ? "ok" : "ok (" + FormatResultCode(hr) + ")";
  } else {
    line += "failed, " + FormatResultCode(hr);
  }
  OutputDebugStringA((line + "\n").c_str());
}

void TraceNote(const std::string& text) { OutputDebugStringA(("avsrc: " + text + "\n").c_str()); }

std::string ExplainDebugLine(std::string_view text) {
  struct Known {
    std::string_view line;
    std::string_view meaning;
  };
  static constexpr Known kKnown[] = {
      {"CoCreateInstance Failed for Audio Decoder\n",
       "(no audio decoder of the filter's choice is installed, so none is in the graph; avsrc needs none)"},
  };
  // The match covers the whole text with its newline, which moves behind the meaning.
  for (const Known& k : kKnown)
    if (text == k.line) return std::string(text.substr(0, text.size() - 1)) + " " + std::string(k.meaning) + "\n";
  return std::string(text);
}

}  // namespace avsrc
