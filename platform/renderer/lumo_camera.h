// The render-time camera interface: the renderer drives a camera through these nine
// operations, in this order. The four hooks have the renderer library's (empty) bodies.
#pragma once

#include "platform/renderer/core.h"

namespace LUtils {

// The id a camera object answers with its LumoCamera part.
constexpr uint32_t I_LUMO_CAMERA = 0x2072003u;

class LumoCamera {
 public:
  virtual ~LumoCamera() = default;

  // Turns image position (x, y) in pixels, a time fraction of the frame's blur interval and a
  // lens sample (u, v) in [0, 1) into a world-space ray (origin, unit direction), clipping
  // distances, 12 derivatives (origin by x, by y, direction by x, by y) and a colour the call
  // may scale. Returns 1 when there is a ray, 0 when not (ray and derivatives then unwritten).
  virtual int getScreenRay(double x, double y, double time, float u, float v, float ray[6],
                           double* nearDist, double* farDist, float derivatives[12],
                           float color[3]) = 0;
  virtual int usesLensSamples() { return 0; }
  virtual int thirdQuery() { return 0; }
  virtual void worldToScreen(const Vector& point, float screen[2]) {
    screen[0] = point.x;
    screen[1] = point.y;
  }
  virtual void renderBegin(LumoRenderer* /*renderer*/) {}
  virtual void renderEnd(LumoRenderer* /*renderer*/) {}
  virtual void frameBegin(LumoRenderer* /*renderer*/) {}
  virtual void frameEnd(LumoRenderer* /*renderer*/) {}
  virtual void getColorMultiplier(float color[3]) {
    color[0] = color[1] = color[2] = 1.0f;
  }
};

}  // namespace LUtils
