/*
 * Checks the sky texture's helpers and its evaluation. The helper tests cover the sun-node search
 * over a small in-memory tree, manual settings turned into SunSkyParams with their intensity
 * scaling, view directions under the horizon and the load repair. The others update SkyTexture
 * objects with default or changed parameters and compare evalColor and evalMono results, including
 * whether the sun disc shows.
 */
#include "plugins/lights/sky/sky_texture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace LUtils;

struct Node : SunSearchNode {
  std::string name;
  bool sun = false, enabled = false;
  std::vector<const Node*> children;
  int childCount() const override { return static_cast<int>(children.size()); }
  const SunSearchNode* child(int i) const override { return children[i]; }
  bool isSun() const override { return sun; }
  bool sunEnabled() const override { return enabled; }
};

TEST(SkyTexture, SunSearchTakesTheFirstEnabledSunFromTheLastChildOn) {
  Node root, a, b, a1, b1, b2;
  root.children = {&a, &b};
  a.children = {&a1};
  b.children = {&b1, &b2};
  for (Node* n : {&a1, &b1, &b2}) n->sun = true;
  a1.name = "a1";
  b1.name = "b1";
  b2.name = "b2";
  EXPECT_EQ(findSunNode(&root), &b2);  // none enabled: the first met (last child subtree first)
  a1.enabled = b1.enabled = true;
  EXPECT_EQ(findSunNode(&root), &b1);  // b2 is disabled; b1 is met before a1
  // With b1 off again the only enabled sun is a1, so the search must pass over b's whole subtree.
  b1.enabled = false;
  EXPECT_EQ(findSunNode(&root), &a1);
  root.sun = true;
  root.enabled = true;
  EXPECT_EQ(findSunNode(&root), &root);  // a node before its children
  Node empty;
  EXPECT_EQ(findSunNode(&empty), nullptr);
  EXPECT_EQ(findSunNode(nullptr), nullptr);
}

TEST(SkyTexture, ManualSettingsAndPhysicalScale) {
  SkyManualSettings s;
  s.turbidity = 7.0f;
  s.intensityMultiplier = 2.0f;
  s.invisible = true;
  SunSkyParams p = manualSkyParams(s);
  EXPECT_EQ(p.sunDirection, Vector(0.0f, 0.0f, 1.0f));  // no node picked
  EXPECT_EQ(p.turbidity, 7.0f);
  EXPECT_EQ(p.invisible, 1);
  EXPECT_EQ(p.shadowSubdivs, SunSkyParams().shadowSubdivs);
  s.hasSunNode = true;
  // (0, 3, 4) has length 5, so the expected direction is (0, 0.6, 0.8).
  s.sunNodeZ = Vector(0.0f, 3.0f, 4.0f);
  p = manualSkyParams(s);
  EXPECT_NEAR(p.sunDirection.y, 0.6f, 1e-6f);
  EXPECT_NEAR(p.sunDirection.z, 0.8f, 1e-6f);
  SunSkyParams q = p;
  // Expected scaling: with 0 the multiplier 2 becomes 2pi / 1500, about 0.0041888; with 2 it
  // becomes pi; with rendererFlagB cleared it stays 2.
  scaleSkyIntensity(q, 0.0f);
  EXPECT_NEAR(q.intensityMultiplier, 2.0f * 3.14159265f / 1500.0f, 1e-7f);
  q = p;
  scaleSkyIntensity(q, 2.0f);
  EXPECT_NEAR(q.intensityMultiplier, 3.14159265f, 1e-6f);
  q = p;
  q.rendererFlagB = 0;
  scaleSkyIntensity(q, 2.0f);
  EXPECT_EQ(q.intensityMultiplier, 2.0f);
}

