/*
 * Getters load the driver's record on first use and then answer from that copy; until a load
 * succeeds, each getter call tries again.
 */
#include "tuner/SLL_App_TunerCapabilities.h"

LONG SLL_App_TunerCapabilities::Fetch() {
  if (handle_ == -1) return -1;
  if (NuboAdapterGetTunerCapabilities(handle_, &record_, sizeof record_) != 0) return -1;
  fetched_ = TRUE;
  return record_.lTunerType;
}

LONG SLL_App_TunerCapabilities::GetTunerType() {
  if (!fetched_) Fetch();
  return record_.lTunerType;
}

DWORD SLL_App_TunerCapabilities::GetDiseqcSupported() {
  if (!fetched_) Fetch();
  // Yields the masked bit itself, so test for nonzero rather than TRUE.
  return record_.dwFlags & kNuboCapDiseqc;
}

DWORD SLL_App_TunerCapabilities::GetLockTime(BOOL refresh) {
  if (fetched_ && !refresh) return record_.dwLockTime;
  // A failed refresh gives 0 even if an earlier fetch succeeded.
  return Fetch() == -1 ? 0 : record_.dwLockTime;
}
