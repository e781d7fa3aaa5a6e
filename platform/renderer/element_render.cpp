/*
 * Gathers the scene's enabled render elements for one frame and turns their images into files.
 * `enabledElement` is the one filter, so `enabledElementClasses` and `begin` see the same elements
 * in the same order. `begin` resets all state, then gives each element a fresh image as bitmap
 * storage and registers its callbacks on the shared context. `finish` must follow: it ends the
 * frame, detaches the storage and moves the images out.
 */
#include "platform/renderer/element_render.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace lrender {

namespace {
// The scene's element i when it answers the renderer's element interface and is enabled.
LumoRenderElementBase* enabledElement(Interface* ip, int i) {
  ReferenceTarget* e = ip->GetRenderElement(i);
  auto* base = e ? static_cast<LumoRenderElementBase*>(e->GetInterface(I_LUMO_RENDER_ELEMENT_BASE)) : nullptr;
  return base && base->elementEnabled() ? base : nullptr;
}
}  // namespace

std::vector<std::string> enabledElementClasses(Interface* ip) {
  std::vector<std::string> names;
  for (int i = 0; ip && i < ip->NumRenderElements(); ++i) {
    if (!enabledElement(ip, i)) continue;
    TSTR name;
    ip->GetRenderElement(i)->GetClassName(name);
    names.push_back(name);
  }
  return names;
}

void SceneElements::begin(Interface* ip, TimeValue t, int width, int height) {
  // Cleared before the null check, so a `begin` without an interface leaves nothing from an
  // earlier frame.
  context_.regionCallbacks.clear();
  elements_.clear();
  images_.clear();
  if (!ip) return;
  for (int i = 0; i < ip->NumRenderElements(); ++i) {
    LumoRenderElementBase* base = enabledElement(ip, i);
    if (!base) continue;
    ReferenceTarget* e = ip->GetRenderElement(i);
    auto image = std::make_unique<ElementImage>();
    TSTR name;
    e->GetClassName(name);
    image->className = name;
    image->image.reset(width, height);
    base->cacheMatteParams(t);
    // Storage is attached before `frameBegin` and callback registration, so both already see the
    // frame's image.
    base->setBitmapStorage(&image->image);
    base->frameBegin();
    base->registerRegionCallback(&context_, t);
    elements_.push_back(base);
    images_.push_back(std::move(image));
  }
}

std::vector<ElementImage> SceneElements::finish() {
  for (LumoRenderElementBase* e : elements_) {
    e->frameEnd();
    // Storage is detached before the images are moved out and freed below, so no element keeps a
    // pointer into them.
    e->setBitmapStorage(nullptr);
  }
  elements_.clear();
  context_.regionCallbacks.clear();
  std::vector<ElementImage> out;
  for (auto& i : images_) out.push_back(std::move(*i));
  images_.clear();
  return out;
}

std::string elementImagePath(const std::string& beautyPath, const std::string& className, int number) {
  std::string stem = beautyPath;
  const size_t slash = stem.find_last_of('/');
  const size_t dot = stem.find_last_of('.');
  // Only a dot after the last slash ends the stem: "out/beauty.png" with class "Multi Matte" and
  // number 2 gives "out/beauty.Multi_Matte2.png".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.erase(dot);
  std::string safe;
  for (char c : className) safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  if (safe.empty()) safe = "element";
  if (number > 1) safe += std::to_string(number);
  return stem + "." + safe + ".png";
}

void elementToRgb(const LUtils::RegionImage& image, std::vector<uint8_t>& rgb) {
  rgb.resize(image.rgb.size());
  for (size_t i = 0; i < image.rgb.size(); ++i) {
    float v = image.rgb[i];
    // NaN and infinities become 0; 0.5 gives lround(127.5) = 128.
    v = std::isfinite(v) ? std::min(1.0f, std::max(0.0f, v)) : 0.0f;
    rgb[i] = static_cast<uint8_t>(std::lround(v * 255.0f));
  }
}

}  // namespace lrender
