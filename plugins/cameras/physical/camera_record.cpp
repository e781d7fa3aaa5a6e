/*
 * Turns the physical camera's parameters into a CameraRecord in scene units, mixes records sampled
 * across the blur interval, and fills the white-balance preset table once. evaluateCameraRecord
 * derives the lens values and shutter fraction first, because its exposure step calls
 * exposureFactor on the partly filled record.
 */
#include "plugins/cameras/physical/camera_record.h"

#include <algorithm>
#include <cmath>

#include "plugins/cameras/colour/color_temperature.h"

namespace lumocam {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

double exposureFactor(const CameraRecord& r, const ExposureEnvironment& env) {
  if (env.rendererFlagA) {
    const double half = r.apertureDiameter / 2.0;
    return kPi * half * half / (double(r.imageDistance) * r.imageDistance);
  }
  const double m = double(r.imageDistance) / r.focusDistance;
  const double n = double(r.fNumber) * (1.0 + m);
  double e = 0.008333334 / (n * n);
  if (env.rendererFlagB) e = e / kPi * env.physicalUnit;
  return e;
}

CameraRecord evaluateCameraRecord(const CameraParamValues& p, const ExposureEnvironment& env) {
  CameraRecord r;
  // Example: with metresPerUnit 0.01 one millimetre is 0.1 units, so 36 mm film is 3.6 units wide.
  const double mmToUnits = 0.001 / env.metresPerUnit;
  r.filmWidth = static_cast<float>(p.filmWidthMm * mmToUnits);
  r.focalLength = static_cast<float>(p.focalLengthMm * mmToUnits);
  r.focusDistance = p.specifyFocus ? p.focusDistance : p.targetDistance;
  // At or inside the focal length the thin-lens image distance is infinite or negative.
  const float minFocus = r.focalLength * (1.0f + 1e-4f);
  if (!(r.focusDistance >= minFocus)) r.focusDistance = minFocus;
  r.zoom = p.zoomFactor;
  r.distortion = p.distortion;
  r.displayThreshold = p.dofDisplayThresh;
  r.fNumber = p.fNumber;
  r.apertureDiameter = r.focalLength / r.fNumber;
  // Thin-lens image distance fF / (F - f): focal length 0.04 focused at 2 gives 0.08 / 1.96, about
  // 0.0408.
  r.imageDistance = r.focalLength * r.focusDistance / (r.focusDistance - r.focalLength);
  r.vignetting = p.vignetting ? p.vignettingAmount : 0.0f;
  r.lensShift = p.lensShift;
  r.autoShift = p.lensShiftAuto;
  r.blades = p.useBlades ? p.bladesNumber : 0;
  r.bladeRotation = p.bladesRotationDeg * 3.1415927f / 180.0f;
  r.centerBias = p.centerBias;
  r.anisotropy = p.anisotropy;
  r.distortionType = p.distortionType;
  r.shutterOffset = 0.0f;

  // Movie: 180 degrees gives 0.5. Video: latency in frames plus one. Still: frame rate over speed,
  // 30 / 200 = 0.15.
  switch (p.type) {
    case 1:
      r.shutterFraction = p.shutterAngle / 360.0f;
      r.shutterOffset = p.shutterOffset / 360.0f;
      break;
    case 2:
      r.shutterFraction = p.latency * env.frameRate + 1.0f;
      break;
    default: {
      // A speed of 0 would mean an endless exposure and blur; negative speeds stay as given.
      float speed = p.shutterSpeed;
      if (std::fabs(speed) < 1e-6f) speed = 1e-6f;
      r.shutterFraction = env.frameRate / speed;
      break;
    }
  }

  if (p.exposure) {
    // shutterFraction / frameRate is the exposure time in seconds (1/200 for the still example),
    // so k is factor x time x ISO.
    const double k = exposureFactor(r, env) * (double(r.shutterFraction) / env.frameRate) * p.iso;
    double inv[3];
    for (int c = 0; c < 3; ++c) inv[c] = 1.0 / std::max(p.whiteBalance[c], 1e-6f);
    const double mu = (inv[0] + inv[1] + inv[2]) / 3.0;
    // Inverse white balance over the inverses' mean averages to k: balance (0.75, 0.886, 1) gives
    // about (1.156, 0.978, 0.867) x k.
    for (int c = 0; c < 3; ++c) r.colorMultiplier[c] = static_cast<float>(inv[c] / mu * k);
  } else {
    r.colorMultiplier[0] = r.colorMultiplier[1] = r.colorMultiplier[2] = 1.0f;
  }
  return r;
}

CameraRecord blendCameraRecords(const CameraRecord* records, int n, double time) {
  if (n <= 1) return records[0];
  // Time 0 to 1 spans n - 1 segments: n = 3 at time 0.75 gives x = 1.5, mixing records 1 and 2
  // half and half.
  const double x = time * (n - 1);
  double fi = std::floor(x);
  if (!(fi >= 0.0)) fi = 0.0;  // also NaN
  if (fi > n - 1) fi = n - 1;
  const int i = static_cast<int>(fi);
  if (i >= n - 1) return records[n - 1];
  const float f = static_cast<float>(x - i);
  const CameraRecord& a = records[i];
  const CameraRecord& b = records[i + 1];
  auto mix = [f](float p, float q) { return (1.0f - f) * p + f * q; };
  // Fields not mixed below, the integer ones among them, keep the earlier record's values.
  CameraRecord r = a;
  r.filmWidth = mix(a.filmWidth, b.filmWidth);
  r.apertureDiameter = mix(a.apertureDiameter, b.apertureDiameter);
  r.imageDistance = mix(a.imageDistance, b.imageDistance);
  r.focalLength = mix(a.focalLength, b.focalLength);
  r.focusDistance = mix(a.focusDistance, b.focusDistance);
  r.zoom = mix(a.zoom, b.zoom);
  r.distortion = mix(a.distortion, b.distortion);
  r.displayThreshold = 0.0f;  // not carried into a blend
  for (int c = 0; c < 3; ++c) r.colorMultiplier[c] = mix(a.colorMultiplier[c], b.colorMultiplier[c]);
  r.vignetting = mix(a.vignetting, b.vignetting);
  r.shutterFraction = mix(a.shutterFraction, b.shutterFraction);
  r.shutterOffset = mix(a.shutterOffset, b.shutterOffset);
  r.lensShift = mix(a.lensShift, b.lensShift);
  r.fNumber = mix(a.fNumber, b.fNumber);
  r.bladeRotation = mix(a.bladeRotation, b.bladeRotation);
  r.centerBias = mix(a.centerBias, b.centerBias);
  r.anisotropy = mix(a.anisotropy, b.anisotropy);
  return r;
}

void fillWhiteBalancePresets(WhiteBalancePresets& table) {
  // The flag keeps repeated calls from normalising the rows twice.
  if (table.filled) return;
  for (int i = 0; i < 4; ++i) {
    const LUtils::BlackBodyRgb c = LUtils::blackBodyColor(kPresetKelvin[i]);
    table.rows[3 + i][0] = c.r;
    table.rows[3 + i][1] = c.g;
    table.rows[3 + i][2] = c.b;
  }
  for (auto& row : table.rows) {
    // Each row is scaled so its largest channel is 1; row 2, (0.75, 0.886, 1), is unchanged.
    const float m = std::max(row[0], std::max(row[1], row[2]));
    for (float& v : row) v /= m;
  }
  table.filled = true;
}

}  // namespace lumocam
