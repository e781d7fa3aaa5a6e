// The renderer's shading services as the light, camera and element plug-ins see them: the
// shade context with its sub-contexts and shadow rays against the traced scene, the
// deterministic adaptive sampler and random numbers, the light and BRDF sampler interfaces,
// the photon context with a photon recorder, and the region-channel callback list.
//
// Everything per sample works on objects that belong to one render thread (the context, its
// sub-contexts, a photon context and its recorder) or only reads shared state prepared
// beforehand (the scene, the callback list during a frame): no locks.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/renderer/core.h"

namespace lrender {
class GeometryServer;
}

namespace LUtils {

struct Color3 {
  float r = 0.0f, g = 0.0f, b = 0.0f;
};

// The light part's interface id, asked of every light descriptor.
struct LightInterfaceId {
  uint32_t a, b;
};
constexpr LightInterfaceId I_RENDER_LIGHT = {0xffffu, 0x12122005u};

// The host shade context inside the renderer's context, by its class id.
constexpr uint32_t HOST_SHADE_CONTEXT_CLASS_ID[2] = {0x777f469eu, 0x4b0675f2u};

// What shadow rays are traced against.
class SceneTracer {
 public:
  virtual ~SceneTracer() = default;
  // Nearest hit along origin + t direction for t in (0, range): true and its distance.
  virtual bool trace(const Vector& origin, const Vector& direction, double range, float time,
                     int threadIndex, double* distance) const = 0;
};

// The geometry server as a scene tracer.
class GeometryServerTracer : public SceneTracer {
 public:
  explicit GeometryServerTracer(lrender::GeometryServer* server) : server_(server) {}
  bool trace(const Vector& origin, const Vector& direction, double range, float time,
             int threadIndex, double* distance) const override;

 private:
  lrender::GeometryServer* server_;
};

// Deterministic random numbers in [0, 1): a pure function of (seed, sample index, dimension),
// so results do not depend on which thread renders a pixel or in what order.
double sequenceValue(uint32_t seed, uint32_t index, uint32_t dimension);

struct HitValues {
  bool hit = false;
  double distance = 0.0;
};

class RenderLightDesc;
class ShadeContextEx;

// A sub-context for one light sample: it takes a light descriptor, traces shadow rays and is
// released back to its context.
class SubContext {
 public:
  int kind = 0;
  Color3 color;
  Vector direction;
  const RenderLightDesc* light = nullptr;
  void setLight(const RenderLightDesc* l) { light = l; }
  // A shadow ray; hit values out. False when the context has no scene.
  bool traceShadowRay(const Vector& origin, const Vector& dir, double range, float traceValue,
                      HitValues& hit) const;

 private:
  friend class ShadeContextEx;
  const ShadeContextEx* owner = nullptr;
  bool inUse = false;
};

// The sampler the adaptive run calls per sample.
class AdaptiveColorSampler {
 public:
  virtual ~AdaptiveColorSampler() = default;
  virtual void sample(Color3& out, double rnd, ShadeContextEx& ctx, SubContext* sub, int index) = 0;
};

// The renderer's shade context (one per render thread, reused per shade point).
class ShadeContextEx : public LumoContext {
 public:
  static constexpr int kMaxSubContexts = 8;

  int rayFlags = 0;
  int rayType = 0;
  int shadowsOn = 1;
  Vector rayDifferentials[4];
  float traceValue = 0.0f;
  Color3 shadowResult;
  float discWeight = 1.0f;
  // Sequence data.
  uint32_t seed = 0;         // per pixel
  uint32_t sampleIndex = 0;  // per pixel sample
  int motionBlurOn = 0;
  int shadingSwitch[2] = {0, 0};
  const SceneTracer* scene = nullptr;

  // A sub-context (kind, colour, up to kMaxSubContexts at once, direction); null when all are
  // in use.
  SubContext* spawnSubContext(int kind, const Color3& color, int maxCount, const Vector& dir);
  void releaseSubContext(SubContext* sub);
  int subContextsInUse() const;

  // Runs the sampler count times (at least once) with numbers in [0, 1) from the pixel's
  // sequence offset by value, and averages the colours into out.
  void runAdaptive(Color3& out, AdaptiveColorSampler& sampler, SubContext* sub, int count,
                   uint32_t value);
  // The pixel sample's random number in dimension dim.
  double randomNumber(int dim) const;

