// Math, time and validity intervals of the host SDK stand-in.
#include <gtest/gtest.h>

#include "platform/maxsdk/max.h"

namespace {

// Compares component by component with an absolute tolerance, so the tests that chain rotations
// and scales can pass a looser bound such as 1e-4.
void expectNear(const Point3& a, const Point3& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(MaxSdkMath, TimeUnits) {
  // 4800 ticks per second divided by 160 ticks per frame gives the 30 frames per second checked
  // below.
  EXPECT_EQ(TICKS_PER_SECOND, 4800);
  EXPECT_EQ(GetTicksPerFrame(), 160);
  EXPECT_EQ(GetFrameRate(), 30);
  // 1.5 seconds times 4800 ticks is 7200.
  EXPECT_EQ(SecToTicks(1.5), 7200);
}

TEST(MaxSdkMath, RowsAreAxesAndTranslation) {
  Matrix3 m(Point3(0, 1, 0), Point3(-1, 0, 0), Point3(0, 0, 1), Point3(10, 20, 30));
  // The point (1,0,0) picks the first row (0,1,0), and the translation row adds (10,20,30), giving
  // (10,21,30).
  expectNear(Point3(1, 0, 0) * m, Point3(10, 21, 30));
  // VectorTransform leaves out the translation row, so only the first row remains.
  expectNear(m.VectorTransform(Point3(1, 0, 0)), Point3(0, 1, 0));
  // Composition applies the left matrix first.
  Matrix3 both = ScaleMatrix(Point3(2, 2, 2)) * TransMatrix(Point3(1, 0, 0));
  // (1,1,1) is first scaled to (2,2,2) and then moved by (1,0,0), giving (3,2,2).
  expectNear(Point3(1, 1, 1) * both, Point3(3, 2, 2));
}

TEST(MaxSdkMath, InverseUndoesTransformAndSingularGivesIdentity) {
  Matrix3 m = RotateZMatrix(0.7f) * ScaleMatrix(Point3(2.0f, 3.0f, 0.5f)) *
              RotateXMatrix(-0.3f) * TransMatrix(Point3(1.0f, -2.0f, 5.0f));
  Point3 p(0.3f, 4.0f, -1.0f);
  expectNear((p * m) * Inverse(m), p, 1e-4f);
  // A zero z scale makes the matrix singular, and Inverse then returns the identity.
  Matrix3 flat = ScaleMatrix(Point3(1, 1, 0));
  EXPECT_TRUE(Inverse(flat).IsIdentity());
}

TEST(MaxSdkMath, NoScaleKeepsOrientationAndTranslation) {
  Matrix3 m = ScaleMatrix(Point3(3, 0.5f, 2)) * RotateYMatrix(1.1f) * TransMatrix(Point3(4, 5, 6));
  Matrix3 r = RotateYMatrix(1.1f);
  // Only the scale (3, 0.5, 2) is removed: the rows match the plain Y rotation, and the
  // translation row is kept.
  m.NoScale();
  for (int i = 0; i < 3; ++i) expectNear(m.GetRow(i), r.GetRow(i), 1e-5f);
  expectNear(m.GetTrans(), Point3(4, 5, 6));
  // A mirrored frame stays mirrored.
  Matrix3 mirror = ScaleMatrix(Point3(-2, 1, 1));
  mirror.NoScale();
  // The x row is normalised from -2 to -1, so the mirror shows as a determinant of -1.
  EXPECT_NEAR(mirror.Determinant(), -1.0f, 1e-6);
}

TEST(MaxSdkMath, BoxesGrowAndTransform) {
  Box3 b;
  EXPECT_TRUE(b.IsEmpty());
  // The first point added to an empty box sets both corners.
  b += Point3(1, 2, 3);
  b += Point3(-1, 0, 5);
  EXPECT_EQ(b.Min(), Point3(-1, 0, 3));
  EXPECT_EQ(b.Max(), Point3(1, 2, 5));
  Box3 moved = b * TransMatrix(Point3(10, 0, 0));
  EXPECT_EQ(moved.Min(), Point3(9, 0, 3));
  // An empty box stays empty under a transform instead of becoming the point (1,1,1).
  EXPECT_TRUE((Box3() * TransMatrix(Point3(1, 1, 1))).IsEmpty());
}

TEST(MaxSdkMath, Intervals) {
  EXPECT_TRUE(FOREVER.InInterval(0));
  EXPECT_TRUE(FOREVER.InInterval(TIME_NegInfinity));
  EXPECT_TRUE(FOREVER.InInterval(TIME_PosInfinity));
  EXPECT_TRUE(NEVER.Empty());
  EXPECT_FALSE(NEVER.InInterval(0));
  EXPECT_FALSE(NEVER.InInterval(TIME_NegInfinity));
  struct Case {
    Interval a, b, want;
  } cases[] = {
      {Interval(0, 100), Interval(50, 200), Interval(50, 100)},
      {Interval(0, 100), Interval(100, 200), Interval(100, 100)},
      {Interval(0, 100), Interval(101, 200), NEVER},
      {FOREVER, Interval(-5, 5), Interval(-5, 5)},
      {NEVER, FOREVER, NEVER},
      {Interval(7, 3), Interval(0, 10), Interval(3, 7)},  // bounds are ordered
  };
  for (const Case& c : cases) {
    // Each case is checked in both orders because intersection must not depend on order. Ends that
    // touch at 100 give the one-tick interval (100,100), and a gap gives NEVER.
    EXPECT_EQ(c.a & c.b, c.want);
    EXPECT_EQ(c.b & c.a, c.want);
  }
  Interval iv = FOREVER;
  iv &= Interval(0, 160);
  // End bounds are inclusive, so 160 is still in the interval after the intersection.
  EXPECT_TRUE(iv.InInterval(160));
  EXPECT_FALSE(iv.InInterval(161));
  EXPECT_TRUE(Interval(0, 480).InInterval(Interval(160, 320)));
  EXPECT_FALSE(Interval(0, 480).InInterval(NEVER));
}

}  // namespace
