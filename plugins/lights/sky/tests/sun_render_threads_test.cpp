/*
 * Checks that SunLightRender can be read by several threads while it is being updated. Four
 * threads shade an upward normal, look the sky up and emit photons, while the main thread calls
 * update 100 times as it tilts the sun; each result must be finite and lit.
 */
#include "plugins/lights/sky/sun_render.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using namespace LUtils;

// Render threads light points, emit photons and look the sky up while the owner updates the
// sun between frames: each call sees one whole model.
TEST(SunLightRenderThreads, IlluminationPhotonsAndSkyLookupsFromManyThreads) {
  SunLightRender sun;
  SunSkyParams p;
  p.rendererFlagB = 0;
  // The first update must come before the threads start, since they dereference model() at once.
  sun.update(true, p, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      ShadeContextEx ctx;
      ctx.threadIndex = t;
      ctx.normal = Vector(0, 0, 1);
      WhiteBRDF white;
      PhotonRecorder rec;
      PhotonContext pc(static_cast<uint32_t>(t), &rec);
      uint32_t i = 0;
      while (!stop.load()) {
        ctx.sampleIndex = i++;
        Color3 out;
        sun.illuminate(out, ctx, &white);
        const Color3 sky = sun.model()->skyRadiance(Vector(0, 0, 1), 1.0f);
        // The sun tilts at most 0.99 rad from the zenith, so an upward normal must always get some
        // green light; zero or non-finite light counts as bad.
        if (!std::isfinite(out.r + out.g + out.b + sky.r + sky.g + sky.b) || out.g <= 0.0f) ++bad;
        // Limits each thread's recorder to 1000 rays, so memory stays bounded however long the
        // loop runs.
        if (rec.rays.size() < 1000) sun.emitPhotons(pc, 1.0f);
      }
    });
  }
  // The sun moves from the zenith to 0.99 rad in steps of 0.01.
  for (int i = 0; i < 100; ++i) {
    const float a = 0.01f * static_cast<float>(i);
    p.sunDirection = Vector(std::sin(a), 0.0f, std::cos(a));
    sun.update(true, p, nullptr);
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
