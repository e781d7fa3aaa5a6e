// The physical camera's lens and exposure state at one time, and how it is made from the
// camera's parameters.
#pragma once

#include <cstdint>

namespace lumocam {

// 22 four-byte fields; lengths in scene units.
struct CameraRecord {
  float filmWidth = 0.0f;
  float apertureDiameter = 0.0f;
  float imageDistance = 0.0f;
  float focalLength = 0.0f;
  float focusDistance = 0.0f;
  float zoom = 1.0f;
  float distortion = 0.0f;
  float displayThreshold = 0.0f;
  float colorMultiplier[3] = {1.0f, 1.0f, 1.0f};
  float vignetting = 0.0f;
  float shutterFraction = 0.0f;
  float shutterOffset = 0.0f;
  float lensShift = 0.0f;
  int32_t autoShift = 0;
  float fNumber = 8.0f;
  int32_t blades = 0;
  float bladeRotation = 0.0f;
  float centerBias = 0.0f;
  float anisotropy = 0.0f;
  int32_t distortionType = 0;
};
static_assert(sizeof(CameraRecord) == 22 * 4, "22 four-byte fields");

// The camera's parameters read at one time (the block's values; millimetre lengths as stored).
struct CameraParamValues {
  float filmWidthMm = 36.0f;
  float focalLengthMm = 40.0f;
  float fNumber = 8.0f;
  float zoomFactor = 1.0f;
  float distortion = 0.0f;
  float targetDistance = 200.0f;
  float focusDistance = 200.0f;
  int specifyFocus = 0;
  float dofDisplayThresh = 0.001f;
  int exposure = 1;
  int vignetting = 1;
  float shutterSpeed = 200.0f;
  int type = 0;  // 0 still, 1 movie, 2 video
  float shutterAngle = 180.0f;
  float latency = 0.0f;
  float iso = 100.0f;
  float shutterOffset = 0.0f;
  float lensShift = 0.0f;
  float whiteBalance[3] = {1.0f, 1.0f, 1.0f};
  int useBlades = 0;
  int bladesNumber = 5;
  float bladesRotationDeg = 0.0f;
  float centerBias = 0.0f;
  float anisotropy = 0.0f;
  int distortionType = 0;
  int lensShiftAuto = 0;
  float vignettingAmount = 1.0f;
  int useDof = 0;
  int useMoblur = 0;
  int subdivs = 6;
  int clipOn = 0;
  float clipNear = 0.0f;
  float clipFar = 1000.0f;
};

// What the record needs of the host and the renderer besides the parameters.
struct ExposureEnvironment {
  bool rendererFlagA = false;  // the defaults when the renderer settings interface is missing
  bool rendererFlagB = true;
  float physicalUnit = 1500.0f;  // the tone operator's, 1500 without one
  float frameRate = 30.0f;       // frames per second
  float metresPerUnit = 1.0f;    // the host's master scale
};

// Fills a record. Repairs the camera's ranges leave unsafe: the focus distance is kept at or
// beyond focal length x (1 + 1e-4), a shutter speed under 1e-6 in magnitude counts as 1e-6,
// and white-balance channels count as at least 1e-6 before they are inverted.
CameraRecord evaluateCameraRecord(const CameraParamValues& p, const ExposureEnvironment& env);

// Exposure factor E of a record (before shutter and ISO).
double exposureFactor(const CameraRecord& r, const ExposureEnvironment& env);

// The record at a fraction `time` of the blur interval, from `n` sample records (n >= 1).
CameraRecord blendCameraRecords(const CameraRecord* records, int n, double time);

// The white-balance preset table: rows 0-2 fixed, rows 3-6 blackbody colours filled (and every
// row divided by its largest component) by fillWhiteBalancePresets. Names in order: Custom,
// Neutral, Daylight, D75, D65, D55, D50.
struct WhiteBalancePresets {
  float rows[7][3] = {{1, 1, 1}, {1, 1, 1}, {0.75f, 0.8863636f, 1.0f}, {1, 1, 1},
                      {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  bool filled = false;
};
void fillWhiteBalancePresets(WhiteBalancePresets& table);
constexpr float kPresetKelvin[4] = {7504.173f, 6503.616f, 5503.06f, 5002.7817f};

}  // namespace lumocam
