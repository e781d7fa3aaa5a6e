// PLY meshes of ten million faces and more: the faces are read in chunks of ten million, one
// geometry voxel each (a face count that is a multiple of the chunk ends with an empty chunk),
// then the preview picked across all of them. Each mesh is converted by the program and read
// back with the tests' own reader, voxel by voxel: every face is in exactly one leaf and the
// preview holds the evenly spaced faces of the whole mesh.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "meshconv/ply_source.h"
#include "meshconv/tests/lmmesh_reader.h"
#include "meshconv/tests/test_util.h"

namespace {

// A grid of (kCells + 1)^2 vertices; triangle g lies in cell (g / 2) mod kCells^2 and goes
// round the grid again, corners rotated, past its 2 kCells^2 triangles.
const int kCells = 1000;
const int kRow = kCells + 1;

void vertexOf(int32_t v, float p[3]) {
  const int x = v % kRow, y = v / kRow;
  p[0] = float(x);
  p[1] = float(y);
  p[2] = float((x * 3 + y * 5) % 7) * 0.125f;
}

void triangleOf(int64_t g, int32_t t[3]) {
  const int64_t cells = int64_t(kCells) * kCells;
  const int64_t cell = (g / 2) % cells, round = g / (2 * cells);
  const int32_t a = int32_t((cell / kCells) * kRow + cell % kCells);
  const int32_t c[3] = {a, g % 2 ? a + kRow + 1 : a + 1, g % 2 ? a + kRow : a + kRow + 1};
  for (int k = 0; k < 3; ++k) t[k] = c[(k + round) % 3];
}

// An order-free fingerprint of a triangle's nine coordinates, corner order included.
uint64_t hashTriangle(const float* coords) {
  uint64_t h = 1469598103934665603ull;
  for (int k = 0; k < 9; ++k) {
    uint32_t bits;
    std::memcpy(&bits, coords + k, 4);
    h = (h ^ bits) * 1099511628211ull;
  }
  return h;
}

lmtest::Triangle coordsOf(int64_t g) {
  int32_t t[3];
  triangleOf(g, t);
  lmtest::Triangle out;
  for (int k = 0; k < 3; ++k) vertexOf(t[k], &out[size_t(3 * k)]);
  return out;
}

// Writes the binary little-endian PLY of the given number of faces straight to disk and
// returns the sum of its triangles' fingerprints.
uint64_t writeBigPly(const std::string& path, int64_t faces) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                             std::to_string(kRow * kRow) +
                             "\nproperty float x\nproperty float y\nproperty float z\n"
                             "element face " + std::to_string(faces) +
                             "\nproperty list uchar int vertex_indices\nend_header\n";
  std::fwrite(header.data(), 1, header.size(), f);
  std::vector<uint8_t> buf(1 << 20);
  size_t used = 0;
  auto put = [&](const void* p, size_t n) {
    if (used + n > buf.size()) {
      std::fwrite(buf.data(), 1, used, f);
      used = 0;
    }
    std::memcpy(buf.data() + used, p, n);
    used += n;
  };
  for (int32_t v = 0; v < kRow * kRow; ++v) {
    float p[3];
    vertexOf(v, p);
    put(p, 12);
  }
  uint64_t sum = 0;
  for (int64_t g = 0; g < faces; ++g) {
    int32_t t[3];
    triangleOf(g, t);
    const uint8_t three = 3;
    put(&three, 1);
    put(t, 12);
    float coords[9];
    for (int k = 0; k < 3; ++k) vertexOf(t[k], coords + 3 * k);
    sum += hashTriangle(coords);
  }
  std::fwrite(buf.data(), 1, used, f);
  return std::fclose(f) == 0 ? sum : 0;
}

