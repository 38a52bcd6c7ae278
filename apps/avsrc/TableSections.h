// PSI sections made with libdvbpsi's generators, and their packets: what
// avsrc writes where a stream's own table would tell a player too much.
// Plain functions, callable from any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/win32/WinTypes.h"

namespace avsrc {

// A PAT section (with its CRC) listing these programmes: pairs of programme
// number and PMT PID.
std::string PatSection(WORD transportStreamId, BYTE version, const std::vector<std::pair<WORD, WORD>>& programmes);

// Appends the section's packets on `pid` to `out`: the first starts the unit
// with a pointer field of 0, the last is stuffed with 0xFF. `continuity` is
// the PID's counter, moved on by one per packet.
void AppendSectionPackets(WORD pid, const std::string& section, BYTE* continuity, std::string* out);

}  // namespace avsrc
