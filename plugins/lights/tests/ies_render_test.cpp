#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ies_render_scene.h"

using LUtils::Color3;
using LUtils::ShadeContextEx;
using LUtils::Vector;

namespace {

constexpr float kPi = 3.14159265358979f;

IESLightParams exactParams() {
  IESLightParams p;
  p.shadowBias = 0.0f;
  p.cutoff = 0.0f;
  p.power = 1000.0f;
  return p;
}

Color3 shade(IESLightRender& light, float x, float y, const LUtils::SceneTracer* scene,
             int rayType = 0) {
  ShadeContextEx ctx;
  iesFloorContext(&ctx, x, y, scene);
  ctx.rayType = rayType;
  LUtils::WhiteBRDF white;
  Color3 out;
  light.illuminate(out, ctx, &white);
  return out;
}

}  // namespace

TEST(IESRender, IntensityScale) {
  struct Case {
    float power, lumens, master, physical, want;
  } cases[] = {
      {1000, 1000, 1, 0, kPi / 1500},
      {1000, -1, 1, 0, 1000 / 39.47842f * kPi / 1500},  // absolute photometry
      {1000, 0, 1, 0, 1000 / 39.47842f * kPi / 1500},
      {1000, 500, 0.01f, 2, 1e4f * 2 * kPi / 2},
      {1000, 1000, 0, 0, 0},
      {1000, 1000, -1, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(iesIntensityScale(c.power, c.lumens, c.master, c.physical), c.want, 1e-6 * (1 + c.want));
  }
  float black[3] = {0, 0, 0}, out[3];
  iesNormalizedColor(black, out);
  EXPECT_EQ(out[0], 0.0f);
  float warm[3] = {2, 1, 0};
  iesNormalizedColor(warm, out);
  EXPECT_FLOAT_EQ(out[0], 2.0f);
  EXPECT_FLOAT_EQ(out[2], 0.0f);
}

TEST(IESRender, PointLightFollowsTheInverseSquareAndTheProfile) {
  IESLightRender light;
  light.update(iesTranslation(0, 0, 2), exactParams(), iesProfileFrom(iesFlatFixture(1000, 1000)), 1.0f, 0.0f);
  EXPECT_EQ(light.getInterface(LUtils::I_RENDER_LIGHT), &light);
  EXPECT_EQ(light.getInterface(LUtils::LightInterfaceId{0xffff, 1}), nullptr);
  // Flat 1000 cd, power = lumens: colour pi/1500, intensity 1000/pi.
  Color3 below = shade(light, 0, 0, nullptr);
  EXPECT_NEAR(below.r, 1000.0 / 1500 / 4, 1e-5);
  EXPECT_NEAR(below.b, below.r, 1e-7);
  Color3 aside = shade(light, 2, 0, nullptr);
  EXPECT_NEAR(aside.r, 1000.0 / 1500 / 8 * (2 / std::sqrt(8.0)), 1e-5);

  // A web brighter straight down than sideways: the lookup follows the light's rotation.
  IesFixture lobe = iesFixtureFrom(1, {0.0f}, iesAngles(0, 180, 19), [](float, float v) {
    return v < 90 ? 1000.0f * static_cast<float>(std::cos(v * kPi / 180)) : 0.0f;
  });
  lobe.lumensPerLamp = 1000;
  IESLightRender down;
  down.update(iesTranslation(0, 0, 2), exactParams(), iesProfileFrom(lobe), 1.0f, 0.0f);
  EXPECT_NEAR(shade(down, 0, 0, nullptr).r, 1000.0 / 1500 / 4, 1e-4);
  // Turned upside down (z axis flipped, x kept: a half turn about x), the light shines up.
  IESMatrix43 flip = iesTranslation(0, 0, 2);
  flip.m[1][1] = -1;
  flip.m[2][2] = -1;
  IESLightRender up;
  up.update(flip, exactParams(), iesProfileFrom(lobe), 1.0f, 0.0f);
  EXPECT_EQ(shade(up, 0, 0, nullptr).r, 0.0f);
}

TEST(IESRender, CasesWithoutContributionStayBlackAndFinite) {
  auto flat = iesProfileFrom(iesFlatFixture(1000, 1000));
  struct Case {
    const char* what;
    IESMatrix43 xf;
    IESLightParams params;
    float master;
    Vector point;
  };
  IESLightParams off = exactParams();
  off.enabled = 0;
  IESLightParams black = exactParams();
  black.color[0] = black.color[1] = black.color[2] = 0;
  IESMatrix43 zeroScale = iesTranslation(0, 0, 2);
  zeroScale.m[0][0] = zeroScale.m[1][1] = zeroScale.m[2][2] = 0;
  Case cases[] = {
      {"disabled", iesTranslation(0, 0, 2), off, 1, Vector(0, 0, 0)},
      {"behind the surface", iesTranslation(0, 0, -2), exactParams(), 1, Vector(0, 0, 0)},
      {"at the light's centre", iesTranslation(0, 0, 0), exactParams(), 1, Vector(0, 0, 0)},
      {"zero scale", zeroScale, exactParams(), 1, Vector(0, 0, 0)},
      {"zero master scale", iesTranslation(0, 0, 2), exactParams(), 0, Vector(0, 0, 0)},
      {"black colour", iesTranslation(0, 0, 2), black, 1, Vector(0, 0, 0)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int shape = 0; shape < 2; ++shape) {
      IESLightRender light;
      light.update(c.xf, c.params, shape ? iesProfileFrom(iesFlatFixture(1000, 1000, 1, 1, 0)) : flat,
                   c.master, 0.0f);
      ShadeContextEx ctx;
      iesFloorContext(&ctx, c.point.x, c.point.y, nullptr);
      LUtils::WhiteBRDF white;
      Color3 out{5, 5, 5};
      light.illuminate(out, ctx, &white);
      EXPECT_EQ(out.r, 0.0f);
      EXPECT_EQ(out.g, 0.0f);
      EXPECT_EQ(out.b, 0.0f);
    }
  }

  // A colour the BRDF weights to exactly the cutoff is dropped; just below it passes. Straight
  // below the light (N.L = 1) the white surface's lit colour is the light's colour there.
  IESLightRender light;
  light.update(iesTranslation(0, 0, 2), exactParams(), flat, 1.0f, 0.0f);
  const Color3 lit = shade(light, 0, 0, nullptr);
  IESLightParams p = exactParams();
  p.cutoff = (lit.r + lit.g + lit.b) / 3.0f * 1.0f;
  light.update(iesTranslation(0, 0, 2), p, flat, 1.0f, 0.0f);
  EXPECT_EQ(shade(light, 0, 0, nullptr).r, 0.0f);
  p.cutoff = std::nextafter(p.cutoff, 0.0f);
  light.update(iesTranslation(0, 0, 2), p, flat, 1.0f, 0.0f);
  EXPECT_GT(shade(light, 0, 0, nullptr).r, 0.0f);
}

// The cutoff weighs the light's colour at the point as the white surface answers it: the
// colour itself, not the colour times N.L. At N.L = 0.5 the lit colour is half the light's.
TEST(IESRender, CutoffComparesTheLightColourNotTheCosineWeightedOne) {
  auto flat = iesProfileFrom(iesFlatFixture(1000, 1000));
  const float x = 2.0f * std::sqrt(3.0f);  // 60 degrees from the normal under a light 2 above
  IESLightRender light;
  light.update(iesTranslation(0, 0, 2), exactParams(), flat, 1.0f, 0.0f);
  const Color3 lit = shade(light, x, 0, nullptr);
  const float level = (lit.r + lit.g + lit.b) / 3.0f / 0.5f;
  ASSERT_GT(level, 0.0f);
  struct Case {
    float cutoff;  // times the light's level at the point
    bool passes;
  } cases[] = {{0.3f, true}, {0.7f, true}, {0.99f, true}, {1.01f, false}, {1.5f, false}};
  for (const Case& c : cases) {
    IESLightParams p = exactParams();
    p.cutoff = c.cutoff * level;
    light.update(iesTranslation(0, 0, 2), p, flat, 1.0f, 0.0f);
    const Color3 out = shade(light, x, 0, nullptr);
    EXPECT_EQ(out.r, c.passes ? lit.r : 0.0f) << "cutoff " << c.cutoff << " of the level";
  }
}

TEST(IESRender, HardAndSoftShadowsAcrossAnEdge) {
  // An opaque half plane x < 0 at height 1 between the floor and a light at height 2.
  HalfPlaneTracer wall(1.0f, 0.0f);
  IESLightRender hard, soft;
  hard.update(iesTranslation(0, 0, 2), exactParams(), iesProfileFrom(iesFlatFixture(1000, 1000)), 1, 0);
  // A disc of diameter 2 m.
  soft.update(iesTranslation(0, 0, 2), exactParams(), iesProfileFrom(iesFlatFixture(1000, 1000, -2, 0, 0)), 1, 0);
  EXPECT_FALSE(hard.usesLightShape());
  EXPECT_TRUE(soft.usesLightShape());
  int hardPartial = 0, softPartial = 0;
  float previous = -1;
  for (int k = 0; k <= 20; ++k) {
    const float x = -2.0f + 0.2f * k;
    const float open = shade(hard, x, 0, nullptr).r;
    const float h = shade(hard, x, 0, &wall).r;
    const float openSoft = shade(soft, x, 0, nullptr).r;
    const float s = shade(soft, x, 0, &wall).r;
    ASSERT_GT(open, 0.0f);
    ASSERT_GT(openSoft, 0.0f);
    // Hard: all or nothing, the edge's shadow falls at x = 0.
    EXPECT_EQ(h, x < -1e-4f ? 0.0f : open) << x;
    if (h > 0.05f * open && h < 0.95f * open) ++hardPartial;
    if (s > 0.05f * openSoft && s < 0.95f * openSoft) ++softPartial;
    // Soft: the penumbra brightens towards the open side.
    EXPECT_GE(s / openSoft, previous - 0.1f) << x;
    previous = s / openSoft;
  }
  EXPECT_EQ(hardPartial, 0);
  EXPECT_GE(softPartial, 5);
  // Straight under the light's centre half of the disc is hidden.
  const float half = shade(soft, 0, 0, &wall).r / shade(soft, 0, 0, nullptr).r;
  EXPECT_NEAR(half, 0.5, 0.15);
}

TEST(IESRender, ShadowRaysPerShadePoint) {
  HalfPlaneTracer wall(1.0f, -100.0f);  // never in the way
  // The light shape asked for with a point profile: a point light with one shadow ray.
  IESLightRender point;
  point.update(iesTranslation(0, 0, 2), exactParams(), iesProfileFrom(iesFlatFixture(1000, 1000)), 1, 0);
  shade(point, 0.5f, 0, &wall);
  EXPECT_EQ(wall.rays.load(), 1);
  IESLightRender area;
  area.update(iesTranslation(0, 0, 2), exactParams(), iesProfileFrom(iesFlatFixture(1000, 1000, 1, 1, 0)), 1, 0);
  wall.rays = 0;
  shade(area, 0.5f, 0, &wall);
  EXPECT_EQ(wall.rays.load(), 64);  // 8 subdivisions squared
  // Ray type 3 asks the adaptive sampler for no samples (the renderer still takes one).
  wall.rays = 0;
  shade(area, 0.5f, 0, &wall, 3);
  EXPECT_LE(wall.rays.load(), 1);
  // Shadows off: no rays.
  IESLightParams noShadows = exactParams();
  noShadows.castShadows = 0;
  area.update(iesTranslation(0, 0, 2), noShadows, iesProfileFrom(iesFlatFixture(1000, 1000, 1, 1, 0)), 1, 0);
  wall.rays = 0;
  EXPECT_GT(shade(area, 0.5f, 0, &wall).r, 0.0f);
  EXPECT_EQ(wall.rays.load(), 0);
}

TEST(IESRender, AreaFormTestsFacingPerSampleOnly) {
  // The light's centre lies in the surface's plane (N.L = 0), half of its disc in front.
  IESLightRender point, area;
  point.update(iesTranslation(0, 0, 2), exactParams(), iesProfileFrom(iesFlatFixture(1000, 1000)), 1, 0);
  area.update(iesTranslation(0, 0, 2), exactParams(), iesProfileFrom(iesFlatFixture(1000, 1000, -2, 0, 0)), 1, 0);
  // The white surface's response is the light's colour, so the cutoff test does not look at
  // the facing either.
  for (IESLightRender* light : {&point, &area}) {
    ShadeContextEx ctx;
    ctx.point = Vector(0, 0, 0);
    ctx.normal = Vector(1, 0, 0);
    LUtils::WhiteBRDF white;
    Color3 out;
    light->illuminate(out, ctx, &white);
    if (light == &point) {
      EXPECT_EQ(out.r, 0.0f);
    } else {
      EXPECT_GT(out.r, 0.0f);
    }
  }
}

TEST(IESRender, HostShadeEntryLightsOnlyTheRenderersContext) {
  IESLightRender light;
  light.update(iesTranslation(0, 0, 2), exactParams(), iesProfileFrom(iesFlatFixture(1000, 1000)), 1, 0);
  ShadeContextEx ctx;
  iesFloorContext(&ctx, 2, 0, nullptr);
  Color3 c{7, 7, 7};
  Vector dir(7, 7, 7);
  float nl = 7, diff = 7;
  const uint32_t other[2] = {1, 2};
  EXPECT_EQ(light.illuminateHostShade(other, ctx, c, dir, nl, diff), 0);
  EXPECT_EQ(c.r, 7.0f);
  EXPECT_EQ(dir.x, 7.0f);
  EXPECT_EQ(nl, 7.0f);
  EXPECT_EQ(light.illuminateHostShade(LUtils::HOST_SHADE_CONTEXT_CLASS_ID, ctx, c, dir, nl, diff), 1);
  EXPECT_NEAR(nl, 2 / std::sqrt(8.0), 1e-6);
  EXPECT_EQ(diff, 1.0f);
  EXPECT_NEAR(dir.x, -2 / std::sqrt(8.0), 1e-6);
  EXPECT_EQ(c.r, shade(light, 2, 0, nullptr).r);
}
