// The one line avsrc prints for a failed step: what failed, the result code
// in hex and its meaning (for a system error, the system's reason), or for a
// finding without a code, what was found. Stateless; any thread.
#pragma once

#include <string>
#include <utility>

#include "platform/com/HResult.h"
#include "platform/win32/WinTypes.h"

namespace avsrc {

// Exit statuses a script can tell apart.
constexpr int kFailureStatus = 1;
constexpr int kUsageStatus = 2;
constexpr int kLossStatus = 3;  // the run completed, but packets were lost on the way

// The outcome of one step: success, or what failed with its result code.
struct StepResult {
  HRESULT hr = S_OK;
  std::string what;
  std::string detail;
  bool plain = false;  // a finding: the line shows the detail without a code

  bool Failed() const { return FAILED(hr); }
  static StepResult Ok() { return {}; }
  // A failure of `what` when hr is one; success otherwise.
  static StepResult Check(HRESULT hr, std::string what, std::string detail = {}) {
    if (SUCCEEDED(hr)) return {};
    return {hr, std::move(what), std::move(detail)};
  }
  // Something avsrc itself found wrong, for which no call returned a code.
  static StepResult Finding(std::string what, std::string detail) {
    return {E_FAIL, std::move(what), std::move(detail), true};
  }
};

// HRESULT from a system error number, through the platform's mapping.
HRESULT ResultFromErrno(int err);
// "0x80070003 (no such folder)", "0x90010115 (the tuner did not ...)".
std::string FormatResultCode(HRESULT hr);

// "avsrc: <what>: 0x90010115 (<meaning>)", with detail appended after the
// meaning when given (a library message, a path); a finding is
// "avsrc: <what>: <detail>".
std::string FormatFailureLine(const std::string& what, HRESULT hr, const std::string& detail = {});
std::string FormatFailureLine(const StepResult& failure);
// Writes that line to standard error; returns the exit status for a failure.
int ReportFailure(const std::string& what, HRESULT hr, const std::string& detail = {});
int ReportFailure(const StepResult& failure);
// A usage or input error without a result code.
int ReportUsageError(const std::string& message);

}  // namespace avsrc
