// The int nearest to a number, held to the int range (NaN gives 0): for numbers that come from
// a user or a file and may lie anywhere, where a plain conversion would be undefined or wrap.
#pragma once

#include <climits>
#include <cmath>

inline int roundToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(INT_MIN)) return INT_MIN;
  if (v >= double(INT_MAX)) return INT_MAX;
  return int(std::lround(v));
}
