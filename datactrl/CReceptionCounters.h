// Two reception-quality percentages over the interval since the last
// baseline, from the driver's six reception counters. Owns the 48-byte
// baseline; no lock (application threads, one filter each).
#pragma once

#include "driver/NuboDll.h"
#include "platform/com/HResult.h"

class CReceptionCounters {
 public:
  // Zeroes the baseline and reads it afresh; E_FAIL without an adapter or when
  // the driver answers negative.
  HRESULT ResetBaseline(LONG handle);
  // first: counter 4 against 4 + 5; second: counter 0 against 0 + 1, both in
  // whole percent of their growth since the baseline, which then moves on.
  HRESULT Percentages(LONG handle, LONG* first, LONG* second);
  // part / (part + other) in whole percent, truncated; 0 when the 32-bit sum
  // is below 1. Growths that do not make a share (a counter that went back
  // across a reopened adapter, a sum that wrapped) give a quotient outside
  // 0 to 100, which is clamped to that range.
  static LONG Percent(LONG part, LONG other);

 private:
  DataReceptionRecord baseline_{};
};
