// The OBJ source: corner forms, polygons, line ends, malformed lines, normals and preview.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "meshconv/obj_source.h"
#include "meshconv/tests/test_util.h"

namespace {

using LUtils::ObjInterface;

// Tests assert that error is empty before they touch source, so on a failed init the source is
// only kept for its lifetime.
struct Parsed {
  std::string error;  // the error chain's text, empty on success
  std::unique_ptr<ObjInterface> source;
};

// Writes text to a scratch file, then calls init with scale 1.0 and the given smooth, flip and
// mapping-channel arguments. On failure, the whole error chain is flattened into one string of at
// most 511 characters and then released. This lets every failing case be checked with one string
// comparison against the "[LUtils::ObjInterface::init] ..." form.
Parsed parse(const std::string& text, int smooth = 0, int flip = 0, int mapChannel = 1) {
  lmtest::ScratchDir dir;
  const std::string name = dir.file("m.obj");
  lmtest::writeFile(name, text);
  Parsed p;
  p.source.reset(new ObjInterface(nullptr));
  ErrorMsg err = p.source->init(name.c_str(), 1.0f, smooth, flip, mapChannel);
  if (err.failed()) {
    char buf[512];
    errorChainText(&err, buf, sizeof buf);
    p.error = buf;
    releaseErrorPtr(&err);
  }
  return p;
}

// Copies three ints per element, since each face element is one triangle. An absent channel gives
// an empty vector, so a case that expects no texture or normal faces can compare against {}.
std::vector<int32_t> channelInts(MeshVoxel* v, int id) {
  const MeshChannel* c = v->findChannel(id);
  if (!c) return {};
  const int32_t* p = static_cast<const int32_t*>(c->data);
  return std::vector<int32_t>(p, p + 3 * c->numElements);
}
// Copies three floats per element. Texture coordinates are also stored as three floats, with the
// third set to 0 (see the vt check below).
std::vector<float> channelFloats(MeshVoxel* v, int id) {
  const MeshChannel* c = v->findChannel(id);
  if (!c) return {};
  const float* p = static_cast<const float*>(c->data);
  return std::vector<float>(p, p + 3 * c->numElements);
}

// Four corners of the unit square in z = 0, referenced by faces as 1 to 4, or as -4 to -1 counted
// from the end.
const char kFour[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
// Four texture and four identical normal lines, so texture and normal indices can be checked
// without regard to their values.
const char kTex[] = "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
const char kNorm[] = "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n";

// With mapping channel 1, faces land in channel 1, texture faces in 2001 and normal faces in 5.
// The expected indices are 0-based, so "f 1/4/1" gives texture index 3.
TEST(ObjSource, CornerFormsAndPolygons) {
  struct Case {
    const char* what;
    std::string text;
    int flip;
    std::vector<int32_t> faces, texFaces, normalFaces;
  };
  const std::string v = kFour, t = kTex, n = kNorm;
  // Negative indices count back from the last vertex defined so far: with four vertices, -3 is
  // vertex 1 and -1 is vertex 3. Polygons become a fan from their first corner. The pentagon gives
  // (0,1,2),(0,2,3),(0,3,4), and flip swaps the last two corners of each triangle. Texture and
  // normal indices on a face are dropped when no vt or vn lines exist. A two-corner face adds no
  // triangle and raises no error.
  const std::vector<Case> cases = {
      {"plain", v + "f 1 2 3\n", 0, {0, 1, 2}, {}, {}},
      {"v/t/n", v + t + n + "f 1/4/1 2/3/2 3/2/3\n", 0, {0, 1, 2}, {3, 2, 1}, {0, 1, 2}},
      {"v//n", v + n + "f 1//4 2//3 3//2\n", 0, {0, 1, 2}, {}, {3, 2, 1}},
      {"v/t", v + t + "f 1/2 2/3 3/4\n", 0, {0, 1, 2}, {1, 2, 3}, {}},
      {"v/t/n without vt or vn lines", v + "f 1/1/1 2/2/2 3/3/3\n", 0, {0, 1, 2}, {}, {}},
      {"negative indices", v + "f -3 -2 -1\n", 0, {1, 2, 3}, {}, {}},
      {"negative with texture", v + t + "f -4/-1 -3/-2 -2/-3\n", 0, {0, 1, 2}, {3, 2, 1}, {}},
      {"quad", v + "f 1 2 3 4\n", 0, {0, 1, 2, 0, 2, 3}, {}, {}},
      {"pentagon", "v 0 0 0\n" + v + "f 1 2 3 4 5\n", 0, {0, 1, 2, 0, 2, 3, 0, 3, 4}, {}, {}},
      {"pentagon flipped", "v 0 0 0\n" + v + "f 1 2 3 4 5\n", 1, {0, 2, 1, 0, 3, 2, 0, 4, 3}, {}, {}},
      {"two corners add nothing", v + "f 1 2\nf 1 2 3\n", 0, {0, 1, 2}, {}, {}},
      {"comments, groups and tabs", "# head\n" + v + "g grp\no obj\ns 1\nusemtl m\n\tf\t1 2  3 # end\n",
       0, {0, 1, 2}, {}, {}},
      {"plus sign", v + "f +1 +2 +3\n", 0, {0, 1, 2}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p = parse(c.text, 0, c.flip);
    ASSERT_EQ(p.error, "");
    // Voxel 0 is the geometry; every voxel taken with getVoxel is handed back with releaseVoxel.
    MeshVoxel* vox = p.source->getVoxel(0, 0);
    EXPECT_EQ(channelInts(vox, 1), c.faces);
    EXPECT_EQ(channelInts(vox, 2001), c.texFaces);
    EXPECT_EQ(channelInts(vox, 5), c.normalFaces);
    p.source->releaseVoxel(vox, 0);
  }
}

TEST(ObjSource, LineEnds) {
  // The same mesh with LF, CR LF, lone CR and mixed ends, and without a last line end.
  const std::vector<std::string> texts = {
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
      "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n",
      "v 0 0 0\rv 1 0 0\rv 0 1 0\rf 1 2 3\r",
      "v 0 0 0\r\nv 1 0 0\rv 0 1 0\nf 1 2 3",
      "\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",  // a byte order mark first
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    Parsed p = parse(t);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.source->numVertices(), 3u);
    EXPECT_EQ(p.source->numFaces(), 1u);
  }
  // A CR LF pair counts as one line end, two lone CRs as two.
  EXPECT_EQ(parse("v 0 0 0\r\n\r\nv 1\r\n").error,
            "[LUtils::ObjInterface::init] Error in vertex definition at line 3");
  EXPECT_EQ(parse("v 0 0 0\r\rv 1\r\n").error,
            "[LUtils::ObjInterface::init] Error in vertex definition at line 3");
}

TEST(ObjSource, MalformedLinesNameTheirLine) {
  struct Case {
    std::string text;
    const char* message;
  };
  const std::string v = kFour;
  const std::vector<Case> cases = {
      {"v 1 2\n", "Error in vertex definition at line 1"},
      {"v 1 2 3\nvp 0.5 0.5\n", "Error in vertex definition at line 2"},
      {"vn 1 0\n", "Error in normal definition at line 1"},
      {"# c\n\nf 1 2 3\n", "No vertices defined for face at line 3"},
      {v + "f\n", "No vertex info for face at line 5"},
      {v + "f # nothing\n", "No vertex info for face at line 5"},
      {v + "f 0 1 2\n", "Face index out of range at line 5"},
      {v + "f 1 2 5\n", "Face index out of range at line 5"},
      {v + "f -5 1 2\n", "Face index out of range at line 5"},
      {v + "f 1 2 99999999999999999999\n", "Face index out of range at line 5"},
      {v + "f 1 2 3.5\n", "Invalid face definition at line 5"},
      {v + "f 1 2 x\n", "Invalid face definition at line 5"},
      {v + "f 1/1/1/1 2 3\n", "Invalid face definition at line 5"},
      {v + "f /1 2 3\n", "Invalid face definition at line 5"},
      {v + "f 1 2 - 3\n", "Invalid face definition at line 5"},
      {v + "fo 1 2 3\n", "Invalid face definition at line 5"},
      {v + kTex + "f 1/9 2/1 3/1\n", "Face index out of range at line 9"},
      {v + kTex + "f 1 2 3\n", "Missing texture index for face at line 9"},
      {v + kNorm + "f 1/1 2/2 3/3\n", "Missing normal index for face at line 9"},
      {v + "f 1 2 3\nvt 0 0\n", "Texture vertex defined after faces at line 6"},
      {v + "f 1 2 3\nvn 0 0 1\n", "Normal defined after faces at line 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text).error, std::string("[LUtils::ObjInterface::init] ") + c.message);
  }
  // Channel ids are 16-bit (see the ids array below), and texture faces take 2000 + channel. 72000
  // exceeds 65535, so init fails.
  EXPECT_EQ(parse("v 0 0 0\n", 0, 0, 70000).error,
            "[LUtils::ObjInterface::init] Mapping channel 70000 cannot be stored");
  // An unopenable file fails with its path quoted in the message.
  ObjInterface missing(nullptr);
  ErrorMsg err = missing.init("/nonexistent/m.obj", 1.0f, 0, 0, 1);
  char buf[512];
  errorChainText(&err, buf, sizeof buf);
  EXPECT_STREQ(buf, "[LUtils::ObjInterface::init] Cannot open file \"/nonexistent/m.obj\"");
  releaseErrorPtr(&err);
}

TEST(ObjSource, ValuesLongLinesAndBigPolygons) {
  // The first line mixes a tab, double spaces, an exponent and a plus sign. "v 1 2 3 4" keeps its
  // first three values.
  std::string text = "v  \t 1.5e1 -2 +3   \nvt 0.5 0.25\nv 1 2 3 4\n";
  std::string poly = "f";
  // 500 more vertices, each line padded with 600 spaces. The polygon uses vertices 3 to 502
  // (1-based), giving 500 corners and so 498 fan triangles.
  for (int i = 0; i < 500; ++i) {
    text += "v " + std::to_string(i) + " 0 " + std::string(600, ' ') + "0\n";
    poly += " " + std::to_string(i + 3) + "/1";
  }
  Parsed p = parse(text + poly + "\n");
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.source->numFaces(), 498u);
  MeshVoxel* v = p.source->getVoxel(0, 0);
  std::vector<float> pos = channelFloats(v, 0);
  EXPECT_EQ(std::vector<float>(pos.begin(), pos.begin() + 6), std::vector<float>({15, -2, 3, 1, 2, 3}));
  // Only one vt line exists, so the whole channel is (0.5, 0.25, 0).
  EXPECT_EQ(channelFloats(v, 1001), std::vector<float>({0.5f, 0.25f, 0}));
  p.source->releaseVoxel(v, 0);
}

TEST(ObjSource, NumbersReadAsFloatConversions) {
  // Each line is read as repeated " %f" conversions: decimal and hexadecimal forms alike.
  struct Case {
    const char* line;
    int channel;
    std::vector<float> value;
  };
  // Hexadecimal forms: 0x1.8p1 is 1.5 times 2, which is 3; -0X10 is -16; +0x.8 is 0.5. Channel
  // 1001 holds texture vertices and channel 4 normals.
  const std::vector<Case> cases = {
      {"v .5 5. -1e2\n", 0, {0.5f, 5, -100}},
      {"v 0x1.8p1 -0X10 +0x.8\n", 0, {3, -16, 0.5f}},
      {"vt 0x10 0x1p-2\n", 1001, {16, 0.25f, 0}},
      {"vn 0x1p0 0 -0x1p0\n", 4, {1, 0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Parsed p = parse(std::string("v 0 0 0\n") + c.line);
    ASSERT_EQ(p.error, "");
    MeshVoxel* v = p.source->getVoxel(0, 0);
    std::vector<float> got = channelFloats(v, c.channel);
    ASSERT_GE(got.size(), 3u);
    // Compares the last three floats, since a "v 0 0 0" line always precedes the line under test.
    EXPECT_EQ(std::vector<float>(got.end() - 3, got.end()), c.value);
    p.source->releaseVoxel(v, 0);
  }
}

// With smooth set, one normal is computed per vertex and the vn line is ignored, giving six
// normals. Vertex 5 is unused, and vertex 6 appears only in a degenerate face, so both keep a zero
// normal. Flip turns the z = 0 plane's normal from +1 to -1.
TEST(ObjSource, SmoothedNormals) {
  // Two triangles in the plane z = 0, one unused vertex, one degenerate face; vn lines are
  // dropped.
  const std::string text =
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 5 5 5\nv 7 7 7\nvn 1 0 0\n"
      "f 1//1 2//1 3//1\nf 1//1 3//1 4//1\nf 6//1 6//1 6//1\n";
  for (int flip : {0, 1}) {
    SCOPED_TRACE(flip);
    Parsed p = parse(text, 1, flip);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.source->numNormals(), 6u);
    MeshVoxel* v = p.source->getVoxel(0, 0);
    std::vector<float> n = channelFloats(v, 4);
    ASSERT_EQ(n.size(), 18u);
    const float z = flip ? -1.0f : 1.0f;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::vector<float>(n.begin() + 3 * i, n.begin() + 3 * i + 3),
                                          std::vector<float>({0, 0, z}));
    for (int i = 4; i < 6; ++i) EXPECT_EQ(std::vector<float>(n.begin() + 3 * i, n.begin() + 3 * i + 3),
                                          std::vector<float>({0, 0, 0}));
    EXPECT_EQ(channelInts(v, 5), channelInts(v, 1));  // normal i belongs to vertex i
    p.source->releaseVoxel(v, 0);
  }
}

TEST(ObjSource, ChannelsEmptyFileAndMappingChannel) {
  // A file of only a comment and blank lines still parses, giving a geometry voxel and a preview
  // voxel.
  Parsed empty = parse("# nothing\n\n   \n");
  ASSERT_EQ(empty.error, "");
  EXPECT_EQ(empty.source->getNumVoxels(), 2);
  // Box entry 0 starts at 1e20 and entry 5 at -1e20, and with no vertices neither moves.
  EXPECT_EQ(empty.source->meshBox()[0], 1e20f);
  EXPECT_EQ(empty.source->meshBox()[5], -1e20f);
  MeshVoxel* v = empty.source->getVoxel(0, 0);
  // The empty geometry voxel still carries two channels, the second with 0 elements.
  EXPECT_EQ(v->numChannels, 2);
  EXPECT_EQ(v->channels[1].numElements, 0u);
  empty.source->releaseVoxel(v, 0);

  // With mapping channel 3, texture vertices get id 1003 and texture faces 2003. Each per-vertex
  // channel (flags 1) links to its face channel (flags 2), and face channels link to 0. Every
  // element is 12 bytes: three floats or three ints.
  Parsed p = parse(std::string(kFour) + kTex + kNorm + "f 1/1/1 2/2/2 3/3/3\n", 0, 0, 3);
  ASSERT_EQ(p.error, "");
  v = p.source->getVoxel(0, 0);
  ASSERT_EQ(v->numChannels, 6);
  const uint16_t ids[6] = {0, 1, 1003, 2003, 4, 5};
  const uint16_t links[6] = {1, 0, 2003, 0, 5, 0};
  const uint32_t flags[6] = {1, 2, 1, 2, 1, 2};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(v->channels[i].id, ids[i]);
    EXPECT_EQ(v->channels[i].linkId, links[i]);
    EXPECT_EQ(v->channels[i].flags, flags[i]);
    EXPECT_EQ(v->channels[i].elementSize, 12u);
  }
  p.source->releaseVoxel(v, 0);
  // Voxel 0 carries flag 1 and voxel 1, the preview, carries flag 2.
  EXPECT_EQ(p.source->getVoxelFlags(0), 1u);
  EXPECT_EQ(p.source->getVoxelFlags(1), 2u);
}

// Face i uses vertex i three times, and vertex i has x = i. The first coordinate of a preview face
// therefore names its source face, and the preview's 10000 faces hold 30000 unshared vertices.
TEST(ObjSource, PreviewPicksEvenly) {
  for (int faces : {10000, 10001, 25000}) {
    SCOPED_TRACE(faces);
    std::string text;
    text.reserve(size_t(faces) * 40);
    for (int i = 0; i < faces; ++i) text += "v " + std::to_string(i) + " 0 0\n";
    for (int i = 0; i < faces; ++i)
      text += "f " + std::to_string(i + 1) + " " + std::to_string(i + 1) + " " +
              std::to_string(i + 1) + "\n";
    Parsed p = parse(text);
    ASSERT_EQ(p.error, "");
    p.source->releaseVoxel(p.source->getVoxel(0, 0), 0);
    // Building the geometry voxel twice must leave the preview unchanged.
    p.source->releaseVoxel(p.source->getVoxel(0, 0), 0);  // a second build changes nothing
    MeshVoxel* pv = p.source->getVoxel(1, 0);
    ASSERT_EQ(pv->findChannel(1)->numElements, 10000u);
    ASSERT_EQ(pv->findChannel(0)->numElements, 30000u);
    const float* pos = static_cast<const float*>(pv->findChannel(0)->data);
    // Face j of the preview stands for source face ceil((j + 1) * F / 10000) - 1.
    for (int j = 0; j < 10000; j += 997) {
      // For F = 10001 and j = 0, the formula gives 20000 / 10000 - 1 = 1, so preview face 0 is
      // source face 1. For F = 25000 and j = 0, it gives 34999 / 10000 - 1 = 2.
      int64_t src = (int64_t(j + 1) * faces + 9999) / 10000 - 1;
      EXPECT_EQ(pos[9 * j], float(src));
    }
    p.source->releaseVoxel(pv, 0);
  }
}

}  // namespace
