// Rays against a fur ball: an icosphere of 320 faces growing 10^4, 10^5 and 10^6 hairs of 8
// knots, traced through the stand-in renderer's geometry server (warm, cold and under a
// memory budget of a quarter of the full size), beside Embree tracing the same segments as
// flat linear curves of the same widths. Also the time of one segment test and the bytes a
// strand really takes against the figures the primitives report.
//
//   hair_bench [max hairs (default 1000000)] [rays per run at 10^4 hairs (default 100000)]
// Each tenfold of hairs traces a third of the rays (the slow runs would take minutes).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "bench/common/embree_curves.h"
#include "platform/renderer/ray_caster.h"
#include "plugins/fur/tests/fur_ball.h"

using LUtils::RayHitRecord;
using LUtils::Vector;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Camera rays over the ball and incoherent rays from a sphere around it to points inside.
std::vector<RayHitRecord> cameraRays(int count) {
  // side is the whole square root of count, so the grid holds side × side rays and drops the
  // remainder: 100000 gives side 316 and 99856 rays.
  const int side = static_cast<int>(std::sqrt(static_cast<double>(count)));
  std::vector<RayHitRecord> rays;
  const Vector eye(0.3f, -4.2f, 1.1f);
  Vector fwd = Vector(0, 0, 0) - eye;
  fwd = fwd / LUtils::length(fwd);
  // right comes from fwd crossed with world z, and up from right crossed with fwd, so right, up
  // and fwd form an orthonormal frame with up leaning towards +z.
  Vector right = LUtils::cross(fwd, Vector(0, 0, 1));
  right = right / LUtils::length(right);
  const Vector up = LUtils::cross(right, fwd);
  // Half the tangent of a 38° field of view; sx and sy below range over [-scale, scale].
  const float scale = std::tan(38.0f * 3.14159265f / 360.0f);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      RayHitRecord r;
      r.origin = eye;
      // Pixel centres mapped to [-1, 1], with sy flipped so that row 0 is the top: for side 316, x
      // = 0 gives 2·0.5/316 − 1 ≈ −0.997.
      const float sx = (2.0f * (x + 0.5f) / side - 1.0f) * scale, sy = (1.0f - 2.0f * (y + 0.5f) / side) * scale;
      // The direction is not normalized; its length is sqrt(1 + sx² + sy²), which grows towards
      // the corners.
      r.direction = fwd + right * sx + up * sy;
      rays.push_back(r);
    }
  return rays;
}

std::vector<RayHitRecord> randomRays(int count, float radius) {
  // The fixed seed makes every call with the same count return the same rays, so Embree and every
  // run of ours see one set.
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  std::vector<RayHitRecord> rays;
  while (static_cast<int>(rays.size()) < count) {
    Vector d(uni(rng), uni(rng), uni(rng));
    const float l = LUtils::length(d);
    // Rejection sampling in the unit ball gives uniform directions; vectors shorter than 0.1 are
    // dropped as well before dividing by their length.
    if (l < 0.1f || l > 1.0f) continue;
    RayHitRecord r;
    // The origin lies on a sphere of 1.5 × radius; radius 1.5 puts it at 2.25 from the centre.
    r.origin = d / l * (radius * 1.5f);
    // The target is uniform in a cube of half-side radius, and the unnormalized direction points
    // from the origin to it.
    r.direction = Vector(uni(rng), uni(rng), uni(rng)) * radius - r.origin;
    rays.push_back(r);
  }
  return rays;
}

struct Segments {
  std::vector<float> vertices;  // x, y, z, radius per knot
  // Each index is the first of a segment's two knots, so a strand of 8 knots gets 7 indices; no
  // index starts at a strand's last knot, so strands never join one another.
  std::vector<unsigned> indices;
  int64_t strands = 0;
};

// Every hair of the fur ball, as the faces generate it.
Segments allSegments(furtest::StaticFurDouble& fur) {
  Segments s;
  const int n = fur.getNumKnots();
  // Knot and side buffers sized once to the knot count and reused for every hair.
  std::vector<Vector> k(n), a(n), b(n);
  LUtils::StaticFurFace face;
  for (size_t f = 0; f < fur.mesh().faces.size(); ++f) {
    fur.buildFace(static_cast<int>(f), face);
    for (int h = 0; h < face.hairCount; ++h) {
      // Hairs the generator rejects are skipped, so strands can be fewer than faces × hairCount.
      if (!fur.generateStrand(face.id, h, face.corners, face.cornerNormals, k.data(), a.data(), b.data())) continue;
      // With 4 floats per knot, the vertex count so far is the index of this strand's first knot.
      const unsigned first = static_cast<unsigned>(s.vertices.size() / 4);
      for (int i = 0; i < n; ++i) {
        s.vertices.insert(s.vertices.end(), {k[i].x, k[i].y, k[i].z,
                                             std::sqrt((LUtils::lengthSquared(a[i]) + LUtils::lengthSquared(b[i])) * 0.5f)});
        if (i + 1 < n) s.indices.push_back(first + i);
      }
      ++s.strands;
    }
  }
  return s;
}


