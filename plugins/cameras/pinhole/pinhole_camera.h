// The pinhole camera record shared by the irradiance-map viewer and the camera plug-ins.
// A plain record: the viewer writes its fields directly and reads back the view frame.
#pragma once

#include <cmath>

namespace LUtils {

struct PinholeCamera {
  // View frame.
  float position[3];
  float right[3];
  float up[3];
  float forward[3];  // the viewing direction
  float fieldOfView;  // radians
  float pixelScaleX;  // 2 * tan(fieldOfView / 2) / imageWidth
  float pixelScaleY;  // its negative: image rows grow downwards
  float imageWidth;
  float imageHeight;
  // Lens; the values of setPinholeLens make a pinhole.
  float lensRadius;
  float lensParam1;
  float lensParam2;
  float bladedAperture;  // flag, 0 or 1
  float bladeCount;
  float lensParam5;
  float lensParam6;

  // Every field zero but the frame (at the origin, looking along +y with +z up), the
  // field of view (pi/4) and the image size 320 by 400.
  static PinholeCamera initial() {
    PinholeCamera c{};
    c.right[0] = 1.0f;
    c.up[2] = 1.0f;
    c.forward[1] = 1.0f;
    c.fieldOfView = kDefaultFieldOfView;
    c.imageWidth = 320.0f;
    c.imageHeight = 400.0f;
    return c;
  }

  void setPinholeLens() {
    lensRadius = 0.0f;
    lensParam1 = 1.0f;
    lensParam2 = 1.0f;
    bladedAperture = 0.0f;
    bladeCount = 6.0f;
    lensParam5 = 0.0f;
    lensParam6 = 0.0f;
  }

  static constexpr float kDefaultFieldOfView = 0.785398163f;  // pi / 4
};

static_assert(sizeof(PinholeCamera) == 24 * sizeof(float), "24 single-precision fields");

}  // namespace LUtils
