/*
 * Tests SunLightRender, which publishes a SunSkyModel on update and uses it to shade points
 * through a BRDFSampler, to answer the host's shade entry, to emit photons and to give the
 * light-state colour. RecordingBRDF counts what the light hands over per sample, and Blocker makes
 * every shadow ray hit, so the tests can see sample counts, sharpness distances and shadowing
 * without a real scene. update must come before illuminate or emitPhotons, and its enabled flag
 * decides whether any light is given at all.
 */
#include "plugins/lights/sky/sun_render.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace LUtils;

// Records what a light hands over per sample.
class RecordingBRDF : public BRDFSampler {
 public:
  // Number of addLightSample calls; 9 for a 3-by-3 subdivided soft sun, 1 for a single sample.
  int samples = 0;
  // Distance handed over with the last sample: 1e18 for a sharp sun, otherwise 1 / (1 -
  // cosSunRadius).
  float lastDistance = 0.0f;
  int lastKind = 0;
  Color3 lightResponse(ShadeContextEx&, const Vector&) override { return Color3{1, 1, 1}; }
  // Adds the shadowed colour, so out ends up black when every shadow ray is blocked.
  void addLightSample(Color3& out, ShadeContextEx&, const Vector&, const Color3& shadowed,
                      const Color3&, float distance, int kind) override {
    ++samples;
    lastDistance = distance;
    lastKind = kind;
    out.r += shadowed.r;
    out.g += shadowed.g;
    out.b += shadowed.b;
  }
};

// Reports a hit at distance 1 for every ray, so every point it shadows is fully occluded.
class Blocker : public SceneTracer {
 public:
  bool trace(const Vector&, const Vector&, double, float, int, double* d) const override {
    *d = 1.0;
    return true;
  }
};

// The direction (0, 0.6, 0.8) already has unit length; clearing flag B keeps update from rescaling
// the intensity for physical units.
SunSkyParams sunParams(float size = 1.0f, int subdivs = 3) {
  SunSkyParams p;
  p.sunDirection = Vector(0.0f, 0.6f, 0.8f);
  p.sizeMultiplier = size;
  p.shadowSubdivs = subdivs;
  p.rendererFlagB = 0;
  return p;
}

// A point at the origin with the given normal, so n·l is the normal's cosine with the sun.
ShadeContextEx facing(const Vector& n) {
  ShadeContextEx ctx;
  ctx.normal = n;
  ctx.point = Vector(0, 0, 0);
  return ctx;
}

TEST(SunLightRender, LightsAPointFacingTheSunWithTwiceTheSunColour) {
  SunLightRender sun;
  sun.update(true, sunParams(), nullptr);
  ShadeContextEx ctx = facing(Vector(0.0f, 0.6f, 0.8f));
  WhiteBRDF white;
  Color3 out;
  sun.illuminate(out, ctx, &white);
  const Color3 c = sun.model()->sunColor();
  // The normal equals the sun direction, so n·l is 1 and the white BRDF returns twice the sun
  // colour; all sub-contexts are released afterwards.
  EXPECT_NEAR(out.g, 2.0f * c.g, 1e-3f * c.g);
  EXPECT_EQ(ctx.subContextsInUse(), 0);
  // Away from the sun: black, without sampling.
  RecordingBRDF rec;
  ShadeContextEx back = facing(Vector(0.0f, -0.6f, -0.8f));
  // The normal points away from the sun, so the light returns black before it takes any sample.
  sun.illuminate(out, back, &rec);
  EXPECT_EQ(out.g, 0.0f);
  EXPECT_EQ(rec.samples, 0);
  // A blocked sun gives black through shadows, full light without them.
  Blocker blocker;
  ctx.scene = &blocker;
  sun.illuminate(out, ctx, &white);
  EXPECT_EQ(out.g, 0.0f);
  // With shadows off no ray is traced, so the blocker is ignored and the full light returns.
  ctx.shadowsOn = 0;
  sun.illuminate(out, ctx, &white);
  EXPECT_NEAR(out.g, 2.0f * c.g, 1e-3f * c.g);
}

