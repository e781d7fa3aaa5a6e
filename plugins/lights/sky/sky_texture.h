// The sky texture's logic without the host: where its sun comes from, how a view becomes a
// sky direction, the colour it answers and the repair of older scenes. The host texture map
// maps its parameter block, scene and shade contexts onto these.
#pragma once

#include <cstdint>

#include "plugins/lights/sky/sunsky.h"

namespace LUtils {

// A scene node as the sun search sees it.
class SunSearchNode {
 public:
  virtual ~SunSearchNode() = default;
  virtual int childCount() const = 0;
  virtual const SunSearchNode* child(int i) const = 0;
  // The node's object's base object is a sun light.
  virtual bool isSun() const = 0;
  // Its "enabled" parameter at time 0 (asked of suns only).
  virtual bool sunEnabled() const = 0;
};

// Depth first from the root, a node before its children, the children from the last to the
// first: the first enabled sun, else the first sun met, else null.
const SunSearchNode* findSunNode(const SunSearchNode* root);

// The sky's own settings, used when "manual_sun_node" is on.
struct SkyManualSettings {
  float turbidity = 3.0f;            // read at time 0
  float ozone = 0.35f;               // read at time 0
  float waterVapour = 2.0f;          // read at time 0
  float intensityMultiplier = 1.0f;  // read at the update's time
  float sizeMultiplier = 1.0f;       // read at the update's time
  bool invisible = false;            // read at the update's time
  bool hasSunNode = false;
  Vector sunNodeZ{0.0f, 0.0f, 1.0f};  // the picked node's world z axis
  bool rendererFlagA = false;
  bool rendererFlagB = true;
};

// The model's record for manual mode: the sky's settings and the picked node's z axis
// (normalised; (0, 0, 1) without a node); every other field keeps its default.
SunSkyParams manualSkyParams(const SkyManualSettings& s);

// The physical scale of the intensity: with rendererFlagB, times pi and divided by the
// exposure control's physical unit (physicalUnit <= 0: there is none, 1500 is used).
void scaleSkyIntensity(SunSkyParams& params, float physicalUnit);

// Direction of the sky seen along a world-space view vector: normalised, its z raised to at
// least 0.001 and normalised again.
Vector skyViewDirection(const Vector& worldView);

struct SkyColor {
  Color3 rgb;
  float alpha = 1.0f;
};

// Holds the sky's model; render threads call evalColor while the owner's update publishes.
class SkyTexture {
 public:
  void update(const SunSkyParams& params) { SunSkyModel::update(slot_, params); }
  const SunSkyModel* model() const { return slot_.get(); }
  // The sky along a world view vector; the disc weight counts only in the renderer's own shade
  // context. Black before the first update.
  SkyColor evalColor(const Vector& worldView, bool rendererContext, float discWeight) const;
  float evalMono(const Vector& worldView, bool rendererContext, float discWeight) const;
  Vector evalNormalPerturb() const { return Vector(0.0f, 0.0f, 0.0f); }
  // Frees replaced models; only between renders.
  void reclaim() { slot_.reclaim(); }

 private:
  SunSkyModelSlot slot_;
};

// Repair of a loaded sky by its saved value (0 for scenes without the value's chunk):
// 0 inverts "manual_sun_node" and goes on as 1; 1 sets the legacy-model parameter and ends at 2.
struct SkyLoadState {
  int32_t savedValue = 2;
  bool manualSunNode = false;
  bool legacyModel = false;
};
void skyAfterLoad(SkyLoadState& state);

}  // namespace LUtils
