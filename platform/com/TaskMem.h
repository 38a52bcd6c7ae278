// The COM task allocator: memory handed between components (format blocks,
// strings returned to callers). Tests can make the next allocations fail.
#pragma once

#include "platform/win32/WinTypes.h"

LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
void CoTaskMemFree(LPVOID block);

namespace platform {
// The next `count` task allocations fail (return null); 0 ends it. For tests.
void FailNextTaskMemAllocs(int count);
}  // namespace platform
