#include "plugins/cameras/pinhole/pinhole_camera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using LUtils::PinholeCamera;

PinholeCamera camera() {
  PinholeCamera c = PinholeCamera::initial();
  c.setPinholeLens();
  const float pos[3] = {1, 2, 3}, target[3] = {1, 12, 3}, up[3] = {0, 0, 1};
  c.setLookAt(pos, target, up);
  c.pixelScaleX = 2 * std::tan(c.fieldOfView / 2) / c.imageWidth;
  c.pixelScaleY = -c.pixelScaleX;
  return c;
}

TEST(PinholeCamera, LookAtAndProjection) {
  PinholeCamera c = camera();
  EXPECT_FLOAT_EQ(c.right[0], 1.0f);
  EXPECT_FLOAT_EQ(c.up[2], 1.0f);
  EXPECT_FLOAT_EQ(c.forward[1], 1.0f);
  const float ahead[3] = {1.5f, 7, 3.2f};
  float sx, sy, p[3];
  EXPECT_GT(c.mapToScreen(ahead, sx, sy), 0.0f);
  c.project(ahead, p);
  EXPECT_NEAR(p[0], sx, 1e-3);
  EXPECT_NEAR(p[1], sy, 1e-3);
  EXPECT_NEAR(p[2], 1.0 / 5.0, 1e-6);
  EXPECT_DOUBLE_EQ(c.getDepth(ahead), 5.0);
  // Behind the camera and in its plane: (0, 0) and 0; project answers 0 depth there.
  const float behind[3] = {1, 0, 3}, inPlane[3] = {4, 2, 3};
  EXPECT_EQ(c.mapToScreen(behind, sx, sy), 0.0f);
  EXPECT_EQ(sx, 0.0f);
  EXPECT_EQ(sy, 0.0f);
  EXPECT_EQ(c.mapToScreen(inPlane, sx, sy), 0.0f);
  c.project(inPlane, p);
  EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
  EXPECT_LE(p[2], 0.0f);
}

TEST(PinholeCamera, ScreenRaysThroughTheFocusPoint) {
  PinholeCamera c = camera();
  float ray[6], d[12];
  c.getScreenRay(c.imageWidth / 2, c.imageHeight / 2, 0.3f, 0.6f, ray, d);
  EXPECT_NEAR(ray[4], 1.0f, 1e-6);  // the centre pixel looks along the viewing direction
  // A lens: every sample of a pixel passes through the pixel's point at distance F.
  c.lensRadius = 0.2f;
  c.lensParam1 = 4.0f;
  for (int blades : {0, 5}) {
    c.bladedAperture = blades ? 1.0f : 0.0f;
    c.bladeCount = static_cast<float>(blades);
    float a[6], b[6];
    c.getScreenRay(40, 300, 0.0f, 0.0f, a);
    c.getScreenRay(40, 300, 0.9f, 0.35f, b);
    EXPECT_NE(a[0], b[0]);
    const double ta = 4.0 / a[4], tb = (4.0 - (b[1] - 2.0)) / b[4];
    for (int i : {0, 2}) EXPECT_NEAR(a[i] + ta * a[3 + i], b[i] + tb * b[3 + i], 1e-5);
  }
  // Direction derivatives against differences.
  float r1[6], r2[6];
  c.getScreenRay(99.5, 50, 0.2f, 0.2f, r1);
  c.getScreenRay(100.5, 50, 0.2f, 0.2f, r2);
  c.getScreenRay(100, 50, 0.2f, 0.2f, ray, d);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[6 + i], r2[3 + i] - r1[3 + i], 1e-5);
}

TEST(PinholeCamera, NewCameraSpreadsLensSamplesOverTheDisc) {
  // A new camera given only an aperture and a focus distance: the lens point lies at
  // sqrt(u) of the aperture from the centre (even spread, no anisotropy), not on the rim.
  PinholeCamera c = PinholeCamera::initial();
  c.pixelScaleX = 2 * std::tan(c.fieldOfView / 2) / c.imageWidth;
  c.pixelScaleY = -c.pixelScaleX;
  c.lensRadius = 0.5f;
  c.lensParam1 = 3.0f;
  struct Case {
    float u, v, radius;
  } cases[] = {{0.0f, 0.3f, 0.0f}, {0.25f, 0.0f, 0.25f}, {0.25f, 0.25f, 0.25f}, {0.81f, 0.6f, 0.45f}};
  for (const Case& k : cases) {
    float ray[6];
    ASSERT_EQ(c.getScreenRay(100, 200, k.u, k.v, ray), 1);
    EXPECT_EQ(ray[1], 0.0f);  // on the lens plane through the position
    EXPECT_NEAR(std::hypot(ray[0], ray[2]), k.radius, 1e-6) << "u " << k.u << " v " << k.v;
  }
  // v = 0 and v = 0.25 lie on the right and up axes, each at its full share.
  float ray[6];
  c.getScreenRay(100, 200, 0.25f, 0.0f, ray);
  EXPECT_NEAR(ray[0], 0.25f, 1e-6);
  c.getScreenRay(100, 200, 0.25f, 0.25f, ray);
  EXPECT_NEAR(ray[2], 0.25f, 1e-6);
}

}  // namespace
