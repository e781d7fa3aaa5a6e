// The base library's small math constants: a 3x3 identity and a 3x3 zero matrix.
#pragma once

struct Matrix3 {
  float m[3][3];
};

extern Matrix3 identityMatrix3;
extern Matrix3 zeroMatrix3;

// Sets the two matrices (they are also set at start-up); safe to call again.
void initIdentityConstants();
