// Registered window messages: one process-wide table of names, compared
// without regard to ASCII case, each with its id in 0xC000-0xFFFF. Ids are
// never released. A mutex guards the table; any thread may register.
#pragma once

#include "platform/win32/WinTypes.h"

// 0 with ERROR_INVALID_PARAMETER for a null, empty or over-long (> 255) name,
// 0 with ERROR_NOT_ENOUGH_MEMORY once every id is taken.
UINT RegisterWindowMessageA(LPCSTR name);
