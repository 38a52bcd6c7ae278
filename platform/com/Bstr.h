// BSTRs: length-prefixed UTF-16 strings owned by the receiver and freed with
// SysFreeString. The 32-bit byte length sits just before the characters.
#pragma once

#include "platform/win32/WinTypes.h"

using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
