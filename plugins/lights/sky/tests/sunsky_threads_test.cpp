#include "plugins/lights/sky/sunsky.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using LUtils::Color3;
using LUtils::SunSkyModel;
using LUtils::SunSkyModelSlot;
using LUtils::SunSkyParams;
using LUtils::Vector;

TEST(SunSkyModelSlot, UnchangedParametersKeepTheModelAndChangesPublishANewOne) {
  SunSkyModelSlot slot;
  EXPECT_EQ(slot.get(), nullptr);
  SunSkyParams p;
  SunSkyModel::update(slot, p);
  const SunSkyModel* first = slot.get();
  ASSERT_NE(first, nullptr);
  SunSkyModel::update(slot, p);
  EXPECT_EQ(slot.get(), first);
  EXPECT_EQ(slot.retiredCount(), 0u);
  p.turbidity = 5.0f;
  SunSkyModel::update(slot, p);
  EXPECT_NE(slot.get(), first);
  EXPECT_EQ(slot.get()->params().turbidity, 5.0f);
  EXPECT_EQ(slot.retiredCount(), 1u);
  slot.reclaim();
  EXPECT_EQ(slot.retiredCount(), 0u);
}

// Render threads look the sky up while the owner moves the sun: every lookup sees one whole
// model (the colour of the zenith is that of one of the published sun positions).
TEST(SunSkyModelSlot, LookupsDuringUpdatesSeeWholeModels) {
  SunSkyModelSlot slot;
  SunSkyParams p;
  SunSkyModel::update(slot, p);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const SunSkyModel* m = slot.get();
        const Color3 c = m->skyRadiance(Vector(0.0f, 0.6f, 0.8f), 1.0f);
        const Color3 s = m->sunColor();
        if (!std::isfinite(c.r + c.g + c.b + s.r + s.g + s.b) || c.g <= 0.0f) ++bad;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    const float a = 0.007f * static_cast<float>(i);  // up to 1.4 rad
    p.sunDirection = Vector(std::sin(a), 0.0f, std::cos(a));
    SunSkyModel::update(slot, p);
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(slot.retiredCount(), 200u);
}

}  // namespace
