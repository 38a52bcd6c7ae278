#include <bit>
#include <cctype>

#include "platform/net/Winsock.h"

namespace platform::winsock {
namespace {

// One part: decimal, octal after a leading 0, hexadecimal after 0x. Stops at
// the first character that is not a digit of its base; false on no digits or
// a value above limit.
bool ParsePart(const char*& p, ULONG limit, ULONG* value) {
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  ULONGLONG v = 0;
  int digits = 0;
  for (;; ++p, ++digits) {
    unsigned char c = static_cast<unsigned char>(*p);
    unsigned digit;
    if (std::isdigit(c)) digit = c - '0';
    else if (base == 16 && std::isxdigit(c)) digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
    else break;
    if (digit >= base) return false;
    v = v * base + digit;
    if (v > limit) return false;
  }
  *value = static_cast<ULONG>(v);
  return digits > 0;
}

}  // namespace

ULONG inet_addr(const char* cp) {
  if (cp == nullptr) return INADDR_NONE;
  ULONG parts[4];
  int count = 0;
  const char* p = cp;
  for (;;) {
    if (count == 4) return INADDR_NONE;
    if (!ParsePart(p, 0xffffffffu, &parts[count])) return INADDR_NONE;
    ++count;
    if (*p == '\0') break;
    if (*p != '.') return INADDR_NONE;
    ++p;
  }
  // Every part but the last is one byte; the last fills the bytes that remain.
  for (int i = 0; i < count - 1; ++i)
    if (parts[i] > 0xff) return INADDR_NONE;
  int lastBits = 8 * (4 - (count - 1));
  if (lastBits < 32 && parts[count - 1] >> lastBits != 0) return INADDR_NONE;
  ULONG host = 0;
  for (int i = 0; i < count - 1; ++i) host |= parts[i] << (24 - 8 * i);
  host |= parts[count - 1];
  return htonl(host);
}

USHORT htons(USHORT hostshort) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<USHORT>((hostshort >> 8) | (hostshort << 8));
  return hostshort;
}

USHORT ntohs(USHORT netshort) { return htons(netshort); }

ULONG htonl(ULONG hostlong) {
  if constexpr (std::endian::native == std::endian::little)
    return (hostlong >> 24) | ((hostlong >> 8) & 0xff00u) | ((hostlong << 8) & 0xff0000u) | (hostlong << 24);
  return hostlong;
}

ULONG ntohl(ULONG netlong) { return htonl(netlong); }

}  // namespace platform::winsock
