// MulDiv: rounding half away from zero, the 64-bit intermediate, and -1 for
// overflow and division by zero.
#include <gtest/gtest.h>

#include <climits>

#include "platform/win32/MulDiv.h"

namespace {

TEST(MulDiv, RoundsAndFailsAsWindows) {
  const struct {
    INT a, b, c, expected;
  } cases[] = {
      {2000, 265156, 10000, 53031},  // 53031.2: pel-aspect scaling
      {2000, 332164, 10000, 66433},  // 66432.8
      {1, 1, 2, 1},                  // exactly half rounds away from zero
      {3, 1, 2, 2},
      {-1, 1, 2, -1},
      {1, -3, 2, -2},
      {5, 1, -2, -3},
      {-5, 1, -2, 3},
      {1, 1, 3, 0},  // below half rounds towards zero
      {2, 1, 3, 1},
      {-2, 1, 3, -1},
      {0, 5, 7, 0},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX},  // the product needs 62 bits
      {INT_MIN, INT_MIN, INT_MAX, -1},
      {INT_MAX, 2, 2, INT_MAX},
      {INT_MAX, 2, 1, -1},  // overflow
      {INT_MIN, -1, 1, -1},
      {INT_MIN, 1, -1, -1},
      {7, 3, 0, -1},  // division by zero
  };
  for (const auto& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

}  // namespace
