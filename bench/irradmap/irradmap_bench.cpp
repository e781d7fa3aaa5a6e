// Irradiance-map benchmark: load and save of a version-11 file against plain reading and
// writing of the same bytes, tree build time, and k-nearest lookups per second from one
// and from all cores against nanoflann answering the same queries on the same points.
//
// Usage: irradmap_bench [sample counts...] (default: 1000000 10000000)
//        env IRRADMAP_BENCH_DIR: folder for the files (default: the current folder)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nanoflann.hpp>

#include "irradmap/default_map.h"

using namespace LUtils;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- a scene: samples on the surfaces of a room with furniture, denser near contacts ----

struct Surface {
  float origin[3], du[3], dv[3], normal[3];
  float weight;
};

std::vector<IrradianceSample> sceneSamples(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<Surface> surfaces;
  auto quad = [&](float ox, float oy, float oz, float ux, float uy, float uz, float vx, float vy,
                  float vz, float w) {
    Surface s = {{ox, oy, oz}, {ux, uy, uz}, {vx, vy, vz}, {0, 0, 0}, w};
    s.normal[0] = uy * vz - uz * vy;
    s.normal[1] = uz * vx - ux * vz;
    s.normal[2] = ux * vy - uy * vx;
    float l = std::sqrt(s.normal[0] * s.normal[0] + s.normal[1] * s.normal[1] + s.normal[2] * s.normal[2]);
    for (float& c : s.normal) c /= l;
    surfaces.push_back(s);
  };
  // Room 20 x 20 x 4.
  quad(-10, -10, 0, 20, 0, 0, 0, 20, 0, 8);   // floor
  quad(-10, -10, 4, 0, 20, 0, 20, 0, 0, 4);   // ceiling
  quad(-10, -10, 0, 0, 0, 4, 20, 0, 0, 2);    // walls
  quad(10, -10, 0, 0, 0, 4, 0, 20, 0, 2);
  quad(-10, 10, 0, 20, 0, 0, 0, 0, 4, 2);
  quad(-10, -10, 0, 0, 20, 0, 0, 0, 4, 2);
  // Furniture: boxes standing on the floor.
  for (int b = 0; b < 40; ++b) {
    float x = -9 + 18 * unit(rng), y = -9 + 18 * unit(rng);
    float sx = 0.2f + 1.5f * unit(rng), sy = 0.2f + 1.5f * unit(rng), sz = 0.3f + 2.0f * unit(rng);
    float w = 0.3f;
    quad(x, y, sz, sx, 0, 0, 0, sy, 0, w);            // top
    quad(x, y, 0, 0, 0, sz, sx, 0, 0, w);             // sides
    quad(x + sx, y, 0, 0, 0, sz, 0, sy, 0, w);
    quad(x, y + sy, 0, sx, 0, 0, 0, 0, sz, w);
    quad(x, y, 0, 0, sy, 0, 0, 0, sz, w);
  }
  std::vector<float> cumulative;
  float total = 0;
  for (const Surface& s : surfaces) cumulative.push_back(total += s.weight);

  std::vector<IrradianceSample> out(n);
  for (size_t i = 0; i < n; ++i) {
    const Surface& s = surfaces[static_cast<size_t>(
        std::upper_bound(cumulative.begin(), cumulative.end(), unit(rng) * total) - cumulative.begin())];
    float u = unit(rng), v = unit(rng);
    // A third of the samples crowd towards the surface's edges, as around contacts.
    if (i % 3 == 0) {
      u = u * u * u;
      v = v * v;
    }
    IrradianceSample& x = out[i];
    std::memset(&x, 0, sizeof x);
    for (int a = 0; a < 3; ++a) {
      x.position[a] = s.origin[a] + u * s.du[a] + v * s.dv[a];
      x.normal[a] = s.normal[a];
    }
    encodeDirection(x.normal, &x.normalZCode, &x.normalPhiCode);
    x.radius = 0.05f;
    x.irradiance = packColor(unit(rng), unit(rng), unit(rng));
    x.level = static_cast<int>(rng() % 3);
    x.distance = 1e18f;
  }
  return out;
}

// ---- nanoflann over the same points ----

