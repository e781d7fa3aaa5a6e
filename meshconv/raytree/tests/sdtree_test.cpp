#include "meshconv/raytree/sdtree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "meshconv/mesh.h"
#include "sdtree_fixtures.h"

namespace {

using sdtest::Mesh;

// Builds one node by hand over the mesh's faces, each record with its face's full box, in a
// given cell, with the root call's arguments (depth 0, level 0).
struct HandBuild {
  HandBuild(const Mesh& m, SDTreeParams p, const float cell[6], ProgressLog* target = nullptr)
      : mesh(m), tree(p, m.view()), list(16), scratch(16), log(target) {
    const SDMesh view = m.view();
    faces.resize(static_cast<size_t>(view.numFaces));
    for (int f = 0; f < view.numFaces; ++f) {
      faces[f].index = f;
      SDFaceRecord* r = list.append();
      r->face = &faces[f];
      for (int k = 0; k < 3; ++k) {
        r->box[k] = 1e20f;
        r->box[k + 3] = -1e20f;
      }
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) {
          const float x = view.vertices[3 * view.faces[3 * f + c] + k];
          r->box[k] = std::min(r->box[k], x);
          r->box[k + 3] = std::max(r->box[k + 3], x);
        }
    }
    root.makeEmptyLeaf();
    tree.build(&root, cell, &list, list.count(), 0, target ? &log : nullptr, &scratch, 0);
  }
  std::set<int> leafFaces(const SDNode* n) const {
    std::set<int> s;
    for (int i = 0; i < n->value.count; ++i) s.insert(n->faces()[i]->index);
    return s;
  }

  const Mesh& mesh;
  SDTree tree;
  std::vector<SDFace> faces;
  SDFaceList list, scratch;
  SDTreeLog log;
  SDNode root;
};

SDTreeParams params(float factor, int maxLevel) {
  SDTreeParams p;
  p.leafSizeFactor = factor;
  p.maxLevel = maxLevel;
  return p;
}

const float kCube2[6] = {0, 0, 0, 2, 2, 2};

TEST(SDTreeLeafSize, GrowsWithDepthPastHalfTheMaximumLevel) {
  struct Case {
    float factor;
    int maxLevel, depth, size;
  } cases[] = {
      {0.0f, 10, 0, 1},  {0.0f, 10, 9, 1},   {0.0f, 10, 40, 1},  // factor 0: always 1
      {0.5f, 10, 0, 1},  {0.5f, 10, 4, 3},   // 4 * 0.5 + 1, below half the maximum level
      {0.5f, 10, 5, 3},  {0.5f, 10, 7, 11},  // g = 7 - 5 + 1 = 3: 7 * 0.5 * 3 + 1 = 11.5
      {0.5f, 11, 5, 3},  {0.5f, 11, 6, 7},   // 2 * 6 >= 11, g = 6 - 5 + 1 = 2
      {1e9f, 10, 10, 2147483647},            // beyond the int range: the top of it
  };
  for (const Case& c : cases) {
    Mesh m;
    SDTree tree(params(c.factor, c.maxLevel), m.view());
    EXPECT_EQ(tree.leafSize(c.depth), c.size)
        << "factor " << c.factor << " max level " << c.maxLevel << " depth " << c.depth;
  }
}

