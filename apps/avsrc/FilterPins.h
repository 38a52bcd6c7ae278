// Finding the filter's pins by name and writing PID lists for people.
// Stateless; main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/ComRef.h"
#include "platform/media/StreamInterfaces.h"

namespace avsrc {

// The data pins' PID map has room for 39 PIDs.
constexpr size_t kMaxRoutedPids = 39;

// The filter's pin of that name, with a reference; VFW_E_NOT_FOUND without one.
HRESULT FindPinByName(IBaseFilter* filter, std::u16string_view name, ComRef<IPin>* pin);

// "0x0100, 0x0101"
std::string FormatPidList(const std::vector<WORD>& pids);
std::string FormatPid(ULONG pid);

}  // namespace avsrc
