/*
 * Implements the host-free sky logic. It finds the scene's sun, builds the model record from the
 * sky's own settings, and applies the physical intensity scale. It turns a view vector into a sky
 * direction and evaluates colour from whatever model the slot currently holds. It also walks a
 * loaded sky's saved value up to 2.
 */
#include "plugins/lights/sky/sky_texture.h"

#include <cmath>

namespace LUtils {

namespace {

constexpr float kPi = 3.14159265358979323846f;

Vector normalised(const Vector& v) {
  const float len = length(v);
  return len > 0.0f ? v / len : v;
}

// Pre-order walk with children taken last to first. An enabled sun returns at once. A disabled sun
// is kept in firstSun only if none was met before, so findSunNode can fall back to it. Null
// children are skipped.
const SunSearchNode* search(const SunSearchNode* node, const SunSearchNode*& firstSun) {
  if (node->isSun()) {
    if (node->sunEnabled()) return node;
    if (!firstSun) firstSun = node;
  }
  for (int i = node->childCount() - 1; i >= 0; --i) {
    const SunSearchNode* c = node->child(i);
    if (!c) continue;
    if (const SunSearchNode* found = search(c, firstSun)) return found;
  }
  return nullptr;
}

}  // namespace

const SunSearchNode* findSunNode(const SunSearchNode* root) {
  if (!root) return nullptr;
  const SunSearchNode* firstSun = nullptr;
  const SunSearchNode* enabled = search(root, firstSun);
  return enabled ? enabled : firstSun;
}

SunSkyParams manualSkyParams(const SkyManualSettings& s) {
  SunSkyParams p;
  p.turbidity = s.turbidity;
  p.ozone = s.ozone;
  p.waterVapour = s.waterVapour;
  p.intensityMultiplier = s.intensityMultiplier;
  p.sizeMultiplier = s.sizeMultiplier;
  p.invisible = s.invisible ? 1 : 0;
  p.rendererFlagA = s.rendererFlagA ? 1 : 0;
  p.rendererFlagB = s.rendererFlagB ? 1 : 0;
  // Without a picked node the sun stands at the zenith; a zero-length z axis is kept unnormalised
  // rather than divided by zero.
  p.sunDirection = s.hasSunNode ? normalised(s.sunNodeZ) : Vector(0.0f, 0.0f, 1.0f);
  return p;
}

void scaleSkyIntensity(SunSkyParams& params, float physicalUnit) {
  if (!params.rendererFlagB) return;
  params.intensityMultiplier *= kPi;
  // Example: multiplier 1 with unit 1500 gives 1 * pi / 1500 ≈ 0.0021; a zero or negative unit is
  // treated as 1500.
  params.intensityMultiplier /= physicalUnit > 0.0f ? physicalUnit : 1500.0f;
}

Vector skyViewDirection(const Vector& worldView) {
  Vector v = normalised(worldView);
  // Keeps views below the horizon just above it, e.g. (1, 0, -1) becomes (0.707, 0, 0.001), then
  // about (1, 0, 0.0014) once renormalised.
  if (v.z < 0.001f) v.z = 0.001f;
  return normalised(v);
}

SkyColor SkyTexture::evalColor(const Vector& worldView, bool rendererContext, float discWeight) const {
  SkyColor out;
  const SunSkyModel* m = slot_.get();
  if (!m) return out;
  // Outside the renderer's own context the disc weight is forced to 0, so the sun disc never shows
  // there.
  out.rgb = m->skyRadiance(skyViewDirection(worldView), rendererContext ? discWeight : 0.0f);
  return out;
}

float SkyTexture::evalMono(const Vector& worldView, bool rendererContext, float discWeight) const {
  const Color3 c = evalColor(worldView, rendererContext, discWeight).rgb;
  return (c.r + c.g + c.b) / 3.0f;
}

void skyAfterLoad(SkyLoadState& state) {
  // The steps cascade: 0 is flipped and becomes 1, then falls into the second step, so it ends at
  // 2 with both changes; 1 gets only the legacy model; 2 is left alone.
  if (state.savedValue == 0) {
    state.manualSunNode = !state.manualSunNode;
    state.savedValue = 1;
  }
  if (state.savedValue == 1) {
    state.legacyModel = true;
    state.savedValue = 2;
  }
}

}  // namespace LUtils
