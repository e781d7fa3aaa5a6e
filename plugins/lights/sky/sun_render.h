// Render part of the sun light: lighting of shade points through the renderer's adaptive
// sampler with directions spread over the sun disc, photon emission from a disc around the
// scene and the host's illumination entry. Everything per call only reads the published model.
#pragma once

#include <atomic>
#include <cstdint>

#include "plugins/lights/sky/sunsky.h"
#include "platform/renderer/shade_services.h"

namespace LUtils {

// The render global context's tone operator, as far as the sun uses it.
class ToneOperatorScale {
 public:
  virtual ~ToneOperatorScale() = default;
  // Physical scaling of one value.
  virtual float scalePhysical(float value) const = 0;
};

class SunLightRender : public RenderLightDesc, public LRenderLight {
 public:
  static constexpr uint32_t kAdaptiveValue = 0x35e6f3ffu;

  // Once per frame, on the host's thread, before any render call: the "enabled" switch and the
  // sun's parameters gathered from its node. With rendererFlagB the intensity is scaled by pi
  // and then by the tone operator (null when there is none) or by 1/1500.
  void update(bool enabled, const SunSkyParams& params, const ToneOperatorScale* tone);

  LRenderLight* getInterface(LightInterfaceId id) override;
  void illuminate(Color3& out, ShadeContextEx& ctx, BRDFSampler* brdf) override;
  void emitPhotons(PhotonContext& pc, float scale) override;
  // Lights only the renderer's own shade context (class id HOST_SHADE_CONTEXT_CLASS_ID); 1
  // when it lit. nDotL and the diffuse coefficient are written whenever the class matches.
  int illuminateHostShade(const uint32_t classId[2], ShadeContextEx& ctx, Color3& color,
                          Vector& direction, float& nDotL, float& diffuseCoef);
  // Hands this light to a light sample's sub-context.
  void setupContext(SubContext* sub) const;

  bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
  // The published model; null before the first update.
  const SunSkyModel* model() const { return slot_.get(); }

 private:
  class SunSampler;
  void sunIllumination(Color3& out, ShadeContextEx& ctx, BRDFSampler* brdf, bool shadows) const;

  std::atomic<bool> enabled_{false};  // render threads may read it while a new frame is set up
  SunSkyModelSlot slot_;
};

// Colour of the sun's light state: the sun's colour with a channel mean of 1 when on, black
// when off or when the sun is black.
Color3 sunLightStateColor(const SunSkyModel& model, bool on);

// Sample kind of a light sample: 3, or 1 when the ray flags have bit 0x10 and the first
// shading switch is off or the second on.
int lightSampleKind(const ShadeContextEx& ctx);

}  // namespace LUtils
