/*
 * Renders a host scene into an 8-bit RGB image and encodes images as PNG. renderScene checks the
 * options, then walks every node under the root. Render objects get begun once and hand out one
 * instance per node, and plain meshes become triangle primitives. All of these are compiled into
 * one GeometryServer. A camera is built to frame the scene's box, or a lens camera's render part
 * is used when the scene has one. Pixels are traced in passes of rows across PassThreads, each
 * pass followed by a server safe point. The function then ends frames and renders in reverse
 * order, with the server cleared before instances are deleted.
 */
#include "platform/renderer/scene_render.h"

#include "platform/renderer/lumo_camera.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "platform/renderer/environment_light.h"
#include "platform/renderer/host_shade_context.h"
#include "platform/renderer/mesh_primitive.h"
#include "platform/renderer/pass_threads.h"
#include "platform/renderer/render_object.h"
#include "platform/renderer/scene_lights.h"

namespace lrender {

using LUtils::Vector;

namespace {

// Passes the one GeometryServer to every render object and instance that receives &core, so all
// geometry they register lands in the server that traces the rays.
class SceneCore final : public LUtils::LumoCore {
 public:
  explicit SceneCore(GeometryServer& s) : server(s) {}
  LUtils::GeometryRegistry* getGeometryRegistry() override { return &server; }
  GeometryServer& server;
};

// Depth-first and children only: the root itself is never added, and each child comes before its
// own descendants.
void collectNodes(INode* node, std::vector<INode*>& out) {
  for (int i = 0; i < node->NumberOfChildren(); ++i) {
    INode* c = node->GetChildNode(i);
    out.push_back(c);
    collectNodes(c, out);
  }
}

// Integer bit mixer, so that neighbouring pixel indices give unrelated values for jitter and lens
// samples.
uint32_t hash32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// A zero-length vector comes back unchanged rather than divided by zero.
Vector normalize(const Vector& v) {
  const float len = LUtils::length(v);
  return len > 0 ? v / len : v;
}

// The renderer's shading of a hit on a render instance (its nodes carry no materials): hair
// under the one light, a soft wrapped diffuse term and a broad highlight around the mirror
// direction; `lit` is what the shadow ray let through. The colour runs from dark at the root
// to light at the tip by the position along the hair that the hit's shade data hands out as W
// of map channel 1.
class HairShader final : public LUtils::HitShader {
 public:
  HairShader(const Vector& light, float lit) : light_(light), lit_(lit) {}
  void shadeHit(LUtils::LumoContext& ctx, LUtils::LRenderInstance&, int) const override {
    const Vector& n = ctx.normal;
    const float ndl = LUtils::dot(n, light_);
    // Wrapped diffuse: ndl = -0.5 gives 0, ndl = 0 gives 1/3 and ndl = 1 gives 1, so light reaches
    // a little past the terminator.
    const float diffuse = std::max(0.0f, (ndl + 0.5f) / 1.5f);
    // The direction halfway between the light and the eye (the reverse of the view ray); the
    // highlight peaks where the normal lines up with it.
    const Vector hv = normalize(light_ - ctx.direction);
    const float highlight = std::pow(std::max(0.0f, LUtils::dot(n, hv)), 24.0f) * 0.35f;
    float along = 0.7f;
    Vector uvw[3];
    LUtils::ShadeData* data = ctx.shadeRecord.shadeData;
    // Without shade data or map channel 1 the colour stays at 0.7 of the way from root to tip; W
    // is clamped to [0, 1].
    if (data && data->getTexCoords(uvw, 1, ctx)) along = std::min(1.0f, std::max(0.0f, uvw[0].z));
    const float root[3] = {0.30f, 0.17f, 0.08f}, tip[3] = {0.80f, 0.58f, 0.34f};
    float c[3];
    for (int i = 0; i < 3; ++i) {
      const float base = root[i] + (tip[i] - root[i]) * along;
      // The ambient floor of 0.22 keeps shadowed hair visible. For example, at the root with lit 0
      // the red is 0.30 * 0.22 = 0.066, and the highlight drops out entirely.
      c[i] = base * (0.22f + 0.78f * diffuse * lit_) + highlight * lit_;
    }
    ctx.color = Vector(c[0], c[1], c[2]);
  }

