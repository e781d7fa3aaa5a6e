// Every header of the stand-in compiles on its own and together.
#include "platform/maxsdk/max.h"

#include <gtest/gtest.h>

TEST(MaxSdkMath, InverseUndoesTransform) {
  Matrix3 m = RotateZMatrix(0.7f) * ScaleMatrix(Point3(2.0f, 3.0f, 0.5f)) *
              TransMatrix(Point3(1.0f, -2.0f, 5.0f));
  Point3 p(0.3f, 4.0f, -1.0f);
  Point3 back = (p * m) * Inverse(m);
  EXPECT_NEAR(back.x, p.x, 1e-5);
  EXPECT_NEAR(back.y, p.y, 1e-5);
  EXPECT_NEAR(back.z, p.z, 1e-5);
}
