// Times lmimg2exr on a 4K raw image (colour, alpha, depth, normal, diffuse,
// velocity, object id; 64 x 64 tiles in shuffled order) with ZIP, PIZ and PXR24,
// float and half, beside
//   - a plain OpenEXR program that writes the same pixels from memory with the
//     same channels, types, compression and thread count (the limit), and
//   - oiiotool converting an EXR of the same content to the same compression.
// Usage: rawimage_bench [work dir] [repeats]   (prints the best of the repeats)
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <half.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "rawimage/tests/synth.h"

namespace {

const int W = 3840, H = 2160;

double seconds(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double timeCommand(const std::string& cmd) {
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  double s = seconds(t0);
  if (rc != 0) {
    std::fprintf(stderr, "failed (%d): %s\n", rc, cmd.c_str());
    return -1;
  }
  return s;
}

// Best of the runs: on a shared machine the fastest run is the least disturbed.
double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The frame in memory, one plane per EXR channel, as lmimg2exr names them.
struct Plane {
  std::string name;
  Imf::PixelType type;  // FLOAT (HALF with -half) or UINT
  std::vector<float> f;
  std::vector<half> h;
  std::vector<uint32_t> u;
};

std::vector<Plane> makePlanes() {
  std::vector<Plane> planes;
  auto add = [&](const std::string& n, int ch, int comp, bool alpha = false) {
    Plane p{n, Imf::FLOAT, {}, {}, {}};
    p.f.resize((size_t)W * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        float v = alpha ? (synthFloat(ch, 0, x, y) + synthFloat(ch, 1, x, y) + synthFloat(ch, 2, x, y)) / 3
                        : synthFloat(ch, comp, x, y);
        p.f[(size_t)y * W + x] = v;
      }
    p.h.assign(p.f.begin(), p.f.end());
    planes.push_back(std::move(p));
  };
  add("R", 0, 0); add("G", 0, 1); add("B", 0, 2);
  add("A", 1, 0, true);
  add("Z", 2, 0);
  add("Normal.X", 3, 0); add("Normal.Y", 3, 1); add("Normal.Z", 3, 2);
  add("Diffuse.R", 4, 0); add("Diffuse.G", 4, 1); add("Diffuse.B", 4, 2);
  add("Velocity.X", 5, 0); add("Velocity.Y", 5, 1);
  Plane id{"ObjectID", Imf::UINT, {}, {}, {}};
  id.u.resize((size_t)W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) id.u[(size_t)y * W + x] = synthInt(6, x, y);
  planes.push_back(std::move(id));
  return planes;
}

double plainWrite(const std::vector<Plane>& planes, const std::string& out, Imf::Compression c,
                  bool halfOut) {
  auto t0 = std::chrono::steady_clock::now();
  Imf::Header header(W, H);
  header.compression() = c;
  Imf::FrameBuffer fb;
  for (const Plane& p : planes) {
    Imf::PixelType t = p.type == Imf::UINT ? Imf::UINT : (halfOut ? Imf::HALF : Imf::FLOAT);
    header.channels().insert(p.name, Imf::Channel(t));
    char* base = t == Imf::UINT ? (char*)p.u.data() : t == Imf::HALF ? (char*)p.h.data() : (char*)p.f.data();
    size_t es = t == Imf::HALF ? 2 : 4;
    fb.insert(p.name, Imf::Slice(t, base, es, es * W));
  }
  Imf::OutputFile file(out.c_str(), header, Imf::globalThreadCount());
  file.setFrameBuffer(fb);
  file.writePixels(H);
  return seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/lumo_rawimage_bench";
  int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::system(("mkdir -p " + dir).c_str());
  const std::string raw = dir + "/frame.lmimg";
  const std::string tool = std::string(LUMO_BIN_DIR) + "/lmimg2exr";
  Imf::setGlobalThreadCount((int)std::thread::hardware_concurrency());

  std::printf("writing %s (%d x %d, 64 x 64 tiles, 7 channels)\n", raw.c_str(), W, H);
  SynthOptions opt;
  std::string err = writeSynthImage(raw, W, H, synthDefaultChannels(), opt);
  if (!err.empty()) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::vector<Plane> planes = makePlanes();
  // The peer's input: the same content as an uncompressed float EXR.
  const std::string plainIn = dir + "/frame_in.exr";
  plainWrite(planes, plainIn, Imf::NO_COMPRESSION, false);

  struct Method {
    const char* name;
    Imf::Compression c;
  };
  const Method methods[] = {{"zip", Imf::ZIP_COMPRESSION}, {"piz", Imf::PIZ_COMPRESSION},
                            {"pxr24", Imf::PXR24_COMPRESSION}};
  std::printf("best of %d runs, %u processors\n", repeats, std::thread::hardware_concurrency());
  // lmimg2exr with its default 10 MB per channel (10 bands) and with enough
  // memory for one pass.
  std::printf("%-6s %-5s %12s %12s %12s %12s %10s %10s\n", "method", "type", "lmimg2exr s",
              "1 pass s", "plain EXR s", "oiiotool s", "vs plain", "vs oiio");
  for (const Method& m : methods) {
    for (bool halfOut : {false, true}) {
      std::vector<double> a, a1, b, c;
      for (int r = 0; r < repeats; ++r) {
        std::string flags = std::string(" -compression ") + m.name + (halfOut ? " -half" : "");
        a.push_back(timeCommand(tool + " " + raw + " " + dir + "/out_lmimg2exr.exr" + flags));
        a1.push_back(timeCommand(tool + " " + raw + " " + dir + "/out_lmimg2exr.exr" + flags +
                                 " -bufsize 200"));
        b.push_back(plainWrite(planes, dir + "/out_plain.exr", m.c, halfOut));
        c.push_back(timeCommand("oiiotool " + plainIn + " --compression " + m.name +
                                (halfOut ? " -d half" : "") + " -o " + dir + "/out_oiio.exr"));
      }
      double ma = best(a), ma1 = best(a1), mb = best(b), mc = best(c);
      std::printf("%-6s %-5s %12.3f %12.3f %12.3f %12.3f %9.2fx %9.2fx\n", m.name,
                  halfOut ? "half" : "float", ma, ma1, mb, mc, ma / mb, ma / mc);
      std::fflush(stdout);
    }
  }
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
