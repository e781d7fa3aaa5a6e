// The sun light LumoSun on the lights' shared skeleton: a directional light whose colour and
// brightness come from the daylight model, whose direction is its node's z axis, always made
// with a target, and which offers to put a LumoSky into the environment slot. Its render-time
// descriptor drives the sun's render part.
#pragma once

#include "plugins/lights/common/light_skeleton.h"
#include "plugins/lights/sky/plugin/lumosky.h"
#include "plugins/lights/sky/plugin/lumosun_classdesc.h"
#include "plugins/lights/sky/sun_light.h"
#include "plugins/lights/sky/sun_render.h"

constexpr int kSunCreateModeId = 116608;

class LumoSun : public lumolight::LightSkeleton, public LumoSunParamsSource {
 public:
  LumoSun();
  ~LumoSun() override;

  Class_ID ClassID() override { return LUMOSUN_CLASS_ID; }
  // The block and the saved value; the exclusion list is not copied.
  ReferenceTarget* Clone(RemapDir& remap) override;

  // A scene without the saved value's chunk leaves it at 0, so that afterLoad repairs it (a
  // new sun starts at 1).
  IOResult Load(ILoad* iload) override;

  // ---- light queries where the sun differs from the skeleton ----
  RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) override;
  ObjLightDesc* CreateLightDesc(INode* n, BOOL forceShadowBuf = FALSE) override;
  GenLight* NewLight(int type) override;
  void SetTDist(TimeValue, float) override {}
  float GetTDist(TimeValue, Interval&) override { return 0.0f; }
  float GetAtten(TimeValue, int, Interval&) override { return 0.0f; }
  int GetShadowType() override { return 0; }
  float GetMapRange(TimeValue, Interval&) override { return 0.0f; }

  // The offer of a sky: a yes/no box; Yes installs a LumoSky as the environment map.
  void offerSkyEnvironmentMap();

  // The model's record of this sun seen through node at t (the defaults without a node);
  // valid is narrowed by the node's and its target's transforms.
  void getSunSkyParams(INode* node, TimeValue t, LUtils::SunSkyParams& params, Interval& valid) override;
  bool sunEnabled() override;

  // The state model (null before the first light-state query).
  const LUtils::SunSkyModel* stateModel() const { return stateModel_.get(); }
  const LUtils::SunSkyParams& stateParams() const { return stateParams_; }

 protected:
  void afterLoad() override;
  void drawIcon(TimeValue t, INode* node, GraphicsWindow* gw, bool hitTesting) override;
  Box3 iconBox(TimeValue t, INode* node) override;

 private:
  float iconRadius(INode* node, TimeValue t);
  LUtils::SunSkyParams stateParams_;
  LUtils::SunSkyModelSlot stateModel_;
};

// The sun's render-time descriptor: the skeleton's host side and the sun's render part,
// updated once per frame.
class LumoSunObjLightDesc : public lumolight::LightDescBase {
 public:
  LumoSunObjLightDesc(INode* n, LumoSun* owner) : LightDescBase(n, owner) {}
  int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
             BOOL shadowMapChanged) override;
  LUtils::LRenderLight* renderLight() override { return &render_; }
  int illuminateRenderer(const uint32_t classId[2], LUtils::ShadeContextEx& ctx, LUtils::Color3& color,
                         LUtils::Vector& dir, float& dotNL, float& diffuseCoef) override;
  const LUtils::SunLightRender& render() const { return render_; }
  const LUtils::SunSkyParams& params() const { return params_; }

 private:
  LUtils::SunSkyParams params_;
  LUtils::SunLightRender render_;
};

// A new sun with its parameter block, as every creation path makes it.
LumoSun* newLumoSun();

// The sun's creation mode: the skeleton's, always with a target, the offer of the sky after a
// completed placement.
lumolight::LightCreateMode& lumoSunCreateMode();
