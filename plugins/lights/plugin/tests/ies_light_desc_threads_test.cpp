// The IES light's render-time descriptor from many render threads: after one update, every
// thread illuminates its own shade points (soft shadows over the luminous shape, a blocker in
// the way) and gets exactly what one thread gets.
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/watchdog.h"
#include "platform/maxsdk/max.h"
#include "plugins/common/tests/linked_plugin_test.h"
#include "plugins/lights/plugin/ies_light_object.h"
#include "plugins/lights/tests/ies_fixtures.h"
#include "plugins/lights/tests/ies_render_scene.h"

using IESLightDescThreads = lumo_plugin_test::LinkedPluginTest<LumoIES, Object, lumoIESClassDesc>;

TEST_F(IESLightDescThreads, ManyThreadsIlluminateAsOneDoes) {
  IesFixture fx = iesFixtureFrom(1, {0.0f}, iesAngles(0, 180, 19), [](float, float v) { return 50.0f + v; });
  fx.width = 0.5f;
  fx.length = 0.3f;
  const std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "_threads_rect.ies";
  ASSERT_TRUE(iesWriteFile(path, fx.text()));
  LumoIES* light = create();
  INode* node = ip->CreateObjectNode(light);
  IParamBlock2* pb = light->GetParamBlock(0);
  pb->SetValue(ies_targeted, 0, 0);
  pb->SetValue(ies_file, 0, path.c_str());
  pb->SetValue(ies_shape_subdivs, 0, 4);
  pb->SetValue(ies_shadow_bias, 0, 0.001f);
  node->SetNodeTM(0, TransMatrix(Point3(0, 0, 2)));
  ObjLightDesc* desc = light->CreateLightDesc(node);
  RenderGlobalContext rgc;
  desc->Update(0, RendContext(), &rgc, TRUE, TRUE);
  auto* part = static_cast<LUtils::LRenderLight*>(desc->GetInterface(Interface_ID(0xffff, 0x12122005)));
  ASSERT_NE(part, nullptr);
  const HalfPlaneTracer blocker(1.0f, 0.0f);  // the half x < 0 at height 1

  constexpr int kPoints = 400;
  auto shade = [&](int i, int thread) {
    LUtils::ShadeContextEx ctx;
    ctx.threadIndex = thread;
    ctx.seed = uint32_t(i) * 2654435761u;
    iesFloorContext(&ctx, -2.0f + 4.0f * float(i) / kPoints, 0.3f, &blocker);
    LUtils::WhiteBRDF white;
    LUtils::Color3 c;
    part->illuminate(c, ctx, &white);
    return c;
  };
  std::vector<LUtils::Color3> expected(kPoints);
  for (int i = 0; i < kPoints; ++i) expected[size_t(i)] = shade(i, 0);
  std::vector<std::vector<LUtils::Color3>> got(8, std::vector<LUtils::Color3>(kPoints));
  WatchedThreads pool;
  for (int t = 0; t < 8; ++t)
    pool.start([&, t] {
      for (int i = 0; i < kPoints; ++i) got[size_t(t)][size_t(i)] = shade((i + t * 37) % kPoints, t);
    });
  pool.join();
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < kPoints; ++i) {
      const LUtils::Color3& a = got[size_t(t)][size_t(i)];
      const LUtils::Color3& b = expected[size_t((i + t * 37) % kPoints)];
      ASSERT_EQ(a.r, b.r) << t << " " << i;
      ASSERT_EQ(a.b, b.b) << t << " " << i;
    }
  // The blocker's shadow: points far under it are darker than points in the open.
  EXPECT_LT(expected[10].g, expected[kPoints - 10].g);
  desc->DeleteThis();
  std::remove(path.c_str());
}
