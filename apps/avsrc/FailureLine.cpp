/*
 * Turns result codes into the failure lines avsrc prints and into its exit statuses. The
 * ReportFailure overloads build their line with FormatFailureLine, which takes the code's text
 * from FormatResultCode, and that asks three sources of meanings in turn. A StepResult marked
 * plain skips the code altogether. No state is kept between calls.
 */
#include "apps/avsrc/FailureLine.h"

#include <cstdio>

#include "AVSrcResultCodes.h"
#include "platform/media/MediaResults.h"
#include "platform/win32/ErrorText.h"
#include "platform/win32/WinError.h"

namespace avsrc {

namespace {

// The media framework's failures that a graph step can come back with.
const char* MediaResultMeaning(HRESULT hr) {
  struct Meaning {
    HRESULT hr;
    const char* text;
  };
  static const Meaning kMeanings[] = {
      {VFW_E_INVALIDMEDIATYPE, "the media type is not valid"},
      {VFW_E_NEED_OWNER, "the object has no owner filter"},
      {VFW_E_ENUM_OUT_OF_SYNC, "the list changed while it was read"},
      {VFW_E_ALREADY_CONNECTED, "the pin is already connected"},
      {VFW_E_NO_TYPES, "the pin offers no media type"},
      {VFW_E_NO_ACCEPTABLE_TYPES, "the pins have no media type in common: the connection was refused"},
      {VFW_E_INVALID_DIRECTION, "the two pins have the same direction"},
      {VFW_E_NOT_CONNECTED, "the pin is not connected"},
      {VFW_E_NO_ALLOCATOR, "no sample allocator could be agreed"},
      {VFW_E_RUNTIME_ERROR, "a run-time error in the graph"},
      {VFW_E_BUFFER_OVERFLOW, "the sample's buffer is too small"},
      {VFW_E_BADALIGN, "the buffer alignment is not valid"},
      {VFW_E_ALREADY_COMMITTED, "the allocator is already committed"},
      {VFW_E_BUFFERS_OUTSTANDING, "buffers are still in use"},
      {VFW_E_NOT_COMMITTED, "the allocator is not committed"},
      {VFW_E_SIZENOTSET, "the buffer size was not set"},
      {VFW_E_NO_CLOCK, "the graph has no reference clock"},
      {VFW_E_NO_SINK, "no sink is connected"},
      {VFW_E_NOT_FOUND, "not found"},
      {VFW_E_CANNOT_CONNECT, "no way to connect the two pins was found"},
      {VFW_E_NOT_STOPPED, "the filter must be stopped first"},
      {VFW_E_WRONG_STATE, "the filter is in the wrong state for this"},
      {VFW_E_TYPE_NOT_ACCEPTED, "the pin does not accept this media type"},
      {VFW_E_SAMPLE_REJECTED_EOS, "a sample came after the end of the stream"},
      {VFW_E_DUPLICATE_NAME, "a filter of that name is already in the graph"},
      {VFW_E_TIMEOUT, "the wait timed out"},
      {VFW_E_SAMPLE_TIME_NOT_SET, "the sample has no time"},
      {VFW_E_MEDIA_TIME_NOT_SET, "the sample has no media time"},
      {VFW_E_NOT_IN_GRAPH, "the filter is not in a graph"},
  };
  for (const Meaning& m : kMeanings)
    if (m.hr == hr) return m.text;
  // Null rather than a default text, so that FormatResultCode can go on to the next source.
  return nullptr;
}

}  // namespace

// Two mappings in a row: errno to a Win32 error, then that to an HRESULT. Win32 error 3 becomes
// 0x80070003, while 0 stays 0, which is S_OK.
HRESULT ResultFromErrno(int err) { return HRESULT_FROM_WIN32(platform::Win32ErrorFromErrno(err)); }

std::string FormatResultCode(HRESULT hr) {
  // "0x" and eight digits take ten characters and the terminator, so 16 is enough. The cast is
  // there because HRESULT is signed and %X takes an unsigned value.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  const char* meaning = AVSrcResultCodeMeaning(hr);
  // The first source that knows the code wins: avsrc's own codes, then the media framework's, then
  // the system's. Changing the order changes the text of a code that two of them know.
  if (meaning == nullptr) meaning = MediaResultMeaning(hr);
  if (meaning == nullptr) meaning = platform::HResultErrorText(hr);
  return std::string(code) + " (" + (meaning ? meaning : "no known meaning") + ")";
}

std::string FormatFailureLine(const std::string& what, HRESULT hr, const std::string& detail) {
  std::string line = "avsrc: " + what + ": " + FormatResultCode(hr);
  if (!detail.empty()) line += ": " + detail;
  return line;
}

std::string FormatFailureLine(const StepResult& failure) {
  // A finding carries E_FAIL just to make Failed() true; no call returned it, so it is left out of
  // the line.
  if (failure.plain) return "avsrc: " + failure.what + ": " + failure.detail;
  return FormatFailureLine(failure.what, failure.hr, failure.detail);
}

// The status is the same for every hr, which lets a command end with `return ReportFailure(...)`.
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
