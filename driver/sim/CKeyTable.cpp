/*
 * Keeps one adapter's descrambling keys in a single state block, where a (PID, type) pair is
 * stored at most once, and lists the PID keys without their bytes.
 */
#include "driver/sim/CKeyTable.h"

#include <algorithm>
#include <cstring>

#include "transport/TsPacket.h"

namespace nubo {

namespace {

bool AllZero(const BYTE* key) {
  return std::all_of(key, key + 8, [](BYTE b) { return b == 0; });
}

bool ValidPidKey(WORD pid, BYTE type) { return pid <= kTsPidMask && type >= 1 && type <= 4; }

}  // namespace

void CKeyTable::SetAdapterKey(const BYTE* key) {
  state_.bAdapterKeyLoaded = !AllZero(key);
  std::memcpy(state_.adapterKey.data(), key, 8);
}

LONG CKeyTable::SetPidKey(const PidKeyRecord& r) {
  if (!ValidPidKey(r.wPid, r.bKeyType)) return kNuboErrorInvalidArgument;
  auto& keys = state_.pidKeys;
  auto it = std::find_if(keys.begin(), keys.end(),
                         [&](const NuboPidKey& k) { return k.wPid == r.wPid && k.bKeyType == r.bKeyType; });
  if (AllZero(r.abKey)) {
    // Clearing a pair that is not stored is no error and also returns 0.
    if (it != keys.end()) keys.erase(it);
    return 0;
  }
  // Only a new pair needs a slot: with the table full, a stored pair can still get another key,
  // while a pair not yet stored is refused.
  if (it == keys.end()) {
    if (keys.size() >= kMaxPidKeys) return kNuboErrorTableFull;
    it = keys.insert(keys.end(), NuboPidKey{r.wPid, r.bKeyType, {}});
  }
  std::memcpy(it->key.data(), r.abKey, 8);
  return 0;
}

LONG CKeyTable::DeletePidKey(const PidKeyDeleteRecord& r) {
  if (!ValidPidKey(r.wPid, r.bKeyType)) return kNuboErrorInvalidArgument;
  std::erase_if(state_.pidKeys, [&](const NuboPidKey& k) { return k.wPid == r.wPid && k.bKeyType == r.bKeyType; });
  return 0;
}

void CKeyTable::DeleteAll() { state_ = NuboKeyState{}; }

void CKeyTable::List(KeyListRecord* r) const {
  // wCount is the caller's room on entry and the number of entries on return, so it is read before
  // the record is cleared.
  const size_t room = std::min<size_t>(r->wCount, kNuboMaxKeyListEntries);
  const size_t n = std::min(room, state_.pidKeys.size());
  *r = KeyListRecord{};
  r->wCount = static_cast<WORD>(n);
  r->bAdapterKeyLoaded = state_.bAdapterKeyLoaded ? 1 : 0;
  for (size_t i = 0; i < n; ++i) {
    r->aEntries[i].wPid = state_.pidKeys[i].wPid;
    r->aEntries[i].bKeyType = state_.pidKeys[i].bKeyType;
  }
}

}  // namespace nubo
