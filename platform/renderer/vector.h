// Three-float vector and the axis-aligned boxes of the renderer SDK.
#pragma once

#include <cmath>
#include <cstdint>

namespace LUtils {

// Interface ids by which render-time objects are asked for their parts.
enum InterfaceId : uint32_t {
  I_SHADE_INSTANCE = 0xffff0001u,
  I_SHADE_DATA = 0xffff0002u,
  I_SURFACE_PROPERTIES = 0xffff0003u,
  I_OBJECT_SHADE_INSTANCE = 0x77915061u,
  I_RENDER_OBJECT = 0x20122002u,
};

// Single-precision vector. Every operation is one IEEE operation per component in the order
// written, so results do not depend on where the code is inlined (fur code builds with
// -ffp-contract=off).
struct Vector {
  float x = 0.0f, y = 0.0f, z = 0.0f;

  Vector() = default;
  constexpr Vector(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  Vector operator+(const Vector& b) const { return Vector(x + b.x, y + b.y, z + b.z); }
  Vector operator-(const Vector& b) const { return Vector(x - b.x, y - b.y, z - b.z); }
  Vector operator-() const { return Vector(-x, -y, -z); }
  Vector operator*(float s) const { return Vector(x * s, y * s, z * s); }
  Vector operator/(float s) const { return Vector(x / s, y / s, z / s); }
  Vector& operator+=(const Vector& b) { x += b.x; y += b.y; z += b.z; return *this; }
  Vector& operator-=(const Vector& b) { x -= b.x; y -= b.y; z -= b.z; return *this; }
  bool operator==(const Vector& b) const { return x == b.x && y == b.y && z == b.z; }
  bool operator!=(const Vector& b) const { return !(*this == b); }
};

inline Vector operator*(float s, const Vector& v) { return v * s; }
inline float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float lengthSquared(const Vector& a) { return dot(a, a); }
inline float length(const Vector& a) { return std::sqrt(dot(a, a)); }
// Cross product in single precision.
inline Vector cross(const Vector& a, const Vector& b) {
  return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// Cross product whose products and differences are formed in double precision from the
// single-precision operands, then rounded to single precision.
inline Vector crossD(const Vector& a, const Vector& b) {
  const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
  return Vector(static_cast<float>(ay * bz - az * by), static_cast<float>(az * bx - ax * bz),
                static_cast<float>(ax * by - ay * bx));
}

constexpr float kEmptyMin = 1e20f;
constexpr float kEmptyMax = -1e20f;

// Axis-aligned box: minimum x, y, z, then maximum x, y, z. Empty: minima 1e20, maxima -1e20;
// a box is empty when any minimum exceeds its maximum.
struct StaticBox {
  float min[3] = {kEmptyMin, kEmptyMin, kEmptyMin};
  float max[3] = {kEmptyMax, kEmptyMax, kEmptyMax};

  void init() {
    for (int i = 0; i < 3; ++i) { min[i] = kEmptyMin; max[i] = kEmptyMax; }
  }
  bool isEmpty() const { return min[0] > max[0] || min[1] > max[1] || min[2] > max[2]; }
  void add(const Vector& p) {
    for (int i = 0; i < 3; ++i) {
      if (p[i] < min[i]) min[i] = p[i];
      if (p[i] > max[i]) max[i] = p[i];
    }
  }
  // Widens by p - margin and p + margin on every axis.
  void add(const Vector& p, float margin) {
    for (int i = 0; i < 3; ++i) {
      const float lo = p[i] - margin, hi = p[i] + margin;
      if (lo < min[i]) min[i] = lo;
      if (hi > max[i]) max[i] = hi;
    }
  }
  void add(const StaticBox& b) {
    for (int i = 0; i < 3; ++i) {
      if (b.min[i] < min[i]) min[i] = b.min[i];
      if (b.max[i] > max[i]) max[i] = b.max[i];
    }
  }
  bool contains(const Vector& p) const {
    return p.x >= min[0] && p.x <= max[0] && p.y >= min[1] && p.y <= max[1] && p.z >= min[2] &&
           p.z <= max[2];
  }
  bool operator==(const StaticBox& b) const {
    for (int i = 0; i < 3; ++i)
      if (min[i] != b.min[i] || max[i] != b.max[i]) return false;
    return true;
  }

  static bool validSplitAxis(int axis) { return axis >= 0 && axis < 3; }
  // Both halves get this box, then left's maximum and right's minimum on the axis become
  // the position. An axis outside 0..2 leaves both halves equal to the whole box.
  void split(int axis, float position, StaticBox& left, StaticBox& right) const {
    left = *this;
    right = *this;
    if (!validSplitAxis(axis)) return;
    left.max[axis] = position;
    right.min[axis] = position;
  }
};

// Box of moving geometry: a time interval (start, end on the shutter scale; empty = 1e20,
// -1e20), then half 0, the box of positions extrapolated to time 0, and half 1, the box of
// velocities per unit of shutter time. A point at time t lies at base + velocity * t.
struct MovingBox {
  float time[2] = {kEmptyMin, kEmptyMax};
  StaticBox half[2];

  void init() {
    time[0] = kEmptyMin;
    time[1] = kEmptyMax;
    half[0].init();
    half[1].init();
  }
  bool isEmpty() const { return half[0].isEmpty() || half[1].isEmpty(); }
  void addTime(float t0, float t1) {
    const float lo = t0 < t1 ? t0 : t1, hi = t0 < t1 ? t1 : t0;
    if (lo < time[0]) time[0] = lo;
    if (hi > time[1]) time[1] = hi;
  }
  // Adds one moving point (its base and its velocity).
  void add(const Vector& base, const Vector& velocity) {
    half[0].add(base);
    half[1].add(velocity);
  }
  void add(const MovingBox& b) {
    half[0].add(b.half[0]);
    half[1].add(b.half[1]);
    if (b.time[0] < time[0]) time[0] = b.time[0];
    if (b.time[1] > time[1]) time[1] = b.time[1];
  }
  // The static box that holds the geometry at time t (interval arithmetic on both halves).
  StaticBox at(float t) const {
    StaticBox r;
    if (isEmpty()) return r;
    for (int i = 0; i < 3; ++i) {
      const float a = half[1].min[i] * t, b = half[1].max[i] * t;
      r.min[i] = half[0].min[i] + (a < b ? a : b);
      r.max[i] = half[0].max[i] + (a < b ? b : a);
    }
    return r;
  }
  bool operator==(const MovingBox& b) const {
    return time[0] == b.time[0] && time[1] == b.time[1] && half[0] == b.half[0] &&
           half[1] == b.half[1];
  }

  // Split codes are 4 * half + axis: 0..2 cut the time-0 box, 4..6 the velocity box.
  static bool validSplitCode(int code) { return code >= 0 && code <= 6 && (code & 3) != 3; }
  // Both halves get this box, then the selected half's maximum (left) and minimum (right) on
  // the axis become the position. An invalid code leaves both equal to the whole box.
  void split(int code, float position, MovingBox& left, MovingBox& right) const {
    left = *this;
    right = *this;
    if (!validSplitCode(code)) return;
    const int h = code >> 2, axis = code & 3;
    left.half[h].max[axis] = position;
    right.half[h].min[axis] = position;
  }
};

}  // namespace LUtils
