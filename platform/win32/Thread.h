// Runtime-library threads with waitable handles: the handle is signalled when
// the thread function has returned, and keeps its exit code until closed.
// Threads start running at once (no suspended starts); ids are small and unique.
#pragma once

#include "platform/win32/Event.h"

#define STILL_ACTIVE 259u

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// The C runtime's thread start, as the filter's threads are started.
UINT_PTR _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* argument,
                        unsigned initFlags, unsigned* threadId);
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetCurrentThreadId();
