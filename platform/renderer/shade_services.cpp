/*
 * Gives shading parts services over the geometry server: shadow traces, hashed sample values,
 * sub-contexts, adaptive averaging, a white BRDF, photon ray recording and a growable list of
 * region-channel callbacks. sequenceValue is the common source of numbers. It is reached through
 * runAdaptive, randomNumber and PhotonContext, each keeping its own dimension so their streams do
 * not coincide.
 */
#include "platform/renderer/shade_services.h"

#include <algorithm>
#include <cmath>

#include "platform/renderer/geometry_server.h"

namespace LUtils {

// The distance starts at the range, so the server reports a hit nearer than range; the hit
// distance is written only when something is hit.
bool GeometryServerTracer::trace(const Vector& origin, const Vector& direction, double range,
                                 float time, int threadIndex, double* distance) const {
  RayHitRecord ray;
  ray.origin = origin;
  ray.direction = direction;
  ray.rangeStart = 0.0;
  ray.rangeEnd = range;
  ray.distance = range;
  ray.time = time;
  if (!server_->trace(ray, threadIndex)) return false;
  if (distance) *distance = ray.distance;
  return true;
}

namespace {
// 64-bit finaliser mixing; sequenceValue runs it twice, once on the dimension and once on the
// combined key.
uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}
}  // namespace

// The seed fills the high 32 bits and the index the low ones, so each (seed, index, dimension)
// gives a repeatable value in [0, 1).
double sequenceValue(uint32_t seed, uint32_t index, uint32_t dimension) {
  const uint64_t h = mix64((uint64_t(seed) << 32 | index) ^ mix64(dimension + 0x9e3779b97f4a7c15ull));
  return double(h >> 11) * (1.0 / 9007199254740992.0);  // 53 bits: [0, 1)
}

// Returns false only when there is no owner or scene to trace in; a ray that misses still returns
// true, with hit.hit false.
bool SubContext::traceShadowRay(const Vector& origin, const Vector& dir, double range,
                                float traceValue, HitValues& hit) const {
  hit = HitValues();
  if (!owner || !owner->scene) return false;
  (void)traceValue;
  double d = 0.0;
  hit.hit = owner->scene->trace(origin, dir, range, static_cast<float>(owner->time),
                                owner->threadIndex, &d);
  if (hit.hit) hit.distance = d;
  return true;
}

SubContext* ShadeContextEx::spawnSubContext(int kind, const Color3& color, int maxCount,
                                            const Vector& dir) {
  // maxCount is clamped to [0, kMaxSubContexts] and only the first limit slots are searched, so a
  // maxCount of 0 always returns null.
  const int limit = std::min(std::max(maxCount, 0), kMaxSubContexts);
  for (int i = 0; i < limit; ++i) {
    SubContext& s = subs_[i];
    if (s.inUse) continue;
    s = SubContext();
    s.inUse = true;
    s.owner = this;
    s.kind = kind;
    s.color = color;
    s.direction = dir;
    return &s;
  }
  return nullptr;
}

void ShadeContextEx::releaseSubContext(SubContext* sub) {
  // Pointers outside this context's array, and null, are ignored.
  if (sub && sub >= subs_ && sub < subs_ + kMaxSubContexts) sub->inUse = false;
}

int ShadeContextEx::subContextsInUse() const {
  int n = 0;
  for (const SubContext& s : subs_) n += s.inUse ? 1 : 0;
  return n;
}

void ShadeContextEx::runAdaptive(Color3& out, AdaptiveColorSampler& sampler, SubContext* sub,
                                 int count, uint32_t value) {
  // A count of 0 or below still takes one sample. Sample i uses index sampleIndex * 65536 + i in
  // dimension 0, seeded with seed ^ value.
  const int n = std::max(count, 1);
  Color3 sum;
  for (int i = 0; i < n; ++i) {
    Color3 c;
    sampler.sample(c, sequenceValue(seed ^ value, sampleIndex * 65536u + uint32_t(i), 0), *this, sub, i);
    sum.r += c.r;
    sum.g += c.g;
    sum.b += c.b;
  }
  out.r = sum.r / n;
  out.g = sum.g / n;
  out.b = sum.b / n;
}

double ShadeContextEx::randomNumber(int dim) const {
  // Offset to dimension 1000 and above, away from dimension 0 used by runAdaptive and dimension 7
  // used for photons.
  return sequenceValue(seed, sampleIndex, 1000u + static_cast<uint32_t>(dim));
}

int BSDFSampler::traceBSDFForward(ShadeContextEx&, int) { return 0; }

Color3 WhiteBRDF::lightResponse(ShadeContextEx&, const Vector&) { return Color3{1.0f, 1.0f, 1.0f}; }

void WhiteBRDF::addLightSample(Color3& out, ShadeContextEx& ctx, const Vector& dir,
                               const Color3& shadowed, const Color3&, float, int) {
  const float w = std::max(0.0f, dot(ctx.normal, dir));
  out.r += w * shadowed.r;
  out.g += w * shadowed.g;
  out.b += w * shadowed.b;
}

// Each call advances the counter, so successive calls give successive values of one stream.
double PhotonContext::random() { return sequenceValue(seed_, counter_++, 7u); }

void PhotonContext::startRay(const Vector& origin, const Vector& dir, double time, double range,
                             float weight) {
  // Without a recorder the ray is dropped; each ray recorded takes the current power.
  if (!recorder_) return;
  PhotonRay r;
  r.origin = origin;
  r.direction = dir;
  r.time = time;
  r.range = range;
  r.weight = weight;
  r.power = power;
  recorder_->rays.push_back(r);
}

// Rounds count + 1 up past a multiple of step. For example, count 5 and step 4 give 6 + 4 - 2 = 8,
// and count 3 gives 8 as well.
int growCallbackCapacity(int count, int step) {
  if (step < 1) step = 1;
  const int needed = count + 1;
  return needed + step - (needed % step);
}

void RegionChannelCallbackList::append(RegionChannelCallback* cb) {
  if (count_ + 1 > capacity_) {
    const int grown = growCallbackCapacity(count_, step_);
    auto** items = new RegionChannelCallback*[grown];
    std::copy(items_, items_ + count_, items);
    delete[] items_;
    items_ = items;
    capacity_ = grown;
  }
  items_[count_++] = cb;
}

// Only material-id and object-id channels receive a value; callbacks on other channels and null
// entries are skipped.
void RegionChannelCallbackList::dispatch(const RegionSample& sample, int threadIndex) const {
  for (int i = 0; i < count_; ++i) {
    RegionChannelCallback* cb = items_[i];
    if (!cb) continue;
    const int ch = cb->channel();
    if (ch == CHANNEL_MATERIAL_ID)
      cb->channelValue(ch, sample.materialId, sample, threadIndex);
    else if (ch == CHANNEL_OBJECT_ID)
      cb->channelValue(ch, sample.objectId, sample, threadIndex);
  }
}

}  // namespace LUtils
