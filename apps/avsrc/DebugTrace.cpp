/*
 * Builds one line per event and sends it to the debug output channel; a success code other than
 * S_OK, such as S_FALSE, is shown with its code.
 */
#include "apps/avsrc/DebugTrace.h"

#include "apps/avsrc/FailureLine.h"
#include "platform/win32/DebugOutput.h"

namespace avsrc {

void TraceCall(const std::string& call, HRESULT hr) {
  std::string line = "avsrc: filter: " + call + ": ";
  if (SUCCEEDED(hr)) {
    line += hr == S_OK ? "ok" : "ok (" + FormatResultCode(hr) + ")";
  } else {
    line += "failed, " + FormatResultCode(hr);
  }
  OutputDebugStringA((line + "\n").c_str());
}

void TraceNote(const std::string& text) { OutputDebugStringA(("avsrc: " + text + "\n").c_str()); }

}  // namespace avsrc
