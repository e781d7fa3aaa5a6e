/*
 * Tests the fur strand generator: where a hair's root falls on a triangle, how its knots and side
 * vectors are built, which inputs grow no hair, and how many hairs a face gets. Each test builds a
 * TestHairMapper and a TestHairGenerator from the fixture and calls generateStrand through make,
 * which passes the shared unit triangle and +z normals unless others are given. Results are
 * checked against tolerances, against a second call by exact bytes, or against referenceStrand.
 * referenceStrand restates the strand rule one step at a time on float triples and must match bit
 * for bit. Two FurRandom streams seeded from face and hair drive it: one places the root, and the
 * other draws density, direction, gravity, length, thickness and twist values in a fixed order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "plugins/fur/fur_random.h"
#include "plugins/fur/generator.h"
#include "plugins/fur/tests/generator_fixture.h"

using LUtils::Vector;

namespace {

// Unit right triangle in the z = 0 plane; with all normals +z, a hair with no variation grows
// straight up.
const Vector kCorners[3] = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)};
const Vector kNormals[3] = {Vector(0, 0, 1), Vector(0, 0, 1), Vector(0, 0, 1)};

// Caller-owned output buffers; generateStrand writes one entry per knot, so n must be at least the
// generator's knot count.
struct Strand {
  std::vector<Vector> knots, a, b;
  explicit Strand(int n) : knots(n), a(n), b(n) {}
};

// With sides false, both side pointers are null, which selects the knots-only path.
bool make(const TestHairGenerator& g, int face, int hair, Strand& s, bool sides = true,
          const Vector* corners = kCorners, const Vector* normals = kNormals) {
  return g.generateStrand(face, hair, corners, normals, s.knots.data(),
                          sides ? s.a.data() : nullptr, sides ? s.b.data() : nullptr);
}

// Fixed expected values pin the exact root sampling, so any change to seeding or to the order of
// draws breaks this test.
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
      // The weights are barycentric: none negative, and they sum to 1 up to rounding.
      ASSERT_NEAR(w.x + w.y + w.z, 1.0f, 1e-6f);
      ASSERT_TRUE(make(g, face, hair, s, true, corners, normals));
      const Vector root = corners[0] * w.x + corners[1] * w.y + corners[2] * w.z;
      // Compared by bytes, so the generator must form the root with the same weighted sum in the
      // same order as the line above.
      ASSERT_EQ(std::memcmp(&root, &s.knots[0], sizeof root), 0);
    }
}

// Six knots spread over length 2 give five steps of 2 / 5 = 0.4, each straight along the +z
// normal.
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

// Tip width is thickness * max(1 - taper, 0.01), but a taper of 0.01 or less keeps the full width.
// Examples: taper 0.5 gives 0.05, taper 2 clamps to 0.01 * 0.1, and taper 0.005 stays at 0.1.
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

// With two knots, both ends take the one difference knots[1] - knots[0] as tangent, so both pairs
// of side vectors are perpendicular to it. The single step covers the whole length because n - 1 =
// 1.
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

// Each step moves length / (n - 1) = 4 / 8 = 0.5 along a renormalised direction, so bending
// changes where the knots go but not how far apart they are.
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

// Coincident first corners leave no first-edge direction, and collinear corners leave no face
// normal for the frame that direction variation uses.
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
    // Density 0 and -1 never exceed the random draw, and every comparison with NaN is false, so
    // all three reject.
    for (int hair = 0; hair < 50; ++hair) EXPECT_FALSE(make(gd, 1, hair, s)) << density;
  }
  dense.density = 1.5f;
  for (int hair = 0; hair < 50; ++hair) EXPECT_TRUE(make(gd, 1, hair, s));

  // Zero length or zero thickness.
  TestFurParams p;
  // A zero length fails the length floor, and 1e-7 falls below the 1e-6 thickness floor that
  // referenceStrand applies.
  p.length = 0.0f;
  TestHairGenerator g0(m, p);
  EXPECT_FALSE(make(g0, 0, 0, s));
  p = TestFurParams();
  p.thickness = 1e-7f;
  TestHairGenerator g1(m, p);
  EXPECT_FALSE(make(g1, 0, 0, s));
}

// Map answers are not clamped: a length or thickness that is not a finite number grows no
// hair, whether it comes from a map or from the parameters, and whether or not side vectors
// are asked for.
TEST(GenerateStrand, NonFiniteLengthOrThicknessGrowsNoHair) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float lengthMult, thicknessMult, length, thickness;
  };
  // The overflow cases multiply finite values into infinity: 3e38 times a length of about 10
  // exceeds the float maximum.
  const Case cases[] = {
      {"length map +inf", inf, 1.0f, 1.0f, 0.02f},
      {"length map -inf", -inf, 1.0f, 1.0f, 0.02f},
      {"length map NaN", nan, 1.0f, 1.0f, 0.02f},
      {"thickness map +inf", 1.0f, inf, 1.0f, 0.02f},
      {"thickness map -inf", 1.0f, -inf, 1.0f, 0.02f},
      {"thickness map NaN", 1.0f, nan, 1.0f, 0.02f},
      {"length +inf", 1.0f, 1.0f, inf, 0.02f},
      {"thickness +inf", 1.0f, 1.0f, 1.0f, inf},
      {"length map overflows", 3e38f, 1.0f, 10.0f, 0.02f},
      {"thickness map overflows", 1.0f, 3e38f, 1.0f, 10.0f},
  };
  for (const Case& c : cases) {
    TestHairMapper m;
    m.lengthMult = c.lengthMult;
    m.thicknessMult = c.thicknessMult;
    TestFurParams p;
    p.length = c.length;
    p.thickness = c.thickness;
    p.lengthVar = 0.3f;
    p.thicknessVar = 0.2f;
    TestHairGenerator g(m, p);
    Strand s(p.numKnots);
    for (int hair = 0; hair < 20; ++hair) {
      EXPECT_FALSE(make(g, 2, hair, s, true)) << c.what << ", hair " << hair;
      // The knots-only call must reject too, so the finiteness check cannot live only in the
      // side-vector code.
      EXPECT_FALSE(make(g, 2, hair, s, false)) << c.what << ", hair " << hair << ", knots only";
    }
  }
}

// The density draw is made before any other shape draw and changes none of them, so a kept hair is
// identical at half density. About 200 of 400 hairs should survive, hence the 150 to 250 band.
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

// Side vectors are computed after all knots, and their twist draw comes last, so asking for them
// cannot change a knot.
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

// The count is floor(area * perArea) + 1, clamped to 1 and kMaxHairsPerFace. For example, 2 * 1
// gives 3 and 10 * 0.25 = 2.5 gives 3. Negative, NaN and infinite products, including one that
// overflows, give 1 rather than the maximum. The 999998 and 999999 cases pin where the cap starts.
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

// ---------------------------------------------------------------------------------------
// The strand rule written out a second time, step by step on plain float triples, so that
// every operation's order and precision is checked against the routine bit for bit.

struct F3 {
  // A plain array, so each arithmetic step below is written out and its float rounding order is
  // explicit.
  float v[3];
};

F3 f3(const Vector& a) { return F3{{a.x, a.y, a.z}}; }
Vector vec(const F3& a) { return Vector(a.v[0], a.v[1], a.v[2]); }
F3 add(F3 a, F3 b) { return F3{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2]}}; }
F3 sub(F3 a, F3 b) { return F3{{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]}}; }
F3 scale(F3 a, float s) { return F3{{a.v[0] * s, a.v[1] * s, a.v[2] * s}}; }
F3 divide(F3 a, float s) { return F3{{a.v[0] / s, a.v[1] / s, a.v[2] / s}}; }
// Squares are summed in float in x, y, z order before the square root.
float norm(F3 a) { return std::sqrt(a.v[0] * a.v[0] + a.v[1] * a.v[1] + a.v[2] * a.v[2]); }
// Each component's two products are formed and subtracted in double, then rounded once to float;
// the generator must do the same to match bits.
F3 crossDouble(F3 a, F3 b) {
  F3 r;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    r.v[i] = static_cast<float>(static_cast<double>(a.v[j]) * b.v[k] -
                                static_cast<double>(a.v[k]) * b.v[j]);
  }
  return r;
}

bool referenceStrand(const LUtils::HairGenerator& gen, const HairMapper& map, int face, int hair,
                     const Vector corners[3], const Vector normals[3], Vector* knots,
                     Vector* sideA, Vector* sideB) {
  const int n = gen.getNumKnots();
  FurRandom root;
  root.seed(face, hair, 82093);
  // The first draw of each stream is discarded before any value is used.
  root.next();
  const float r1 = root.next(), r2 = root.next();
  // w2 = 1 - sqrt(r2), and q is recomputed as 1 - w2 so its rounding matches. Example: r2 = 0.25
  // gives q0 = 0.5, w2 = 0.5 and q = 0.5; then r1 = 0.4 gives w1 = 0.2 and w0 = 0.3, summing to 1.
  const float q0 = std::sqrt(r2), w2 = 1.0f - q0, q = 1.0f - w2, w1 = r1 * q, w0 = q - w1;
  const Vector bary(w0, w1, w2);
  const F3 V0 = f3(corners[0]), V1 = f3(corners[1]), V2 = f3(corners[2]);
  const F3 P0 = add(add(scale(V0, w0), scale(V1, w1)), scale(V2, w2));
  const F3 N = add(add(scale(f3(normals[0]), w0), scale(f3(normals[1]), w1)),
                   scale(f3(normals[2]), w2));
  FurRandom shape;
  shape.seed(face, hair, 84903249);
  shape.next();
  // Negated comparison, so a NaN density rejects.
  if (!(map.getDensity(face, bary, vec(P0), vec(N)) > shape.next())) return false;
  F3 D = f3(map.getInitialDir(face, bary, vec(P0), vec(N), corners));
  // Also rejects a NaN length, which would fail a plain < test.
  if (!(norm(D) >= 1e-8)) return false;
  D = divide(D, norm(D));
  const F3 B = f3(map.getBendDir(face, bary, vec(P0), vec(N), corners));
  const float dv = gen.getDirectionVar();
  // T lies along the first edge, W is the face normal from the two edges, and U = W x T lies in
  // the face, perpendicular to T.
  const F3 T = divide(sub(V1, V0), norm(sub(V1, V0)));
  const F3 W = crossDouble(sub(V2, V0), sub(V1, V0));
  F3 U = crossDouble(W, T);
  U = divide(U, norm(U));
  const float d2 = shape.next(), d3 = shape.next();
  // Direction variation shifts the bend direction by (d - 0.5) * dv along T and along U, centred
  // on zero.
  F3 Bv = add(add(B, scale(T, (d2 - 0.5f) * dv)), scale(U, (d3 - 0.5f) * dv));
  if (!(norm(Bv) >= 1e-8)) return false;
  Bv = divide(Bv, norm(Bv));
  const float gv = gen.getGravityVar();
  const F3 G = f3(gen.getGravity());
  // The gravity factor runs from 1 - gv upwards as the draw grows; with gv = 0 it is exactly 1.
  const float gf = 1.0f - gv + shape.next() * gv;
  const float gm = map.getGravityMult(face, bary, vec(P0), vec(N));
  // Gravity is divided by the step count because it is added once per knot.
  const F3 Gs = divide(scale(scale(G, gf), gm), static_cast<float>(n - 1));
  const float lv = gen.getLengthVar();
  const float L = gen.getLength();
  const float Lv = L * (1.0f - lv + shape.next() * lv);
  const float R = Lv * map.getLengthMult(face, bary, vec(P0), vec(Bv));
  const float bend = gen.getBend() * map.getBendMult(face, bary, vec(P0), vec(N));
  // Like the other floors, the negated test also rejects NaN.
  if (!(R >= 1e-12)) return false;
  const float tv = gen.getThicknessVar();
  const float th = gen.getThickness();
  const float d6 = shape.next();
  const float TH = th * (1.0f - tv + d6 * tv) * map.getThicknessMult(face, bary, vec(P0), vec(N));
  if (!(TH >= 1e-6)) return false;
  // The deflection bend * (gravity + bend direction - normal) is added to the direction at every
  // knot. When bend is 0 it is zero, and the hair stays along the initial direction.
  const F3 defl = scale(sub(add(Gs, Bv), N), bend);
  F3 dir = D, P = P0;
  for (int k = 0; k < n; ++k) {
    knots[k] = vec(P);
    dir = add(dir, defl);
    const float l = norm(dir);
    // Fails when the deflection cancels the current direction.
    if (!(l >= 1e-6)) return false;
    dir = divide(dir, l);
    // n knots at R / (n - 1) spacing make the polyline exactly R long.
    P = add(P, divide(scale(dir, R), static_cast<float>(n - 1)));
  }
  // The knots-only path stops before the twist draw, so it consumes one draw fewer.
  if (!sideA || !sideB) return true;
  const float theta = shape.next() * 2.0f * 3.1415927f;
  // The twist angle picks a starting reference direction in the span of the face's two edges.
  F3 prev = add(scale(sub(V1, V0), std::cos(theta)), scale(sub(V2, V0), std::sin(theta)));
  const float taper = gen.getTaper();
  const float tip = std::max(1.0f - taper, 0.01f);
  for (int k = 0; k < n; ++k) {
    // Central difference inside the strand; one-sided differences at the two ends.
    const int hi = k == n - 1 ? k : k + 1, lo = k == 0 ? 0 : (k == n - 1 ? k - 1 : k - 1);
    const F3 s = sub(f3(knots[hi]), f3(knots[lo]));
    // C = prev x s and E = s x C form a frame perpendicular to the tangent. Carrying E into the
    // next knot as prev keeps neighbouring frames aligned. A norm below 1e-6 is left unscaled
    // rather than divided.
    F3 C = crossDouble(prev, s);
    if (norm(C) >= 1e-6) C = divide(C, norm(C));
    F3 E = crossDouble(s, C);
    if (norm(E) >= 1e-6) E = divide(E, norm(E));
    float w = TH;
    // Linear taper from TH at the root to TH * tip at the last knot. Example: n = 5, k = 2 and
    // taper 0.5 give f = 0.5, tip = 0.5 and w = 0.75 * TH.
    if (!(taper <= 0.01)) {
      const float f = static_cast<float>(k) / static_cast<float>(n - 1);
      w = TH * (1.0f - f + f * tip);
    }
    sideA[k] = vec(scale(C, w));
    sideB[k] = vec(scale(E, w));
    prev = E;
  }
  return true;
}

// Maps that depend on every argument they are given, so that a lookup fed the wrong normal,
// point or weights gives a different strand.
class EveryArgumentMapper : public HairMapper {
 public:
  // Linear in every component, so a lookup handed a swapped point, normal or weight vector returns
  // a different value.
  static float mix(int face, const Vector& b, const Vector& p, const Vector& n) {
    return 0.01f * static_cast<float>(face % 7) + 0.3f * b.x - 0.2f * b.y + 0.1f * b.z +
           0.05f * p.x - 0.07f * p.y + 0.03f * p.z + 0.11f * n.x - 0.13f * n.y + 0.17f * n.z;
  }
  float getLengthMult(int f, const Vector& b, const Vector& p, const Vector& n) const override {
    return 1.0f + mix(f, b, p, n);
  }
  Vector getBendDir(int f, const Vector& b, const Vector& p, const Vector& n,
                    const Vector c[3]) const override {
    // The direction maps also read corners, so the corner array must reach them unchanged.
    return n + Vector(mix(f, b, p, n), 0.1f * c[1].x, -0.2f * c[2].y);
  }
  Vector getInitialDir(int f, const Vector& b, const Vector& p, const Vector& n,
                       const Vector c[3]) const override {
    return n + Vector(0.05f * c[2].z, mix(f, b, p, n), 0.1f);
  }
  float getBendMult(int f, const Vector& b, const Vector& p, const Vector& n) const override {
    return 0.8f + mix(f, b, p, n);
  }
  float getGravityMult(int f, const Vector& b, const Vector& p, const Vector& n) const override {
    return 1.2f - mix(f, b, p, n);
  }
  float getDensity(int f, const Vector& b, const Vector& p, const Vector& n) const override {
    return 0.8f + mix(f, b, p, n);
  }
  float getThicknessMult(int f, const Vector& b, const Vector& p, const Vector& n) const override {
    return 0.9f + mix(f, b, p, n);
  }
};

// The three sets are the defaults, a varied 8-knot set, and a 2-knot set whose taper of 0.01 sits
// exactly on the no-taper threshold. The two faces are the unit triangle and a skewed one with
// unequal normals, and the large face ids exercise seeding.
TEST(GenerateStrand, FollowsTheStepByStepRuleBitForBit) {
  TestHairMapper plain;
  EveryArgumentMapper everything;
  TestFurParams sets[3];
  sets[1].numKnots = 8;
  sets[1].bend = 0.35f;
  sets[1].taper = 0.7f;
  sets[1].lengthVar = 0.4f;
  sets[1].directionVar = 0.9f;
  sets[1].thicknessVar = 0.5f;
  sets[1].gravityVar = 0.6f;
  sets[1].gravity = Vector(0.3f, -0.4f, -2.0f);
  sets[2] = sets[1];
  sets[2].numKnots = 2;
  sets[2].taper = 0.01f;
  sets[2].length = 0.25f;
  const Vector corners[2][3] = {
      {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)},
      {Vector(1.5f, -2, 3), Vector(4, -1, 2.25f), Vector(0.5f, 3, -2)}};
  const Vector normals[2][3] = {
      {Vector(0, 0, 1), Vector(0, 0, 1), Vector(0, 0, 1)},
      {Vector(0.2f, 0.1f, 1), Vector(0, 1.5f, 0.3f), Vector(0.7f, 0, 0.6f)}};
  int accepted = 0, compared = 0;
  for (const TestFurParams& p : sets)
    for (const HairMapper* m : {static_cast<const HairMapper*>(&plain),
                                static_cast<const HairMapper*>(&everything)}) {
      TestHairGenerator g(*m, p);
      Strand ours(p.numKnots), ref(p.numKnots);
      for (int c = 0; c < 2; ++c)
        for (int face : {0, 1, 5, 77, 4096, 123457})
          for (int hair = 0; hair < 40; ++hair) {
            const bool a = make(g, face, hair, ours, true, corners[c], normals[c]);
            const bool b = referenceStrand(g, *m, face, hair, corners[c], normals[c],
                                           ref.knots.data(), ref.a.data(), ref.b.data());
            // Acceptance must agree before any bytes are compared.
            ASSERT_EQ(a, b) << face << " " << hair;
            ++compared;
            if (!a) continue;
            ++accepted;
            const size_t bytes = sizeof(Vector) * p.numKnots;
            ASSERT_EQ(std::memcmp(ours.knots.data(), ref.knots.data(), bytes), 0) << face << " " << hair;
            ASSERT_EQ(std::memcmp(ours.a.data(), ref.a.data(), bytes), 0) << face << " " << hair;
            ASSERT_EQ(std::memcmp(ours.b.data(), ref.b.data(), bytes), 0) << face << " " << hair;
          }
    }
  // Requires most strands to be accepted, so the bitwise comparison covers real output and not
  // just rejections.
  EXPECT_GT(accepted, compared / 2);
}

}  // namespace
