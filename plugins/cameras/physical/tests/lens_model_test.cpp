#include "plugins/cameras/physical/lens_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "plugins/cameras/physical/tests/test_camera.h"

namespace {

using lumocam::CameraRecord;
using lumocam::LensRay;
using lumocam::sampleLens;
using LUtils::Vector;

const Vector kUp(0, 0, 1), kBack(0, -1, 0);

CameraRecord baseRecord() {
  CameraRecord r;
  r.filmWidth = 0.036f;
  r.focalLength = 0.04f;
  r.focusDistance = 2.0f;
  r.fNumber = 2.0f;
  r.apertureDiameter = r.focalLength / r.fNumber;
  r.imageDistance = r.focalLength * r.focusDistance / (r.focusDistance - r.focalLength);
  r.zoom = 1.0f;
  return r;
}

TEST(SampleLens, WithoutDistortionThePinholeRayMeetsTheFocusPlanePoint) {
  for (int type : {0, 1}) {
    CameraRecord r = baseRecord();
    r.distortionType = type;
    const double a = 0.3, b = -0.2;
    int valid = -1;
    const LensRay ray = sampleLens(a, b, 0.0, 0.0, r.imageDistance, r, kUp, kBack, false, nullptr, &valid);
    ASSERT_EQ(valid, 1);
    const double s = -r.focusDistance / r.imageDistance;
    EXPECT_EQ(ray.origin[0], 0.0f);
    EXPECT_EQ(ray.origin[1], 0.0f);
    EXPECT_NEAR(ray.direction[0], a * r.filmWidth * s, 1e-6);
    EXPECT_NEAR(ray.direction[1], b * r.filmWidth * s, 1e-6);
    EXPECT_NEAR(ray.direction[2], -r.focusDistance, 1e-6);
  }
}

// The exact derivatives of the direction by the film position against central differences, for
// both distortions (barrel and pincushion), none, and a vertical shift. The step is large
// enough that the float rounding of the cubic's coefficient does not show (1e-4 film widths).
TEST(SampleLens, DirectionDerivativesMatchDifferences) {
  struct Case {
    int type;
    float k;
    float shift;
  } cases[] = {{0, 0.0f, 0.0f}, {0, 0.3f, 0.0f}, {0, -0.3f, 0.4f}, {1, 0.05f, 0.0f},
               {1, -0.05f, 0.0f}, {1, 0.3f, -0.6f}, {1, -0.2f, 0.25f}};
  const double points[][4] = {{0.3, -0.2, 0.7, 0.1}, {-0.45, 0.3, 0.2, 0.9}, {0.02, 0.01, 0.5, 0.5}};
  for (const Case& c : cases) {
    CameraRecord r = baseRecord();
    r.distortionType = c.type;
    r.distortion = c.k;
    r.lensShift = c.shift;
    for (const auto& pt : points) {
      const lumocam::LensSetup setup = lumocam::prepareLens(pt[2], pt[3], r, kUp, kBack, true);
      lumocam::LensRayDerivatives d, lo, hi;
      int valid = 0;
      lumocam::sampleLensAt(pt[0], pt[1], r.imageDistance, r, setup, nullptr, &valid, &d);
      ASSERT_EQ(valid, 1) << c.type << " " << c.k;
      const double h = 1e-4;
      for (int axis = 0; axis < 2; ++axis) {
        const double da = axis == 0 ? h : 0.0, db = axis == 1 ? h : 0.0;
        lumocam::sampleLensAt(pt[0] - da, pt[1] - db, r.imageDistance, r, setup, nullptr, &valid, &lo);
        lumocam::sampleLensAt(pt[0] + da, pt[1] + db, r.imageDistance, r, setup, nullptr, &valid, &hi);
        const double* exact = axis == 0 ? d.dA : d.dB;
        double size = 0.0;
        for (int i = 0; i < 3; ++i) size = std::max(size, std::fabs(exact[i]));
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(exact[i], (hi.direction[i] - lo.direction[i]) / (2 * h), 1e-3 * size)
              << "type " << c.type << " k " << c.k << " shift " << c.shift << " axis " << axis << " i " << i;
      }
    }
  }
}

// Blade corners worked out beforehand give the very numbers of the per-sample path; a table
// for another count or rotation is not used.
TEST(SampleLens, BladeCornersGiveTheSameApertureSamples) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  for (int n : {3, 5, 6, 20}) {
    CameraRecord r = baseRecord();
    r.blades = n;
    r.bladeRotation = 0.37f;
    r.centerBias = n == 5 ? 1.5f : 0.0f;
    lumocam::BladeCorners corners, other;
    lumocam::prepareBladeCorners(corners, r);
    ASSERT_EQ(corners.n, n);
    CameraRecord turned = r;
    turned.bladeRotation = 0.5f;
    lumocam::prepareBladeCorners(other, turned);
    for (int k = 0; k < 200; ++k) {
      const double u = uni(rng), v = uni(rng);
      const lumocam::LensSetup plain = lumocam::prepareAperture(u, v, r);
      const lumocam::LensSetup cached = lumocam::prepareAperture(u, v, r, &corners);
      const lumocam::LensSetup mismatched = lumocam::prepareAperture(u, v, r, &other);
      EXPECT_EQ(plain.lx, cached.lx);
      EXPECT_EQ(plain.ly, cached.ly);
      EXPECT_EQ(plain.lx, mismatched.lx);
      EXPECT_EQ(plain.ly, mismatched.ly);
    }
  }
  CameraRecord many = baseRecord();
  many.blades = lumocam::kMaxBladeCorners + 1;
  lumocam::BladeCorners none;
  lumocam::prepareBladeCorners(none, many);
  EXPECT_EQ(none.n, 0);
}

