// The fur ball of the sample scene (a 320-face icosphere) rendered end to end through the real
// fur plug-in: host scene -> lumofur2009.so -> renderer stand-in -> image, still and with
// motion blur, cold (every hair expanded while tracing), on one thread and on all cores.
// Beside it, the same hairs built directly (the plug-in's primitive linked in, registered with
// a geometry server beside the ball's triangles, camera rays only) and Embree tracing the same
// segments as flat curves.
//
// The end-to-end render is measured with its shadow rays and without them; without them it
// traces the same camera rays against the same geometry (hairs and ball) as the direct run,
// which makes the pair like for like. The runs are interleaved over several rounds.
//
//   furscene_bench [image side (default 512)] [hairs per face...] (default 16 160) [--rounds N (3)]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/maxsdk/loader.h"
#include "platform/maxsdk/lumohost/sample_scene.h"
#include "platform/maxsdk/max.h"
#include "bench/common/embree_curves.h"
#include "platform/renderer/mesh_primitive.h"
#include "platform/renderer/ray_caster.h"
#include "platform/renderer/render_object.h"
#include "platform/renderer/scene_render.h"
#include "plugins/common/frame.h"
#include "plugins/fur/plugin/lumofur_classdesc.h"
#include "plugins/fur/plugin/lumofur_instance.h"
#include "plugins/fur/plugin/lumofur_object.h"

using LUtils::Vector;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor seconds of this process so far, user and system, all threads.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double loadAverage() {
  double l[1] = {0.0};
  return getloadavg(l, 1) == 1 ? l[0] : -1.0;
}

long peakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

class BenchCore final : public LUtils::LumoCore {
 public:
  explicit BenchCore(lrender::GeometryServer& s) : server(s) {}
  LUtils::GeometryRegistry* getGeometryRegistry() override { return &server; }
  lrender::GeometryServer& server;
};

std::vector<LUtils::RayHitRecord> cameraRays(const lrender::SceneRenderStats& st, int side) {
  std::vector<LUtils::RayHitRecord> rays;
  const Vector eye(st.eye[0], st.eye[1], st.eye[2]), target(st.target[0], st.target[1], st.target[2]);
  Vector fwd = target - eye;
  fwd = fwd / LUtils::length(fwd);
  Vector right = LUtils::cross(fwd, Vector(0, 0, 1));
  right = right / LUtils::length(right);
  const Vector up = LUtils::cross(right, fwd);
  const float scale = std::tan(st.fovRadians * 0.5f);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      LUtils::RayHitRecord r;
      r.origin = eye;
      const float sx = (2.0f * (x + 0.5f) / side - 1.0f) * scale, sy = (1.0f - 2.0f * (y + 0.5f) / side) * scale;
      r.direction = fwd + right * sx + up * sy;
      r.direction = r.direction / LUtils::length(r.direction);
      rays.push_back(r);
    }
  return rays;
}


void printServer(const lrender::ServerStats& s) {
  std::printf("    expansions %lld: expand calls %.3f s, children's boxes %.3f s, waiting %.3f s (thread "
              "seconds), flat levels %.3f s; peak geometry %.1f MB\n",
              static_cast<long long>(s.expansions), s.expandSeconds, s.childBoxSeconds, s.waitSeconds, s.flatSeconds,
              static_cast<double>(s.peakReportedBytes) / 1048576.0);
}

// One render through lumohost's path; its rays per second.
double endToEnd(const char* label, Interface* ip, bool blur, bool shadows, int side, int threads,
                lrender::SceneRenderStats* out = nullptr) {
  SetCOREInterface(ip);
  lrender::SceneRenderOptions o;
  o.width = o.height = side;
  o.threads = threads;
  o.motionBlur = blur;
  o.shadows = shadows;
  lrender::RgbImage image;
  lrender::SceneRenderStats st;
  std::string error;
  const double t0 = now(), cpu0 = cpuSeconds();
  if (!lrender::renderScene(ip, o, image, &st, &error)) {
    std::printf("%s: %s\n", label, error.c_str());
    return 0.0;
  }
  std::printf("  end to end %-18s %2d thr: %9.0f rays/s  (%lld rays: %lld shadow; %lld camera hits, %lld on hair)  "
              "compile %.3f s  trace+expand %.3f s  total %.3f s  cpu %.2f s (%.1f cores busy)\n",
              label, threads, st.raysPerSecond, static_cast<long long>(st.rays), static_cast<long long>(st.shadowRays),
              static_cast<long long>(st.cameraHits), static_cast<long long>(st.hairHits), st.compileSeconds,
              st.traceSeconds, now() - t0, cpuSeconds() - cpu0, (cpuSeconds() - cpu0) / std::max(1e-9, now() - t0));
  printServer(st.server);
  if (out) *out = st;
  return st.raysPerSecond;
}