struct Cloud {
  std::vector<float> xyz;
  size_t kdtree_get_point_count() const { return xyz.size() / 3; }
  float kdtree_get_pt(size_t i, size_t d) const { return xyz[3 * i + d]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const { return false; }
};
using KDTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3, uint32_t>;

// ---- plain file reading and writing: the limits ----

// Reads a whole file into memory, as a loader that does nothing else would: into fresh
// memory mapped anew (cold), or into a buffer that was touched before (warm).
size_t plainRead(const std::string& path, char* warm) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  const size_t size = static_cast<size_t>(::lseek(fd, 0, SEEK_END));
  ::lseek(fd, 0, SEEK_SET);
  char* p = warm;
  if (!p) {
    void* mem = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
      ::close(fd);
      return 0;
    }
    p = static_cast<char*>(mem);
  }
  size_t done = 0;
  while (done < size) {
    ssize_t r = ::read(fd, p + done, std::min<size_t>(8u << 20, size - done));
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  ::close(fd);
  if (!warm) ::munmap(p, size);
  return done;
}

bool plainWrite(const std::string& path, const char* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t w = ::write(fd, data + done, std::min<size_t>(8u << 20, size - done));
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  ::close(fd);
  return done == size;
}

template <class Fn>
double bestOf(int runs, Fn fn) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    double t0 = now();
    fn();
    best = std::min(best, now() - t0);
  }
  return best;
}

struct Query {
  float p[3];
};