 private:
  Vector light_;
  float lit_;
};

// Pinhole camera: fwd, right and up are unit axes, and scale is tan of half the horizontal field
// of view.
struct Camera {
  Vector eye, fwd, right, up;
  float scale = 0.0f;
};

}  // namespace

// Every path past option checking ends everything it began before returning, and stats are written
// even when the empty scene box makes it fail.
bool renderScene(Interface* ip, const SceneRenderOptions& o, RgbImage& image, SceneRenderStats* statsOut,
                 std::string* error, std::vector<ElementImage>* elementImages) {
  auto fail = [&](const std::string& m) {
    if (error) *error = m;
    return false;
  };
  if (!ip) return fail("no scene");
  if (o.width < 1 || o.height < 1 || o.width > 16384 || o.height > 16384)
    return fail("the resolution must be 1 to 16384 pixels a side");
  if (o.threads < 1 || o.threads > 1024) return fail("threads must be 1 to 1024");
  if (o.geometrySamples < 1 || o.geometrySamples > 64) return fail("geometry samples must be 1 to 64");
  if (o.pixelSamples < 0 || o.pixelSamples > 256) return fail("pixel samples must be 0 to 256");
  // Written as a negated range test so that NaN is rejected as well.
  if (!(o.shutterFrames >= 0.0 && o.shutterFrames <= 100.0)) return fail("the shutter must be 0 to 100 frames");
  if (o.memoryBudget < 0) return fail("the memory budget must not be negative");

  SceneRenderStats stats;
  ServerOptions so;
  so.memoryBudget = o.memoryBudget;
  so.hostile = o.hostile;
  so.buildThreads = o.threads;
  GeometryServer server(so);
  SceneCore core(server);
  const TimeValue t = o.time;
  core.motionBlur = o.motionBlur;
  core.shutterOpen = t;
  // Frames are converted to ticks at 160 a frame, so the default 0.5 frames closes the shutter 80
  // ticks after t.
  core.shutterClose = o.motionBlur ? t + o.shutterFrames * 160.0 : t;
  core.geometrySamples = o.geometrySamples;
  const auto start = std::chrono::steady_clock::now();

  // Render begin: one render object per scene object, one instance per node.
  std::vector<INode*> nodes;
  collectNodes(ip->GetRootNode(), nodes);
  std::vector<LUtils::LRenderObject*> objects;
  struct Inst {
    LUtils::LRenderObject* object;
    LUtils::LRenderInstance* instance;
  };
  std::vector<Inst> instances;
  std::vector<std::unique_ptr<MeshPrimitive<LUtils::StaticBox>>> staticMeshes;
  std::vector<std::unique_ptr<MeshPrimitive<LUtils::MovingBox>>> movingMeshes;
  std::map<LUtils::LRenderObject*, bool> begun;
  // The G-buffer ids of the nodes whose instances shade their own hits.
  std::map<const LUtils::Shadeable*, int> shadeableIds;
  int index = 0;
  // The first camera whose object hands out a render part shoots the camera rays.
  LUtils::LumoCamera* lensCamera = nullptr;
  INode* lensCameraNode = nullptr;
  for (INode* node : nodes) {
    ObjectState os = node->EvalWorldState(t);
    Object* obj = os.obj;
    if (!obj) continue;
    if (auto* lc = static_cast<LUtils::LumoCamera*>(obj->GetInterface(ULONG(LUtils::I_LUMO_CAMERA)))) {
      if (!lensCamera) {
        lensCamera = lc;
        lensCameraNode = node;
      }
      continue;
    }
    if (auto* ro = static_cast<LUtils::LRenderObject*>(obj->GetInterface(LUtils::I_RENDER_OBJECT))) {
      // Several nodes can share one render object; the map ensures init and renderBegin run once
      // per object, while each node still gets its own instance.
      if (!begun[ro]) {
        begun[ro] = true;
        ro->init(os, node, &core);
        ro->renderBegin(t, &core);
        objects.push_back(ro);
      }
      LUtils::LRenderInstance* inst = ro->newRenderInstance(node, &core, index++);
      if (!inst) continue;
      // Keyed by the shading part so that a hit's ShadeRecord::shadeable can be mapped back to its
      // node's G-buffer id in sampleIds.
      if (LUtils::Shadeable* part = inst->shadeablePart()) shadeableIds[part] = static_cast<int>(node->GetGBufID());
      inst->renderBegin(t, &core);
      // Instances are chained in node order through next; the last one's next is left as the
      // instance set it.
      if (!instances.empty()) instances.back().instance->next = inst;
      instances.push_back({ro, inst});
      continue;
    }
    if (!obj->CanConvertToType(triObjectClassID)) continue;
    // An ordinary mesh, placed at the shutter's open and close.
    LUtils::StaticMeshInfo info;
    info.update(node, obj, t, &core, 0);
    if (!info.valid() || info.numFaces() == 0) continue;
    const LUtils::Matrix3 tm0 = LUtils::toMatrix(node->GetObjectTM(static_cast<TimeValue>(core.shutterOpen)));
    const LUtils::Matrix3 tm1 = LUtils::toMatrix(node->GetObjectTM(static_cast<TimeValue>(core.shutterClose)));
    std::vector<TriangleData> tris(size_t(info.numFaces()));
    for (int f = 0; f < info.numFaces(); ++f)
      for (int k = 0; k < 3; ++k) {
        const Vector p = info.vertex(static_cast<int>(info.mesh().faces[size_t(f)].v[k]));
        tris[size_t(f)].p[k] = tm0.pointTransform(p);
        // v holds the displacement from shutter open to close, not a second position; it is zero
        // without motion blur.
        tris[size_t(f)].v[k] = o.motionBlur ? tm1.pointTransform(p) - tris[size_t(f)].p[k] : Vector();
        tris[size_t(f)].objectId = static_cast<int>(node->GetGBufID());
        // The mesh's zero-based material id plus one, so 0 is left for samples that hit nothing.
        tris[size_t(f)].materialId = info.mesh().faces[size_t(f)].getMatID() + 1;
      }
    if (o.motionBlur) {
      movingMeshes.emplace_back(new MeshPrimitive<LUtils::MovingBox>);
      movingMeshes.back()->tris = std::move(tris);
    } else {
      staticMeshes.emplace_back(new MeshPrimitive<LUtils::StaticBox>);
      staticMeshes.back()->tris = std::move(tris);
    }
  }

  // Frame begin and compile.
  for (auto* ro : objects) ro->frameBegin(t, &core);
  for (auto& i : instances) i.instance->frameBegin(t, &core);
  // Instances compile their geometry only after every object and instance has had frameBegin;
  // plain meshes are registered after that.
  for (auto& i : instances) i.instance->compileGeometry(&core);
  for (auto& m : staticMeshes) server.addStaticPrimitive(m.get(), 0, server.registrationKey());
  for (auto& m : movingMeshes) server.addMovingPrimitive(m.get(), 0, server.registrationKey());
  stats.renderObjects = static_cast<int>(objects.size());
  stats.renderInstances = static_cast<int>(instances.size());
  stats.meshes = static_cast<int>(staticMeshes.size() + movingMeshes.size());

  // The camera frames the scene's box at the middle of the shutter.
  LUtils::StaticBox box = server.sceneBox(o.motionBlur ? 0.5f : 0.0f);
  bool ok = !box.isEmpty();
  Camera cam;
  float radius = 1.0f;
  if (ok) {
    const Vector lo(box.min[0], box.min[1], box.min[2]), hi(box.max[0], box.max[1], box.max[2]);
    const Vector center = (lo + hi) * 0.5f;
    // Half the box diagonal: the radius of a sphere that encloses the box. A zero, NaN or infinite
    // value falls back to 1.
    radius = LUtils::length(hi - lo) * 0.5f;
    if (!(radius > 0.0f) || !std::isfinite(radius)) radius = 1.0f;
    const Vector dir = normalize(Vector(0.25f, -1.0f, 0.45f));
    const float fov = 40.0f * 3.14159265f / 180.0f;
    cam.scale = std::tan(fov * 0.5f);
    // At radius / sin(half fov) the bounding sphere just touches the view cone; 0.8 moves closer
    // so the scene fills the frame. For radius 10 and a 40 degree field: 10 / 0.342 * 0.8 ≈ 23.4.
    cam.eye = center + dir * (radius / std::sin(fov * 0.5f) * 0.8f);
    cam.fwd = normalize(center - cam.eye);
    // Z is taken as up; dir has x and y components, so fwd is never parallel to z and the cross
    // product is non-zero.
    cam.right = normalize(LUtils::cross(cam.fwd, Vector(0, 0, 1)));
    cam.up = LUtils::cross(cam.right, cam.fwd);
    for (int i = 0; i < 3; ++i) {
      stats.eye[i] = cam.eye[i];
      stats.target[i] = center[i];
    }
    stats.fovRadians = fov;
  }
  // A physical camera in the scene: its render part is driven as the renderer drives it
  // (render begin, frame begin, rays per sample, render end). The stand-in's lighting has no
  // physical units, so of its colour multiplier only the white balance (normalised to a mean
  // of 1) is applied, with the per-sample vignetting.
  LUtils::LumoRenderer lensRenderer;
  float balance[3] = {1.0f, 1.0f, 1.0f};
  if (ok && lensCamera) {
    auto& f = lensRenderer.frame;
    f.time = t;
    f.width = o.width;
    f.height = o.height;
    f.pixelAspect = 1.0f;
    const ::Matrix3 tm = lensCameraNode->GetNodeTM(t);
    // Normalising the rotation rows strips the node's scale, so the camera-to-world matrix keeps
    // only rotation and position.
    for (int r = 0; r < 3; ++r) f.cameraToWorld.row[r] = normalize(Vector(tm.GetRow(r).x, tm.GetRow(r).y, tm.GetRow(r).z));
    f.cameraToWorld.row[3] = Vector(tm.GetRow(3).x, tm.GetRow(3).y, tm.GetRow(3).z);
    const LUtils::Matrix3& c = f.cameraToWorld;
    // Transposed rotation with a translation of minus the position dotted with each axis. This is
    // the inverse only while the normalised rows are orthogonal.
    f.worldToCamera.row[0] = Vector(c.row[0].x, c.row[1].x, c.row[2].x);
    f.worldToCamera.row[1] = Vector(c.row[0].y, c.row[1].y, c.row[2].y);
    f.worldToCamera.row[2] = Vector(c.row[0].z, c.row[1].z, c.row[2].z);
    f.worldToCamera.row[3] = Vector(-LUtils::dot(c.row[3], c.row[0]), -LUtils::dot(c.row[3], c.row[1]),
                                    -LUtils::dot(c.row[3], c.row[2]));
    f.blurStart = core.shutterOpen;
    f.blurEnd = core.shutterClose;
    lensRenderer.settings.motionBlurSamples = 3;
    lensCamera->renderBegin(&lensRenderer);
    lensCamera->frameBegin(&lensRenderer);
    float m[3];
    lensCamera->getColorMultiplier(m);
    // For example, a multiplier of (2, 1, 3) has mean 2 and gives a balance of (1, 0.5, 1.5); a
    // zero or non-finite mean leaves white.
    const float mean = (m[0] + m[1] + m[2]) / 3.0f;
    if (mean > 0.0f && std::isfinite(mean))
      for (int i = 0; i < 3; ++i) balance[i] = m[i] / mean;
    for (int i = 0; i < 3; ++i) stats.eye[i] = c.row[3][i];
    stats.fovRadians = f.fov;
  }
  stats.compileSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  SceneElements elements;
  // Elements are only begun when the scene could be framed and the caller asked for element
  // images; otherwise active() stays false.
  if (ok && elementImages) elements.begin(ip, t, o.width, o.height);

  image.width = o.width;
  image.height = o.height;
  image.rgb.assign(size_t(o.width) * size_t(o.height) * 3, 0);
  if (ok) {
    // For example, with pixelSamples 0, no motion blur and a depth-of-field camera with 8
    // subdivisions, samples becomes max(1, 8) = 8.
    int samples = o.pixelSamples > 0 ? o.pixelSamples : (o.motionBlur ? 4 : 1);
    // Depth of field through the camera: as many samples as its subdivisions, by default.
    if (lensCamera && o.pixelSamples == 0 && lensRenderer.settings.depthOfField)
      samples = std::max(samples, std::min(256, std::max(1, lensRenderer.settings.subdivs[0])));
    // Rays that leave the scene take the environment map when the scene uses one.
    Texmap* env = ip->GetUseEnvironmentMap() ? ip->GetEnvironmentMap() : nullptr;
    if (env) {
      Interval envValid = FOREVER;
      env->Update(o.time, envValid);
    }
    const Vector light = normalize(Vector(-0.45f, -0.55f, 0.75f));
    // Light objects in the scene light it instead of the fixed light (their descriptors are
    // made and updated here, once, and freed after the frame).
    SceneLights sceneLights;
    sceneLights.begin(nodes, t);
    stats.lights = sceneLights.count();
    const LUtils::GeometryServerTracer shadowTracer(&server);
    // The offset scales with the scene, so a scene of radius 10 offsets shadow rays by 0.001.
    const float eps = radius * 1e-4f;
    // Counts per thread, summed at the end: shared counters would bounce between the cores.
    struct alignas(64) Tally {
      int64_t rays = 0, shadowRays = 0, hits = 0, hairHits = 0;
    };
    std::vector<Tally> tally(static_cast<size_t>(o.threads));
    const auto traceStart = std::chrono::steady_clock::now();
    // The ids a sample carries to the render elements: 0, 0 where it hits nothing.
    const bool wantIds = elements.active();
    // Every mesh this function registers is either all moving or all static, matching
    // o.motionBlur, which is why that flag picks the cast for triangle hits.
    auto sampleIds = [&](const LUtils::RayHitRecord& ray, const LUtils::ShadeRecord& rec, int ids[2]) {
      if (rec.shadeable) {
        auto it = shadeableIds.find(rec.shadeable);
        ids[0] = it != shadeableIds.end() ? it->second : 0;
        ids[1] = 0;
      } else if (ray.hitPrimitive && ray.hitPrimitive->getPrimitiveType() == kTriangleType) {
        const TriangleData* d = o.motionBlur
                                    ? static_cast<const TrianglePrimitive<LUtils::MovingBox>*>(ray.hitPrimitive)->data
                                    : static_cast<const TrianglePrimitive<LUtils::StaticBox>*>(ray.hitPrimitive)->data;
        ids[0] = d->objectId;
        ids[1] = d->materialId;
      }
    };
    auto shadeSample = [&](int x, int y, int s, int thread, float out[3], float weight[3], int ids[2]) {
      ids[0] = ids[1] = 0;
      // The hash depends only on the pixel, so every sample of a pixel shares one jitter. Its top
      // 24 bits are scaled into [0, 1).
      const uint32_t h = hash32(static_cast<uint32_t>(y * o.width + x) * 2654435761u + 17u);
      const float jitter = static_cast<float>(h >> 8) * (1.0f / 16777216.0f);
      // Stratified over the shutter: with 4 samples, sample 2 and jitter 0.5 give time (2 + 0.5) /
      // 4 = 0.625.
      const float time = o.motionBlur ? (static_cast<float>(s) + jitter) / static_cast<float>(samples) : 0.0f;
      // Pixel centres map into [-1, 1] times scale. For example, x = 0 at width 256 gives -0.996 *
      // scale. Y is flipped so row 0 is the top, and it is scaled by height / width so that the
      // field of view stays horizontal.
      const float sx = (2.0f * (static_cast<float>(x) + 0.5f) / static_cast<float>(o.width) - 1.0f) * cam.scale;
      const float sy = (1.0f - 2.0f * (static_cast<float>(y) + 0.5f) / static_cast<float>(o.height)) * cam.scale *
                       static_cast<float>(o.height) / static_cast<float>(o.width);
      LUtils::RayHitRecord ray;
      ray.origin = cam.eye;
      ray.direction = normalize(cam.fwd + cam.right * sx + cam.up * sy);
      ray.time = time;
      if (lensCamera) {
        // Lens coordinates u and v come from the pixel hash mixed with the sample index, so each
        // sample takes a different point on the aperture.
        const uint32_t hs = hash32(h ^ (static_cast<uint32_t>(s) * 0x9e3779b9u + 0x51u));
        const float u = static_cast<float>(hs >> 8) * (1.0f / 16777216.0f);
        const float v = static_cast<float>(hash32(hs) >> 8) * (1.0f / 16777216.0f);
        float r[6];
        double nearDist = 0.0, farDist = 1e18;
        float color[3] = {1.0f, 1.0f, 1.0f};
        // When the camera gives no ray the sample adds black with the weight left at 1 and ids
        // left at 0.
        if (!lensCamera->getScreenRay(x + 0.5, y + 0.5, time, u, v, r, &nearDist, &farDist, nullptr, color)) {
          out[0] = out[1] = out[2] = 0.0f;  // no ray for this sample
          return;
        }
        ray.origin = Vector(r[0], r[1], r[2]);
        ray.direction = Vector(r[3], r[4], r[5]);
        ray.rangeStart = nearDist;
        ray.rangeEnd = farDist;
        // The per-sample vignetting colour, times the balance, is multiplied into this sample's
        // contribution by the pixel loop.
        for (int i = 0; i < 3; ++i) weight[i] = color[i] * balance[i];
      }
      Tally& counts = tally[static_cast<size_t>(thread)];
      ++counts.rays;
      if (!server.trace(ray, thread)) {
        if (env) {
          LUtils::ShadeContextEx rc;
          rc.time = time;
          rc.threadIndex = thread;
          rc.discWeight = 1.0f;
          LUtils::RendererHostShadeContext sc(&rc);
          sc.view = Point3(ray.direction.x, ray.direction.y, ray.direction.z);
          const AColor c = env->EvalColor(sc);
          out[0] = c.r;
          out[1] = c.g;
          out[2] = c.b;
          return;
        }
        // Background gradient when there is no environment map: 0.10 at the top row rising towards
        // 0.24 at the bottom, tinted blue.
        const float g = 0.10f + 0.14f * static_cast<float>(y) / static_cast<float>(o.height);
        out[0] = g;
        out[1] = g * 1.05f;
        out[2] = g * 1.35f;
        return;
      }
      ++counts.hits;
      LUtils::ShadeContextEx ctx;
      ctx.time = time;
      ctx.threadIndex = thread;
      ray.hitPrimitive->fillShadeRecord(ray, ctx.shadeRecord);
      const LUtils::ShadeRecord& rec = ctx.shadeRecord;
      if (wantIds) sampleIds(ray, rec, ids);  // only render elements read them
      const bool hair = rec.shadeable != nullptr;
      Vector p = ray.origin + ray.direction * static_cast<float>(ray.distance);
      Vector n = normalize(rec.normal);
      // The normal is turned to face the incoming ray, so back-facing hits are lit as front faces.
      if (LUtils::dot(n, ray.direction) > 0) n = -n;
      ctx.point = p;
      ctx.direction = ray.direction;
      ctx.normal = n;
      ctx.gNormal = rec.gNormal;
      // With light objects present, the fixed light, the shadow ray and HairShader are all
      // bypassed; hair only changes the albedo here.
      if (!sceneLights.empty()) {
        ctx.scene = &shadowTracer;
        ctx.seed = h;
        ctx.sampleIndex = static_cast<uint32_t>(s);
        const LUtils::Color3 e = sceneLights.diffuse(ctx);
        const float lit[3] = {e.r, e.g, e.b};
        if (hair) ++counts.hairHits;
        const float albedo[3] = {hair ? 0.80f : 0.6f, hair ? 0.58f : 0.6f, hair ? 0.34f : 0.6f};
        // The environment map lights the surfaces as well (the sky); without one a faint ambient.
        const LUtils::Color3 a = env ? environmentLight(env, n, time, thread) : LUtils::Color3{0.02f, 0.02f, 0.02f};
        const float ambient[3] = {a.r, a.g, a.b};
        // For example, a surface with albedo 0.6, ambient 0.02 and 0.5 arriving from the lights
        // gives 0.6 * 0.52 = 0.312.
        for (int i = 0; i < 3; ++i) out[i] = albedo[i] * (ambient[i] + lit[i]);
        return;
      }
      // Shadow ray towards the light, leaving the hit primitive behind.
      LUtils::RayHitRecord sh;
      // Starting eps above the surface along the facing normal, and beginning the range at eps,
      // keeps the ray from hitting its own surface at distance zero.
      sh.origin = p + n * eps;
      sh.direction = light;
      sh.time = time;
      sh.rangeStart = eps;
      // The hit primitive is skipped within skipDistance (radius * 1e-3), guarding against
      // self-hits that the offset alone would miss.
      sh.skipId = ray.hitId;
      sh.hitId = ray.hitId;
      sh.skipDistance = radius * 1e-3f;
      float lit = 1.0f;
      if (o.shadows) {
        ++counts.rays;
        ++counts.shadowRays;
        // Any hit towards the light counts as full shadow; the ray's range is left as the record's
        // default.
        lit = server.trace(sh, thread) ? 0.0f : 1.0f;
      }
      if (hair) {
        ++counts.hairHits;
        // The hit's own shading part shades it; the instances hand it back to the renderer.
        const HairShader shader(light, lit);
        ctx.shader = &shader;
        // The hit's shading part calls back into ctx.shader, which writes ctx.color; the colour is
        // read from ctx afterwards.
        rec.shadeable->shade(ctx);
        for (int i = 0; i < 3; ++i) out[i] = ctx.color[i];
      } else {
        const float ndl = std::max(0.0f, LUtils::dot(n, light));
        // With ndl 1 and lit, the result is 0.55; fully shadowed, it is 0.55 * 0.18 = 0.099.
        for (int i = 0; i < 3; ++i) out[i] = 0.55f * (0.18f + 0.82f * ndl * lit);
      }
    };
    PassThreads passThreads(o.threads);
    // Pixels are traced in bands of rowsPerPass rows. All threads finish a band before the
    // server's safe point, so geometry is only collapsed while no ray is in flight.
    for (int row0 = 0; row0 < o.height; row0 += o.rowsPerPass) {
      const int row1 = std::min(o.height, row0 + o.rowsPerPass);
      // Runs of pixels per thread: fewer trips to the shared counter, fewer shared image lines.
      constexpr int kRun = 64;
      // A flat pixel index, starting at the band's first pixel; threads claim runs of kRun indices
      // from it.
      std::atomic<int> next{row0 * o.width};
      auto work = [&](int thread) {
        for (;;) {
          const int first = next.fetch_add(kRun);
          // Threads keep claiming runs until the index passes the band's end. The last run is cut
          // off at row1 * o.width, and a run may cross row boundaries.
          if (first >= row1 * o.width) return;
          for (int p = first; p < std::min(first + kRun, row1 * o.width); ++p) {
            const int x = p % o.width, y = p / o.width;
            float sum[3] = {0, 0, 0};
            for (int s = 0; s < samples; ++s) {
              float c[3], w[3] = {1.0f, 1.0f, 1.0f};
              int ids[2];
              shadeSample(x, y, s, thread, c, w, ids);
              for (int i = 0; i < 3; ++i) sum[i] += c[i] * w[i];
              if (elements.active()) {
                LUtils::RegionSample rs;
                rs.x = x;
                rs.y = y;
                rs.objectId = ids[0];
                rs.materialId = ids[1];
                // Each sample carries an equal share, so the samples of one pixel sum to a weight
                // of 1 in every element.
                rs.weight[0] = rs.weight[1] = rs.weight[2] = 1.0f / static_cast<float>(samples);
                rs.sampleIndex = s;
                elements.dispatch(rs, thread);
              }
            }
            for (int i = 0; i < 3; ++i) {
              float v = sum[i] / static_cast<float>(samples);
              // The average is clamped to [0, 1], then gamma-encoded with 1/2.2. For example, 0.5
              // becomes 0.73 and is stored as 186.
              v = v < 0 ? 0 : (v > 1 ? 1 : v);
              image.rgb[size_t(p) * 3 + size_t(i)] = static_cast<uint8_t>(std::lround(std::pow(v, 1.0f / 2.2f) * 255.0f));
            }
          }
        }
      };
      passThreads.run(work);
      // Called after the threads of this band have returned, so the server can apply its memory
      // budget between passes.
      server.safePoint();
    }
    stats.traceSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - traceStart).count();
    for (const Tally& t : tally) {
      stats.rays += t.rays;
      stats.shadowRays += t.shadowRays;
      stats.cameraHits += t.hits;
      stats.hairHits += t.hairHits;
    }
    // Counts shadow rays as well as camera rays, over the trace time including geometry expansion.
    stats.raysPerSecond = stats.traceSeconds > 0 ? static_cast<double>(stats.rays) / stats.traceSeconds : 0.0;
  }
  stats.server = server.stats();
  if (elementImages) *elementImages = elements.finish();
  // The camera's render end follows the last ray and element finish, and comes before the
  // instances and objects are ended.
  if (ok && lensCamera) lensCamera->renderEnd(&lensRenderer);