// The same hairs built directly: the plug-in's fur object and instance linked in and driven by
// hand, the ball's triangles registered beside them as the scene walk registers them, the
// scene walk's camera rays traced by the stand-in's ray caster (no shading, no shadow rays).
struct Direct {
  IObjParam ip;
  LumoFur* fur = nullptr;
  INode* furNode = nullptr;
  INode* ball = nullptr;
  std::vector<LUtils::RayHitRecord> rays;
  std::vector<lrender::TriangleData> ballTris;

  Direct(int perFace, const lrender::SceneRenderStats& camera, int side) {
    std::string error;
    SetCOREInterface(&ip);
    buildFurBallScene(&ip, false, &error, perFace);  // the plug-in's fur: only its ball is used
    for (int i = 0; i < ip.GetRootNode()->NumberOfChildren(); ++i)
      if (std::string(ip.GetRootNode()->GetChildNode(i)->GetName()) == "Ball") ball = ip.GetRootNode()->GetChildNode(i);
    fur = static_cast<LumoFur*>(lumoFurClassDesc()->Create(FALSE));
    furNode = ip.CreateObjectNode(fur);
    setFurBallParams(fur->GetParamBlock(0), ball, perFace);
    rays = cameraRays(camera, side);
    LUtils::StaticMeshInfo info;
    info.update(ball, ball->EvalWorldState(0).obj, 0, nullptr, 0);
    const LUtils::Matrix3 tm = LUtils::toMatrix(ball->GetObjectTM(0));
    ballTris.resize(size_t(info.numFaces()));
    for (int f = 0; f < info.numFaces(); ++f)
      for (int k = 0; k < 3; ++k)
        ballTris[size_t(f)].p[k] = tm.pointTransform(info.vertex(static_cast<int>(info.mesh().faces[size_t(f)].v[k])));
  }

  std::unique_ptr<EmbreeCurves> curves;
  double embreeBuild = 0.0;
  double embreeRate = 0.0;   // of the last run
  double warmRate = 0.0;     // of the last run

