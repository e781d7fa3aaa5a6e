/*
 * Gathers the scene's lights for a render and sums their diffuse light at a shading point. begin
 * evaluates each node, keeps the light descriptors that expose the renderer's light interface, and
 * end releases them; diffuse asks each kept light to illuminate through a cosine-weighted diffuse
 * response.
 */
#include "platform/renderer/scene_lights.h"

#include <algorithm>

#include "platform/maxsdk/inode.h"

namespace lrender {

LUtils::Color3 DiffuseBRDF::lightResponse(LUtils::ShadeContextEx& ctx, const LUtils::Vector& dir) {
  // Clamps to zero: a light behind the surface, with dot -0.3, adds nothing.
  const float w = std::max(0.0f, LUtils::dot(ctx.normal, dir));
  return LUtils::Color3{w, w, w};
}

void DiffuseBRDF::addLightSample(LUtils::Color3& out, LUtils::ShadeContextEx& ctx, const LUtils::Vector& dir,
                                 const LUtils::Color3& shadowed, const LUtils::Color3&, float, int) {
  const float w = std::max(0.0f, LUtils::dot(ctx.normal, dir));
  // Overwrites out rather than adding to it; diffuse does the summing.
  out = LUtils::Color3{shadowed.r * w, shadowed.g * w, shadowed.b * w};
}

void SceneLights::begin(const std::vector<INode*>& nodes, TimeValue t, RenderGlobalContext* rgc) {
  // Releases lights from any earlier begin, so calling begin again does not leak them.
  end();
  RenderGlobalContext defaults;
  defaults.time = t;
  if (!rgc) rgc = &defaults;
  const LUtils::LightInterfaceId id = LUtils::I_RENDER_LIGHT;
  for (INode* node : nodes) {
    ObjectState os = node->EvalWorldState(t);
    if (!os.obj || os.obj->SuperClassID() != LIGHT_CLASS_ID) continue;
    ObjLightDesc* desc = static_cast<LightObject*>(os.obj)->CreateLightDesc(node);
    if (!desc) continue;
    desc->Update(t, RendContext(), rgc, TRUE, TRUE);
    auto* part = static_cast<LUtils::LRenderLight*>(desc->GetInterface(Interface_ID(id.a, id.b)));
    if (!part) {
      // A descriptor without the render light part is freed at once; descs_ and parts_ stay
      // parallel, one entry per kept light.
      desc->DeleteThis();
      continue;
    }
    descs_.push_back(desc);
    parts_.push_back(part);
  }
}

void SceneLights::end() {
  for (ObjLightDesc* d : descs_) d->DeleteThis();
  descs_.clear();
  parts_.clear();
}

LUtils::Color3 SceneLights::diffuse(LUtils::ShadeContextEx& ctx) const {
  DiffuseBRDF brdf;
  LUtils::Color3 sum;
  for (LUtils::LRenderLight* part : parts_) {
    LUtils::Color3 c;
    part->illuminate(c, ctx, &brdf);
    sum.r += c.r;
    sum.g += c.g;
    sum.b += c.b;
  }
  return sum;
}

}  // namespace lrender
