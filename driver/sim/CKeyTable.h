// The fixed descrambling keys of one adapter: one adapter-wide key and up to
// eight PID keys. An all-zero key clears its slot, which is how keys are
// taken back one at a time. Guarded by its adapter's lock.
#pragma once

#include "driver/sim/NuboControl.h"

namespace nubo {

class CKeyTable {
 public:
  static constexpr size_t kMaxPidKeys = kNuboMaxKeyListEntries;

  void SetAdapterKey(const BYTE* key);
  // Type 1 to 4 and a PID up to 0x1FFF; a new (PID, type) needs a free slot.
  LONG SetPidKey(const PidKeyRecord& record);
  LONG DeletePidKey(const PidKeyDeleteRecord& record);
  void DeleteAll();
  // Room for record->wCount entries, at most eight.
  void List(KeyListRecord* record) const;
  const NuboKeyState& State() const { return state_; }

 private:
  NuboKeyState state_;
};

}  // namespace nubo
