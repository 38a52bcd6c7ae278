// Where the bundled sample streams are: NUBO_STREAMS_DIR, else a streams
// folder beside the library or beside its folder, else the source tree the
// library was built from. No state.
#pragma once

#include <string>

namespace nubo {

// Empty when none of the places holds the streams.
std::string FindStreamsDirectory();

}  // namespace nubo
