// Properties of the ribbon math: hits lie on the ribbon, rays through the ribbon hit it,
// boxes and split boxes hold everything on their side, normals are always defined.
#include "plugins/fur/hair_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace hairgeom;

namespace {

float uni(std::mt19937& rng, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

Vec3 randomUnit(std::mt19937& rng) {
  for (;;) {
    Vec3 v{uni(rng, -1, 1), uni(rng, -1, 1), uni(rng, -1, 1)};
    const float l = length(v);
    if (l > 0.1f && l <= 1.0f) return v * (1.0f / l);
  }
}

Vec3 normalized(Vec3 v) { return v * (1.0f / length(v)); }

// A hair shaped like the generator's: a bent polyline with two perpendicular side vectors
// per knot whose length is the (tapering) half-width.
struct TestStrand {
  std::vector<Vec3> knots, sideA, sideB;
  Segment segment(int k) const {
    return Segment{knots[k], sideA[k], sideB[k], knots[k + 1], sideA[k + 1], sideB[k + 1]};
  }
};

TestStrand makeStrand(std::mt19937& rng, int n, float bend = 0.3f) {
  TestStrand s;
  Vec3 p{uni(rng, -1, 1), uni(rng, -1, 1), uni(rng, -1, 1)};
  Vec3 dir = randomUnit(rng);
  const Vec3 pull = randomUnit(rng) * bend;
  const float seg = uni(rng, 0.05f, 0.5f);
  for (int k = 0; k < n; ++k) {
    s.knots.push_back(p);
    dir = normalized(dir + pull * (1.0f / static_cast<float>(n)));
    p = p + dir * seg;
  }
  const float width = seg * uni(rng, 0.02f, 0.3f);
  Vec3 prev = randomUnit(rng);
  for (int k = 0; k < n; ++k) {
    const Vec3 t = k == 0 ? s.knots[1] - s.knots[0]
                          : (k == n - 1 ? s.knots[k] - s.knots[k - 1] : s.knots[k + 1] - s.knots[k - 1]);
    const Vec3 c = normalized(crossD(prev, t));
    const Vec3 e = normalized(crossD(t, c));
    const float w = width * (1.0f - 0.5f * static_cast<float>(k) / static_cast<float>(n - 1));
    s.sideA.push_back(c * w);
    s.sideB.push_back(e * w);
    prev = e;
  }
  return s;
}

float halfWidth(Vec3 a, Vec3 b) { return std::sqrt((length2(a) + length2(b)) * 0.5f); }

// Distance from x to the segment p0-p1.
float distanceToSegment(Vec3 x, Vec3 p0, Vec3 p1) {
  const Vec3 d = p1 - p0;
  float f = dot(x - p0, d) / length2(d);
  f = std::min(1.0f, std::max(0.0f, f));
  return length(x - (p0 + d * f));
}

// Distance from x to the triangle (a, b, c), by projecting onto its plane and clamping to
// the edges.
float distanceToTriangle(Vec3 x, Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 n = cross(b - a, c - a);
  const float nl = length(n);
  if (nl == 0) return std::min(distanceToSegment(x, a, b), distanceToSegment(x, b, c));
  const Vec3 un = n * (1.0f / nl);
  const Vec3 p = x - un * dot(x - a, un);
  const bool inside = dot(cross(b - a, p - a), n) >= 0 && dot(cross(c - b, p - b), n) >= 0 &&
                      dot(cross(a - c, p - c), n) >= 0;
  if (inside) return std::fabs(dot(x - a, un));
  return std::min({distanceToSegment(x, a, b), distanceToSegment(x, b, c), distanceToSegment(x, c, a)});
}

RibbonRay rayTowards(Vec3 origin, Vec3 target) {
  return RibbonRay{origin, target - origin, 0.0, 1e30, 1e30};
}

Vec3 hitPoint(const RibbonRay& r, double t) {
  return Vec3{static_cast<float>(r.origin.x + r.dir.x * t), static_cast<float>(r.origin.y + r.dir.y * t),
              static_cast<float>(r.origin.z + r.dir.z * t)};
}

bool intersect(bool moving, const Segment& s, const RibbonRay& r, RibbonHit& h) {
  return moving ? intersectMovingRibbon(s, r, h) : intersectStaticRibbon(s, r, false, 0.0, h);
}

// A point inside the ribbon at (u, v) as seen along direction r.
Vec3 ribbonPoint(const Segment& s, Vec3 r, float u, float v) {
  float q0, q1;
  const Vec3 d = s.p1 - s.p0;
  const Vec3 e0 = halfWidthVector(s.a0, s.b0, d, r, q0);
  const Vec3 e1 = halfWidthVector(s.a1, s.b1, d, r, q1);
  return (1.0f - v) * (s.p0 + u * e0) + v * (s.p1 + u * e1);
}

}  // namespace

// Every hit of a random ray lies in the ribbon's plane, no further from the axis than the
// half-width, with u and v in range; both the static and the moving test.
TEST(HairRibbon, HitsLieOnTheRibbon) {
  std::mt19937 rng(7);
  int hits[2] = {0, 0};
  for (int iter = 0; iter < 20000; ++iter) {
    const TestStrand st = makeStrand(rng, 2 + iter % 7);
    const int k = static_cast<int>(rng() % (st.knots.size() - 1));
    const Segment s = st.segment(k);
    const float hw = std::max(halfWidth(s.a0, s.b0), halfWidth(s.a1, s.b1));
    const Vec3 target = axisPoint(s.p0, s.p1, uni(rng, -0.2f, 1.2f)) + randomUnit(rng) * (hw * uni(rng, 0, 2));
    const Vec3 origin = target + randomUnit(rng) * uni(rng, 0.5f, 20.0f);
    const RibbonRay ray = rayTowards(origin, target);
    for (int moving = 0; moving < 2; ++moving) {
      RibbonHit h;
      if (!intersect(moving, s, ray, h)) continue;
      ++hits[moving];
      ASSERT_TRUE(std::isfinite(h.u) && std::isfinite(h.v) && std::isfinite(h.distance));
      ASSERT_GE(h.u, -1.0f - 1e-4f);
      ASSERT_LE(h.u, 1.0f + 1e-4f);
      ASSERT_GE(h.v, -1e-4f);
      ASSERT_LE(h.v, 1.0f + 1e-4f);
      ASSERT_GE(h.distance, 0.0);
      // The static test reports the plane; the moving one steps in front of it by at most
      // the local half-width.
      const Vec3 x = hitPoint(ray, h.distance);
      const float tol = 1e-4f * (1.0f + length(origin - target));
      EXPECT_LE(distanceToSegment(x, s.p0, s.p1), hw * 1.001f + tol) << iter;
      if (!moving) {
        // On one of the ribbon's two triangles.
        const Vec3 c0p = s.p0 + h.e0, c0m = s.p0 - h.e0, c1p = s.p1 + h.e1, c1m = s.p1 - h.e1;
        const float d1 = distanceToTriangle(x, c0p, c1p, c1m), d2 = distanceToTriangle(x, c1m, c0m, c0p);
        EXPECT_LE(std::min(d1, d2), tol) << iter;
      }
      ASSERT_TRUE(finite(h.e0) && finite(h.e1));
    }
  }
  EXPECT_GT(hits[0], 3000);
  EXPECT_GT(hits[1], 3000);
}

// Rays aimed at points strictly inside the ribbon hit it, at about the aimed u and v: no
// holes at the hair's edges.
TEST(HairRibbon, RaysThroughTheRibbonHit) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 20000; ++iter) {
    const TestStrand st = makeStrand(rng, 2 + iter % 7, 0.1f);
    const int k = static_cast<int>(rng() % (st.knots.size() - 1));
    const Segment s = st.segment(k);
    const Vec3 d = normalized(s.p1 - s.p0);
    Vec3 r = randomUnit(rng);
    if (std::fabs(dot(r, d)) > 0.8f) continue;  // not nearly along the hair
    r = r * uni(rng, 0.1f, 10.0f);
    const float u = uni(rng, -0.97f, 0.97f), v = uni(rng, 0.02f, 0.98f);
    const Vec3 target = ribbonPoint(s, r, u, v);
    const Vec3 origin = target - r * uni(rng, 2.0f, 50.0f);
    const RibbonRay ray{origin, r, 0.0, 1e30, 1e30};
    for (int moving = 0; moving < 2; ++moving) {
      RibbonHit h;
      ASSERT_TRUE(intersect(moving, s, ray, h)) << iter << " moving " << moving << " u " << u << " v " << v;
      // v weighs the distances to the two short edges by their lengths.
      const float w0 = halfWidth(s.a0, s.b0), w1 = halfWidth(s.a1, s.b1);
      EXPECT_NEAR(h.u, u, 0.03f) << iter;
      EXPECT_NEAR(h.v, w0 * v / (w0 * v + w1 * (1.0f - v)), 0.03f) << iter;
    }
  }
}