void checkChunkedConversion(int64_t faces, const std::vector<uint32_t>& chunks) {
  lmtest::ScratchDir dir;
  const std::string in = dir.file("big.ply"), out = dir.file("big.lmmesh");
  const uint64_t expectedSum = writeBigPly(in, faces);
  ASSERT_NE(expectedSum, 0u);

  {
    // The source's voxels: the chunks in order, then the preview.
    PlyInterface source(nullptr);
    ASSERT_EQ(source.init(in.c_str(), 1.0f), PlyInterface::kOk);
    ASSERT_EQ(source.getNumVoxels(), int(chunks.size()) + 1);
    for (size_t i = 0; i < chunks.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(source.getVoxelFlags(int(i)), 1u);
      MeshVoxel* v = source.getVoxel(int(i), 0);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->findChannel(1)->numElements, chunks[i]);
      EXPECT_EQ(v->findChannel(0)->numElements, uint32_t(kRow * kRow));
      source.releaseVoxel(v, 0);
    }
    EXPECT_EQ(source.getVoxelFlags(int(chunks.size())), 2u);
    MeshVoxel* preview = source.getVoxel(int(chunks.size()), 0);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->findChannel(1)->numElements, 10000u);
    source.releaseVoxel(preview, 0);
  }

  lmtest::RunResult r = lmtest::runInProcess({in, out});
  ASSERT_EQ(r.code, 1) << r.out;

  // Read back one voxel at a time: the leaves first, the preview last.
  int64_t leafFaces = 0;
  uint64_t sum = 0;
  size_t voxels = 0, previews = 0;
  std::vector<lmtest::Triangle> preview;
  lmtest::File file;
  std::string err = lmtest::scan(out, &file, [&](size_t, lmtest::Voxel& v) -> std::string {
    ++voxels;
    if (v.flags == 2) {
      ++previews;
      preview = lmtest::trianglesOf(v);
      if (preview.size() != v.find(1)->numElements) return "a preview index outside its voxel";
      return "";
    }
    if (v.flags != 1) return "unknown voxel flags";
    if (previews) return "a leaf after the preview";
    const lmtest::Channel* pos = v.find(0);
    const lmtest::Channel* tris = v.find(1);
    if (!pos || !tris) return "a leaf without vertices or faces";
    if (tris->numElements > 10000) return "a leaf of more than 10000 faces";
    leafFaces += tris->numElements;
    const int32_t* idx = tris->ints();
    for (uint32_t f = 0; f < tris->numElements; ++f) {
      float coords[9];
      for (int k = 0; k < 3; ++k) {
        const int32_t i = idx[3 * f + uint32_t(k)];
        if (i < 0 || uint32_t(i) >= pos->numElements) return "a face index outside its leaf";
        std::memcpy(coords + 3 * k, pos->floats() + 3 * i, 12);
      }
      sum += hashTriangle(coords);
    }
    return "";
  });
  ASSERT_EQ(err, "");
  ASSERT_EQ(file.frames.size(), 1u);
  EXPECT_EQ(voxels, file.frames[0].size());
  EXPECT_EQ(previews, 1u);
  EXPECT_EQ(file.frames[0].back().flags, 2u);
  EXPECT_EQ(leafFaces, faces);
  EXPECT_EQ(sum, expectedSum);  // every face exactly once, coordinates and corners intact

  // The preview: face g is picked where floor(g * 10000 / faces) steps, over all chunks.
  std::vector<lmtest::Triangle> expected;
  for (int64_t g = 0; g < faces; ++g)
    if ((g * 10000) / faces != ((g + 1) * 10000) / faces) expected.push_back(coordsOf(g));
  ASSERT_EQ(expected.size(), 10000u);
  EXPECT_TRUE(preview == expected);
}

TEST(PlyChunks, TenMillionFacesGiveAFullChunkAndAnEmptyOne) {
  checkChunkedConversion(10000000, {10000000u, 0u});
}

TEST(PlyChunks, TwentyFiveMillionFacesGiveThreeChunks) {
  checkChunkedConversion(25000000, {10000000u, 10000000u, 5000000u});
}

}  // namespace
