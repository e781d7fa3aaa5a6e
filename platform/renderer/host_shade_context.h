// The renderer's own shade context as the host's texture maps see it: a host ShadeContext with
// the renderer's class id that encloses the renderer context of the ray.
#pragma once

#include "platform/maxsdk/texmap.h"
#include "platform/renderer/shade_services.h"

namespace LUtils {

class RendererHostShadeContext : public ShadeContext {
 public:
  explicit RendererHostShadeContext(ShadeContextEx* ctx) : renderer(ctx) {}
  Class_ID ClassID() override {
    return Class_ID(HOST_SHADE_CONTEXT_CLASS_ID[0], HOST_SHADE_CONTEXT_CLASS_ID[1]);
  }
  Point3 V() override { return view; }
  void SetView(Point3 v) override { view = v; }

  ShadeContextEx* renderer;  // the enclosing renderer context
  Point3 view{0.0f, 0.0f, -1.0f};  // world space
};

}  // namespace LUtils
