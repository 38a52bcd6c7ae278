// The fixed descrambling keys: loading, removing and listing them through
// the driver's key records. Keys come from the application and go to the
// driver only: nothing here keeps, logs or shows them. Stateless; called on
// application threads.
#pragma once

#include "driver/NuboDll.h"
#include "platform/com/HResult.h"

namespace fixedkeys {

constexpr LONG kKeyLength = 8;
// The PID whose all-zero key of type 4 stands for removing the type-4 key.
constexpr WORD kType4RemovalPid = 0x1FFE;
// The PID reported for the adapter-wide key in a key list.
constexpr LONG kAdapterKeyListPid = static_cast<LONG>(0xFFFFFFFF);

// Each returns S_OK, E_POINTER, E_INVALIDARG, E_FAIL (no adapter: handle -1)
// or one of the driver-refusal codes 0x9002000A..0x9002000E.
HRESULT SetKey(LONG handle, LONG type, LONG pid, const BYTE* key, LONG length);
HRESULT DeleteKey(LONG handle, LONG type, LONG pid);
HRESULT DeleteAllKeys(LONG handle);
// count: in, the room in types and pids; out, the entries written.
HRESULT GetKeyList(LONG handle, LONG* count, LONG* types, LONG* pids);

// True for the codes a key operation stores as the filter's last error.
bool IsDriverRefusal(HRESULT hr);

}  // namespace fixedkeys
