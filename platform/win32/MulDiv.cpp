#include "platform/win32/MulDiv.h"

#include <cstdint>
#include <limits>

INT MulDiv(INT number, INT numerator, INT denominator) {
  if (denominator == 0) return -1;
  // |INT_MIN * INT_MIN| is 2^62, so the product and the rounding term fit in 64 bits.
  std::int64_t product = static_cast<std::int64_t>(number) * numerator;
  std::int64_t divisor = denominator;
  if (divisor < 0) {
    product = -product;
    divisor = -divisor;
  }
  const std::int64_t half = divisor / 2;
  const std::int64_t result = (product >= 0 ? product + half : product - half) / divisor;
  if (result > std::numeric_limits<INT>::max() || result < std::numeric_limits<INT>::min()) return -1;
  return static_cast<INT>(result);
}
