// The light's render side from many threads at once: every thread shades its own rows with
// its own context; the picture is the one a single thread makes.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/tests/watchdog.h"
#include "ies_render_scene.h"

namespace {
// Shades rows first, first + step, first + 2·step and so on of a size by size grid of floor points
// from -2 to 2 in x and y, leaving the other pixels at -1; first 3, step 8, size 24 shades rows 3,
// 11 and 19.
std::vector<float> renderRows(IESLightRender& light, const LUtils::SceneTracer* scene, int first,
                              int step, int size) {
  std::vector<float> img(static_cast<size_t>(size * size), -1.0f);
  LUtils::ShadeContextEx ctx;
  LUtils::WhiteBRDF white;
  for (int y = first; y < size; y += step) {
    for (int x = 0; x < size; ++x) {
      // Pixel 12 of 24 maps to 0, under the light and on the wall's edge.
      iesFloorContext(&ctx, -2.0f + 4.0f * x / size, -2.0f + 4.0f * y / size, scene);
      // The seed is the pixel index, the same whichever thread shades the pixel, so its samples
      // can match the single-thread run.
      ctx.seed = static_cast<uint32_t>(y * size + x);
      LUtils::Color3 out;
      light.illuminate(out, ctx, &white);
      img[static_cast<size_t>(y * size + x)] = out.r;
    }
  }
  return img;
}
}  // namespace

TEST(IESRenderThreads, ManyThreadsShadeLikeOne) {
  HalfPlaneTracer wall(1.0f, 0.0f);
  IESLightParams params;
  params.shapeSubdivs = 4;
  IESLightRender light;
  // A negative width gives a round luminous shape, so shading samples the shape and the wall casts
  // a penumbra.
  light.update(iesTranslation(0, 0, 2), params, iesProfileFrom(iesFlatFixture(1000, 1000, -1, 0, 0)), 1, 0);
  const int size = 24, threads = 8;
  // The reference picture, shaded by one thread with step 1.
  const std::vector<float> one = renderRows(light, &wall, 0, 1, size);
  std::vector<std::vector<float>> parts(threads);
  WatchedThreads pool;
  for (int t = 0; t < threads; ++t) {
    // Thread t writes only parts[t]; the light and the wall are shared and only read, and the wall
    // counts its rays atomically.
    pool.start([&, t] { parts[static_cast<size_t>(t)] = renderRows(light, &wall, t, threads, size); });
  }
  pool.join();
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const size_t i = static_cast<size_t>(y * size + x);
      // Row y came from thread y % threads: row 13 is in parts[5].
      EXPECT_EQ(parts[static_cast<size_t>(y % threads)][i], one[i]) << x << " " << y;
    }
  }
}
