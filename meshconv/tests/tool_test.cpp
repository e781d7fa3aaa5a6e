// The ply2lmmesh program: its command line, messages and exit codes, and whole conversions
// read back with the tests' own reader of the file format.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/tests/arranged_names.h"
#include "base/tests/descriptor_limit.h"
#include "base/tests/folder_entries.h"
#include "base/tests/ordinary_user.h"
#include "base/tests/shared_folder.h"
#include "base/tests/watchdog.h"
#include "meshconv/tests/lmmesh_reader.h"
#include "meshconv/tests/test_util.h"
#include "platform/win32/win32.h"

namespace {

const char kBanner[] = "Coverter of .ply and .obj files to .lmmesh files\n\n";

// One triangle, as a PLY and as an OBJ file.
const char kTrianglePly[] =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
    "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
const char kTriangleObj[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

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
      {{"-mapChannel", "-99999999999999999999", "a.obj", "b.lmmesh"}, "must be a non-negative number", -1},
      // The whole text is the number: not its first digits.
      {{"-mapChannel", "1e3", "a.obj", "b.lmmesh"}, "Integer number expected for mapping channel index.\n", -1},
      {{"-mapChannel", "2abc", "a.obj", "b.lmmesh"}, "Integer number expected for mapping channel index.\n", -1},
      {{"-mapChannel", "1.5", "a.obj", "b.lmmesh"}, "Integer number expected for mapping channel index.\n", -1},
      {{"-mapChannel", "08", "a.obj", "b.lmmesh"}, "Integer number expected for mapping channel index.\n", -1},
      {{"-mapChannel", " 3", "a.obj", "b.lmmesh"}, "Integer number expected for mapping channel index.\n", -1},
      {{"-mapChannel", "", "a.obj", "b.lmmesh"}, "Integer number expected for mapping channel index.\n", -1},
      {{"a.obj", "b.lmmesh", "c.lmmesh"}, "Unrecognized argument \"c.lmmesh\"\n", -1},
      {{"/nonexistent/a.ply", "/tmp/none.lmmesh"},
       "Could not open file \"/nonexistent/a.ply\": the folder /nonexistent does not exist\n", -2},
      {{"/nonexistent/a.obj", "/tmp/none.lmmesh"},
       "Error in obj file: [LUtils::ObjInterface::init] Cannot open file \"/nonexistent/a.obj\": the folder "
       "/nonexistent does not exist\n",
       -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    lmtest::RunResult r = lmtest::runInProcess(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

// The words for an input that cannot be converted, one row per source and kind of input: the
// source's own words ("Could not open file", "Error in obj file: ..."), the reason beside them
// where the input could not be opened, and the exit code. The line is the last one printed (the
// source's progress may come before it).
TEST(Ply2lmmesh, WordsForInputsThatCannotBeConverted) {
  lmtest::ScratchDir dir;
  const std::string header =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  ASSERT_EQ(mkdir(dir.file("folder.ply").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(dir.file("folder.obj").c_str(), 0777), 0);
  lmtest::writeFile(dir.file("empty.ply"), "");
  lmtest::writeFile(dir.file("empty.obj"), "");
  lmtest::writeFile(dir.file("text.ply"), "hello world\n");
  lmtest::writeFile(dir.file("header-cut.ply"), header.substr(0, header.find("element face")));
  lmtest::writeFile(dir.file("data-cut.ply"), header + "0 0 0\n1 0 0\n");
  lmtest::writeFile(dir.file("ply-text.obj"), header + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
  lmtest::writeFile(dir.file("cut.obj"), "v 0 0 0\nv 1 0 0\nv 0 1");
  const std::string obj = "Error in obj file: [LUtils::ObjInterface::init] ";
  struct Row {
    const char* kind;
    std::string input, line;  // line: the last line printed ("" where the file converts)
    int code;
  } rows[] = {
      {"PLY missing", dir.file("none.ply"), "Could not open file \"" + dir.file("none.ply") + "\": it does not exist", -2},
      {"PLY in a missing folder", dir.file("none/a.ply"),
       "Could not open file \"" + dir.file("none/a.ply") + "\": the folder " + dir.file("none") + " does not exist", -2},
      {"PLY folder", dir.file("folder.ply"), "Could not open file \"" + dir.file("folder.ply") + "\": it is a folder", -2},
      {"PLY empty", dir.file("empty.ply"), "Wrong .ply format in file \"" + dir.file("empty.ply") + "\"", -3},
      {"PLY not its format", dir.file("text.ply"), "Wrong .ply format in file \"" + dir.file("text.ply") + "\"", -3},
      {"PLY cut short in its header", dir.file("header-cut.ply"),
       "Wrong .ply format in file \"" + dir.file("header-cut.ply") + "\"", -3},
      {"PLY cut short in its data", dir.file("data-cut.ply"),
       "Wrong .ply format in file \"" + dir.file("data-cut.ply") + "\"", -3},
      {"OBJ missing", dir.file("none.obj"),
       obj + "Cannot open file \"" + dir.file("none.obj") + "\": it does not exist", -2},
      {"OBJ folder", dir.file("folder.obj"),
       obj + "Cannot open file \"" + dir.file("folder.obj") + "\": it is a folder", -2},
      {"OBJ empty (a mesh of nothing)", dir.file("empty.obj"), "", 1},
      {"OBJ not its format (PLY text)", dir.file("ply-text.obj"), obj + "No vertices defined for face at line 2", -2},
      {"OBJ cut short", dir.file("cut.obj"), obj + "Error in vertex definition at line 3", -2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    const std::string out = dir.file("out.lmmesh");
    std::remove(out.c_str());
    lmtest::RunResult r = lmtest::runInProcess({row.input, out});
    EXPECT_EQ(r.code, row.code) << r.out;
    ASSERT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
    if (row.line.empty()) {
      EXPECT_EQ(r.out.find("rror"), std::string::npos) << r.out;
      EXPECT_TRUE(lmtest::exists(out));
      continue;
    }
    ASSERT_FALSE(r.out.empty());
    const std::string text = r.out.substr(0, r.out.size() - 1);
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), row.line) << r.out;
    EXPECT_FALSE(lmtest::exists(out));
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
    EXPECT_NE(r.out.find("Wrong .ply format in file \"" + in + "\"\n"), std::string::npos) << r.out;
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
      {"ply without end_header", "e.ply", "ply\nformat ascii 1.0\nelement vertex 1\n", "Wrong .ply format in file", 253},
      {"ply index past the end", "f.ply", plyHead + "3 0 1 3\n", "Wrong .ply format in file", 253},
      {"ply polygon of two", "g.ply", plyHead + "2 0 1\n", "Wrong .ply format in file", 253},
      {"ply cut short", "h.ply", plyHead + "3 0 1\n", "Wrong .ply format in file", 253},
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

  // A write that fails (a full device, a missing folder) gives the write error, with its
  // reason (the missing folder named), and exit 0.
  const std::string missingFolder = dir.file("no/such/dir.lmmesh");
  for (const std::string& target : {std::string("/dev/full"), missingFolder}) {
    SCOPED_TRACE(target);
    struct stat before;
    bool device = stat(target.c_str(), &before) == 0;
    r = lmtest::runBinary({same, target});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Error writing file\n"), std::string::npos) << r.out;
    const std::string why =
        device ? "\": it is a device.\n" : "\": the folder " + dir.file("no") + " does not exist.\n";
    EXPECT_NE(r.out.find("Cannot write \"" + target + why), std::string::npos) << r.out;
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

// The OBJ source names why a read failed, in words.
TEST(Ply2lmmesh, ObjReadErrorSaysWhy) {
  lmtest::ScratchDir dir;
  const std::string obj = dir.file("mem.obj"), out = dir.file("mem.lmmesh");
  ASSERT_EQ(symlink("/proc/self/mem", obj.c_str()), 0);
  lmtest::RunResult r = lmtest::runInProcess({obj, out});
  EXPECT_EQ(r.code, -2);
  EXPECT_NE(r.out.find("Cannot read file \"" + obj + "\": an input or output error\n"), std::string::npos) << r.out;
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

// The output replaces the target only once it is whole: a PLY whose faces turn out bad while
// the file is written, or a full disk, leave the previous file and nothing beside it. The
// message starts on its own line, not after the progress title.
TEST(Ply2lmmesh, OutputReplacedOnlyWhenComplete) {
  lmtest::ScratchDir dir;
  const std::string in = dir.file("bad.ply"), out = dir.file("out.lmmesh");
  const Grid g(80);
  std::string ply = gridPly(g, 2, false);
  // The last face's first index points past the vertices.
  const size_t lastFace = ply.size() - 17;
  ASSERT_EQ(ply[lastFace], 4);
  const int32_t past = int32_t(g.vertexCount()) + 5;
  std::memcpy(&ply[lastFace + 1], &past, 4);
  lmtest::writeFile(in, ply);
  lmtest::writeFile(out, "previous");
  const std::vector<uint8_t> kPrevious = lmtest::fileBytes(out);
  lmtest::RunResult r = lmtest::runInProcess({in, out});
  EXPECT_EQ(r.code, -3) << r.out;
  EXPECT_NE(r.out.find("\nWrong .ply format in file \"" + in + "\"\n"), std::string::npos) << r.out;
  EXPECT_EQ(lmtest::fileBytes(out), kPrevious);
  EXPECT_EQ(folderEntries(dir.file("")), (std::vector<std::string>{"bad.ply", "out.lmmesh"}));

  // A bad number among the vertices: the message follows the progress title on a line of its own.
  const std::string badVertex = dir.file("bad-vertex.ply");
  lmtest::writeFile(badVertex,
                    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                    "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                    "end_header\n0 0 0\n1 x 0\n0 1 0\n3 0 1 2\n");
  r = lmtest::runInProcess({badVertex, out});
  EXPECT_EQ(r.code, -3) << r.out;
  EXPECT_NE(r.out.find("Reading ply vertices\nWrong .ply format in file \"" + badVertex + "\"\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(lmtest::fileBytes(out), kPrevious);
  std::remove(badVertex.c_str());

  const std::string good = dir.file("good.obj");
  lmtest::writeFile(good, gridObj(g));
  lumoSetDiskSpace(5000);
  r = lmtest::runInProcess({good, out});
  lumoSetDiskSpace(-1);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("\nError writing file\n"), std::string::npos) << r.out;
  EXPECT_EQ(lmtest::fileBytes(out), kPrevious);
  EXPECT_EQ(folderEntries(dir.file("")),
            (std::vector<std::string>{"bad.ply", "good.obj", "out.lmmesh"}));

  // Written through a symbolic link, keeping the replaced file's mode.
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  ASSERT_EQ(symlink("out.lmmesh", dir.file("link.lmmesh").c_str()), 0);
  r = lmtest::runInProcess({good, dir.file("link.lmmesh")});
  EXPECT_EQ(r.code, 1) << r.out;
  expectConverted(out, g, 10000);
  struct stat st;
  ASSERT_EQ(lstat(dir.file("link.lmmesh").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Names are Linux paths, used as typed: colons and backslashes are characters of a name, and
// nothing is written anywhere else. Long paths work up to Linux's limits, and a name beyond
// them is refused with the limit.
TEST(Ply2lmmesh, NamesAreUsedAsTyped) {
  lmtest::ScratchDir dir, driveRoot;
  const char* oldRoot = std::getenv("LUMO_WIN32_ROOT");
  const std::string savedRoot = oldRoot ? oldRoot : "";
  setenv("LUMO_WIN32_ROOT", driveRoot.file("").c_str(), 1);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.file("").c_str()), 0);
  const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  lmtest::writeFile("x:colon.obj", tri);
  lmtest::writeFile("back\\slash.obj", tri);
  lmtest::RunResult a = lmtest::runInProcess({"x:colon.obj", "x:out.lmmesh"});
  lmtest::RunResult b = lmtest::runInProcess({"back\\slash.obj", "c:\\out.lmmesh"});
  EXPECT_EQ(chdir(cwd), 0);
  if (oldRoot)
    setenv("LUMO_WIN32_ROOT", savedRoot.c_str(), 1);
  else
    unsetenv("LUMO_WIN32_ROOT");
  EXPECT_EQ(a.code, 1) << a.out;
  EXPECT_EQ(b.code, 1) << b.out;
  EXPECT_TRUE(lmtest::exists(dir.file("x:out.lmmesh")));
  EXPECT_TRUE(lmtest::exists(dir.file("c:\\out.lmmesh")));
  EXPECT_TRUE(folderEntries(driveRoot.file("")).empty()) << "nothing under the drive root";

  std::string deep = dir.file("long");
  mkdir(deep.c_str(), 0777);
  for (char c : {'a', 'b', 'c'}) {
    deep += "/" + std::string(200, c);
    mkdir(deep.c_str(), 0777);
  }
  const std::string in = deep + "/" + std::string(240, 'i') + ".obj";
  const std::string out = deep + "/" + std::string(240, 'o') + ".lmmesh";
  lmtest::writeFile(in, tri);
  lmtest::RunResult r = lmtest::runInProcess({in, out});
  EXPECT_EQ(r.code, 1) << r.out.substr(0, 300);
  EXPECT_TRUE(lmtest::exists(out));
  r = lmtest::runInProcess({in, deep + "/" + std::string(256, 'o')});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("a folder or file name in it is longer than 255 characters.\nError writing file\n"),
            std::string::npos) << r.out.substr(0, 300);
  r = lmtest::runInProcess({std::string(4096, 'i'), out});
  EXPECT_EQ(r.code, -2);
  EXPECT_NE(r.out.find("the name is longer than 4095 characters"), std::string::npos);
}

// An input that is not a regular file is refused at once (a FIFO would never end); an output
// that is a FIFO, a device or a folder is refused and left as it is.
TEST(Ply2lmmesh, InputsAndOutputsThatAreNotRegularFiles) {
  lmtest::ScratchDir dir;
  const std::string tri = dir.file("t.obj");
  lmtest::writeFile(tri, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const std::string fifo = dir.file("pipe.ply"), folder = dir.file("folder.obj");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  // A device node of our own (never a system one, which a fault here would destroy).
  const std::string device = dir.file("device.lmmesh");
  const bool haveDevice = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const std::string deviceOrFifo = haveDevice ? device : fifo;
  struct Case {
    std::string in, out, message;
    int code;
  } cases[] = {
      {fifo, dir.file("a.lmmesh"), "Could not open file \"" + fifo + "\": it is a FIFO\n", -2},
      {folder, dir.file("a.lmmesh"),
       "Error in obj file: [LUtils::ObjInterface::init] Cannot open file \"" + folder + "\": it is a folder\n", -2},
      {tri, fifo, "Cannot write \"" + fifo + "\": it is a FIFO.\nError writing file\n", 0},
      {tri, folder, "Cannot write \"" + folder + "\": it is a folder.\nError writing file\n", 0},
      {tri, deviceOrFifo,
       "Cannot write \"" + deviceOrFifo + "\": it is a " + (haveDevice ? "device" : "FIFO") + ".\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    lmtest::RunResult r = lmtest::runInProcess({c.in, c.out});
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  if (haveDevice) {
    ASSERT_EQ(lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    std::remove(device.c_str());
  }
  EXPECT_EQ(folderEntries(dir.file("")), (std::vector<std::string>{"folder.obj", "pipe.ply", "t.obj"}));
}

// A file the user may not write is refused before any work, as a read-only file is by any
// other program, though the folder holding it is open to all: a run as another user than the
// owner of a read-only file leaves it as it was, with its owner.
// Run with ever fewer descriptors allowed, an input that cannot be opened for want of them is
// said with the cause, in the words of its source (PLY and OBJ).
TEST(Ply2lmmesh, TooFewDescriptorsAreSaidAsTheCause) {
  if (sanitizersNeedDescriptors()) GTEST_SKIP() << "the sanitizers' own checks fail without descriptors";
  lmtest::ScratchDir dir;
  const std::string ply = dir.file("few.ply"), obj = dir.file("few.obj");
  lmtest::writeFile(ply, kTrianglePly);
  lmtest::writeFile(obj, kTriangleObj);
  const char* bin = std::getenv("LUMO_BIN_DIR");
  const std::string program = std::string(bin ? bin : "bin") + "/ply2lmmesh";
  struct Source {
    std::string input, unsaid, said;
  } sources[] = {
      {ply, "Could not open file \"" + ply + "\"\n", "Could not open file \"" + ply + "\": too many open files\n"},
      {obj, "Cannot open file \"" + obj + "\"\n", "Cannot open file \"" + obj + "\": too many open files\n"},
  };
  for (const Source& s : sources) {
    int said = 0;
    for (int limit = 3; limit <= 64; ++limit) {  // up to the first limit at which it converts
      SCOPED_TRACE(s.input + ", ulimit -n " + std::to_string(limit));
      std::string out;
      const int status = runWithDescriptorLimit(program, {s.input, dir.file("few.lmmesh")}, limit, &out);
      ASSERT_TRUE(WIFEXITED(status)) << out;
      EXPECT_EQ(out.find(s.unsaid), std::string::npos) << out;
      if (out.find(s.said) != std::string::npos) {
        ++said;
        EXPECT_EQ(WEXITSTATUS(status), 254) << out;
      }
      if (WEXITSTATUS(status) == 1) break;
    }
    EXPECT_GT(said, 0) << s.input << ": no limit left the input unopened";
  }
}

TEST(Ply2lmmesh, RefusesATargetTheUserMayNotWrite) {
  lmtest::ScratchDir dir;
  ASSERT_EQ(chmod(dir.file("").c_str(), 0755), 0);
  const std::string in = dir.file("t.obj"), open = dir.file("open"), out = open + "/out.lmmesh";
  lmtest::writeFile(in, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  ASSERT_EQ(chmod(in.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  lmtest::writeFile(out, "previous");
  ASSERT_EQ(chmod(out.c_str(), 0444), 0);
  const char* bin = std::getenv("LUMO_BIN_DIR");
  const std::string program = std::string(bin ? bin : "bin") + "/ply2lmmesh";
  const std::string log = dir.file("log.txt");
  const int rc = runAsOrdinaryUser(program, {in, out}, STDOUT_FILENO, log);
  if (rc == kCannotBecomeOrdinaryUser) GTEST_SKIP() << "this root may not change its user ids";
  const std::vector<uint8_t> text = lmtest::fileBytes(log);
  const std::string printed(text.begin(), text.end());
  EXPECT_EQ(rc, 0) << printed;
  EXPECT_NE(printed.find("Cannot write \"" + out + "\": permission denied.\nError writing file\n"),
            std::string::npos) << printed;
  EXPECT_EQ(printed.find("Reading"), std::string::npos) << "refused before any work";
  EXPECT_EQ(lmtest::fileBytes(out), std::vector<uint8_t>({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(folderEntries(open), (std::vector<std::string>{"out.lmmesh"}));
}

// An input whose name the walk reached but whose open was refused, a file the user may not read,
// is said with the open's reason beside each source's own words, and nothing is written: run as
// another user than the owner (as root) or by the owner of a file without read rights.
TEST(Ply2lmmesh, WordsForAnInputTheUserMayNotRead) {
  lmtest::ScratchDir dir;
  ASSERT_EQ(chmod(dir.file("").c_str(), 0755), 0);
  const std::string open = dir.file("open"), ply = dir.file("private.ply"), obj = dir.file("private.obj");
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  lmtest::writeFile(ply, kTrianglePly);
  lmtest::writeFile(obj, kTriangleObj);
  const char* bin = std::getenv("LUMO_BIN_DIR");
  const std::string program = std::string(bin ? bin : "bin") + "/ply2lmmesh";
  struct Row {
    std::string input, line;
  } rows[] = {
      {ply, "Could not open file \"" + ply + "\": permission denied\n"},
      {obj, "Error in obj file: [LUtils::ObjInterface::init] Cannot open file \"" + obj + "\": permission denied\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    // Its owner may write it, no one may read it.
    ASSERT_EQ(chmod(row.input.c_str(), 0200), 0);
    const std::string out = open + "/out.lmmesh", log = dir.file("log.txt");
    const int rc = runAsOrdinaryUser(program, {row.input, out}, STDOUT_FILENO, log);
    if (rc == kCannotBecomeOrdinaryUser) GTEST_SKIP() << "this root may not change its user ids";
    const std::vector<uint8_t> text = lmtest::fileBytes(log);
    const std::string printed(text.begin(), text.end());
    EXPECT_EQ(rc, 254) << printed;
    EXPECT_EQ(printed, kBanner + row.line);
    EXPECT_EQ(folderEntries(open), std::vector<std::string>());
  }
}

// In a folder open to all (as /tmp), another user's link at the output, or their own file there,
// is refused before any work: the file of root's the link names keeps its contents, and so does
// theirs.
TEST(Ply2lmmesh, RefusesAnotherUsersLinkOrFileInAFolderOpenToAll) {
  lmtest::ScratchDir dir;
  SharedFolder shared;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link and a file to another user";
  ASSERT_TRUE(shared.make(dir.file(".")));
  const std::string in = dir.file("t.obj");
  lmtest::writeFile(in, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  for (const SharedFolder::Refused& c : shared.refused()) {
    SCOPED_TRACE(c.target);
    lmtest::RunResult r = lmtest::runBinary({in, c.target});
    EXPECT_NE(r.out.find("Cannot write \"" + c.target + "\": " + c.why + ".\nError writing file\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Reading"), std::string::npos) << "refused before any work";
  }
  EXPECT_TRUE(shared.untouched());
  EXPECT_EQ(folderEntries(shared.folder), (std::vector<std::string>{"link.out", "theirs.out"}));
}

// Names another user of the machine arranged: every output among them is refused with the
// walk's words before any work, and what their links lead to stays as it was; an input that is a
// FIFO, or becomes one right after its name was walked, ends the run with the reason instead of
// waiting on it.
TEST(Ply2lmmesh, ArrangedNamesAreRefused) {
  lmtest::ScratchDir dir;
  std::string base = dir.file("");
  base.pop_back();
  const std::string in = dir.file("t.obj"), out = dir.file("out.lmmesh");
  lmtest::writeFile(in, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  ArrangedNames names;
  ASSERT_TRUE(names.makeForReaders(base));
  for (const ArrangedNames::Case& c : names.readerCases()) {
    SCOPED_TRACE(c.what);
    names.arm(c);
    lmtest::RunResult r = lmtest::runInProcess({c.name, out});
    EXPECT_EQ(r.code, -2);
    EXPECT_NE(r.out.find("Could not open file \"" + c.name + "\": " + c.why + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(names.stepped());
    EXPECT_FALSE(lmtest::exists(out));
    names.reset();
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links and folders to another user";
  ASSERT_TRUE(names.makeForWriters(base));
  for (const ArrangedNames::Case& c : names.writerCases("out.lmmesh")) {
    SCOPED_TRACE(c.what);
    names.arm(c);
    lmtest::RunResult r = lmtest::runInProcess({in, c.name});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Cannot write \"" + c.name + "\": " + c.why + ".\nError writing file\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Reading"), std::string::npos) << "refused before any work";
    EXPECT_TRUE(names.stepped());
    EXPECT_TRUE(names.untouched());
    names.reset();
  }
}

// A pipe in packet mode, each write a page of its own however short, of the smallest size the
// kernel gives: the size it gives for one page, in pages, is the number of writes it holds, far
// fewer than the program's some 500 after its temporary file exists. *none where the kernel has
// no pipes in packet mode.
static void smallPacketPipe(int fds[2], long page, bool* none) {
  if (pipe2(fds, O_DIRECT) != 0) {
    *none = errno == EINVAL;
    if (!*none) FAIL() << std::strerror(errno);
    return;
  }
  ASSERT_EQ(fcntl(fds[1], F_GETFL) & O_DIRECT, O_DIRECT);  // the writing end makes the packets
  const int size = fcntl(fds[0], F_SETPIPE_SZ, int(page));
  ASSERT_GE(size, page);
  ASSERT_LE(size / page, 16) << "a pipe of " << size << " bytes holds too many writes to hold the program";
}

// Does the folder hold a file written beside the target (named after it, "<leaf>.~...")?
static bool fileBesideExists(const std::string& folder, const std::string& leaf) {
  for (const std::string& name : folderEntries(folder))
    if (name.rfind(leaf + ".~", 0) == 0) return true;
  return false;
}

// Ended while it writes by a signal that ends a run (SIGTERM, SIGINT, a closed terminal's SIGHUP,
// Ctrl-\'s SIGQUIT, SIGUSR1, a real-time signal) or by its progress's reader going away (as
// `ply2lmmesh big.ply big.lmmesh | head -3` has it: SIGPIPE), the program removes its temporary
// file and the previous file stays. The moment is held, not raced: the program's progress goes into a pipe
// that the test reads only until the temporary file exists, and that holds fewer of the
// program's writes than it makes after that point, so the program then waits in a write with
// its temporary file open until the signal comes. Bytes would not do: the smallest pipe is a
// page, 64 KiB on some kernels, and the progress after that point is some 13 KiB. Writes do:
// the pipe is in packet mode, where each write takes a page of its own however short, so the
// smallest pipe the kernel gives holds as many writes as it has pages, and the progress after
// that point is some 500 writes, one a line.
TEST(Ply2lmmesh, InterruptedRunLeavesThePreviousFile) {
  lmtest::ScratchDir dir;
  const std::string in = dir.file("big.ply"), out = dir.file("out.lmmesh");
  lmtest::writeFile(in, gridPly(Grid(700), 2, false));
  lmtest::writeFile(out, "previous");
  const std::vector<uint8_t> previous = lmtest::fileBytes(out);
  const char* bin = std::getenv("LUMO_BIN_DIR");
  const std::string program = std::string(bin ? bin : "bin") + "/ply2lmmesh";
  auto temporaryExists = [&]() { return fileBesideExists(dir.file(""), "out.lmmesh"); };
  const long page = sysconf(_SC_PAGESIZE);
  ASSERT_GT(page, 0);
  const struct {
    const char* what;
    int sig;
    bool readerGoes;  // the end: the pipe's reader goes (rather than the signal sent)
  } cases[] = {
      {"SIGTERM", SIGTERM, false}, {"SIGINT", SIGINT, false},   {"SIGHUP", SIGHUP, false},
      {"SIGQUIT", SIGQUIT, false}, {"SIGUSR1", SIGUSR1, false}, {"SIGRTMIN+1", SIGRTMIN + 1, false},
      {"the progress's reader goes", SIGPIPE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int sig = c.sig;
    lmtest::writeFile(out, "previous");
    int pipeFds[2];
    bool none = false;
    ASSERT_NO_FATAL_FAILURE(smallPacketPipe(pipeFds, page, &none));
    if (none) GTEST_SKIP() << "this kernel has no pipes in packet mode";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A background job's SIGINT is ignored, and would stay ignored across exec.
      signal(sig, SIG_DFL);
      const struct rlimit none = {0, 0};  // no core of SIGQUIT's
      setrlimit(RLIMIT_CORE, &none);
      close(pipeFds[0]);
      if (dup2(pipeFds[1], STDOUT_FILENO) < 0) _exit(120);
      execl(program.c_str(), program.c_str(), in.c_str(), out.c_str(), (char*)nullptr);
      _exit(121);
    }
    close(pipeFds[1]);
    bool ended = false;
    char buffer[256];
    while (!temporaryExists()) {
      if (readWithin(pipeFds[0], buffer, sizeof(buffer)) <= 0) {
        // The output ended: the program did before its temporary file was seen (or the
        // watchdog ended the wait, and it is ended here).
        ended = true;
        break;
      }
    }
    if (ended) {
      kill(child, SIGKILL);
      endedWithin(child, nullptr);
      close(pipeFds[0]);
    }
    ASSERT_FALSE(ended) << "the program ended before it wrote";
    // The program waits in a write of its progress: the reader going fails that write (SIGPIPE).
    if (c.readerGoes)
      close(pipeFds[0]);
    else
      kill(child, sig);
    int status = 0;
    ASSERT_TRUE(endedWithin(child, &status));
    if (!c.readerGoes) close(pipeFds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(lmtest::fileBytes(out), previous);
    EXPECT_EQ(folderEntries(dir.file("")), (std::vector<std::string>{"big.ply", "out.lmmesh"}));
  }
}

// Ended as `timeout -s INT` ends a program: SIGINT to it and at once to its process group, two
// signals within microseconds that may reach two of its threads (the leaves are written on
// several). At whatever moment they come while it writes, the run ends by SIGINT, its temporary
// file is gone and the previous file stays. The program is held at a moment that varies from run
// to run by its progress, which goes into a pipe in packet mode that holds few of its writes (see
// above): the signals come once the temporary file exists and a number of writes later.
TEST(Ply2lmmesh, SignalToTheProgramAndItsGroupLeavesThePreviousFile) {
  lmtest::ScratchDir dir;
  const std::string in = dir.file("grid.obj"), out = dir.file("out.lmmesh");
  lmtest::writeFile(in, gridObj(Grid(250)));
  const char* bin = std::getenv("LUMO_BIN_DIR");
  const std::string program = std::string(bin ? bin : "bin") + "/ply2lmmesh";
  auto temporaryExists = [&]() { return fileBesideExists(dir.file(""), "out.lmmesh"); };
  const long page = sysconf(_SC_PAGESIZE);
  ASSERT_GT(page, 0);
  const int kRuns = 40;
  int wrong = 0;
  std::string first;
  for (int run = 0; run < kRuns; ++run) {
    lmtest::writeFile(out, "previous");
    const std::vector<uint8_t> previous = lmtest::fileBytes(out);
    int pipeFds[2];
    bool none = false;
    ASSERT_NO_FATAL_FAILURE(smallPacketPipe(pipeFds, page, &none));
    if (none) GTEST_SKIP() << "this kernel has no pipes in packet mode";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setpgid(0, 0);
      // A background job's SIGINT is ignored, and would stay ignored across exec.
      signal(SIGINT, SIG_DFL);
      close(pipeFds[0]);
      if (dup2(pipeFds[1], STDOUT_FILENO) < 0) _exit(120);
      execl(program.c_str(), program.c_str(), in.c_str(), out.c_str(), (char*)nullptr);
      _exit(121);
    }
    setpgid(child, child);
    close(pipeFds[1]);
    char buffer[256];
    bool ended = false;
    while (!ended && !temporaryExists()) ended = readWithin(pipeFds[0], buffer, sizeof(buffer)) <= 0;
    for (int more = 0; !ended && more < run % 8; ++more) ended = readWithin(pipeFds[0], buffer, sizeof(buffer)) <= 0;
    if (ended) {
      kill(child, SIGKILL);
      endedWithin(child, nullptr);
      close(pipeFds[0]);
      FAIL() << "run " << run << ": the program ended before it was signalled";
    }
    // SIGINT to the program and its group, and again and again until it has ended: whichever
    // of its threads takes one while another removes the temporary file, the end waits for that.
    const auto end = watchdog::deadline(kWatchdogSeconds);
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    int status = 0;
    pid_t got = 0;
    while (got == 0 && watchdog::left(end) > 0) {
      kill(child, SIGINT);
      kill(-child, SIGINT);
      while (read(pipeFds[0], buffer, sizeof(buffer)) > 0) {
      }
      got = waitpid(child, &status, WNOHANG);
    }
    close(pipeFds[0]);
    if (got == 0) {
      endedWithin(child, &status, 0);
      FAIL() << "run " << run << ": the program did not end";
    }
    std::string why;
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGINT) why += " ended with status " + std::to_string(status);
    if (lmtest::fileBytes(out) != previous) why += " the previous file changed";
    const std::vector<std::string> entries = folderEntries(dir.file(""));
    if (entries != std::vector<std::string>{"grid.obj", "out.lmmesh"}) why += " left " + ::testing::PrintToString(entries);
    if (!why.empty()) {
      if (first.empty()) first = "run " + std::to_string(run) + ":" + why;
      ++wrong;
      for (const std::string& name : entries)
        if (name.rfind("out.lmmesh.~", 0) == 0) std::remove(dir.file(name).c_str());
    }
  }
  EXPECT_EQ(wrong, 0) << wrong << " of " << kRuns << " runs went wrong; the first, " << first;
}

// Two runs writing one output at the same time both succeed and leave the whole file of one
// of them, never a mixture.
TEST(Ply2lmmesh, ConcurrentRunsLeaveOneWholeFile) {
  lmtest::ScratchDir dir;
  const Grid g1(400), g2(300);
  const std::string in1 = dir.file("one.ply"), in2 = dir.file("two.ply"), out = dir.file("out.lmmesh");
  lmtest::writeFile(in1, gridPly(g1, 2, false));
  lmtest::writeFile(in2, gridPly(g2, 2, false));
  const char* bin = std::getenv("LUMO_BIN_DIR");
  const std::string program = std::string(bin ? bin : "bin") + "/ply2lmmesh";
  pid_t children[2];
  const std::string inputs[2] = {in1, in2};
  for (int k = 0; k < 2; ++k) {
    const std::string log = dir.file("log" + std::to_string(k) + ".txt");
    children[k] = fork();
    ASSERT_GE(children[k], 0);
    if (children[k] == 0) {
      if (!freopen(log.c_str(), "w", stdout)) _exit(120);
      execl(program.c_str(), program.c_str(), inputs[k].c_str(), out.c_str(), (char*)nullptr);
      _exit(121);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_TRUE(endedWithin(child, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
  lmtest::File file;
  ASSERT_EQ(lmtest::read(out, &file), "");
  const auto triangles = lmtest::geometryTriangles(file.frames[0]);
  EXPECT_TRUE(triangles == g1.triangles() || triangles == g2.triangles());
  EXPECT_EQ(folderEntries(dir.file("")),
            (std::vector<std::string>{"log0.txt", "log1.txt", "one.ply", "out.lmmesh", "two.ply"}));
}

}  // namespace