TEST(SDTreeBuild, EdgeCasesOfWhenACellStaysALeaf) {
  // Two faces far apart along x: a cell with both is cut unless something stops it.
  Mesh apart;
  const float a0[3] = {0, 0, 0}, a1[3] = {0.1f, 0, 0}, a2[3] = {0, 0.1f, 0.1f};
  const float b0[3] = {1.9f, 2, 2}, b1[3] = {2, 2, 2}, b2[3] = {2, 1.9f, 1.9f};
  apart.addFace(a0, a1, a2);
  apart.addFace(b0, b1, b2);
  // Ten faces that are all one point.
  Mesh point;
  const float p[3] = {1, 1, 1};
  for (int i = 0; i < 10; ++i) point.addFace(p, p, p);
  Mesh none;

  struct Case {
    const char* what;
    const Mesh* mesh;
    SDTreeParams p;
    float minCell;
    bool leaf;
    int leafCount;
  } cases[] = {
      {"no faces: the node stays an empty leaf", &none, params(0, 20), 0, true, 0},
      {"factor 0, two faces: cut", &apart, params(0, 20), 0, false, -1},
      {"maximum level 0: one cut", &apart, params(0, 0), 0, false, -1},
      {"maximum level below 0: leaf", &apart, params(0, -1), 0, true, 2},
      {"cell diagonal below the minimum cell size: leaf", &apart, params(0, 20), 4.0f, true, 2},
      {"all faces in one point, factor 0: one leaf of all", &point, params(0, 20), 0, true, 10},
  };
  for (Case& c : cases) {
    c.p.minCellSize = c.minCell;
    HandBuild b(*c.mesh, c.p, kCube2);
    EXPECT_EQ(b.root.isLeaf(), c.leaf) << c.what;
    if (c.leaf) {
      EXPECT_EQ(b.root.value.count, c.leafCount) << c.what;
      EXPECT_EQ(b.root.link & 3, 3u) << c.what;
      if (c.leafCount == 0) {
        EXPECT_EQ(b.root.link, 3u) << c.what << ": value 0, link 3";
      }
      EXPECT_EQ(b.tree.leafCount(), c.leafCount > 0 ? 1 : 0) << c.what;
    }
  }
}

TEST(SDTreeBuild, FactorZeroCutsUntilEveryLeafHoldsOneFace) {
  // Sixteen faces spaced along a line.
  Mesh line;
  for (int i = 0; i < 16; ++i) {
    const float x = float(i);
    const float a[3] = {x, 0, 0}, b[3] = {x + 0.5f, 0, 0}, c[3] = {x, 0.5f, 0.5f};
    line.addFace(a, b, c);
  }
  SDTree* tree = sdtest::build(line, params(0, 60));
  ASSERT_TRUE(tree);
  std::vector<const SDNode*> stack{tree->root()};
  int leaves = 0;
  while (!stack.empty()) {
    const SDNode* n = stack.back();
    stack.pop_back();
    if (n->isLeaf()) {
      EXPECT_LE(n->value.count, 1);
      leaves += n->value.count > 0;
    } else {
      stack.push_back(n->children());
      stack.push_back(n->children() + 1);
    }
  }
  EXPECT_EQ(leaves, 16);
  delete tree;
}

// Four faces in the cell [0, 2]^3 whose middle on x is 1; all of them span y and z, so x is
// the cheapest axis. Maximum level 0: one cut, then two leaves.
TEST(SDTreeBuild, FacesOnTheSplitPlaneGoToOneSideOnly) {
  Mesh m;
  const float A[3][3] = {{0, 0, 0}, {0.5f, 0, 0}, {0, 2, 2}};
  const float B[3][3] = {{2, 2, 2}, {1.5f, 2, 2}, {2, 0, 0}};
  const float C[3][3] = {{1, 0, 0}, {1, 2, 0}, {1, 0, 2}};        // lies in the plane x = 1
  const float D[3][3] = {{1, 0, 0}, {1.5f, 2, 2}, {1.2f, 2, 0}};  // touches it from above
  const int a = m.addFace(A[0], A[1], A[2]), b = m.addFace(B[0], B[1], B[2]);
  const int c = m.addFace(C[0], C[1], C[2]), d = m.addFace(D[0], D[1], D[2]);
  sdtest::RecordingLog target;
  target.setTotal(4);
  HandBuild build(m, params(0, 0), kCube2, &target);
  ASSERT_FALSE(build.root.isLeaf());
  EXPECT_EQ(build.root.tag(), 0) << "cut on x";
  EXPECT_EQ(build.root.value.split, 1.0f);
  EXPECT_EQ(build.leafFaces(build.root.children()), (std::set<int>{a, c}));
  EXPECT_EQ(build.leafFaces(build.root.children() + 1), (std::set<int>{b, d}));
  EXPECT_EQ(target.total(), 4) << "no face was split";
  EXPECT_EQ(build.tree.leafCount(), 2);
  EXPECT_EQ(build.tree.depthSum(), 2);
  EXPECT_EQ(build.tree.greatestDepth(), 1);
}

