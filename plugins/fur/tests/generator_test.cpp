#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "plugins/fur/fur_random.h"
#include "plugins/fur/generator.h"
#include "plugins/fur/tests/generator_fixture.h"

using LUtils::Vector;

namespace {

const Vector kCorners[3] = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)};
const Vector kNormals[3] = {Vector(0, 0, 1), Vector(0, 0, 1), Vector(0, 0, 1)};

struct Strand {
  std::vector<Vector> knots, a, b;
  explicit Strand(int n) : knots(n), a(n), b(n) {}
};

bool make(const TestHairGenerator& g, int face, int hair, Strand& s, bool sides = true,
          const Vector* corners = kCorners, const Vector* normals = kNormals) {
  return g.generateStrand(face, hair, corners, normals, s.knots.data(),
                          sides ? s.a.data() : nullptr, sides ? s.b.data() : nullptr);
}

TEST(RandomFacePoint, GoldenRootOfHair3OnFace5) {
  TestHairMapper m;
  TestHairGenerator g(m);
  const Vector w = randomFacePoint(g, m, 5, 3);
  EXPECT_NEAR(w.x, 0.73478693f, 1e-7f);
  EXPECT_NEAR(w.y, 0.09603958f, 1e-7f);
  EXPECT_NEAR(w.z, 0.16917348f, 1e-7f);
}

TEST(RandomFacePoint, IsTheStrandRootAndLiesOnTheFace) {
  TestHairMapper m;
  TestHairGenerator g(m);
  const Vector corners[3] = {Vector(1, 2, 3), Vector(4, -1, 2), Vector(0.5f, 3, -2)};
  const Vector normals[3] = {Vector(0, 0, 1), Vector(0, 1, 0), Vector(1, 0, 0)};
  Strand s(g.p.numKnots);
  for (int face = 0; face < 40; ++face)
    for (int hair = 0; hair < 40; ++hair) {
      const Vector w = g.getRandomPoint(face, hair);
      ASSERT_GE(w.x, 0.0f);
      ASSERT_GE(w.y, 0.0f);
      ASSERT_GE(w.z, 0.0f);
      ASSERT_NEAR(w.x + w.y + w.z, 1.0f, 1e-6f);
      ASSERT_TRUE(make(g, face, hair, s, true, corners, normals));
      const Vector root = corners[0] * w.x + corners[1] * w.y + corners[2] * w.z;
      ASSERT_EQ(std::memcmp(&root, &s.knots[0], sizeof root), 0);
    }
}

TEST(GenerateStrand, StraightHairWithoutVariation) {
  TestHairMapper m;
  TestFurParams p;
  p.numKnots = 6;
  p.length = 2.0f;
  TestHairGenerator g(m, p);
  Strand s(p.numKnots);
  for (int hair = 0; hair < 20; ++hair) {
    ASSERT_TRUE(make(g, 3, hair, s));
    for (int k = 1; k < p.numKnots; ++k) {
      const Vector d = s.knots[k] - s.knots[k - 1];
      EXPECT_NEAR(d.x, 0.0f, 1e-6f);
      EXPECT_NEAR(d.y, 0.0f, 1e-6f);
      EXPECT_NEAR(d.z, 2.0f / 5.0f, 1e-6f);
    }
    for (int k = 0; k < p.numKnots; ++k) {
      // Side vectors: perpendicular to the hair and to each other, as long as the half-width.
      EXPECT_NEAR(LUtils::length(s.a[k]), p.thickness, 1e-6f);
      EXPECT_NEAR(LUtils::length(s.b[k]), p.thickness, 1e-6f);
      EXPECT_NEAR(LUtils::dot(s.a[k], s.b[k]), 0.0f, 1e-9f);
      EXPECT_NEAR(s.a[k].z, 0.0f, 1e-7f);
      EXPECT_NEAR(s.b[k].z, 0.0f, 1e-7f);
    }
  }
}

TEST(GenerateStrand, TaperSetsTheTipWidth) {
  TestHairMapper m;
  struct Case {
    float taper, tipFactor;
  } cases[] = {{0.0f, 1.0f}, {0.005f, 1.0f}, {0.5f, 0.5f}, {1.0f, 0.01f}, {2.0f, 0.01f}};
  for (const Case& c : cases) {
    TestFurParams p;
    p.taper = c.taper;
    p.thickness = 0.1f;
    TestHairGenerator g(m, p);
    Strand s(p.numKnots);
    ASSERT_TRUE(make(g, 1, 1, s));
    EXPECT_NEAR(LUtils::length(s.a[0]), 0.1f, 1e-6f) << c.taper;
    EXPECT_NEAR(LUtils::length(s.a[p.numKnots - 1]), 0.1f * c.tipFactor, 1e-6f) << c.taper;
    EXPECT_NEAR(LUtils::length(s.b[p.numKnots - 1]), 0.1f * c.tipFactor, 1e-6f) << c.taper;
  }
}

TEST(GenerateStrand, TwoKnotsUseOneTangentAtBothEnds) {
  TestHairMapper m;
  TestFurParams p;
  p.numKnots = 2;
  p.bend = 0.7f;
  p.directionVar = 0.4f;
  TestHairGenerator g(m, p);
  Strand s(2);
  ASSERT_TRUE(make(g, 2, 9, s));
  const Vector t = s.knots[1] - s.knots[0];
  EXPECT_NEAR(LUtils::length(t), p.length, 1e-5f);
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(LUtils::dot(s.a[k], t), 0.0f, 1e-6f);
    EXPECT_NEAR(LUtils::dot(s.b[k], t), 0.0f, 1e-6f);
  }
}

