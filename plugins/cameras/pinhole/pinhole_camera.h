// The pinhole camera record shared by the irradiance-map viewer and the camera plug-ins.
// A plain record: the viewer writes its fields directly and reads back the view frame; the
// camera plug-ins use its operations (frame set-up, projection and thin-lens screen rays).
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
  // field of view (pi/4), the image size 320 by 400 and the centre-bias exponent 1 (lens
  // samples spread evenly over the aperture; the anisotropy stays 0).
  static PinholeCamera initial() {
    PinholeCamera c{};
    c.right[0] = 1.0f;
    c.up[2] = 1.0f;
    c.forward[1] = 1.0f;
    c.fieldOfView = kDefaultFieldOfView;
    c.imageWidth = 320.0f;
    c.imageHeight = 400.0f;
    c.lensParam2 = 1.0f;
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

  // What the lens fields mean to the ray operations: lensRadius is the aperture (lens radius),
  // lensParam1 the focus distance, lensParam2 the centre-bias exponent, bladedAperture switches
  // the polygonal aperture with bladeCount corners, lensParam5 is the blade rotation (radians)
  // and lensParam6 the anisotropy.
  float focusDistance() const { return lensParam1; }
  float centerBiasExponent() const { return lensParam2; }
  float bladeRotation() const { return lensParam5; }
  float anisotropy() const { return lensParam6; }

  static void set3(float* d, double x, double y, double z) {
    d[0] = static_cast<float>(x);
    d[1] = static_cast<float>(y);
    d[2] = static_cast<float>(z);
  }
  static void normalise3(float* v) {
    const double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    if (l > 0.0) set3(v, v[0] / l, v[1] / l, v[2] / l);
  }

  // Position stored; forward towards the target; right = forward x up; up = right x forward.
  void setLookAt(const float pos[3], const float target[3], const float upHint[3]) {
    set3(position, pos[0], pos[1], pos[2]);
    set3(forward, target[0] - pos[0], target[1] - pos[1], target[2] - pos[2]);
    normalise3(forward);
    const float* f = forward;
    set3(right, f[1] * upHint[2] - f[2] * upHint[1], f[2] * upHint[0] - f[0] * upHint[2],
         f[0] * upHint[1] - f[1] * upHint[0]);
    normalise3(right);
    set3(up, right[1] * f[2] - right[2] * f[1], right[2] * f[0] - right[0] * f[2],
         right[0] * f[1] - right[1] * f[0]);
    normalise3(up);
  }

  // Stores the four vectors unchanged.
  void setFrame(const float pos[3], const float dir[3], const float upAxis[3],
                const float rightAxis[3]) {
    for (int i = 0; i < 3; ++i) {
      position[i] = pos[i];
      forward[i] = dir[i];
      up[i] = upAxis[i];
      right[i] = rightAxis[i];
    }
  }

  // Distance of a point in front of the camera along the viewing direction.
  double getDepth(const float p[3]) const {
    return double(p[0] - position[0]) * forward[0] + double(p[1] - position[1]) * forward[1] +
           double(p[2] - position[2]) * forward[2];
  }

  // (screen x, screen y, 1 / depth). A point in the camera's plane (depth 0) has no screen
  // position: it answers (0, 0, 0), and a third component at or below 0 means "not in front".
  void project(const float p[3], float out[3]) const {
    const double dx = p[0] - position[0], dy = p[1] - position[1], dz = p[2] - position[2];
    const double cx = dx * right[0] + dy * right[1] + dz * right[2];
    const double cy = dx * up[0] + dy * up[1] + dz * up[2];
    const double cz = dx * forward[0] + dy * forward[1] + dz * forward[2];
    if (cz == 0.0) {
      set3(out, 0.0, 0.0, 0.0);
      return;
    }
    set3(out, imageWidth / 2.0 + cx / (pixelScaleX * cz),
         imageHeight / 2.0 + cy / (pixelScaleY * cz), 1.0 / cz);
  }

  // Screen position of a point in front of the camera; returns sx. A point behind the camera
  // or in its plane maps to (0, 0) and returns 0.
  float mapToScreen(const float p[3], float& sx, float& sy) const {
    const double dx = p[0] - position[0], dy = p[1] - position[1], dz = p[2] - position[2];
    const double z = dx * forward[0] + dy * forward[1] + dz * forward[2];
    if (!(z > 0.0)) {
      sx = sy = 0.0f;
      return 0.0f;
    }
    const double cx = dx * right[0] + dy * right[1] + dz * right[2];
    const double cy = dx * up[0] + dy * up[1] + dz * up[2];
    sx = static_cast<float>(imageWidth / 2.0 + cx / z / pixelScaleX);
    sy = static_cast<float>(imageHeight / 2.0 + cy / z / pixelScaleY);
    return sx;
  }

  // Thin-lens ray through pixel (x, y) with lens sample (u, v) in [0, 1): origin in ray[0..2],
  // unit direction in ray[3..5]. With `derivatives` (12 floats: origin by x, origin by y,
  // direction by x, direction by y) the screen derivatives too. Returns 1.
  int getScreenRay(double x, double y, float u, float v, float ray[6],
                   float* derivatives = nullptr) const {
    const double kTwoPi = 6.283185307179586;
    const double r = std::sqrt(std::pow(double(u), double(centerBiasExponent())));
    double lx, ly;
    if (bladedAperture != 0.0f && bladeCount >= 1.0f) {
      const int n = static_cast<int>(bladeCount);
      const double h = double(v) * n;
      const double i = std::floor(h);
      const double f = h - i;
      const double t1 = kTwoPi * i / n + bladeRotation();
      const double t2 = kTwoPi * (i + 1.0) / n + bladeRotation();
      lx = r * ((1.0 - f) * std::cos(t1) + f * std::cos(t2));
      ly = r * ((1.0 - f) * std::sin(t1) + f * std::sin(t2));
    } else {
      lx = r * std::cos(kTwoPi * v);
      ly = r * std::sin(kTwoPi * v);
    }
    lx *= lensRadius;
    ly *= lensRadius;
    const double a = anisotropy();
    if (a > 0.0) {
      lx /= (1.0 - a);
      ly *= (1.0 - a);
    } else {
      lx *= (1.0 + a);
      ly /= (1.0 + a);
    }
    const double F = focusDistance();
    const double sx = (x - imageWidth / 2.0) * pixelScaleX * F - lx;
    const double sy = (y - imageHeight / 2.0) * pixelScaleY * F - ly;
    double D[3];
    for (int k = 0; k < 3; ++k) {
      ray[k] = static_cast<float>(position[k] + right[k] * lx + up[k] * ly);
      D[k] = right[k] * sx + up[k] * sy + forward[k] * F;
    }
    const double len2 = D[0] * D[0] + D[1] * D[1] + D[2] * D[2];
    const double len = std::sqrt(len2);
    if (derivatives) {
      for (int k = 0; k < 6; ++k) derivatives[k] = 0.0f;
      for (int axis = 0; axis < 2; ++axis) {
        double da[3];
        for (int k = 0; k < 3; ++k)
          da[k] = axis == 0 ? right[k] * pixelScaleX * F : up[k] * pixelScaleY * F;
        const double dn = (D[0] * da[0] + D[1] * da[1] + D[2] * da[2]) / len;
        for (int k = 0; k < 3; ++k)
          derivatives[6 + 3 * axis + k] = static_cast<float>((len * da[k] - D[k] * dn) / len2);
      }
    }
    for (int k = 0; k < 3; ++k) ray[3 + k] = static_cast<float>(D[k] / len);
    return 1;
  }
};

static_assert(sizeof(PinholeCamera) == 24 * sizeof(float), "24 single-precision fields");

}  // namespace LUtils
