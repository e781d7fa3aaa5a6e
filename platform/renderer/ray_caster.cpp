/*
 * Traces batches of rays against the geometry server on several threads and reports hit counts,
 * timing, server figures and heap use. The three public entry points each build a per-index ray
 * generator and hand it to run, which splits rays into passes, shares each pass among the threads
 * in chunks of 64 through an atomic counter, and calls the server's safePoint once each pass's
 * threads have run. Every ray depends only on its index and the inputs, so results do not depend
 * on which thread takes which chunk.
 */
#include "platform/renderer/ray_caster.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "platform/renderer/pass_threads.h"

namespace lrender {

using LUtils::RayHitRecord;
using LUtils::Vector;

namespace {

// Mixes all 64 input bits so that neighbouring inputs such as consecutive ray indices give
// unrelated outputs; the random generators below chain it to draw several values per ray.
uint64_t splitMix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Keeps the top 24 bits and scales them by 2^-24, giving a float in [0, 1); the largest value is
// 16777215/16777216.
float unitFloat(uint64_t bits) { return static_cast<float>(bits >> 40) * (1.0f / 16777216.0f); }

Vector normalise(const Vector& v) { return v / LUtils::length(v); }

float rayTime(const TraceOptions& o, uint64_t rayIndex) {
  // Also taken when either bound is NaN, since the comparison is then false: every ray gets
  // timeOpen.
  if (!(o.timeClose > o.timeOpen)) return o.timeOpen;
  return o.timeOpen + (o.timeClose - o.timeOpen) * unitFloat(splitMix(rayIndex ^ 0x7157ull));
}

int64_t heapInUse() {
  // glibc figures: uordblks counts bytes allocated in the arenas and hblkhd bytes in mmapped
  // blocks, so their sum is the live allocation.
  const struct mallinfo2 mi = mallinfo2();
  return static_cast<int64_t>(mi.uordblks + mi.hblkhd);
}

// Traces rays 0..count-1 made by make(index, record) in passes, with a safe point between
// passes.
template <class Make>
TraceResult run(GeometryServer& server, int64_t count, const TraceOptions& options, Make&& make) {
  TraceResult result;
  result.rays = count;
  // Sized once up front; each ray writes only its own slot i, so threads never touch the same
  // element.
  if (options.keepHits) result.results.resize(static_cast<size_t>(count));
  const int threads = std::max(1, options.threads);
  const int64_t perPass = std::max(1, options.raysPerPass);
  std::atomic<int64_t> hits{0};
  PassThreads pool(threads);
  const auto start = std::chrono::steady_clock::now();
  // The number of passes is count / perPass rounded up: 100000 rays at 16384 per pass take 7
  // passes, and a count of 0 runs none.
  for (int64_t passStart = 0; passStart < count; passStart += perPass) {
    const int64_t passEnd = std::min(count, passStart + perPass);
    // Restarted at each pass start so that threads never claim rays past this pass's end before
    // the safe point.
    std::atomic<int64_t> next{passStart};
    auto work = [&](int threadIndex) {
      int64_t localHits = 0;
      for (;;) {
        // A thread may claim a chunk starting past passEnd; it then stops, so the overshoot is
        // harmless.
        const int64_t begin = next.fetch_add(64);
        if (begin >= passEnd) break;
        const int64_t end = std::min(passEnd, begin + 64);
        for (int64_t i = begin; i < end; ++i) {
          RayHitRecord ray;
          make(i, ray);
          const bool hit = server.trace(ray, threadIndex);
          if (hit) {
            ++localHits;
            if (options.shade && ray.hitPrimitive) {
              LUtils::ShadeRecord shade;
              ray.hitPrimitive->fillShadeRecord(ray, shade);
              shade.normal = ray.hitPrimitive->getNormal(ray);
            }
          }
          if (options.keepHits) {
            RayHit& h = result.results[static_cast<size_t>(i)];
            h.hit = hit;
            if (hit) {
              h.distance = ray.distance;
              h.hitId = ray.hitId;
              h.u = ray.u;
              h.v = ray.v;
            }
          }
        }
      }
      // Added once per thread per pass rather than per hit, which keeps contention on the shared
      // counter low.
      hits += localHits;
    };
    pool.run(work);
    server.safePoint();
    ++result.passes;
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.hits = hits.load();
  // A zero-length run reports 0 rather than dividing by zero.
  result.raysPerSecond = result.seconds > 0 ? static_cast<double>(count) / result.seconds : 0.0;
  result.server = server.stats();
  result.heapBytes = heapInUse();
  return result;
}

}  // namespace

TraceResult RayCaster::traceCamera(const PinholeCamera& camera, const TraceOptions& options) {
  // Builds an orthonormal camera basis; up is recomputed from right and forward, so camera.up only
  // needs to be non-parallel to the view direction.
  const Vector forward = normalise(camera.target - camera.position);
  const Vector right = normalise(LUtils::cross(forward, camera.up));
  const Vector up = LUtils::cross(right, forward);
  const float scale = std::tan(camera.fovRadians * 0.5f);
  const int w = std::max(1, camera.width), h = std::max(1, camera.height);
  // scale spans the horizontal field of view; multiplying the vertical offset by height/width
  // keeps pixels square.
  const float aspect = static_cast<float>(h) / static_cast<float>(w);
  return run(server_, static_cast<int64_t>(w) * h, options, [&](int64_t i, RayHitRecord& ray) {
    // Rays go in row-major order: with w = 64, i = 130 is pixel x = 2, y = 2.
    const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
    // Aims at pixel centres: with w = 64, x = 0 gives (1/64 - 1) * scale, about -0.984 * scale; y
    // grows downwards because sy is taken from 1.
    const float sx = (2.0f * (static_cast<float>(x) + 0.5f) / static_cast<float>(w) - 1.0f) * scale;
    const float sy =
        (1.0f - 2.0f * (static_cast<float>(y) + 0.5f) / static_cast<float>(h)) * scale * aspect;
    ray.origin = camera.position;
    // The direction is not normalised; its length grows towards the image corners.
    ray.direction = forward + right * sx + up * sy;
    ray.time = rayTime(options, static_cast<uint64_t>(i));
  });
}

TraceResult RayCaster::traceRandom(int64_t count, uint64_t seed, const TraceOptions& options) {
  // An empty box is replaced by the cube from -1 to 1 so that rays still have a target.
  const LUtils::StaticBox box = server_.sceneBox(options.timeOpen);
  Vector lo(-1, -1, -1), hi(1, 1, 1);
  if (!box.isEmpty()) {
    lo = Vector(box.min[0], box.min[1], box.min[2]);
    hi = Vector(box.max[0], box.max[1], box.max[2]);
  }
  const Vector centre = (lo + hi) * 0.5f;
  // The full diagonal, not half of it, so every origin lies outside the box; the floor keeps a
  // single-point box from placing the origins on top of one another.
  const float radius = std::max(LUtils::length(hi - lo), 1e-6f);
  return run(server_, count, options, [&](int64_t i, RayHitRecord& ray) {
    // Seeded from the seed and the index alone, so a given seed always reproduces the same rays.
    uint64_t s = splitMix(seed ^ (static_cast<uint64_t>(i) * 0x2545f4914f6cdd1dull));
    // Origin on a sphere around the box, aimed at a point inside it.
    const float z = 2.0f * unitFloat(s) - 1.0f;
    s = splitMix(s);
    const float phi = 6.2831853f * unitFloat(s);
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const Vector onSphere(r * std::cos(phi), r * std::sin(phi), z);
    Vector target;
    for (int a = 0; a < 3; ++a) {
      s = splitMix(s);
      target[a] = lo[a] + (hi[a] - lo[a]) * unitFloat(s);
    }
    ray.origin = centre + onSphere * radius;
    ray.direction = target - ray.origin;
    ray.time = rayTime(options, static_cast<uint64_t>(i));
  });
}

TraceResult RayCaster::traceRays(const std::vector<RayHitRecord>& rays,
                                 const TraceOptions& options) {
  // Each record is copied whole, including any fields the caller set, and then traced.
  return run(server_, static_cast<int64_t>(rays.size()), options,
             [&](int64_t i, RayHitRecord& ray) { ray = rays[static_cast<size_t>(i)]; });
}

}  // namespace lrender
