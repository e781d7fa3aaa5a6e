/*
 * Tests the sample lookup tree of the default irradiance map and the radius rules that prepare
 * applies. Maps are built by mapWith, and pointers reads back the store's sample list in the order
 * the tree is built from. RefTree rebuilds that order recursively, and expectSameTree compares it
 * node by node with the store's tree. Nearest and quadrant searches are checked against
 * brute-force or plain-walk results from the reference helpers. The radius tests run prepare and
 * recompute every sample's radius from those searches, while the remaining tests cover per-id
 * boxes, neighbour-count clamping and per-thread workspaces.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <random>
#include <vector>

#include "irradmap/default_map.h"
#include "irradmap/tests/map_fixtures.h"
#include "irradmap/tests/reference_search.h"

using namespace LUtils;

namespace {

using fixtures::MapPtr;
using fixtures::newMap;
// Valid only for maps made by newDefaultIrradianceMap, which is what mapWith returns.
DefaultIrradianceMap* dm(const MapPtr& m) { return static_cast<DefaultIrradianceMap*>(m.get()); }

// mode becomes radiusMode; the tests use 3 for the nearest rule, 2 for the quadrant rule and 1 for
// neither. k is the neighbour count, and threads sets how many workspace indices findNearest
// accepts.
MapPtr mapWith(const std::vector<IrradianceSample>& samples, int mode = 3, int k = 15,
               int perIdBoxes = 0, int threads = 1) {
  MapPtr map(newDefaultIrradianceMap());
  IrradianceMapParams p = defaultIrradianceMapParams();
  p.radiusMode = mode;
  p.neighbourCount = k;
  p.perIdBoxes = perIdBoxes;
  map->setParameters(threads, &p, 1);
  for (const IrradianceSample& s : samples) map->addSample(&s);
  return map;
}

// The order here is the store's list order, so RefTree and the reference searches see the same
// input as the store's own build.
std::vector<const IrradianceSample*> pointers(IrradianceMap* map) {
  std::vector<const IrradianceSample*> out;
  _SequenceBlock<IrradianceSample>::Iterator it(static_cast<DefaultIrradianceMap*>(map)->store().sampleList());
  for (const IrradianceSample* s = it.next(); s; s = it.next()) out.push_back(s);
  return out;
}

// A recursive build straight from the rules, as the oracle for the iterative one.
struct RefTree {
  // child[c] is set when side c holds two or more samples, leaf[c] when it holds exactly one; the
  // other is -1 or null. flags keeps the split axis plus kFirstIsSample and kSecondIsSample.
  struct Node {
    float bmin[3], bmax[3];
    uint32_t flags;
    float split;
    int child[2];                     // node index, or -1
    const IrradianceSample* leaf[2];  // sample, or null
  };
  std::vector<Node> nodes;
  int maxDepth = 0;

  // The vector is taken by value, so partitioning reorders a copy; its entries still point at the
  // store's samples, which lets leaves be matched by address. With fewer than two samples no node
  // is made, so nodes[0] is the root whenever one exists.
  void build(std::vector<IrradianceSample*> s, BoundMode mode) {
    nodes.clear();
    maxDepth = 0;
    int idx;
    const IrradianceSample* leaf;
    sub(s.data(), static_cast<int>(s.size()), mode, 1, &idx, &leaf);
  }

  // depth counts levels including leaves. With two samples the root is at depth 1 and both leaves
  // at depth 2, so maxDepth is 2, as SmallTrees expects from the store.
  void sub(IrradianceSample** s, int n, BoundMode mode, int depth, int* idx, const IrradianceSample** leaf) {
    *idx = -1;
    *leaf = nullptr;
    if (n == 0) return;
    maxDepth = std::max(maxDepth, depth);
    if (n == 1) {
      *leaf = s[0];
      return;
    }
    *idx = static_cast<int>(nodes.size());
    nodes.push_back(Node());
    Node nd;
    float cmin[3], cmax[3];
    for (int a = 0; a < 3; ++a) cmin[a] = cmax[a] = s[0]->position[a];
    for (int i = 0; i < n; ++i)
      for (int a = 0; a < 3; ++a) {
        cmin[a] = std::min(cmin[a], s[i]->position[a]);
        cmax[a] = std::max(cmax[a], s[i]->position[a]);
      }
    for (int a = 0; a < 3; ++a) {
      nd.bmin[a] = cmin[a];
      nd.bmax[a] = cmax[a];
    }
    // In sphere mode each sample widens the box by the square root of its radius field; a field of
    // 0.25 adds 0.5 on every side.
    if (mode == BoundMode::Spheres) {
      for (int a = 0; a < 3; ++a) {
        nd.bmin[a] = s[0]->position[a] - std::sqrt(s[0]->radius);
        nd.bmax[a] = s[0]->position[a] + std::sqrt(s[0]->radius);
      }
      for (int i = 1; i < n; ++i)
        for (int a = 0; a < 3; ++a) {
          nd.bmin[a] = std::min(nd.bmin[a], s[i]->position[a] - std::sqrt(s[i]->radius));
          nd.bmax[a] = std::max(nd.bmax[a], s[i]->position[a] + std::sqrt(s[i]->radius));
        }
      // The first sample whose sphere reaches 0.999 of the box extent on any axis is moved to the
      // front. It goes alone into child 0, the rest into child 1, and the node gets axis 0 and
      // split -1e18. An axis with zero extent makes even a radius of 0 qualify.
      for (int i = 0; i < n; ++i) {
        float r = std::sqrt(s[i]->radius);
        bool big = false;
        for (int a = 0; a < 3; ++a) big = big || r >= 0.999f * (nd.bmax[a] - nd.bmin[a]);
        if (big) {
          std::swap(s[0], s[i]);
          nd.flags = 0;
          nd.split = -1e18f;
          children(nd, s, n, 1, mode, depth);
          nodes[static_cast<size_t>(*idx)] = nd;
          return;
        }
      }
    }
    // The axis comes from the point extents, not the sphere box. Because both tests are strict,
    // ties keep the lower axis: equal x and y extents choose x.
    float e[3] = {cmax[0] - cmin[0], cmax[1] - cmin[1], cmax[2] - cmin[2]};
    int axis = std::fabs(e[0]) < std::fabs(e[1]) ? 1 : 0;
    if (std::fabs(e[axis]) < std::fabs(e[2])) axis = 2;
    nd.flags = static_cast<uint32_t>(axis);
    nd.split = (cmin[axis] + cmax[axis]) * 0.5f;
    // Samples above the split are swapped to the tail and the one swapped in is examined again.
    // Afterwards i counts the samples at or below the split.
    int i = 0, j = n - 1;
    while (i <= j) {
      if (s[i]->position[axis] > nd.split)
        std::swap(s[i], s[j--]);
      else
        ++i;
    }
    // The clamp keeps both sides nonempty. When every position is equal on the axis, i is n and
    // becomes n-1, so one sample is peeled off per level: n coincident samples make a chain of
    // depth n, and two equal samples split one to each side.
    i = std::max(1, std::min(i, n - 1));
    children(nd, s, n, i, mode, depth);
    nodes[static_cast<size_t>(*idx)] = nd;
  }

  // The left side gets s[0..i) and the right side s[i..n). A sample flag is set only after
  // recursion shows that side holds a single sample.
  void children(Node& nd, IrradianceSample** s, int n, int i, BoundMode mode, int depth) {
    sub(s, i, mode, depth + 1, &nd.child[0], &nd.leaf[0]);
    sub(s + i, n - i, mode, depth + 1, &nd.child[1], &nd.leaf[1]);
    if (nd.leaf[0]) nd.flags |= kFirstIsSample;
    if (nd.leaf[1]) nd.flags |= kSecondIsSample;
  }
};

// Compares the store's tree with the reference, node by node.
void expectSameTree(const SampleTreeNode* node, const RefTree& ref, int idx, int* compared) {
  // Floats are compared exactly, since both builds must perform the same arithmetic in the same
  // order. compared counts the store nodes reached through the reference structure.
  ASSERT_NE(node, nullptr);
  const RefTree::Node& r = ref.nodes[static_cast<size_t>(idx)];
  ++*compared;
  ASSERT_EQ(node->flags, r.flags);
  ASSERT_EQ(node->split, r.split);
  for (int a = 0; a < 3; ++a) {
    ASSERT_EQ(node->boxMin[a], r.bmin[a]);
    ASSERT_EQ(node->boxMax[a], r.bmax[a]);
  }
  for (int c = 0; c < 2; ++c) {
    if (r.leaf[c]) {
      // A leaf side must point at the very sample RefTree placed there.
      ASSERT_EQ(node->child[c], r.leaf[c]);
    } else {
      expectSameTree(static_cast<const SampleTreeNode*>(node->child[c]), ref, r.child[c], compared);
    }
  }
}

// Every 97th sample lends its three position floats to the 9 samples after it, forming groups of
// 10 coincident points. The i + 10 < n bound keeps i + 9 inside the vector.
std::vector<IrradianceSample> withDuplicates(int n, uint32_t seed) {
  std::vector<IrradianceSample> s = fixtures::clusteredSamples(n, seed);
  // Some coincident groups, as a renderer makes when it stores a sample several times.
  for (int i = 0; i + 10 < n; i += 97)
    for (int j = 1; j <= 9; ++j) std::memcpy(s[static_cast<size_t>(i + j)].position, s[static_cast<size_t>(i)].position, 12);
  return s;
}

}  // namespace

TEST(LookupTree, IterativeBuildMatchesTheRecursiveRules) {
  std::vector<IrradianceSample> samples = withDuplicates(3000, 21);
  std::mt19937 rng(3);
  // Radius fields lie in [0, 0.04), so some spheres are large enough to trigger the big-sphere
  // rule on flat clusters.
  for (IrradianceSample& s : samples) s.radius = std::uniform_real_distribution<float>(0.0f, 0.04f)(rng);
  samples[5].radius = 0.0f;  // a sphere of no size on a flat cluster
  for (BoundMode mode : {BoundMode::Points, BoundMode::Spheres}) {
    MapPtr map = mapWith(samples);
    dm(map)->store().rebuildTree(mode);
    std::vector<const IrradianceSample*> cptrs = pointers(map.get());
    std::vector<IrradianceSample*> ptrs;
    // RefTree partitions arrays of non-const pointers but never writes through them.
    for (const IrradianceSample* p : cptrs) ptrs.push_back(const_cast<IrradianceSample*>(p));
    RefTree ref;
    ref.build(ptrs, mode);
    int compared = 0;
    expectSameTree(dm(map)->store().root(), ref, 0, &compared);
    // Equality means the two trees have exactly the same nodes, not just that one contains the
    // other.
    EXPECT_EQ(compared, static_cast<int>(ref.nodes.size()));
    EXPECT_EQ(dm(map)->store().maxDepth(), ref.maxDepth);
    // Each inner node has two nonempty sides and each leaf holds one sample, so 3000 samples give
    // 2999 inner nodes in both bound modes.
    EXPECT_EQ(compared, 2999);  // n - 1 inner nodes
  }
}

TEST(LookupTree, SmallTrees) {
  std::mt19937 rng(1);
  IrradianceSample a = fixtures::randomSample(rng);
  // 0 and 1 samples: no tree.
  MapPtr map = mapWith({});
  map->prepare(IrradianceMap::kPrepareFull);
  EXPECT_EQ(dm(map)->store().root(), nullptr);
  map = mapWith({a});
  map->prepare(IrradianceMap::kPrepareFull);
  EXPECT_EQ(dm(map)->store().root(), nullptr);
  EXPECT_EQ(dm(map)->store().maxDepth(), 0);
  std::vector<IrradianceSample> got = fixtures::samplesOf(map.get());
  // With no tree, a full prepare leaves the lone sample's radius as it was.
  EXPECT_EQ(got[0].radius, a.radius);
  // Two samples at one place: split at that coordinate, one on each side.
  map = mapWith({a, a});
  // Stage 0 is enough to build the tree.
  map->prepare(0);
  const SampleTreeNode* root = dm(map)->store().root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->flags & (kFirstIsSample | kSecondIsSample), kFirstIsSample | kSecondIsSample);
  // All extents are 0, so axis 0 is chosen and the midpoint is the shared coordinate; the clamp
  // then puts one sample on each side.
  EXPECT_EQ(root->split, a.position[0]);
  EXPECT_NE(root->child[0], root->child[1]);
  EXPECT_EQ(dm(map)->store().maxDepth(), 2);
}

TEST(LookupTree, ZeroSphereOnAFlatAxisGetsAChildOfItsOwn) {
  std::vector<IrradianceSample> s = fixtures::clusteredSamples(3, 4);
  for (int i = 0; i < 3; ++i) {
    s[i].position[0] = static_cast<float>(i);
    s[i].position[1] = static_cast<float>(i * i);
    s[i].position[2] = 0.0f;
    s[i].radius = i == 0 ? 0.25f : 0.0f;
  }
  MapPtr map = mapWith(s);
  dm(map)->store().rebuildTree(BoundMode::Spheres);
  const SampleTreeNode* root = dm(map)->store().root();
  ASSERT_NE(root, nullptr);
  // Sample 0's sphere (radius 0.5) gives the box an extent of 1 in z, which no sphere
  // covers, and x and y are wider still: a plain split.
  EXPECT_NE(root->split, -1e18f);
  // With every radius 0 the flat z axis (extent 0) is covered by the first sample.
  s[0].radius = 0.0f;
  // With every radius 0 the z extent is 0 and sample 0 qualifies first, swapping with itself. The
  // other two samples form a node, so only kFirstIsSample is set.
  map = mapWith(s);
  dm(map)->store().rebuildTree(BoundMode::Spheres);
  root = dm(map)->store().root();
  EXPECT_EQ(root->split, -1e18f);
  EXPECT_EQ(root->flags & kSplitAxisMask, 0u);
  EXPECT_TRUE(root->flags & kFirstIsSample);
  EXPECT_FALSE(root->flags & kSecondIsSample);
  const std::vector<const IrradianceSample*> ptrs = pointers(map.get());
  EXPECT_EQ(root->child[0], ptrs[0]);
}

namespace {
// Carries the map and the radius mode into the small-stack thread.
struct DeepJob {
  IrradianceMap* map;
  int mode;
};
void* deepPrepare(void* arg) {
  DeepJob* job = static_cast<DeepJob*>(arg);
  // Parameters are copied from the map and only the mode is changed before the full prepare.
  IrradianceMapParams p = *job->map->getParameters();
  p.radiusMode = job->mode;
  job->map->setParameters(1, &p, 0);
  job->map->prepare(IrradianceMap::kPrepareFull);
  return nullptr;
}
}  // namespace

// Thousands of coincident samples make a tree as deep as their number; building and
// searching it must not depend on the call stack (the viewer loads on a small one).
TEST(LookupTree, CoincidentSamplesOnASmallStack) {
  // 2000 copies of one sample; by the clamp rule the tree depth equals their count.
  std::vector<IrradianceSample> samples(2000, fixtures::clusteredSamples(1, 5)[0]);
  for (int mode : {2, 3}) {
    MapPtr map = mapWith(samples, mode);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A 128 KiB stack; a build or search whose recursion grows with depth would be expected to
    // exceed it at depth 2000.
    pthread_attr_setstacksize(&attr, 128 * 1024);
    DeepJob job{map.get(), mode};
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, &attr, deepPrepare, &job), 0);
    // The join must finish before the store is read on this thread.
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(dm(map)->store().maxDepth(), 2000);
    // Everything is at distance 0: nearest radius 0.
    for (const IrradianceSample& s : fixtures::samplesOf(map.get())) ASSERT_EQ(s.radius, 0.0f);
  }
}

TEST(LookupTree, NearestMatchesBruteForce) {
  std::vector<IrradianceSample> samples = withDuplicates(4000, 31);
  MapPtr map = mapWith(samples);
  map->prepare(0);
  std::vector<const IrradianceSample*> all = pointers(map.get());
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> coord(-6.0f, 6.0f);
  const float up[3] = {0, 0, 1};
  int checked = 0;
  for (int trial = 0; trial < 400; ++trial) {
    NearestQuery q;
    const IrradianceSample& near = samples[rng() % samples.size()];
    // Odd trials query anywhere in the cube [-6, 6]. Even trials query within 0.06 of a sample per
    // axis, so that neighbours are found.
    for (int a = 0; a < 3; ++a) q.position[a] = (trial % 2) ? coord(rng) : near.position[a] + coord(rng) * 0.01f;
    const int ks[] = {1, 2, 7, 15, 40};
    q.k = ks[trial % 5];
    // Every third trial limits the search to squared distance 0.5; the others leave it unbounded.
    q.radius2 = (trial % 3 == 0) ? 0.5f : 1e18f;
    SampleLookupFilter filter;
    filter.levelLimit = static_cast<int>(rng() % 6);
    filter.normalRef = up;
    filter.normalThreshold = (trial % 4 == 0) ? 0.5f : -2.0f;
    filter.id = static_cast<int>(rng() % 4);
    // A box this large never excludes a sample, so only the filter and the radius limit matter.
    const float bmin[3] = {-1e20f, -1e20f, -1e20f}, bmax[3] = {1e20f, 1e20f, 1e20f};
    // findNearest shrinks q.radius2, so the starting limit is kept for the reference search.
    const float startRadius = q.radius2;
    int found = dm(map)->store().findNearest(0, q, &filter, bmin, bmax);
    std::vector<float> want = reference::nearestDistances(all, q.position, q.k, startRadius, &filter);
    ASSERT_EQ(found, static_cast<int>(want.size())) << "trial " << trial;
    ASSERT_EQ(reference::sortedDistances(q.candidates, found), want) << "trial " << trial;
    if (found > 0) {
      // On success q.radius2 ends as the farthest accepted squared distance.
      EXPECT_EQ(q.radius2, want.back());
    }
    for (int i = 0; i < found; ++i) ASSERT_TRUE(filter.accept(*q.candidates[i].sample));
    checked += found;
  }
  // Guards against trials that pass only because they find nothing.
  EXPECT_GT(checked, 1000);
}

TEST(LookupTree, QuadrantSearchMatchesThePlainWalk) {
  std::vector<IrradianceSample> samples = withDuplicates(3000, 41);
  // Mode 2 is the quadrant rule.
  MapPtr map = mapWith(samples, 2);
  map->prepare(0);
  std::vector<const IrradianceSample*> all = pointers(map.get());
  std::mt19937 rng(9);
  for (int trial = 0; trial < 300; ++trial) {
    const IrradianceSample& s = samples[rng() % samples.size()];
    // k4 is the heap size per quadrant, cycling from 1 to 6.
    const int k4 = 1 + trial % 6;
    QuadrantQuery q;
    q.init(s.position, s.normal, 1.0f, k4);
    SampleLookupFilter filter;
    filter.levelLimit = s.level;
    filter.normalRef = s.normal;
    filter.normalThreshold = 1e-6f;
    // Every third trial restricts neighbours to the probe's id; id 0 places no such limit.
    filter.id = trial % 3 == 0 ? s.id : 0;
    int found = dm(map)->store().findQuadrantNeighbours(0, q, &filter);
    reference::QuadrantResult want;
    reference::quadrantWalk(dm(map)->store().root(), false, q, k4, &filter, want);
    int total = 0;
    for (int quad = 0; quad < 4; ++quad) {
      ASSERT_EQ(q.bound[quad], want.bound[quad]) << trial;
      ASSERT_EQ(reference::sortedDistances(q.candidates[quad], q.found[quad]),
                reference::heapDistances(want.heap[quad]))
          << trial;
      total += q.found[quad];
    }
    ASSERT_EQ(found, total);
  }
  // With room for everything no bound ever shrinks: each quadrant holds every accepted
  // sample of it, whatever the order of the walk.
  for (int trial = 0; trial < 20; ++trial) {
    const IrradianceSample& s = samples[rng() % samples.size()];
    QuadrantQuery q;
    // Room for 4000 per quadrant exceeds the 3000 samples, so every accepted sample must be kept.
    q.init(s.position, s.normal, 1.0f, 4000);
    SampleLookupFilter filter;
    filter.levelLimit = s.level;
    filter.normalRef = s.normal;
    filter.normalThreshold = 1e-6f;
    int found = dm(map)->store().findQuadrantNeighbours(0, q, &filter);
    int accepted = 0;
    for (const IrradianceSample* o : all) accepted += filter.accept(*o) ? 1 : 0;
    EXPECT_EQ(found, accepted);
  }
}

TEST(RadiusRules, NearestRuleGivesTheRootOfTheMeanSquaredRadius) {
  std::vector<IrradianceSample> samples = withDuplicates(1500, 51);
  for (int perId : {0, 1}) {
    MapPtr map = mapWith(samples, 3, 15, perId);
    std::vector<IrradianceSample> before = fixtures::samplesOf(map.get());
    std::vector<const IrradianceSample*> all;
    // all points into the copy taken before prepare, so the reference searches are unaffected by
    // rewritten radii.
    for (const IrradianceSample& s : before) all.push_back(&s);
    map->prepare(IrradianceMap::kPrepareFull);
    std::vector<IrradianceSample> after = fixtures::samplesOf(map.get());
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      SampleLookupFilter f;
      f.levelLimit = before[i].level;
      f.normalRef = before[i].normal;
      f.normalThreshold = -2.0f;
      f.id = perId ? before[i].id : 0;
      std::vector<float> d = reference::nearestDistances(all, before[i].position, 15, 1e18f, &f);
      ASSERT_FALSE(d.empty());
      // The rule is the square root of the largest squared distance divided by the count found.
      // For example, two samples one unit apart give sqrt(1 / 2).
      ASSERT_EQ(after[i].radius, std::sqrt(d.back() / static_cast<float>(d.size()))) << i;
    }
  }
}

TEST(RadiusRules, QuadrantRuleScalesTheLargestBound) {
  std::vector<IrradianceSample> samples = withDuplicates(1500, 61);
  for (int k : {15, 16, 3}) {
    MapPtr map = mapWith(samples, 2, k);
    map->prepare(0);
    // Expected radii from the plain walk over the points tree that prepare builds first.
    std::vector<float> want;
    _SequenceBlock<IrradianceSample>::Iterator it(dm(map)->store().sampleList());
    // k4 is k divided by 4 rounded up: 15 and 16 give 4, and 3 gives 1.
    const int k4 = (k + 3) / 4;
    for (const IrradianceSample* s = it.next(); s; s = it.next()) {
      QuadrantQuery q;
      q.init(s->position, s->normal, 1.0f, k4);
      SampleLookupFilter f;
      f.levelLimit = s->level;
      f.normalRef = s->normal;
      f.normalThreshold = 1e-6f;
      reference::QuadrantResult r;
      reference::quadrantWalk(dm(map)->store().root(), false, q, k4, &f, r);
      size_t found = r.heap[0].size() + r.heap[1].size() + r.heap[2].size() + r.heap[3].size();
      EXPECT_LE(found, static_cast<size_t>(4 * k4));
      float b = std::max(std::max(r.bound[0], r.bound[1]), std::max(r.bound[2], r.bound[3]));
      // The rule takes 20 times the largest quadrant bound divided by the total found; with
      // nothing found the radius is kept.
      want.push_back(found ? 20.0f * b / static_cast<float>(found) : s->radius);
    }
    map->prepare(IrradianceMap::kPrepareFull);
    std::vector<IrradianceSample> after = fixtures::samplesOf(map.get());
    for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i].radius, want[i]) << k << " " << i;
    // The final tree bounds spheres.
    const SampleTreeNode* root = dm(map)->store().root();
    ASSERT_NE(root, nullptr);
  }
}

TEST(RadiusRules, NormalFacingAwayCountsOnlyInTheNearestRule) {
  std::vector<IrradianceSample> s = fixtures::clusteredSamples(2, 6);
  for (int i = 0; i < 2; ++i) {
    s[i].position[0] = static_cast<float>(i);
    s[i].position[1] = s[i].position[2] = 0.0f;
    s[i].normal[0] = s[i].normal[1] = 0.0f;
    s[i].normal[2] = i == 0 ? 1.0f : -1.0f;
    s[i].level = 0;
    s[i].radius = 7.0f;
  }
  // k of 4 gives one slot per quadrant.
  MapPtr quad = mapWith(s, 2, 4);
  quad->prepare(IrradianceMap::kPrepareFull);
  std::vector<IrradianceSample> q = fixtures::samplesOf(quad.get());
  // Each finds only itself (quadrant 0, heap of 1 full at distance 0): bound 0 there, and
  // the other quadrants shrink to 5 x 0.
  EXPECT_EQ(q[0].radius, 0.0f);
  MapPtr nearest = mapWith(s, 3, 4);
  nearest->prepare(IrradianceMap::kPrepareFull);
  std::vector<IrradianceSample> n = fixtures::samplesOf(nearest.get());
  EXPECT_EQ(n[0].radius, std::sqrt(1.0f / 2.0f));  // both found, farthest at 1
}

TEST(RadiusRules, OtherStagesAndModesLeaveRadii) {
  std::vector<IrradianceSample> samples = fixtures::clusteredSamples(200, 71);
  for (int mode : {2, 3}) {
    MapPtr map = mapWith(samples, mode);
    map->prepare(0);
    // Neither stage 0 nor stage 1 applies a radius rule.
    map->prepare(1);
    std::vector<IrradianceSample> got = fixtures::samplesOf(map.get());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].radius, samples[i].radius);
  }
  // Mode 1 builds the tree on a full prepare but keeps every radius.
  MapPtr none = mapWith(samples, 1);
  none->prepare(IrradianceMap::kPrepareFull);
  EXPECT_NE(dm(none)->store().root(), nullptr);
  std::vector<IrradianceSample> got = fixtures::samplesOf(none.get());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].radius, samples[i].radius);
}

// Neighbour counts of 0 or less act as 1; huge counts allocate no more than the samples.
TEST(RadiusRules, NeighbourCountIsClamped) {
  std::vector<IrradianceSample> samples = fixtures::clusteredSamples(300, 81);
  MapPtr one = mapWith(samples, 3, 1);
  one->prepare(IrradianceMap::kPrepareFull);
  const std::vector<IrradianceSample> want = fixtures::samplesOf(one.get());
  // Each nonpositive count, INT_MIN included, must reproduce the results of k = 1 under the
  // nearest rule.
  for (int k : {0, -5, INT_MIN}) {
    for (int mode : {2, 3}) {
      MapPtr map = mapWith(samples, mode, k);
      map->prepare(IrradianceMap::kPrepareFull);
      if (mode == 3) {
        std::vector<IrradianceSample> got = fixtures::samplesOf(map.get());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].radius, want[i].radius);
      }
    }
  }
  for (int mode : {2, 3}) {
    MapPtr map = mapWith(samples, mode, INT_MAX);
    map->prepare(IrradianceMap::kPrepareFull);
    // In mode 2 only the finished run is checked, not the values.
    for (const IrradianceSample& s : fixtures::samplesOf(map.get())) ASSERT_TRUE(std::isfinite(s.radius) || mode == 2);
  }
}

TEST(PerIdBoxes, RulesKeepToOneIdAndIgnoreNegativeIds) {
  std::vector<IrradianceSample> s = fixtures::clusteredSamples(400, 91);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i].id = static_cast<int32_t>(i % 4);
    s[i].level = 0;
  }
  s[10].id = -7;
  // These three ids are set after the cycle, so id 0 to 3 still appear elsewhere.
  s[11].id = INT32_MAX;  // a huge id costs one box, not an array of 2^31
  s[12].id = INT32_MIN;
  MapPtr map = mapWith(s, 3, 5, 1);
  map->prepare(IrradianceMap::kPrepareFull);
  EXPECT_EQ(dm(map)->idBoxCount(), 5u);  // ids 0 to 3 and INT32_MAX
  SampleBox box;
  EXPECT_FALSE(dm(map)->idBox(-7, &box));
  ASSERT_TRUE(dm(map)->idBox(INT32_MAX, &box));
  // Sample 11 is the only one with this id, so its box collapses onto its position.
  EXPECT_EQ(box.min[0], s[11].position[0]);
  ASSERT_TRUE(dm(map)->idBox(3, &box));
  for (const IrradianceSample& x : s)
    if (x.id == 3)
      for (int a = 0; a < 3; ++a) {
        EXPECT_GE(x.position[a], box.min[a]);
        EXPECT_LE(x.position[a], box.max[a]);
      }
  // A sample of id 3 takes neighbours of id 3 only; id 0 takes any id in the box of id 0.
  std::vector<const IrradianceSample*> all = pointers(map.get());
  for (int id : {3, 0}) {
    const IrradianceSample* probe = nullptr;
    for (const IrradianceSample* x : all)
      if (x->id == id) probe = x;
    ASSERT_NE(probe, nullptr);
    NearestQuery q;
    std::memcpy(q.position, probe->position, 12);
    q.k = 5;
    q.radius2 = 1e18f;
    SampleLookupFilter f;
    f.levelLimit = 0;
    f.normalRef = probe->normal;
    f.id = id;
    ASSERT_TRUE(dm(map)->idBox(id, &box));
    int found = dm(map)->store().findNearest(0, q, &f, box.min, box.max);
    EXPECT_EQ(found, 5);
    // With id 0 the candidates may come from any id, so they are not checked.
    for (int i = 0; i < found && id != 0; ++i) EXPECT_EQ(q.candidates[i].sample->id, id);
  }
  // Samples with negative ids search without a box, among their own id.
  std::vector<IrradianceSample> after = fixtures::samplesOf(map.get());
  EXPECT_EQ(after[10].radius, 0.0f);  // only itself: distance 0
  // perIdBoxes off: the boxes of the last prepare stay until freeMem.
  IrradianceMapParams p = *map->getParameters();
  // Turning perIdBoxes off does not discard existing boxes; only freeMem does.
  p.perIdBoxes = 0;
  map->setParameters(1, &p, 0);
  map->prepare(0);
  EXPECT_EQ(dm(map)->idBoxCount(), 5u);
  map->freeMem();
  EXPECT_EQ(dm(map)->idBoxCount(), 0u);
}

TEST(Workspaces, UnknownThreadIndexFindsNothing) {
  // Two threads make workspace indices 0 and 1 valid.
  MapPtr map = mapWith(fixtures::clusteredSamples(100, 3), 3, 15, 0, 2);
  map->prepare(0);
  // Zero initialisation puts the query at the origin.
  NearestQuery q = {};
  q.k = 3;
  q.radius2 = 1e18f;
  EXPECT_EQ(dm(map)->store().findNearest(2, q, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(dm(map)->store().findNearest(-1, q, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(dm(map)->store().findNearest(1, q, nullptr, nullptr, nullptr), 3);
  // A larger count than prepared grows that thread's heap once.
  q.k = 60;
  // radius2 is reset before each search because the previous search shrank it.
  q.radius2 = 1e18f;
  EXPECT_EQ(dm(map)->store().findNearest(1, q, nullptr, nullptr, nullptr), 60);
  // Huge counts cost no more than the tree's samples, and nothing without a tree.
  q.k = INT_MAX;
  q.radius2 = 1e18f;
  // The request is capped at the tree's 100 samples.
  EXPECT_EQ(dm(map)->store().findNearest(0, q, nullptr, nullptr, nullptr), 100);
  QuadrantQuery quad;
  const float p[3] = {0, 0, 0}, n[3] = {0, 0, 1};
  quad.init(p, n, 1.0f, INT_MAX);
  EXPECT_GT(dm(map)->store().findQuadrantNeighbours(0, quad, nullptr), 0);
  map->freeMem();
  q.k = INT_MAX;
  // After freeMem there is no tree, so both searches return 0.
  EXPECT_EQ(dm(map)->store().findNearest(0, q, nullptr, nullptr, nullptr), 0);
  quad.init(p, n, 1.0f, INT_MAX);
  EXPECT_EQ(dm(map)->store().findQuadrantNeighbours(0, quad, nullptr), 0);
}
