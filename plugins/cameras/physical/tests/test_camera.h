// A parameter source for the render part's tests: fixed values, or values that change with
// time by a function.
#pragma once

#include <functional>

#include "plugins/cameras/physical/physical_render.h"

namespace lumocam_test {

struct FixedSource : lumocam::CameraParamSource {
  lumocam::CameraParamValues values;
  lumocam::ExposureEnvironment env;
  std::function<void(int, lumocam::CameraParamValues&)> vary;
  mutable int renderingNotes = 0;

  lumocam::CameraParamValues valuesAt(int tick) const override {
    lumocam::CameraParamValues v = values;
    if (vary) vary(tick, v);
    return v;
  }
  lumocam::ExposureEnvironment environmentAt(int) const override { return env; }
  void renderingChanged() const override { ++renderingNotes; }
};

struct TestRenderer : LUtils::LumoRenderer {};

// A camera at `pos` looking along -z of the given frame rows (right, up, back).
inline void setCameraFrame(LUtils::LumoRenderer& r, const LUtils::Vector& right,
                           const LUtils::Vector& up, const LUtils::Vector& back,
                           const LUtils::Vector& pos) {
  LUtils::Matrix3& c2w = r.frame.cameraToWorld;
  c2w.row[0] = right;
  c2w.row[1] = up;
  c2w.row[2] = back;
  c2w.row[3] = pos;
  // Inverse of an orthonormal frame: the transpose, with the translation brought back.
  LUtils::Matrix3& w2c = r.frame.worldToCamera;
  w2c.row[0] = LUtils::Vector(right.x, up.x, back.x);
  w2c.row[1] = LUtils::Vector(right.y, up.y, back.y);
  w2c.row[2] = LUtils::Vector(right.z, up.z, back.z);
  w2c.row[3] = LUtils::Vector(-LUtils::dot(pos, right), -LUtils::dot(pos, up), -LUtils::dot(pos, back));
}

}  // namespace lumocam_test
