// What a run lost and where, from the filter's loss counters at its start
// and at its end, and the sentence the closing summary says it in.
// Plain data and stateless functions.
#pragma once

#include <string>

#include "IAVSrcIntakeStats.h"

namespace avsrc {

struct LossFigures {
  bool known = false;  // the filter offers its loss counters
  ULONGLONG packetsRead = 0;
  ULONGLONG ring = 0;            // the card's ring was full
  ULONGLONG ringBadOffsets = 0;  // reader passes that skipped the ring
  ULONGLONG pinBuffers[4] = {};  // "Data 0" to "Data 3"
  ULONGLONG videoQueue = 0;
  ULONGLONG audioQueue = 0;
  ULONGLONG multicast = 0;

  ULONGLONG Total() const;
  // Anything lost, counted packets or skipped ring passes.
  bool Lost() const { return Total() != 0 || ringBadOffsets != 0; }
};

LossFigures LossBetween(const AvSrcIntakeStats& before, const AvSrcIntakeStats& after);
// "no packet lost" or "lost 12 packets: 10 in the card's ring, 2 in the "Data 0" pin buffer".
std::string FormatLoss(const LossFigures& loss);

}  // namespace avsrc
