// Render elements in the renderer stand-in's scene walk: the scene's enabled elements that
// answer the renderer's element interface cache their parameters at render start, get an image
// of the render's size as their bitmap's storage and register their channel callbacks at frame
// start; every sample then carries its object and material ids to the callbacks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/maxsdk/interface.h"
#include "platform/renderer/host_services.h"

namespace lrender {

// One element's image of the frame.
struct ElementImage {
  std::string className;  // the element's class name, e.g. "MultiMatteElement"
  LUtils::RegionImage image;
};

class SceneElements {
 public:
  // Render start and frame start for the elements of ip's scene (time t, w x h pixels).
  void begin(Interface* ip, TimeValue t, int width, int height);
  bool active() const { return context_.regionCallbacks.count() > 0; }
  // One sample to every registered callback; render threads may call it at once for
  // different pixels.
  void dispatch(const LUtils::RegionSample& sample, int threadIndex) const {
    context_.regionCallbacks.dispatch(sample, threadIndex);
  }
  // Frame end: the elements let go of the images, which move to the caller.
  std::vector<ElementImage> finish();

 private:
  ElementFrameContext context_;
  std::vector<LumoRenderElementBase*> elements_;
  std::vector<std::unique_ptr<ElementImage>> images_;
};

// The class names of the elements of ip's scene that begin() takes, in its order: those of the
// images finish() hands back (a host checks their files before it renders).
std::vector<std::string> enabledElementClasses(Interface* ip);

// The file an element's image is written to beside the beauty image: "<stem>.<class>.png" for
// "<stem>.png" (the class name made safe for a file name; a second element of a class adds its
// number).
std::string elementImagePath(const std::string& beautyPath, const std::string& className, int number);

// An element image as 8-bit RGB, each channel clamped to 0..1 (mattes are coverages: no gamma).
void elementToRgb(const LUtils::RegionImage& image, std::vector<uint8_t>& rgb);

}  // namespace lrender