struct Run {
  double raysPerSecond;
  int64_t hits;
  lrender::ServerStats stats;
};

// Each call builds a new server, so a cold run starts with nothing expanded. A warm run traces the
// rays once untimed, and only the second trace is reported. peakOut receives the measured pass's
// peak of reported bytes.
Run traceOurs(furtest::StaticFurDouble& fur, const std::vector<RayHitRecord>& rays, int threads,
              int64_t budget, bool warm, int64_t* peakOut = nullptr) {
  fur.setup();
  lrender::ServerOptions opt;
  opt.memoryBudget = budget;
  lrender::GeometryServer server(opt);
  server.addStaticPrimitive(&fur, 0, server.registrationKey());
  lrender::RayCaster caster(server);
  lrender::TraceOptions to;
  to.threads = threads;
  to.raysPerPass = 1 << 20;
  // The result of this pass is discarded; it only leaves geometry expanded for the measured pass.
  if (warm) caster.traceRays(rays, to);
  const lrender::TraceResult r = caster.traceRays(rays, to);
  if (peakOut) *peakOut = r.server.peakReportedBytes;
  Run run{r.raysPerSecond, r.hits, r.server};
  server.collapseAll();
  return run;
}

// Nanoseconds per intersect call of one static segment line, over rays that hit about half
// the time.
double segmentTestNs(furtest::StaticFurDouble& fur) {
  fur.setup();
  furtest::RecordingServer server;
  // The fur, then face 0, then each of its strands are expanded in that order by hand; a strand's
  // segment lines are walked only after that strand has been expanded.
  fur.expandResource(nullptr, 0, &server);
  LUtils::StaticFurFace& face = fur.faces()[0];
  face.expandResource(nullptr, 0, &server);
  std::vector<LUtils::StaticHairSegmentLine*> segs;
  for (auto* s = face.strands; s; s = s->next) {
    s->expandResource(nullptr, 0, &server);
    for (auto* g = s->segments; g; g = g->next) segs.push_back(g);
  }
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  std::vector<RayHitRecord> rays;
  for (auto* g : segs) {
    RayHitRecord r;
    r.direction = Vector(uni(rng), uni(rng), uni(rng));
    const Vector a = g->strand->sideA[g->knotIndex()];
    // The ray passes the segment's midpoint, offset along sideA by up to twice its length and
    // backed off three direction lengths.
    r.origin = g->axisPoint(0.5f) + a * (2.0f * uni(rng)) - r.direction * 3.0f;
    rays.push_back(r);
  }
  int64_t hits = 0;
  // About two million tests in all, with at least one repetition: 224 segments give 2000000/224 +
  // 1 = 8929 repetitions.
  const int reps = 2000000 / static_cast<int>(segs.size()) + 1;
  const double t0 = now();
  for (int rep = 0; rep < reps; ++rep)
    for (size_t i = 0; i < segs.size(); ++i) {
      // A fresh copy per test, so nothing intersect may write into the record carries over to the
      // next repetition.
      RayHitRecord r = rays[i];
      hits += segs[i]->intersect(r);
    }
  const double ns = (now() - t0) * 1e9 / (static_cast<double>(reps) * segs.size());
  std::printf("  (%lld of %lld tests hit)\n", static_cast<long long>(hits),
              static_cast<long long>(reps) * static_cast<long long>(segs.size()));
  // Collapsed in the reverse order of expansion: strands, face, fur.
  for (auto* s = face.strands; s; s = s->next) s->collapseResource(nullptr, 0, &server);
  face.collapseResource(nullptr, 0, &server);
  fur.collapseResource(nullptr, 0, &server);
  return ns;
}