// Each case names one ray against a straight unit segment along x of half-width 0.1 whose
// ribbon faces a ray coming down the z axis.
TEST(HairRibbon, EdgeCases) {
  const Segment s{{0, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}, {1, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}};
  const Vec3 down{0, 0, -1};
  struct Case {
    const char* name;
    Vec3 origin, dir;
    double start, end, distance;
    bool hit;
    float u, v;
  } cases[] = {
      {"middle", {0.5f, 0, 5}, down, 0, 100, 100, true, 0, 0.5f},
      {"near + edge", {0.5f, 0.0999f, 5}, down, 0, 100, 100, true, 0, 0.5f},
      {"outside the width", {0.5f, 0.1001f, 5}, down, 0, 100, 100, false, 0, 0},
      {"before knot 0", {-0.001f, 0, 5}, down, 0, 100, 100, false, 0, 0},
      {"near knot 1", {0.999f, 0, 5}, down, 0, 100, 100, true, 0, 0.999f},
      {"interval reversed", {0.5f, 0, 5}, down, 100, 0, 100, true, 0, 0.5f},
      {"plane at range end", {0.5f, 0, 5}, down, 0, 5, 100, false, 0, 0},
      {"plane at range start", {0.5f, 0, 5}, down, 5, 10, 100, false, 0, 0},
      {"plane at current distance", {0.5f, 0, 5}, down, 0, 100, 5, false, 0, 0},
      {"behind the origin", {0.5f, 0, -5}, down, 0, 100, 100, false, 0, 0},
      {"along the hair", {-5, 0, 0}, {1, 0, 0}, 0, 100, 100, false, 0, 0},
      {"parallel to the ribbon plane", {0.5f, 0.05f, 5}, {1, 0, 0}, 0, 100, 100, false, 0, 0},
  };
  for (const Case& c : cases) {
    const RibbonRay ray{c.origin, c.dir, c.start, c.end, c.distance};
    for (int moving = 0; moving < 2; ++moving) {
      RibbonHit h;
      const bool hit = intersect(moving, s, ray, h);
      EXPECT_EQ(hit, c.hit) << c.name << " moving " << moving;
      if (hit && c.hit) {
        EXPECT_NEAR(h.v, c.v, 1e-4f) << c.name;
        if (c.u == 0 && c.origin.y == 0) {
          EXPECT_NEAR(h.u, 0.0f, 1e-5f) << c.name;
        }
        ASSERT_TRUE(finite(h.e0) && finite(h.e1));
        EXPECT_NEAR(length(h.e0), 0.1f, 1e-5f) << c.name;
      }
    }
  }
  // The + and - edges give u of +1 and -1 (the side depends on the ray, so compare both).
  RibbonHit a, b;
  ASSERT_TRUE(intersectStaticRibbon(s, {{0.5f, 0.09999f, 5}, down, 0, 100, 100}, false, 0, a));
  ASSERT_TRUE(intersectStaticRibbon(s, {{0.5f, -0.09999f, 5}, down, 0, 100, 100}, false, 0, b));
  EXPECT_NEAR(std::fabs(a.u), 1.0f, 1e-3f);
  EXPECT_NEAR(a.u, -b.u, 1e-3f);
  // The moving hit lies in front of the plane by the depth of a round hair, and the reported
  // distance never leaves the searched interval.
  RibbonHit m;
  ASSERT_TRUE(intersectMovingRibbon(s, {{0.5f, 0, 5}, down, 0, 100, 100}, m));
  EXPECT_NEAR(m.distance, 5.0 - 0.1, 1e-5);
  ASSERT_TRUE(intersectMovingRibbon(s, {{0.5f, 0, 5}, {0, 0, -20}, 0, 100, 100}, m));
  EXPECT_NEAR(m.distance, 0.25 - 0.1 / 20, 1e-6);
  ASSERT_TRUE(intersectMovingRibbon(s, {{0.5f, 0, 0.05f}, down, 0.03, 100, 100}, m));
  EXPECT_GE(m.distance, 0.03);
}

