/*
 * Evaluates the environment map along a surface normal through a host shade context set up for the
 * caller's time and render thread.
 */
#include "platform/renderer/environment_light.h"

#include "platform/renderer/host_shade_context.h"

namespace lrender {

LUtils::Color3 environmentLight(Texmap* environment, const LUtils::Vector& normal, float time, int thread) {
  // Without a map, returns a default-constructed color.
  if (!environment) return LUtils::Color3{};
  LUtils::ShadeContextEx ctx;
  ctx.time = time;
  ctx.threadIndex = thread;
  ctx.discWeight = 0.0f;
  LUtils::RendererHostShadeContext sc(&ctx);
  // The map is looked up along the view direction, so the normal stands in for it; alpha is
  // dropped below.
  sc.view = Point3(normal.x, normal.y, normal.z);
  const AColor c = environment->EvalColor(sc);
  return LUtils::Color3{c.r, c.g, c.b};
}

}  // namespace lrender
