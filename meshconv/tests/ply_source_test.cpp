// The PLY source: ascii and binary data of both byte orders, property types, extra
// properties and elements, colours, polygons, and malformed headers and data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "meshconv/ply_source.h"
#include "meshconv/preview.h"
#include "base/tests/work_count.h"
#include "meshconv/tests/test_util.h"

namespace {

// Builds binary PLY data: each value written with its type and the file's byte order.
class Bytes {
 public:
  // The flag chooses whether put reverses each value's bytes.
  explicit Bytes(bool bigEndian) : big_(bigEndian) {}
  template <class T>
  Bytes& put(T v) {
    // Copies the host bytes of v and reverses them when the file is big-endian. Returning *this
    // lets puts be chained.
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    if (big_)
      for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
    s_.append(reinterpret_cast<char*>(b), sizeof(T));
    return *this;
  }
  const std::string& str() const { return s_; }

 private:
  bool big_;
  std::string s_;
};

// result is init's return value. failure is read from the source after every chunk has been taken,
// and stays 0 when loading stops early.
struct Loaded {
  int result;
  std::unique_ptr<PlyInterface> source;
  std::vector<int32_t> faces;  // of every chunk, read in order
  int failure = 0;
};

// Writes the bytes to a scratch file and runs init. Unless init failed or readFaces is false, it
// takes every voxel except the last (the preview) and appends its triangles. A null voxel ends the
// loop, and failure() then reports why.
Loaded load(const std::string& bytes, bool readFaces = true) {
  lmtest::ScratchDir dir;
  const std::string name = dir.file("m.ply");
  lmtest::writeFile(name, bytes);
  Loaded l;
  l.source.reset(new PlyInterface(nullptr));
  l.result = l.source->init(name.c_str(), 1.0f);
  if (l.result != 0 || !readFaces) return l;
  // The last voxel is the preview, so it is skipped here.
  for (int i = 0; i + 1 < l.source->getNumVoxels(); ++i) {
    MeshVoxel* v = l.source->getVoxel(i, 0);
    if (!v) break;
    const MeshChannel* f = v->findChannel(1);
    const int32_t* p = static_cast<const int32_t*>(f->data);
    l.faces.insert(l.faces.end(), p, p + 3 * f->numElements);
    l.source->releaseVoxel(v, 0);
  }
  l.failure = l.source->failure();
  return l;
}

std::vector<float> vertices(const Loaded& l) {
  const float* v = l.source->vertices();
  return std::vector<float>(v, v + 3 * l.source->vertexCount());
}

// The four corners: z ranges from -2 to 0.5, which the meshBox checks expect as entries 2 and 5.
const std::vector<float> kSquare = {0, 0, 0, 1, 0, 0, 1, 1, 0.5f, 0, 1, -2};

// The square above as a binary file with the given coordinate and index types.
std::string binarySquare(bool big, const char* coordType, const char* listTypes) {
  std::string h = std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") +
                  " 1.0\nelement vertex 4\nproperty " + coordType + " x\nproperty " + coordType +
                  " y\nproperty " + coordType + " z\nelement face 1\nproperty list " + listTypes +
                  " vertex_indices\nend_header\n";
  Bytes b(big);
  for (float f : kSquare) {
    if (std::string(coordType) == "double")
      b.put(double(f));
    else
      b.put(f);
  }
  std::string lt = listTypes;
  // Each pair writes the list count 4 and the indices 0 to 3 with the named types.
  if (lt == "uchar int") b.put(uint8_t(4)).put(int32_t(0)).put(int32_t(1)).put(int32_t(2)).put(int32_t(3));
  if (lt == "uchar uint") b.put(uint8_t(4)).put(uint32_t(0)).put(uint32_t(1)).put(uint32_t(2)).put(uint32_t(3));
  if (lt == "int ushort") b.put(int32_t(4)).put(uint16_t(0)).put(uint16_t(1)).put(uint16_t(2)).put(uint16_t(3));
  if (lt == "ushort char") b.put(uint16_t(4)).put(int8_t(0)).put(int8_t(1)).put(int8_t(2)).put(int8_t(3));
  return h + b.str();
}

TEST(PlySource, FormatsAndTypesGiveTheSameMesh) {
  const std::vector<int32_t> fan = {0, 1, 2, 0, 2, 3};
  // Keywords and property names are matched regardless of case, and the last data line needs no
  // line end.
  const std::string ascii =
      "PLY\nFormat ASCII 1.0\ncomment made by hand\nElement Vertex 4\nproperty float X\n"
      "property float y\nproperty float z\nelement face 1\nproperty list uchar int "
      "vertex_indices\nend_header\n0 0 0\n1 0 0\n1 1 0.5\n0 1 -2\n4 0 1 2 3";  // no last line end
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"ascii, mixed case, no final line end", ascii},
      {"binary little endian float", binarySquare(false, "float", "uchar int")},
      {"binary big endian float", binarySquare(true, "float", "uchar int")},
      {"binary little endian double", binarySquare(false, "double", "uchar uint")},
      {"binary big endian double, int count, ushort items", binarySquare(true, "double", "int ushort")},
      {"char items", binarySquare(false, "float32", "ushort char")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l = load(c.bytes);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.failure, 0);
    EXPECT_EQ(vertices(l), kSquare);
    EXPECT_EQ(l.faces, fan);  // the quad becomes a fan of two triangles
    // One chunk and the preview.
    EXPECT_EQ(l.source->getNumVoxels(), 2);
    EXPECT_EQ(l.source->meshBox()[2], -2.0f);
    EXPECT_EQ(l.source->meshBox()[5], 0.5f);
  }
}

