// The ply2lmmesh program: its command line, messages and exit codes, and whole conversions
// read back with the tests' own reader of the file format.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "meshconv/tests/lmmesh_reader.h"
#include "meshconv/tests/test_util.h"

namespace {

const char kBanner[] = "Coverter of .ply and .obj files to .lmmesh files\n\n";

// A wavy grid of (n + 1)^2 vertices and 2 n^2 triangles, as triangles and as arrays.
struct Grid {
  std::vector<float> pos;
  std::vector<int> tri;
  explicit Grid(int n) {
    for (int y = 0; y <= n; ++y)
      for (int x = 0; x <= n; ++x)
        pos.insert(pos.end(), {float(x) * 0.5f, float(y) * 0.25f, float((x * 3 + y * 5) % 7) * 0.125f});
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        int a = y * (n + 1) + x;
        tri.insert(tri.end(), {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1});
      }
  }
  std::vector<lmtest::Triangle> triangles() const {
    std::vector<lmtest::Triangle> out;
    for (size_t f = 0; f < tri.size() / 3; ++f) {
      lmtest::Triangle t;
      for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a) t[size_t(3 * k + a)] = pos[size_t(3 * tri[3 * f + size_t(k)] + a)];
      out.push_back(t);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  size_t vertexCount() const { return pos.size() / 3; }
};

std::string num(float f) {
  char b[32];
  std::snprintf(b, sizeof b, "%.9g", double(f));
  return b;
}

// The grid as OBJ text using every corner form, quads, comments, groups, negative indices
// and CR LF line ends in its second half.
std::string gridObj(const Grid& g) {
  std::string s = "# grid\r\nmtllib none.mtl\n";
  for (size_t i = 0; i < g.vertexCount(); ++i)
    s += "v " + num(g.pos[3 * i]) + " " + num(g.pos[3 * i + 1]) + " " + num(g.pos[3 * i + 2]) + "\n";
  for (size_t i = 0; i < g.vertexCount(); ++i) s += "vt 0.5 0.5\nvn 0 0 1\n";
  s += "g part\ns 1\n";
  const int nv = int(g.vertexCount());
  for (size_t f = 0; f + 1 < g.tri.size() / 3; f += 2) {
    // Two triangles (a b c) (a c d) of a grid cell: one quad a b c d.
    int a = g.tri[3 * f] + 1, b = g.tri[3 * f + 1] + 1, c = g.tri[3 * f + 2] + 1, d = g.tri[3 * f + 5] + 1;
    const char* end = f * 2 < g.tri.size() / 3 ? "\n" : "\r\n";
    switch (f / 2 % 4) {
      case 0:
        s += "f " + std::to_string(a) + "/1/1 " + std::to_string(b) + "/1/1 " + std::to_string(c) +
             "/1/1 " + std::to_string(d) + "/1/1" + end;
        break;
      case 1:
        s += "f " + std::to_string(a - nv - 1) + "/-1/-1 " + std::to_string(b - nv - 1) + "/-1/-1 " +
             std::to_string(c - nv - 1) + "/-1/-1 " + std::to_string(d - nv - 1) + "/-1/-1 # cell" + end;
        break;
      case 2:
        s += "f\t" + std::to_string(a) + "/2/3\t" + std::to_string(b) + "/2/3 " + std::to_string(c) +
             "/2/3 " + std::to_string(d) + "/2/3" + end;
        break;
      default:
        s += "o cell\nf " + std::to_string(a) + "/1/1 " + std::to_string(b) + "/1/1 " +
             std::to_string(c) + "/1/1" + end + "f " + std::to_string(a) + "/1/1 " +
             std::to_string(c) + "/1/1 " + std::to_string(d) + "/1/1" + end;
    }
  }
  return s;
}

template <class T>
void put(std::string* s, T v, bool big) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  if (big)
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
  s->append(b, sizeof(T));
}

