// Sleeping and the millisecond and high-resolution clocks, all monotonic.
#pragma once

#include "platform/win32/WinTypes.h"

void Sleep(DWORD milliseconds);
// Milliseconds since an arbitrary fixed start; wraps after 49.7 days as on Windows.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
DWORD timeGetTime();
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
