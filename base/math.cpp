#include "base/math.h"

// Constant-initialised, so they hold their values even before any static initialiser runs.
Matrix3 identityMatrix3 = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
Matrix3 zeroMatrix3 = {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};

void initIdentityConstants() {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      identityMatrix3.m[r][c] = r == c ? 1.0f : 0.0f;
      zeroMatrix3.m[r][c] = 0.0f;
    }
}
