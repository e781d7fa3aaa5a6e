// Voxel subdivision: the midpoint split, the leaves and their compacted vertices, faces with
// coordinates that are not numbers, and the threaded writer's byte-identical output.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "meshconv/mesh.h"
#include "meshconv/subdivide.h"
#include "meshconv/tests/lmmesh_reader.h"
#include "meshconv/tests/test_util.h"

namespace {

// One geometry voxel over the given arrays (borrowed), optionally with velocities.
class GridSource : public MeshInterface {
 public:
  // Flat arrays, three numbers per element: pos holds x, y, z per vertex, faces holds three vertex
  // indices per triangle, and vel (when not empty) holds one velocity per vertex in the same order
  // as pos.
  std::vector<float> pos, vel;
  std::vector<int32_t> faces;
  MeshVoxel voxel;

  // releaseVoxel clears every channel's data pointer before v->release(), because the channels
  // point into the vectors above.
  ~GridSource() { releaseVoxel(&voxel, 0); }
  int getNumFrames() override { return 1; }
  void setFrame(float) override {}
  int getNumVoxels() override { return 1; }
  float* getVoxelBBox(float box[6], int) override {
    emptyBox(box);
    return box;
  }
  uint32_t getVoxelFlags(int) override { return 1; }
  // The channels are rebuilt from the vectors on each call, so edits to pos, faces or vel made
  // after construction are seen; the velocity channel is added only when vel is not empty.
  MeshVoxel* getVoxel(int, int) override {
    voxel.setChannelCount(vel.empty() ? 2 : 3);
    MeshVoxel::setChannel(&voxel.channels[0], 12, uint32_t(pos.size() / 3), 0, 1, 1, pos.data());
    MeshVoxel::setChannel(&voxel.channels[1], 12, uint32_t(faces.size() / 3), 1, 0, 2,
                          faces.data());
    if (!vel.empty())
      MeshVoxel::setChannel(&voxel.channels[2], 12, uint32_t(vel.size() / 3), 7, 1, 1, vel.data());
    return &voxel;
  }
  void releaseVoxel(MeshVoxel* v, int) override {
    for (int k = 0; k < v->numChannels; ++k) v->channels[k].data = nullptr;
    v->release();
  }