void runSize(size_t n, const std::string& dir, int cores) {
  std::printf("\n== %zu samples (%.0f MB of records) ==\n", n, n * 84.0 / 1e6);
  std::vector<IrradianceSample> samples = sceneSamples(n, 7);
  DefaultIrradianceMap* map = static_cast<DefaultIrradianceMap*>(newDefaultIrradianceMap());
  IrradianceMapParams params = defaultIrradianceMapParams();
  map->setParameters(1, &params, 1);
  map->appendSamples(samples.data(), static_cast<int>(n));
  const std::string file = dir + "/bench-" + std::to_string(n) + ".lmmap";
  const std::string plain = dir + "/bench-" + std::to_string(n) + ".plain";

  // ---- save and load against plain write and read ----
  double tSave = bestOf(5, [&] { map->save(file.c_str()); });
  const size_t fileSize = 88 + 84 * n;
  std::vector<char> bytes(fileSize);
  {
    int fd = ::open(file.c_str(), O_RDONLY);
    size_t done = 0;
    while (fd >= 0 && done < fileSize) {
      ssize_t r = ::read(fd, bytes.data() + done, fileSize - done);
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
    if (fd >= 0) ::close(fd);
  }
  double tWrite = bestOf(5, [&] { plainWrite(plain, bytes.data(), fileSize); });
  // Reading, in turns, best of five each. Page faults cost as much as the copying on some
  // machines, so both are timed into fresh memory (cold: the heap handed back to the system
  // first) and into memory touched before (warm: the blocks of the map just freed, a buffer
  // written once).
  double tReadCold = 1e30, tReadWarm = 1e30, tLoadCold = 1e30, tLoadWarm = 1e30;
  std::vector<char> warmBuffer(fileSize, 1);
  for (int i = 0; i < 5; ++i) {
    malloc_trim(0);
    tReadCold = std::min(tReadCold, bestOf(1, [&] { plainRead(file, nullptr); }));
    tReadWarm = std::min(tReadWarm, bestOf(1, [&] { plainRead(file, warmBuffer.data()); }));
    for (int warm = 0; warm < 2; ++warm) {
      if (!warm) malloc_trim(0);
      IrradianceMap* m = newDefaultIrradianceMap();
      double t0 = now();
      m->load(file.c_str(), 0, 0.0f);
      double t = now() - t0;
      deleteDefaultIrradianceMap(m);
      double& best = warm ? tLoadWarm : tLoadCold;
      best = std::min(best, t);
    }
  }
  warmBuffer.clear();
  warmBuffer.shrink_to_fit();
  std::printf("file %.0f MB (in the page cache)\n", fileSize / 1e6);
  std::printf("  load, cold  %7.3f s   plain read, cold  %7.3f s   ratio %.2f\n", tLoadCold, tReadCold,
              tLoadCold / tReadCold);
  std::printf("  load, warm  %7.3f s   plain read, warm  %7.3f s   ratio %.2f\n", tLoadWarm, tReadWarm,
              tLoadWarm / tReadWarm);
  std::printf("  save        %7.3f s   plain write       %7.3f s   ratio %.2f\n", tSave, tWrite, tSave / tWrite);
  bytes.clear();
  bytes.shrink_to_fit();
  ::unlink(plain.c_str());

  // ---- tree build ----
  double tBuild = bestOf(2, [&] { map->prepare(0); });
  Cloud cloud;
  cloud.xyz.resize(3 * n);
  for (size_t i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) cloud.xyz[3 * i + a] = samples[i].position[a];
  std::unique_ptr<KDTree> kd;
  double tKd = bestOf(2, [&] {
    kd.reset();
    kd.reset(new KDTree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10)));
  });
  std::printf("tree build: ours %.3f s (depth %d)   nanoflann %.3f s\n", tBuild,
              map->store().maxDepth(), tKd);

  // ---- lookups ----
  const int k = 15;
  const size_t queryCount = 1000000;
  std::vector<Query> queries(queryCount);
  std::mt19937 rng(11);
  std::normal_distribution<float> jitter(0.0f, 0.02f);
  for (Query& q : queries) {
    const IrradianceSample& s = samples[rng() % n];
    for (int a = 0; a < 3; ++a) q.p[a] = s.position[a] + jitter(rng);
  }
  // Same answers: the k-th distance of the first queries agree.
  int disagree = 0;
  for (size_t i = 0; i < 1000; ++i) {
    NearestQuery nq;
    std::memcpy(nq.position, queries[i].p, 12);
    nq.k = k;
    nq.radius2 = 1e18f;
    map->store().findNearest(0, nq, nullptr, nullptr, nullptr);
    uint32_t idx[k];
    float d2[k];
    kd->knnSearch(queries[i].p, k, idx, d2);
    if (std::fabs(nq.radius2 - d2[k - 1]) > 1e-6f * (1 + d2[k - 1])) ++disagree;
  }
  std::printf("k = %d nearest, %zu queries near the surfaces; answers that differ: %d of 1000\n", k,
              queryCount, disagree);

  // Queries per second of search(thread, query) over all queries, spread over the threads.
  auto rate = [&](int threads, auto search) {
    std::atomic<size_t> found{0};
    double t0 = now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        size_t local = 0;
        for (size_t i = static_cast<size_t>(t); i < queryCount; i += static_cast<size_t>(threads))
          local += search(t, queries[i].p);
        found += local;
      });
    }
    for (std::thread& th : pool) th.join();
    double dt = now() - t0;
    if (found.load() != queryCount * k) std::printf("  (found %zu)\n", found.load());
    return queryCount / dt;
  };
  auto runOurs = [&](int threads) {
    return rate(threads, [&](int t, const float* p) {
      NearestQuery nq;
      std::memcpy(nq.position, p, 12);
      nq.k = k;
      nq.radius2 = 1e18f;
      return static_cast<size_t>(map->store().findNearest(t, nq, nullptr, nullptr, nullptr));
    });
  };
  auto runKd = [&](int threads) {
    return rate(threads, [&](int, const float* p) {
      uint32_t idx[k];
      float d2[k];
      return static_cast<size_t>(kd->knnSearch(p, k, idx, d2));
    });
  };
  // One thread: the map set to one thread takes no locks.
  map->setParameters(1, &params, 0);
  // The machine may be shared: the two are run in turns and the best of three counts.
  double ours1 = 0, kd1 = 0, oursN = 0, kdN = 0;
  for (int round = 0; round < 3; ++round) {
    ours1 = std::max(ours1, runOurs(1));
    kd1 = std::max(kd1, runKd(1));
  }
  // All cores: every search holds the map's lock shared with its own thread index.
  map->setParameters(cores, &params, 0);
  for (int round = 0; round < 3; ++round) {
    oursN = std::max(oursN, runOurs(cores));
    kdN = std::max(kdN, runKd(cores));
  }
  std::printf("lookups/s, 1 thread : ours %10.0f   nanoflann %10.0f   ratio %.2f\n", ours1, kd1, ours1 / kd1);
  std::printf("lookups/s, %d threads: ours %10.0f   nanoflann %10.0f   ratio %.2f  (ours scales %.1fx)\n",
              cores, oursN, kdN, oursN / kdN, oursN / ours1);

  deleteDefaultIrradianceMap(map);
  ::unlink(file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<size_t>(std::atoll(argv[i])));
  if (sizes.empty()) sizes = {1000000, 10000000};
  const char* dirEnv = std::getenv("IRRADMAP_BENCH_DIR");
  const std::string dir = dirEnv ? dirEnv : ".";
  // Freed blocks stay with the heap until malloc_trim hands them back, so that the warm
  // loads below really reuse touched memory and the cold ones really do not.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("irradiance-map benchmark, %d cores\n", cores);
  for (size_t n : sizes) runSize(n, dir, cores);
  return 0;
}