// The grid as PLY: format 0 ascii, 1 binary big endian, 2 binary little endian; double
// coordinates, an extra vertex property, an extra element, quads.
std::string gridPly(const Grid& g, int format, bool doubles) {
  const char* names[] = {"ascii", "binary_big_endian", "binary_little_endian"};
  const char* ct = doubles ? "double" : "float";
  const size_t quads = g.tri.size() / 6;
  std::string s = std::string("ply\nformat ") + names[format] + " 1.0\ncomment grid\nelement vertex " +
                  std::to_string(g.vertexCount()) + "\nproperty " + ct + " x\nproperty " + ct +
                  " y\nproperty float confidence\nproperty " + ct + " z\nelement edge 1\n"
                  "property int vertex1\nproperty int vertex2\nelement face " + std::to_string(quads) +
                  "\nproperty list uchar int vertex_indices\nend_header\n";
  const bool big = format == 1;
  for (size_t i = 0; i < g.vertexCount(); ++i) {
    float x = g.pos[3 * i], y = g.pos[3 * i + 1], z = g.pos[3 * i + 2];
    if (format == 0) {
      s += num(x) + " " + num(y) + " 0.5 " + num(z) + "\n";
    } else if (doubles) {
      put(&s, double(x), big), put(&s, double(y), big), put(&s, 0.5f, big), put(&s, double(z), big);
    } else {
      put(&s, x, big), put(&s, y, big), put(&s, 0.5f, big), put(&s, z, big);
    }
  }
  if (format == 0)
    s += "0 1\n";
  else
    put(&s, int32_t(0), big), put(&s, int32_t(1), big);
  for (size_t q = 0; q < quads; ++q) {
    const int* t = &g.tri[6 * q];
    int c[4] = {t[0], t[1], t[2], t[5]};
    if (format == 0) {
      s += "4";
      for (int k : c) s += " " + std::to_string(k);
      s += "\n";
    } else {
      put(&s, uint8_t(4), big);
      for (int k : c) put(&s, int32_t(k), big);
    }
  }
  return s;
}

// previewFaces: the faces of the preview (PLY polygons give one triangle each to it).
void expectConverted(const std::string& out, const Grid& g, size_t previewFaces) {
  lmtest::File file;
  ASSERT_EQ(lmtest::read(out, &file), "");
  ASSERT_EQ(file.frames.size(), 1u);
  const auto& frame = file.frames[0];
  ASSERT_GE(frame.size(), 3u);
  EXPECT_EQ(frame.back().flags, 2u);  // the preview comes last
  EXPECT_EQ(frame.back().find(1)->numElements, previewFaces);
  for (size_t i = 0; i + 1 < frame.size(); ++i) {
    EXPECT_EQ(frame[i].flags, 1u);
    EXPECT_LE(frame[i].find(1)->numElements, 10000u);
  }
  EXPECT_TRUE(lmtest::boxesTight(frame));
  EXPECT_EQ(lmtest::geometryTriangles(frame), g.triangles());
}

