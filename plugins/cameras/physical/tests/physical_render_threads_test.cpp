// The render side from many threads: getScreenRay, worldToScreen and getColorMultiplier only
// read what frameBegin prepared, so every thread gets the serial answers (run under TSan too).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "base/tests/watchdog.h"
#include "plugins/cameras/colour/color_temperature.h"
#include "plugins/cameras/physical/physical_render.h"
#include "plugins/cameras/physical/tests/test_camera.h"

namespace {

using LUtils::Vector;

struct Sample {
  int ok;
  float ray[6];
  float deriv[12];
  float color[3];
  float screen[2];
  double nearD, farD;
};

// Builds every input from i alone, so the serial pass and each thread get identical calls for the
// same i. For example, i = 10 gives pixel (50, 50), u = 0.18034 (the fractional part of 6.18034)
// and time 1.0 from (10 % 11) / 10.
Sample one(lumocam::PhysicalCameraRender& cam, int i) {
  Sample s{};
  const double x = (i * 37) % 320, y = (i * 53) % 240;
  const float u = static_cast<float>((i * 0.618034) - static_cast<int>(i * 0.618034));
  const float v = static_cast<float>((i * 0.414214) - static_cast<int>(i * 0.414214));
  // The colour starts at 1 because getScreenRay scales it in place.
  s.color[0] = s.color[1] = s.color[2] = 1.0f;
  s.ok = cam.getScreenRay(x, y, (i % 11) / 10.0, u, v, s.ray, &s.nearD, &s.farD, s.deriv, s.color);
  cam.worldToScreen(Vector(0.1f * (i % 7), 5.0f + i % 5, 0.2f * (i % 3)), s.screen);
  float m[3];
  cam.getColorMultiplier(m);
  // Folds the multiplier into the sample so its answer is compared too.
  s.color[0] *= m[0];
  return s;
}

TEST(PhysicalRenderThreads, ConcurrentSamplesMatchTheSerialOnes) {
  LUtils::initColorSpaces();
  lumocam_test::FixedSource source;
  source.values.useBlades = 1;
  source.values.distortion = 0.05f;
  source.values.distortionType = 1;
  source.values.lensShiftAuto = 1;
  source.values.clipOn = 1;
  source.values.clipNear = 1.0f;
  source.vary = [](int tick, lumocam::CameraParamValues& v) { v.focusDistance = 3.0f + tick * 0.001f; };
  lumocam_test::TestRenderer renderer;
  renderer.frame.width = 320;
  renderer.frame.height = 240;
  renderer.settings.motionBlurSamples = 5;
  lumocam_test::setCameraFrame(renderer, Vector(1, 0, 0), Vector(0, 0.2f, 0.98f),
                               Vector(0, -0.98f, 0.2f), Vector(0, 0, 1));
  lumocam::PhysicalCameraRender cam(&source);
  source.values.useMoblur = 1;
  source.values.specifyFocus = 1;
  cam.renderBegin(&renderer);
  // frameBegin prepares what the threads only read, so it runs once, after renderBegin and before
  // any sampling.
  cam.frameBegin(&renderer);
  const int kSamples = 4000;
  std::vector<Sample> serial(kSamples);
  for (int i = 0; i < kSamples; ++i) serial[i] = one(cam, i);
  const int kThreads = 8;
  std::vector<std::vector<Sample>> got(kThreads, std::vector<Sample>(kSamples));
  WatchedThreads threads;
  for (int t = 0; t < kThreads; ++t)
    threads.start([&, t] {
      // Each thread starts 500 indices further on, so threads query different samples at the same
      // moment. Each thread writes only its own row, filed by index.
      for (int i = 0; i < kSamples; ++i) got[t][(i + t * 500) % kSamples] = one(cam, (i + t * 500) % kSamples);
    });
  threads.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kSamples; ++i)
      ASSERT_EQ(std::memcmp(&got[t][i], &serial[i], sizeof(Sample)), 0) << t << " " << i;
  // renderEnd comes only after join, once no thread reads the camera.
  cam.renderEnd(&renderer);
}

}  // namespace
