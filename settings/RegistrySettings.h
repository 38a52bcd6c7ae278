// The generic settings accessors: one value below HKEY_USERS\path\subKey,
// with the vendor's key as the path when none is given. Each opens (and
// creates) the keys it needs and closes them again; true on success. They
// take no lock and any thread may call them.
#pragma once

#include "platform/win32/WinTypes.h"

// Below HKEY_USERS.
inline constexpr const char* kVendorSettingsPath = ".DEFAULT\\Software\\Vexlor, Inc.";

// The stored type is not compared; a value shorter than 4 bytes reads zero-extended.
bool ReadDwordSetting(LPCSTR path, LPCSTR subKey, LPCSTR name, DWORD* out);
bool WriteDwordSetting(LPCSTR path, LPCSTR subKey, LPCSTR name, DWORD value);
// Reads at most size bytes into buffer; a longer value fails and leaves buffer as it was.
bool ReadStringSetting(LPCSTR path, LPCSTR subKey, LPCSTR name, char* buffer, DWORD size);
// Stores exactly size bytes of data as REG_SZ.
bool WriteStringSetting(LPCSTR path, LPCSTR subKey, LPCSTR name, const char* data, DWORD size);