TEST(PlySource, ExtraPropertiesElementsAndColours) {
  // An element before the vertices, one between vertices and faces, extra properties with
  // lists, both colour sets (the diffuse ones win), and the list named vertex_index.
  std::string h =
      "ply\nformat binary_little_endian 1.0\nelement camera 1\nproperty float view\n"
      "property list uchar float stuff\nelement vertex 3\nproperty uchar red\n"
      "property float x\nproperty list uchar int junk\nproperty float y\nproperty float z\n"
      "comment between properties\nproperty uchar green\nproperty uchar blue\n"
      "property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n"
      "element material 2\nproperty int id\nelement face 1\nproperty uchar flags\n"
      "property list uchar int vertex_index\nproperty list uchar float texcoord\nend_header\n";
  Bytes b(false);
  // The camera element: view 1.5, then a list of two floats.
  b.put(1.5f).put(uint8_t(2)).put(7.0f).put(8.0f);  // camera
  for (int i = 0; i < 3; ++i) {
    // The junk list holds one int, 99, between x and y.
    b.put(uint8_t(10)).put(float(i)).put(uint8_t(1)).put(int32_t(99)).put(float(2 * i)).put(float(3 * i));
    // Plain colour 10, 20, 30 and diffuse colour 255, 128, 0. The expected colours are the diffuse
    // ones divided by 255: 1, 128/255 and 0.
    b.put(uint8_t(20)).put(uint8_t(30)).put(uint8_t(255)).put(uint8_t(128)).put(uint8_t(0));
  }
  b.put(int32_t(5)).put(int32_t(6));  // materials
  // The face: a flags byte, the list 2, 1, 0, then a texcoord list of two floats after it.
  b.put(uint8_t(0)).put(uint8_t(3)).put(int32_t(2)).put(int32_t(1)).put(int32_t(0));
  b.put(uint8_t(2)).put(0.5f).put(0.5f);
  Loaded l = load(h + b.str());
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.failure, 0);
  EXPECT_EQ(vertices(l), std::vector<float>({0, 0, 0, 1, 2, 3, 2, 4, 6}));
  EXPECT_EQ(l.faces, std::vector<int32_t>({2, 1, 0}));
  ASSERT_NE(l.source->colors(), nullptr);
  EXPECT_EQ(l.source->colors()[0], 1.0f);
  EXPECT_FLOAT_EQ(l.source->colors()[1], 128.0f / 255.0f);
  EXPECT_EQ(l.source->colors()[2], 0.0f);
  // The preview has its one face only because load already read all the chunks.
  MeshVoxel* v = l.source->getVoxel(1, 0);  // the preview: all chunks were read
  EXPECT_EQ(v->findChannel(1)->numElements, 1u);
  l.source->releaseVoxel(v, 0);
}

