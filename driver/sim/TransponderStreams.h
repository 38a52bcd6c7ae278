// The stream files of every transponder of a configuration, read and checked
// before the configuration takes effect, so that a missing, unreadable,
// empty or foreign file is an error naming the transponder and the file.
// Plain functions; they run on the configuring thread with no lock held.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/sim/CStreamFile.h"
#include "driver/sim/NuboControl.h"

namespace nubo {

// One per transponder of an adapter, in order.
using TransponderStreams = std::vector<std::shared_ptr<const CStreamFile>>;

// Where a warning about a stream file goes: one line, without an ending newline.
using StreamWarningSink = std::function<void(const std::string&)>;

// Relative names are taken from streamsDirectory. What the card will do
// about a file's flaws (dropped bytes, bit-rate pacing for lack of PCRs, less
// than one second of stream) is said to `warn`, one line each, naming the
// transponder and the file.
bool LoadTransponderStreams(const std::vector<NuboAdapterConfig>& adapters, const std::string& streamsDirectory,
                            std::vector<TransponderStreams>* streams, std::string* error,
                            const StreamWarningSink& warn);

}  // namespace nubo
