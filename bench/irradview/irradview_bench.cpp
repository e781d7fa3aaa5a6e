// Viewer drawing benchmark: frames per second of a map of N samples (six triangles each)
// in a 640 by 400 off-screen view on Mesa's software renderer, drawn with one
// glBegin/glEnd pair per triangle and with batched vertex arrays (drawn afresh every frame,
// and kept from frame to frame). The pictures must be identical pixel for pixel.
//
// Usage: irradview_bench [sample counts...] (default: 100000 1000000)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "irradmap/irradview/gl_view.h"
#include "irradmap/irradview/viewer.h"

using namespace irradview;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct MapDeleter {
  void operator()(LUtils::IrradianceMap* m) const { LUtils::deleteDefaultIrradianceMap(m); }
};

// Samples on a floor and a ball, as in a rendered scene; their discs overlap.
LUtils::IrradianceMap* makeMap(int n) {
  LUtils::IrradianceMap* map = LUtils::newDefaultIrradianceMap();
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float discRadius = 60.0f / std::sqrt(static_cast<float>(n));  // about full cover
  for (int i = 0; i < n; ++i) {
    LUtils::IrradianceSample s{};
    if (i % 3 == 0) {
      const float z = 2 * u(rng) - 1, phi = 6.2831853f * u(rng), r = std::sqrt(1 - z * z);
      const float nrm[3] = {r * std::cos(phi), r * std::sin(phi), z};
      for (int k = 0; k < 3; ++k) s.normal[k] = nrm[k];
      s.position[0] = 10 * nrm[0], s.position[1] = 10 * nrm[1], s.position[2] = 10 + 10 * nrm[2];
      s.irradiance = LUtils::packColor(0.9f * u(rng), 0.5f, 0.2f);
    } else {
      s.position[0] = 80 * u(rng) - 40, s.position[1] = 80 * u(rng) - 40;
      s.normal[2] = 1;
      s.irradiance = LUtils::packColor(0.3f, 0.5f * u(rng) + 0.3f, 0.8f);
    }
    const float r = discRadius / 0.2f;
    s.radius = r * r;
    s.distance = 1e18f;
    map->addSample(&s);
  }
  return map;
}

struct Rate {
  double fps;          // frames per second of wall time
  double cpuPerFrame;  // processor seconds per frame, all threads (the renderer's too)
};

// Over at least a second and three frames, after one frame that is not timed; the last
// picture in *dc. The samples are drawn as the viewer draws them: asked for again under `key`
// (0: a new key every frame, so that nothing kept is reused).
Rate measure(GLView* view, LUtils::IrradianceMap* map, uint64_t key, gui::DeviceContext* dc) {
  static uint64_t fresh = 1000;
  auto frame = [&] {
    view->beginFrame();
    if (!view->replaySamples(key ? key : ++fresh)) {
      SampleDrawVisitor visitor(view);
      map->enumSamples(0, &visitor);
    }
    view->endFrame(dc);
  };
  frame();  // with a key: the frame that keeps the samples
  int frames = 0;
  const std::clock_t cpuStart = std::clock();
  const double start = now();
  double t = start;
  while (frames < 3 || t - start < 1.0) {
    frame();
    ++frames;
    t = now();
  }
  const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  return Rate{frames / (t - start), cpu / frames};
}

double loadAverage() {
  double load = -1.0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
    std::fclose(f);
  }
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {100000, 1000000};
  std::printf("Frames of 640 x 400 pixels: fps of wall time / processor seconds per frame (all\n"
              "threads, the renderer's too). Per-triangle: one glBegin/glEnd pair per triangle.\n"
              "Batched: vertex arrays, triangles that cannot colour a pixel left out; drawn afresh\n"
              "every frame, or kept from frame to frame while the map is unchanged (the viewer).\n"
              "Load: the machine's one-minute load average before the line's runs.\n");
  std::printf("%8s %6s %16s %16s %16s %7s %7s %6s\n", "samples", "load", "per-tri fps/cpu",
              "afresh fps/cpu", "kept fps/cpu", "speedup", "culled", "same");
  int rc = 0;
  for (int n : counts) {
    std::unique_ptr<LUtils::IrradianceMap, MapDeleter> map(makeMap(n));
    ViewState state;
    GLView view;
    if (!view.initOffscreen(640, 400)) {
      std::fprintf(stderr, "no off-screen OpenGL context\n");
      return 1;
    }
    const float grey[3] = {0.25f, 0.25f, 0.25f};
    view.setClearColor(grey);
    view.setFar(state.fit(map.get(), 640, 400));
    view.setCamera(&state.camera);
    const double load = loadAverage();
    gui::DeviceContext single, afresh, kept;
    view.setBatching(false);
    const Rate f1 = measure(&view, map.get(), 1, &single);
    view.setBatching(true);
    const Rate f2 = measure(&view, map.get(), 0, &afresh);
    const Rate f3 = measure(&view, map.get(), 1, &kept);
    const double culled = double(view.culledTriangles()) / (6.0 * n);
    const bool same = single.pixels == afresh.pixels && single.pixels == kept.pixels;
    if (!same) rc = 1;
    std::printf("%8d %6.1f %8.2f/%6.3f  %8.2f/%6.3f  %8.2f/%6.3f %6.1fx %6.0f%% %6s\n", n, load,
                f1.fps, f1.cpuPerFrame, f2.fps, f2.cpuPerFrame, f3.fps, f3.cpuPerFrame,
                f3.fps / f1.fps, 100 * culled, same ? "yes" : "NO");
    std::fflush(stdout);
  }
  return rc;
}
