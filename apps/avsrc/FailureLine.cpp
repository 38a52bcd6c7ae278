#include "apps/avsrc/FailureLine.h"

#include <cstdio>

#include "AVSrcResultCodes.h"

namespace avsrc {

namespace {
constexpr int kFailureStatus = 1;
constexpr int kUsageStatus = 2;
}  // namespace

std::string FormatFailureLine(const std::string& what, HRESULT hr, const std::string& detail) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  const char* meaning = AVSrcResultCodeMeaning(hr);
  std::string line = "avsrc: " + what + ": " + code + " (" + (meaning ? meaning : "no known meaning") + ")";
  if (!detail.empty()) line += ": " + detail;
  return line;
}

int ReportFailure(const std::string& what, HRESULT hr, const std::string& detail) {
  std::fprintf(stderr, "%s\n", FormatFailureLine(what, hr, detail).c_str());
  return kFailureStatus;
}

int ReportFailure(const StepResult& failure) { return ReportFailure(failure.what, failure.hr, failure.detail); }

int ReportUsageError(const std::string& message) {
  std::fprintf(stderr, "avsrc: %s\n", message.c_str());
  return kUsageStatus;
}

}  // namespace avsrc
