// The one line avsrc prints for a failed step: what failed, the result code
// in hex and its meaning. Stateless; any thread.
#pragma once

#include <string>
#include <utility>

#include "platform/com/HResult.h"

namespace avsrc {

// The outcome of one step: success, or what failed with its result code.
struct StepResult {
  HRESULT hr = S_OK;
  std::string what;
  std::string detail;

  bool Failed() const { return FAILED(hr); }
  static StepResult Ok() { return {}; }
  // A failure of `what` when hr is one; success otherwise.
  static StepResult Check(HRESULT hr, std::string what, std::string detail = {}) {
    if (SUCCEEDED(hr)) return {};
    return {hr, std::move(what), std::move(detail)};
  }
};

// "avsrc: <what>: 0x90010115 (<meaning>)", with detail appended after the
// meaning when given (a library message, a path).
std::string FormatFailureLine(const std::string& what, HRESULT hr, const std::string& detail = {});
// Writes that line to standard error; returns the exit status for a failure.
int ReportFailure(const std::string& what, HRESULT hr, const std::string& detail = {});
int ReportFailure(const StepResult& failure);
// A usage or input error without a result code.
int ReportUsageError(const std::string& message);

}  // namespace avsrc
