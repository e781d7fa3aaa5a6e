#include "plugins/cameras/physical/lens_model.h"

#include <cmath>

namespace lumocam {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kFar = 1e18;
}  // namespace

double smallestPositiveCubicRoot(double M) {
  if (std::fabs(M) <= 0.1) {
    // Near 1 (well inside the series' reach, |M| < 4/27): the root's series in M,
    // t = sum (-1)^n C(3n, n) / (2n + 1) M^n, to M^5 (within 5e-3; within 2e-4 for
    // |M| <= 0.06), then Newton steps, each of which doubles the correct digits: three reach
    // full precision (two do for |M| <= 0.06), with no square root, cube root or
    // trigonometry. (Three real roots lie on the negative side; the series follows the one
    // that starts at 1, the smallest positive.)
    double t = 1.0 + M * (-1.0 + M * (3.0 + M * (-12.0 + M * (55.0 - 273.0 * M))));
    const int steps = std::fabs(M) <= 0.06 ? 2 : 3;
    for (int i = 0; i < steps; ++i) {
      const double t2 = t * t;
      t -= (M * t2 * t + t - 1.0) / (3.0 * M * t2 + 1.0);
    }
    return t;
  }
  const double P = 1.0 / M;
  const double N = P / 3.0;
  const double disc = P * P / 4.0 + N * N * N;
  if (disc < 0.0) {
    // Three real roots, s cos((phi + 2 pi j) / 3). This happens only for -4/27 < M < 0,
    // where c < 0 and phi lies in (pi/2, pi]: root 1 (angle in (5pi/6, pi]) is negative, root 2
    // (angle in (3pi/2, 5pi/3]) positive and never above root 0 (angle in (pi/6, pi/3]). So
    // root 2 is the smallest positive one, and the other two need no cosine.
    double c = (P / 2.0) / std::sqrt(-N * N * N);
    c = c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c);
    const double phi = std::acos(c);
    const double s = 2.0 * std::sqrt(-N);
    const double t = s * std::cos((phi + 4.0 * kPi) / 3.0);
    return t > 0.0 ? (t > kFar ? kFar : t) : kFar;
  }
  // One real root, by Cardano: t = w - N / w with w^3 = (P +- Q) / 2, the sign taken from P
  // so that the two terms do not cancel. (Taking w^3 = (Q - P) / 2 for P > 0 gives the root
  // of M t^3 + t + 1 instead, the negated answer: every barrel-distorted ray would be lost.)
  const double Q = std::sqrt(P * P + 4.0 * N * N * N);
  const double R = P > 0.0 ? (P + Q) / 2.0 : (P - Q) / 2.0;
  const double w = std::cbrt(R);
  const double t = w == 0.0 ? w : w - N / w;
  // No positive root: far away, as in the three-root case.
  return t > 0.0 ? (t > kFar ? kFar : t) : kFar;
}

float autoShift(const LUtils::Vector& upAxis, const LUtils::Vector& zAxis) {
  const double ux = upAxis.x, uy = upAxis.y, uz = upAxis.z;
  const double len2 = ux * ux + uy * uy + uz * uz;
  if (!(len2 > 0.0) || !std::isfinite(len2)) return 0.0f;
  const double h2 = (ux * ux + uy * uy) / len2;
  const double sign = zAxis.z < 0.0f ? -1.0 : 1.0;
  const double maxH2 = double(kMaxAutoShift) * kMaxAutoShift / (1.0 + double(kMaxAutoShift) * kMaxAutoShift);
  double s = h2 >= maxH2 ? kMaxAutoShift : std::sqrt(h2) / std::sqrt(1.0 - h2);
  if (!std::isfinite(s)) s = kMaxAutoShift;
  return static_cast<float>(-sign * s);
}

void setShift(LensSetup& s, double sigma) {
  s.shift = true;
  s.sigma = sigma;
  s.D = std::sqrt(sigma * sigma + 1.0);
}

LensSetup prepareLens(double u, double v, const CameraRecord& rec, const LUtils::Vector& upAxis,
                      const LUtils::Vector& zAxis, bool rendering) {
  LensSetup s = prepareAperture(u, v, rec);
  if (rendering) setShift(s, rec.autoShift ? autoShift(upAxis, zAxis) : rec.lensShift);
  return s;
}

