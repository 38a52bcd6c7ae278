/*
 * Keeps a table of forced results by function name, which Arm fills and Take uses up call by call.
 * Arm checks the name against a fixed list first, so a mistyped one is refused rather than
 * silently never matching. One mutex covers the table.
 */
#include "driver/sim/CFaultInjector.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace nubo {

namespace {

// The names must match those passed to Take exactly, and the array size must follow when one is
// added.
constexpr std::array<std::string_view, 29> kEntryPoints = {
    "NuboOpen",
    "NuboClose",
    "NuboGetNumAvailAdapters",
    "NuboGetListOfAvailAdapters",
    "NuboAdapterGetHandle",
    "NuboAdapterSetSurpriseRemoval",
    "NuboAdapterOpenStreams",
    "NuboAdapterCloseStreams",
    "NuboAdapterStreamingStart",
    "NuboAdapterStreamingStop",
    "NuboAdapterGetRing3QueueAddr",
    "NuboAdapterTunerSet",
    "NuboAdapterTunerGet",
    "NuboAdapterGetTunerCapabilities",
    "NuboAdapterSendDiSEqCCommand",
    "NuboAdapterGetPerformInfo",
    "NuboAdapterGetStreamState",
    "NuboAdapterGetIRData",
    "NuboAdapterMaskPidSetExtra",
    "NuboAdapterPidsMacAddrGet",
    "NuboAdapterPidsMacAddrSet",
    "NuboAdapterGetHwMacAddr",
    "NuboAdapterGetDataReceptionNumber",
    "NuboAdapterSetFixKey",
    "NuboAdapterGetPIDFixedKey",
    "NuboAdapterSetPIDFixedKey",
    "NuboAdapterDelFixedKey",
    "NuboAdapterDelPIDFixedKey",
    "NuboAdapterGetCACapability",
};

}  // namespace

bool CFaultInjector::IsEntryPoint(const std::string& function) {
  return std::find(kEntryPoints.begin(), kEntryPoints.end(), function) != kEntryPoints.end();
}

bool CFaultInjector::Arm(const std::string& function, LONG result, int count) {
  if (!IsEntryPoint(function) || count < -1) return false;
  std::lock_guard lock(mutex_);
  // Arming again replaces the earlier fault, with its remaining count.
  if (count == 0)
    faults_.erase(function);
  else
    faults_[function] = Fault{result, count};
  return true;
}

bool CFaultInjector::Take(const char* function, LONG* result) {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(std::string_view(function));
  if (it == faults_.end()) return false;
  *result = it->second.result;
  // With count 2, two calls get the result and the second removes the entry. A remaining count of
  // -1 is never decremented, so that fault stays until cleared.
  if (it->second.remaining > 0 && --it->second.remaining == 0) faults_.erase(it);
  return true;
}

void CFaultInjector::Clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

}  // namespace nubo