TEST(SDTreeBuild, AStraddlingFaceIsClippedIntoBoxesThatMeetAtThePlane) {
  Mesh m;
  const float s[3][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  // Two small faces that span y and z, so that x is the cheapest axis to cut.
  const float l[3][3] = {{0, 0, 0}, {0.1f, 0, 0}, {0, 2, 2}};
  const float h[3][3] = {{2, 2, 0}, {1.9f, 0, 2}, {2, 2, 2}};
  const int straddler = m.addFace(s[0], s[1], s[2]);
  m.addFace(l[0], l[1], l[2]);
  m.addFace(h[0], h[1], h[2]);

  // The clipper on its own: each side's part, its corner and the two crossings.
  {
    SDTree tree(params(0, 0), m.view());
    SDFace f{straddler, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    float lo[6], hi[6];
    tree.clipFace(&f, 0, 1.0f, lo, hi);
    const float wantLo[6] = {0, 0, 0, 1, 2, 0}, wantHi[6] = {1, 0, 0, 2, 1, 0};
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(lo[k], wantLo[k]) << k;
      EXPECT_EQ(hi[k], wantHi[k]) << k;
    }
    EXPECT_EQ(lo[3], hi[0]) << "the boxes meet at the plane";
    // A corner in the plane belongs to both sides; a face on one side leaves the other empty.
    tree.clipFace(&f, 1, 0.0f, lo, hi);
    EXPECT_EQ(lo[1], 0.0f);
    EXPECT_EQ(lo[4], 0.0f);
    EXPECT_EQ(hi[1], 0.0f);
    EXPECT_EQ(hi[4], 2.0f);
    tree.clipFace(&f, 2, 5.0f, lo, hi);
    EXPECT_GT(hi[0], hi[3]) << "nothing above";
    EXPECT_EQ(lo[3], 2.0f);
  }

  // In a build: both leaves list it, and the log's total grows by one.
  sdtest::RecordingLog target;
  target.setTotal(3);
  HandBuild build(m, params(0, 0), kCube2, &target);
  ASSERT_FALSE(build.root.isLeaf());
  EXPECT_EQ(build.root.tag(), 0);
  EXPECT_EQ(build.root.value.split, 1.0f);
  EXPECT_TRUE(build.leafFaces(build.root.children()).count(straddler));
  EXPECT_TRUE(build.leafFaces(build.root.children() + 1).count(straddler));
  EXPECT_EQ(target.total(), 4);
  // The upper records were popped back into the front of the list: the straddler's upper
  // record starts at the plane.
  bool seen = false;
  for (int i = 0; i < 2; ++i) {
    const SDFaceRecord* r = build.list.at(i);
    if (r->face->index != straddler) continue;
    seen = true;
    EXPECT_EQ(r->box[0], 1.0f);
    EXPECT_EQ(r->box[3], 2.0f);
    EXPECT_EQ(r->box[4], 1.0f) << "cut down to its own part";
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(build.scratch.count(), 0) << "the scratch stack is left as it was found";
}

TEST(SDTreeBuild, EmptySpaceIsTrimmedWithoutCountingDepth) {
  // Faces in a small corner of a large cell: the first cuts trim the empty space.
  Mesh m;
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 1};
  const float d[3] = {1, 1, 1}, e[3] = {0.5f, 1, 0}, f[3] = {1, 0.5f, 0.2f};
  m.addFace(a, b, c);
  m.addFace(d, e, f);
  const float cell[6] = {-100, -100, -100, 100, 100, 100};
  HandBuild build(m, params(0, 3), cell);
  ASSERT_FALSE(build.root.isLeaf());
  // The first cut sits at a face-box bound, and the faces all go to one side.
  const float split = build.root.value.split;
  EXPECT_TRUE(split == 0.0f || split == 1.0f) << split;
  const SDNode* kids = build.root.children();
  EXPECT_TRUE((kids[0].isLeaf() && kids[0].value.count == 0) ||
              (kids[1].isLeaf() && kids[1].value.count == 0))
      << "one side is empty";
  EXPECT_EQ(build.tree.greatestDepth(), 0) << "trims keep the depth";
}

TEST(SDTreeBuild, AStopRequestEndsTheBuildWithEmptyLeaves) {
  Mesh m = sdtest::randomSoup(3, 500);
  sdtest::RecordingLog target(3000);
  SDTreeParams p = params(1, 30);
  SDTree* tree = sdtest::build(m, p, &target);
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->stopped());
  // Whatever was built answers rays with real hits only.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int i = 0; i < 200; ++i) {
    const float org[3] = {20 * u(rng), 20 * u(rng), 20 * u(rng)};
    const float dir[3] = {-org[0] + u(rng), -org[1] + u(rng), -org[2] + u(rng)};
    SDHit th, bh;
    if (tree->intersect(org, dir, 0, INFINITY, &th)) {
      ASSERT_TRUE(sdtest::bruteForce(*tree, org, dir, 0, INFINITY, &bh));
      EXPECT_GE(th.t, bh.t);
    }
  }
  delete tree;
  SDTree* whole = sdtest::build(m, p);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->stopped());
  delete whole;
}

