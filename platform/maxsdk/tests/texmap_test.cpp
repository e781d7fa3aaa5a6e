// The stand-in's texture maps evaluated at coordinates of every size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/maxsdk/max.h"

namespace {

// The checker alternates its colours tile by tile on both sides of zero, and coordinates far
// beyond any integer (a mesh in a file may carry them) or not numbers still give one of them.
TEST(MaxSdkTexmap, CheckerTilesAtAnyCoordinate) {
  const AColor a(1, 0, 0, 1), b(0, 0, 1, 1);
  CheckerTexmap checker(a, b, 4, 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float u, v;
    bool isA;
  } cases[] = {
      {0.1f, 0.1f, true},   {0.3f, 0.1f, false}, {0.3f, 0.3f, true},  {-0.1f, 0.1f, false},
      {-0.1f, -0.1f, true}, {1e30f, 0.1f, true}, {-3e38f, 3e38f, true}, {nan, 0.1f, false},
  };
  for (const Case& c : cases) {
    BasicShadeContext sc;
    sc.uvw[1] = Point3(c.u, c.v, 0);
    const AColor got = checker.EvalColor(sc);
    EXPECT_EQ(got, c.isA ? a : b) << c.u << ", " << c.v;
  }
}

}  // namespace
