/*
 * Turns an IES light's settings and its loaded photometric profile into illumination at shade
 * points. update caches the light-to-world matrix and its inverse, the profile pointer, and a
 * colour already scaled by power, lumens and scene units; illuminate reads those cached fields, so
 * update has to run first. illuminate maps the direction from the shade point into light space,
 * looks up candela and divides by squared distance. It then either adds one point sample with an
 * optional shadow ray, or hands SoftShadowSampler to the adaptive sampler, which places shadow
 * samples on the luminous shape. illuminateHostShade runs the same path with a white BRDF.
 */
#include "plugins/lights/ies_render.h"

#include <algorithm>
#include <cmath>

using LUtils::Color3;
using LUtils::Vector;

namespace {
constexpr float kPi = 3.14159265358979f;
constexpr uint32_t kAdaptiveValue = 0x473821abu;

// Sums in double precision; callers compare the result against thresholds such as 1e-6 and take
// square roots of it.
double dotD(const Vector& a, const Vector& b) {
  return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

bool finiteVector(const Vector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
}  // namespace

Vector IESMatrix43::transformPoint(const Vector& p) const {
  return Vector(p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
                p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
                p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]);
}

Vector IESMatrix43::transformVector(const Vector& v) const {
  return Vector(v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0],
                v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
                v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]);
}

// m holds row vectors, so a point maps as p*R + t. The upper 3x3 is inverted by cofactors over the
// determinant in double precision. Returns false, leaving *out default-constructed, when the
// determinant is tiny, zero or not finite.
bool IESMatrix43::inverse(IESMatrix43* out) const {
  *out = IESMatrix43();
  const float (*a)[3] = m;
  const double c00 = double(a[1][1]) * a[2][2] - double(a[1][2]) * a[2][1];
  const double c01 = double(a[1][2]) * a[2][0] - double(a[1][0]) * a[2][2];
  const double c02 = double(a[1][0]) * a[2][1] - double(a[1][1]) * a[2][0];
  const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  // The negated comparison also rejects a NaN determinant, because every comparison with NaN is
  // false.
  if (!(std::fabs(det) > 1e-30) || !std::isfinite(det)) return false;
  const double inv = 1.0 / det;
  double r[3][3];
  r[0][0] = c00 * inv;
  r[1][0] = c01 * inv;
  r[2][0] = c02 * inv;
  r[0][1] = (double(a[0][2]) * a[2][1] - double(a[0][1]) * a[2][2]) * inv;
  r[1][1] = (double(a[0][0]) * a[2][2] - double(a[0][2]) * a[2][0]) * inv;
  r[2][1] = (double(a[0][1]) * a[2][0] - double(a[0][0]) * a[2][1]) * inv;
  r[0][2] = (double(a[0][1]) * a[1][2] - double(a[0][2]) * a[1][1]) * inv;
  r[1][2] = (double(a[0][2]) * a[1][0] - double(a[0][0]) * a[1][2]) * inv;
  r[2][2] = (double(a[0][0]) * a[1][1] - double(a[0][1]) * a[1][0]) * inv;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out->m[i][j] = static_cast<float>(r[i][j]);
  }
  // Translation row = -(t x inverse).
  for (int j = 0; j < 3; ++j) {
    // From q = p*R + t it follows that p = q*Rinv - t*Rinv, so the new translation row is -t*Rinv.
    out->m[3][j] = static_cast<float>(-(m[3][0] * r[0][j] + m[3][1] * r[1][j] + m[3][2] * r[2][j]));
  }
  return true;
}

// Example: power 1000, totalLumens 500, masterScale 1 and physicalScale 0 give 1 * 2 * pi / 1500,
// about 0.00419. A non-positive or NaN masterScale gives 0. Zero lumens fall back to a fixed
// divisor of the power.
float iesIntensityScale(float power, float totalLumens, float masterScale, float physicalScale) {
  if (!(masterScale > 0.0f)) return 0.0f;
  float s = 1.0f / (masterScale * masterScale);
  s *= totalLumens > 0.0f ? power / totalLumens : power / 39.47842f;
  s *= kPi;
  s /= physicalScale > 0.0f ? physicalScale : 1500.0f;
  return s;
}

// Divides each channel by the channel mean, so the result averages 1. For example, (4,2,0) has
// mean 2 and becomes (2,1,0). A mean of zero or below gives black.
void iesNormalizedColor(const float in[3], float out[3]) {
  const float mean = (in[0] + in[1] + in[2]) / 3.0f;
  for (int i = 0; i < 3; ++i) out[i] = mean > 0.0f ? in[i] / mean : 0.0f;
}

