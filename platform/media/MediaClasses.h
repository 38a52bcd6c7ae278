// Makes the media framework's classes creatable with CoCreateInstance in
// this process: the filter graph manager, the memory allocator and the
// system clock. Applications and tests call it once; later calls, from any
// thread, return the first call's result.
#pragma once

#include "platform/com/HResult.h"

namespace platform {
HRESULT RegisterMediaClasses();
}  // namespace platform
