// What avsrc shows about a tuner after a tune: the lock state, the tuning the
// tuner reports back, the signal figures and the reception percentages, and
// its text. Plain data and a stateless formatter.
#pragma once

#include <string>

#include "platform/win32/WinTypes.h"

namespace avsrc {

struct TunerReport {
  LONG tunerType = -1;  // 1 cable, 2 or 3 terrestrial, other satellite
  bool locked = false;
  LONG frequencyMHz = 0;
  LONG symbolRate = 0;
  LONG polarity = 0;
  LONG lnbFrequencyMHz = 0;
  LONG toneSelection = 0;
  LONG fec = 0;
  LONG diseqc = 0;
  LONG modulation = 0;
  LONG terrestrial2 = 0;
  LONG terrestrial3 = 0;
  LONG signalA = 0;  // the card's report values A and B
  LONG signalB = 0;
  float performance = 0;
  bool receptionKnown = false;  // the data control's reception percentages
  bool routed = false;          // PIDs reach the card's PID mask, so the percentages mean something
  LONG deliveredPercent = 0;
  LONG errorFreePercent = 0;
  std::string deliverySystem;  // what the Linux DVB driver locked on; empty for other drivers
};

// Lines "name: value", only the fields of the tuner's layout.
std::string FormatTunerReport(const TunerReport& report);

// "satellite", "cable" or "terrestrial" for a tuner type.
std::string TunerTypeName(LONG tunerType);

}  // namespace avsrc