TEST(SkyTexture, ViewsBelowTheHorizonLookAtTheHorizonInTheirOwnAzimuth) {
  const Vector down = skyViewDirection(Vector(0.0f, 0.0f, -1.0f));
  EXPECT_EQ(down, Vector(0.0f, 0.0f, 1.0f));
  // The unit form of (3, 4, -2) has horizontal length sqrt(1 - 4/29); z set to 0.001 and
  // renormalised gives the expected z, and x / y stays 0.75.
  const Vector low = skyViewDirection(Vector(3.0f, 4.0f, -2.0f));
  EXPECT_NEAR(low.z, 0.001f / std::sqrt(1.0f - 4.0f / 29.0f), 1e-6f);  // raised, then renormalised
  EXPECT_NEAR(low.x / low.y, 0.75f, 1e-5f);
  EXPECT_NEAR(length(low), 1.0f, 1e-6f);
  const Vector up = skyViewDirection(Vector(0.0f, 0.0f, 5.0f));
  EXPECT_EQ(up, Vector(0.0f, 0.0f, 1.0f));

  SkyTexture sky;
  EXPECT_EQ(sky.evalColor(down, true, 1.0f).rgb.g, 0.0f);  // before the first update
  sky.update(SunSkyParams{});
  for (const Vector& v : {Vector(0, 0, -1), Vector(3, 4, -2), Vector(1, 0, 0), Vector(0, 0, 1)}) {
    const SkyColor c = sky.evalColor(v, true, 1.0f);
    EXPECT_GT(c.rgb.r, 0.0f);
    EXPECT_GT(c.rgb.b, 0.0f);
    EXPECT_EQ(c.alpha, 1.0f);
  }
  EXPECT_NEAR(sky.evalMono(Vector(1, 0, 0.3f), true, 0.0f),
              (sky.evalColor(Vector(1, 0, 0.3f), true, 0.0f).rgb.r +
               sky.evalColor(Vector(1, 0, 0.3f), true, 0.0f).rgb.g +
               sky.evalColor(Vector(1, 0, 0.3f), true, 0.0f).rgb.b) / 3.0f, 1e-3f);
  EXPECT_EQ(sky.evalNormalPerturb(), Vector(0, 0, 0));
}

TEST(SkyTexture, OnlyTheRenderersContextSeesTheSunDisc) {
  SkyTexture sky;
  SunSkyParams p;
  sky.update(p);
  const Vector sun = p.sunDirection;
  // With the default disc, 1/(1 - cosSunRadius) is about 92000, far below the 1e9 passed here;
  // false as the second argument must match the disc-free result.
  const float withDisc = sky.evalColor(sun, true, 1e9f).rgb.g;
  const float host = sky.evalColor(sun, false, 1e9f).rgb.g;
  const float none = sky.evalColor(sun, true, 0.0f).rgb.g;
  EXPECT_GT(withDisc, 10.0f * none);
  EXPECT_EQ(host, none);
}

TEST(SkyTexture, LoadRepairBySavedValue) {
  // Each row holds the saved value, the manual flag before, and the manual and legacy flags
  // expected after; saved 0 flips the manual flag, only saved 2 clears legacy, and each case ends
  // at 2.
  const struct {
    int32_t saved;
    bool manual;
    bool manualAfter, legacyAfter;
  } cases[] = {{0, false, true, true}, {0, true, false, true}, {1, true, true, true},
               {2, true, true, false}};
  for (const auto& c : cases) {
    SkyLoadState s;
    s.savedValue = c.saved;
    s.manualSunNode = c.manual;
    skyAfterLoad(s);
    EXPECT_EQ(s.savedValue, 2);
    EXPECT_EQ(s.manualSunNode, c.manualAfter) << c.saved;
    EXPECT_EQ(s.legacyModel, c.legacyAfter) << c.saved;
  }
}

TEST(SkyTexture, NoonSkyIsBrighterAndBluerThanTheEveningSky) {
  SkyTexture noon, evening;
  SunSkyParams p;
  // The noon sun is about 11.5 degrees from the zenith and the evening sun about 85 degrees.
  p.sunDirection = Vector(0.0f, 0.2f, 0.98f);
  noon.update(p);
  p.sunDirection = Vector(0.0f, 0.996f, 0.087f);
  evening.update(p);
  const Vector view(0.7f, -0.3f, 0.5f);
  const Color3 n = noon.evalColor(view, true, 0.0f).rgb;
  const Color3 e = evening.evalColor(view, true, 0.0f).rgb;
  EXPECT_GT(n.r + n.g + n.b, e.r + e.g + e.b);
  EXPECT_GT(n.b / n.r, e.b / e.r);
}

}  // namespace
