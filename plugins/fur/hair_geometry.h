// Geometry of hair ribbons: the math shared by the segment lines, strands and faces.
//
// A hair segment between two knots is intersected as a flat ribbon through its axis that
// turns to face the ray; its width at each knot is the hair's half-width there. Everything
// here works on plain float triples and boxes so that it can be tested without the renderer.
// Compiled with floating-point contraction off: the same inputs give the same bits on every
// thread and in every inlined copy.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/renderer/vector.h"

namespace hairgeom {

using Vec3 = LUtils::Vector;
using Box = LUtils::StaticBox;
using MovingBox = LUtils::MovingBox;
using LUtils::cross;
using LUtils::crossD;
using LUtils::dot;
using LUtils::length;

inline float length2(Vec3 a) { return dot(a, a); }
inline float coord(Vec3 a, int axis) { return a[axis]; }
inline bool finite(Vec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

inline double dotD(Vec3 a, Vec3 b) {
  return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y +
         static_cast<double>(a.z) * b.z;
}

// ---------------------------------------------------------------------------------------
// Boxes

inline Box emptyBox() { return Box(); }
inline bool isEmpty(const Box& b) { return b.isEmpty(); }
inline void extend(Box& b, Vec3 p) { b.add(p); }

inline bool contains(const Box& b, Vec3 p, float tolerance = 0.0f) {
  for (int i = 0; i < 3; ++i)
    if (p[i] < b.min[i] - tolerance || p[i] > b.max[i] + tolerance) return false;
  return true;
}

inline MovingBox emptyMovingBox() { return MovingBox(); }

// The four corners P ± A ± B of a hair's cross-section square, in the order
// (+,+), (-,-), (+,-), (-,+). The ribbon, which reaches the half-width in every direction
// across the hair, stays inside this square.
inline void squareCorners(Vec3 p, Vec3 a, Vec3 b, Vec3 out[4]) {
  out[0] = p + a + b;
  out[1] = p - a - b;
  out[2] = p + a - b;
  out[3] = p - a + b;
}

inline void extendSquare(Box& box, Vec3 p, Vec3 a, Vec3 b) {
  Vec3 c[4];
  squareCorners(p, a, b, c);
  for (const Vec3& q : c) extend(box, q);
}

// Splits the convex hull of the given points by the plane coord[axis] = position. Points on
// or behind the plane go to `left`, on or in front of it to `right`, and every pair of points
// on opposite sides adds its crossing point to both: the hull's edges are among those pairs,
// so each box holds the whole part of the hull on its side.
inline void splitHull(const Vec3* pts, int count, int axis, float position, Box& left, Box& right) {
  for (int i = 0; i < count; ++i) {
    const float d = coord(pts[i], axis) - position;
    if (d <= 0) extend(left, pts[i]);
    if (d >= 0) extend(right, pts[i]);
  }
  for (int i = 0; i < count; ++i) {
    const float di = coord(pts[i], axis) - position;
    for (int j = i + 1; j < count; ++j) {
      const float dj = coord(pts[j], axis) - position;
      if (static_cast<double>(di) * dj < 0) {
        const Vec3 cut = pts[i] - (pts[j] - pts[i]) * (di / (dj - di));
        extend(left, cut);
        extend(right, cut);
      }
    }
  }
}

// The same for moving points, each a pair (base, velocity). `half` selects which part gives
// the coordinate that is compared with the position; a crossing pair is interpolated with
// the same fraction in both parts, and a box that receives a point takes the interval.
inline void addMovingPoint(MovingBox& b, Vec3 base, Vec3 vel, float t0, float t1) {
  b.add(base, vel);
  b.addTime(t0, t1);
}

inline void splitMovingHull(const Vec3* base, const Vec3* vel, int count, int half, int axis,
                            float position, float t0, float t1, MovingBox& left,
                            MovingBox& right) {
  const Vec3* key = half == 0 ? base : vel;
  for (int i = 0; i < count; ++i) {
    const float d = coord(key[i], axis) - position;
    if (d <= 0) addMovingPoint(left, base[i], vel[i], t0, t1);
    if (d >= 0) addMovingPoint(right, base[i], vel[i], t0, t1);
  }
  for (int i = 0; i < count; ++i) {
    const float di = coord(key[i], axis) - position;
    for (int j = i + 1; j < count; ++j) {
      const float dj = coord(key[j], axis) - position;
      if (static_cast<double>(di) * dj < 0) {
        const float f = di / (dj - di);
        const Vec3 b = base[i] - (base[j] - base[i]) * f;
        const Vec3 v = vel[i] - (vel[j] - vel[i]) * f;
        addMovingPoint(left, b, v, t0, t1);
        addMovingPoint(right, b, v, t0, t1);
      }
    }
  }
}

// Splits the prism of one segment: the cross-section squares at its two knots.
inline void splitSegmentPrism(Vec3 p0, Vec3 a0, Vec3 b0, Vec3 p1, Vec3 a1, Vec3 b1, int axis,
                              float position, Box& left, Box& right) {
  Vec3 c[8];
  squareCorners(p0, a0, b0, c);
  squareCorners(p1, a1, b1, c + 4);
  splitHull(c, 8, axis, position, left, right);
}

inline void finishSplit(Box& left, Box& right, int axis, float position) {
  left.max[axis] = position;
  right.min[axis] = position;
}

// A split code of a moving box is 4 * half + axis; false for a code no box has.
inline bool decodeSplit(int code, int& half, int& axis) {
  half = code >> 2;
  axis = code & 3;
  return code >= 0 && half <= 1 && axis <= 2;
}

// Starts the split of a primitive's box: both halves empty, or, for an axis or code that no
// box has, both the primitive's whole box (and false: nothing more to do).
template <class Prim>
bool beginSplit(const Prim& prim, int axis, Box& left, Box& right) {
  if (!Box::validSplitAxis(axis)) {
    prim.getBBox(left);
    right = left;
    return false;
  }
  left.init();
  right.init();
  return true;
}

template <class Prim>
bool beginSplit(const Prim& prim, int code, int& half, int& axis, MovingBox& left, MovingBox& right) {
  if (!decodeSplit(code, half, axis)) {
    prim.getBBox(left);
    right = left;
    return false;
  }
  left.init();
  right.init();
  return true;
}

inline void finishSplit(MovingBox& left, MovingBox& right, int half, int axis, float position) {
  left.half[half].max[axis] = position;
  right.half[half].min[axis] = position;
}

// ---------------------------------------------------------------------------------------
// Ribbon intersection

// One segment's geometry at the time of the ray: knots P0, P1 and their cross-section vectors.
struct Segment {
  Vec3 p0, a0, b0;
  Vec3 p1, a1, b1;
};

struct RibbonRay {
  Vec3 origin;
  Vec3 dir;
  double rangeStart, rangeEnd;  // the searched interval, in either order
  double distance;              // nearest hit so far
};

struct RibbonHit {
  double distance;
  float u, v;
  Vec3 e0, e1;  // half-width vectors at the two knots as reported to the renderer
};

// True when a x b is too short against |a||b| to give a direction: the two are parallel to
// within about 1e-4 radians, where float rounding starts to dominate the product.
inline bool nearlyParallel(Vec3 axb, Vec3 a, Vec3 b) {
  const float l2 = length2(axb);
  return !(l2 > 1e-8f * length2(a) * length2(b)) || !std::isfinite(l2);
}

// Half-width vector at one knot: perpendicular to the hair tangent T = A x B and to the ray,
// as long as the ribbon's half-width sqrt((|A|^2 + |B|^2) / 2). When the ray runs along the
// knot's tangent the segment's own direction takes its place, so the vector never turns into
// 0/0, and when that too runs along the ray the vector is zero; a knot without width keeps
// the (zero) unnormalised product.
inline Vec3 halfWidthVector(Vec3 a, Vec3 b, Vec3 d, Vec3 r, float& q) {
  q = (length2(a) + length2(b)) * 0.5f;
  const Vec3 t = cross(a, b);
  Vec3 e = cross(t, r);
  if (q > 0) {
    if (nearlyParallel(e, t, r)) {
      e = cross(d, r);
      if (nearlyParallel(e, d, r)) return Vec3{0, 0, 0};  // no direction across the ray
    }
    const float len2 = length2(e);
    if (len2 > 0) e = e * (std::sqrt(q) / std::sqrt(len2));
  }
  return e;
}

// The part both ribbon tests share: the ribbon's quadrilateral, whose corners sit at the
// half-width vectors on either side of the two knots, and its five edge values seen from the
// ray origin (triple products with the ray direction).
struct RibbonEdges {
  Vec3 e0v, e1v;
  float q0, q1;
  Vec3 c0p, c1p, c1m, c0m;  // corners relative to the ray origin
  float eP, eM, eD, e0, e1;
};

// A ray that runs along the segment (or parallel to the plane through it that faces the
// ray, which is the same thing) sees no ribbon.
inline bool facesRibbon(const Segment& s, Vec3 r) {
  const Vec3 d = s.p1 - s.p0;
  const Vec3 n = crossD(d, crossD(r, d));
  const double den = dotD(n, r);
  return den != 0 && std::isfinite(den);
}

inline void ribbonEdges(const Segment& s, const RibbonRay& ray, RibbonEdges& g) {
  const Vec3 d = s.p1 - s.p0;
  const Vec3 r = ray.dir;
  g.e0v = halfWidthVector(s.a0, s.b0, d, r, g.q0);
  g.e1v = halfWidthVector(s.a1, s.b1, d, r, g.q1);
  const Vec3 c0 = s.p0 - ray.origin, c1 = s.p1 - ray.origin;
  g.c0p = c0 + g.e0v;
  g.c1p = c1 + g.e1v;
  g.c1m = c1 - g.e1v;
  g.c0m = c0 - g.e0v;
  g.eP = static_cast<float>(dotD(r, crossD(g.c0p, g.c1p)));
  g.eM = static_cast<float>(dotD(r, crossD(g.c1m, g.c0m)));
  g.eD = static_cast<float>(dotD(r, crossD(g.c1m, g.c0p)));
  g.e0 = static_cast<float>(dotD(r, crossD(g.c0m, g.c0p)));
  g.e1 = static_cast<float>(dotD(r, crossD(g.c1p, g.c1m)));
}

// Quick rejection: seen along the ray, the ribbon lies within its largest half-width of the
// segment's axis, so a ray that passes further from the axis cannot hit (a small margin keeps
// the test on the safe side of rounding).
inline bool nearAxis(const Segment& s, const RibbonRay& ray) {
  const Vec3 r = ray.dir;
  const float rr = length2(r);
  if (!(rr > 0)) return false;
  const Vec3 w0 = s.p0 - ray.origin, w1 = s.p1 - ray.origin;
  const Vec3 q0 = w0 - r * (dot(w0, r) / rr), q1 = w1 - r * (dot(w1, r) / rr);
  const Vec3 d = q1 - q0;
  const float dd = length2(d);
  float f = dd > 0 ? -dot(q0, d) / dd : 0.0f;
  f = f < 0 ? 0 : (f > 1 ? 1 : f);
  const Vec3 c = q0 + d * f;
  const float h0 = length2(s.a0) + length2(s.b0), h1 = length2(s.a1) + length2(s.b1);
  const float h = (h0 > h1 ? h0 : h1) * 0.5f;
  const float scale = length2(w0) + length2(w1);
  return !(length2(c) > h * 1.002f + scale * 1e-10f);
}

// Products of edge values are formed in double so that tiny values do not underflow to 0.
inline double mul(float a, float b) { return static_cast<double>(a) * b; }

// Distance along the ray to where it crosses the triangle (a, b, c), given the edge values
// of the triangle's edges b-c, c-a and a-b: they are proportional to the barycentric weights
// of the crossing point. Taking the distance at the crossed triangle, not at the plane through
// the axis, keeps the hit point on the ribbon also where the ribbon tilts out of that plane
// (a bent hair seen at a grazing angle).
inline double triangleDistance(Vec3 a, Vec3 b, Vec3 c, float wa, float wb, float wc, Vec3 r) {
  const double sum = static_cast<double>(wa) + wb + wc;
  const double px = (wa * static_cast<double>(a.x) + wb * static_cast<double>(b.x) + wc * static_cast<double>(c.x)) / sum;
  const double py = (wa * static_cast<double>(a.y) + wb * static_cast<double>(b.y) + wc * static_cast<double>(c.y)) / sum;
  const double pz = (wa * static_cast<double>(a.z) + wb * static_cast<double>(b.z) + wc * static_cast<double>(c.z)) / sum;
  return (px * r.x + py * r.y + pz * r.z) / dotD(r, r);
}

inline double firstTriangleDistance(const RibbonEdges& g, Vec3 r) {
  return triangleDistance(g.c0p, g.c1p, g.c1m, g.e1, g.eD, g.eP, r);
}

inline double secondTriangleDistance(const RibbonEdges& g, Vec3 r) {
  return triangleDistance(g.c1m, g.c0m, g.c0p, g.e0, -g.eD, g.eM, r);
}

inline bool inRange(double t, const RibbonRay& ray) {
  return (t - ray.rangeStart) * (t - ray.rangeEnd) < 0 && t < ray.distance;
}

// Whether the ray passes through the ribbon, and where: the quadrilateral is split along its
// diagonal and the ray hits when it passes through exactly one of the two triangles, strictly
// inside the outer edges. The diagonal itself belongs to the first triangle, so that a ray
// through it (the middle of a straight ribbon) does not slip between the two. A segment of no
// width never hits, because all its corners lie on the axis; nothing divides 0 by 0.
// The distance is that of the crossed triangle: the ribbon tilts out of the plane through the
// axis where the hair bends, and the hit point stays on the ribbon also at grazing angles.
inline bool ribbonCrossing(const Segment& s, const RibbonRay& ray, RibbonEdges& g, double& t,
                           float& u, float& v) {
  if (!nearAxis(s, ray)) return false;
  if (!facesRibbon(s, ray.dir)) return false;
  ribbonEdges(s, ray, g);
  const bool first = mul(g.eP, g.e1) > 0 && mul(g.e1, g.eD) >= 0;
  const bool second = mul(-g.eD, g.eM) > 0 && mul(g.eM, g.e0) > 0;
  if (first == second) return false;
  t = first ? firstTriangleDistance(g, ray.dir) : secondTriangleDistance(g, ray.dir);
  if (!inRange(t, ray)) return false;
  const float eM = mul(g.eP, g.eM) >= 0 ? g.eM : -g.eM;
  const float e0 = mul(g.e0, g.e1) >= 0 ? g.e0 : -g.e0;
  u = 2.0f * (eM / (g.eP + eM) - 0.5f);
  v = e0 / (g.e1 + e0);
  return true;
}

// The ribbon test of a hair without motion; the reported distance is the ribbon's own, with
// no correction for the hair's depth. With `skipSelf` the ray has just left this segment: it
// is not hit nearer than skipDistance + 0.0001.
inline bool intersectStaticRibbon(const Segment& s, const RibbonRay& ray, bool skipSelf,
                                  double skipDistance, RibbonHit& hit) {
  RibbonEdges g;
  double t;
  float u, v;
  if (!ribbonCrossing(s, ray, g, t, u, v)) return false;
  if (skipSelf && t < skipDistance + static_cast<double>(0.0001f)) return false;
  hit.u = u;
  hit.v = v;
  hit.distance = t;
  hit.e0 = g.e0v;
  hit.e1 = g.q1 > 0 ? g.e1v : g.e0v;
  return true;
}

// The ribbon test of a moving hair, whose geometry the caller evaluated at the ray's time.
// It decides hits exactly as the static test does, so that a moving hair is hit wherever the
// static hair placed at the ray's time is. The reported distance is moved from the ribbon
// towards the ray origin by the depth of a round hair of the local half-width at the position
// across it, and stays inside the searched interval.
inline bool intersectMovingRibbon(const Segment& s, const RibbonRay& ray, RibbonHit& hit) {
  RibbonEdges g;
  double t;
  float u, v;
  if (!ribbonCrossing(s, ray, g, t, u, v)) return false;
  const float h = (1.0f - v) * std::sqrt(g.q0) + v * std::sqrt(g.q1);
  const float depth2 = 1.0f - u * u;
  const double r2 = dotD(ray.dir, ray.dir);
  double distance = t;
  if (depth2 > 0 && r2 > 0) distance -= h * std::sqrt(static_cast<float>(depth2 / r2));
  const double lo = ray.rangeStart < ray.rangeEnd ? ray.rangeStart : ray.rangeEnd;
  if (!(distance > lo)) distance = lo;
  hit.u = u;
  hit.v = v;
  hit.distance = distance;
  hit.e0 = g.e0v;
  hit.e1 = g.q1 > 0 ? g.e1v : g.e0v;
  return true;
}

// ---------------------------------------------------------------------------------------
// Normals

// A direction facing back along the ray; the last resort of the normal rules below.
inline Vec3 facingRay(Vec3 r) {
  const float l2 = length2(r);
  if (l2 > 0 && std::isfinite(l2)) return r * (-1.0f / std::sqrt(l2));
  return Vec3{0, 0, 1};
}

// The normal of the ribbon's plane, D x (D x R), not normalised: it points back towards the
// ray origin. A ray along the segment has no such plane; it gets the reversed ray direction.
inline Vec3 geometricNormal(Vec3 p0, Vec3 p1, Vec3 r) {
  const Vec3 d = p1 - p0;
  const Vec3 n = cross(d, cross(d, r));
  if (length2(n) > 0 && finite(n)) return n;
  return facingRay(r);
}

// Unit normal of a flat ribbon along tangent t facing the ray: T x (T x R), normalised.
// When it is undefined (no tangent, or the ray along it) the plane normal of the segment
// stands in, and when that too is undefined, the reversed ray.
inline Vec3 ribbonFacing(Vec3 t, Vec3 d, Vec3 r) {
  const Vec3 txr = cross(t, r);
  if (!nearlyParallel(txr, t, r)) {
    const Vec3 n = cross(t, txr);
    return n * (1.0f / length(n));
  }
  const Vec3 dxr = cross(d, r);
  if (!nearlyParallel(dxr, d, r)) {
    const Vec3 n = cross(d, dxr);
    return n * (1.0f / length(n));
  }
  return facingRay(r);
}

// The shading normal at (u, v) of a hit: the facing normals at both knots blended along the
// segment, and, unless flat normals are asked for, bent across the ribbon by u so that the
// ribbon shades like a round hair. Always a finite vector.
inline Vec3 shadingNormal(const Segment& s, Vec3 r, float u, float v, Vec3 e0, Vec3 e1,
                          bool flat) {
  const Vec3 d = s.p1 - s.p0;
  const Vec3 t0 = cross(s.a0, s.b0), t1 = cross(s.a1, s.b1);
  const Vec3 n0 = ribbonFacing(t0, d, r);
  const Vec3 n1 = length2(t1) > 1e-12f ? ribbonFacing(t1, d, r) : n0;
  Vec3 f = v * n1 + (1.0f - v) * n0;
  if (flat) return finite(f) ? f : facingRay(r);
  const float fl = length(f);
  f = fl > 0 && std::isfinite(fl) ? f * (1.0f / fl) : facingRay(r);
  const Vec3 w = v * e1 + (1.0f - v) * e0;
  const float wl = length(w);
  if (!(wl > 0) || !std::isfinite(wl) || !std::isfinite(u)) return f;
  const float uc = u < -1.0f ? -1.0f : (u > 1.0f ? 1.0f : u);
  return w * (uc / wl) + f * std::sqrt(1.0f - uc * uc);
}

// The coordinate along the hair of the point at fraction v of segment k of a hair of n knots.
// The divisor is the knot count, not the segment count: the tip of the hair is at (n-1)/n.
// Renders made so far depend on these values, so they stay.
inline float hairW(int k, int n, float v) {
  const float fn = static_cast<float>(n);
  return (static_cast<float>(k) / fn) * (1.0f - v) + (static_cast<float>(k + 1) / fn) * v;
}

// The point at fraction v on the segment's axis.
inline Vec3 axisPoint(Vec3 p0, Vec3 p1, float v) { return (1.0f - v) * p0 + v * p1; }

}  // namespace hairgeom