TEST(GenerateStrand, BentHairKeepsItsLength) {
  TestHairMapper m;
  TestFurParams p;
  p.numKnots = 9;
  p.bend = 0.3f;
  p.length = 4.0f;
  p.gravity = Vector(2.0f, 0.0f, 0.0f);
  TestHairGenerator g(m, p);
  Strand s(p.numKnots);
  ASSERT_TRUE(make(g, 0, 4, s));
  float total = 0.0f;
  for (int k = 1; k < p.numKnots; ++k) {
    const float seg = LUtils::length(s.knots[k] - s.knots[k - 1]);
    EXPECT_NEAR(seg, 0.5f, 1e-5f);
    total += seg;
  }
  EXPECT_NEAR(total, 4.0f, 1e-4f);
  // Sideways gravity pulls a bent hair over: the tip leans towards +x and sinks.
  EXPECT_GT(s.knots[p.numKnots - 1].x - s.knots[0].x, 0.5f);
  EXPECT_LT(s.knots[p.numKnots - 1].z, 4.0f - 0.1f);
}

TEST(GenerateStrand, RejectsDegenerateFacesAndBadInputs) {
  TestHairMapper m;
  TestHairGenerator g(m);
  Strand s(g.p.numKnots);
  const Vector same[3] = {Vector(0, 0, 0), Vector(0, 0, 0), Vector(0, 1, 0)};
  const Vector collinear[3] = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(2, 0, 0)};
  const Vector firstTwo[3] = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 0, 0)};
  for (const Vector* corners : {same, collinear, firstTwo})
    for (int hair = 0; hair < 10; ++hair)
      EXPECT_FALSE(make(g, 0, hair, s, true, corners, kNormals));

  // A zero normal gives no initial direction.
  const Vector zero[3] = {Vector(), Vector(), Vector()};
  EXPECT_FALSE(make(g, 0, 0, s, true, kCorners, zero));

  // Density 0 never passes, NaN rejects, above 1 always passes.
  TestHairMapper dense;
  TestHairGenerator gd(dense);
  for (float density : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    dense.density = density;
    for (int hair = 0; hair < 50; ++hair) EXPECT_FALSE(make(gd, 1, hair, s)) << density;
  }
  dense.density = 1.5f;
  for (int hair = 0; hair < 50; ++hair) EXPECT_TRUE(make(gd, 1, hair, s));

  // Zero length or zero thickness.
  TestFurParams p;
  p.length = 0.0f;
  TestHairGenerator g0(m, p);
  EXPECT_FALSE(make(g0, 0, 0, s));
  p = TestFurParams();
  p.thickness = 1e-7f;
  TestHairGenerator g1(m, p);
  EXPECT_FALSE(make(g1, 0, 0, s));
}

TEST(GenerateStrand, DensityRemovesHairsWithoutChangingTheOthers) {
  TestHairMapper full;
  TestHairMapper half;
  half.density = 0.5f;
  TestFurParams p;
  p.bend = 0.4f;
  p.lengthVar = 0.3f;
  p.directionVar = 0.5f;
  TestHairGenerator gFull(full, p), gHalf(half, p);
  Strand a(p.numKnots), b(p.numKnots);
  int kept = 0;
  for (int hair = 0; hair < 400; ++hair) {
    ASSERT_TRUE(make(gFull, 7, hair, a));
    if (!make(gHalf, 7, hair, b)) continue;
    ++kept;
    ASSERT_EQ(std::memcmp(a.knots.data(), b.knots.data(), sizeof(Vector) * p.numKnots), 0);
    ASSERT_EQ(std::memcmp(a.a.data(), b.a.data(), sizeof(Vector) * p.numKnots), 0);
  }
  EXPECT_GT(kept, 150);
  EXPECT_LT(kept, 250);
}

TEST(GenerateStrand, KnotsDoNotDependOnSideVectors) {
  TestHairMapper m;
  m.maps = true;
  TestFurParams p;
  p.numKnots = 7;
  p.bend = 0.5f;
  p.directionVar = 0.8f;
  p.gravityVar = 0.5f;
  p.lengthVar = 0.5f;
  p.thicknessVar = 0.5f;
  p.taper = 0.6f;
  TestHairGenerator g(m, p);
  Strand full(p.numKnots), knotsOnly(p.numKnots);
  int accepted = 0;
  for (int face = 0; face < 30; ++face)
    for (int hair = 0; hair < 30; ++hair) {
      const bool a = make(g, face, hair, full, true);
      const bool b = make(g, face, hair, knotsOnly, false);
      ASSERT_EQ(a, b);
      if (!a) continue;
      ++accepted;
      ASSERT_EQ(std::memcmp(full.knots.data(), knotsOnly.knots.data(),
                            sizeof(Vector) * p.numKnots),
                0);
    }
  EXPECT_GT(accepted, 300);
}

TEST(HairCountPerArea, FloorPlusOneClampedToTheRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float area, perArea;
    int expected;
  } cases[] = {
      {0.5f, 1.0f, 1},          {2.0f, 1.0f, 3},     {0.0f, 0.2f, 1},
      {10.0f, 0.25f, 3},        {1e3f, 1e6f, kMaxHairsPerFace},
      {3e38f, 1e6f, 1},  // the product overflows to infinity
      {inf, 1.0f, 1},           {nan, 1.0f, 1},      {1.0f, nan, 1},
      {-5.0f, 1.0f, 1},         {999999.0f, 1.0f, kMaxHairsPerFace},
      {999998.0f, 1.0f, 999999},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hairCountPerArea(c.area, c.perArea), c.expected) << c.area << " x " << c.perArea;
}

}  // namespace
