// meshgen: writes a torus mesh of about a given number of triangles as OBJ or PLY, for the
// converter's benchmark, sample and fuzz seeds.
//   meshgen <obj|ply-ascii|ply-le|ply-be> <triangles> <output> [uv] [normals] [quads]
//           [doubles] [colors]
// uv and normals add texture vertices and normals to an OBJ file; quads writes each grid
// cell as one polygon; doubles (PLY) stores coordinates as doubles; colors (PLY) adds
// vertex colours.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

class Out {
 public:
  explicit Out(FILE* f) : f_(f) {}
  // The last partial buffer reaches the file only here, which runs when main returns from either
  // format branch.
  ~Out() { flush(); }
  void text(const char* s) { raw(s, std::strlen(s)); }
  void number(double v) {
    char b[32];
    // Going through float gives the shortest text that reads back as the same float, so every
    // coordinate has float precision although it is computed in double.
    auto r = std::to_chars(b, b + sizeof b, float(v));
    raw(b, size_t(r.ptr - b));
  }
  void integer(long long v) {
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    raw(b, size_t(r.ptr - b));
  }
  template <class T>
  void binary(T v, bool big) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    // Writes the bytes in host order, reversed when big is set; for one-byte values the loop runs
    // zero times.
    if (big)
      for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
    raw(b, sizeof(T));
  }
  void raw(const char* p, size_t n) {
    // Flushes first so the copy lands in an emptied buffer when the new bytes would not fit.
    if (used_ + n > sizeof buf_) flush();
    std::memcpy(buf_ + used_, p, n);
    used_ += n;
  }
  void flush() {
    if (used_) std::fwrite(buf_, 1, used_, f_);
    used_ = 0;
  }

 private:
  FILE* f_;
  char buf_[1 << 16];
  size_t used_ = 0;
};

