/*
 * Checks the arguments, packs them into the driver's fixed-size key records and turns a nonzero
 * driver result into a code naming the refused operation. Storing and removing partly share a
 * path: type 4 and the adapter-wide key are removed through SetKey with an all-zero key, the other
 * types through a delete record. Nothing is held between calls, so a listing comes straight from
 * the driver.
 */
#include "datactrl/CFixedKeys.h"

#include <algorithm>
#include <cstring>
#include <string.h>

#include "include/AVSrcResultCodes.h"
#include "include/AVSrcTypes.h"

namespace fixedkeys {

HRESULT SetKey(LONG handle, LONG type, LONG pid, const BYTE* key, LONG length) {
  if (key == nullptr) return E_POINTER;
  if (length != kKeyLength) return E_INVALIDARG;
  if (handle == -1) return E_FAIL;
  if (type == kAdapterKey) {
    return NuboAdapterSetFixKey(handle, key, kKeyLength) == 0 ? S_OK : AVSRC_E_ADAPTER_KEY;
  }
  if (type >= kPidKey1 && type <= kPidKey4) {
    PidKeyRecord record{};
    record.wPid = static_cast<WORD>(pid);
    record.bKeyType = static_cast<BYTE>(type);
    std::memcpy(record.abKey, key, kKeyLength);
    // The result is kept until the key is wiped, so the wipe runs on success and refusal alike; a
    // plain memset here could be optimised away.
    const LONG result = NuboAdapterSetPIDFixedKey(handle, &record, sizeof record);
    explicit_bzero(record.abKey, sizeof record.abKey);  // no copy of the key outlives the call
    return result == 0 ? S_OK : AVSRC_E_PID_KEY;
  }
  return E_INVALIDARG;
}

HRESULT DeleteKey(LONG handle, LONG type, LONG pid) {
  if (handle == -1) return E_FAIL;
  if (type <= 0 || type > kAdapterKey) return E_INVALIDARG;
  static const BYTE kZeroKey[kKeyLength] = {};
  // The caller's pid is ignored for type 4. A refusal on this path carries SetKey's code, not
  // AVSRC_E_PID_KEY_REMOVE.
  if (type == kPidKey4) return SetKey(handle, kPidKey4, kType4RemovalPid, kZeroKey, kKeyLength);
  if (type == kAdapterKey) return SetKey(handle, kAdapterKey, 0, kZeroKey, kKeyLength);
  PidKeyDeleteRecord record{};
  record.wPid = static_cast<WORD>(pid);
  record.bKeyType = static_cast<BYTE>(type);
  return NuboAdapterDelPIDFixedKey(handle, &record, sizeof record) == 0 ? S_OK : AVSRC_E_PID_KEY_REMOVE;
}

HRESULT DeleteAllKeys(LONG handle) {
  if (handle == -1) return E_FAIL;
  return NuboAdapterDelFixedKey(handle, nullptr, 0) == 0 ? S_OK : AVSRC_E_REMOVE_ALL_KEYS;
}

HRESULT GetKeyList(LONG handle, LONG* count, LONG* types, LONG* pids) {
  if (count == nullptr || types == nullptr || pids == nullptr) return E_POINTER;
  // Read the room before count is cleared; failures after that report 0 entries.
  const LONG capacity = std::max<LONG>(*count, 0);
  *count = 0;
  if (handle == -1) return E_FAIL;
  KeyListRecord record{};
  record.wCount = kNuboMaxKeyListEntries;
  if (NuboAdapterGetPIDFixedKey(handle, &record, sizeof record) != 0) return AVSRC_E_KEY_LIST;

  LONG n = std::min<LONG>({static_cast<LONG>(record.wCount), static_cast<LONG>(kNuboMaxKeyListEntries), capacity});
  for (LONG i = 0; i < n; ++i) {
    const BYTE kind = record.aEntries[i].bKeyType;
    types[i] = kind == 0 ? kPidKey4 : (kind <= kPidKey4 ? kind : 0);
    pids[i] = record.aEntries[i].wPid;
  }
  // The adapter-wide key follows the PID keys if a slot is left: with 2 PID keys, room 3 lists all
  // three, room 2 omits it without an error.
  if (record.bAdapterKeyLoaded != 0 && n < capacity) {
    types[n] = kAdapterKey;
    pids[n] = kAdapterKeyListPid;
    ++n;
  }
  *count = n;
  return S_OK;
}

bool IsDriverRefusal(HRESULT hr) {
  return hr == AVSRC_E_ADAPTER_KEY || hr == AVSRC_E_PID_KEY || hr == AVSRC_E_KEY_LIST ||
         hr == AVSRC_E_PID_KEY_REMOVE || hr == AVSRC_E_REMOVE_ALL_KEYS;
}

}  // namespace fixedkeys
