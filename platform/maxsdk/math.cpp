// Math of the host SDK stand-in.
#include <cmath>

#include "platform/maxsdk/max_math.h"

// The shared zero point, made once for all users of Point3::Origin.
const Point3 Point3::Origin(0.0f, 0.0f, 0.0f);

void Matrix3::IdentityMatrix() {
  m[0] = Point3(1.0f, 0.0f, 0.0f);
  m[1] = Point3(0.0f, 1.0f, 0.0f);
  m[2] = Point3(0.0f, 0.0f, 1.0f);
  m[3] = Point3(0.0f, 0.0f, 0.0f);
}

// The comparison is exact, float for float, against a default Matrix3, which is the identity, so a
// matrix off by any rounding error is not the identity.
bool Matrix3::IsIdentity() const { return *this == Matrix3(); }

// Each axis keeps only its own length, so a row 0 of (0,3,4) becomes (5,0,0); the translation row
// is untouched.
void Matrix3::NoRot() {
  // Keep the scale along each axis, drop the rotation.
  m[0] = Point3(m[0].Length(), 0.0f, 0.0f);
  m[1] = Point3(0.0f, m[1].Length(), 0.0f);
  m[2] = Point3(0.0f, 0.0f, m[2].Length());
}

void Matrix3::NoScale() {
  // Gram-Schmidt on the axes, keeping the direction of x and the plane of x and y; a mirrored
  // frame stays mirrored.
  Point3 x = m[0], y = m[1], z = m[2];
  // The handedness is measured before normalising, because a cross product of x and y always gives
  // a right-handed z; a negative det flips that z back.
  float det = DotProd(CrossProd(x, y), z);
  x = x.Normalize();
  // This is y minus its part along x. If y is parallel to x, the difference is zero and Normalize
  // returns it unchanged.
  y = (y - x * DotProd(x, y)).Normalize();
  Point3 zz = CrossProd(x, y);
  if (det < 0) zz = -zz;
  m[0] = x;
  m[1] = y;
  m[2] = zz;
}

// p is first carried through the axes, so with axes scaled by 2, PreTranslate((1,0,0)) moves the
// translation by (2,0,0).
void Matrix3::PreTranslate(const Point3& p) { m[3] += VectorTransform(p); }

// These post-multiply, so the new scale or rotation applies after the existing transform and also
// acts on its translation.
void Matrix3::Scale(const Point3& s) { *this = *this * ScaleMatrix(s); }
void Matrix3::RotateX(float a) { *this = *this * RotateXMatrix(a); }
void Matrix3::RotateY(float a) { *this = *this * RotateYMatrix(a); }
void Matrix3::RotateZ(float a) { *this = *this * RotateZMatrix(a); }

// Each row of this matrix goes through o, axes as vectors and the translation as a point, so p *
// (A * B) equals (p * A) * B: A acts first.
Matrix3 Matrix3::operator*(const Matrix3& o) const {
  Matrix3 r;
  for (int i = 0; i < 3; ++i) r.m[i] = o.VectorTransform(m[i]);
  r.m[3] = o.PointTransform(m[3]);
  return r;
}

bool Matrix3::operator==(const Matrix3& o) const {
  return m[0] == o.m[0] && m[1] == o.m[1] && m[2] == o.m[2] && m[3] == o.m[3];
}

Point3 Matrix3::PointTransform(const Point3& p) const {
  return m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3];
}

Point3 Matrix3::VectorTransform(const Point3& v) const {
  return m[0] * v.x + m[1] * v.y + m[2] * v.z;
}

// This is the triple product of the axis rows; it is negative for a mirrored frame.
float Matrix3::Determinant() const { return DotProd(CrossProd(m[0], m[1]), m[2]); }

