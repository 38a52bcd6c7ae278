// The text of `avsrc adapters`: one adapter's list entry and its tuner
// capabilities, readable. Stateless formatter.
#pragma once

#include <string>

#include "driver/NuboDataRecords.h"
#include "driver/NuboTunerRecords.h"

namespace avsrc {

// "10700 to 12750 MHz", from the card's kHz.
std::string FormatFrequencyRange(DWORD lowKHz, DWORD highKHz);

// entry is null when the filter gave no list entry, caps when the
// capabilities could not be read.
std::string FormatAdapter(LONG number, const AdapterListEntry* entry, const TunerCapabilityRecord* caps);

}  // namespace avsrc