TEST(SDTreeEntry, RefusesBadFacesAndLeavesOutFacesThatAreNotFinite) {
  Mesh m;
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
  const float n[3] = {NAN, 0, 0};
  m.addFace(a, b, c);
  m.addFace(a, n, c);
  SDTree* tree = nullptr;
  ErrorMsg err = buildSDTree(m.view(), SDTreeParams(), nullptr, &tree);
  ASSERT_FALSE(err.failed());
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->faces().size(), 1u);
  EXPECT_EQ(tree->faces()[0].index, 0);
  delete tree;

  m.faces[4] = 99;
  err = buildSDTree(m.view(), SDTreeParams(), nullptr, &tree);
  ASSERT_TRUE(err.failed());
  EXPECT_EQ(tree, nullptr);
  char text[512];
  errorChainText(&err, text, sizeof text);
  EXPECT_STREQ(text, "[buildSDTree] Face 1 uses vertex 99, outside 0..5");
  releaseErrorPtr(&err);

  Mesh empty;
  err = buildSDTree(empty.view(), SDTreeParams(), nullptr, &tree);
  ASSERT_FALSE(err.failed());
  EXPECT_TRUE(tree->root()->isLeaf());
  EXPECT_EQ(tree->root()->link, 3u);
  const float org[3] = {0, 0, -1}, dir[3] = {0, 0, 1};
  SDHit hit;
  EXPECT_FALSE(tree->intersect(org, dir, 0, INFINITY, &hit));
  delete tree;
}

TEST(SDTreeEntry, AVoxelCarriesItsTreeAndFreesItWithItself) {
  Mesh m = sdtest::torus(600);
  MeshVoxel voxel;
  ASSERT_TRUE(voxel.setChannelCount(2));
  const size_t vbytes = m.vertices.size() * 4, fbytes = m.faces.size() * 4;
  void* v = std::malloc(vbytes);
  void* f = std::malloc(fbytes);
  std::memcpy(v, m.vertices.data(), vbytes);
  std::memcpy(f, m.faces.data(), fbytes);
  MeshVoxel::setChannel(&voxel.channels[0], 12, uint32_t(m.vertices.size() / 3), 0, 1, 1, v);
  MeshVoxel::setChannel(&voxel.channels[1], 12, uint32_t(m.faces.size() / 3), 1, 0, 2, f);
  ErrorMsg err = attachSDTree(&voxel, SDTreeParams(), nullptr);
  ASSERT_FALSE(err.failed());
  ASSERT_TRUE(voxel.tree);
  const float org[3] = {0, -3, 5}, dir[3] = {0, 0, -1};
  SDHit hit;
  ASSERT_TRUE(voxel.tree->intersect(org, dir, 0, INFINITY, &hit));
  EXPECT_NEAR(hit.t, 4.0f, 0.05f);
  voxel.release();  // frees the tree (the sanitizer build sees a leak otherwise)
  EXPECT_EQ(voxel.tree, nullptr);

  MeshVoxel bare;
  err = attachSDTree(&bare, SDTreeParams(), nullptr);
  EXPECT_TRUE(err.failed());
  releaseErrorPtr(&err);
}

