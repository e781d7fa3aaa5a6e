#include "plugins/fur/generator.h"

#include <algorithm>
#include <cmath>

#include "plugins/fur/fur_random.h"

using LUtils::Vector;

namespace {

// Root weights from the root stream: discard one draw, then two draws place the point
// uniformly over the triangle.
inline Vector rootWeights(int face, int hair) {
  FurRandom rnd;
  rnd.seed(face, hair, FurRandom::kRootStream);
  rnd.next();
  const float r1 = rnd.next();
  const float r2 = rnd.next();
  const float q0 = std::sqrt(r2);
  const float w2 = 1.0f - q0;
  const float q = 1.0f - w2;
  const float w1 = r1 * q;
  const float w0 = q - w1;
  return Vector(w0, w1, w2);
}

inline Vector blend(const Vector& w, const Vector v[3]) {
  return v[0] * w.x + v[1] * w.y + v[2] * w.z;
}

}  // namespace

Vector randomFacePoint(const LUtils::HairGenerator&, const HairMapper&, int face, int hair) {
  return rootWeights(face, hair);
}

bool generateStrand(const LUtils::HairGenerator& gen, const HairMapper& mapper, int face,
                    int hair, const Vector corners[3], const Vector cornerNormals[3],
                    Vector* knots, Vector* sideA, Vector* sideB) {
  const int n = gen.getNumKnots();
  if (n < 2) return false;

  // Root point and (unnormalised) root normal.
  const Vector bary = rootWeights(face, hair);
  const Vector p0 = blend(bary, corners);
  const Vector nrm = blend(bary, cornerNormals);

  FurRandom shape;
  shape.seed(face, hair, FurRandom::kShapeStream);
  shape.next();

  // Density: the hair exists only when the density exceeds D1 (NaN rejects).
  const float density = mapper.getDensity(face, bary, p0, nrm);
  const float d1 = shape.next();
  if (!(density > d1)) return false;

  // Initial direction.
  Vector dir = mapper.getInitialDir(face, bary, p0, nrm, corners);
  const float dirLen = LUtils::length(dir);
  if (!(dirLen >= 1e-8)) return false;
  dir = dir / dirLen;

  // Bend direction, varied in the face's tangent frame.
  const Vector bendDir = mapper.getBendDir(face, bary, p0, nrm, corners);
  const float dv = gen.getDirectionVar();
  const Vector e1 = corners[1] - corners[0];
  const Vector t = e1 / LUtils::length(e1);
  const Vector w = LUtils::crossD(corners[2] - corners[0], e1);
  Vector u = LUtils::crossD(w, t);
  u = u / LUtils::length(u);
  const float d2 = shape.next();
  const float d3 = shape.next();
  Vector bend = bendDir + t * ((d2 - 0.5f) * dv) + u * ((d3 - 0.5f) * dv);
  const float bendLen = LUtils::length(bend);
  if (!(bendLen >= 1e-8)) return false;
  bend = bend / bendLen;

  // Gravity step per segment.
  const float gv = gen.getGravityVar();
  const Vector gravity = gen.getGravity();
  const float d4 = shape.next();
  const float gf = 1.0f - gv + d4 * gv;
  const float gm = mapper.getGravityMult(face, bary, p0, nrm);
  const float segments = static_cast<float>(n - 1);
  const Vector gs = gravity * gf * gm / segments;

  // Length; the varied bend direction stands in the normal's place for the length lookup.
  const float lv = gen.getLengthVar();
  const float len = gen.getLength();
  const float d5 = shape.next();
  const float lenVaried = len * (1.0f - lv + d5 * lv);
  const float lm = mapper.getLengthMult(face, bary, p0, bend);
  const float r = lenVaried * lm;

  const float bendAmount = gen.getBend() * mapper.getBendMult(face, bary, p0, nrm);

  // Map answers are not clamped: an infinite length, like a NaN one, grows no hair (its knots
  // would not be finite); the same holds for the thickness below and the side vectors.
  if (!(r >= 1e-12) || !std::isfinite(r)) return false;

  // Thickness.
  const float tv = gen.getThicknessVar();
  const float th = gen.getThickness();
  const float d6 = shape.next();
  const float tm = mapper.getThicknessMult(face, bary, p0, nrm);
  const float thick = th * (1.0f - tv + d6 * tv) * tm;
  if (!(thick >= 1e-6) || !std::isfinite(thick)) return false;

  // Knots: every segment is bent by the same deflection and has length r / (n - 1).
  // Gravity enters scaled by the bend amount, like the bend direction: with bend 0 a hair
  // stands straight whatever the gravity. Kept so: the looks of stored scenes depend on it.
  const Vector deflection = (gs + bend - nrm) * bendAmount;
  Vector p = p0;
  for (int k = 0; k < n; ++k) {
    knots[k] = p;
    dir = dir + deflection;
    const float dl = LUtils::length(dir);
    if (!(dl >= 1e-6)) return false;
    dir = dir / dl;
    p = p + dir * r / segments;
  }

  if (!sideA || !sideB) return true;

  // Cross-section vectors, carried along the strand from a random start angle.
  const float d7 = shape.next();
  const float theta = d7 * 2.0f * 3.1415927f;
  const Vector a0 = e1 * std::cos(theta) + (corners[2] - corners[0]) * std::sin(theta);
  const float taper = gen.getTaper();
  const float tip = std::max(1.0f - taper, 0.01f);
  Vector prev = a0;
  for (int k = 0; k < n; ++k) {
    Vector s;
    if (k == 0)
      s = knots[1] - knots[0];
    else if (k == n - 1)
      s = knots[n - 1] - knots[n - 2];
    else
      s = knots[k + 1] - knots[k - 1];
    Vector c = LUtils::crossD(prev, s);
    const float cl = LUtils::length(c);
    if (cl >= 1e-6) c = c / cl;
    Vector e = LUtils::crossD(s, c);
    const float el = LUtils::length(e);
    if (el >= 1e-6) e = e / el;
    float width = thick;
    if (taper > 0.01f) {
      const float f = static_cast<float>(k) / segments;
      width = thick * (1.0f - f + f * tip);
    }
    sideA[k] = c * width;
    sideB[k] = e * width;
    prev = e;
  }
  return true;
}

int hairCountPerArea(float area, float perArea) {
  const float x = area * perArea;
  if (!std::isfinite(x)) return 1;
  const float count = std::floor(x) + 1.0f;
  if (count >= static_cast<float>(kMaxHairsPerFace)) return kMaxHairsPerFace;
  if (count < 1.0f) return 1;
  return static_cast<int>(count);
}
