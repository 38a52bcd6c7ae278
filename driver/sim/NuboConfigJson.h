// The card's configuration file: JSON, read into adapter configurations, and
// the built-in default. nubo-config.example.json is the default written out
// with every key; "diseqcInput" (0 to 3, absent for none), "modulation",
// "bitRate" and "loop" ("continuous" or "discontinuity") may be added to a
// transponder, "pacing" is "pcr", "bitrate" or "unpaced"; "irSchedule" holds
// {"atMs", "code"} objects, a code an integer or a string such as "0x0C0D". Without
// "capabilityFlags" an adapter has DiSEqC only on a satellite tuner. Plain
// functions, no state; stream files are checked later, when the
// configuration is applied.
#pragma once

#include <string>
#include <vector>

#include "driver/sim/NuboControl.h"

namespace nubo {

// Relative stream names are taken from baseDirectory when the file exists
// there, else left for the streams folder. False with a message on any
// malformed or unknown entry.
bool ParseNuboConfigJson(const std::string& text, const std::string& baseDirectory,
                         std::vector<NuboAdapterConfig>* adapters, std::string* error);
// The file at path, read and parsed with its own folder as baseDirectory;
// "cannot be read" when it cannot.
bool ReadNuboConfigFile(const std::string& path, std::vector<NuboAdapterConfig>* adapters, std::string* error);
std::vector<NuboAdapterConfig> DefaultNuboConfig();

}  // namespace nubo
