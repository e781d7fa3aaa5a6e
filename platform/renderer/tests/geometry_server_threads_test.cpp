// Many threads tracing through one server: siblings are never expanded together, hostile
// collapses between passes change nothing in the image, and threads waiting for an expansion
// help with it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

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

namespace {

// A ball of spheres whose boxes are slow to work out (as a fur face's box is: it generates the
// face's hairs) and that remember the threads that asked for them.
class SlowBoxSphere final : public LUtils::DynamicPrimitive<LUtils::StaticBox> {
 public:
  struct Askers {
    std::mutex m;
    std::condition_variable cv;
    std::set<std::thread::id> threads;
    bool gaveUp = false;
  };
  SlowBoxSphere(Askers& a, const Vector& c) : askers(a), centre(c) {}
  Askers& askers;
  Vector centre;
  int intersect(LUtils::RayHitRecord& ray) const override {
    const double t = mock::sphereHit(ray, centre, 0.4f);
    if (t < 0) return 0;
    ray.distance = t;
    ray.hitPrimitive = this;
    return 1;
  }
  void getBBox(LUtils::StaticBox& b) const override {
    {
      // The first asker waits for a second thread to ask too: the threads that wait for the
      // expansion take a share of its box queries. The bound, spent once, only keeps a server
      // that lets them wait idle from hanging the run; the test then fails on the askers.
      std::unique_lock<std::mutex> lock(askers.m);
      askers.threads.insert(std::this_thread::get_id());
      askers.cv.notify_all();
      if (!askers.cv.wait_for(lock, std::chrono::seconds(60),
                              [&] { return askers.threads.size() >= 2 || askers.gaveUp; })) {
        askers.gaveUp = true;
        askers.cv.notify_all();
      }
    }
    b.init();
    b.add(centre, 0.4f);
  }
  int getBoxFlag() const override { return 1; }
  void splitBBox(int axis, float pos, LUtils::StaticBox& l, LUtils::StaticBox& r) const override {
    LUtils::StaticBox b;
    getBBox(b);
    b.split(axis, pos, l, r);
  }
};

class SlowBoxBall final : public LUtils::DynamicPrimitive<LUtils::StaticBox> {
 public:
  explicit SlowBoxBall(SlowBoxSphere::Askers& askers) {
    for (int i = 0; i < 200; ++i) {
      const float a = 0.7f * static_cast<float>(i), z = -4.0f + 8.0f * static_cast<float>(i) / 199.0f;
      const float r = std::sqrt(std::max(0.0f, 16.0f - z * z));
      spheres.emplace_back(askers, Vector(r * std::cos(a), r * std::sin(a), z));
    }
  }
  std::vector<SlowBoxSphere> spheres;
  int firstId = -1;
  int isExpandable() const override { return 1; }
  void getBBox(LUtils::StaticBox& b) const override {
    b.init();
    b.add(Vector(), 4.5f);
  }
  int getBoxFlag() const override { return 1; }
  void splitBBox(int axis, float pos, LUtils::StaticBox& l, LUtils::StaticBox& r) const override {
    LUtils::StaticBox b;
    getBBox(b);
    b.split(axis, pos, l, r);
  }
  int64_t expand(LUtils::DynamicGeometryServer* server, int thread) override {
    if (firstId < 0) firstId = server->reservePrimitiveIds(static_cast<int>(spheres.size()));
    for (size_t i = 0; i < spheres.size(); ++i)
      server->addChildPrimitive(thread, &spheres[i], this, firstId + static_cast<int>(i));
    return 1000;
  }
  int64_t collapse(LUtils::DynamicGeometryServer* server, int thread) override {
    for (auto& s : spheres) server->removeChildPrimitive(thread, &s);
    return 1000;
  }
};

// The threads that wait for an expansion work out the fresh children's boxes with the thread
// that expanded; what the rays hit is the same as on one thread.
TEST(GeometryServerThreads, WaitingThreadsShareTheBoxesOfFreshChildren) {
  std::vector<LUtils::RayHitRecord> rays;
  for (int i = 0; i < 4000; ++i) {
    LUtils::RayHitRecord r;
    const float a = 0.013f * static_cast<float>(i), z = -4.0f + 8.0f * static_cast<float>(i % 97) / 96.0f;
    r.origin = Vector(20.0f * std::cos(a), 20.0f * std::sin(a), z);
    r.direction = Vector(-std::cos(a), -std::sin(a), 0.0f);
    rays.push_back(r);
  }
  lrender::TraceOptions single;
  single.keepHits = true;
  SlowBoxSphere::Askers calmAskers;
  calmAskers.threads.insert(std::thread::id());  // nobody waits on one thread
  SlowBoxBall calmBall(calmAskers);
  lrender::GeometryServer calm;
  calm.addStaticPrimitive(&calmBall, 0, calm.registrationKey());
  const auto expected = lrender::RayCaster(calm).traceRays(rays, single);

  SlowBoxSphere::Askers askers;
  SlowBoxBall ball(askers);
  lrender::GeometryServer server;
  server.addStaticPrimitive(&ball, 0, server.registrationKey());
  lrender::TraceOptions many = single;
  many.threads = 8;
  const auto got = lrender::RayCaster(server).traceRays(rays, many);
  EXPECT_GE(askers.threads.size(), 2u) << "one thread worked out every box";
  ASSERT_EQ(got.results.size(), expected.results.size());
  int hits = 0;
  for (size_t i = 0; i < got.results.size(); ++i) {
    ASSERT_EQ(got.results[i].hit, expected.results[i].hit) << i;
    ASSERT_EQ(got.results[i].distance, expected.results[i].distance) << i;
    hits += got.results[i].hit;
  }
  EXPECT_GT(hits, 1000);
  EXPECT_EQ(got.server.expansions, 1);
  EXPECT_EQ(got.server.protocolErrors, 0);
}

}  // namespace
