// The physical camera's render part: what the renderer calls while it renders through it.
#pragma once

#include <vector>

#include "platform/renderer/lumo_camera.h"
#include "plugins/cameras/physical/camera_record.h"
#include "plugins/cameras/physical/lens_model.h"

namespace lumocam {

// Where the render part reads the camera's parameters (the host object's parameter block).
class CameraParamSource {
 public:
  virtual ~CameraParamSource() = default;
  virtual CameraParamValues valuesAt(int tick) const = 0;
  virtual ExposureEnvironment environmentAt(int tick) const = 0;
  virtual int ticksPerFrame() const { return 160; }
  // The rendering flag changed: the host object tells its dependents.
  virtual void renderingChanged() const {}
};

class PhysicalCameraRender : public LUtils::LumoCamera {
 public:
  explicit PhysicalCameraRender(const CameraParamSource* source) : source_(source) {}

  int getScreenRay(double x, double y, double time, float u, float v, float ray[6],
                   double* nearDist, double* farDist, float derivatives[12],
                   float color[3]) override;
  int usesLensSamples() override { return 1; }
  int thirdQuery() override { return 0; }
  void worldToScreen(const LUtils::Vector& point, float screen[2]) override;
  void renderBegin(LUtils::LumoRenderer* renderer) override;
  void renderEnd(LUtils::LumoRenderer* renderer) override;
  void frameBegin(LUtils::LumoRenderer* renderer) override;
  void frameEnd(LUtils::LumoRenderer*) override {}
  void getColorMultiplier(float color[3]) override;

  // One ray through the lens model, in world space.
  LensRay computeLensRay(double x, double y, double u, double v, double time, int* valid,
                         float* color, double* nearDist, double* farDist) const;
  CameraRecord blend(double time) const;
  // The record the parameters give at tick (for the host's queries).
  CameraRecord recordAt(int tick) const { return evaluateAt(tick); }

  bool rendering() const { return rendering_ != 0; }
  int recordCount() const { return static_cast<int>(records_.size()); }
  int recordCapacity() const { return static_cast<int>(records_.capacity()); }
  const CameraRecord& record(int i) const { return records_[i]; }
  const CameraRecord& currentRecord() const { return current_; }

  // Horizontal field of view of a record, capped at 178.2 degrees.
  static float fieldOfView(const CameraRecord& rec);

 private:
  CameraRecord evaluateAt(int tick) const;
  // The lens setup of a sample: prepareLens, with the automatic shift taken from frameBegin's
  // while the frame's camera axes are the ones it was worked out for.
  LensSetup lensSetup(double u, double v, const CameraRecord& rec) const;
  // One ray through the lens model for a record and a prepared lens sample, in world space.
  // dirDerivatives (may be null): the normalised direction's derivatives with respect to the
  // pixel's x (0-2) and y (3-5), exact, in world space.
  LensRay worldRay(double x, double y, const CameraRecord& rec, const LensSetup& setup, int* valid,
                   float* color, double* nearDist, double* farDist,
                   float* dirDerivatives = nullptr) const;
  // Whether the lens model gives a ray at image position (x, y) for a record.
  bool rayExists(double x, double y, const CameraRecord& rec) const;

  const CameraParamSource* source_;
  int rendering_ = 0;
  LUtils::LumoRenderer* renderer_ = nullptr;
  CameraRecord current_;
  std::vector<CameraRecord> records_;  // grows in steps of 100, never shrinks
  int clipOn_ = 0;
  float clipNear_ = 0.0f;
  float clipFar_ = 1000.0f;
  int type_ = 0;
  LUtils::Vector shiftAxes_[2];  // rows 1 and 2 of the camera frame at frameBegin
  float autoShift_ = 0.0f;        // autoShift of those axes
  BladeCorners corners_;          // of the record at the frame's time
};

constexpr float kMaxFieldOfView = 3.1101768f;

}  // namespace lumocam