  // A triangle with its own three vertices at (x, y, z) and one unit beside it.
  void addTriangle(float x, float y, float z) {
    // base is the vertex count before the insert, so the new face indexes exactly the three
    // vertices added here.
    int32_t base = int32_t(pos.size() / 3);
    float p[9] = {x, y, z, x + 1, y, z, x, y + 1, z};
    pos.insert(pos.end(), p, p + 9);
    faces.insert(faces.end(), {base, base + 1, base + 2});
  }
};

// With a threshold of 10000 faces, 10000 fit in one leaf and one more forces a split into two.
// Identical faces cannot be separated by any cut, so all 20000 are expected to stay in one leaf
// rather than make the split fail.
TEST(Subdivision, LeafSizesAndDepth) {
  struct Case {
    const char* what;
    int faces;
    bool samePlace;
    size_t leaves;
  };
  const Case cases[] = {
      {"10000 faces: one leaf", 10000, false, 1},
      {"10001 faces: split once", 10001, false, 2},
      {"no faces: no leaf", 0, false, 0},
      {"all at one place: one leaf after depth 51", 20000, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridSource src;
    for (int i = 0; i < c.faces; ++i) src.addTriangle(c.samePlace ? 0.0f : float(i), 0, 0);
    SubdividedMesh sub(src.getVoxel(0, 0), 10000, nullptr);
    ASSERT_TRUE(sub.split());
    EXPECT_EQ(sub.leaves().size(), c.leaves);
    // Each leaf covers the inclusive range first..last of the permutation, so the sizes must add
    // up to the input's face count.
    int total = 0;
    for (const auto& l : sub.leaves()) total += l.last - l.first + 1;
    EXPECT_EQ(total, c.faces);
    if (c.faces == 10000) {  // one leaf keeps the source order
      for (int i = 0; i < 10000; ++i) ASSERT_EQ(sub.permutation()[size_t(i)], i);
    }
  }
}

// INT_MAX keeps every range below the size at which splitting goes to threads; 100 sends almost
// every range there. Both must give the same permutation and bit-identical boxes.
TEST(Subdivision, SplittingOnThreadsGivesTheSameLeaves) {
  GridSource src;
  // 7919 and 1000 share no factor, so x runs through every value 0..999 in a scattered order: i =
  // 1 gives 919, i = 2 gives 838.
  for (int i = 0; i < 40000; ++i) src.addTriangle(float((i * 7919) % 1000), float(i % 97), float(i % 13));
  MeshVoxel* voxel = src.getVoxel(0, 0);
  SubdividedMesh one(voxel, 1000, nullptr);
  one.setParallelSplitFaces(INT_MAX);
  ASSERT_TRUE(one.split());
  SubdividedMesh many(voxel, 1000, nullptr);
  many.setParallelSplitFaces(100);
  ASSERT_TRUE(many.split());
  EXPECT_EQ(one.permutation(), many.permutation());
  ASSERT_EQ(one.leaves().size(), many.leaves().size());
  for (size_t i = 0; i < one.leaves().size(); ++i) {
    EXPECT_EQ(one.leaves()[i].first, many.leaves()[i].first);
    // The 24 bytes are the six floats of the box, compared bitwise so that -0.0 and 0.0 differ.
    EXPECT_EQ(0, std::memcmp(one.leaves()[i].box, many.leaves()[i].box, 24));
  }
  // Needs enough leaves that the comparison covers many splits.
  EXPECT_GT(one.leaves().size(), 40u);
}

TEST(Subdivision, LargeRangesGiveTheSameLeavesOnAnyNumberOfThreads) {
  // Large ranges are sorted to the sides of the cut in blocks on several threads; the
  // permutation and the boxes (down to the sign of a zero) must not depend on how many.
  GridSource src;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN x where i % 10007 == 5: i = 5, 10012, ..., 190138, which is 20 faces below 200000. x spans
  // -500..499, y is 0..199, and z alternates between -0.0 and +0.0, so a box's zero sign depends
  // on which faces land in it.
  for (int i = 0; i < 200000; ++i)
    src.addTriangle(i % 10007 == 5 ? nan : float(i % 1000) - 500.0f, float(i / 1000),
                    i % 2 ? -0.0f : 0.0f);
  MeshVoxel* voxel = src.getVoxel(0, 0);
  struct Result {
    std::vector<int32_t> permutation;
    std::vector<uint8_t> leaves;
    int64_t leftOut;
  };
  std::vector<Result> results;
  // The count is set before each split; the leaves of every count are later compared with those of
  // a single thread.
  for (int threads : {1, 2, 3, 8}) {  // one to three blocks of faces
    SCOPED_TRACE(threads);
    setMeshWriterThreads(threads);
    SubdividedMesh sub(voxel, 1000, nullptr);
    sub.setParallelSplitFaces(1000);
    ASSERT_TRUE(sub.split());
    Result r{sub.permutation(), {}, sub.facesLeftOut()};
    // Leaves are kept as raw bytes so that the comparison is bitwise.
    for (const auto& l : sub.leaves()) {
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&l);
      r.leaves.insert(r.leaves.end(), b, b + sizeof l);
    }
    results.push_back(r);
  }
  setMeshWriterThreads(0);
  EXPECT_EQ(results[0].leftOut, 20);
  // The 20 faces with a NaN coordinate are absent from the permutation.
  EXPECT_EQ(results[0].permutation.size(), 200000u - 20u);
  EXPECT_GT(results[0].leaves.size(), 150 * sizeof(SubdividedMesh::Leaf));
  for (size_t i = 1; i < results.size(); ++i) {
    EXPECT_TRUE(results[i].permutation == results[0].permutation);
    EXPECT_TRUE(results[i].leaves == results[0].leaves);
    EXPECT_EQ(results[i].leftOut, results[0].leftOut);
  }
}

// Face 0 spans z = 0 and face 1 spans z = 100, while x spans only 0..1.5 and y 0..1; z is
// therefore the longest axis and is cut at 50. The box holds min x, y, z followed by max x, y, z.
TEST(Subdivision, CutsTheLongestAxisAtItsMiddle) {
  GridSource src;
  // Two faces close in x and y, far apart in z; the threshold 0 forces splits.
  src.addTriangle(0, 0, 0);
  src.addTriangle(0.5f, 0, 100);
  SubdividedMesh sub(src.getVoxel(0, 0), 0, nullptr);
  ASSERT_TRUE(sub.split());
  ASSERT_EQ(sub.leaves().size(), 2u);
  // The lower leaf holds the face below z = 50, the upper the other.
  EXPECT_EQ(sub.leaves()[0].box[2], 0.0f);
  EXPECT_EQ(sub.leaves()[0].box[5], 0.0f);
  EXPECT_EQ(sub.leaves()[1].box[2], 100.0f);
}

// Face 0 uses vertices 3..5 (x from 1 to 2), face 1 uses vertices 0..2 (x from 0 to 0.5); x spans
// 0..2, so the cut falls at 1, exactly face 0's smallest x.
TEST(Subdivision, FaceOnTheCutGoesUp) {
  GridSource src;
  // x extents 0..2: the cut is at 1; a face whose smallest x is 1 belongs to the upper side.
  src.pos = {0, 0, 0, 0.5f, 0, 0, 0, 0.1f, 0, 1, 0, 0, 2, 0, 0, 1, 0.1f, 0};
  src.faces = {3, 4, 5, 0, 1, 2};
  SubdividedMesh sub(src.getVoxel(0, 0), 0, nullptr);
  ASSERT_TRUE(sub.split());
  ASSERT_EQ(sub.leaves().size(), 2u);
  // The permutation maps a leaf slot back to its source face index.
  EXPECT_EQ(sub.permutation()[size_t(sub.leaves()[1].first)], 0);  // face 0 at x >= 1
  EXPECT_EQ(sub.leaves()[1].box[0], 1.0f);
}

// Vertex i lies at (i, i*i, 1), so a kept vertex's x tells which source vertex it came from. First
// use renumbers 7 as 0, 3 as 1 and 9 as 2, so faces {7,3,7} and {9,3,7} become {0,1,0} and
// {2,1,0}; vertices no face uses are dropped.
TEST(Subdivision, LeafVerticesRenumberedInOrderOfFirstUse) {
  GridSource src;
  for (int i = 0; i < 10; ++i) src.pos.insert(src.pos.end(), {float(i), float(i * i), 1.0f});
  src.faces = {7, 3, 7, 9, 3, 7};
  SubdividedMesh sub(src.getVoxel(0, 0), 10000, nullptr);
  ASSERT_TRUE(sub.split());
  MeshVoxel* leaf = sub.getVoxel(0, 0);
  ASSERT_NE(leaf, nullptr);
  const MeshChannel* v = leaf->findChannel(0);
  const MeshChannel* f = leaf->findChannel(1);
  ASSERT_EQ(v->numElements, 3u);
  const float* p = static_cast<const float*>(v->data);
  EXPECT_EQ(p[0], 7.0f);
  EXPECT_EQ(p[3], 3.0f);
  EXPECT_EQ(p[6], 9.0f);
  const int32_t* idx = static_cast<const int32_t*>(f->data);
  EXPECT_EQ(std::vector<int32_t>(idx, idx + 6), std::vector<int32_t>({0, 1, 0, 2, 1, 0}));
  sub.releaseVoxel(leaf, 0);
}

// The box spans both the positions and the positions plus velocity: vertex 1 (1,0,0) moves to
// (1,0,5), which sets max z to 5, and vertex 2 (0,1,0) moves to (0,-1,0), which sets min y to -1.
TEST(Subdivision, VelocitiesWidenTheLeafBox) {
  GridSource src;
  src.addTriangle(0, 0, 0);
  src.vel = {0, 0, 0, 0, 0, 5, 0, -2, 0};
  SubdividedMesh sub(src.getVoxel(0, 0), 10000, nullptr);
  ASSERT_TRUE(sub.split());
  ASSERT_EQ(sub.leaves().size(), 1u);
  const float* b = sub.leaves()[0].box;
  EXPECT_EQ(b[1], -1.0f);  // (0, 1, 0) moves to (0, -1, 0)
  EXPECT_EQ(b[5], 5.0f);
}

TEST(Subdivision, FacesWithoutFiniteCoordinatesAreLeftOutAlone) {
  GridSource src;
  for (int i = 0; i < 50; ++i) src.addTriangle(float(i), 0, 0);
  // Face f uses vertices 3f..3f+2, so vertex 7 belongs to face 2 and vertex 31 to face 10; only
  // those two faces are dropped. Max x stays 50 because face 49 is kept.
  src.pos[3 * 7 + 1] = std::numeric_limits<float>::quiet_NaN();  // a vertex of face 2
  src.pos[3 * 31] = std::numeric_limits<float>::infinity();      // a vertex of face 10
  SubdividedMesh sub(src.getVoxel(0, 0), 10000, nullptr);
  ASSERT_TRUE(sub.split());
  EXPECT_EQ(sub.facesLeftOut(), 2);
  ASSERT_EQ(sub.leaves().size(), 1u);
  EXPECT_EQ(sub.leaves()[0].last - sub.leaves()[0].first + 1, 48);
  EXPECT_EQ(sub.leaves()[0].box[3], 50.0f);
}

TEST(Subdivision, MalformedVoxelFailsTheSaveAndLeavesNoFile) {
  lmtest::ScratchDir dir;
  GridSource src;
  src.addTriangle(0, 0, 0);
  // Index 3 is past the three vertices, so the save returns 0 and no file may be created.
  src.faces[2] = 3;  // one past the vertices
  const std::string out = dir.file("bad.lmmesh");
  EXPECT_EQ(saveSubdivided(&src, out.c_str(), 10000, nullptr, 0), 0);
  EXPECT_FALSE(lmtest::exists(out));
}

TEST(Subdivision, SavedLeavesHoldTheInputAndDoNotDependOnThreads) {
  lmtest::ScratchDir dir;
  GridSource src;
  // 60000 faces on a jittered grid with shared vertices.
  const int n = 200;
  // 201 by 201 vertices allow 80000 faces; the cap is checked before each cell adds two, so rows
  // 0..149 give exactly 60000.
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x)
      src.pos.insert(src.pos.end(), {float(x), float(y), float((x * 7 + y * 13) % 5)});
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n && src.faces.size() / 3 < 60000; ++x) {
      int32_t a = y * (n + 1) + x;
      src.faces.insert(src.faces.end(), {a, a + 1, a + n + 1});
      src.faces.insert(src.faces.end(), {a + 1, a + n + 2, a + n + 1});
    }
  std::vector<lmtest::Triangle> input;
  for (size_t f = 0; f < src.faces.size() / 3; ++f) {
    lmtest::Triangle t;
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a) t[size_t(3 * k + a)] = src.pos[size_t(3 * src.faces[3 * f + size_t(k)] + a)];
    input.push_back(t);
  }
  // Sorted coordinate triples make the comparison independent of leaf order and vertex
  // renumbering.
  std::sort(input.begin(), input.end());

  std::vector<std::vector<uint8_t>> outputs;
  for (int threads : {1, 8}) {
    setMeshWriterThreads(threads);
    const std::string out = dir.file("grid" + std::to_string(threads) + ".lmmesh");
    ASSERT_EQ(saveSubdivided(&src, out.c_str(), 10000, nullptr, 0), 1);
    outputs.push_back(lmtest::fileBytes(out));
    lmtest::File file;
    ASSERT_EQ(lmtest::read(out, &file), "");
    ASSERT_EQ(file.frames.size(), 1u);
    // 60000 faces with at most 10000 per leaf need at least 6 leaves.
    EXPECT_GE(file.frames[0].size(), 6u);
    for (const lmtest::Voxel& v : file.frames[0]) EXPECT_LE(v.find(1)->numElements, 10000u);
    EXPECT_TRUE(lmtest::boxesTight(file.frames[0]));
    EXPECT_EQ(lmtest::geometryTriangles(file.frames[0]), input);
  }
  setMeshWriterThreads(0);
  // The saved file must be byte-identical whether the leaves were written on one thread or eight.
  EXPECT_EQ(outputs[0], outputs[1]);
}

}  // namespace