// Bytes the expanded hair really takes (pool chunks and knot-record blocks) per strand.
void memoryPerStrand(furtest::StaticFurDouble& fur, int64_t strands) {
  fur.setup();
  furtest::RecordingServer server;
  fur.expandResource(nullptr, 0, &server);
  int64_t reported = 0;
  for (int f = 0; f < fur.faceCount(); ++f) {
    auto& face = fur.faces()[f];
    // Only the figures that faces and strands report are summed; the fur's own expansion is left
    // out.
    reported += face.expandResource(nullptr, 0, &server);
    for (auto* s = face.strands; s; s = s->next) reported += s->expandResource(nullptr, 0, &server);
  }
  // Chunks of both pools counted at 65536 bytes each; the pools are reached through the types, so
  // everything they hold at this point is counted.
  const int64_t pools = static_cast<int64_t>(LUtils::StaticHairStrand::pool().chunkCount() +
                                             LUtils::StaticHairSegmentLine::pool().chunkCount()) * 65536;
  // Each knot block counted as 16 bytes plus room for 1000 records.
  const int64_t knots = static_cast<int64_t>(fur.knots.blocks()) * (16 + 1000LL * fur.knots.recordSize());
  std::printf("memory per strand (8 knots, %lld strands, fully expanded): reported %.1f B, really used %.1f B "
              "(pool chunks %.1f + knot blocks %.1f)\n",
              static_cast<long long>(strands), static_cast<double>(reported) / strands,
              static_cast<double>(pools + knots) / strands, static_cast<double>(pools) / strands,
              static_cast<double>(knots) / strands);
  for (int f = 0; f < fur.faceCount(); ++f) {
    auto& face = fur.faces()[f];
    for (auto* s = face.strands; s; s = s->next) s->collapseResource(nullptr, 0, &server);
    face.collapseResource(nullptr, 0, &server);
  }
  fur.collapseResource(nullptr, 0, &server);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t maxHairs = argc > 1 ? std::atoll(argv[1]) : 1000000;
  int rayCount = argc > 2 ? std::atoi(argv[2]) : 100000;
  // Line buffering prints each result line as soon as it is done, during runs that take minutes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // hardware_concurrency may report 0, hence the floor of one thread.
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const furtest::Mesh ball = furtest::icosphere(2, 1.0f);
  TestFurParams params = furtest::furBallParams();
  params.thickness = 0.004f;
  std::printf("fur ball: %zu faces, 8 knots per hair; %d cores\n", ball.faces.size(), cores);
  {
    // The segment test always uses 32 hairs per face, whatever the maximum.
    furtest::StaticFurDouble fur(ball, params, 32);
    std::printf("one static segment test: %.1f ns\n", segmentTestNs(fur));
  }
  for (int64_t hairs = 10000; hairs <= maxHairs; hairs *= 10) {
    // Whole division: 10000 / 320 = 31 per face, i.e. 9920 hairs, so the heading prints the
    // counted strands.
    const int perFace = static_cast<int>(hairs / static_cast<int64_t>(ball.faces.size()));
    furtest::StaticFurDouble fur(ball, params, perFace);
    fur.setup();
    const Segments segs = allSegments(fur);
    std::printf("\n== %lld hairs (%d per face), %zu segments, %d rays per run\n", static_cast<long long>(segs.strands),
                perFace, segs.indices.size(), rayCount);
    memoryPerStrand(fur, segs.strands);
    double t0 = now();
    const EmbreeCurves embree(segs.vertices, segs.indices);
    std::printf("Embree scene build: %.2f s\n", now() - t0);
    // Both ray sets are built once per hair count and shared by Embree and all three runs of ours.
    const std::vector<RayHitRecord> sets[2] = {cameraRays(rayCount), randomRays(rayCount, 1.5f)};
    const char* names[2] = {"camera", "random"};
    int64_t peak = 0;
    for (int set = 0; set < 2; ++set) {
      // With one core the same single-thread line is measured twice.
      for (int threads : {1, cores}) {
        int64_t eh = 0;
        const double e = embree.trace(sets[set], threads, &eh);
        const Run warm = traceOurs(fur, sets[set], threads, INT64_MAX, true, &peak);
        const Run cold = traceOurs(fur, sets[set], threads, INT64_MAX, false);
        // The budget is a quarter of the peak that the warm run has just reported, so the warm run
        // must come first.
        const Run budget = traceOurs(fur, sets[set], threads, peak / 4, false);
        std::printf("%-6s %d thr: Embree %9.0f rays/s (%lld hits) | ours warm %9.0f (%.2f of Embree, %lld hits), "
                    "cold %9.0f, budget 1/4 %9.0f (%lld collapses)\n",
                    names[set], threads, e, static_cast<long long>(eh), warm.raysPerSecond, warm.raysPerSecond / e,
                    static_cast<long long>(warm.hits), cold.raysPerSecond, budget.raysPerSecond,
                    static_cast<long long>(budget.stats.collapses));
      }
    }
    // Ray counts fall 100000, 33333, 11111 and never go below 1000.
    rayCount = std::max(1000, rayCount / 3);
  }
  return 0;
}
