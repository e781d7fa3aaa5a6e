// What the viewer draws into: the OpenGL view (gl_view.h), or a recording sink in tests.
#pragma once

#include <cstdint>

#include "platform/gui/gui.h"
#include "plugins/cameras/pinhole/pinhole_camera.h"

namespace irradview {

class ViewOutput {
 public:
  virtual void initWindow(gui::GLSurface* surface) = 0;
  virtual void setCamera(const LUtils::PinholeCamera* camera) = 0;
  virtual void setClearColor(const float rgb[3]) = 0;
  virtual void setFar(float far) = 0;
  virtual float farDistance() const = 0;
  virtual void resize() = 0;
  // Starts a frame. False when nothing is to be drawn into it: no surface or a surface of
  // size 0 (the frame is skipped and endFrame is not called), or a far distance of 0 or
  // less (the frame is only cleared; endFrame presents it).
  virtual bool beginFrame() = 0;
  // True when the frame started by beginFrame is to be presented.
  virtual bool framePending() const = 0;
  // An unlit triangle in one colour.
  virtual void drawTriangle(const float a[3], const float b[3], const float c[3],
                            const float color[3]) = 0;
  // Asked before a frame's samples are drawn, with a key that changes whenever the samples
  // do (never 0). True: the output draws again the triangles it kept from the last frame
  // drawn under this key, and the caller draws nothing. False: the caller draws them, and
  // the output may keep them for the next frame.
  virtual bool replaySamples(uint64_t key) {
    (void)key;
    return false;
  }
  virtual void endFrame(gui::DeviceContext* dc) = 0;

 protected:
  ~ViewOutput() = default;
};

}  // namespace irradview