bool has(int argc, char** argv, const char* word) {
  // Starts at argv[4], past program, format, count and output, so options may come in any order;
  // unknown words are ignored.
  for (int i = 4; i < argc; ++i)
    if (std::strcmp(argv[i], word) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: meshgen <obj|ply-ascii|ply-le|ply-be> <triangles> <output> "
                         "[uv] [normals] [quads] [doubles] [colors]\n");
    return 2;
  }
  const std::string format = argv[1];
  const long long want = std::atoll(argv[2]);
  const bool uv = has(argc, argv, "uv"), normals = has(argc, argv, "normals");
  const bool quads = has(argc, argv, "quads"), doubles = has(argc, argv, "doubles");
  const bool colors = has(argc, argv, "colors");
  // A torus of nu x nv cells, two triangles each; both directions wrap around.
  long long nu = std::max(3LL, (long long)std::sqrt(double(want) / 2.0 * 4.0));
  // nu is about sqrt(2 * want) and nv about a quarter of it; for want = 1000000, nu = 1414 and nv
  // = 500000 / 1414 = 353, giving 499142 cells and 998284 triangles. Both are at least 3, so a
  // count of 0 or non-numeric text still makes a 3 x 3 torus.
  long long nv = std::max(3LL, want / 2 / nu);
  // The grid wraps both ways, so each vertex is shared by four cells and vertices equal cells.
  const long long verts = nu * nv, cells = nu * nv;
  FILE* f = std::fopen(argv[3], "wb");
  if (!f) {
    std::perror(argv[3]);
    return 1;
  }
  Out out(f);
  auto point = [&](long long i, double* p, double* n) {
    const double R = 1.0, r = 0.3, pi2 = 6.283185307179586;
    // Vertex i = u * nv + v: the quotient picks angle a around the ring, the remainder angle b
    // around the tube; n is a unit normal pointing away from the tube's centre line.
    double a = pi2 * double(i / nv) / double(nu), b = pi2 * double(i % nv) / double(nv);
    p[0] = (R + r * std::cos(b)) * std::cos(a);
    p[1] = (R + r * std::cos(b)) * std::sin(a);
    p[2] = r * std::sin(b);
    n[0] = std::cos(b) * std::cos(a), n[1] = std::cos(b) * std::sin(a), n[2] = std::sin(b);
  };
  // The modulo joins the last row and column to the first, e.g. u + 1 = nu becomes 0.
  auto corner = [&](long long u, long long v) { return (u % nu) * nv + (v % nv); };

  if (format == "obj") {
    out.text("# torus\n");
    double p[3], n[3];
    for (long long i = 0; i < verts; ++i) {
      point(i, p, n);
      out.text("v ");
      out.number(p[0]), out.text(" "), out.number(p[1]), out.text(" "), out.number(p[2]);
      out.text("\n");
    }
    if (uv)
      for (long long i = 0; i < verts; ++i) {
        out.text("vt "), out.number(double(i / nv) / double(nu)), out.text(" ");
        out.number(double(i % nv) / double(nv)), out.text("\n");
      }
    if (normals)
      for (long long i = 0; i < verts; ++i) {
        point(i, p, n);
        out.text("vn "), out.number(n[0]), out.text(" "), out.number(n[1]), out.text(" ");
        out.number(n[2]), out.text("\n");
      }
    out.text("g torus\n");
    // OBJ indices count from 1; vt and vn are written one per vertex in vertex order, so one index
    // serves all three, giving k, k/k, k//k or k/k/k.
    auto emit = [&](long long k) {
      out.text(" ");
      out.integer(k + 1);
      if (uv || normals) {
        out.text("/");
        if (uv) out.integer(k + 1);
        if (normals) out.text("/"), out.integer(k + 1);
      }
    };
    for (long long c = 0; c < cells; ++c) {
      long long u = c / nv, v = c % nv;
      long long a = corner(u, v), b = corner(u + 1, v), cc = corner(u + 1, v + 1), d = corner(u, v + 1);
      if (quads) {
        out.text("f"), emit(a), emit(b), emit(cc), emit(d), out.text("\n");
      } else {
        out.text("f"), emit(a), emit(b), emit(cc), out.text("\n");
        // Both triangles split the cell along the a to cc diagonal and keep the quad's winding.
        out.text("f"), emit(a), emit(cc), emit(d), out.text("\n");
      }
    }
    return 0;
  }

  const bool ascii = format == "ply-ascii", big = format == "ply-be";
  if (!ascii && !big && format != "ply-le") {
    std::fprintf(stderr, "unknown format %s\n", format.c_str());
    return 2;
  }
  // The header states counts before the data, so this must equal what the face loop writes.
  const long long faces = quads ? cells : 2 * cells;
  const char* ct = doubles ? "double" : "float";
  std::string h = std::string("ply\nformat ") +
                  (ascii ? "ascii" : big ? "binary_big_endian" : "binary_little_endian") +
                  " 1.0\ncomment torus\nelement vertex " + std::to_string(verts) +
                  "\nproperty " + ct + " x\nproperty " + ct + " y\nproperty " + ct + " z\n";
  if (colors) h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  h += "element face " + std::to_string(faces) +
       "\nproperty list uchar int vertex_indices\nend_header\n";
  out.text(h.c_str());
  double p[3], n[3];
  for (long long i = 0; i < verts; ++i) {
    point(i, p, n);
    // The products wrap modulo 256; for i = 40 the colour is 24, 8, 136.
    uint8_t rgb[3] = {uint8_t(i * 7), uint8_t(i * 13), uint8_t(i * 29)};
    if (ascii) {
      out.number(p[0]), out.text(" "), out.number(p[1]), out.text(" "), out.number(p[2]);
      if (colors)
        for (uint8_t c : rgb) out.text(" "), out.integer(c);
      out.text("\n");
    } else {
      // Uses the same flag as the header's property type: 8 bytes for double, 4 for float.
      for (double c : p) doubles ? out.binary(c, big) : out.binary(float(c), big);
      if (colors)
        for (uint8_t c : rgb) out.binary(c, big);
    }
  }
  auto face = [&](std::initializer_list<long long> idx) {
    if (ascii) {
      out.integer((long long)idx.size());
      for (long long k : idx) out.text(" "), out.integer(k);
      out.text("\n");
    } else {
      // A uchar vertex count (3 or 4) then 0-based int32 indices, as the header's list uchar int
      // declares.
      out.binary(uint8_t(idx.size()), big);
      for (long long k : idx) out.binary(int32_t(k), big);
    }
  };
  for (long long c = 0; c < cells; ++c) {
    long long u = c / nv, v = c % nv;
    long long a = corner(u, v), b = corner(u + 1, v), cc = corner(u + 1, v + 1), d = corner(u, v + 1);
    if (quads) {
      face({a, b, cc, d});
    } else {
      face({a, b, cc});
      face({a, cc, d});
    }
  }
  return 0;
}
