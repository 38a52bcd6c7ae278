// GUIDs: the 16-byte identifier, comparison, and the "{XXXXXXXX-XXXX-XXXX-
// XXXX-XXXXXXXXXXXX}" text form in both directions. No state.
#pragma once

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/HResult.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

// Defines an identifier as a constant visible to every translation unit.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define CLSID_NULL GUID_NULL
#define IID_NULL GUID_NULL

namespace platform {
// "{E82536A0-94DA-11D2-A463-00A0C95D308D}", upper-case hex.
std::string GuidToString(const GUID& guid);
// Accepts the braced form only, any hex case; nothing else.
std::optional<GUID> GuidFromString(std::string_view text);
}  // namespace platform

// The COM text conversions; StringFromGUID2 returns the characters written
// including the terminator, or 0 when the buffer is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);

template <>
struct std::hash<GUID> {
  size_t operator()(const GUID& g) const noexcept {
    size_t h = g.Data1;
    for (BYTE b : g.Data4) h = h * 131 + b;
    return h ^ (static_cast<size_t>(g.Data2) << 32) ^ (static_cast<size_t>(g.Data3) << 48);
  }
};