TEST(PlySource, FacesBeforeVerticesAndAsciiComments) {
  const std::string text =
      "ply\nformat ascii 1.0\nelement face 2\nproperty list uchar uint vertex_indices\n"
      "element vertex 4\nproperty double x\nproperty double y\nproperty double z\n"
      "property uchar red\nend_header\n"
      "3 0 1 2 // a comment\n3 /* inline */ 2 3 0\n"
      "0 0 0 255\n1 0 0 0\n1e1 1 /* note **/ 0 0\n-0.5 1 2.5E-1 0\n";
  Loaded l = load(text);
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.failure, 0);
  EXPECT_EQ(vertices(l), std::vector<float>({0, 0, 0, 1, 0, 0, 10, 1, 0, -0.5f, 1, 0.25f}));
  EXPECT_EQ(l.faces, std::vector<int32_t>({0, 1, 2, 2, 3, 0}));
  EXPECT_EQ(l.source->colors()[0], 1.0f);
}

TEST(PlySource, BinaryDataMayBeginWithSpaceBytes) {
  // The first data bytes are a line feed, a blank and a '/': they are data, not spacing.
  std::string h =
      "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty uchar a\n"
      "property uchar b\nproperty uchar c\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  Bytes b(false);
  for (int i = 0; i < 3; ++i) b.put(uint8_t('\n')).put(uint8_t(' ')).put(uint8_t('/')).put(float(i)).put(1.0f).put(2.0f);
  b.put(uint8_t(3)).put(int32_t(0)).put(int32_t(1)).put(int32_t(2));
  Loaded l = load(h + b.str());
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(vertices(l), std::vector<float>({0, 1, 2, 1, 1, 2, 2, 1, 2}));
}

