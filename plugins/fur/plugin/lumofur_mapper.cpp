/*
 * Evaluates host maps at a hair root given as a face and barycentric weights. FurSCTex answers
 * every shade query with fixed values except UVW, which interpolates the face's texture
 * coordinates. The direction lookup turns a map colour into a vector in a frame solved from those
 * coordinates, or in a fallback frame around the normal.
 */
#include "plugins/fur/plugin/lumofur_mapper.h"

#include <cmath>

using LUtils::Vector;

FurSCTex::FurSCTex(const LUtils::StaticMeshInfo* mesh, int face, float b0, float b1, float b2)
    : mesh_(mesh), face_(face), b_{b0, b1, b2} {
  // Fixed context state: maps on, no filtering, no shadow pass, no lights, and a cleared output.
  mode = 0;
  doMaps = TRUE;
  filterMaps = FALSE;
  shadow = FALSE;
  backFace = FALSE;
  mtlNum = 0;
  nLights = 0;
  rayLevel = 0;
  skipLight = nullptr;
  globContext = nullptr;
  out.Reset();
}

Point3 FurSCTex::UVW(int channel) {
  Vector c[3];
  // No mesh or no coordinates in the channel gives the zero point; otherwise weights (0.2, 0.3,
  // 0.5) over corners (0,0), (1,0), (0,1) give (0.3, 0.5).
  if (!mesh_ || !mesh_->getTexCoords(c, channel, face_, 0)) return Point3();
  const Vector r = c[0] * b_[0] + c[1] * b_[1] + c[2] * b_[2];
  return LUtils::toPoint3(r);
}

float evalScalarMap(Texmap* map, const LUtils::StaticMeshInfo* mesh, int face, const Vector& bary) {
  if (!map) return 1.0f;
  FurSCTex sc(mesh, face, bary.x, bary.y, bary.z);
  return map->EvalMono(sc);
}

namespace {
Vector crossRounded(const Vector& a, const Vector& b) { return LUtils::crossD(a, b); }
}  // namespace

void fallbackFrame(const Vector& n, Vector& u, Vector& v) {
  u = crossRounded(n, Vector(0, 0, 1));
  // N parallel to z: N x z vanishes and its direction is undefined; take N x x instead. Every
  // other normal keeps the frame N x z exactly.
  if (!(LUtils::length(u) > 1e-12f)) u = crossRounded(n, Vector(1, 0, 0));
  u = u / LUtils::length(u);
  v = crossRounded(n, u);
  v = v / LUtils::length(v);
}

Vector evalDirectionMap(Texmap* map, const LUtils::StaticMeshInfo* mesh, int baseChannel, int face,
                        const Vector& bary, const Vector& n, const Vector corners[3]) {
  if (!map) return n;
  FurSCTex sc(mesh, face, bary.x, bary.y, bary.z);
  const AColor c = map->EvalColor(sc);
  Vector u, v;
  // The fallback frame comes first because getTangentFrame leaves u and v untouched when it finds
  // no coordinates; a colour (0.5, 0.5, 1) yields exactly N.
  fallbackFrame(n, u, v);
  getTangentFrame(mesh, baseChannel, face, corners, u, v);
  Vector r = u * (c.r - 0.5f);
  r = r + v * (c.g - 0.5f);
  r = r + n * c.b;
  return r;
}

bool getTangentFrame(const LUtils::StaticMeshInfo* mesh, int channel, int face, const Vector p[3], Vector& u,
                     Vector& v) {
  Vector t[3];
  if (!mesh || !mesh->getTexCoords(t, channel, face, 0)) return false;
  const Vector e1 = p[1] - p[0], e2 = p[2] - p[0];
  const float ds1 = t[1].x - t[0].x, dt1 = t[1].y - t[0].y;
  const float ds2 = t[2].x - t[0].x, dt2 = t[2].y - t[0].y;
  // Solves e1 = ds1*u + dt1*v and e2 = ds2*u + dt2*v; deltas (1,0) and (0,1) give u = e1 and v =
  // e2. A near-zero determinant takes each axis from whichever edge moves along it, or leaves it
  // zero.
  const float det = ds1 * dt2 - ds2 * dt1;
  if (std::fabs(det) < 1e-12f) {
    u = std::fabs(ds1) > 1e-6f ? e1 / ds1 : (std::fabs(ds2) > 1e-6f ? e2 / ds2 : Vector());
    v = std::fabs(dt1) > 1e-6f ? e1 / dt1 : (std::fabs(dt2) > 1e-6f ? e2 / dt2 : Vector());
  } else {
    u = (e1 * dt2 - e2 * dt1) / det;
    v = (e2 * ds1 - e1 * ds2) / det;
  }
  const float lu = LUtils::length(u), lv = LUtils::length(v);
  // Zero-length axes stay unnormalised, and the result is still true.
  if (lu > 1e-12f) u = u / lu;
  if (lv > 1e-12f) v = v / lv;
  return true;
}
