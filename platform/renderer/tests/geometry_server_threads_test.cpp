// Many threads tracing through one server: siblings are never expanded together, hostile
// collapses between passes change nothing in the image.
#include <gtest/gtest.h>

#include "platform/renderer/geometry_server.h"
#include "platform/renderer/ray_caster.h"
#include "platform/renderer/tests/mock_primitives.h"

using LUtils::Vector;

namespace {

struct Scene {
  mock::Group::Shared shared;
  mock::SiblingCounter top;
  std::vector<std::unique_ptr<mock::Group>> cubes;
  Scene() {
    shared.depth = 2;
    for (int i = 0; i < 4; ++i)
      cubes.push_back(std::make_unique<mock::Group>(shared, top, 100 + i, 0,
                                                    Vector(10.0f * i, 0, 0), 8.0f));
  }
  void registerWith(lrender::GeometryServer& s) {
    const int key = s.registrationKey();
    for (auto& c : cubes) s.addStaticPrimitive(c.get(), 0, key);
  }
  // Highest number of children of one primitive seen expanding or collapsing at once.
  int maxSiblings() const {
    int m = top.maxBusy.load();
    std::vector<const mock::Group*> stack;
    for (auto& c : cubes) stack.push_back(c.get());
    while (!stack.empty()) {
      const mock::Group* g = stack.back();
      stack.pop_back();
      m = std::max(m, g->childCounter.maxBusy.load());
      for (auto& k : g->groups()) stack.push_back(k.get());
    }
    return m;
  }
};

TEST(GeometryServerThreads, SiblingsNeverExpandTogetherAndImagesMatch) {
  lrender::TraceOptions single;
  single.keepHits = true;
  single.raysPerPass = 1500;
  Scene reference;
  lrender::GeometryServer calm;
  reference.registerWith(calm);
  const auto expected = lrender::RayCaster(calm).traceRandom(6000, 42, single);

  for (bool hostile : {false, true}) {
    Scene scene;
    lrender::ServerOptions opt;
    opt.hostile = hostile;
    opt.memoryBudget = hostile ? INT64_MAX : 6000;
    lrender::GeometryServer server(opt);
    scene.registerWith(server);
    lrender::TraceOptions many = single;
    many.threads = 8;
    const auto got = lrender::RayCaster(server).traceRandom(6000, 42, many);
    // Ids are handed out in the order primitives first expand, which differs between threads;
    // the geometry hit must not.
    ASSERT_EQ(got.results.size(), expected.results.size());
    for (size_t i = 0; i < got.results.size(); ++i) {
      ASSERT_EQ(got.results[i].hit, expected.results[i].hit) << i;
      ASSERT_EQ(got.results[i].distance, expected.results[i].distance) << i;
    }
    EXPECT_EQ(scene.maxSiblings(), 1) << "hostile " << hostile;
    EXPECT_GT(got.server.collapses, 0);
    EXPECT_EQ(got.server.protocolErrors, 0);
    EXPECT_EQ(got.server.accountingMismatches, 0);
    EXPECT_LE(got.server.reportedBytes, opt.memoryBudget);
  }
}

}  // namespace