TEST(HairRibbon, SelfHitGuardOfTheStaticTest) {
  const Segment s{{0, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}, {1, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}};
  const RibbonRay ray{{0.5f, 0, 5}, {0, 0, -1}, 0, 100, 100};
  RibbonHit h;
  EXPECT_FALSE(intersectStaticRibbon(s, ray, true, 5.0, h));
  EXPECT_FALSE(intersectStaticRibbon(s, ray, true, 4.99995, h));  // within the 0.0001 tolerance
  EXPECT_TRUE(intersectStaticRibbon(s, ray, true, 4.9998, h));
  EXPECT_TRUE(intersectStaticRibbon(s, ray, false, 0.0, h));
}

// Without width there is nothing to hit and nothing divides 0 by 0; a ribbon twisted so that
// the ray crosses both triangles is a miss for both tests.
TEST(HairRibbon, DegenerateRibbonsMiss) {
  const Vec3 z{0, 0, 0};
  const Segment thin{{0, 0, 0}, z, z, {1, 0, 0}, z, z};
  const RibbonRay ray{{0.5f, 0, 5}, {0, 0, -1}, 0, 100, 100};
  RibbonHit h;
  EXPECT_FALSE(intersectStaticRibbon(thin, ray, false, 0, h));
  EXPECT_FALSE(intersectMovingRibbon(thin, ray, h));
  // Seen along its axis.
  const RibbonRay along{{-5, 0, 0}, {1, 0, 0}, 0, 100, 100};
  EXPECT_FALSE(intersectStaticRibbon(thin, along, false, 0, h));
  EXPECT_FALSE(intersectMovingRibbon(thin, along, h));
  // Twisted: the side vectors at the far knot point the other way, so the quadrilateral's
  // long edges cross in the middle.
  const Segment twisted{{0, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}, {1, 0, 0}, {0, -0.1f, 0}, {0, 0, -0.1f}};
  // The tangent A x B is the same at both knots, but the half-width vectors T x R are equal
  // too; twist the ribbon by hand through tangents of opposite sense instead.
  const Segment twisted2{{0, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}, {1, 0, 0}, {0, 0, 0.1f}, {0, 0.1f, 0}};
  EXPECT_TRUE(intersectStaticRibbon(twisted, {{0.5f, 0.05f, 5}, {0, 0, -1}, 0, 100, 100}, false, 0, h));
  EXPECT_FALSE(intersectStaticRibbon(twisted2, {{0.5f, 0.01f, 5}, {0, 0, -1}, 0, 100, 100}, false, 0, h));
  EXPECT_FALSE(intersectMovingRibbon(twisted2, {{0.5f, 0.01f, 5}, {0, 0, -1}, 0, 100, 100}, h));
}