TEST(PlySource, MalformedInputs) {
  // init returns 0 on success, 1 when the file cannot be opened, and 2 for a bad header or bad
  // vertex data. Bad face data passes init and shows up as failure 2 while chunks are read.
  const std::string head = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                           "property float y\nproperty float z\n";
  const std::string faces = "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  const std::string verts = "0 0 0\n1 0 0\n0 1 0\n";
  struct Case {
    const char* what;
    std::string bytes;
    int init;     // the result of init
    int failure;  // why the faces could not be read
  };
  // A count of 2000000000 vertices cannot fit in the file. 4294967299 is 2^32 + 3 and is rejected,
  // not taken as 3. A face of two indices fails, and so does a list count of 200 that runs past
  // the data.
  const std::vector<Case> cases = {
      {"the sound file", head + faces + verts + "3 0 1 2\n", 0, 0},
      {"not a ply", "plx\nformat ascii 1.0\n", 2, 0},
      {"version 1.1", "ply\nformat ascii 1.1\nelement vertex 0\nelement face 0\nend_header\n", 2, 0},
      {"unknown format", "ply\nformat text 1.0\nend_header\n", 2, 0},
      {"no face element", head + "end_header\n" + verts, 2, 0},
      {"no end_header", head + "element face 1\nproperty list uchar int vertex_indices\n", 2, 0},
      {"header cut in a comment", head + "comment never ends", 2, 0},
      {"unknown type", head + "element face 1\nproperty list uchar int24 vertex_indices\nend_header\n", 2, 0},
      {"unknown scalar type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty flt x\n" + faces, 2, 0},
      {"float index list", head + "element face 1\nproperty list uchar float vertex_indices\nend_header\n" + verts, 2, 0},
      {"no index list", head + "element face 1\nproperty int vertex_indices\nend_header\n" + verts, 2, 0},
      {"name too long", "ply\nformat ascii 1.0\nelement " + std::string(200, 'v') + " 1\n" + faces, 2, 0},
      {"word too long", "ply\nformat ascii 1.0\n" + std::string(600, 'c') + "\n" + faces, 2, 0},
      {"count beyond the file", "ply\nformat ascii 1.0\nelement vertex 2000000000\nproperty float x\n" + faces + "1\n", 2, 0},
      {"count beyond 32 bits", "ply\nformat ascii 1.0\nelement vertex 4294967299\nproperty float x\n"
       "property float y\nproperty float z\n" + faces + verts + "3 0 1 2\n", 2, 0},
      {"negative count", "ply\nformat ascii 1.0\nelement vertex -3\nproperty float x\n" + faces, 2, 0},
      {"vertices cut short", head + faces + "0 0 0\n1 0 0\n", 2, 0},
      {"word in the data", head + faces + "0 0 0\n1 zero 0\n0 1 0\n3 0 1 2\n", 2, 0},
      {"index past the vertices", head + faces + verts + "3 0 1 3\n", 0, 2},
      {"negative index", head + faces + verts + "3 0 -1 2\n", 0, 2},
      {"two indices", head + faces + verts + "2 0 1\n", 0, 2},
      {"faces cut short", head + faces + verts + "3 0 1\n", 0, 2},
      {"list count beyond the file", head + faces + verts + "200 0 1\n", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l = load(c.bytes);
    EXPECT_EQ(l.result, c.init);
    EXPECT_EQ(l.failure, c.failure);
  }
  PlyInterface none(nullptr);
  EXPECT_EQ(none.init("/nonexistent/x.ply", 1.0f), 1);
}

// Both buffers start with the same nine vertex floats.
TEST(PlySource, BinaryIndicesOutOfRangeAndHugeLists) {
  std::string h = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
                  "property float y\nproperty float z\nelement face 1\n"
                  "property list uint uint vertex_indices\nend_header\n";
  Bytes b(false);
  for (int i = 0; i < 9; ++i) b.put(float(i));
  Bytes big = b, huge = b;
  // Index 0x80000000 is above every int32 value, so it is out of range.
  big.put(uint32_t(3)).put(uint32_t(0)).put(uint32_t(1)).put(uint32_t(0x80000000u));
  // A list count of 0xFFFFFFFF with one item following fails while reading faces, not at init.
  huge.put(uint32_t(0xFFFFFFFFu)).put(uint32_t(0));
  EXPECT_EQ(load(h + big.str()).failure, 2);
  EXPECT_EQ(load(h + huge.str()).failure, 2);
}

// Exponents far beyond any float's cost no more than their digits, each read once: one exponent
// has more digits (24 MiB) than the reader's buffers hold (11 MiB), and still the file is read
// once and nothing that grows with the digits is allocated (the load asks at most 16 MiB of
// memory; asks beyond that fail).
TEST(PlySource, HugeExponentsAreCheap) {
  // The first line reads as inf, 0 and 0. The second starts with "1e" followed by 24 << 20
  // (25165824) nines, which reads as inf. The third gives x = 1500. The face count is 0.
  const std::string text =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nelement face 0\nproperty list uchar int vertex_indices\nend_header\n"
      "1e2000000000 1e-2000000000 0e99\n" + std::string(1, '1') + "e" + std::string(24 << 20, '9') +
      " 0 0\n1.5e3 2 3\n";
  lmtest::ScratchDir dir;
  const std::string name = dir.file("m.ply");
  lmtest::writeFile(name, text);
  ReadCount reads, before, after;
  // The read-byte count comes from /proc/self/io, so the test is skipped where that file is
  // missing.
  if (!processReads(&reads)) GTEST_SKIP() << "the kernel keeps no I/O accounting (/proc/self/io)";
  Loaded l;
  l.source.reset(new PlyInterface(nullptr));
  ASSERT_TRUE(processReads(&before));
  // init runs under a 16 << 20 (16777216) byte allocation budget. exceeded is set if any request
  // went past it.
  const BudgetedRun memory = withinBudget(16 << 20, [&] { l.result = l.source->init(name.c_str(), 1.0f); });
  ASSERT_TRUE(processReads(&after));
  EXPECT_FALSE(memory.exceeded) << memory.said();
  ASSERT_FALSE(memory.ranOut);
  // Once, but for the buffered reader's last block, which it reads again at the end.
  EXPECT_LE(after.bytes - before.bytes, text.size() + PBufferedStream::kReaderBufferSize)
      << "bytes read from a file of " << text.size();
  ASSERT_EQ(l.result, 0);
  std::vector<float> v = vertices(l);
  EXPECT_TRUE(std::isinf(v[0]));
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 0.0f);
  EXPECT_TRUE(std::isinf(v[3]));
  EXPECT_EQ(v[6], 1500.0f);
}