Matrix3 Inverse(const Matrix3& a) {
  // Rows are axes: M = [A; t] with p' = p A + t, so M^-1 = [A^-1; -t A^-1].
  double r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][j];
  // These are the cofactors of row 0, and det is the expansion along that row.
  double c00 = r[1][1] * r[2][2] - r[1][2] * r[2][1];
  double c01 = r[1][2] * r[2][0] - r[1][0] * r[2][2];
  double c02 = r[1][0] * r[2][1] - r[1][1] * r[2][0];
  double det = r[0][0] * c00 + r[0][1] * c01 + r[0][2] * c02;
  // A zero or non-finite determinant returns the identity rather than dividing.
  if (det == 0.0 || !std::isfinite(det)) return Matrix3();
  double inv[3][3];
  // This is the adjugate over det, with inv[j][i] built from the cofactor of (i,j), so the
  // transpose is built in.
  inv[0][0] = c00 / det;
  inv[1][0] = c01 / det;
  inv[2][0] = c02 / det;
  inv[0][1] = (r[0][2] * r[2][1] - r[0][1] * r[2][2]) / det;
  inv[1][1] = (r[0][0] * r[2][2] - r[0][2] * r[2][0]) / det;
  inv[2][1] = (r[0][1] * r[2][0] - r[0][0] * r[2][1]) / det;
  inv[0][2] = (r[0][1] * r[1][2] - r[0][2] * r[1][1]) / det;
  inv[1][2] = (r[0][2] * r[1][0] - r[0][0] * r[1][2]) / det;
  inv[2][2] = (r[0][0] * r[1][1] - r[0][1] * r[1][0]) / det;
  Matrix3 out;
  for (int i = 0; i < 3; ++i)
    out.SetRow(i, Point3(inv[i][0], inv[i][1], inv[i][2]));
  // The new translation is -t times the inverted axes, taken as a row vector times inv.
  Point3 t = a.GetTrans();
  Point3 nt(-(t.x * inv[0][0] + t.y * inv[1][0] + t.z * inv[2][0]),
            -(t.x * inv[0][1] + t.y * inv[1][1] + t.z * inv[2][1]),
            -(t.x * inv[0][2] + t.y * inv[1][2] + t.z * inv[2][2]));
  out.SetTrans(nt);
  return out;
}

Matrix3 TransMatrix(const Point3& p) {
  Matrix3 m;
  m.SetTrans(p);
  return m;
}

Matrix3 ScaleMatrix(const Point3& s) {
  return Matrix3(Point3(s.x, 0.0f, 0.0f), Point3(0.0f, s.y, 0.0f), Point3(0.0f, 0.0f, s.z),
                 Point3());
}

// Row vectors: at a = 90 degrees, c = 0 and s = 1, so the y axis (0,1,0) maps to (0,0,1).
Matrix3 RotateXMatrix(float a) {
  float c = std::cos(a), s = std::sin(a);
  return Matrix3(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, c, s), Point3(0.0f, -s, c), Point3());
}

Matrix3 RotateYMatrix(float a) {
  float c = std::cos(a), s = std::sin(a);
  return Matrix3(Point3(c, 0.0f, -s), Point3(0.0f, 1.0f, 0.0f), Point3(s, 0.0f, c), Point3());
}

Matrix3 RotateZMatrix(float a) {
  float c = std::cos(a), s = std::sin(a);
  return Matrix3(Point3(c, s, 0.0f), Point3(-s, c, 0.0f), Point3(0.0f, 0.0f, 1.0f), Point3());
}

// The ±1e30 bounds of an empty box lose to any real point, so the first point added makes the box
// exactly that point.
Box3& Box3::operator+=(const Point3& p) {
  pmin = Point3(std::fmin(pmin.x, p.x), std::fmin(pmin.y, p.y), std::fmin(pmin.z, p.z));
  pmax = Point3(std::fmax(pmax.x, p.x), std::fmax(pmax.y, p.y), std::fmax(pmax.z, p.z));
  return *this;
}

// An empty box is skipped, so its sentinel corners never stretch this one.
Box3& Box3::operator+=(const Box3& b) {
  if (b.IsEmpty()) return *this;
  *this += b.pmin;
  *this += b.pmax;
  return *this;
}

bool Box3::Contains(const Point3& p) const {
  return !IsEmpty() && p.x >= pmin.x && p.x <= pmax.x && p.y >= pmin.y && p.y <= pmax.y &&
         p.z >= pmin.z && p.z <= pmax.z;
}

// Corner 5 has bits 0 and 2 set, so it gives (pmax.x, pmin.y, pmax.z).
Point3 Box3::operator[](int corner) const {
  return Point3((corner & 1) ? pmax.x : pmin.x, (corner & 2) ? pmax.y : pmin.y,
                (corner & 4) ? pmax.z : pmin.z);
}

// The box of the eight moved corners encloses the moved box, but after a rotation it can be larger
// than the tightest box of the contents.
Box3 Box3::operator*(const Matrix3& m) const {
  Box3 r;
  if (IsEmpty()) return r;
  for (int i = 0; i < 8; ++i) r += m.PointTransform((*this)[i]);
  return r;
}
