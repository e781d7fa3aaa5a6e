// The sun light object's logic without the host: its parameters from its node and block,
// the repair of older scenes and the natural-light function interface.
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/lights/sky/sunsky.h"

namespace LUtils {

// The sun's parameter block at one time.
struct SunBlockValues {
  bool enabled = true;
  bool invisible = false;
  float turbidity = 3.0f;
  float ozone = 0.35f;
  float waterVapour = 2.0f;
  float intensityMultiplier = 1.0f;
  float sizeMultiplier = 1.0f;
  int32_t shadowSubdivs = 3;
  float shadowBias = 0.2f;
  float photonEmitRadius = 50.0f;
};

// The sun node at one time: its world transform's rows (x, y, z axes and position) and its
// target's position.
struct SunNodeState {
  Vector row[4] = {Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), Vector(0, 0, 0)};
  bool hasTarget = false;
  Vector targetPosition;
};

// The renderer's settings interface (absent: flag A off, flag B on).
struct RendererFlags {
  bool present = false;
  bool flagA = false;
  bool flagB = true;
};

// The model's record of a sun: the defaults without a node; with one, the direction of its z
// axis, its position, the block's values, the renderer's flags and the distance to its target
// (0 without a target).
SunSkyParams sunSkyParamsFromNode(const SunNodeState* node, const SunBlockValues& block,
                                  const RendererFlags& flags);

// Repair of a loaded sun: a scene without the saved value (0) gets the legacy parameter on
// and "lighting units" off; the saved value becomes 1.
struct SunLoadState {
  int32_t savedValue = 1;
  bool legacy = false;        // parameter 10
  bool lightingUnits = true;  // parameter 11
};
void sunAfterLoad(SunLoadState& state);

// The natural-light interface: "isSun" (0) answers 1, "isSky" (1) answers 0, others -1.
int naturalLightCall(int functionId);

// The offer of the sky, shown when a sun is created.
constexpr const char* kSunSkyOfferText =
    "Would you like to automatically add a LumoSky environment map?";
constexpr const char* kSunSkyOfferCaption = "Lumo Sun";

// The sun's icon in the node's object space, as line segments. D is the distance from the node
// to its target (0 without one); the icon's radius is ten times the sun's apparent radius at
// that distance, scaled by the size multiplier.
struct IconLine {
  Vector a, b;
};
float sunIconRadius(float sizeMultiplier, float targetDistance);
// A 20-segment circle of radius m in the xy plane, its two diameters along x and y, and the
// direction arrow from the origin to (0, 0, a), a = -0.5 sqrt(2 m^2), with its two heads.
std::vector<IconLine> sunIconLines(float m);
// The photon cylinder of a selected sun: 40 segments of the circles of radius R at z = 0 and
// z = -D, and every tenth step a line joining them.
std::vector<IconLine> sunPhotonCylinderLines(float R, float D);

}  // namespace LUtils