TEST(PlySource, TrianglesAndPolygonsAmongScalarFaceProperties) {
  // Triangles are decoded in place past the scalars around their list; polygons among them
  // go the long way and make the chunk grow. Both byte orders and two count types.
  const std::vector<std::vector<int32_t>> polys = {{0, 1, 2}, {0, 1, 2, 3}, {3, 2, 1}, {0, 1, 2, 3, 4}, {4, 3, 2}};
  // Each polygon becomes a fan from its first corner: the quad gives 0,1,2 and 0,2,3, and the
  // pentagon gives three triangles, 24 indices in all.
  const std::vector<int32_t> fans = {0, 1, 2, 0, 1, 2, 0, 2, 3, 3, 2, 1, 0, 1, 2, 0, 2, 3, 0, 3, 4, 4, 3, 2};
  for (bool big : {false, true}) {
    for (const char* countType : {"uchar", "ushort"}) {
      SCOPED_TRACE(std::string(big ? "big " : "little ") + countType);
      std::string h = std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") +
                      " 1.0\nelement vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
                      "element face 5\nproperty uchar flags\nproperty list " + countType +
                      " int vertex_indices\nproperty float quality\nend_header\n";
      Bytes b(big);
      for (int i = 0; i < 15; ++i) b.put(float(i));
      for (const auto& p : polys) {
        // Each face wraps its list with a flags byte of 7 before it and a quality of 0.5 after it.
        b.put(uint8_t(7));
        if (std::string(countType) == "uchar")
          b.put(uint8_t(p.size()));
        else
          b.put(uint16_t(p.size()));
        for (int32_t k : p) b.put(k);
        b.put(0.5f);
      }
      Loaded l = load(h + b.str());
      ASSERT_EQ(l.result, 0);
      EXPECT_EQ(l.failure, 0);
      EXPECT_EQ(l.faces, fans);
      // Index 14 is the last vertex's z, showing that all 15 floats were read.
      EXPECT_EQ(vertices(l)[14], 14.0f);
    }
  }
}

TEST(PlySource, PreviewPicksFoundAheadAreThePicks) {
  // The reader jumps from pick to pick; it must land on exactly the faces that the
  // per-face rule takes.
  for (int64_t count : {1, 2, 9999, 10000, 10001, 12345, 19999, 20000, 20001, 333333}) {
    SCOPED_TRACE(count);
    // rule tests every face with previewPicks. jumps starts at nextPreviewPick(0, count) and
    // repeatedly asks for the next pick from j + 1, stopping once a result reaches count.
    std::vector<int64_t> rule, jumps;
    for (int64_t j = 0; j < count; ++j)
      if (previewPicks(j, count)) rule.push_back(j);
    for (int64_t j = nextPreviewPick(0, count); j < count; j = nextPreviewPick(j + 1, count))
      jumps.push_back(j);
    EXPECT_EQ(jumps, rule);
    // Every face is picked up to 10000 faces, and exactly 10000 are picked beyond that.
    EXPECT_EQ(rule.size(), size_t(std::min<int64_t>(count, 10000)));
  }
}

TEST(PlySource, ChunksAndEmptyMesh) {
  Loaded l = load("ply\nformat ascii 1.0\nelement vertex 0\nelement face 0\n"
                  "property list uchar int vertex_indices\nend_header\n");
  ASSERT_EQ(l.result, 0);
  // Even a mesh with no vertices or faces yields one chunk and one preview voxel.
  EXPECT_EQ(l.source->getNumVoxels(), 2);  // an empty chunk and an empty preview
  EXPECT_EQ(l.source->getVoxelFlags(0), 1u);
  EXPECT_EQ(l.source->getVoxelFlags(1), 2u);
  EXPECT_TRUE(l.faces.empty());
  // Chunks come in order, each once.
  Loaded again = load("ply\nformat ascii 1.0\nelement vertex 0\nelement face 0\n"
                      "property list uchar int vertex_indices\nend_header\n", false);
  MeshVoxel* v = again.source->getVoxel(0, 0);
  ASSERT_NE(v, nullptr);
  again.source->releaseVoxel(v, 0);
  EXPECT_EQ(again.source->getVoxel(0, 0), nullptr);
}

}  // namespace
