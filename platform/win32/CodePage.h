// Conversions between the multi-byte code pages and UTF-16. The ANSI code
// page is UTF-8 here, so CP_ACP and CP_UTF8 convert alike. Stateless, any thread.
#pragma once

#include "platform/win32/WinTypes.h"

#define CP_ACP 0u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_NO_BEST_FIT_CHARS 0x00000400u
#define WC_ERR_INVALID_CHARS 0x00000080u

// Lengths of -1 mean "null-terminated", the terminator converted and counted.
// An output size of 0 asks for the size needed. Both return the number of
// units written (or needed), or 0 with the last error set. Without the
// invalid-character flag, malformed input becomes U+FFFD.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceBytes, LPWSTR target, int targetChars);
// The default-character arguments must be null, as for UTF-8 on Windows.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceChars, LPSTR target, int targetBytes,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);
