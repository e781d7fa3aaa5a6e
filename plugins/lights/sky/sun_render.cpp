/*
 * Lights shade points with the sun held in the model slot. illuminate and illuminateHostShade both
 * end in sunIllumination. It fills a SunSampler from the published model and lets the renderer's
 * adaptive sampler call its sample method. Each call draws one direction over the sun disc, may
 * trace a shadow ray and passes shadowed and unshadowed colours to the BRDF sampler. emitPhotons
 * starts one photon per call, and every render-time method reads slot_.get() and gives black or
 * nothing when it is null.
 */
#include "plugins/lights/sky/sun_render.h"

#include <algorithm>
#include <cmath>

namespace LUtils {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Products are summed in double, so horizon tests against near-zero thresholds see the unrounded
// value.
double dotD(const Vector& a, const Vector& b) {
  return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y +
         static_cast<double>(a.z) * b.z;
}

// A direction uniform over the solid angle of the disc of cosine radius cosR around w.
Vector discDirection(const SunFrame& f, float cosR, double u1, double u2) {
  // Solid angle grows linearly with the cosine, so a uniform cosA in [cosR, 1] covers the disc
  // evenly; cosR 0.99 and u1 0.5 give cosA 0.995, and cosR 1 always returns w.
  const float cosA = cosR + (1.0f - cosR) * static_cast<float>(u1);
  // The clamp keeps rounding at cosA near 1 from taking a negative square root.
  const float sinA = std::sqrt(std::max(0.0f, 1.0f - cosA * cosA));
  const float phi = static_cast<float>(2.0 * kPi * u2);
  return f.u * (std::cos(phi) * sinA) + f.v * (std::sin(phi) * sinA) + f.w * cosA;
}

float sunSharpness(const SunSkyModel& m) {
  const float c = m.cosSunRadius();
  return (m.params().invisible || c >= 0.999999f) ? 1e18f : 1.0f / (1.0f - c);
}

}  // namespace

int lightSampleKind(const ShadeContextEx& ctx) {
  if ((ctx.rayFlags & 0x10) && (ctx.shadingSwitch[0] == 0 || ctx.shadingSwitch[1] != 0)) return 1;
  return 3;
}

// Built anew by each sunIllumination call; the sampler's rnd is the first disc coordinate and
// ctx.randomNumber(1) the second.
class SunLightRender::SunSampler : public AdaptiveColorSampler {
 public:
  Vector point;
  Vector sunDirection;
  Color3 color;
  float cosSunRadius = 1.0f;
  float sharpness = 1e18f;
  BRDFSampler* brdf = nullptr;
  int sampleKind = 3;
  int shadows = 0;
  SunFrame frame;

  void sample(Color3& out, double rnd, ShadeContextEx& ctx, SubContext* sub, int) override {
    const double u2 = ctx.randomNumber(1);
    const Vector d = discDirection(frame, cosSunRadius, rnd, u2);
    // Directions at or under the surface plane give black, which trims the part of a disc
    // straddling the surface's horizon.
    if (dotD(d, ctx.normal) < 1e-6) {
      out = Color3{};
      return;
    }
    float o = 0.0f;
    // o is 1 only when the trace succeeds and reports a hit; with shadows off or no sub-context
    // the shadow result is black.
    if (shadows && sub) {
      HitValues hit;
      if (sub->traceShadowRay(point, d, 1e18, ctx.traceValue, hit)) o = hit.hit ? 1.0f : 0.0f;
      ctx.shadowResult = Color3{o, o, o};
    } else {
      ctx.shadowResult = Color3{};
    }
    const float t = std::max(0.0f, 1.0f - o);
    // The first colour is scaled by the unoccluded fraction t, the second is the unshadowed
    // colour.
    brdf->addLightSample(out, ctx, d, Color3{color.r * t, color.g * t, color.b * t}, color,
                         sharpness, sampleKind);
  }
};

void SunLightRender::update(bool enabled, const SunSkyParams& params, const ToneOperatorScale* tone) {
  enabled_.store(enabled, std::memory_order_relaxed);
  // Only this copy is scaled, so unchanged inputs give the same record and SunSkyModel::update
  // skips recomputing; multiplier 1 with no tone becomes pi / 1500, about 0.0020944.
  SunSkyParams p = params;
  if (p.rendererFlagB) {
    p.intensityMultiplier *= static_cast<float>(kPi);
    p.intensityMultiplier = tone ? tone->scalePhysical(p.intensityMultiplier)
                                 : p.intensityMultiplier / 1500.0f;
  }
  SunSkyModel::update(slot_, p);
}

LRenderLight* SunLightRender::getInterface(LightInterfaceId id) {
  return (id.a == I_RENDER_LIGHT.a && id.b == I_RENDER_LIGHT.b) ? this : nullptr;
}

void SunLightRender::setupContext(SubContext* sub) const {
  if (sub) sub->setLight(this);
}

