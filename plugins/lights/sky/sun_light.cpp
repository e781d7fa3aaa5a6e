#include "plugins/lights/sky/sun_light.h"

#include <cmath>

namespace LUtils {

SunSkyParams sunSkyParamsFromNode(const SunNodeState* node, const SunBlockValues& block,
                                  const RendererFlags& flags) {
  SunSkyParams p;
  if (!node) return p;
  const Vector z = node->row[2];
  const float len = length(z);
  p.sunDirection = len > 0.0f ? z / len : z;
  p.sunPosition = node->row[3];
  p.shadowSubdivs = block.shadowSubdivs;
  p.shadowBias = block.shadowBias;
  p.photonEmitRadius = block.photonEmitRadius;
  p.turbidity = block.turbidity;
  p.ozone = block.ozone;
  p.waterVapour = block.waterVapour;
  p.intensityMultiplier = block.intensityMultiplier;
  p.sizeMultiplier = block.sizeMultiplier;
  p.invisible = block.invisible ? 1 : 0;
  p.rendererFlagA = flags.present && flags.flagA ? 1 : 0;
  p.rendererFlagB = !flags.present || flags.flagB ? 1 : 0;
  p.targetDistance = node->hasTarget ? length(node->targetPosition - node->row[3]) : 0.0f;
  return p;
}

void sunAfterLoad(SunLoadState& state) {
  if (state.savedValue != 0) return;
  state.legacy = true;
  state.lightingUnits = false;
  state.savedValue = 1;
}

int naturalLightCall(int functionId) {
  switch (functionId) {
    case 0:
      return 1;
    case 1:
      return 0;
    default:
      return -1;
  }
}

}  // namespace LUtils