TEST(SampleLens, TinyImageDistanceAndUnreachableFocusSurfaceAreInvalid) {
  CameraRecord r = baseRecord();
  int valid = -1;
  LensRay ray = sampleLens(0.1, 0.1, 0.5, 0.5, 5e-7f, r, kUp, kBack, false, nullptr, &valid);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(ray.direction[2], 0.0f);
  r.distortion = 1e6f;  // quadratic surface that does not reach the film corner
  sampleLens(0.5, 0.5, 0.5, 0.5, r.imageDistance, r, kUp, kBack, false, nullptr, &valid);
  EXPECT_EQ(valid, 0);
}

// The existence test alone answers as the full lens model, across the film, for lenses whose
// rays exist everywhere, nowhere and up to an edge.
TEST(SampleLens, RayExistsAgreesWithTheLensModel) {
  struct Case {
    const char* what;
    int type;
    float k, focus, e;  // focus and e: 0 keeps the base record's
    bool someValid, someInvalid;
  } cases[] = {
      {"no distortion", 0, 0.0f, 0, 0, true, false},
      {"tiny image distance", 0, 0.0f, 0, 5e-7f, false, true},
      {"quadratic, edge", 0, 1e4f, 0, 0, true, true},
      {"quadratic, focus surface only far out", 0, -1e3f, 5e-4f, 0, true, true},
      {"cubic", 1, 0.05f, 0, 0, true, false},
      {"cubic, strong", 1, -0.5f, 0, 0, true, false},
      {"cubic, edge", 1, -1e18f, 0, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraRecord r = baseRecord();
    r.distortionType = c.type;
    r.distortion = c.k;
    if (c.focus > 0) r.focusDistance = c.focus;
    const float e = c.e > 0 ? c.e : r.imageDistance;
    const lumocam::LensSetup setup = lumocam::prepareAperture(0.3, 0.6, r);
    int valid = 0, invalid = 0;
    for (int i = -60; i <= 60; ++i)
      for (int j = -60; j <= 60; ++j) {
        const double a = i / 100.0, b = j / 97.0;
        int ok = -1;
        lumocam::sampleLensAt(a, b, e, r, setup, nullptr, &ok);
        ASSERT_EQ(lumocam::lensRayExists(a, b, e, r), ok == 1) << a << ", " << b;
        ++(ok ? valid : invalid);
      }
    EXPECT_EQ(valid > 0, c.someValid);
    EXPECT_EQ(invalid > 0, c.someInvalid);
  }
}

// Mean and second moment of the aperture samples: a uniform disc of radius R has E[x] = 0 and
// E[x^2 + y^2] = R^2 / 2; a regular n-gon with circumradius R has E[x^2 + y^2] =
// R^2 (2 + cos(2 pi / n)) / 6.
TEST(SampleLens, ApertureSamplesAreUniformOverTheDiscAndTheRegularPolygon) {
  for (int n : {0, 3, 5, 6}) {
    CameraRecord r = baseRecord();
    r.blades = n;
    r.bladeRotation = 0.3f;
    const double R = r.apertureDiameter / 2.0;
    std::mt19937 rng(1234 + n);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    double sx = 0, sy = 0, s2 = 0;
    const int N = 200000;
    for (int i = 0; i < N; ++i) {
      const LensRay ray = sampleLens(0.0, 0.0, uni(rng), uni(rng), r.imageDistance, r, kUp, kBack, false, nullptr, nullptr);
      sx += ray.origin[0];
      sy += ray.origin[1];
      s2 += double(ray.origin[0]) * ray.origin[0] + double(ray.origin[1]) * ray.origin[1];
    }
    const double expected = n == 0 ? R * R / 2 : R * R * (2 + std::cos(2 * M_PI / n)) / 6;
    EXPECT_NEAR(sx / N, 0.0, 0.01 * R) << n;
    EXPECT_NEAR(sy / N, 0.0, 0.01 * R) << n;
    EXPECT_NEAR(s2 / N / expected, 1.0, 0.01) << n;
  }
}

TEST(SampleLens, ApertureShapeControls) {
  CameraRecord r = baseRecord();
  const double R = r.apertureDiameter / 2.0;
  // u = 0 is the lens centre for discs and polygons.
  for (int n : {0, 6}) {
    r.blades = n;
    const LensRay c = sampleLens(0.1, 0.1, 0.0, 0.7, r.imageDistance, r, kUp, kBack, false, nullptr, nullptr);
    EXPECT_EQ(c.origin[0], 0.0f);
    EXPECT_EQ(c.origin[1], 0.0f);
  }
  // Six blades, v = 0.5: the corner at pi + rotation, scaled by r = sqrt(u).
  r.blades = 6;
  r.bladeRotation = 0.25f;
  LensRay ray = sampleLens(0, 0, 0.64, 0.5, r.imageDistance, r, kUp, kBack, false, nullptr, nullptr);
  EXPECT_NEAR(ray.origin[0], 0.8 * R * std::cos(M_PI + 0.25), 1e-7);
  EXPECT_NEAR(ray.origin[1], 0.8 * R * std::sin(M_PI + 0.25), 1e-7);
  // Anisotropy 0.5: twice as wide and half as high; -0.5 the reverse.
  r.blades = 0;
  for (float alpha : {0.5f, -0.5f}) {
    r.anisotropy = alpha;
    const LensRay x = sampleLens(0, 0, 1.0, 0.0, r.imageDistance, r, kUp, kBack, false, nullptr, nullptr);
    const LensRay y = sampleLens(0, 0, 1.0, 0.25, r.imageDistance, r, kUp, kBack, false, nullptr, nullptr);
    EXPECT_NEAR(x.origin[0], alpha > 0 ? 2 * R : 0.5 * R, 1e-7);
    EXPECT_NEAR(y.origin[1], alpha > 0 ? 0.5 * R : 2 * R, 1e-7);
  }
  // Centre bias: positive moves samples to the rim, negative to the centre.
  r.anisotropy = 0.0f;
  double radius[3];
  const float bias[3] = {-2.0f, 0.0f, 2.0f};
  for (int i = 0; i < 3; ++i) {
    r.centerBias = bias[i];
    ray = sampleLens(0, 0, 0.25, 0.0, r.imageDistance, r, kUp, kBack, false, nullptr, nullptr);
    radius[i] = ray.origin[0];
  }
  EXPECT_NEAR(radius[1], 0.5 * R, 1e-7);
  EXPECT_LT(radius[0], radius[1]);
  EXPECT_GT(radius[2], radius[1]);
}

TEST(SampleLens, VignettingWeighsByCosineToTheFourth) {
  CameraRecord r = baseRecord();
  r.vignetting = 1.0f;
  const double a = 0.4, b = 0.0;
  float color[3] = {1, 1, 1};
  const LensRay ray = sampleLens(a, b, 0.3, 0.1, r.imageDistance, r, kUp, kBack, false, color, nullptr);
  const double wx = ray.origin[0] - a * r.filmWidth, wy = ray.origin[1], wz = r.imageDistance;
  const double cos2 = wz * wz / (wx * wx + wy * wy + wz * wz);
  EXPECT_NEAR(color[0], cos2 * cos2, 1e-5);
  EXPECT_EQ(color[0], color[2]);
  r.vignetting = 0.0f;
  float plain[3] = {1, 1, 1};
  sampleLens(a, b, 0.3, 0.1, r.imageDistance, r, kUp, kBack, false, plain, nullptr);
  EXPECT_EQ(plain[0], 1.0f);
}

TEST(CubicRoot, SolvesTheDistortionEquation) {
  for (double M : {-0.14, -0.1, -1e-3, 1e-3, 0.05, 0.3, 2.0, 100.0}) {
    const double t = lumocam::smallestPositiveCubicRoot(M);
    ASSERT_GT(t, 0.0) << M;
    EXPECT_NEAR(M * t * t * t + t - 1.0, 0.0, 1e-9) << M;
  }
  // Against the closed forms (the smallest positive of the three trigonometric roots, and
  // Cardano's one real root) across the range the series and Newton steps cover, for the
  // float values the lens model passes in: the same root within 1e-12 of it (the closed form's
  // own rounding near M = 0, where its cosine is close to zero, reaches 1e-13), and a residual
  // at rounding level.
  for (int i = -2000; i <= 2000; ++i) {
    const double M = double(static_cast<float>(0.1 * i / 2000.0));
    if (M == 0.0) continue;
    const double P = 1.0 / M, N = P / 3.0;
    double closed;
    if (M < 0.0) {
      double c = (P / 2.0) / std::sqrt(-N * N * N);
      c = std::max(-1.0, std::min(1.0, c));
      const double phi = std::acos(c), s = 2.0 * std::sqrt(-N);
      closed = 1e18;
      for (int j = 0; j < 3; ++j) {
        const double t = s * std::cos((phi + 2.0 * 3.14159265358979323846 * j) / 3.0);
        if (t > 0.0) closed = std::min(closed, t);
      }
    } else {
      const double w = std::cbrt((P + std::sqrt(P * P + 4.0 * N * N * N)) / 2.0);
      closed = w - N / w;
    }
    const double t = lumocam::smallestPositiveCubicRoot(M);
    EXPECT_NEAR(t, closed, 1e-12 * closed) << M;
    EXPECT_NEAR(M * t * t * t + t - 1.0, 0.0, 1e-15) << M;
  }
  // Beyond the series' range the closed forms answer; both sides of the border agree.
  const double below = lumocam::smallestPositiveCubicRoot(-0.1), beyond = lumocam::smallestPositiveCubicRoot(-0.1000001);
  EXPECT_NEAR(below, beyond, 1e-5);
  EXPECT_LT(below, beyond);
  // M < -4/27: no positive root (the one real root is negative), t is capped far away.
  EXPECT_EQ(lumocam::smallestPositiveCubicRoot(-0.2), 1e18);
  EXPECT_EQ(lumocam::smallestPositiveCubicRoot(-1.0), 1e18);
}

TEST(AutoShift, LevelCameraHasNoneAndScaleOrAHorizontalUpAxisStayFinite) {
  EXPECT_EQ(lumocam::autoShift(Vector(0, 0, 1), Vector(0, -1, 0)), 0.0f);
  // A tilted camera with node scale 3 shifts as the unscaled one.
  const double tilt = 0.3;
  const Vector up(0, -static_cast<float>(std::sin(tilt)), static_cast<float>(std::cos(tilt)));
  const Vector back(0, -static_cast<float>(std::cos(tilt)), -static_cast<float>(std::sin(tilt)));
  const float s1 = lumocam::autoShift(up, back);
  EXPECT_NEAR(s1, std::tan(tilt), 1e-6);
  EXPECT_NEAR(lumocam::autoShift(up * 3.0f, back * 3.0f), s1, 1e-6);
  for (const Vector& u : {Vector(0, 1, 0), Vector(2, 0, 0), Vector(0, 0, 0)}) {
    const float s = lumocam::autoShift(u, Vector(0, 0, 1));
    EXPECT_TRUE(std::isfinite(s));
    EXPECT_LE(std::fabs(s), lumocam::kMaxAutoShift);
  }
}

// A camera looking up at a building: with the automatic shift, rays through pixels of one image
// column meet world verticals in a line, i.e. a vertical world segment stays a vertical image
// segment. Checked by projecting the rays' direction: all rays of the centre column of a
// camera tilted about its x axis lie in the plane x = 0.
TEST(AutoShift, KeepsWorldVerticalsVertical) {
  lumocam_test::TestRenderer rr;
  const double tilt = 0.35;
  const Vector right(1, 0, 0);
  const Vector up(0, -static_cast<float>(std::sin(tilt)), static_cast<float>(std::cos(tilt)));
  const Vector back(0, -static_cast<float>(std::cos(tilt)), -static_cast<float>(std::sin(tilt)));
  lumocam_test::setCameraFrame(rr, right, up, back, Vector(0, 0, 0));
  CameraRecord r = baseRecord();
  r.autoShift = 1;
  // A vertical world line x = 0.5, y = 10: its points at heights z must share one image column.
  // Image column of a world point: the film x of the lens-centre ray (a of sampleLens), found
  // by the inverse relation: screen x is proportional to x_cam / (c) after the shift.
  const float sigma = lumocam::autoShift(up, back);
  double firstColumn = 0.0;
  for (int i = 0; i < 5; ++i) {
    const Vector p(0.5f, 10.0f, -2.0f + 3.0f * i);
    const Vector c = rr.frame.worldToCamera.pointTransform(p);
    // Depth along the shifted axis: d = -(z + sigma y); the film x is x / d.
    const double column = c.x / (-(c.z + sigma * c.y));
    if (i == 0) firstColumn = column;
    EXPECT_NEAR(column, firstColumn, 1e-6);
  }
  // And sampleLens agrees: rays for a fixed film x through several film y hit x / d constant.
  for (double b : {-0.3, 0.0, 0.3}) {
    const LensRay ray = sampleLens(0.2, b, 0.0, 0.0, r.imageDistance, r, up, back, true, nullptr, nullptr);
    const double column = ray.direction[0] / (-(ray.direction[2] + sigma * ray.direction[1]));
    const LensRay ray0 = sampleLens(0.2, 0.0, 0.0, 0.0, r.imageDistance, r, up, back, true, nullptr, nullptr);
    EXPECT_NEAR(column, ray0.direction[0] / (-(ray0.direction[2] + sigma * ray0.direction[1])), 1e-5);
  }
}

// Random cameras and points: worldToScreen gives a pixel whose lens-centre ray passes through
// the point, for both distortion types, with and without a lens shift.
TEST(WorldToScreen, InvertsTheCentreRayForRandomCamerasAndPoints) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  int checked = 0;
  for (int trial = 0; trial < 400; ++trial) {
    lumocam_test::TestRenderer rr;
    rr.frame.width = 640;
    rr.frame.height = 480;
    rr.frame.pixelAspect = trial % 3 == 0 ? 1.25f : 1.0f;
    // A random orthonormal frame.
    Vector z(static_cast<float>(uni(rng)), static_cast<float>(uni(rng)), static_cast<float>(uni(rng)));
    z = z / LUtils::length(z);
    Vector x = LUtils::cross(Vector(0.3f, 0.5f, 0.8f), z);
    x = x / LUtils::length(x);
    const Vector y = LUtils::cross(z, x);
    const Vector pos(static_cast<float>(uni(rng) * 5), static_cast<float>(uni(rng) * 5), 1.0f);
    lumocam_test::setCameraFrame(rr, x, y, z, pos);
    CameraRecord r = baseRecord();
    r.distortionType = trial % 2;
    r.distortion = static_cast<float>(uni(rng) * (r.distortionType ? 0.05 : 0.5));
    r.lensShift = trial % 4 >= 2 ? static_cast<float>(uni(rng) * 0.5) : 0.0f;
    r.zoom = static_cast<float>(1.0 + 0.5 * uni(rng));
    // A point in front of the camera, inside the view.
    const double depth = 1.0 + 10.0 * (uni(rng) + 1.0);
    const Vector pc(static_cast<float>(uni(rng) * 0.3 * depth), static_cast<float>(uni(rng) * 0.2 * depth),
                    static_cast<float>(-depth));
    const Vector pw = rr.frame.cameraToWorld.pointTransform(pc);
    float screen[2];
    lumocam::worldToScreen(pw, r, rr.frame, screen);
    if (screen[0] == -1.0f && screen[1] == -1.0f) continue;
    const double W = rr.frame.width, H = rr.frame.height;
    const double a = (0.5 * W - screen[0]) / W;
    const double b = (screen[1] - 0.5 * H) / (W * rr.frame.pixelAspect);
    int valid = 0;
    const LensRay ray = sampleLens(a, b, 0.0, 0.0, r.imageDistance, r, y, z, true, nullptr, &valid);
    // Inside the view every cubic ray exists, whatever the sign of the coefficient.
    if (r.distortionType == 1) {
      EXPECT_EQ(valid, 1) << "trial " << trial << " k " << r.distortion;
    }
    if (!valid) continue;
    // Distance from the camera-space point to the ray through the lens centre.
    const Vector d(ray.direction[0], ray.direction[1], ray.direction[2]);
    const Vector dn = d / LUtils::length(d);
    const Vector along = dn * LUtils::dot(pc, dn);
    const double miss = LUtils::length(pc - along);
    EXPECT_LT(miss, 2e-4 * depth) << "trial " << trial << " type " << r.distortionType;
    ++checked;
  }
  EXPECT_GT(checked, 300);
}