void IESLightRender::update(const IESMatrix43& lightToWorld, const IESLightParams& params,
                            std::shared_ptr<const IESProfile> profile, float masterScale,
                            float physicalScale) {
  lightToWorld_ = lightToWorld;
  const bool invertible = lightToWorld_.inverse(&worldToLight_);
  // A null profile is replaced by an empty one, whose getIntensity returns 1 everywhere, so
  // profile_ is never null afterwards.
  profile_ = profile ? std::move(profile) : std::make_shared<const IESProfile>();
  enabled_ = params.enabled;
  float normalized[3];
  iesNormalizedColor(params.color, normalized);
  const float s = iesIntensityScale(params.power, profile_->getTotalLumens(), masterScale, physicalScale);
  color_ = Color3{normalized[0] * s, normalized[1] * s, normalized[2] * s};
  cutoff_ = params.cutoff;
  shadowBias_ = params.shadowBias;
  castShadows_ = params.castShadows;
  // A Point shape has no area to sample, so shape sampling is off whatever the parameter says.
  useLightShape_ = profile_->shape() == IESShape::Point ? 0 : params.useLightShape;
  shapeSubdivs_ = params.shapeSubdivs;
  masterScale_ = masterScale;
  // valid_ gates illuminate. A singular transform, a non-positive scale, or a non-finite scale or
  // position silently disables the light.
  valid_ = invertible && masterScale > 0.0f && std::isfinite(s) && finiteVector(position());
}

LUtils::LRenderLight* IESLightRender::getInterface(LUtils::LightInterfaceId id) {
  if (id.a == LUtils::I_RENDER_LIGHT.a && id.b == LUtils::I_RENDER_LIGHT.b) return this;
  return nullptr;
}

int IESLightRender::sampleKind(const LUtils::ShadeContextEx& ctx) const {
  if ((ctx.rayFlags & 0x10) && (ctx.shadingSwitch[0] == 0 || ctx.shadingSwitch[1] != 0)) return 1;
  return 3;
}

Color3 IESLightRender::transparency(LUtils::ShadeContextEx& ctx, LUtils::SubContext* sub,
                                    const Vector& p, const Vector& d) const {
  Color3 t{1.0f, 1.0f, 1.0f};
  // With shadows off, or with no sub-context to trace in, the light passes unoccluded (white).
  if (!castShadows_ || !ctx.shadowsOn || sub == nullptr) return t;
  sub->setLight(this);
  LUtils::HitValues hit;
  // A reported hit makes the transmission black. No hit, or a trace that returns false, leaves it
  // white.
  if (sub->traceShadowRay(p, d, 1.0, ctx.traceValue, hit)) {
    const float h = hit.hit ? 1.0f : 0.0f;
    t.r = t.g = t.b = std::max(0.0f, 1.0f - h);
  }
  return t;
}

// One shadow sample on the luminous shape per call of the adaptive sampler.
class IESLightRender::SoftShadowSampler : public LUtils::AdaptiveColorSampler {
 public:
  SoftShadowSampler(const Vector& p, const IESLightRender* light, LUtils::BRDFSampler* brdf,
                    const Color3& c)
      : p_(p), light_(light), brdf_(brdf), c_(c) {}

  void sample(Color3& out, double u, LUtils::ShadeContextEx& ctx, LUtils::SubContext* sub,
              int index) override {
    out = Color3();
    // The second coordinate of sample index: the same sequence the adaptive run draws u from,
    // one dimension further.
    const double v = LUtils::sequenceValue(ctx.seed ^ kAdaptiveValue,
                                           ctx.sampleIndex * 65536u + static_cast<uint32_t>(index), 1);
    // The shape point comes back in light space and scene units, so it goes through lightToWorld_
    // before the shadow ray is aimed at it.
    const IESPoint q = light_->profile_->sampleShapePoint(static_cast<float>(u), static_cast<float>(v),
                                                          light_->masterScale_);
    const Vector world = light_->lightToWorld_.transformPoint(Vector(q.x, q.y, q.z));
    const Vector d = world - p_;
    // Shape points behind the surface, as seen along the normal, add nothing and leave out black.
    if (dotD(d, ctx.normal) < 1e-6) return;
    const double len = std::sqrt(dotD(d, d));
    if (!(len > 0.0)) return;
    const Color3 t = light_->transparency(ctx, sub, p_, d);
    const Vector dir = d / static_cast<float>(len);
    brdf_->addLightSample(out, ctx, dir, Color3{t.r * c_.r, t.g * c_.g, t.b * c_.b}, c_, 1e18f,
                          light_->sampleKind(ctx));
  }

