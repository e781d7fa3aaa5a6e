// The fur ball of the sample scene (a 320-face icosphere) rendered end to end through the real
// fur plug-in: host scene -> lumofur2009.so -> renderer stand-in -> image, still and with
// motion blur, cold (every hair expanded while tracing), on one thread and on all cores.
// Beside it, the same hairs built directly (the plug-in's primitive linked in, registered with
// a geometry server, camera rays only) and Embree tracing the same segments as flat curves.
//
//   furscene_bench [image side (default 512)] [hairs per face...] (default 16 160)
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/maxsdk/loader.h"
#include "platform/maxsdk/lumohost/sample_scene.h"
#include "platform/maxsdk/max.h"
#include "bench/common/embree_curves.h"
#include "platform/renderer/ray_caster.h"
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


void endToEnd(const char* label, Interface* ip, bool blur, int side, int threads) {
  lrender::SceneRenderOptions o;
  o.width = o.height = side;
  o.threads = threads;
  o.motionBlur = blur;
  lrender::RgbImage image;
  lrender::SceneRenderStats st;
  std::string error;
  const double t0 = now();
  if (!lrender::renderScene(ip, o, image, &st, &error)) {
    std::printf("%s: %s\n", label, error.c_str());
    return;
  }
  std::printf("  end to end %-7s %2d thr: %9.0f rays/s  (%lld rays, %lld hair hits)  compile %.3f s  "
              "trace+expand %.3f s  total %.3f s  expansions %lld  peak geometry %.1f MB\n",
              label, threads, st.raysPerSecond, static_cast<long long>(st.rays), static_cast<long long>(st.hairHits),
              st.compileSeconds, st.traceSeconds, now() - t0, static_cast<long long>(st.server.expansions),
              static_cast<double>(st.server.peakReportedBytes) / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int side = argc > 1 ? std::max(16, std::atoi(argv[1])) : 512;
  std::vector<int> perFace;
  for (int i = 2; i < argc; ++i) perFace.push_back(std::max(1, std::atoi(argv[i])));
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
    lrender::SceneRenderStats camera;
    {
      IObjParam ip;
      SetCOREInterface(&ip);
      buildFurBallScene(&ip, false, &error, pf);
      for (int threads : {1, cores}) endToEnd("still", &ip, false, side, threads);
      // The camera of the still render, for the direct runs.
      lrender::SceneRenderOptions o;
      o.width = o.height = 16;
      lrender::RgbImage img;
      lrender::renderScene(&ip, o, img, &camera, &error);
      SetCOREInterface(nullptr);
    }
    {
      IObjParam ip;
      SetCOREInterface(&ip);
      buildFurBallScene(&ip, true, &error, pf);
      for (int threads : {1, cores}) endToEnd("blur", &ip, true, side, threads);
      SetCOREInterface(nullptr);
    }

    // The same hairs built directly: the fur object and instance linked in, camera rays only.
    IObjParam ip;
    SetCOREInterface(&ip);
    buildFurBallScene(&ip, false, &error, pf);  // the plug-in's fur: only its ball is used
    INode* ball = nullptr;
    for (int i = 0; i < ip.GetRootNode()->NumberOfChildren(); ++i)
      if (std::string(ip.GetRootNode()->GetChildNode(i)->GetName()) == "Ball") ball = ip.GetRootNode()->GetChildNode(i);
    auto* fur = static_cast<LumoFur*>(lumoFurClassDesc()->Create(FALSE));
    INode* furNode = ip.CreateObjectNode(fur);
    setFurBallParams(fur->GetParamBlock(0), ball, pf);
    const std::vector<LUtils::RayHitRecord> rays = cameraRays(camera, side);
    for (int threads : {1, cores}) {
      lrender::GeometryServer server;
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
      lrender::RayCaster caster(server);
      lrender::TraceOptions to;
      to.threads = threads;
      lrender::TraceResult r = caster.traceRays(rays, to);
      std::printf("  direct     still   %2d thr: %9.0f rays/s  (%lld rays, %lld hits)  set-up %.3f s  "
                  "trace+expand %.3f s  expansions %lld  peak geometry %.1f MB\n",
                  threads, r.raysPerSecond, static_cast<long long>(r.rays), static_cast<long long>(r.hits), compile,
                  r.seconds, static_cast<long long>(r.server.expansions),
                  static_cast<double>(r.server.peakReportedBytes) / 1048576.0);
      // Embree over the same strands.
      if (threads == 1) {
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
        EmbreeCurves embree(v, ix);
        const double build = now() - e0;
        for (int et : {1, cores})
          std::printf("  Embree     still   %2d thr: %9.0f rays/s  (scene build %.3f s)\n", et, embree.trace(rays, et), build);
      }
      server.clear();
      inst->frameEnd(&core);
      fur->frameEnd(&core);
      inst->renderEnd(&core);
      fur->deleteRenderInstance(inst);
      fur->renderEnd(&core);
    }
    SetCOREInterface(nullptr);
    std::printf("  peak process memory so far: %ld MB\n", peakRssMb());
  }
  return 0;
}