void SunLightRender::sunIllumination(Color3& out, ShadeContextEx& ctx, BRDFSampler* brdf,
                                     bool shadows) const {
  out = Color3{};
  const SunSkyModel* m = slot_.get();
  if (!m || !brdf) return;
  const float cosR = m->cosSunRadius();
  const Vector sunDir = m->sunDirection();
  // Skips points whose normal faces away from the sun centre by more than the disc's sine radius
  // sqrt(1 - cosR²); cosR 0.99 gives 0.141, so dots down to -0.141 still see part of the disc.
  if (dotD(ctx.normal, sunDir) < -std::sqrt(std::max(0.0, 1.0 - static_cast<double>(cosR) * cosR)))
    return;

  SunSampler s;
  const float bias = m->params().shadowBias;
  s.point = bias != 0.0f ? ctx.point + ctx.normal * bias : ctx.point;
  s.sunDirection = sunDir;
  const Color3 c = m->sunColor();
  s.color = Color3{2.0f * c.r, 2.0f * c.g, 2.0f * c.b};
  s.cosSunRadius = cosR;
  s.sharpness = sunSharpness(*m);
  s.brdf = brdf;
  s.sampleKind = lightSampleKind(ctx);
  s.shadows = shadows ? 1 : 0;
  s.frame = m->sunFrame();

  const Color3 response = brdf->lightResponse(ctx, sunDir);
  SubContext* sub = ctx.spawnSubContext(2, response, 8, sunDir);
  setupContext(sub);
  const int subdivs = m->params().shadowSubdivs;
  // Eight subdivisions give 64 samples; a point-like disc, or ray type 3 without flag 0x100,
  // passes 0 instead.
  int n = subdivs * subdivs;
  if (cosR > 0.999999f) n = 0;
  if (ctx.rayType == 3 && !(ctx.rayFlags & 0x100)) n = 0;
  ctx.runAdaptive(out, s, sub, n, kAdaptiveValue);
  ctx.releaseSubContext(sub);
}

void SunLightRender::illuminate(Color3& out, ShadeContextEx& ctx, BRDFSampler* brdf) {
  if (!enabled()) {
    out = Color3{};
    return;
  }
  sunIllumination(out, ctx, brdf, ctx.shadowsOn != 0);
}

void SunLightRender::emitPhotons(PhotonContext& pc, float scale) {
  const SunSkyModel* m = slot_.get();
  if (!m) return;
  // The first pair picks a direction in the disc, the second a point on a disc of radius R in the
  // u-v plane, with sqrt(r1) spreading points evenly over its area.
  const double u1 = pc.random(), u2 = pc.random();
  const SunFrame& f = m->sunFrame();
  const Vector d = discDirection(f, m->cosSunRadius(), u1, u2);
  const double r1 = pc.random(), r2 = pc.random();
  const float rho = static_cast<float>(std::sqrt(r1));
  const float psi = static_cast<float>(2.0 * kPi * r2);
  const float R = m->params().photonEmitRadius, D = m->params().targetDistance;
  // Going D along -d from this origin reaches sunPosition - w·D plus the disc offset, whatever
  // direction was drawn.
  const Vector origin = f.origin + f.u * (R * rho * std::cos(psi)) + f.v * (R * rho * std::sin(psi)) -
                        f.w * D + d * D;
  // The disc's radiance times its solid angle is the sun's colour; a disc of no size keeps it.
  const Color3 c = m->sunColor();
  // R 50 and scale 1 give 2500 times the sun colour.
  const float k = R * R * scale;
  pc.power = Color3{c.r * k, c.g * k, c.b * k};
  pc.startRay(origin, -d, 0.0, 1e18, 1.0f);
}

int SunLightRender::illuminateHostShade(const uint32_t classId[2], ShadeContextEx& ctx,
                                        Color3& color, Vector& direction, float& nDotL,
                                        float& diffuseCoef) {
  const SunSkyModel* m = slot_.get();
  // Returns 0 with no output written when disabled, without a model or given another context
  // class.
  if (!enabled() || !m || classId[0] != HOST_SHADE_CONTEXT_CLASS_ID[0] ||
      classId[1] != HOST_SHADE_CONTEXT_CLASS_ID[1])
    return 0;
  const double nl = dotD(ctx.normal, m->sunDirection());
  nDotL = static_cast<float>(nl);
  diffuseCoef = 1.0f;
  const double cosR = m->cosSunRadius();
  // Same horizon test as sunIllumination, in double; a 0 here leaves color untouched.
  if (nl < -std::sqrt(std::max(0.0, 1.0 - cosR * cosR))) return 0;
  direction = m->sunDirection();  // the stand-in's shade context works in world space
  WhiteBRDF white;
  sunIllumination(color, ctx, &white, ctx.shadowsOn != 0);
  return 1;
}

Color3 sunLightStateColor(const SunSkyModel& model, bool on) {
  if (!on) return Color3{};
  const Color3 c = model.sunColor();
  // (2, 1, 0) has mean 1 and stays as it is; (3, 3, 3) becomes (1, 1, 1); a NaN mean also fails
  // this test.
  const float mean = (c.r + c.g + c.b) / 3.0f;
  if (!(mean > 0.0f)) return Color3{};
  return Color3{c.r / mean, c.g / mean, c.b / mean};
}

}  // namespace LUtils
