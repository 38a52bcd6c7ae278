#include "filter/SourceName.h"

#include <cstring>

namespace {

constexpr int kNumbers = 4;
constexpr int kMaxDigits = 8;
constexpr WORD kHighestPid = 0x1FFE;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

HRESULT ParseSourceName(const char* name, SourceNamePids* out) {
  if (out == nullptr) return E_POINTER;
  *out = SourceNamePids{};
  if (name == nullptr) return E_POINTER;
  const char* at = std::strstr(name, "://");
  if (at == nullptr) return S_OK;
  at += 3;
  std::array<WORD, kNumbers> values{};
  bool ended = false;
  for (int n = 0; n < kNumbers && !ended; ++n) {
    int digits = 0;
    ULONG value = 0;
    while (IsDigit(*at)) {
      // Eight digits reach at most 99999999, which fits in ULONG.
      if (++digits > kMaxDigits) return E_FAIL;
      value = value * 10 + static_cast<ULONG>(*at - '0');
      ++at;
    }
    if (digits == 0 && n == 0) return E_FAIL;
    // Larger numbers wrap: 65537 becomes 1.
    values[n] = static_cast<WORD>(value % 65536);
    // The character that ends a number is skipped, the terminating zero too.
    ended = *at == '\0';
    if (!ended) ++at;
  }
  if (values[0] > kHighestPid && values[1] > kHighestPid) return E_FAIL;
  if (values[0] == 0 && values[1] == 0) return S_OK;
  out->found = true;
  out->values = values;
  return S_OK;
}