 private:
  SubContext subs_[kMaxSubContexts];
};

// The BRDF sampler a light hands its samples to.
class BRDFSampler {
 public:
  virtual ~BRDFSampler() = default;
  virtual Color3 lightResponse(ShadeContextEx& ctx, const Vector& dir) = 0;
  virtual void addLightSample(Color3& out, ShadeContextEx& ctx, const Vector& dir,
                              const Color3& shadowed, const Color3& unshadowed, float distance,
                              int sampleKind) = 0;
  virtual void setFloat(float) {}
};

class BSDFSampler : public BRDFSampler {
 public:
  virtual int traceBSDFForward(ShadeContextEx& ctx, int flags);
};

// A white diffuse surface. Its response to a light is the light's colour itself (a weight of
// 1 in every channel, whatever the direction); a light sample adds its shadowed colour
// weighted by max(0, n . dir).
class WhiteBRDF : public BSDFSampler {
 public:
  Color3 lightResponse(ShadeContextEx& ctx, const Vector& dir) override;
  void addLightSample(Color3& out, ShadeContextEx& ctx, const Vector& dir, const Color3& shadowed,
                      const Color3& unshadowed, float distance, int sampleKind) override;
};

// A light's render part.
class PhotonContext;
class LRenderLight {
 public:
  virtual ~LRenderLight() = default;
  virtual void illuminate(Color3& out, ShadeContextEx& ctx, BRDFSampler* brdf) = 0;
  virtual void emitPhotons(PhotonContext& pc, float scale) = 0;
};

class RenderLightDesc {
 public:
  virtual ~RenderLightDesc() = default;
  // The light part by interface id (null when the id is not I_RENDER_LIGHT).
  virtual LRenderLight* getInterface(LightInterfaceId id) = 0;
};

// A photon ray a light started.
struct PhotonRay {
  Vector origin, direction;
  double time = 0.0, range = 0.0;
  float weight = 0.0f;
  Color3 power;
};

// What records the photons of one thread.
class PhotonRecorder {
 public:
  std::vector<PhotonRay> rays;
};

// One thread's photon context: random numbers, photon rays started into its recorder, and the
// power the light writes before it starts a ray.
class PhotonContext {
 public:
  PhotonContext(uint32_t seed, PhotonRecorder* recorder) : seed_(seed), recorder_(recorder) {}
  double random();
  void startRay(const Vector& origin, const Vector& dir, double time, double range, float weight);
  Color3 power;

 private:
  uint32_t seed_;
  uint32_t counter_ = 0;
  PhotonRecorder* recorder_;
};

// Region channels a sample carries.
constexpr int CHANNEL_MATERIAL_ID = 115;
constexpr int CHANNEL_OBJECT_ID = 116;

struct RegionSample {
  int x = 0, y = 0;
  int materialId = 0;  // channel 115
  int objectId = 0;    // channel 116
  float weight[3] = {1.0f, 1.0f, 1.0f};  // the sample's filter weight in its pixel
  int sampleIndex = 0;                   // 0 for a pixel's first sample
};

class RegionChannelCallback {
 public:
  virtual ~RegionChannelCallback() = default;
  // The named channel's value at the sample; called from render threads.
  virtual void channelValue(int channel, int value, const RegionSample& sample, int threadIndex) = 0;
  virtual int channel() const = 0;  // 115 or 116
};

// A render element's image of one frame: RGB floats, rows top to bottom (the storage of the
// element's bitmap).
struct RegionImage {
  int width = 0, height = 0;
  std::vector<float> rgb;
  void reset(int w, int h) {
    width = w > 0 ? w : 0;
    height = h > 0 ? h : 0;
    rgb.assign(size_t(width) * size_t(height) * 3, 0.0f);
  }
};

// The capacity a full callback list of count entries grows to for one more entry:
// (count + 1) + step - ((count + 1) mod step). A step under 1 counts as 1.
int growCallbackCapacity(int count, int step);

// The context's callback list: count, growth step, capacity and pointers. Elements append at
// frame start (one thread); render threads only read it while the frame runs.
class RegionChannelCallbackList {
 public:
  explicit RegionChannelCallbackList(int growStep = 4) : step_(growStep > 0 ? growStep : 1) {}
  ~RegionChannelCallbackList() { delete[] items_; }
  RegionChannelCallbackList(const RegionChannelCallbackList&) = delete;
  RegionChannelCallbackList& operator=(const RegionChannelCallbackList&) = delete;
  void append(RegionChannelCallback* cb);
  void clear() { count_ = 0; }
  int count() const { return count_; }
  int capacity() const { return capacity_; }
  RegionChannelCallback* at(int i) const { return (i >= 0 && i < count_) ? items_[i] : nullptr; }
  // Per sample: each callback gets the value of its channel (115 material id, 116 object id);
  // callbacks naming another channel are skipped.
  void dispatch(const RegionSample& sample, int threadIndex) const;

 private:
  int count_ = 0, step_, capacity_ = 0;
  RegionChannelCallback** items_ = nullptr;
};

}  // namespace LUtils
