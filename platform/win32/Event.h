// Win32 events: manual- and auto-reset, waitable through the handle waits.
// Names are not supported (every event is private to its creator).
#pragma once

#include "platform/win32/Handle.h"

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