TEST(Ply2lmmesh, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int code;
  };
  const std::vector<Case> cases = {
      {{}, "Usage:\n  ply2lmmesh <inputFile> <outputFile>", -1},
      {{"only.obj"}, "Usage:\n", -1},
      {{"a.obj", "b.lmmesh", "-mapChannel"}, "Mapping channel index expected after -mapChannel.\n", -1},
      {{"-MAPCHANNEL", "abc", "a.obj", "b.lmmesh"}, "Integer number expected for mapping channel index.\n", -1},
      {{"-mapChannel", "-1", "a.obj", "b.lmmesh"}, "Mapping channel index must be a non-negative number.\n", -1},
      {{"-mapChannel", "70000", "a.obj", "b.lmmesh"}, "Mapping channel index must not be above 63535.\n", -1},
      {{"-mapChannel", "99999999999999999999", "a.obj", "b.lmmesh"}, "must not be above 63535", -1},
      {{"a.obj", "b.lmmesh", "c.lmmesh"}, "Unrecognized argument \"c.lmmesh\"\n", -1},
      {{"/nonexistent/a.ply", "/tmp/none.lmmesh"}, "Could not open file\n", -2},
      {{"/nonexistent/a.obj", "/tmp/none.lmmesh"},
       "Error in obj file: [LUtils::ObjInterface::init] Cannot open file \"/nonexistent/a.obj\"\n", -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    lmtest::RunResult r = lmtest::runInProcess(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

TEST(Ply2lmmesh, ConvertsObjAndPly) {
  lmtest::ScratchDir dir;
  const Grid g(80);  // 12800 triangles: more than one leaf
  struct Case {
    const char* what;
    std::string name, bytes;
  };
  const std::vector<Case> cases = {
      {"obj", "grid.obj", gridObj(g)},
      {"ply ascii", "grid.ply", gridPly(g, 0, false)},
      {"ply big endian doubles", "grid_be.ply", gridPly(g, 1, true)},
      {"ply little endian floats", "grid_le.PLY", gridPly(g, 2, false)},
      {"ply little endian doubles", "grid_led.ply", gridPly(g, 2, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir.file(c.name), out = dir.file(c.name + ".lmmesh");
    lmtest::writeFile(in, c.bytes);
    lmtest::RunResult r = lmtest::runInProcess({in, out});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.out.find("rror"), std::string::npos) << r.out;
    expectConverted(out, g, c.name == "grid.obj" ? 10000 : g.tri.size() / 6);
  }
}

TEST(Ply2lmmesh, ObjOptionsAnywhereAndSourceChoice) {
  lmtest::ScratchDir dir;
  const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\n";
  const std::string upper = dir.file("m.OBJ"), out = dir.file("m.lmmesh");
  lmtest::writeFile(upper, obj);
  lmtest::RunResult r = lmtest::runInProcess({"-SMOOTHNORMALS", "-mapchannel", "0x2", upper, "-flipNormals", out});
  ASSERT_EQ(r.code, 1) << r.out;
  lmtest::File file;
  ASSERT_EQ(lmtest::read(out, &file), "");
  const lmtest::Voxel& leaf = file.frames[0][0];
  ASSERT_NE(leaf.find(1002), nullptr);
  EXPECT_EQ(leaf.find(1002)->linkId, 2002);
  ASSERT_NE(leaf.find(4), nullptr);
  EXPECT_EQ(leaf.find(4)->floats()[2], -1.0f);  // flipped: (1 2 3) became (1 3 2)
  EXPECT_EQ(leaf.find(1)->ints()[1], 1);        // the second corner is vertex 3, first used
  EXPECT_NE(r.out.find("Number of vertex normals: 3"), std::string::npos);

  // Names that do not end in .obj go to the PLY source.
  for (const char* name : {"obj", "m.objx", "m.ply"}) {
    SCOPED_TRACE(name);
    const std::string in = dir.file(name);
    lmtest::writeFile(in, obj);
    r = lmtest::runInProcess({in, out});
    EXPECT_EQ(r.code, -3);
    EXPECT_NE(r.out.find("Wrong .ply format\n"), std::string::npos);
  }
}

TEST(Ply2lmmesh, FailuresLeaveNoOutput) {
  lmtest::ScratchDir dir;
  const std::string plyHead =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n"
      "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
  struct Case {
    const char* what;
    std::string name, bytes;
    std::string message;
    int shellCode;
  };
  const std::vector<Case> cases = {
      {"obj index past the end", "a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n",
       "Error in obj file: [LUtils::ObjInterface::init] Face index out of range at line 4\n", 254},
      {"obj index 0", "b.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "Face index out of range at line 4", 254},
      {"obj junk", "c.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3;\n", "Invalid face definition at line 4", 254},
      {"obj vt after faces", "d.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\r\nvt 0 0\n",
       "Texture vertex defined after faces at line 5", 254},
      {"ply without end_header", "e.ply", "ply\nformat ascii 1.0\nelement vertex 1\n", "Wrong .ply format\n", 253},
      {"ply index past the end", "f.ply", plyHead + "3 0 1 3\n", "Wrong .ply format\n", 253},
      {"ply polygon of two", "g.ply", plyHead + "2 0 1\n", "Wrong .ply format\n", 253},
      {"ply cut short", "h.ply", plyHead + "3 0 1\n", "Wrong .ply format\n", 253},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir.file(c.name), out = dir.file(c.name + ".lmmesh");
    lmtest::writeFile(in, c.bytes);
    lmtest::RunResult r = lmtest::runBinary({in, out});
    EXPECT_EQ(r.code, c.shellCode) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(lmtest::exists(out));
    // A reading that failed is not reported done.
    const bool obj = c.name.find(".obj") != std::string::npos;
    EXPECT_EQ(r.out.find(obj ? "Reading .obj file... done" : "Reading ply faces... done"),
              std::string::npos) << r.out;
  }

  // The same file as input and output is refused before anything is written.
  const std::string same = dir.file("same.obj");
  const std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  lmtest::writeFile(same, text);
  lmtest::RunResult r = lmtest::runBinary({same, dir.file("./same.obj")});
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.out.find("Input and output name the same file.\n"), std::string::npos);
  EXPECT_EQ(lmtest::fileBytes(same).size(), text.size());

  // A write that fails (a full device, a missing folder) gives the write error and exit 0.
  for (const std::string& target : {std::string("/dev/full"), dir.file("no/such/dir.lmmesh")}) {
    SCOPED_TRACE(target);
    struct stat before;
    bool device = stat(target.c_str(), &before) == 0;
    r = lmtest::runBinary({same, target});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Error writing file\n"), std::string::npos) << r.out;
    struct stat after;
    if (device) {
      ASSERT_EQ(stat(target.c_str(), &after), 0);  // never removed
      EXPECT_TRUE(S_ISCHR(after.st_mode));
    }
  }
}

TEST(Ply2lmmesh, ReadErrorIsAPlyError) {
  // A file that opens but cannot be read (reading this process's memory from address 0
  // fails with an I/O error) is neither missing nor of a wrong format.
  lmtest::ScratchDir dir;
  const std::string out = dir.file("mem.lmmesh");
  lmtest::RunResult r = lmtest::runInProcess({"/proc/self/mem", out});
  EXPECT_EQ(r.code, -4);
  EXPECT_NE(r.out.find("Ply error\n"), std::string::npos) << r.out;
  r = lmtest::runBinary({"/proc/self/mem", out});
  EXPECT_EQ(r.code, 252) << r.out;
  EXPECT_NE(r.out.find("Ply error\n"), std::string::npos) << r.out;
  EXPECT_FALSE(lmtest::exists(out));
}

TEST(Ply2lmmesh, FacesWithoutFiniteCoordinatesAreLeftOutWithAWarning) {
  lmtest::ScratchDir dir;
  const std::string in = dir.file("nan.obj"), out = dir.file("nan.lmmesh");
  lmtest::writeFile(in, "v 0 0 0\nv 1 0 0\nv 0 1 0\nv nan 0 0\nv 0 inf 0\n"
                        "f 1 2 3\nf 1 2 4\nf 5 2 3\nf 3 2 1\n");
  lmtest::RunResult r = lmtest::runInProcess({in, out});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("2 faces with a vertex that is not a finite number were left out"),
            std::string::npos) << r.out;
  lmtest::File file;
  ASSERT_EQ(lmtest::read(out, &file), "");
  EXPECT_EQ(lmtest::geometryTriangles(file.frames[0]).size(), 2u);  // the two good faces
}

TEST(Ply2lmmesh, BinaryExitCodeOfSuccess) {
  lmtest::ScratchDir dir;
  const std::string in = dir.file("t.obj"), out = dir.file("t.lmmesh");
  lmtest::writeFile(in, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  lmtest::RunResult r = lmtest::runBinary({in, out});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(r.out.rfind(kBanner, 0), 0u);
  lmtest::File file;
  EXPECT_EQ(lmtest::read(out, &file), "");
}

}  // namespace
