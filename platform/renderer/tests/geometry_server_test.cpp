/*
 * Checks the lazily expanding geometry server against mock primitives: it expands only groups a
 * ray reaches, finds the same nearest hits as a brute-force search over all leaves, collapses
 * children before owners while keeping its byte and child counts, and reports primitives that
 * break the expand and collapse protocol. Further tests cover trimming to a memory budget, oldest
 * use first; moving boxes taken at the ray's time; consecutive primitive ids; and dropping one
 * registration. Most tests register two mock cube groups through TwoCubes, trace through RayCaster
 * or server.trace, then read server.stats().
 */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>

#include "platform/renderer/geometry_server.h"
#include "platform/renderer/ray_caster.h"
#include "platform/renderer/tests/mock_primitives.h"

using LUtils::MovingBox;
using LUtils::RayHitRecord;
using LUtils::StaticBox;
using LUtils::Vector;

namespace {

// A ray record with only origin, direction and time set; every other field keeps RayHitRecord's
// defaults.
RayHitRecord rayFrom(Vector o, Vector d, float time = 0.0f) {
  RayHitRecord r;
  r.origin = o;
  r.direction = d;
  r.time = time;
  return r;
}

// Two cubes side by side, each expanding to two more levels of octants, then spheres.
struct TwoCubes {
  mock::Group::Shared shared;
  mock::SiblingCounter top;
  mock::EventLog log;
  std::unique_ptr<mock::Group> a, b;
  // Both cubes share one Shared block (depth, event log and the fault switches tests set) and one
  // top-level SiblingCounter; ids 11 and 12 and positions 20 units apart on x let a ray reach one
  // cube alone.
  explicit TwoCubes(int depth = 2) {
    shared.depth = depth;
    shared.log = &log;
    a = std::make_unique<mock::Group>(shared, top, 11, 0, Vector(0, 0, 0), 8.0f);
    b = std::make_unique<mock::Group>(shared, top, 12, 0, Vector(20, 0, 0), 8.0f);
  }
  void registerWith(lrender::GeometryServer& s) {
    // Both cubes go under the same registration key.
    const int key = s.registrationKey();
    s.addStaticPrimitive(a.get(), 0, key);
    s.addStaticPrimitive(b.get(), 0, key);
  }
  std::vector<mock::LeafSpec> leaves() const {
    std::vector<mock::LeafSpec> l;
    a->collectLeaves(l);
    b->collectLeaves(l);
    return l;
  }
};

TEST(GeometryServer, ExpandsOnlyWhatRaysReach) {
  TwoCubes scene;
  lrender::GeometryServer server;
  scene.registerWith(server);
  EXPECT_EQ(server.stats().expansions, 0);
  // A ray that passes far from cube b.
  RayHitRecord r = rayFrom(Vector(1, 1, -10), Vector(0, 0, 1));
  server.trace(r, 0);
  EXPECT_TRUE(scene.a->expanded());
  EXPECT_FALSE(scene.b->expanded());
  // Only the octants along the ray were expanded below a.
  int expandedOctants = 0;
  // Counts expanded first-level groups under a; the bounds 1 to 2 require that the ray did not
  // expand every octant.
  for (auto& g : scene.a->groups()) expandedOctants += g->expanded() ? 1 : 0;
  EXPECT_GE(expandedOctants, 1);
  EXPECT_LE(expandedOctants, 2);
  // A ray that misses every box expands nothing more.
  const int64_t before = server.stats().expansions;
  // A ray that misses must not raise the expansion count, since nothing along it needs expanding.
  RayHitRecord miss = rayFrom(Vector(-5, -5, -5), Vector(-1, 0, 0));
  EXPECT_FALSE(server.trace(miss, 0));
  EXPECT_EQ(server.stats().expansions, before);
  EXPECT_EQ(server.stats().protocolErrors, 0);
}

TEST(GeometryServer, NearestHitsMatchBruteForce) {
  TwoCubes scene;
  const auto leaves = scene.leaves();
  lrender::GeometryServer server;
  scene.registerWith(server);
  lrender::RayCaster caster(server);
  lrender::TraceOptions opt;
  opt.keepHits = true;
  // 3000 random rays with hits kept; the per-ray flags must add up to the reported hit count, and
  // a count between 300 and 3000 shows the rays neither all miss nor all hit.
  const auto result = caster.traceRandom(3000, 5, opt);
  int hits = 0;
  for (size_t i = 0; i < result.results.size(); ++i) hits += result.results[i].hit ? 1 : 0;
  EXPECT_EQ(hits, result.hits);
  EXPECT_GT(result.hits, 300);
  EXPECT_LT(result.hits, 3000);

  // Camera rays through both cubes, compared ray by ray.
  std::vector<RayHitRecord> cameraRays;
  // A 60 by 40 fan of rays from (14, -30, 4), spreading about ±0.6 in x and ±0.2 in z per unit of
  // y, so it crosses both cubes.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x)
      cameraRays.push_back(rayFrom(Vector(14, -30, 4),
                                   Vector((x - 30) * 0.02f, 1.0f, (y - 20) * 0.01f)));
  // A fresh scene and server, so the camera rays start from an unexpanded tree, not from what the
  // random rays left expanded.
  TwoCubes scene2;
  lrender::GeometryServer server2;
  scene2.registerWith(server2);
  lrender::RayCaster caster2(server2);
  const auto cam = caster2.traceRays(cameraRays, opt);
  int camHits = 0;
  for (size_t i = 0; i < cameraRays.size(); ++i) {
    double d;
    const int best = mock::bruteForce(leaves, cameraRays[i], &d);
    ASSERT_EQ(best >= 0, cam.results[i].hit) << i;
    if (best >= 0) {
      // Distances must match the brute-force search exactly, with no tolerance.
      ASSERT_EQ(d, cam.results[i].distance) << i;
      ++camHits;
    }
  }
  EXPECT_GT(camHits, 100);
  EXPECT_EQ(server2.stats().protocolErrors, 0);
}

TEST(GeometryServer, CollapsesChildrenBeforeOwnersAndKeepsTheAccount) {
  TwoCubes scene;
  lrender::GeometryServer server;
  scene.registerWith(server);
  lrender::RayCaster caster(server);
  caster.traceRandom(2000, 9, lrender::TraceOptions());
  const auto expanded = server.stats();
  EXPECT_GT(expanded.expansions, 5);
  EXPECT_GT(expanded.reportedBytes, 0);
  // Each live child is accounted at bytesPerChild, so the reported bytes must equal liveChildren
  // times that.
  EXPECT_EQ(expanded.reportedBytes, expanded.liveChildren * scene.shared.bytesPerChild);
  // Clearing the log leaves only the events collapseAll produces.
  scene.log.events.clear();
  server.collapseAll();
  const auto after = server.stats();
  // Each expansion must be undone by exactly one collapse, leaving no bytes or children and no
  // accounting mismatch.
  EXPECT_EQ(after.collapses, expanded.expansions);
  EXPECT_EQ(after.reportedBytes, 0);
  EXPECT_EQ(after.liveChildren, 0);
  EXPECT_EQ(after.accountingMismatches, 0);
  EXPECT_EQ(after.protocolErrors, 0);
  EXPECT_FALSE(scene.a->expanded());
  EXPECT_FALSE(scene.b->expanded());
  EXPECT_FALSE(scene.a->childExpandedAtCollapse);
  // Every primitive is collapsed exactly once.
  std::set<const void*> seen;
  for (auto& e : scene.log.events) {
    EXPECT_EQ(e.first, 'c');
    EXPECT_TRUE(seen.insert(e.second).second);
  }
  // Tracing again re-expands and gives the same hits.
  lrender::TraceOptions keep;
  keep.keepHits = true;
  // The same traceRandom call before and after collapseAll must give equal results: re-expansion
  // rebuilds the same geometry.
  const auto first = caster.traceRandom(500, 3, keep);
  server.collapseAll();
  const auto second = caster.traceRandom(500, 3, keep);
  EXPECT_EQ(first.results, second.results);
}

TEST(GeometryServer, ReportsProtocolFaultsOfPrimitives) {
  // Each case sets the mock's fault switches, expands through one ray, collapses everything and
  // checks which counter rose; the first row follows the protocol and must raise neither.
  struct Case {
    bool notifyFirst, removeAll;
    int64_t bias;
    bool errors, mismatch;
  } cases[] = {
      {true, true, 0, false, false},
      {false, true, 0, true, false},   // children removed before notifyCollapse
      {true, false, 0, true, false},   // one child never removed
      {true, true, 4, false, true},    // collapse frees other than expand added
  };
  for (const Case& c : cases) {
    TwoCubes scene(0);
    scene.shared.notifyFirst = c.notifyFirst;
    scene.shared.removeAll = c.removeAll;
    scene.shared.collapseBias = c.bias;
    lrender::GeometryServer server;
    scene.registerWith(server);
    RayHitRecord r = rayFrom(Vector(4, 4, -10), Vector(0, 0, 1));
    server.trace(r, 0);
    server.collapseAll();
    EXPECT_EQ(server.stats().protocolErrors > 0, c.errors);
    EXPECT_EQ(server.stats().accountingMismatches > 0, c.mismatch);
  }
  // Children registered outside an expansion, or under the wrong owner.
  lrender::GeometryServer server;
  mock::Sphere s;
  // A child added with a null owner outside any expansion counts as exactly one protocol error
  // with one message.
  server.addChildPrimitive(0, &s, nullptr, 0);
  EXPECT_EQ(server.stats().protocolErrors, 1);
  EXPECT_EQ(server.protocolErrorMessages().size(), 1u);
}

TEST(GeometryServer, TrimsToTheBudgetLeastRecentlyUsedFirst) {
  // Pass 1 touches cube a only, pass 2 cube b only.
  const RayHitRecord aRays[] = {rayFrom(Vector(1, 1, -10), Vector(0.2f, 0.3f, 1)),
                                rayFrom(Vector(6, 6, -10), Vector(-0.2f, -0.3f, 1))};
  // Measured on a separate server, so the real one starts unexpanded; aBytes is what the two
  // a-rays expand.
  int64_t aBytes;
  {
    TwoCubes dry;
    lrender::GeometryServer measure;
    dry.registerWith(measure);
    for (RayHitRecord r : aRays) measure.trace(r, 0);
    aBytes = measure.stats().reportedBytes;
  }
  TwoCubes scene;
  lrender::ServerOptions opt;
  // A budget of 1.5 times aBytes: room for a's expansion alone but, as asserted below, not for a's
  // and b's together.
  opt.memoryBudget = aBytes + aBytes / 2;
  lrender::GeometryServer server(opt);
  scene.registerWith(server);
  for (RayHitRecord r : aRays) server.trace(r, 0);
  ASSERT_EQ(server.stats().reportedBytes, aBytes);
  // Trimming happens at safePoint; while reported bytes are within budget it must collapse
  // nothing.
  server.safePoint();
  EXPECT_EQ(server.stats().collapses, 0);  // under budget: nothing trimmed
  for (RayHitRecord r : aRays) {
    // Moving the origin 20 units along x puts the same ray through cube b.
    r.origin.x += 20.0f;  // the same rays through cube b
    server.trace(r, 0);
  }
  ASSERT_GT(server.stats().reportedBytes, opt.memoryBudget);
  // Gathers cube a and every group below it, so each collapse logged at the next safePoint can be
  // checked to lie under a.
  std::set<const void*> underA;
  std::vector<const mock::Group*> stack{scene.a.get()};
  while (!stack.empty()) {
    const mock::Group* g = stack.back();
    stack.pop_back();
    underA.insert(g);
    for (auto& k : g->groups()) stack.push_back(k.get());
  }
  scene.log.events.clear();
  server.safePoint();
  const auto s = server.stats();
  EXPECT_LE(s.reportedBytes, opt.memoryBudget);
  EXPECT_GT(s.collapses, 0);
  EXPECT_EQ(s.protocolErrors, 0);
  // Only what cube a expanded in the older pass went, deepest first.
  ASSERT_FALSE(scene.log.events.empty());
  // Only groups under a, used in the older pass, may be collapsed; b, used last, must stay
  // expanded.
  for (auto& e : scene.log.events) EXPECT_TRUE(underA.count(e.second));
  EXPECT_TRUE(scene.b->expanded());
}

TEST(GeometryServer, HostileCollapsesGiveTheSameImage) {
  lrender::TraceOptions opt;
  opt.keepHits = true;
  opt.raysPerPass = 200;
  lrender::PinholeCamera cam;
  cam.position = Vector(14, -30, 4);
  cam.target = Vector(14, 4, 4);
  cam.width = 48;
  cam.height = 32;

  TwoCubes calmScene;
  lrender::GeometryServer calm;
  calmScene.registerWith(calm);
  // The reference image comes from a server with default options.
  const auto reference = lrender::RayCaster(calm).traceCamera(cam, opt);

  TwoCubes hostileScene;
  lrender::ServerOptions hostileOpt;
  // A hostile server collapses on its own while tracing; the image must still equal the reference,
  // with more collapses and expansions than the calm run.
  hostileOpt.hostile = true;
  hostileOpt.hostileFraction = 0.6;
  lrender::GeometryServer hostile(hostileOpt);
  hostileScene.registerWith(hostile);
  const auto result = lrender::RayCaster(hostile).traceCamera(cam, opt);
  EXPECT_EQ(result.results, reference.results);
  EXPECT_GT(result.server.collapses, 10);
  EXPECT_GT(result.server.expansions, reference.server.expansions);
  EXPECT_EQ(result.server.protocolErrors, 0);
  // These mock flags are set if a group is expanded while already expanded or collapsed while
  // already collapsed.
  EXPECT_FALSE(hostileScene.a->doubleExpand || hostileScene.a->doubleCollapse);
  EXPECT_GT(reference.hits, 50);
}

TEST(GeometryServer, MovingBoxesAreTakenAtTheRaysTime) {
  // A sphere that moves from x = 0 at time 0 to x = 10 at time 1.
  mock::MovingSphere ms;
  ms.base = Vector(0, 0, 0);
  ms.velocity = Vector(10, 0, 0);
  ms.radius = 0.5f;
  ms.id = 7;
  lrender::GeometryServer server;
  server.addMovingPrimitive(&ms, 0, server.registrationKey());
  struct Case {
    float x, time;
    bool hit;
  } cases[] = {{0, 0, true}, {10, 0, false}, {10, 1, true}, {5, 0.5f, true}, {0, 1, false},
               {12, 1.2f, false}};
  for (const Case& c : cases) {
    RayHitRecord r = rayFrom(Vector(c.x, -10, 0), Vector(0, 1, 0), c.time);
    EXPECT_EQ(server.trace(r, 0), c.hit) << c.x << " at " << c.time;
    if (c.hit) {
      EXPECT_EQ(r.hitId, 7);
    }
  }
  // The scene box follows the time.
  EXPECT_FLOAT_EQ(server.sceneBox(1.0f).min[0], 9.5f);
  EXPECT_FLOAT_EQ(server.sceneBox(0.0f).max[0], 0.5f);
}

TEST(GeometryServer, ReservesConsecutiveIdsAndFailsLoudlyAtTheEnd) {
  lrender::GeometryServer server;
  // Ids are consecutive: a zero-count reservation returns the next id without using it, so b and c
  // both equal a + 10, and the next reservation starts after c's five.
  const int a = server.reservePrimitiveIds(10);
  const int b = server.reservePrimitiveIds(0);
  const int c = server.reservePrimitiveIds(5);
  EXPECT_EQ(b, a + 10);
  EXPECT_EQ(c, a + 10);
  EXPECT_EQ(server.reservePrimitiveIds(1), c + 5);
  // From INT_MAX - 5 exactly six ids remain; one more, or seven at once from there, must abort
  // with "id space exhausted", and a negative count aborts with its own message.
  server.setNextPrimitiveId(static_cast<int64_t>(INT_MAX) - 5);
  EXPECT_EQ(server.reservePrimitiveIds(6), INT_MAX - 5);  // the last six ids
  EXPECT_DEATH(server.reservePrimitiveIds(1), "id space exhausted");
  lrender::GeometryServer other;
  other.setNextPrimitiveId(static_cast<int64_t>(INT_MAX) - 5);
  EXPECT_DEATH(other.reservePrimitiveIds(7), "id space exhausted");
  EXPECT_DEATH(other.reservePrimitiveIds(-1), "negative id count");
}

TEST(GeometryServer, RemovingARegistrationCollapsesItsPrimitives) {
  TwoCubes scene;
  lrender::GeometryServer server;
  // One key per cube, so removing ka leaves b registered and expanded.
  const int ka = server.registrationKey(), kb = server.registrationKey();
  server.addStaticPrimitive(scene.a.get(), 0, ka);
  server.addStaticPrimitive(scene.b.get(), 0, kb);
  lrender::RayCaster(server).traceRandom(1000, 2, lrender::TraceOptions());
  ASSERT_TRUE(scene.a->expanded());
  server.removeRegistration(ka);
  EXPECT_FALSE(scene.a->expanded());
  EXPECT_TRUE(scene.b->expanded());
  scene.a.reset();  // may be deleted now
  // This ray passes through where cube a was and must hit nothing once a's registration is gone.
  RayHitRecord r = rayFrom(Vector(4, 4, -10), Vector(0, 0, 1));
  EXPECT_FALSE(server.trace(r, 0));
  // clear collapses the remaining registration's primitives too.
  server.clear();
  EXPECT_FALSE(scene.b->expanded());
  EXPECT_EQ(server.stats().protocolErrors, 0);
}

TEST(Boxes, SplitsValidateTheAxisOrCode) {
  StaticBox b;
  b.add(Vector(0, 0, 0));
  b.add(Vector(4, 4, 4));
  StaticBox l, r;
  // Axis 1 at 2.5 cuts y: the left half ends at y 2.5, the right half starts there, other bounds
  // unchanged.
  b.split(1, 2.5f, l, r);
  EXPECT_EQ(l.max[1], 2.5f);
  EXPECT_EQ(r.min[1], 2.5f);
  EXPECT_EQ(l.min[1], 0.0f);
  // An axis outside 0 to 2 copies the whole box into both halves.
  for (int bad : {-1, 3, 4, 100}) {
    b.split(bad, 2.5f, l, r);
    EXPECT_EQ(l, b);
    EXPECT_EQ(r, b);
  }
  MovingBox m;
  m.half[0] = b;
  m.half[1].add(Vector(-1, 0, 1));
  m.addTime(0, 1);
  MovingBox ml, mr;
  // Code 6 cuts half[1] along z and leaves half[0] whole; code 1 cuts half[0] along y; the codes
  // in the loop below are rejected and copy the box to both sides.
  m.split(6, 0.5f, ml, mr);
  EXPECT_EQ(ml.half[1].max[2], 0.5f);
  EXPECT_EQ(mr.half[1].min[2], 0.5f);
  EXPECT_EQ(ml.half[0], b);
  m.split(1, 3.0f, ml, mr);
  EXPECT_EQ(ml.half[0].max[1], 3.0f);
  for (int bad : {-1, 3, 7, 8, 11, 12}) {
    m.split(bad, 0.5f, ml, mr);
    EXPECT_EQ(ml, m);
    EXPECT_EQ(mr, m);
  }
  // A moving box at a time: base + velocity * t by interval arithmetic.
  const StaticBox at = m.at(2.0f);
  EXPECT_EQ(at.min[0], -2.0f);
  EXPECT_EQ(at.max[0], 2.0f);
  EXPECT_EQ(at.min[2], 2.0f);
  EXPECT_EQ(at.max[2], 6.0f);
}

}  // namespace
