// raytree_bench: builds the voxel ray-acceleration tree and Embree's BVH over the same
// triangles (read through the converter's PLY source) and times, in one run:
//   - the build on 1 thread and on all cores (Embree: high-quality build, same thread counts);
//   - nearest-hit rays per second on one thread: coherent camera rays and random rays.
// Each figure is taken over several runs; best and median are printed. The machine may be
// shared: the bench first measures how many cores a parallel loop really gets.
//   raytree_bench <mesh.ply> [runs] [rays per set]
// SDTREE_FACTOR and SDTREE_MAXLEVEL in the environment override the tree's leaf-size factor
// and maximum level (for tuning).
#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "meshconv/ply_source.h"
#include "meshconv/raytree/sdtree.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct Stats {
  double best, median;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2]};
}

// The cores that a parallel loop gets now: the work of `cores` equal loops over the wall
// time they take together, in units of one loop's time alone.
double coresAvailable(int cores) {
  auto loop = [] {
    volatile float sink = 0;
    float x = 0;
    for (int k = 0; k < 20000000; ++k) x += float(k) * 1e-9f;
    sink = x;
    (void)sink;
  };
  auto t0 = Clock::now();
  loop();
  const double one = seconds(t0, Clock::now());
  t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < cores; ++i) threads.emplace_back(loop);
  for (std::thread& t : threads) t.join();
  return cores * one / seconds(t0, Clock::now());
}

struct Rays {
  std::vector<float> org, dir;  // 3 floats per ray
  size_t size() const { return org.size() / 3; }
};

// A pinhole camera outside the mesh's box looking at its centre: neighbouring rays take
// nearly the same way through the tree.
Rays cameraRays(const float box[6], int side) {
  Rays r;
  const float c[3] = {(box[0] + box[3]) / 2, (box[1] + box[4]) / 2, (box[2] + box[5]) / 2};
  const float ext = std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]});
  const float eye[3] = {c[0] + 0.9f * ext, c[1] + 0.6f * ext, c[2] + 1.3f * ext};
  float f[3] = {c[0] - eye[0], c[1] - eye[1], c[2] - eye[2]};
  const float fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (float& x : f) x /= fl;
  float rt[3] = {f[1], -f[0], 0};  // right: f x z
  const float rl = std::sqrt(rt[0] * rt[0] + rt[1] * rt[1]);
  for (float& x : rt) x /= rl;
  const float up[3] = {rt[1] * f[2] - rt[2] * f[1], rt[2] * f[0] - rt[0] * f[2],
                       rt[0] * f[1] - rt[1] * f[0]};
  const float half = 0.45f;  // tangent of half the field of view
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const float sx = (2.0f * (x + 0.5f) / side - 1) * half, sy = (2.0f * (y + 0.5f) / side - 1) * half;
      for (int k = 0; k < 3; ++k) {
        r.org.push_back(eye[k]);
        r.dir.push_back(f[k] + sx * rt[k] + sy * up[k]);
      }
    }
  return r;
}

// Origins anywhere in the box, directions uniform on the sphere.
Rays randomRays(const float box[6], size_t n) {
  Rays r;
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> u(0, 1);
  std::normal_distribution<float> g;
  for (size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) r.org.push_back(box[k] + u(rng) * (box[k + 3] - box[k]));
    float d[3] = {g(rng), g(rng), g(rng)};
    const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-30f;
    for (float x : d) r.dir.push_back(x / l);
  }
  return r;
}

struct Embree {
  RTCDevice device = nullptr;
  RTCScene scene = nullptr;
  ~Embree() { reset(); }
  void reset() {
    if (scene) rtcReleaseScene(scene);
    if (device) rtcReleaseDevice(device);
    scene = nullptr;
    device = nullptr;
  }
  // Returns the time of the scene commit (the BVH build).
  double build(const std::vector<float>& vertices, const std::vector<uint32_t>& faces, int threads) {
    reset();
    const std::string config = "threads=" + std::to_string(threads);
    device = rtcNewDevice(config.c_str());
    scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetGeometryBuildQuality(g, RTC_BUILD_QUALITY_HIGH);
    // Embree reads 16 bytes at the last vertex: the buffer carries one float of padding.
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, vertices.data(), 0,
                               12, (vertices.size() - 1) / 3);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, faces.data(), 0, 12,
                               faces.size() / 3);
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
    const auto t0 = Clock::now();
    rtcCommitScene(scene);
    return seconds(t0, Clock::now());
  }
};

struct TraceResult {
  double seconds;
  size_t hits;
  double tsum;
};

TraceResult traceOurs(const SDTree& tree, const Rays& rays) {
  TraceResult r{0, 0, 0};
  const auto t0 = Clock::now();
  for (size_t i = 0; i < rays.size(); ++i) {
    SDHit h;
    if (tree.intersect(&rays.org[3 * i], &rays.dir[3 * i], 0.0f, INFINITY, &h)) {
      ++r.hits;
      r.tsum += h.t;
    }
  }
  r.seconds = seconds(t0, Clock::now());
  return r;
}

