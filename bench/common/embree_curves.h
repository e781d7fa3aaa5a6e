// The benchmarks' peer for hair: Embree tracing flat linear curves, the same segments our
// renderer traces, rays shared out in blocks of 64 over the given threads.
#pragma once

#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/renderer/primitive.h"

class EmbreeCurves {
 public:
  // `vertices`: x, y, z, radius per knot; `indices`: the first knot of each segment.
  EmbreeCurves(const std::vector<float>& vertices, const std::vector<unsigned>& indices) {
    device_ = rtcNewDevice(nullptr);
    scene_ = rtcNewScene(device_);
    RTCGeometry g = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_FLAT_LINEAR_CURVE);
    auto* v = static_cast<float*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT4, 16, vertices.size() / 4));
    std::copy(vertices.begin(), vertices.end(), v);
    auto* ix = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT, 4, indices.size()));
    std::copy(indices.begin(), indices.end(), ix);
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene_, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(scene_);
  }
  ~EmbreeCurves() {
    rtcReleaseScene(scene_);
    rtcReleaseDevice(device_);
  }
  EmbreeCurves(const EmbreeCurves&) = delete;
  EmbreeCurves& operator=(const EmbreeCurves&) = delete;

  // Rays per second on the given threads; the rays that hit counted into `hits` when given.
  double trace(const std::vector<LUtils::RayHitRecord>& rays, int threads, int64_t* hits = nullptr) const {
    std::atomic<int64_t> next{0}, h{0};
    const auto t0 = std::chrono::steady_clock::now();
    auto work = [&] {
      RTCIntersectContext ctx;
      rtcInitIntersectContext(&ctx);
      int64_t local = 0;
      for (;;) {
        const int64_t begin = next.fetch_add(64);
        if (begin >= static_cast<int64_t>(rays.size())) break;
        const int64_t end = std::min<int64_t>(static_cast<int64_t>(rays.size()), begin + 64);
        for (int64_t i = begin; i < end; ++i) {
          const LUtils::RayHitRecord& r = rays[size_t(i)];
          RTCRayHit rh{};
          rh.ray.org_x = r.origin.x;
          rh.ray.org_y = r.origin.y;
          rh.ray.org_z = r.origin.z;
          rh.ray.dir_x = r.direction.x;
          rh.ray.dir_y = r.direction.y;
          rh.ray.dir_z = r.direction.z;
          rh.ray.tfar = 1e30f;
          rh.ray.mask = 0xffffffffu;
          rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
          rtcIntersect1(scene_, &ctx, &rh);
          if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID) ++local;
        }
      }
      h += local;
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    if (hits) *hits = h.load();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return static_cast<double>(rays.size()) / seconds;
  }

 private:
  RTCDevice device_ = nullptr;
  RTCScene scene_ = nullptr;
};
