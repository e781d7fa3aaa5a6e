/*
 * Checks the dome camera's pixel-to-direction mapping and its screen rays. Source returns fixed
 * values and records the tick it was asked for. The Dome fixture fills those values and the frame
 * size, then calls frameBegin, without which getScreenRay returns 0. The cases pin down an
 * equidistant projection: the angle from -z grows linearly with distance from the image centre,
 * reaching fov/2 at the edge centres, and flips mirror the image about its centre lines.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "plugins/cameras/dome/dome_render.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Source : lumodome::DomeParamSource {
  lumodome::DomeValues values;
  // mutable so the const valuesAt can record the tick it was queried at; -1 means never queried.
  mutable int lastTick = -1;
  lumodome::DomeValues valuesAt(int tick) const override {
    lastTick = tick;
    return values;
  }
};

struct Dome {
  Source source;
  LUtils::LumoRenderer renderer;
  lumodome::DomeCameraRender camera{&source};
  // Members initialise in declaration order, so camera already points at source here; frameBegin
  // comes last so it reads the values set above.
  Dome(float fov, int w, int h, int flipX = 0, int flipY = 0) {
    source.values.fov = fov;
    source.values.flipX = flipX;
    source.values.flipY = flipY;
    renderer.frame.width = w;
    renderer.frame.height = h;
    camera.frameBegin(&renderer);
  }
};

// acos(-z) is the angle to -z only for a unit vector, which the loop checks alongside it.
double angleFromAxis(const LUtils::Vector& d) { return std::acos(-double(d.z)); }

TEST(DomeDirection, AnglesAcrossTheImage) {
  struct Case {
    float fov;
    double x, y;
    double degrees;
  } cases[] = {
      {float(kPi), 200, 100, 90.0},                     // right edge centre looks sideways
      {float(kPi), 0, 100, 90.0},                       // left edge centre
      {float(kPi), 100, 0, 90.0},                       // top edge centre
      {float(kPi), 200, 200, 90.0 * std::sqrt(2.0)},    // corner: about 127.28 degrees
      {float(kPi), 0, 0, 90.0 * std::sqrt(2.0)},
      {float(2 * kPi), 200, 100, 180.0},                // edge centres straight back
      {float(2 * kPi), 100, 200, 180.0},
      {float(kPi / 2), 150, 100, 22.5},                 // halfway to the edge: a quarter of fov
  };
  // Worked case: with fov pi on a 200-pixel square, pixel (200, 200) lies sqrt(2) half-widths from
  // the centre, so it looks sqrt(2) x 90 degrees off axis, past sideways.
  for (const Case& c : cases) {
    Dome dome(c.fov, 200, 200);
    const LUtils::Vector d = dome.camera.domeDirection(c.x, c.y);
    EXPECT_NEAR(angleFromAxis(d) * 180.0 / kPi, c.degrees, 1e-3) << c.fov << " " << c.x << "," << c.y;
    EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1.0, 1e-6);
  }
  // Angles alone cannot tell the axes' signs; these pin the right edge to +x and the top edge to
  // +y.
  Dome dome(float(kPi), 200, 200);
  const LUtils::Vector right = dome.camera.domeDirection(200, 100);
  EXPECT_NEAR(right.x, 1.0, 1e-6);
  EXPECT_NEAR(right.z, 0.0, 1e-6);
  const LUtils::Vector top = dome.camera.domeDirection(100, 0);
  EXPECT_NEAR(top.y, 1.0, 1e-6);  // image rows grow downwards, v upwards
}

TEST(DomeDirection, CentreIsTheViewingAxisNotNaN) {
  Dome dome(float(kPi), 200, 100);
  // The exact centre of a 200 x 100 image, where the radius is zero and the azimuth undefined;
  // exact equality demands the axis itself, unrounded.
  const LUtils::Vector d = dome.camera.domeDirection(100, 50);
  EXPECT_EQ(d.x, 0.0f);
  EXPECT_EQ(d.y, 0.0f);
  EXPECT_EQ(d.z, -1.0f);
  // Derivatives at the centre are finite too.
  float ray[6], der[12], color[3] = {1, 1, 1};
  double n, f;
  ASSERT_EQ(dome.camera.getScreenRay(100, 50, 0, 0, 0, ray, &n, &f, der, color), 1);
  for (float v : der) EXPECT_TRUE(std::isfinite(v));
}

TEST(DomeDirection, FlipsMirrorTheImage) {
  // With flipX the pixel at 300 - x must see what the plain camera sees at x, and likewise rows
  // with flipY.
  Dome plain(float(kPi), 300, 200), fx(float(kPi), 300, 200, 1, 0), fy(float(kPi), 300, 200, 0, 1);
  for (double x : {10.0, 80.0, 222.0}) {
    for (double y : {5.0, 70.0, 190.0}) {
      const LUtils::Vector a = plain.camera.domeDirection(x, y);
      const LUtils::Vector bx = fx.camera.domeDirection(300 - x, y);
      const LUtils::Vector by = fy.camera.domeDirection(x, 200 - y);
      EXPECT_NEAR(a.x, bx.x, 1e-6);
      EXPECT_NEAR(a.y, bx.y, 1e-6);
      EXPECT_NEAR(a.z, bx.z, 1e-6);
      EXPECT_NEAR(a.x, by.x, 1e-6);
      EXPECT_NEAR(a.y, by.y, 1e-6);
      EXPECT_NEAR(a.z, by.z, 1e-6);
    }
  }
}

TEST(DomeScreenRay, OriginFrameDerivativesAndDistances) {
  Dome dome(float(kPi / 2), 320, 240);
  // Camera at (1, 2, 3) turned a quarter turn about y: camera -z looks along world -x.
  LUtils::Matrix3& m = dome.renderer.frame.cameraToWorld;
  // Rows 0 to 2 carry the camera axes into world space and row 3 is the position, so the centre
  // ray (camera -z) becomes minus row 2, (-1, 0, 0), starting at row 3.
  m.row[0] = LUtils::Vector(0, 0, -1);
  m.row[1] = LUtils::Vector(0, 1, 0);
  m.row[2] = LUtils::Vector(1, 0, 0);
  m.row[3] = LUtils::Vector(1, 2, 3);
  float ray[6], der[12], color[3] = {0.5f, 0.25f, 2.0f};
  double n = -1, f = -1;
  ASSERT_EQ(dome.camera.getScreenRay(160, 120, 0.7, 0.3f, 0.9f, ray, &n, &f, der, color), 1);
  EXPECT_FLOAT_EQ(ray[0], 1);
  EXPECT_FLOAT_EQ(ray[1], 2);
  EXPECT_FLOAT_EQ(ray[2], 3);
  EXPECT_NEAR(ray[3], -1, 1e-6);
  EXPECT_EQ(n, 0.0);
  EXPECT_EQ(f, 1e18);
  EXPECT_EQ(color[0], 0.5f);
  EXPECT_EQ(color[2], 2.0f);
  // The first six entries stay zero: the origin does not move with the pixel.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(der[i], 0.0f);
  // Off centre the derivatives match a wide difference of the directions.
  ASSERT_EQ(dome.camera.getScreenRay(250, 60, 0, 0, 0, ray, &n, &f, der, color), 1);
  // Central differences one pixel either side, halved, approximate the per-pixel change of
  // direction.
  const LUtils::Vector a = dome.camera.domeDirection(251, 60), b = dome.camera.domeDirection(249, 60);
  const LUtils::Vector c = dome.camera.domeDirection(250, 61), d = dome.camera.domeDirection(250, 59);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(der[6 + i], (a[i] - b[i]) / 2, 2e-5);
    EXPECT_NEAR(der[9 + i], (c[i] - d[i]) / 2, 2e-5);
  }
  // The lens sample and time change nothing.
  float ray2[6], der2[12];
  ASSERT_EQ(dome.camera.getScreenRay(250, 60, 0.9, 0.7f, 0.1f, ray2, &n, &f, der2, color), 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ray[i], ray2[i]);
}

TEST(DomeScreenRay, ReadsParametersAtTheFrameTickAndRefusesBeforeAFrame) {
  Source source;
  lumodome::DomeCameraRender camera(&source);
  float ray[6], der[12], color[3];
  double n, f;
  EXPECT_EQ(camera.getScreenRay(1, 1, 0, 0, 0, ray, &n, &f, der, color), 0);
  LUtils::LumoRenderer r;
  // The fractional part is dropped: the source must be asked for tick 4801.
  r.frame.time = 4801.75;
  source.values.fov = 1.5f;
  source.values.flipY = 1;
  camera.frameBegin(&r);
  EXPECT_EQ(source.lastTick, 4801);
  EXPECT_EQ(camera.values().fov, 1.5f);
  EXPECT_EQ(camera.values().flipY, 1);
  EXPECT_EQ(camera.usesLensSamples(), 0);
  EXPECT_EQ(camera.thirdQuery(), 0);
}

}  // namespace
