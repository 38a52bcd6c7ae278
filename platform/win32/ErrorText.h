// Short human texts for Win32 errors ("no such folder", "no space left on the
// device"), and for HRESULTs that wrap one (0x8007xxxx), for applications to
// print after what failed. Constant tables; any thread.
#pragma once

#include "platform/win32/WinTypes.h"

namespace platform {

// Null for an error without a text here.
const char* Win32ErrorText(DWORD error);
// The text of the wrapped Win32 error for a failure of facility 7; null for
// any other code, which the caller names from its own table.
const char* HResultErrorText(HRESULT hr);

}  // namespace platform
