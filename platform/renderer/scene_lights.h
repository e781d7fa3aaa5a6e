// The scene's lights in the renderer stand-in: a light descriptor for every light node that
// hands out the renderer's light part (interface (0xffff, 0x12122005)), updated once per frame,
// and the lighting of a diffuse surface point by all of them.
#pragma once

#include <vector>

#include "platform/maxsdk/light.h"
#include "platform/renderer/shade_services.h"

namespace lrender {

// A diffuse surface: the light's colour weighted by the cosine of the incidence angle, shadowed.
class DiffuseBRDF : public LUtils::BRDFSampler {
 public:
  LUtils::Color3 lightResponse(LUtils::ShadeContextEx& ctx, const LUtils::Vector& dir) override;
  void addLightSample(LUtils::Color3& out, LUtils::ShadeContextEx& ctx, const LUtils::Vector& dir,
                      const LUtils::Color3& shadowed, const LUtils::Color3& unshadowed, float distance,
                      int sampleKind) override;
};

class SceneLights {
 public:
  SceneLights() = default;
  SceneLights(const SceneLights&) = delete;
  SceneLights& operator=(const SceneLights&) = delete;
  ~SceneLights() { end(); }

  // Makes and updates a descriptor for every node whose object is a light that renders
  // (on one thread, before any shading).
  void begin(const std::vector<INode*>& nodes, TimeValue t, RenderGlobalContext* rgc = nullptr);
  // Frees the descriptors.
  void end();
  bool empty() const { return parts_.empty(); }
  int count() const { return int(parts_.size()); }

  // The light arriving at the context's shade point from every light, through a diffuse
  // surface (many threads at once).
  LUtils::Color3 diffuse(LUtils::ShadeContextEx& ctx) const;

 private:
  std::vector<ObjLightDesc*> descs_;
  std::vector<LUtils::LRenderLight*> parts_;
};

}  // namespace lrender