void prepareBladeCorners(BladeCorners& out, const CameraRecord& rec) {
  out.n = 0;
  if (rec.blades <= 0 || rec.blades > kMaxBladeCorners) return;
  const int n = rec.blades;
  for (int i = 0; i <= n; ++i) {
    // The same expressions as the per-sample path, so that both give the same numbers.
    const double t = 2.0 * kPi * double(i) / n + rec.bladeRotation;
    out.c[i] = std::cos(t);
    out.s[i] = std::sin(t);
  }
  out.n = n;
  out.rotation = rec.bladeRotation;
}

LensSetup prepareAperture(double u, double v, const CameraRecord& rec, const BladeCorners* corners) {
  LensSetup s;
  const double cb = rec.centerBias;
  const double p = cb > 0.0 ? 1.0 / (1.0 + cb) : 1.0 - cb;
  const double r = std::sqrt(p == 1.0 ? u : std::pow(u, p));  // pow(u, 1) is u
  double lx, ly;
  if (rec.blades > 0) {
    const int n = rec.blades;
    const double h = v * n;
    const double i = std::floor(h);
    const double f = h - i;
    double c1, s1, c2, s2;
    if (corners && corners->n == n && corners->rotation == rec.bladeRotation && i >= 0.0 && i < n) {
      const int k = static_cast<int>(i);
      c1 = corners->c[k];
      s1 = corners->s[k];
      c2 = corners->c[k + 1];
      s2 = corners->s[k + 1];
    } else {
      const double t1 = 2.0 * kPi * i / n + rec.bladeRotation;
      const double t2 = 2.0 * kPi * (i + 1.0) / n + rec.bladeRotation;
      c1 = std::cos(t1);
      s1 = std::sin(t1);
      c2 = std::cos(t2);
      s2 = std::sin(t2);
    }
    lx = r * (c1 * (1.0 - f) + c2 * f);
    ly = r * (s1 * (1.0 - f) + s2 * f);
  } else {
    lx = r * std::cos(2.0 * kPi * v);
    ly = r * std::sin(2.0 * kPi * v);
  }
  const double alpha = rec.anisotropy;
  if (alpha > 0.0) {
    lx /= (1.0 - alpha);
    ly *= (1.0 - alpha);
  } else {
    lx *= (1.0 + alpha);
    ly /= (1.0 + alpha);
  }
  s.lx = lx * (rec.apertureDiameter / 2.0);
  s.ly = ly * (rec.apertureDiameter / 2.0);
  return s;
}

LensRay sampleLensAt(double a, double b, float e, const CameraRecord& rec, const LensSetup& setup,
                     float* color, int* valid, LensRayDerivatives* derivatives) {
  LensRay ray{};
  if (std::fabs(e) < 1e-6f) {
    if (valid) *valid = 0;
    return ray;
  }
  int ok = 1;
  const double G = rec.filmWidth;
  const double F = rec.focusDistance;
  const double Z = rec.zoom;
  const double k = rec.distortion;
  const double s = -F / e;
  const double px = a * G * s / Z;
  double py = G * b * s / Z;
  // Partial derivatives: px moves with a only, py with b only; c with both.
  const double dpx = G * s / Z;
  double dpy = dpx;
  double c = F, dcA = 0.0, dcB = 0.0;
  if (rec.distortionType == 0) {
    const double q = F * F - k * (px * px + py * py);
    if (q > 1e-6) {
      c = std::sqrt(q);
      dcA = -k * px * dpx / c;
      dcB = -k * py * dpy / c;
    } else {
      ok = 0;
      c = 0.0;
    }
  } else if (rec.distortionType == 1 && std::fabs(rec.distortion) > 1e-6f) {
    const float M = static_cast<float>(-k * ((2 * a) * (2 * a) + (2 * b) * (2 * b)));
    if (std::fabs(M) > 1e-12f) {
      const double t = smallestPositiveCubicRoot(M);
      if (t > 1e-6) {
        c = F / t;
        // M t^3 + t = 1 gives dt/dM = -t^3 / (3 M t^2 + 1), so dc/dM = F t / (3 M t^2 + 1);
        // dM/da = -8 k a, dM/db = -8 k b.
        const double dcdM = F * t / (3.0 * double(M) * t * t + 1.0);
        dcA = dcdM * (-8.0 * k * a);
        dcB = dcdM * (-8.0 * k * b);
      } else {
        ok = 0;
        c = 0.0;
      }
    }
  }

  const double D = setup.D;
  if (setup.shift) {
    py = py / D;
    dpy = dpy / D;
    c = c + setup.sigma * py;
    dcB += setup.sigma * dpy;
  }
  const double lx = setup.lx, ly = setup.ly;

  if (color && rec.vignetting > 0.0f) {
    const double fx = a * G, fy = b * G / D;
    const double depth = e + double(rec.lensShift) * fy;
    const double wx = lx - fx, wy = ly - fy, wz = -depth;
    const double w2 = wx * wx + wy * wy + wz * wz;
    const double g = -depth * rec.imageDistance / w2;
    const double A = rec.vignetting;
    double factor = 1.0 - A + A * g * g;
    if (!(factor > 0.0)) factor = 0.0;
    for (int i = 0; i < 3; ++i) color[i] = static_cast<float>(color[i] * factor);
  }

  ray.origin[0] = static_cast<float>(lx);
  ray.origin[1] = static_cast<float>(ly);
  ray.origin[2] = 0.0f;
  ray.direction[0] = static_cast<float>(px - lx);
  ray.direction[1] = static_cast<float>(py - ly);
  ray.direction[2] = static_cast<float>(-c);
  if (derivatives && ok) {
    *derivatives = LensRayDerivatives{{px - lx, py - ly, -c}, {dpx, 0.0, -dcA}, {0.0, dpy, -dcB}};
  }
  if (valid) *valid = ok;
  return ray;
}