// Boxes of the eight corners hold every hit point; split boxes hold every hit point on
// their side of the plane.
TEST(HairRibbon, BoxesAndSplitBoxesHoldEveryHit) {
  std::mt19937 rng(5);
  int checked = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    const TestStrand st = makeStrand(rng, 2 + iter % 4);
    const Segment s = st.segment(0);
    Box box = emptyBox();
    extendSquare(box, s.p0, s.a0, s.b0);
    extendSquare(box, s.p1, s.a1, s.b1);
    const int axis = iter % 3;
    const float pos = box.min[axis] + (box.max[axis] - box.min[axis]) * uni(rng, -0.1f, 1.1f);
    Box left = emptyBox(), right = emptyBox();
    splitSegmentPrism(s.p0, s.a0, s.b0, s.p1, s.a1, s.b1, axis, pos, left, right);
    finishSplit(left, right, axis, pos);
    for (int r = 0; r < 10; ++r) {
      const Vec3 dir = randomUnit(rng);
      const Vec3 target = ribbonPoint(s, dir, uni(rng, -1, 1), uni(rng, 0, 1));
      const RibbonRay ray{target - dir * 5.0f, dir, 0, 1e30, 1e30};
      RibbonHit h;
      if (!intersectStaticRibbon(s, ray, false, 0, h)) continue;
      ++checked;
      const Vec3 x = hitPoint(ray, h.distance);
      const float tol = 1e-5f;
      const Vec3 corners[4] = {s.p0 + h.e0, s.p0 - h.e0, s.p1 + h.e1, s.p1 - h.e1};
      for (const Vec3& c : corners) EXPECT_TRUE(contains(box, c, tol)) << iter;
      EXPECT_TRUE(contains(box, x, tol)) << iter;
      if (coord(x, axis) <= pos - tol) {
        EXPECT_TRUE(contains(left, x, tol)) << iter;
      }
      if (coord(x, axis) >= pos + tol) {
        EXPECT_TRUE(contains(right, x, tol)) << iter;
      }
    }
  }
  EXPECT_GT(checked, 10000);
}