  // Frame end and render end. The server lets go of the geometry before its owners free it.
  for (auto& i : instances) i.instance->frameEnd(&core);
  for (auto* ro : objects) ro->frameEnd(&core);
  server.clear();
  for (auto& i : instances) {
    i.instance->renderEnd(&core);
    i.object->deleteRenderInstance(i.instance);
  }
  for (auto* ro : objects) ro->renderEnd(&core);
  if (statsOut) *statsOut = stats;
  // Reported only after cleanup, so a scene with an empty box still has all its objects and
  // instances begun and then ended.
  if (!ok) return fail("the scene has nothing to render");
  return true;
}

namespace {
// Write callback: appends each chunk libpng produces to the vector passed as the io pointer.
void appendPngBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Nothing to flush, since bytes go straight into the vector.
void flushNothing(png_structp) {}

// libpng reports errors by longjmp; nothing here is changed between setjmp and the jump.
bool encodePngRows(const RgbImage& image, std::vector<uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // A libpng error jumps back here; both structs are freed and out keeps whatever bytes were
  // appended before the error.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, appendPngBytes, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(&image.rgb[size_t(y) * size_t(image.width) * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}
}  // namespace

bool encodePng(const RgbImage& image, std::vector<uint8_t>* out, std::string* error) {
  auto fail = [&](const std::string& m) {
    if (error) *error = m;
    return false;
  };
  // Checking that the buffer size matches width * height * 3 keeps libpng from reading past the
  // end of rgb.
  if (image.width < 1 || image.height < 1 ||
      image.rgb.size() != size_t(image.width) * size_t(image.height) * 3)
    return fail("the image is empty");
  // Cleared first so that a successful result holds exactly one PNG stream.
  out->clear();
  if (!encodePngRows(image, out)) return fail("the image cannot be encoded as PNG");
  return true;
}

}  // namespace lrender