TraceResult traceEmbree(RTCScene scene, const Rays& rays) {
  TraceResult r{0, 0, 0};
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  const auto t0 = Clock::now();
  for (size_t i = 0; i < rays.size(); ++i) {
    RTCRayHit rh;
    rh.ray.org_x = rays.org[3 * i];
    rh.ray.org_y = rays.org[3 * i + 1];
    rh.ray.org_z = rays.org[3 * i + 2];
    rh.ray.dir_x = rays.dir[3 * i];
    rh.ray.dir_y = rays.dir[3 * i + 1];
    rh.ray.dir_z = rays.dir[3 * i + 2];
    rh.ray.tnear = 0.0f;
    rh.ray.tfar = INFINITY;
    rh.ray.time = 0.0f;
    rh.ray.mask = 0xFFFFFFFFu;
    rh.ray.id = 0;
    rh.ray.flags = 0;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &context, &rh);
    if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID) {
      ++r.hits;
      r.tsum += rh.ray.tfar;
    }
  }
  r.seconds = seconds(t0, Clock::now());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: raytree_bench <mesh.ply> [runs] [rays per set]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const size_t nrays = argc > 3 ? size_t(std::max(1000, std::atoi(argv[3]))) : 1000000;
  const int cores = std::max(1, numProcessors);

  // The triangles, through the converter's PLY source.
  PlyInterface ply(nullptr);
  if (ply.init(argv[1], 1.0f) != PlyInterface::kOk) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<float> vertices(ply.vertices(), ply.vertices() + 3 * size_t(ply.vertexCount()));
  vertices.push_back(0.0f);  // padding for Embree
  std::vector<uint32_t> faces;
  for (int v = 0; v < ply.getNumVoxels(); ++v) {
    if (!(ply.getVoxelFlags(v) & kVoxelGeometry)) continue;
    MeshVoxel* voxel = ply.getVoxel(v, 0);
    if (!voxel) {
      std::fprintf(stderr, "cannot read the faces of %s\n", argv[1]);
      return 1;
    }
    const MeshChannel* c = voxel->findChannel(kChannelGeometryFaces);
    const uint32_t* f = static_cast<const uint32_t*>(c->data);
    faces.insert(faces.end(), f, f + 3 * size_t(c->numElements));
    ply.releaseVoxel(voxel, 0);
  }
  SDMesh mesh;
  mesh.vertices = vertices.data();
  mesh.numVertices = ply.vertexCount();
  mesh.faces = reinterpret_cast<const int32_t*>(faces.data());
  mesh.numFaces = int(faces.size() / 3);
  std::printf("%s: %d triangles, %d vertices; %d runs, best / median; %d cores (%.1f free now)\n",
              argv[1], mesh.numFaces, mesh.numVertices, runs, cores, coresAvailable(cores));

  // ---- builds ----
  SDTree* tree = nullptr;
  Embree embree;
  for (int threads : {1, cores}) {
    std::vector<double> ours, theirs;
    for (int r = 0; r < runs; ++r) {
      delete tree;
      tree = nullptr;
      SDTreeParams p;
      p.threads = threads;
      if (const char* e = std::getenv("SDTREE_FACTOR")) p.leafSizeFactor = float(std::atof(e));
      if (const char* e = std::getenv("SDTREE_MAXLEVEL")) p.maxLevel = std::atoi(e);
      const auto t0 = Clock::now();
      ErrorMsg err = buildSDTree(mesh, p, nullptr, &tree);
      ours.push_back(seconds(t0, Clock::now()));
      if (err.failed()) {
        char text[512];
        errorChainText(&err, text, sizeof text);
        std::fprintf(stderr, "%s\n", text);
        return 1;
      }
      theirs.push_back(embree.build(vertices, faces, threads));
    }
    const Stats a = stats(ours), b = stats(theirs);
    std::printf("build %2d thread%s   SDTree %8.1f / %8.1f ms   Embree HQ %8.1f / %8.1f ms   "
                "ratio %.2f (best)\n",
                threads, threads == 1 ? " " : "s", 1e3 * a.best, 1e3 * a.median, 1e3 * b.best,
                1e3 * b.median, a.best / b.best);
  }
  std::printf("tree: %d leaves, greatest depth %d, mean leaf depth %.1f, maximum level %d\n",
              tree->leafCount(), tree->greatestDepth(),
              double(tree->depthSum()) / std::max(1, tree->leafCount()), tree->maxLevel());

  // ---- rays, one thread ----
  const int side = int(std::sqrt(double(nrays)));
  const Rays sets[2] = {cameraRays(tree->rootCell(), side), randomRays(tree->rootCell(), nrays)};
  const char* names[2] = {"camera", "random"};
  for (int s = 0; s < 2; ++s) {
    std::vector<double> ours, theirs;
    TraceResult a{}, b{};
    for (int r = 0; r < runs; ++r) {
      a = traceOurs(*tree, sets[s]);
      b = traceEmbree(embree.scene, sets[s]);
      ours.push_back(double(sets[s].size()) / a.seconds);
      theirs.push_back(double(sets[s].size()) / b.seconds);
    }
    const Stats x = stats(ours), y = stats(theirs);
    const double bestOurs = *std::max_element(ours.begin(), ours.end());
    const double bestTheirs = *std::max_element(theirs.begin(), theirs.end());
    std::printf("rays %-7s 1 thread  SDTree %6.2f / %6.2f Mrays/s   Embree %6.2f / %6.2f Mrays/s  "
                "ratio %.2f (best)   hits %zu / %zu\n",
                names[s], 1e-6 * bestOurs, 1e-6 * x.median, 1e-6 * bestTheirs, 1e-6 * y.median,
                bestTheirs / bestOurs,                 a.hits, b.hits);
  }
  delete tree;
  return 0;
}