TEST(WorldToScreen, PointsWithoutAPositionAnswerMinusOne) {
  lumocam_test::TestRenderer rr;
  lumocam_test::setCameraFrame(rr, Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), Vector(0, 0, 0));
  CameraRecord r = baseRecord();
  float s[2];
  struct Case {
    Vector p;
    float shift, k;
    int type;
  };
  const Case cases[] = {
      {Vector(0, 0, 0), 0, 0, 0},          // on the lens plane
      {Vector(1, 1, 5), 0, 0, 0},          // behind
      {Vector(0, 4, -1), 0.5f, 0, 0},      // in front, but behind the shifted lens plane
      {Vector(0, 2, -1), 0.5f, 0, 1},      // exactly on it: d = 0
      {Vector(30, 0, -1), 0, -1.0f, 0},    // quadratic root would be negative
  };
  for (const Case& c : cases) {
    r.lensShift = c.shift;
    r.distortion = c.k;
    r.distortionType = c.type;
    lumocam::worldToScreen(c.p, r, rr.frame, s);
    EXPECT_EQ(s[0], -1.0f);
    EXPECT_EQ(s[1], -1.0f);
  }
  // Auto shift on: the record's lens shift is what counts.
  r = baseRecord();
  r.lensShift = 0.25f;
  float withAuto[2], without[2];
  lumocam::worldToScreen(Vector(0.1f, 0.2f, -3), r, rr.frame, without);
  r.autoShift = 1;
  lumocam::worldToScreen(Vector(0.1f, 0.2f, -3), r, rr.frame, withAuto);
  EXPECT_EQ(withAuto[0], without[0]);
  EXPECT_EQ(withAuto[1], without[1]);
}

}  // namespace
