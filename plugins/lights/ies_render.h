// The IES light at render time: the per-frame update and the illumination of shade points
// with hard shadows (point form) or soft shadows from the luminous shape (area form), plus the
// host-shade entry that lights through a white BRDF. Plain code over the renderer's shading
// services; the host object maps its light descriptor onto it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/renderer/shade_services.h"
#include "plugins/lights/ies_profile.h"

// Rows 0..2: the images of the x, y and z axes; row 3: the translation (points are row
// vectors, p' = p M).
struct IESMatrix43 {
  float m[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  LUtils::Vector transformPoint(const LUtils::Vector& p) const;
  LUtils::Vector transformVector(const LUtils::Vector& v) const;
  // Inverse through the cofactors; false (and identity) when the 3x3 part is singular.
  bool inverse(IESMatrix43* out) const;
};

// The light's parameters at a frame, as the host object reads them.
struct IESLightParams {
  int enabled = 1;
  float color[3] = {1, 1, 1};
  float power = 1700.0f;  // lumens
  float cutoff = 0.001f;
  float shadowBias = 0.2f;
  int castShadows = 1;
  int useLightShape = 1;
  int shapeSubdivs = 8;
};

// Intensity scale of a light: (1 / masterScale^2) x power / lumens (or / 4 pi^2 for a profile
// without positive lumens) x pi, divided by the exposure control's physical scale (1500 when
// there is none, physicalScale <= 0). 0 when the master scale is not positive.
float iesIntensityScale(float power, float totalLumens, float masterScale, float physicalScale);

// The colour divided by the mean of its components; black for a black colour (whose mean is
// 0: the light then contributes nothing).
void iesNormalizedColor(const float in[3], float out[3]);

class IESLightRender : public LUtils::RenderLightDesc, public LUtils::LRenderLight {
 public:
  // Once per frame, on one thread, before any illumination of the frame.
  void update(const IESMatrix43& lightToWorld, const IESLightParams& params,
              std::shared_ptr<const IESProfile> profile, float masterScale, float physicalScale);

  // The light's contribution at the context's shade point as the BRDF sampler sums it.
  void illuminate(LUtils::Color3& out, LUtils::ShadeContextEx& ctx, LUtils::BRDFSampler* brdf) override;
  // The IES light emits no photons.
  void emitPhotons(LUtils::PhotonContext&, float) override {}
  LUtils::LRenderLight* getInterface(LUtils::LightInterfaceId id) override;

  // The host's illumination entry: lights only the renderer's own shade context (class id
  // HOST_SHADE_CONTEXT_CLASS_ID), through a white BRDF; 1 when it lit, 0 with the outputs
  // untouched otherwise.
  int illuminateHostShade(const uint32_t classId[2], LUtils::ShadeContextEx& ctx,
                          LUtils::Color3& color, LUtils::Vector& dir, float& dotNL,
                          float& diffuseCoef);

  LUtils::Vector position() const {
    return LUtils::Vector(lightToWorld_.m[3][0], lightToWorld_.m[3][1], lightToWorld_.m[3][2]);
  }
  const LUtils::Color3& color() const { return color_; }
  bool usesLightShape() const { return useLightShape_ != 0; }
  float masterScale() const { return masterScale_; }

 private:
  class SoftShadowSampler;
  int sampleKind(const LUtils::ShadeContextEx& ctx) const;
  // Transparency of the segment from p along d (parameter 0..1) through a sub-context.
  LUtils::Color3 transparency(LUtils::ShadeContextEx& ctx, LUtils::SubContext* sub,
                              const LUtils::Vector& p, const LUtils::Vector& d) const;

  int enabled_ = 0;
  bool valid_ = false;  // a finite, invertible transform and a positive master scale
  IESMatrix43 lightToWorld_;
  IESMatrix43 worldToLight_;
  LUtils::Color3 color_;
  float cutoff_ = 0.0f;
  float shadowBias_ = 0.0f;
  int castShadows_ = 0;
  int useLightShape_ = 0;
  int shapeSubdivs_ = 1;
  float masterScale_ = 1.0f;
  std::shared_ptr<const IESProfile> profile_;
};
