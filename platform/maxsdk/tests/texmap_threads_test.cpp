// The stand-in maps evaluate from many threads at once; the probe records every call.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/tests/watchdog.h"
#include "platform/maxsdk/max.h"

namespace {

TEST(MaxSdkTexmaps, StandInMapsAnswerFromTheShadeContext) {
  BasicShadeContext sc;
  sc.uvw[1] = Point3(0.3f, 0.8f, 0.0f);
  sc.uvw[2] = Point3(0.6f, 0.1f, 0.5f);
  ConstantTexmap constant(AColor(0.2f, 0.4f, 0.6f, 1.0f));
  EXPECT_EQ(constant.EvalColor(sc), AColor(0.2f, 0.4f, 0.6f, 1.0f));
  // 0.4 is both the green value and the mean of the three channels.
  EXPECT_FLOAT_EQ(constant.EvalMono(sc), 0.4f);
  // The ramp reads channel 2, so its colour is uvw[2] with alpha 1, and its mono value equals that
  // channel's u, 0.6.
  UVRampTexmap ramp(2);
  EXPECT_EQ(ramp.EvalColor(sc), AColor(0.6f, 0.1f, 0.5f, 1.0f));
  EXPECT_FLOAT_EQ(ramp.EvalMono(sc), 0.6f);
  // Two tiles per unit put (0.3, 0.8) in tile (0, 1). The odd tile sum gives the second colour.
  CheckerTexmap checker(AColor(0, 0, 0, 1), AColor(1, 1, 1, 1), 2, 1);
  EXPECT_EQ(checker.EvalColor(sc), AColor(1, 1, 1, 1));  // tile (0, 1)
  sc.uvw[1] = Point3(0.7f, 0.9f, 0.0f);
  EXPECT_EQ(checker.EvalColor(sc), AColor(0, 0, 0, 1));  // tile (1, 1)
  sc.uvw[1] = Point3(-0.2f, 0.1f, 0.0f);
  EXPECT_EQ(checker.EvalColor(sc), AColor(1, 1, 1, 1));  // tile (-1, 0)
  // Channel 150 was never set and reads as the zero point.
  EXPECT_EQ(sc.UVW(150), Point3());
  // The base answers of a shade context.
  ShadeContext plain;
  EXPECT_EQ(plain.PObjRelBox(), Point3(-1, -1, -1));
  EXPECT_EQ(plain.EvalEnvironMap(nullptr, Point3()), AColor(0, 0, 0, 1));
}

TEST(MaxSdkTexmaps, ProbeRecordsUpdatesAndConcurrentEvaluations) {
  ProbeTexmap probe(AColor(0.5f, 0.5f, 0.5f, 1.0f), 0.25f, 1);
  probe.validity = Interval(0, 160);
  Interval valid = FOREVER;
  // Update narrows the FOREVER interval to the probe's validity and records the time 80.
  probe.Update(80, valid);
  EXPECT_EQ(valid, Interval(0, 160));
  EXPECT_EQ(probe.UpdateCount(), 1);
  EXPECT_EQ(probe.LastUpdateTime(), 80);

  constexpr int kThreads = 8, kCalls = 500;
  WatchedThreads threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.start([&probe, k] {
      BasicShadeContext sc;
      // Each thread writes its index into u, so every recorded call can be traced back to its
      // thread.
      sc.uvw[1] = Point3(float(k), 0.0f, 0.0f);
      for (int i = 0; i < kCalls; ++i) {
        EXPECT_FLOAT_EQ(probe.EvalMono(sc), 0.25f);
        EXPECT_EQ(probe.EvalColor(sc).r, 0.5f);
      }
    });
  }
  threads.join();
  auto calls = probe.Calls();
  // 8 threads × 500 iterations × 2 evaluations = 8000 records, none lost under concurrency.
  ASSERT_EQ(calls.size(), size_t(kThreads * kCalls * 2));
  std::vector<int> perThread(kThreads, 0);
  for (const auto& c : calls) ++perThread[size_t(c.uvw.x)];
  for (int n : perThread) EXPECT_EQ(n, kCalls * 2);
  probe.ClearCalls();
  EXPECT_TRUE(probe.Calls().empty());
}

}  // namespace
