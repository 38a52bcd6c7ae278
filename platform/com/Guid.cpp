/*
 * Converts between 16-byte GUIDs and their 38-character braced text. The std::string pair in
 * namespace platform does the formatting and parsing; the wide-character COM functions widen or
 * narrow around it and turn its outcome into a character count or an HRESULT. Nothing is kept
 * between calls.
 */
#include "platform/com/Guid.h"

#include <cstdio>

namespace platform {

std::string GuidToString(const GUID& g) {
  // 32 hex digits, 4 dashes, 2 braces and the terminator.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller must have checked that pos + digits stays within text; *out is written only when
// every digit is valid.
bool ReadHex(std::string_view text, size_t pos, size_t digits, unsigned long long* out) {
  unsigned long long value = 0;
  for (size_t i = 0; i < digits; ++i) {
    int v = HexValue(text[pos + i]);
    if (v < 0) return false;
    value = (value << 4) | static_cast<unsigned>(v);
  }
  *out = value;
  return true;
}
}  // namespace

std::optional<GUID> GuidFromString(std::string_view t) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-')
    return std::nullopt;
  GUID g{};
  unsigned long long v = 0;
  if (!ReadHex(t, 1, 8, &v)) return std::nullopt;
  g.Data1 = static_cast<DWORD>(v);
  if (!ReadHex(t, 10, 4, &v)) return std::nullopt;
  g.Data2 = static_cast<WORD>(v);
  if (!ReadHex(t, 15, 4, &v)) return std::nullopt;
  g.Data3 = static_cast<WORD>(v);
  // Two digits per byte, stepping over the dash at 24: 20, 22, then 25.
  const size_t bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(t, bytePos[i], 2, &v)) return std::nullopt;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  return g;
}

}  // namespace platform

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax) {
  if (buffer == nullptr || cchMax < 39) return 0;
  std::string text = platform::GuidToString(guid);
  for (size_t i = 0; i < text.size(); ++i) buffer[i] = static_cast<OLECHAR>(text[i]);
  buffer[text.size()] = 0;
  return 39;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (text == nullptr || clsid == nullptr) return E_INVALIDARG;
  std::string narrow;
  // The cap only bounds the scan: 64 characters already exceed the 38 that can parse, so cut-off
  // text is still refused.
  for (size_t i = 0; text[i] != 0 && i < 64; ++i) {
    if (text[i] > 0x7F) return CO_E_CLASSSTRING;
    narrow.push_back(static_cast<char>(text[i]));
  }
  auto g = platform::GuidFromString(narrow);
  if (!g) return CO_E_CLASSSTRING;
  *clsid = *g;
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
  // Malformed text gets the same code as a null argument here.
  HRESULT hr = CLSIDFromString(text, iid);
  return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}
