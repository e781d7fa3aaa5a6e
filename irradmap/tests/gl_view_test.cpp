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
  // Batches leave out triangles that cannot colour a pixel, and keep a frame's samples for
  // the next frames: the pixels must stay those of one glBegin/glEnd pair per triangle, from
  // afar (tiny triangles, most left out), from close by (large ones reaching out of the
  // window) and from among the samples (triangles behind the eye and across the near plane).
  const std::vector<LUtils::IrradianceSample> samples = fixtures::clusteredSamples(3000, 5);
  fixtures::MapPtr map = fixtures::newMap();
  for (const auto& s : samples) map->addSample(&s);
  ViewState state;
  OffscreenView v(200, 150);
  const float far = state.fit(map.get(), 200, 150);
  v.view.setFar(far);
  v.view.setCamera(&state.camera);
  auto draw = [&](bool batching, uint64_t key, gui::DeviceContext* dc) {
    v.view.setBatching(batching);
    ASSERT_TRUE(v.view.beginFrame());
    if (!v.view.replaySamples(key)) {
      SampleDrawVisitor visitor(&v.view);
      map->enumSamples(0, &visitor);
    }
    v.view.endFrame(dc);
  };
  const LUtils::PinholeCamera fitted = state.camera;
  const float* c = fitted.position;
  float centre[3] = {0, 0, 0};
  for (const auto& s : samples)
    for (int k = 0; k < 3; ++k) centre[k] += s.position[k] / static_cast<float>(samples.size());
  const float toward[3] = {0.0f, 0.7f, 0.98f};  // how far the camera moves to the centre
  for (float step : toward) {
    SCOPED_TRACE(step);
    for (int k = 0; k < 3; ++k) state.camera.position[k] = c[k] + step * (centre[k] - c[k]);
    gui::DeviceContext single, batched, kept;
    draw(false, 1, &single);
    draw(true, 1, &batched);  // drawn and kept
    const size_t culled = v.view.culledTriangles();
    draw(true, 1, &kept);  // drawn again from what was kept
    int drawn = 0;
    for (uint32_t px : single.pixels) drawn += px != 0x404040u;
    EXPECT_GT(drawn, 500);
    EXPECT_TRUE(single.pixels == batched.pixels);
    EXPECT_TRUE(single.pixels == kept.pixels);
    EXPECT_EQ(v.view.culledTriangles(), culled);
    if (step == toward[0]) {
      EXPECT_GT(culled, samples.size()) << "most triangles are tiny";
    }
  }
  state.camera = fitted;

  // Slivers from inside the window to a corner far outside it (its place is clamped on the
  // way), and a triangle reaching behind the eye.
  {
    OffscreenView w(64, 48);
    w.view.setFar(100.0f);
    gui::DeviceContext single, batched;
    for (int pass = 0; pass < 2; ++pass) {
      w.view.setBatching(pass == 1);
      ASSERT_TRUE(w.view.beginFrame());
      for (int i = 0; i < 40; ++i) {
        const float x = -4.0f + 0.2f * static_cast<float>(i), z = -2.9f + 0.01f * static_cast<float>(i);
        const float a[3] = {x, 0.0f, z}, b[3] = {x + 0.013f, 0.0f, z + 0.002f};
        const float far[3] = {1e9f, 1e3f, -3e8f};
        w.view.drawTriangle(a, b, far, kGreen);
      }
      const float a[3] = {0.0f, 0.0f, 2.0f}, b[3] = {0.5f, 0.0f, 2.0f}, c[3] = {0.2f, -30.0f, 1.0f};
      w.view.drawTriangle(a, b, c, kRed);
      w.view.endFrame(pass ? &batched : &single);
    }
    int drawn = 0;
    for (uint32_t px : single.pixels) drawn += px != 0x404040u;
    EXPECT_GT(drawn, 20);
    EXPECT_TRUE(single.pixels == batched.pixels);
  }

  // A new key draws the samples afresh; triangles drawn without asking drop what was kept.
  gui::DeviceContext first, fewer, direct;
  draw(true, 7, &first);
  map->freeMem();
  map->addSample(&samples[0]);
  draw(true, 7, &fewer);
  EXPECT_TRUE(first.pixels == fewer.pixels) << "same key: the kept triangles";
  draw(true, 8, &fewer);
  EXPECT_FALSE(first.pixels == fewer.pixels) << "new key: the map as it is now";
  v.view.setBatching(true);
  ASSERT_TRUE(v.view.beginFrame());
  ASSERT_FALSE(v.view.replaySamples(9));
  SampleDrawVisitor visitor(&v.view);
  map->enumSamples(0, &visitor);
  v.view.endFrame(&first);
  ASSERT_TRUE(v.view.beginFrame());
  map->enumSamples(0, &visitor);
  v.view.endFrame(&direct);
  EXPECT_TRUE(first.pixels == direct.pixels);
  ASSERT_TRUE(v.view.beginFrame());
  EXPECT_FALSE(v.view.replaySamples(9)) << "direct drawing dropped what was kept";
  v.view.endFrame(&direct);
}