// Clipping only the four long edges loses the part of a knot's cross-section that the plane
// cuts: here the square at knot 0 straddles the plane and the long edges leave it at once.
TEST(HairRibbon, SplitHoldsACutCrossSection) {
  // A segment along +x whose square at knot 0 is tilted so that its corners reach x = +-0.1.
  const Vec3 p0{0, 0, 0}, a{0.1f, 0.1f, 0}, b{0, 0, 0.1f}, p1{10, 0, 0};
  Box left = emptyBox(), right = emptyBox();
  splitSegmentPrism(p0, a, b, p1, a, b, 0, 0.05f, left, right);
  finishSplit(left, right, 0, 0.05f);
  // The point of the square on the plane x = 0.05 between corners (-a+b) and (+a+b).
  const Vec3 cut = p0 + a * 0.5f + b;
  EXPECT_TRUE(contains(left, cut, 1e-6f));
  EXPECT_TRUE(contains(right, cut, 1e-6f));
  EXPECT_FLOAT_EQ(left.max[0], 0.05f);
  EXPECT_FLOAT_EQ(right.min[0], 0.05f);
  // Nothing on one side: that box stays empty apart from the coordinate set to the plane.
  Box l2 = emptyBox(), r2 = emptyBox();
  splitSegmentPrism(p0, a, b, p1, a, b, 0, 20.0f, l2, r2);
  finishSplit(l2, r2, 0, 20.0f);
  EXPECT_FALSE(isEmpty(l2));
  EXPECT_TRUE(isEmpty(r2));
  EXPECT_EQ(r2.min[0], 20.0f);
}

