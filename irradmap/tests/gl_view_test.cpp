// The OpenGL view on the off-screen kind (OSMesa, Mesa's software renderer): no display
// and no GPU.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/osmesa.h>

#include <cmath>
#include <vector>

#include "irradmap/irradview/gl_view.h"
#include "irradmap/irradview/viewer.h"
#include "irradmap/tests/map_fixtures.h"

using namespace irradview;

// OSMesa keeps each framebuffer it was made current on until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libOSMesa.so\n"; }

namespace {

// At (0, -10, 0) looking along +y with +z up: world x goes right, z goes up on screen.
LUtils::PinholeCamera frontCamera() {
  LUtils::PinholeCamera c = LUtils::PinholeCamera::initial();
  c.position[1] = -10.0f;
  return c;
}

struct OffscreenView {
  GLView view;
  LUtils::PinholeCamera camera = frontCamera();
  gui::DeviceContext dc;
  OffscreenView(int w, int h) {
    EXPECT_TRUE(view.initOffscreen(w, h));
    view.setCamera(&camera);
    const float grey[3] = {0.25f, 0.25f, 0.25f};
    view.setClearColor(grey);
  }
};

const float kRed[3] = {1.0f, 0.0f, 0.0f};
const float kGreen[3] = {0.0f, 1.0f, 0.0f};

}  // namespace

TEST(GLView, OffscreenContextMatricesAndLights) {
  OffscreenView v(256, 128);
  EXPECT_EQ(v.view.farDistance(), 1000.0f);
  EXPECT_TRUE(v.view.context().isBitmap());
  EXPECT_NE(OSMesaGetCurrentContext(), nullptr);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 256);
  EXPECT_EQ(viewport[3], 128);

  v.view.setFar(400.0f);
  ASSERT_TRUE(v.view.beginFrame());
  // Projection: 45 degrees vertically, aspect 2, near 0.4 (0.001 far), far 400.
  GLfloat p[16];
  glGetFloatv(GL_PROJECTION_MATRIX, p);
  const double f = 1.0 / std::tan(22.5 * 3.14159265358979 / 180.0);
  const double n = 0.4, fa = 400.0;
  EXPECT_NEAR(p[0], f / 2.0, 1e-5);
  EXPECT_NEAR(p[5], f, 1e-5);
  EXPECT_NEAR(p[10], (fa + n) / (n - fa), 1e-5);
  EXPECT_NEAR(p[11], -1.0, 1e-6);
  EXPECT_NEAR(p[14], 2 * fa * n / (n - fa), 1e-4);
  // Model-view: world x to eye x, world z to eye y, world y to eye -z; eye at the origin.
  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  const float want[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, -10, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], want[i], 1e-6) << i;
  // Lights above and behind the eye, to its right and left (eye coordinates).
  GLfloat l0[4], l1[4], d0[4], d1[4];
  glGetLightfv(GL_LIGHT0, GL_POSITION, l0);
  glGetLightfv(GL_LIGHT1, GL_POSITION, l1);
  glGetLightfv(GL_LIGHT0, GL_DIFFUSE, d0);
  glGetLightfv(GL_LIGHT1, GL_SPECULAR, d1);
  const float w0[4] = {1, 1, 1, 1}, w1[4] = {-1, 1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(l0[i], w0[i], 1e-5);
    EXPECT_NEAR(l1[i], w1[i], 1e-5);
  }
  EXPECT_EQ(d0[2], 0.4f);
  EXPECT_EQ(d1[2], 0.5f);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
  EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
  v.view.endFrame(&v.dc);

  v.view.context().release();
  EXPECT_EQ(OSMesaGetCurrentContext(), nullptr);
}