// Rays whose nearest hit through the tree must equal the brute-force test over all faces.
// Tolerance rule: both use the same face test, so a hit found through the tree is a real hit
// and its distance can only be the brute-force minimum or larger. It must be within one part
// in 10^6 of the minimum (the tree stops once no cell left is nearer than its best hit, with
// cell bounds that are themselves rounded); a different face is accepted only as such a tie.
void checkRays(const SDTree& tree, uint32_t seed, int rays, bool gridRays, const char* what) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  std::uniform_int_distribution<int> cell(-1, 11), axis(0, 2), sign(0, 1);
  const float* box = tree.rootCell();
  int hits = 0;
  for (int i = 0; i < rays; ++i) {
    float org[3], dir[3];
    if (gridRays && i % 2) {
      // Along an axis, from a grid point: the ray runs in cell walls and face planes.
      for (int k = 0; k < 3; ++k) {
        org[k] = float(cell(rng));
        dir[k] = 0;
      }
      const int a = axis(rng);
      dir[a] = sign(rng) ? 1.0f : -1.0f;
      org[a] = dir[a] > 0 ? -2.0f : 12.0f;
    } else {
      for (int k = 0; k < 3; ++k) {
        const float mid = (box[k] + box[k + 3]) / 2, half = (box[k + 3] - box[k]) / 2 + 1;
        org[k] = mid + 1.5f * half * u(rng);
        dir[k] = u(rng);
      }
      if (i % 5 == 0) dir[axis(rng)] = 0;  // parallel to one family of planes
    }
    const float tmin = (i % 7 == 0) ? 0.5f : 0.0f;
    SDHit th, bh;
    const bool t = tree.intersect(org, dir, tmin, INFINITY, &th);
    const bool b = sdtest::bruteForce(tree, org, dir, tmin, INFINITY, &bh);
    ASSERT_EQ(t, b) << what << " ray " << i;
    if (!b) continue;
    ++hits;
    EXPECT_GE(th.t, bh.t) << what << " ray " << i;
    EXPECT_LE(th.t, bh.t + 1e-6f * std::fabs(bh.t)) << what << " ray " << i;
    if (th.face != bh.face) {
      SDHit again;
      const SDFace* f = nullptr;
      for (const SDFace& x : tree.faces())
        if (x.index == th.face) f = &x;
      ASSERT_TRUE(f);
      EXPECT_TRUE(intersectSDFace(*f, org, dir, tmin, INFINITY, &again));
      EXPECT_EQ(again.t, th.t) << what << " ray " << i;
    }
  }
  EXPECT_GT(hits, rays / 10) << what << ": too few rays hit to tell anything";
}

TEST(SDTreeRays, NearestHitEqualsBruteForceOverRandomMeshes) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    const int n = 50 + int(seed) * 250;
    struct Variant {
      const char* what;
      Mesh mesh;
      SDTreeParams p;
      bool gridRays;
    } variants[] = {
        {"soup", sdtest::randomSoup(seed, n), SDTreeParams(), false},
        {"soup, factor 0", sdtest::randomSoup(seed + 100, n), params(0, 24), false},
        {"grid", sdtest::gridMesh(seed, n), SDTreeParams(), true},
        {"grid, factor 0", sdtest::gridMesh(seed + 100, n), params(0, 24), true},
        {"torus", sdtest::torus(n * 2), SDTreeParams(), false},
    };
    for (Variant& v : variants) {
      SDTree* tree = sdtest::build(v.mesh, v.p);
      ASSERT_TRUE(tree);
      checkRays(*tree, seed * 31, 800, v.gridRays, v.what);
      delete tree;
    }
  }
}

}  // namespace
