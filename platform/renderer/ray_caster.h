// A small multi-threaded ray caster over the geometry server: camera rays through a pinhole
// and random rays through the scene's box, traced in passes with a safe point between passes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/renderer/geometry_server.h"
#include "platform/renderer/primitive.h"

namespace lrender {

struct PinholeCamera {
  LUtils::Vector position;
  LUtils::Vector target;
  LUtils::Vector up{0.0f, 0.0f, 1.0f};
  float fovRadians = 0.785398f;  // horizontal
  int width = 64;
  int height = 64;
};

struct TraceOptions {
  int threads = 1;
  int raysPerPass = 16384;      // rays between two safe points
  bool keepHits = false;        // store every ray's hit in TraceResult::hits
  bool shade = false;           // ask the hit for its shade record and normals
  float timeOpen = 0.0f;        // ray times are spread over [timeOpen, timeClose]
  float timeClose = 0.0f;
};

struct RayHit {
  double distance = 0.0;
  int64_t hitId = -1;
  float u = 0.0f, v = 0.0f;
  bool hit = false;
  // The same geometry hit at the same place. Ids are left out: they are handed out in the
  // order primitives first expand, so they differ between runs and regenerations.
  bool operator==(const RayHit& b) const {
    return hit == b.hit && distance == b.distance && u == b.u && v == b.v;
  }
};

struct TraceResult {
  int64_t rays = 0;
  int64_t hits = 0;
  double seconds = 0.0;
  double raysPerSecond = 0.0;
  int passes = 0;
  ServerStats server;        // figures after the last pass
  int64_t heapBytes = 0;     // bytes in use on the process heap after the last pass
  std::vector<RayHit> results;  // per ray, when keepHits is set
};

class RayCaster {
 public:
  explicit RayCaster(GeometryServer& server) : server_(server) {}

  TraceResult traceCamera(const PinholeCamera& camera, const TraceOptions& options);
  // `count` rays from points around the scene's box towards points inside it.
  TraceResult traceRandom(int64_t count, uint64_t seed, const TraceOptions& options);
  TraceResult traceRays(const std::vector<LUtils::RayHitRecord>& rays,
                        const TraceOptions& options);

 private:
  GeometryServer& server_;
};

}  // namespace lrender
