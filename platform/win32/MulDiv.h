// MulDiv: a * b / c through a 64-bit intermediate, rounded half away from
// zero as Windows does. Pure function, any thread.
#pragma once

#include "platform/win32/WinTypes.h"

// -1 when c is 0 or the result does not fit in 32 bits.
INT MulDiv(INT number, INT numerator, INT denominator);
