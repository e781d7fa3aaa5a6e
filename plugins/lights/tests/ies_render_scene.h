// A small test scene for the light's render part: a floor at z = 0 under an IES light, an
// optional occluding half plane, and helpers to shade floor points.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "ies_fixtures.h"
#include "plugins/lights/ies_render.h"

// An opaque horizontal half plane z = height, x < edge (infinite in y), counting rays.
class HalfPlaneTracer : public LUtils::SceneTracer {
 public:
  HalfPlaneTracer(float height, float edge) : height_(height), edge_(edge) {}
  bool trace(const LUtils::Vector& o, const LUtils::Vector& d, double range, float, int,
             double* distance) const override {
    rays.fetch_add(1, std::memory_order_relaxed);
    if (d.z == 0.0f) return false;
    const double t = (height_ - o.z) / d.z;
    if (!(t > 0.0 && t < range)) return false;
    if (o.x + t * d.x >= edge_) return false;
    if (distance) *distance = t;
    return true;
  }
  mutable std::atomic<long> rays{0};

 private:
  float height_, edge_;
};

inline std::shared_ptr<const IESProfile> iesProfileFrom(const IesFixture& fx) {
  auto p = std::make_shared<IESProfile>();
  const std::string text = fx.text();
  ErrorMsg e = p->loadFromMemory(text.data(), text.size(), "scene.ies");
  releaseErrorPtr(&e);
  return p;
}

// A flat web of cd candela in every direction, luminous dimensions as given (metres).
inline IesFixture iesFlatFixture(float cd, float lumens, float w = 0, float l = 0, float h = 0) {
  IesFixture fx = iesFixtureFrom(1, {0.0f}, iesAngles(0, 180, 5), [cd](float, float) { return cd; });
  fx.lumensPerLamp = lumens;
  fx.width = w;
  fx.length = l;
  fx.height = h;
  return fx;
}

inline IESMatrix43 iesTranslation(float x, float y, float z) {
  IESMatrix43 m;
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// The floor point (x, y, 0) facing up.
inline void iesFloorContext(LUtils::ShadeContextEx* ctx, float x, float y,
                            const LUtils::SceneTracer* scene) {
  ctx->point = LUtils::Vector(x, y, 0);
  ctx->normal = LUtils::Vector(0, 0, 1);
  ctx->gNormal = ctx->normal;
  ctx->scene = scene;
}
