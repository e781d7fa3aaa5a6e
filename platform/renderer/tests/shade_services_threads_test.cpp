// Shade services from many render threads: each thread has its own shade context (with its
// sub-contexts) and photon context; the scene and the callback list are shared and only read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/tests/watchdog.h"
#include "platform/renderer/geometry_server.h"
#include "platform/renderer/shade_services.h"
#include "platform/renderer/tests/mock_primitives.h"

namespace {

using namespace LUtils;

// A unit sphere at (0,0,5), registered statically, blocks straight-up shadow rays from points with
// |x| < 1 at height 0.
struct Occluder {
  lrender::GeometryServer server;
  mock::Sphere sphere;
  Occluder() {
    sphere.centre = Vector(0, 0, 5);
    sphere.radius = 1.0f;
    sphere.id = 1;
    server.addStaticPrimitive(&sphere, 0, server.registrationKey());
  }
};

// A light straight above: one shadow ray from the shade point through a sub-context.
struct TopLight : RenderLightDesc, LRenderLight {
  LRenderLight* getInterface(LightInterfaceId id) override {
    // Both parts of the id must match the render-light id; any other id gets null.
    return id.a == I_RENDER_LIGHT.a && id.b == I_RENDER_LIGHT.b ? this : nullptr;
  }
  void illuminate(Color3& out, ShadeContextEx& ctx, BRDFSampler* brdf) override {
    const Vector dir(0, 0, 1);
    // Each call takes a sub-context and gives it back before returning, so a context's count is
    // zero between pixels.
    SubContext* sub = ctx.spawnSubContext(1, Color3{1, 1, 1}, 8, dir);
    sub->setLight(this);
    HitValues hit;
    sub->traceShadowRay(ctx.point, dir, 100.0, ctx.traceValue, hit);
    const Color3 unshadowed{1, 1, 1};
    // A blocked ray gives black; otherwise the light's full white.
    const Color3 shadowed = hit.hit ? Color3{} : unshadowed;
    brdf->addLightSample(out, ctx, dir, shadowed, unshadowed, 100.0f, 0);
    ctx.releaseSubContext(sub);
  }
  void emitPhotons(PhotonContext& pc, float scale) override {
    // Each call starts four rays straight down from (0,0,10), each with power equal to scale.
    for (int i = 0; i < 4; ++i) {
      pc.power = Color3{scale, scale, scale};
      pc.startRay(Vector(0, 0, 10), Vector(0, 0, -1), pc.random(), 1e6, 1.0f);
    }
  }
};

struct Jitter : AdaptiveColorSampler {
  void sample(Color3& out, double rnd, ShadeContextEx& ctx, SubContext*, int) override {
    out.r = static_cast<float>(rnd);
    // Green comes from the context's own random stream, so it depends on the context's seed and
    // sample index.
    out.g = static_cast<float>(ctx.randomNumber(1));
    out.b = 0.0f;
  }
};

struct Counter : RegionChannelCallback {
  int ch;
  // Atomic because every thread calls dispatch on the shared list at once.
  std::atomic<long> sum{0};
  explicit Counter(int c) : ch(c) {}
  void channelValue(int, int value, const RegionSample&, int) override { sum += value; }
  int channel() const override { return ch; }
};

struct PixelResult {
  Color3 light, adaptive;
  double rnd;
};

PixelResult shadePixel(ShadeContextEx& ctx, TopLight& light, int px) {
  PixelResult r;
  // x = (px % 40) * 0.1 - 2 runs from -2 to 1.9; px 20 gives x = 0 and px 0 gives x = -2.
  ctx.point = Vector(static_cast<float>(px % 40) * 0.1f - 2.0f, 0.0f, 0.0f);
  ctx.normal = Vector(0, 0, 1);
  // Seeding from the pixel alone makes the result depend on px and not on the thread or earlier
  // pixels, which is what lets threaded results be compared with serial ones.
  ctx.seed = static_cast<uint32_t>(px);
  ctx.sampleIndex = 3;
  WhiteBRDF brdf;
  light.getInterface(I_RENDER_LIGHT)->illuminate(r.light, ctx, &brdf);
  Jitter j;
  ctx.runAdaptive(r.adaptive, j, nullptr, 4, 99u);
  r.rnd = ctx.randomNumber(1);
  return r;
}

TEST(ShadeServicesThreads, ShadowRaysSamplersAndCallbacksFromManyThreads) {
  Occluder scene;
  GeometryServerTracer tracer(&scene.server);
  TopLight light;
  Counter materials(CHANNEL_MATERIAL_ID), objects(CHANNEL_OBJECT_ID);
  RegionChannelCallbackList callbacks(1);
  callbacks.append(&materials);
  callbacks.append(&objects);
  const int kPixels = 4000;
  std::vector<PixelResult> serial(kPixels);
  {
    ShadeContextEx ctx;
    ctx.scene = &tracer;
    // The serial run gives the reference every thread must reproduce.
    for (int i = 0; i < kPixels; ++i) serial[i] = shadePixel(ctx, light, i);
  }
  // Shadow: points under the sphere (|x| < 1) are dark, the others lit.
  EXPECT_EQ(serial[20].light.r, 0.0f);   // x = 0
  EXPECT_EQ(serial[0].light.r, 1.0f);    // x = -2
  const int kThreads = 8;
  // Each thread writes only its own result vector and photon recorder.
  std::vector<std::vector<PixelResult>> got(kThreads, std::vector<PixelResult>(kPixels));
  std::vector<PhotonRecorder> recorders(kThreads);
  WatchedThreads threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.start([&, t] {
      ShadeContextEx ctx;
      ctx.scene = &tracer;
      // Thread indices differ, yet the results below must equal the serial ones.
      ctx.threadIndex = t;
      for (int i = 0; i < kPixels; ++i) {
        got[t][i] = shadePixel(ctx, light, i);
        RegionSample s;
        s.materialId = 2;
        s.objectId = 3;
        callbacks.dispatch(s, t);
      }
      // Every sub-context lent during illumination was returned.
      EXPECT_EQ(ctx.subContextsInUse(), 0);
      PhotonContext pc(static_cast<uint32_t>(t), &recorders[t]);
      light.getInterface(I_RENDER_LIGHT)->emitPhotons(pc, 2.0f);
    });
  }
  threads.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPixels; ++i) {
      ASSERT_EQ(got[t][i].light.r, serial[i].light.r);
      ASSERT_EQ(got[t][i].adaptive.r, serial[i].adaptive.r);
      ASSERT_EQ(got[t][i].adaptive.g, serial[i].adaptive.g);
      ASSERT_EQ(got[t][i].rnd, serial[i].rnd);
    }
  // 8 threads x 4000 pixels x material id 2 gives 64000; the object sum is 3 x 32000 = 96000.
  EXPECT_EQ(materials.sum.load(), 2L * kThreads * kPixels);
  EXPECT_EQ(objects.sum.load(), 3L * kThreads * kPixels);
  for (const PhotonRecorder& r : recorders) {
    ASSERT_EQ(r.rays.size(), 4u);
    // emitPhotons was called with scale 2.0, so each ray carries power 2.
    EXPECT_EQ(r.rays[0].power.r, 2.0f);
  }
}

}  // namespace