bool lensRayExists(double a, double b, float e, const CameraRecord& rec) {
  if (std::fabs(e) < 1e-6f) return false;
  const double k = rec.distortion;
  if (rec.distortionType == 0) {
    const double G = rec.filmWidth, F = rec.focusDistance, Z = rec.zoom;
    const double s = -F / e;
    const double px = a * G * s / Z;
    const double py = G * b * s / Z;
    return F * F - k * (px * px + py * py) > 1e-6;
  }
  if (rec.distortionType == 1 && std::fabs(rec.distortion) > 1e-6f) {
    const float M = static_cast<float>(-k * ((2 * a) * (2 * a) + (2 * b) * (2 * b)));
    // Up to M = 1e17 the root is above 2e-6 (it falls like M^(-1/3)): no need to solve.
    if (M > 1e17f) return smallestPositiveCubicRoot(M) > 1e-6;
  }
  return true;
}

LensRay sampleLens(double a, double b, double u, double v, float e, const CameraRecord& rec,
                   const LUtils::Vector& upAxis, const LUtils::Vector& zAxis, bool rendering,
                   float* color, int* valid) {
  return sampleLensAt(a, b, e, rec, prepareLens(u, v, rec, upAxis, zAxis, rendering), color, valid);
}

void worldToScreen(const LUtils::Vector& point, const CameraRecord& rec,
                   const LUtils::LumoRenderer::Frame& frame, float screen[2]) {
  screen[0] = screen[1] = -1.0f;
  const LUtils::Vector cp = frame.worldToCamera.pointTransform(point);
  const double x = cp.x, y = cp.y, z = cp.z;
  if (z >= 0.0) return;
  // The record's shift, also when the automatic shift is on.
  const double sigma = rec.lensShift;
  const double K = std::sqrt(sigma * sigma + 1.0);
  const double v = rec.imageDistance;
  const double d = -(z + sigma * y);
  if (!(d > 0.0)) return;  // at or behind the shifted lens plane
  const double X = x * v / d;
  const double Y = y * K * v / d;
  const double G = rec.filmWidth, Zoom = rec.zoom;
  double xs = X * Zoom / G;
  double ys = Y * Zoom / G;
  const double k = rec.distortion;
  if (rec.distortionType == 0) {
    const double q = (X * X + Y * Y) / (v * v) * k + 1.0;
    if (!(q > 0.0)) return;  // beyond the reach of the distortion
    const double f = std::sqrt(1.0 / q);
    xs *= f;
    ys *= f;
  } else if (rec.distortionType == 1) {
    const double r2 = (2 * xs) * (2 * xs) + (2 * ys) * (2 * ys);
    xs = xs - xs * r2 * k;
    ys = ys - ys * r2 * k;
  }
  const double W = frame.width, H = frame.height, aspect = frame.pixelAspect;
  const double sx = (xs + 0.5) * W;
  const double sy = (0.5 - ys * (aspect * W / H)) * H;
  if (!std::isfinite(sx) || !std::isfinite(sy)) return;
  screen[0] = static_cast<float>(sx);
  screen[1] = static_cast<float>(sy);
}

}  // namespace lumocam
