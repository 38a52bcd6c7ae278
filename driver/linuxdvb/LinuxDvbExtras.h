// What only the Linux DVB build of the driver library exports, for programs
// that know they run on it (avsrc finds these with dlsym): which delivery
// system an adapter of the open session locked on, and the reason of its last
// refused call. Any thread.
#pragma once

#include "platform/win32/WinTypes.h"

extern "C" {

// 0 and the system ("DVB-S2 8PSK"; empty while not locked) as a terminated
// string cut to `size`, or the library's result for an adapter not in use.
LONG NuboLinuxDvbLockedSystem(DWORD adapterNumber, char* text, DWORD size);
// 0 and the reason of the adapter's last refused call (empty when none).
LONG NuboLinuxDvbLastError(DWORD adapterNumber, char* text, DWORD size);

}
