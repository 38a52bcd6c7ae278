/*
 * Turns drop reasons into fixed texts and adds up a stream's drop counts over every reason.
 */
#include "apps/muxsink/MuxCounters.h"

const char* MuxDropReasonText(MuxDropReason reason) {
  switch (reason) {
    case MuxDropReason::NoTimeYet:
      return "no time before the first timed sample";
    case MuxDropReason::BeforeKeyFrame:
      return "before the first key frame";
    case MuxDropReason::TimeNotRising:
      return "time not after the last written";
    case MuxDropReason::CodecChanged:
      return "codec changed after the header";
    case MuxDropReason::WriteRefused:
      return "write refused";
    case MuxDropReason::OutputClosed:
      return "output closed by its reader";
    case MuxDropReason::NotStreaming:
      return "after the output was finished";
    case MuxDropReason::Empty:
      return "empty";
    // Count only sizes the array, so it shares the fallback text with values outside the enum.
    case MuxDropReason::Count:
      break;
  }
  return "unknown";
}

ULONGLONG MuxStreamCounters::DroppedTotal() const {
  ULONGLONG total = 0;
  // With 3 Empty and 2 WriteRefused the total is 5.
  for (ULONGLONG n : dropped) total += n;
  return total;
}
