#include "plugins/cameras/physical/physical_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "plugins/cameras/colour/color_temperature.h"
#include "plugins/cameras/physical/tests/test_camera.h"

namespace {

using lumocam::PhysicalCameraRender;
using lumocam_test::FixedSource;
using lumocam_test::TestRenderer;
using LUtils::Vector;

struct Init {
  Init() { LUtils::initColorSpaces(); }
} init;

struct Rig {
  FixedSource source;
  TestRenderer renderer;
  PhysicalCameraRender camera{&source};
  Rig() {
    source.env.frameRate = 25.0f;
    renderer.frame.width = 640;
    renderer.frame.height = 480;
    renderer.frame.time = 1600;  // frame 10
    lumocam_test::setCameraFrame(renderer, Vector(1, 0, 0), Vector(0, 0, 1), Vector(0, -1, 0),
                                 Vector(0, 0, 0));
  }
};

TEST(PhysicalRender, RenderBeginPushesTheCamerasSwitchesAndMarksRendering) {
  Rig rig;
  rig.source.values.useDof = 1;
  rig.source.values.useMoblur = 1;
  rig.source.values.subdivs = 9;
  rig.renderer.settings.depthOfField = 0;
  rig.renderer.settings.motionBlur = 0;
  rig.camera.renderBegin(&rig.renderer);
  EXPECT_TRUE(rig.camera.rendering());
  EXPECT_EQ(rig.source.renderingNotes, 1);
  EXPECT_EQ(rig.renderer.settings.depthOfField, 1);
  EXPECT_EQ(rig.renderer.settings.motionBlur, 1);
  for (int s : rig.renderer.settings.subdivs) EXPECT_EQ(s, 9);
  // The renderer's own settings are overwritten, also when the camera's are off.
  rig.source.values.useDof = 0;
  rig.source.values.useMoblur = 0;
  rig.camera.renderBegin(&rig.renderer);
  EXPECT_EQ(rig.renderer.settings.depthOfField, 0);
  EXPECT_EQ(rig.renderer.settings.motionBlur, 0);
  rig.camera.renderEnd(&rig.renderer);
  EXPECT_FALSE(rig.camera.rendering());
  EXPECT_EQ(rig.source.renderingNotes, 3);
}

TEST(PhysicalRender, MotionBlurRecordsOverTheIntervalFoundOnEntry) {
  Rig rig;
  rig.source.vary = [](int tick, lumocam::CameraParamValues& v) { v.targetDistance = 100.0f + tick; };
  rig.renderer.settings.motionBlur = 1;
  rig.renderer.settings.motionBlurSamples = 3;
  rig.renderer.frame.blurStart = 1500;
  rig.renderer.frame.blurEnd = 1701;
  rig.camera.renderBegin(&rig.renderer);
  rig.renderer.settings.motionBlur = 1;  // renderBegin took the camera's switch (off)
  rig.camera.frameBegin(&rig.renderer);
  ASSERT_EQ(rig.camera.recordCount(), 3);
  EXPECT_FLOAT_EQ(rig.camera.record(0).focusDistance, 1600.0f);  // tick 1500
  EXPECT_FLOAT_EQ(rig.camera.record(1).focusDistance, 1700.0f);  // tick 1600 (1600.5 truncated)
  EXPECT_FLOAT_EQ(rig.camera.record(2).focusDistance, 1801.0f);  // tick 1701
  EXPECT_FLOAT_EQ(rig.camera.blend(0.25).focusDistance, 1650.0f);
  EXPECT_FLOAT_EQ(rig.camera.blend(1.0).focusDistance, 1801.0f);
  // Still camera at 25 fps, 1/200 s: the interval now starts at the frame time, 0.125 frames long.
  EXPECT_FLOAT_EQ(rig.renderer.settings.blurDuration, 0.125f);
  EXPECT_EQ(rig.renderer.settings.blurCenter, 0.0f);
  EXPECT_DOUBLE_EQ(rig.renderer.frame.blurStart, 1600.0);
  EXPECT_DOUBLE_EQ(rig.renderer.frame.blurEnd, 1620.0);
}

TEST(PhysicalRender, BlurIntervalByCameraType) {
  struct Case {
    int type;
    double start, end;
    float center;
  };
  // 160 ticks per frame; movie 180 deg with offset 90 deg; video with latency 0.02 s at 25 fps.
  const Case cases[] = {{1, 1640, 1720, 0.0f}, {2, 1600 - 240, 1600, 1.0f}};
  for (const Case& c : cases) {
    Rig rig;
    rig.source.values.type = c.type;
    rig.source.values.shutterAngle = 180.0f;
    rig.source.values.shutterOffset = 90.0f;
    rig.source.values.latency = 0.02f;
    rig.renderer.settings.motionBlur = 1;
    rig.renderer.settings.motionBlurSamples = 2;
    rig.camera.frameBegin(&rig.renderer);
    EXPECT_NEAR(rig.renderer.frame.blurStart, c.start, 1e-3) << c.type;
    EXPECT_NEAR(rig.renderer.frame.blurEnd, c.end, 1e-3) << c.type;
    EXPECT_EQ(rig.renderer.settings.blurCenter, c.center);
  }
}

TEST(PhysicalRender, AtLeastOneRecordAndTheArrayGrowsInHundreds) {
  Rig rig;
  rig.renderer.settings.motionBlur = 1;
  for (int samples : {0, -4}) {
    rig.renderer.settings.motionBlurSamples = samples;
    rig.camera.frameBegin(&rig.renderer);
    EXPECT_EQ(rig.camera.recordCount(), 1);
    float ray[6];
    EXPECT_EQ(rig.camera.getScreenRay(320, 240, 0.5, 0.3f, 0.2f, ray, nullptr, nullptr, nullptr, nullptr), 1);
  }
  rig.renderer.settings.motionBlurSamples = 150;
  rig.camera.frameBegin(&rig.renderer);
  EXPECT_EQ(rig.camera.recordCount(), 150);
  EXPECT_EQ(rig.camera.recordCapacity(), 200);
  rig.renderer.settings.motionBlur = 0;
  rig.camera.frameBegin(&rig.renderer);
  EXPECT_EQ(rig.camera.recordCount(), 1);
  EXPECT_EQ(rig.camera.recordCapacity(), 200);  // never shrunk
}

TEST(PhysicalRender, FieldOfViewFollowsTheThinLensFormulaAndIsCapped) {
  Rig rig;
  rig.source.values.zoomFactor = 1.5f;
  rig.camera.frameBegin(&rig.renderer);
  const lumocam::CameraRecord& r = rig.camera.currentRecord();
  const double v = 0.04 * 200.0 / (200.0 - 0.04);
  EXPECT_NEAR(rig.renderer.frame.fov, 2 * std::atan(0.036 / (2 * v * 1.5)), 1e-6);
  EXPECT_FLOAT_EQ(r.imageDistance, static_cast<float>(v));
  rig.source.values.focalLengthMm = 1.0f;
  rig.source.values.filmWidthMm = 1e6f;
  rig.source.values.zoomFactor = 1.0f;
  rig.camera.frameBegin(&rig.renderer);
  EXPECT_FLOAT_EQ(rig.renderer.frame.fov, lumocam::kMaxFieldOfView);
}

// Thin-lens circle of confusion: a point at distance d, with focus at F, blurs over a film
// circle of diameter A f |d - F| / ((F - f) d). Measured by following the rim ray of the centre
// pixel to depth d and asking worldToScreen where that point lands.
TEST(PhysicalRender, DepthOfFieldBlurCircleMatchesTheThinLens) {
  Rig rig;
  rig.source.values.fNumber = 2.0f;
  rig.source.values.targetDistance = 3.0f;
  rig.source.values.vignetting = 0;
  rig.camera.renderBegin(&rig.renderer);
  rig.camera.frameBegin(&rig.renderer);
  const double f = 0.04, F = 3.0, A = f / 2.0, G = 0.036;
  for (double d : {1.0, 2.0, 6.0, 20.0}) {
    float ray[6];
    ASSERT_EQ(rig.camera.getScreenRay(320, 240, 0.0, 0.9999f, 0.0f, ray, nullptr, nullptr, nullptr, nullptr), 1);
    // Camera looks along +y in the world here.
    const double t = (d - ray[1]) / ray[4];
    const Vector p(static_cast<float>(ray[0] + t * ray[3]), static_cast<float>(d),
                   static_cast<float>(ray[2] + t * ray[5]));
    float s[2];
    rig.camera.worldToScreen(p, s);
    const double radiusOnFilm = std::hypot(s[0] - 320.0, s[1] - 240.0) / 640.0 * G;
    const double coc = A * f * std::fabs(d - F) / ((F - f) * d);
    EXPECT_NEAR(2 * radiusOnFilm, coc, 2e-3 * coc + 1e-9) << d;
  }
  // Every lens sample of one pixel passes through the pixel's point on the focus plane.
  float a[6], b[6];
  rig.camera.getScreenRay(100, 50, 0.0, 0.0f, 0.0f, a, nullptr, nullptr, nullptr, nullptr);
  rig.camera.getScreenRay(100, 50, 0.0, 0.7f, 0.4f, b, nullptr, nullptr, nullptr, nullptr);
  const double ta = (F - a[1]) / a[4], tb = (F - b[1]) / b[4];
  EXPECT_NEAR(a[0] + ta * a[3], b[0] + tb * b[3], 1e-5);
  EXPECT_NEAR(a[2] + ta * a[5], b[2] + tb * b[5], 1e-5);
}

TEST(PhysicalRender, ClippingDistances) {
  Rig rig;
  rig.camera.frameBegin(&rig.renderer);
  double nearD = -1, farD = -1;
  float ray[6];
  ASSERT_EQ(rig.camera.getScreenRay(10, 10, 0.0, 0.5f, 0.5f, ray, &nearD, &farD, nullptr, nullptr), 1);
  EXPECT_EQ(nearD, 0.0);
  EXPECT_EQ(farD, 1e18);
  rig.source.values.clipOn = 1;
  rig.source.values.clipNear = 2.0f;
  rig.source.values.clipFar = 50.0f;
  rig.camera.frameBegin(&rig.renderer);
  ASSERT_EQ(rig.camera.getScreenRay(10, 10, 0.0, 0.0f, 0.0f, ray, &nearD, &farD, nullptr, nullptr), 1);
  // The camera looks along +y: the depth along the unit ray reaches the planes at these distances.
  EXPECT_NEAR(nearD * ray[4], 2.0, 1e-5);
  EXPECT_NEAR(farD * ray[4], 50.0, 1e-4);
  // A ray at the image edge that heads sideways gets 1e18 for both.
  rig.source.env.metresPerUnit = 0.001f;
  rig.source.values.focalLengthMm = 1e-3f;
  rig.source.values.filmWidthMm = 1e6f;
  rig.camera.frameBegin(&rig.renderer);
  rig.camera.computeLensRay(0.0, 240.0, 0.0, 0.0, 0.0, nullptr, nullptr, &nearD, &farD);
  EXPECT_EQ(nearD, 1e18);
  EXPECT_EQ(farD, 1e18);
}

TEST(PhysicalRender, ScreenRayColourDerivativesAndMultiplier) {
  Rig rig;
  rig.source.values.whiteBalance[2] = 0.5f;
  rig.camera.renderBegin(&rig.renderer);
  rig.camera.frameBegin(&rig.renderer);
  float ray[6], deriv[12];
  float color[3] = {1, 1, 1};
  ASSERT_EQ(rig.camera.getScreenRay(600, 40, 0.0, 0.8f, 0.3f, ray, nullptr, nullptr, deriv, color), 1);
  float once[3] = {1, 1, 1};
  rig.camera.computeLensRay(600, 40, 0.8, 0.3, 0.0, nullptr, once, nullptr, nullptr);
  EXPECT_EQ(color[0], once[0]);  // the vignetting is applied once, by the main ray
  EXPECT_LT(color[0], 1.0f);
  EXPECT_NEAR(ray[3] * ray[3] + ray[4] * ray[4] + ray[5] * ray[5], 1.0, 1e-6);
  // The lens point does not move with the pixel.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(deriv[i], 0.0f);
  // Direction by x and y against differences of neighbouring rays, with both distortions and
  // the automatic shift: within 1e-3 of the derivative's size (the difference's own error).
  struct Case {
    int type;
    float k;
  } cases[] = {{0, 0.0f}, {0, 0.4f}, {1, 0.05f}, {1, -0.08f}};
  for (const Case& c : cases) {
    rig.source.values.distortionType = c.type;
    rig.source.values.distortion = c.k;
    rig.source.values.lensShiftAuto = 1;
    rig.source.values.useDof = 1;
    rig.camera.frameBegin(&rig.renderer);
    lumocam_test::setCameraFrame(rig.renderer, Vector(1, 0, 0), Vector(0, 0.2f, 0.98f),
                                 Vector(0, -0.98f, 0.2f), Vector(0, 0, 0));
    for (const auto& px : {std::pair{600.0, 40.0}, std::pair{17.0, 400.0}, std::pair{320.5, 240.5}}) {
      float d[12], r1[6], r2[6];
      ASSERT_EQ(rig.camera.getScreenRay(px.first, px.second, 0.0, 0.8f, 0.3f, ray, nullptr, nullptr, d, nullptr), 1);
      for (int axis = 0; axis < 2; ++axis) {
        const double dx = axis == 0 ? 0.5 : 0.0, dy = axis == 1 ? 0.5 : 0.0;
        rig.camera.getScreenRay(px.first - dx, px.second - dy, 0.0, 0.8f, 0.3f, r1, nullptr, nullptr, nullptr, nullptr);
        rig.camera.getScreenRay(px.first + dx, px.second + dy, 0.0, 0.8f, 0.3f, r2, nullptr, nullptr, nullptr, nullptr);
        float size = 0.0f;
        for (int i = 0; i < 3; ++i) size = std::max(size, std::fabs(d[6 + 3 * axis + i]));
        EXPECT_GT(size, 1e-4f);
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(d[6 + 3 * axis + i], r2[3 + i] - r1[3 + i], 1e-3f * size)
              << "type " << c.type << " k " << c.k << " axis " << axis << " at " << px.first;
      }
    }
  }
  rig.source.values.distortionType = 0;
  rig.source.values.lensShiftAuto = 0;
  float m[3];
  rig.camera.getColorMultiplier(m);
  EXPECT_FLOAT_EQ(m[2], rig.camera.record(0).colorMultiplier[2]);
  EXPECT_NEAR(m[2] / m[0], 2.0, 1e-5);
  // No ray: an unreachable quadratic surface at the image corner.
  rig.source.values.distortion = 1e5f;
  rig.camera.frameBegin(&rig.renderer);
  float untouched[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(rig.camera.getScreenRay(0, 0, 0.0, 0.5f, 0.5f, untouched, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(untouched[0], 7.0f);
}

// A quadratic distortion reaches only so far from the image centre. A sample whose own ray
// exists but whose neighbour 0.01 pixel towards the edge has none gets no ray either.
TEST(PhysicalRender, NoRayWhereANeighbourHasNone) {
  Rig rig;
  rig.source.values.distortionType = 0;
  rig.source.values.distortion = 12.0f;  // the reach ends some 205 pixels from the centre
  rig.camera.renderBegin(&rig.renderer);
  rig.camera.frameBegin(&rig.renderer);
  const float u = 0.3f, v = 0.7f;
  struct Case {
    const char* what;
    double x, y;    // a point outside the reach
    double dx, dy;  // the unit step from it towards the centre
  } cases[] = {{"left", 0.0, 240.0, 1.0, 0.0}, {"right", 639.0, 240.0, -1.0, 0.0},
               {"bottom", 320.0, 479.0, 0.0, -1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto exists = [&](double t) {
      int ok = -1;
      rig.camera.computeLensRay(c.x + t * c.dx, c.y + t * c.dy, u, v, 0.0, &ok, nullptr, nullptr, nullptr);
      return ok == 1;
    };
    // The last position with a ray on the way out from the centre, by bisection.
    double out = 0.0, in = c.dx != 0.0 ? std::fabs(320.0 - c.x) : std::fabs(240.0 - c.y);
    ASSERT_FALSE(exists(out));
    ASSERT_TRUE(exists(in));
    for (int i = 0; i < 60; ++i) {
      const double mid = 0.5 * (in + out);
      (exists(mid) ? in : out) = mid;
    }
    ASSERT_GT(in, 20.0);  // the edge lies inside the image
    struct Probe {
      double inside;  // pixels inside the last position with a ray
      int want;
    } probes[] = {{0.0, 0}, {0.005, 0}, {0.0099, 0}, {0.0101, 1}, {0.5, 1}};
    for (const Probe& p : probes) {
      const double t = in + p.inside;
      ASSERT_TRUE(exists(t));
      float ray[6] = {7, 7, 7, 7, 7, 7}, d[12];
      EXPECT_EQ(rig.camera.getScreenRay(c.x + t * c.dx, c.y + t * c.dy, 0.0, u, v, ray, nullptr,
                                        nullptr, d, nullptr),
                p.want)
          << p.inside << " pixels inside";
      if (!p.want) {
        EXPECT_EQ(ray[3], 7.0f);
      }
    }
  }
}

}  // namespace
