// Math of the host SDK stand-in: points, colours, matrices (three axis rows and a translation row,
// row vectors: p' = p * M), boxes.
#pragma once

#include <cmath>
#include <type_traits>

#include "platform/maxsdk/max_types.h"

class Point2 {
 public:
  float x = 0, y = 0;
  constexpr Point2() = default;
  constexpr Point2(float xx, float yy) : x(xx), y(yy) {}
  Point2 operator+(const Point2& o) const { return {x + o.x, y + o.y}; }
  Point2 operator-(const Point2& o) const { return {x - o.x, y - o.y}; }
  Point2 operator*(float s) const { return {x * s, y * s}; }
  bool operator==(const Point2& o) const { return x == o.x && y == o.y; }
};

struct IPoint2 {
  int x = 0, y = 0;
};

class Point3 {
 public:
  float x = 0, y = 0, z = 0;
  constexpr Point3() = default;
  // Any mix of numbers: Point3(1, 0.5f, 2.0).
  template <typename A, typename B, typename C,
            typename = std::enable_if_t<std::is_arithmetic_v<A> && std::is_arithmetic_v<B> &&
                                        std::is_arithmetic_v<C>>>
  constexpr Point3(A xx, B yy, C zz) : x(float(xx)), y(float(yy)), z(float(zz)) {}
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  Point3 operator-() const { return {-x, -y, -z}; }
  Point3 operator+(const Point3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Point3 operator-(const Point3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Point3 operator*(float s) const { return {x * s, y * s, z * s}; }
  Point3 operator/(float s) const { return {x / s, y / s, z / s}; }
  Point3 operator*(const Point3& o) const { return {x * o.x, y * o.y, z * o.z}; }  // per component
  Point3& operator+=(const Point3& o) { x += o.x; y += o.y; z += o.z; return *this; }
  Point3& operator-=(const Point3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  Point3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
  bool operator==(const Point3& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const Point3& o) const { return !(*this == o); }
  float Length() const { return std::sqrt(x * x + y * y + z * z); }
  float LengthSquared() const { return x * x + y * y + z * z; }
  Point3 Normalize() const {
    float l = Length();
    return l > 0 ? *this / l : *this;
  }
  LUMO_SDK_API static const Point3 Origin;
};
inline Point3 operator*(float s, const Point3& p) { return p * s; }
inline float DotProd(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Point3 CrossProd(const Point3& a, const Point3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(const Point3& p) { return p.Length(); }
inline Point3 Normalize(const Point3& p) { return p.Normalize(); }
// Operator ^ is the cross product and % the dot product, as host code writes them.
inline Point3 operator^(const Point3& a, const Point3& b) { return CrossProd(a, b); }
inline float operator%(const Point3& a, const Point3& b) { return DotProd(a, b); }

class Color {
 public:
  float r = 0, g = 0, b = 0;
  constexpr Color() = default;
  template <typename A, typename B, typename C,
            typename = std::enable_if_t<std::is_arithmetic_v<A> && std::is_arithmetic_v<B> &&
                                        std::is_arithmetic_v<C>>>
  constexpr Color(A rr, B gg, C bb) : r(float(rr)), g(float(gg)), b(float(bb)) {}
  explicit constexpr Color(const Point3& p) : r(p.x), g(p.y), b(p.z) {}
  explicit operator Point3() const { return {r, g, b}; }
  Color operator+(const Color& o) const { return {r + o.r, g + o.g, b + o.b}; }
  Color operator-(const Color& o) const { return {r - o.r, g - o.g, b - o.b}; }
  Color operator*(float s) const { return {r * s, g * s, b * s}; }
  Color operator*(const Color& o) const { return {r * o.r, g * o.g, b * o.b}; }
  bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator!=(const Color& o) const { return !(*this == o); }
};

class AColor {
 public:
  float r = 0, g = 0, b = 0, a = 0;
  constexpr AColor() = default;
  template <typename A, typename B, typename C, typename D = float,
            typename = std::enable_if_t<std::is_arithmetic_v<A> && std::is_arithmetic_v<B> &&
                                        std::is_arithmetic_v<C> && std::is_arithmetic_v<D>>>
  constexpr AColor(A rr, B gg, C bb, D aa = 1.0f)
      : r(float(rr)), g(float(gg)), b(float(bb)), a(float(aa)) {}
  constexpr AColor(const Color& c, float aa = 1.0f) : r(c.r), g(c.g), b(c.b), a(aa) {}
  bool operator==(const AColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// An affine transform: rows 0, 1 and 2 are the images of the x, y and z axes, row 3 the
// translation. Points are row vectors: p' = p * M.
class Matrix3 {
 public:
  Matrix3() { IdentityMatrix(); }
  explicit Matrix3(int /*identity*/) { IdentityMatrix(); }
  Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3) {
    m[0] = r0; m[1] = r1; m[2] = r2; m[3] = r3;
  }
  LUMO_SDK_API void IdentityMatrix();
  LUMO_SDK_API bool IsIdentity() const;
  Point3 GetRow(int i) const { return m[i]; }
  void SetRow(int i, const Point3& p) { m[i] = p; }
  Point3 GetTrans() const { return m[3]; }
  void SetTrans(const Point3& p) { m[3] = p; }
  void NoTrans() { m[3] = Point3(); }
  LUMO_SDK_API void NoRot();
  // Removes the scale (and any shear): the axes become an orthonormal frame with the same
  // orientation, the translation stays.
  LUMO_SDK_API void NoScale();
  void Translate(const Point3& p) { m[3] += p; }
  LUMO_SDK_API void PreTranslate(const Point3& p);  // translation in the matrix's own frame
  LUMO_SDK_API void Scale(const Point3& s);         // post-multiplies by a scale
  LUMO_SDK_API void RotateX(float angle);
  LUMO_SDK_API void RotateY(float angle);
  LUMO_SDK_API void RotateZ(float angle);
  LUMO_SDK_API Matrix3 operator*(const Matrix3& o) const;
  Matrix3& operator*=(const Matrix3& o) { return *this = *this * o; }
  LUMO_SDK_API bool operator==(const Matrix3& o) const;
  bool operator!=(const Matrix3& o) const { return !(*this == o); }
  LUMO_SDK_API Point3 PointTransform(const Point3& p) const;
  LUMO_SDK_API Point3 VectorTransform(const Point3& v) const;
  LUMO_SDK_API float Determinant() const;  // of the 3x3 part
  const Point3& operator[](int i) const { return m[i]; }
  Point3& operator[](int i) { return m[i]; }

 private:
  Point3 m[4];
};
inline Point3 operator*(const Point3& p, const Matrix3& m) { return m.PointTransform(p); }
inline Point3 VectorTransform(const Matrix3& m, const Point3& v) { return m.VectorTransform(v); }
inline Point3 VectorTransform(const Point3& v, const Matrix3& m) { return m.VectorTransform(v); }
// The inverse of an affine matrix; a singular matrix gives the identity.
LUMO_SDK_API Matrix3 Inverse(const Matrix3& m);
LUMO_SDK_API Matrix3 TransMatrix(const Point3& p);
LUMO_SDK_API Matrix3 ScaleMatrix(const Point3& s);
LUMO_SDK_API Matrix3 RotateXMatrix(float angle);
LUMO_SDK_API Matrix3 RotateYMatrix(float angle);
LUMO_SDK_API Matrix3 RotateZMatrix(float angle);

// An axis-aligned box; a new box is empty (min above max).
class Box3 {
 public:
  Point3 pmin{1e30f, 1e30f, 1e30f};
  Point3 pmax{-1e30f, -1e30f, -1e30f};
  Box3() = default;
  Box3(const Point3& a, const Point3& b) : pmin(a), pmax(b) {}
  void Init() { *this = Box3(); }
  bool IsEmpty() const { return pmin.x > pmax.x || pmin.y > pmax.y || pmin.z > pmax.z; }
  Point3 Min() const { return pmin; }
  Point3 Max() const { return pmax; }
  Point3 Center() const { return (pmin + pmax) * 0.5f; }
  Point3 Width() const { return pmax - pmin; }
  LUMO_SDK_API Box3& operator+=(const Point3& p);
  LUMO_SDK_API Box3& operator+=(const Box3& b);
  LUMO_SDK_API bool Contains(const Point3& p) const;
  LUMO_SDK_API Point3 operator[](int corner) const;  // corner 0..7: bit 0 x, bit 1 y, bit 2 z (max when set)
  LUMO_SDK_API Box3 operator*(const Matrix3& m) const;  // the box of the eight transformed corners
};
