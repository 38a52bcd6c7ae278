// Fetches one adapter's tuner capability record from the driver and caches
// it. Lives only for the call that needs it; no lock (application threads).
#pragma once

#include "driver/NuboDll.h"

class SLL_App_TunerCapabilities {
 public:
  SLL_App_TunerCapabilities() = default;
  explicit SLL_App_TunerCapabilities(LONG handle) : handle_(handle) {}
  virtual ~SLL_App_TunerCapabilities() = default;

  void SetHandle(LONG handle) { handle_ = handle; }
  // Reads the record; the tuner type, or -1 when there is no adapter or the driver refuses.
  LONG Fetch();
  // Fetch once if nothing was fetched yet, then the cached value either way.
  LONG GetTunerType();
  DWORD GetDiseqcSupported();
  // The cached lock time unless refresh is asked or nothing was fetched; 0 when the fetch fails.
  DWORD GetLockTime(BOOL refresh);
  bool Fetched() const { return fetched_ != FALSE; }

 private:
  TunerCapabilityRecord record_{};
  LONG handle_ = -1;
  BOOL fetched_ = FALSE;
};