// The moving split classifies by the selected half and carries the interval.
TEST(HairRibbon, MovingSplit) {
  const Vec3 base[2] = {{0, 0, 0}, {2, 0, 0}};
  const Vec3 vel[2] = {{1, 0, 0}, {-1, 0, 0}};
  MovingBox left = emptyMovingBox(), right = emptyMovingBox();
  splitMovingHull(base, vel, 2, 0, 0, 1.0f, 0.5f, 0.25f, left, right);
  EXPECT_EQ(left.time[0], 0.25f);
  EXPECT_EQ(left.time[1], 0.5f);
  EXPECT_FLOAT_EQ(left.half[0].max[0], 1.0f);  // the crossing point, base 1 and velocity 0
  EXPECT_FLOAT_EQ(left.half[1].min[0], 0.0f);
  EXPECT_FLOAT_EQ(left.half[1].max[0], 1.0f);
  EXPECT_FLOAT_EQ(right.half[1].min[0], -1.0f);
  int half, axis;
  EXPECT_TRUE(decodeSplit(6, half, axis));
  EXPECT_EQ(half, 1);
  EXPECT_EQ(axis, 2);
  EXPECT_FALSE(decodeSplit(3, half, axis));
  EXPECT_FALSE(decodeSplit(8, half, axis));
  EXPECT_FALSE(decodeSplit(-1, half, axis));
}

// Normals are finite, face the ray, are about unit length unless flat normals are asked for, and
// fall back to a defined direction when the ray runs along the hair or the sides collapse.
TEST(HairRibbon, NormalsAreAlwaysDefined) {
  std::mt19937 rng(3);
  for (int iter = 0; iter < 5000; ++iter) {
    const TestStrand st = makeStrand(rng, 3);
    Segment s = st.segment(iter % 2);
    Vec3 r = randomUnit(rng);
    switch (iter % 5) {
      case 1: r = cross(s.a0, s.b0); break;  // along the tangent at knot k
      case 2: s.a0 = s.b0 = s.a1 = s.b1 = Vec3{0, 0, 0}; break;
      case 3: r = s.p1 - s.p0; break;  // along the segment
      case 4: s.a1 = s.b1 = Vec3{0, 0, 0}; break;
      default: break;
    }
    float q;
    const Vec3 e0 = halfWidthVector(s.a0, s.b0, s.p1 - s.p0, r, q);
    const Vec3 e1 = halfWidthVector(s.a1, s.b1, s.p1 - s.p0, r, q);
    const float u = uni(rng, -1.0001f, 1.0001f), v = uni(rng, 0, 1);
    for (int flat = 0; flat < 2; ++flat) {
      const Vec3 n = shadingNormal(s, r, u, v, e0, e1, flat != 0);
      ASSERT_TRUE(finite(n)) << iter;
      EXPECT_LE(dot(n, r), 1e-4f * length(r)) << iter;
      if (!flat && iter % 5 == 0) {
        // The bent normal is a blend and only about unit length on a curved hair.
        EXPECT_NEAR(length(n), 1.0f, 0.2f) << iter;
      }
    }
    const Vec3 g = geometricNormal(s.p0, s.p1, r);
    ASSERT_TRUE(finite(g));
    EXPECT_GT(length2(g), 0.0f);
    EXPECT_LE(dot(g, r), 1e-4f * length(g));
  }
  // Flat normals do not depend on u; round ones do.
  const Segment s{{0, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}, {1, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}};
  const Vec3 r{0, 0, -1}, e{0, 0.1f, 0};
  const Vec3 f1 = shadingNormal(s, r, -0.5f, 0.3f, e, e, true), f2 = shadingNormal(s, r, 0.9f, 0.3f, e, e, true);
  EXPECT_EQ(f1.x, f2.x);
  EXPECT_EQ(f1.y, f2.y);
  EXPECT_EQ(f1.z, f2.z);
  const Vec3 n0 = shadingNormal(s, r, 0.0f, 0.3f, e, e, false);
  const Vec3 n1 = shadingNormal(s, r, 1.0f, 0.3f, e, e, false);
  EXPECT_NEAR(n0.z, 1.0f, 1e-6f);
  EXPECT_NEAR(n1.y, 1.0f, 1e-6f);
  const Vec3 g = geometricNormal(s.p0, s.p1, r);
  EXPECT_GT(g.z, 0.0f);
}

TEST(HairRibbon, CoordinateAlongTheHair) {
  EXPECT_EQ(hairW(0, 5, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(hairW(3, 5, 1.0f), 0.8f);
  EXPECT_FLOAT_EQ(hairW(1, 4, 0.5f), 0.375f);
}
