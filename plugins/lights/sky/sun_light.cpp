/*
 * Turns a sun node's transform and parameter block into the sky model's record, and repairs a
 * loaded sun's saved state. It builds the icon and photon-cylinder geometry as line segments in
 * object space. It also answers the natural-light interface's calls by function id.
 */
#include "plugins/lights/sky/sun_light.h"

#include <cmath>

namespace LUtils {

SunSkyParams sunSkyParamsFromNode(const SunNodeState* node, const SunBlockValues& block,
                                  const RendererFlags& flags) {
  SunSkyParams p;
  if (!node) return p;
  const Vector z = node->row[2];
  const float len = length(z);
  // A zero-length z axis is copied as is instead of being divided by zero.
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
  // Without the renderer's interface, flag A is off and flag B is on, matching RendererFlags'
  // defaults.
  p.rendererFlagA = flags.present && flags.flagA ? 1 : 0;
  p.rendererFlagB = !flags.present || flags.flagB ? 1 : 0;
  // Example: node at (0, 300, 300) with its target at the origin gives 300 * sqrt(2) ≈ 424.26.
  p.targetDistance = node->hasTarget ? length(node->targetPosition - node->row[3]) : 0.0f;
  return p;
}

void sunAfterLoad(SunLoadState& state) {
  // Only a saved value of 0 is repaired, in one step; any other value leaves legacy and
  // lightingUnits as loaded.
  if (state.savedValue != 0) return;
  state.legacy = true;
  state.lightingUnits = false;
  state.savedValue = 1;
}

float sunIconRadius(float sizeMultiplier, float targetDistance) {
  // Example: size 1 at distance 1000 gives 10 * 695000 / 149140000 * 1000 ≈ 46.6.
  return sizeMultiplier * 10.0f * 695000.0f / 149140000.0f * targetDistance;
}

namespace {
constexpr float kTwoPi = 6.28318530717958647692f;

Vector onCircle(float r, int step, int steps, float z) {
  const float a = kTwoPi * static_cast<float>(step) / static_cast<float>(steps);
  return Vector(r * std::cos(a), r * std::sin(a), z);
}
}  // namespace

std::vector<IconLine> sunIconLines(float m) {
  std::vector<IconLine> lines;
  for (int i = 0; i < 20; ++i) lines.push_back({onCircle(m, i, 20, 0.0f), onCircle(m, i + 1, 20, 0.0f)});
  lines.push_back({Vector(-m, 0, 0), Vector(m, 0, 0)});
  lines.push_back({Vector(0, -m, 0), Vector(0, m, 0)});
  // a = -m / sqrt(2), so the arrow points down -z. With m = 10, a ≈ -7.07 and the heads start at
  // (±1.41, 0, -5.66) and (0, ±1.41, -5.66).
  const float a = -0.5f * std::sqrt(2.0f * m * m);
  const Vector tip(0, 0, a);
  lines.push_back({Vector(0, 0, 0), tip});
  lines.push_back({Vector(-0.2f * a, 0, 0.8f * a), tip});
  lines.push_back({tip, Vector(0.2f * a, 0, 0.8f * a)});
  lines.push_back({Vector(0, -0.2f * a, 0.8f * a), tip});
  lines.push_back({tip, Vector(0, 0.2f * a, 0.8f * a)});
  return lines;
}

std::vector<IconLine> sunPhotonCylinderLines(float R, float D) {
  std::vector<IconLine> lines;
  // Each step adds two circle segments, and steps 0, 10, 20 and 30 each add a joining line: 40 * 2
  // + 4 = 84 lines.
  for (int i = 0; i < 40; ++i) {
    lines.push_back({onCircle(R, i, 40, 0.0f), onCircle(R, i + 1, 40, 0.0f)});
    lines.push_back({onCircle(R, i, 40, -D), onCircle(R, i + 1, 40, -D)});
    if (i % 10 == 0) lines.push_back({onCircle(R, i, 40, 0.0f), onCircle(R, i, 40, -D)});
  }
  return lines;
}

int naturalLightCall(int functionId) {
  // Id 0 answers 1 and id 1 answers 0; every other id answers -1.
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