  double run(int threads) {
    SetCOREInterface(&ip);
    lrender::ServerOptions so;
    so.buildThreads = threads;
    lrender::GeometryServer server(so);
    BenchCore core(server);
    fur->init(ObjectState(fur), furNode, &core);
    fur->renderBegin(0, &core);
    fur->frameBegin(0, &core);
    LUtils::LRenderInstance* inst = fur->newRenderInstance(furNode, &core, 0);
    inst->renderBegin(0, &core);
    inst->frameBegin(0, &core);
    const double t0 = now();
    inst->compileGeometry(&core);
    const double compile = now() - t0;
    lrender::MeshPrimitive<LUtils::StaticBox> ballPrim;
    ballPrim.tris = ballTris;
    server.addStaticPrimitive(&ballPrim, 0, server.registrationKey());
    lrender::RayCaster caster(server);
    lrender::TraceOptions to;
    to.threads = threads;
    to.raysPerPass = 32 * static_cast<int>(std::lround(std::sqrt(static_cast<double>(rays.size()))));  // 32 rows
    const double cpu0 = cpuSeconds();
    lrender::TraceResult r = caster.traceRays(rays, to);
    const double cpu = cpuSeconds() - cpu0;
    std::printf("  direct     %-18s %2d thr: %9.0f rays/s  (%lld rays, %lld hits)  set-up %.3f s  trace+expand %.3f s  "
                "cpu %.2f s (%.1f cores busy)\n",
                "still, fur + ball", threads, r.raysPerSecond, static_cast<long long>(r.rays),
                static_cast<long long>(r.hits), compile, r.seconds, cpu, r.seconds > 0 ? cpu / r.seconds : 0.0);
    printServer(r.server);
    // The same rays again, everything expanded: tracing alone.
    const double warmCpu0 = cpuSeconds();
    const lrender::TraceResult warm = caster.traceRays(rays, to);
    const double warmCpu = cpuSeconds() - warmCpu0;
    warmRate = warm.raysPerSecond;
    std::printf("  direct     %-18s %2d thr: %9.0f rays/s  cpu %.2f s (%.1f cores busy)  flat levels %.3f s\n",
                "  again, warm", threads, warm.raysPerSecond, warmCpu, warm.seconds > 0 ? warmCpu / warm.seconds : 0.0,
                warm.server.flatSeconds - r.server.flatSeconds);
    // Embree over the same strands, traced beside every direct run on as many threads: how
    // well a tracer that only reads scales on the machine at that moment.
    if (!curves) {
      auto* prim = static_cast<LumoFurInstance*>(inst)->primitive;
      std::vector<float> v;
      std::vector<unsigned> ix;
      const int n = prim->getNumKnots();
      std::vector<Vector> k(static_cast<size_t>(n)), a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
      LUtils::StaticFurFace face;
      for (int f = 0; f < 320; ++f) {
        prim->buildFace(f, face);
        for (int h = 0; h < face.hairCount; ++h) {
          if (!prim->generateStrand(face.id, h, face.corners, face.cornerNormals, k.data(), a.data(), b.data()))
            continue;
          const unsigned first = static_cast<unsigned>(v.size() / 4);
          for (int i = 0; i < n; ++i) {
            v.insert(v.end(), {k[size_t(i)].x, k[size_t(i)].y, k[size_t(i)].z,
                               std::sqrt((LUtils::lengthSquared(a[size_t(i)]) + LUtils::lengthSquared(b[size_t(i)])) * 0.5f)});
            if (i + 1 < n) ix.push_back(first + static_cast<unsigned>(i));
          }
        }
      }
      const double e0 = now();
      curves.reset(new EmbreeCurves(v, ix));
      embreeBuild = now() - e0;
    }
    embreeRate = curves->trace(rays, threads);
    std::printf("  Embree     %-18s %2d thr: %9.0f rays/s  (scene build %.3f s)\n", "still, hairs only", threads,
                embreeRate, embreeBuild);
    server.clear();
    inst->frameEnd(&core);
    fur->frameEnd(&core);
    inst->renderEnd(&core);
    fur->deleteRenderInstance(inst);
    fur->renderEnd(&core);
    return r.raysPerSecond;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int side = argc > 1 ? std::max(16, std::atoi(argv[1])) : 512;
  int rounds = 3;
  std::vector<int> perFace;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    perFace.push_back(std::max(1, std::atoi(argv[i])));
  }
  if (perFace.empty()) perFace = {16, 160};
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  PluginLoader loader;
  std::string error;
  if (!loader.load(std::string(LUMO_BENCH_PLUGIN_DIR) + "/lumofur2009.so", &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The plug-in's own objects, linked in for the direct run.
  lumoframe::standardDllMain(lumoModuleOf(lumoFurClassDesc()), DLL_PROCESS_ATTACH);

  for (int pf : perFace) {
    std::printf("fur ball, 320 faces x %d hairs = %d hairs, %dx%d pixels\n", pf, 320 * pf, side, side);
    IObjParam still;
    SetCOREInterface(&still);
    buildFurBallScene(&still, false, &error, pf);
    // The camera of the still render, for the direct runs.
    lrender::SceneRenderStats camera;
    {
      lrender::SceneRenderOptions o;
      o.width = o.height = 16;
      lrender::RgbImage img;
      lrender::renderScene(&still, o, img, &camera, &error);
    }
    Direct direct(pf, camera, side);
    // Interleaved so that the load of a shared machine falls on all of them alike. Camera rays
    // only on both sides is the like-for-like pair; the full render adds a shadow ray per hit.
    // Scaling is shown beside Embree's on the same rays at the same moment: on a shared machine
    // the cores a run gets vary from second to second.
    for (int round = 1; round <= rounds; ++round) {
      std::printf(" round %d (load %.1f)\n", round, loadAverage());
      double cold[2] = {0, 0}, warm[2] = {0, 0}, embree[2] = {0, 0};
      int slot = 0;
      for (int threads : {1, cores}) {
        endToEnd("still, shadows", &still, false, true, side, threads);
        const double e2e = endToEnd("still, camera rays", &still, false, false, side, threads);
        const double d = direct.run(threads);
        cold[slot] = d;
        warm[slot] = direct.warmRate;
        embree[slot] = direct.embreeRate;
        ++slot;
        std::printf("  -> %2d thr: end to end / direct, camera rays both: %.2f\n", threads, d > 0 ? e2e / d : 0.0);
      }
      if (cold[0] > 0 && warm[0] > 0 && embree[0] > 0)
        std::printf("  -> %d thr / 1 thr: direct cold %.2fx, direct warm %.2fx, Embree %.2fx\n", cores,
                    cold[1] / cold[0], warm[1] / warm[0], embree[1] / embree[0]);
    }
    IObjParam blurred;
    SetCOREInterface(&blurred);
    buildFurBallScene(&blurred, true, &error, pf);
    for (int threads : {1, cores}) endToEnd("blur, shadows", &blurred, true, true, side, threads);
    SetCOREInterface(nullptr);
    std::printf("  peak process memory so far: %ld MB\n", peakRssMb());
  }
  return 0;
}
