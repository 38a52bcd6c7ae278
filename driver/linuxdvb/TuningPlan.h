// How a tuning record becomes the Linux frontend's request: the delivery
// system, its properties in the kernel's units, and for satellite the SEC
// steps (LNB voltage, DiSEqC committed switch or tone burst, 22 kHz tone).
// The codes of the records are this library's, written down in the README:
// FEC 1 to 5 = 1/2, 2/3, 3/4, 5/6, 7/8, 0 and 6 = automatic; modulation = the
// constellation size (4 QPSK, 16 to 256 QAM, 8 8-VSB), 0 = automatic;
// terrestrial parameter 2 = bandwidth in kHz (0: the system's usual one),
// parameter 3 = system (0 the frontend's first, 1 DVB-T, 2 DVB-T2, 3 ATSC,
// 4 ISDB-T, 5 DVB-C, 6 DVB-C annex B). Each system gets only the properties
// libdvbv5 keeps for it. Pure functions; any thread.
#pragma once

#include <libdvbv5/dvb-fe.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/NuboTunerRecords.h"

namespace linuxdvb {

// The family a frontend with these delivery systems serves: satellite first,
// then terrestrial, then cable. False when it serves none of them.
bool FamilyOf(const std::vector<fe_delivery_system_t>& systems, TunerLayout* family);

struct SecPlan {
  enum class Switch { kNone, kBurstA, kBurstB, kCommitted };
  bool voltage18 = false;   // high (horizontal) polarisation
  bool toneOn = false;      // high band
  Switch switchKind = Switch::kNone;
  BYTE committedData = 0;   // fourth byte of the committed switch command E0 10 38 xx
};

// One request to the frontend: a satellite transponder may need DVB-S, DVB-S2
// QPSK and DVB-S2 8PSK tried in turn, since the kernel does not tell them apart.
struct TuningAttempt {
  fe_delivery_system_t system = SYS_UNDEFINED;
  std::vector<std::pair<unsigned, unsigned>> properties;  // DTV_* command, value
  std::string name;                                        // "DVB-S2 8PSK", for reports
};

struct TuningPlan {
  std::vector<TuningAttempt> attempts;  // in order; at least one
  bool hasSec = false;
  SecPlan sec;
};

// Which order satellite transponders are tried in.
enum class SatelliteOrder { kS2Last, kS2First };

// The family a record asks for: terrestrial parameter 3 names a system, a
// satellite record has an LNB, tone or switch; else the frontend's family.
TunerLayout FamilyOfRecord(const TunerRecord& record, TunerLayout frontendFamily,
                           const std::vector<fe_delivery_system_t>& systems);

// 0 and the plan, or the library's result with the reason in `why`.
LONG PlanTuning(const TunerRecord& record, TunerLayout family, const std::vector<fe_delivery_system_t>& systems,
                TuningPlan* plan, std::string* why, SatelliteOrder order = SatelliteOrder::kS2Last);

// "DVB-S2", "DVB-C annex B", ...
std::string SystemName(fe_delivery_system_t system);

}  // namespace linuxdvb
