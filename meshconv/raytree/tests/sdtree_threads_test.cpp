// Threaded builds: jobs on a worker pool build the upper sides of large cells.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "meshconv/raytree/sdtree.h"
#include "sdtree_fixtures.h"

namespace {

using sdtest::Mesh;

SDTreeParams threaded(int threads, int jobs) {
  SDTreeParams p;
  p.threads = threads;
  p.jobCount = jobs;
  p.nodesPerBlock = 64;   // small blocks: the pools grow while several threads take from them
  p.facesPerBlock = 512;
  return p;
}

TEST(SDTreeThreads, ThreadedAndSingleThreadedBuildsGiveTheSameTree) {
  const Mesh meshes[] = {sdtest::torus(20000), sdtest::randomSoup(11, 8000),
                         sdtest::gridMesh(12, 6000)};
  for (const Mesh& m : meshes) {
    SDTree* one = sdtest::build(m, threaded(1, 0));
    ASSERT_TRUE(one);
    const std::string want = sdtest::describe(*one);
    for (int threads : {2, 8}) {
      sdtest::RecordingLog target;
      SDTree* many = sdtest::build(m, threaded(threads, 2 * threads), &target);
      ASSERT_TRUE(many);
      EXPECT_GT(many->workerThreads(), 0);
      EXPECT_GT(target.threadCount(), 1u) << "jobs ran on other threads";
      EXPECT_EQ(sdtest::describe(*many), want) << threads << " threads";
      EXPECT_EQ(many->leafCount(), one->leafCount());
      EXPECT_EQ(many->depthSum(), one->depthSum());
      EXPECT_EQ(many->greatestDepth(), one->greatestDepth());
      // Every clipped face raised the total from some thread; none of the raises was lost.
      EXPECT_EQ(target.total(), sdtest::leafReferences(many->root()));
      delete many;
    }
    delete one;
  }
}

TEST(SDTreeThreads, TheWaitForTheJobsNeverHangs) {
  // Many small builds whose last job often ends before the starter begins to wait.
  for (int i = 0; i < 200; ++i) {
    const Mesh m = sdtest::randomSoup(1000 + i, 1600 + (i % 7) * 300);
    SDTree* tree = sdtest::build(m, threaded(1 + i % 4 + 1, 1 + i % 3));
    ASSERT_TRUE(tree) << i;
    EXPECT_GT(tree->leafCount(), 0);
    delete tree;
  }
}

TEST(SDTreeThreads, AStopRequestReachesEveryThread) {
  const Mesh m = sdtest::torus(60000);
  sdtest::RecordingLog target(40000);
  SDTree* tree = sdtest::build(m, threaded(4, 8), &target);
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->stopped());
  // What was built still gives only real hits.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int i = 0; i < 200; ++i) {
    const float org[3] = {6 * u(rng), 6 * u(rng), 3 * u(rng)};
    const float dir[3] = {u(rng), u(rng), u(rng)};
    SDHit th, bh;
    if (tree->intersect(org, dir, 0, INFINITY, &th)) {
      ASSERT_TRUE(sdtest::bruteForce(*tree, org, dir, 0, INFINITY, &bh));
      EXPECT_GE(th.t, bh.t);
    }
  }
  delete tree;
}

TEST(SDTreeThreads, RaysThroughAThreadedTreeMatchBruteForce) {
  const Mesh m = sdtest::randomSoup(77, 8000);
  SDTree* tree = sdtest::build(m, threaded(4, 8));
  ASSERT_TRUE(tree);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-1, 1);
  int hits = 0;
  for (int i = 0; i < 2000; ++i) {
    const float org[3] = {25 * u(rng), 25 * u(rng), 25 * u(rng)};
    const float dir[3] = {-org[0] + 10 * u(rng), -org[1] + 10 * u(rng), -org[2] + 10 * u(rng)};
    SDHit th, bh;
    const bool t = tree->intersect(org, dir, 0, INFINITY, &th);
    const bool b = sdtest::bruteForce(*tree, org, dir, 0, INFINITY, &bh);
    ASSERT_EQ(t, b) << i;
    if (b) {
      ++hits;
      EXPECT_GE(th.t, bh.t);
      EXPECT_LE(th.t, bh.t + 1e-6f * bh.t);
    }
  }
  EXPECT_GT(hits, 1000);
  delete tree;
}

}  // namespace