 private:
  Vector p_;
  const IESLightRender* light_;
  LUtils::BRDFSampler* brdf_;
  Color3 c_;
};

void IESLightRender::illuminate(Color3& out, LUtils::ShadeContextEx& ctx, LUtils::BRDFSampler* brdf) {
  out = Color3();
  if (!enabled_ || !valid_ || brdf == nullptr) return;
  // Offsets the shade point along the normal by shadowBias_; both the distance and the shadow ray
  // start from this offset point.
  const Vector p = ctx.point + ctx.normal * shadowBias_;
  const Vector d = position() - p;
  const double r = std::sqrt(dotD(d, d));
  // A shade point at the light's centre has no direction to it.
  if (!(r > 0.0) || !std::isfinite(r)) return;
  const Vector L = d / static_cast<float>(r);
  // With a point light, a surface facing away gets nothing. With a shape, parts of the shape may
  // still face the surface, so the test moves into each shape sample.
  if (!useLightShape_ && dotD(L, ctx.normal) < 1e-6) return;

  // Mode 1 is the bilinear lookup and mode 2 the quadratic one. Bilinear is chosen when either
  // flag bit 0x10 or 0x1000 is set.
  const int mode = (ctx.rayFlags & 0x1010) ? 1 : 2;
  // The profile is indexed by the light-to-point direction -L in light space. transformVector
  // drops the translation, and the renormalization removes any scale in the matrix.
  Vector local = worldToLight_.transformVector(-L);
  const float localLen = length(local);
  if (!(localLen > 0.0f)) return;
  local = local / localLen;
  const float dir[3] = {local.x, local.y, local.z};
  const float I = profile_->getIntensity(dir, mode);
  if (I <= 1e-6f) return;
  // Inverse-square falloff: for example, I = 8 at r = 2 gives k = 2.
  const float k = static_cast<float>(I / (r * r));
  const Color3 c{color_.r * k, color_.g * k, color_.b * k};

  const Color3 response = brdf->lightResponse(ctx, L);
  const Color3 weighted{response.r * c.r, response.g * c.g, response.b * c.b};
  // The light is skipped unless the mean weighted colour times discWeight exceeds cutoff_; a NaN
  // level is skipped as well.
  const float level = (weighted.r + weighted.g + weighted.b) / 3.0f * ctx.discWeight;
  if (!(level > cutoff_)) return;

  if (!useLightShape_) {
    Color3 t{1.0f, 1.0f, 1.0f};
    if (castShadows_ && ctx.shadowsOn) {
      LUtils::SubContext* sub = ctx.spawnSubContext(0, color_, LUtils::ShadeContextEx::kMaxSubContexts, L);
      t = transparency(ctx, sub, p, d);
      ctx.releaseSubContext(sub);
    }
    brdf->addLightSample(out, ctx, L, Color3{t.r * c.r, t.g * c.g, t.b * c.b}, c, 1e18f, sampleKind(ctx));
    return;
  }

  // Requests shapeSubdivs squared samples from the adaptive run, for example 16 for 4 subdivs; ray
  // type 3 requests 0.
  const int n = ctx.rayType == 3 ? 0 : shapeSubdivs_ * shapeSubdivs_;
  SoftShadowSampler sampler(p, this, brdf, c);
  // The sub-context stays alive across runAdaptive, because the sampler traces its shadow rays
  // through it, and is released afterwards.
  LUtils::SubContext* sub = ctx.spawnSubContext(2, weighted, LUtils::ShadeContextEx::kMaxSubContexts, ctx.normal);
  ctx.runAdaptive(out, sampler, sub, n, kAdaptiveValue);
  ctx.releaseSubContext(sub);
}

int IESLightRender::illuminateHostShade(const uint32_t classId[2], LUtils::ShadeContextEx& ctx,
                                        Color3& color, Vector& dir, float& dotNL, float& diffuseCoef) {
  if (!enabled_) return 0;
  // Any other class id returns 0 with the output parameters untouched.
  if (classId[0] != LUtils::HOST_SHADE_CONTEXT_CLASS_ID[0] ||
      classId[1] != LUtils::HOST_SHADE_CONTEXT_CLASS_ID[1]) {
    return 0;
  }
  Vector L = position() - ctx.point;
  const float len = length(L);
  // At zero distance L stays the zero vector, so dotNL clamps to 0.
  if (len > 0.0f) L = L / len;
  dotNL = std::clamp(dot(L, ctx.normal), 0.0f, 1.0f);
  diffuseCoef = 1.0f;
  // The stand-in's shade context works in world space: the vector transform is the identity.
  dir = L;
  LUtils::WhiteBRDF white;
  illuminate(color, ctx, &white);
  return 1;
}