TEST(GLView, ClearColourUnlitColourDepthAndOrientation) {
  OffscreenView v(64, 64);
  ASSERT_TRUE(v.view.beginFrame());
  v.view.endFrame(&v.dc);
  ASSERT_EQ(v.dc.width, 64);
  ASSERT_EQ(v.dc.height, 64);
  for (uint32_t px : v.dc.pixels) ASSERT_EQ(px, 0x404040u);  // 0.25 of 255, rounded

  // A triangle in the upper half of the picture, in an exactly representable colour.
  const float a[3] = {-3, 0, 0.5f}, b[3] = {3, 0, 0.5f}, c[3] = {0, 0, 3.5f};
  const float color[3] = {1.0f, 0.0f, 51.0f / 255.0f};
  ASSERT_TRUE(v.view.beginFrame());
  v.view.drawTriangle(a, b, c, color);
  v.view.endFrame(&v.dc);
  int upper = 0, lower = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint32_t px = v.dc.at(x, y);
      if (px == 0x404040u) continue;
      EXPECT_EQ(px, 0xff0033u);
      (y < 32 ? upper : lower)++;
    }
  EXPECT_GT(upper, 100);
  EXPECT_EQ(lower, 0);
  // The bitmap itself keeps the bottom row first.
  EXPECT_EQ(v.view.context().bits()[0] & 0xffffffu, 0x404040u);

  // Depth: the nearer triangle wins whatever the order.
  const float farA[3] = {-2, 5, -2}, farB[3] = {2, 5, -2}, farC[3] = {0, 5, 2};
  const float nearA[3] = {-2, 0, -2}, nearB[3] = {2, 0, -2}, nearC[3] = {0, 0, 2};
  for (int order = 0; order < 2; ++order) {
    ASSERT_TRUE(v.view.beginFrame());
    if (order == 0) {
      v.view.drawTriangle(farA, farB, farC, kRed);
      v.view.drawTriangle(nearA, nearB, nearC, kGreen);
    } else {
      v.view.drawTriangle(nearA, nearB, nearC, kGreen);
      v.view.drawTriangle(farA, farB, farC, kRed);
    }
    v.view.endFrame(&v.dc);
    EXPECT_EQ(v.dc.at(32, 36), 0x00ff00u) << order;
  }
}

TEST(GLView, FarZeroClearsOnlyAndLitTrianglesAreShaded) {
  OffscreenView v(32, 32);
  v.view.setFar(0.0f);
  EXPECT_FALSE(v.view.beginFrame());
  EXPECT_TRUE(v.view.framePending());
  v.view.endFrame(&v.dc);
  for (uint32_t px : v.dc.pixels) ASSERT_EQ(px, 0x404040u);

  v.view.setFar(100.0f);
  const float a[3] = {-3, 0, -3}, b[3] = {3, 0, -3}, c[3] = {0, 0, 3};
  const float n[3] = {0, -1, 0}, white[3] = {1, 1, 1};
  ASSERT_TRUE(v.view.beginFrame());
  v.view.drawLitTriangle(a, b, c, n, n, n, white);
  v.view.endFrame(&v.dc);
  const uint32_t px = v.dc.at(16, 18);
  EXPECT_NE(px, 0x404040u);
  EXPECT_NE(px, 0u);
}

TEST(GLView, BatchedDrawingGivesThePixelsOfPerTriangleDrawing) {
  const std::vector<LUtils::IrradianceSample> samples = fixtures::clusteredSamples(3000, 5);
  fixtures::MapPtr map = fixtures::newMap();
  for (const auto& s : samples) map->addSample(&s);
  ViewState state;
  OffscreenView v(200, 150);
  v.view.setFar(state.fit(map.get(), 200, 150));
  v.view.setCamera(&state.camera);
  gui::DeviceContext single, batched;
  for (int pass = 0; pass < 2; ++pass) {
    v.view.setBatching(pass == 1);
    ASSERT_TRUE(v.view.beginFrame());
    SampleDrawVisitor visitor(&v.view);
    map->enumSamples(0, &visitor);
    v.view.endFrame(pass ? &batched : &single);
  }
  int drawn = 0;
  for (uint32_t px : single.pixels) drawn += px != 0x404040u;
  EXPECT_GT(drawn, 1000);
  EXPECT_TRUE(single.pixels == batched.pixels);
}
