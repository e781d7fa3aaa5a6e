// The dome camera's render part: an equidistant fisheye. The distance of an image position from
// the image centre grows linearly with the angle of its ray from the viewing axis.
#pragma once

#include "platform/renderer/lumo_camera.h"

namespace lumodome {

struct DomeValues {
  int flipX = 0;
  int flipY = 0;
  float fov = 0.7853981633974483f;  // radians: the angle across the inscribed circle
};

// Where the render part reads the camera's parameters (the host object's parameter block).
class DomeParamSource {
 public:
  virtual ~DomeParamSource() = default;
  virtual DomeValues valuesAt(int tick) const = 0;
};

class DomeCameraRender : public LUtils::LumoCamera {
 public:
  explicit DomeCameraRender(const DomeParamSource* source) : source_(source) {}

  // Reads the parameters at the frame time (truncated to a tick) and keeps the renderer, whose
  // frame record gives the image size and the camera-to-world matrix.
  void frameBegin(LUtils::LumoRenderer* renderer) override;
  // The ray from the camera position along domeDirection (x, y), its derivatives by central
  // differences of 0.01 pixel, near 0 and far 1e18. 0 (nothing written) before a frame begins.
  int getScreenRay(double x, double y, double time, float u, float v, float ray[6],
                   double* nearDist, double* farDist, float derivatives[12],
                   float color[3]) override;
  int usesLensSamples() override { return 0; }
  int thirdQuery() override { return 0; }

  // The unit world direction of image position (x, y) in pixels. At the exact image centre it
  // is the viewing axis.
  LUtils::Vector domeDirection(double x, double y) const;

  const DomeValues& values() const { return values_; }
  void setFrame(const DomeValues& values, LUtils::LumoRenderer* renderer) {
    values_ = values;
    renderer_ = renderer;
  }

 private:
  // domeDirection in double precision (the derivatives difference it over 0.02 pixel).
  void direction(double x, double y, double out[3]) const;

  const DomeParamSource* source_;
  LUtils::LumoRenderer* renderer_ = nullptr;
  DomeValues values_;
};

}  // namespace lumodome