TEST(SunLightRender, SampleCountsAndSharpness) {
  struct Case {
    float size;
    int invisible, rayType, rayFlags;
    int samples;  // the stand-in's adaptive sampler runs at least once
    bool sharp;
  };
  // Subdivs are 3, so a soft sun takes 3 × 3 = 9 samples; a zero size or an invisible sun is
  // sharp, and ray type 3 takes a single sample unless flag 0x100 is set.
  const Case cases[] = {
      {1.0f, 0, 0, 0, 9, false}, {0.0f, 0, 0, 0, 1, true},  {1.0f, 1, 0, 0, 9, true},
      {1.0f, 0, 3, 0, 1, false}, {1.0f, 0, 3, 0x100, 9, false},
  };
  for (const Case& c : cases) {
    SunSkyParams p = sunParams(c.size, 3);
    p.invisible = c.invisible;
    SunLightRender sun;
    sun.update(true, p, nullptr);
    ShadeContextEx ctx = facing(p.sunDirection);
    ctx.rayType = c.rayType;
    ctx.rayFlags = c.rayFlags;
    RecordingBRDF rec;
    Color3 out;
    sun.illuminate(out, ctx, &rec);
    EXPECT_EQ(rec.samples, c.samples) << c.size << c.invisible << c.rayType;
    if (c.sharp) {
      EXPECT_EQ(rec.lastDistance, 1e18f);
    } else {
      // A soft sun hands over the disc weight 1 / (1 - cosSunRadius), the weight at which
      // skyRadiance adds half the sun's radiance.
      EXPECT_NEAR(rec.lastDistance, 1.0f / (1.0f - sun.model()->cosSunRadius()), 1.0f);
    }
    EXPECT_TRUE(std::isfinite(out.r + out.g + out.b));
  }
}

TEST(SunLightRender, DisabledIsBlackAndTheHostEntryLightsOnlyTheRenderersContext) {
  SunLightRender sun;
  // Disabled, illuminate overwrites out {1, 1, 1} with black, and the host entry returns 0 with
  // the colour left at 7.
  sun.update(false, sunParams(), nullptr);
  ShadeContextEx ctx = facing(Vector(0.0f, 0.6f, 0.8f));
  WhiteBRDF white;
  Color3 out{1, 1, 1};
  sun.illuminate(out, ctx, &white);
  EXPECT_EQ(out.r + out.g + out.b, 0.0f);
  Color3 color{7, 7, 7};
  Vector dir;
  float nl = -5.0f, diff = -5.0f;
  EXPECT_EQ(sun.illuminateHostShade(HOST_SHADE_CONTEXT_CLASS_ID, ctx, color, dir, nl, diff), 0);
  EXPECT_EQ(color.r, 7.0f);

  sun.update(true, sunParams(), nullptr);
  const uint32_t other[2] = {1, 2};
  // Any class id other than HOST_SHADE_CONTEXT_CLASS_ID is refused without writing nl.
  EXPECT_EQ(sun.illuminateHostShade(other, ctx, color, dir, nl, diff), 0);
  EXPECT_EQ(nl, -5.0f);
  // For the renderer's context it returns 1, with nl = 1 for a facing normal and diff = 1.
  EXPECT_EQ(sun.illuminateHostShade(HOST_SHADE_CONTEXT_CLASS_ID, ctx, color, dir, nl, diff), 1);
  EXPECT_NEAR(nl, 1.0f, 1e-6f);
  EXPECT_EQ(diff, 1.0f);
  EXPECT_GT(color.g, 0.0f);
  ShadeContextEx back = facing(Vector(0.0f, -0.6f, -0.8f));
  // A back-facing point returns 0 but still writes its cosine, -1, to nl.
  EXPECT_EQ(sun.illuminateHostShade(HOST_SHADE_CONTEXT_CLASS_ID, back, color, dir, nl, diff), 0);
  EXPECT_NEAR(nl, -1.0f, 1e-6f);
}

TEST(SunLightRender, UpdateScalesTheIntensityForPhysicalUnits) {
  // A tone operator that halves each value, so its effect on the multiplier is easy to check.
  struct Tone : ToneOperatorScale {
    float scalePhysical(float v) const override { return v * 0.5f; }
  } tone;
  SunSkyParams p = sunParams();
  SunLightRender plain, byTone, by1500;
  plain.update(true, p, nullptr);
  p.rendererFlagB = 1;
  byTone.update(true, p, &tone);
  by1500.update(true, p, nullptr);
  const float pi = 3.14159265f;
  // With flag B set the intensity multiplier is π times the tone scale of 1, i.e. π × 0.5; without
  // a tone operator it is π / 1500, and the sun colour scales by that same factor.
  EXPECT_NEAR(byTone.model()->params().intensityMultiplier, pi * 0.5f, 1e-6f);
  EXPECT_NEAR(by1500.model()->params().intensityMultiplier, pi / 1500.0f, 1e-9f);
  EXPECT_NEAR(by1500.model()->sunColor().g, plain.model()->sunColor().g * pi / 1500.0f,
              1e-4f * plain.model()->sunColor().g);
}

