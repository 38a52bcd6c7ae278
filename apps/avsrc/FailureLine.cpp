/*
 * Turns result codes and failed steps into single lines of text, and prints them to standard error
 * for the Report functions. Those return the exit status that fits, so a caller can print and
 * leave in one return statement.
 */
#include "apps/avsrc/FailureLine.h"

#include <cstdio>

#include "AVSrcResultCodes.h"
#include "platform/win32/ErrorText.h"
#include "platform/win32/WinError.h"

namespace avsrc {

HRESULT ResultFromErrno(int err) { return HRESULT_FROM_WIN32(platform::Win32ErrorFromErrno(err)); }

std::string FormatResultCode(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  const char* meaning = AVSrcResultCodeMeaning(hr);
  // The filter's own table is asked first, so its meaning wins where both know the code; a code
  // neither knows still gets a text.
  if (meaning == nullptr) meaning = platform::HResultErrorText(hr);
  return std::string(code) + " (" + (meaning ? meaning : "no known meaning") + ")";
}

std::string FormatFailureLine(const std::string& what, HRESULT hr, const std::string& detail) {
  std::string line = "avsrc: " + what + ": " + FormatResultCode(hr);
  if (!detail.empty()) line += ": " + detail;
  return line;
}

std::string FormatFailureLine(const StepResult& failure) {
  // A plain failure is told by its detail alone, and hr is left out.
  if (failure.plain) return "avsrc: " + failure.what + ": " + failure.detail;
  return FormatFailureLine(failure.what, failure.hr, failure.detail);
}

int ReportFailure(const std::string& what, HRESULT hr, const std::string& detail) {
  std::fprintf(stderr, "%s\n", FormatFailureLine(what, hr, detail).c_str());
  return kFailureStatus;
}

int ReportFailure(const StepResult& failure) {
  std::fprintf(stderr, "%s\n", FormatFailureLine(failure).c_str());
  return kFailureStatus;
}

int ReportUsageError(const std::string& message) {
  std::fprintf(stderr, "avsrc: %s\n", message.c_str());
  return kUsageStatus;
}

}  // namespace avsrc