TEST(SunLightRender, PhotonsLeaveTheEmissionDiscTowardTheSceneWithFinitePower) {
  // Each size and target pair is tried, including a sharp sun and one with no target.
  for (float size : {1.0f, 0.0f}) {
    for (float target : {100.0f, 0.0f}) {
      SunSkyParams p = sunParams(size);
      p.targetDistance = target;
      p.photonEmitRadius = 50.0f;
      p.sunPosition = Vector(0.0f, 60.0f, 80.0f);
      SunLightRender sun;
      sun.update(true, p, nullptr);
      PhotonRecorder rec;
      PhotonContext pc(7, &rec);
      // Each call emits one photon, so 200 calls leave 200 rays.
      for (int i = 0; i < 200; ++i) sun.emitPhotons(pc, 0.25f);
      ASSERT_EQ(rec.rays.size(), 200u);
      const SunSkyModel& m = *sun.model();
      for (const PhotonRay& r : rec.rays) {
        EXPECT_LE(-dot(r.direction, p.sunDirection), 1.0f + 1e-6f);
        // Each direction lies in the sun's cone: the cosine between the reversed ray and the sun
        // direction falls between cosSunRadius and 1.
        EXPECT_GE(-dot(r.direction, p.sunDirection), m.cosSunRadius() - 1e-6f);
        // The origin lies within R of the axis through the sun position (plus the disc's spread).
        const Vector rel = r.origin - p.sunPosition;
        const Vector off = rel - p.sunDirection * dot(rel, p.sunDirection);
        // The origin lies within the emit radius 50 of the sun's axis, plus 5% of the target
        // distance.
        EXPECT_LE(length(off), 50.0f + target * 0.05f + 1e-3f);
        // Power is the sun colour times the squared emit radius (2500) times the 0.25 passed in,
        // i.e. 625 times the sun colour.
        EXPECT_NEAR(r.power.g, m.sunColor().g * 2500.0f * 0.25f, 1e-3f * r.power.g);
        EXPECT_TRUE(std::isfinite(r.power.r + r.power.g + r.power.b));
      }
    }
  }
}

TEST(SunLightRender, LightStateColourHasAMeanOfOneEvenForASunOfNoSize) {
  // The state colour is normalised to a mean of 1 whether or not the sun has a size, and it is
  // black when the light is off.
  for (float size : {1.0f, 0.0f}) {
    SunSkyModel m;
    m.compute(sunParams(size));
    const Color3 c = sunLightStateColor(m, true);
    EXPECT_NEAR((c.r + c.g + c.b) / 3.0f, 1.0f, 1e-5f);
    EXPECT_GT(c.r, c.b);  // a sun at 53 degrees is warm
    const Color3 off = sunLightStateColor(m, false);
    EXPECT_EQ(off.r + off.g + off.b, 0.0f);
  }
  SunSkyParams below = sunParams();
  // A negative z puts the sun below the horizon, which leaves the state colour black.
  below.sunDirection = Vector(0.0f, 1.0f, -0.1f);
  SunSkyModel m;
  m.compute(below);
  const Color3 c = sunLightStateColor(m, true);
  EXPECT_EQ(c.r + c.g + c.b, 0.0f);
}

TEST(SunLightRender, AnswersOnlyTheLightInterface) {
  SunLightRender sun;
  // getInterface gives the object as an LRenderLight for I_RENDER_LIGHT and nullptr for any other
  // id; setupContext stores the light in the sub-context.
  EXPECT_EQ(sun.getInterface(I_RENDER_LIGHT), static_cast<LRenderLight*>(&sun));
  EXPECT_EQ(sun.getInterface(LightInterfaceId{1, 2}), nullptr);
  SubContext sub;
  sun.setupContext(&sub);
  EXPECT_EQ(sub.light, &sun);
}

}  // namespace
