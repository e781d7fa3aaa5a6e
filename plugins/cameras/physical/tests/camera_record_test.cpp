/*
 * Checks how evaluateCameraRecord turns camera parameters and an exposure environment into a
 * CameraRecord, how blendCameraRecords mixes several records, and how fillWhiteBalancePresets
 * fills its table. Most tests start from default CameraParamValues and a 25 fps environment,
 * change a few fields, and compare the record's lengths, shutter figures and colour multipliers
 * with hand-worked values. The green colour multiplier stands for the overall exposure factor.
 * Colour spaces are set up once, before any test body runs.
 */
#include "plugins/cameras/physical/camera_record.h"

#include <gtest/gtest.h>

#include <cmath>

#include "plugins/cameras/colour/color_temperature.h"

namespace {

using lumocam::CameraParamValues;
using lumocam::CameraRecord;
using lumocam::evaluateCameraRecord;
using lumocam::ExposureEnvironment;

// A global instance of this struct is built during static initialisation, so the colour-space
// setup happens before main and before every test.
struct Init {
  Init() { LUtils::initColorSpaces(); }
} init;

ExposureEnvironment env25() {
  ExposureEnvironment e;
  e.frameRate = 25.0f;
  return e;
}

// The green entry of colorMultiplier is read as the total exposure factor in the checks below.
double total(const CameraRecord& r) { return r.colorMultiplier[1]; }

TEST(CameraRecord, FieldsFromParametersInSceneUnits) {
  CameraParamValues p;
  ExposureEnvironment e = env25();
  e.metresPerUnit = 0.01f;  // centimetres
  p.filmWidthMm = 36.0f;
  p.focalLengthMm = 50.0f;
  p.fNumber = 4.0f;
  p.targetDistance = 300.0f;
  p.focusDistance = 150.0f;
  p.useBlades = 1;
  p.bladesNumber = 7;
  p.bladesRotationDeg = 90.0f;
  CameraRecord r = evaluateCameraRecord(p, e);
  // Millimetre parameters become scene units: 36 mm is 0.036 m, which is 3.6 units at 0.01 m per
  // unit.
  EXPECT_FLOAT_EQ(r.filmWidth, 3.6f);
  EXPECT_FLOAT_EQ(r.focalLength, 5.0f);
  EXPECT_FLOAT_EQ(r.focusDistance, 300.0f);  // specify_focus off: the target distance
  // The aperture diameter is focal length over f-number: 5 / 4 = 1.25 units.
  EXPECT_FLOAT_EQ(r.apertureDiameter, 1.25f);
  // Thin-lens image distance f * d / (d - f), with d the 300-unit target distance.
  EXPECT_FLOAT_EQ(r.imageDistance, 5.0f * 300.0f / 295.0f);
  EXPECT_EQ(r.blades, 7);
  // 90 degrees of blade rotation is stored as pi / 2 radians.
  EXPECT_FLOAT_EQ(r.bladeRotation, 3.1415927f / 2);
  p.specifyFocus = 1;
  EXPECT_FLOAT_EQ(evaluateCameraRecord(p, e).focusDistance, 150.0f);
  p.useBlades = 0;
  EXPECT_EQ(evaluateCameraRecord(p, e).blades, 0);
}

TEST(CameraRecord, ExposureFiguresAndLaws) {
  CameraParamValues p;
  ExposureEnvironment e = env25();
  // Still camera at 25 fps and 1/200 s: 0.125 frames.
  CameraRecord r = evaluateCameraRecord(p, e);
  EXPECT_FLOAT_EQ(r.shutterFraction, 0.125f);
  // Default path: E = 0.008333334 / N'^2 / pi * 1500, k = E * (1/200 s) * ISO 100.
  const double m = r.imageDistance / r.focusDistance;
  // Working f-number N' = N (1 + m), where m is the magnification, image distance over focus
  // distance.
  const double n = 8.0 * (1 + m);
  const double k = 0.008333334 / (n * n) / M_PI * 1500.0 * (0.125 / 25.0) * 100.0;
  EXPECT_NEAR(total(r), k, 1e-6 * k);
  // Renderer flag A: the aperture area over the image distance squared.
  ExposureEnvironment ea = e;
  ea.rendererFlagA = true;
  const CameraRecord ra = evaluateCameraRecord(p, ea);
  const double area = M_PI * std::pow(ra.apertureDiameter / 2.0, 2) / std::pow(ra.imageDistance, 2);
  EXPECT_NEAR(total(ra), area * 0.005 * 100.0, 1e-6 * total(ra));
  // Flag B off: no physical-unit scaling.
  ExposureEnvironment eb = e;
  eb.rendererFlagB = false;
  // With flag B off, the factor 1500 / pi drops out of the default-path figure.
  EXPECT_NEAR(total(evaluateCameraRecord(p, eb)), k * M_PI / 1500.0, 1e-6 * k);

  // Laws, on both paths: doubling ISO or the exposure time doubles it, f-number x sqrt 2 halves it.
  for (const ExposureEnvironment& env : {e, ea}) {
    const double base = total(evaluateCameraRecord(p, env));
    CameraParamValues q = p;
    q.iso *= 2;
    EXPECT_NEAR(total(evaluateCameraRecord(q, env)) / base, 2.0, 1e-5);
    q = p;
    q.shutterSpeed /= 2;
    EXPECT_NEAR(total(evaluateCameraRecord(q, env)) / base, 2.0, 1e-5);
    q = p;
    q.fNumber *= std::sqrt(2.0f);
    EXPECT_NEAR(total(evaluateCameraRecord(q, env)) / base, 0.5, 1e-5);
  }
}

TEST(CameraRecord, ShutterByCameraType) {
  CameraParamValues p;
  ExposureEnvironment e = env25();
  p.type = 1;
  p.shutterAngle = 180.0f;
  p.shutterOffset = 90.0f;
  CameraRecord r = evaluateCameraRecord(p, e);
  // A 180 degree shutter covers half a frame, and a 90 degree offset is a quarter of a frame.
  EXPECT_FLOAT_EQ(r.shutterFraction, 0.5f);
  EXPECT_FLOAT_EQ(r.shutterOffset, 0.25f);
  p.type = 2;
  p.latency = 0.02f;
  r = evaluateCameraRecord(p, e);
  EXPECT_FLOAT_EQ(r.shutterFraction, 1.5f);
  EXPECT_EQ(r.shutterOffset, 0.0f);
  // Shutter speed 0 (inside its range) is read as 1e-6; negative speeds stay as given.
  p.type = 0;
  p.shutterSpeed = 0.0f;
  r = evaluateCameraRecord(p, e);
  EXPECT_TRUE(std::isfinite(r.shutterFraction));
  // The shutter fraction is frame rate over shutter speed: 25 / 200 = 0.125 by default, and 25 /
  // -50 = -0.5 further down.
  EXPECT_FLOAT_EQ(r.shutterFraction, 25.0f / 1e-6f);
  EXPECT_TRUE(std::isfinite(r.colorMultiplier[0]));
  p.shutterSpeed = -50.0f;
  EXPECT_FLOAT_EQ(evaluateCameraRecord(p, e).shutterFraction, -0.5f);
}

TEST(CameraRecord, WhiteBalanceAndExposureSwitch) {
  CameraParamValues p;
  ExposureEnvironment e = env25();
  const double k = total(evaluateCameraRecord(p, e));
  p.whiteBalance[0] = 0.5f;
  CameraRecord r = evaluateCameraRecord(p, e);
  // A balance of (0.5, 1, 1) is inverted to (2, 1, 1) and scaled so that the weights sum to 3,
  // giving (1.5, 0.75, 0.75) times k.
  EXPECT_NEAR(r.colorMultiplier[0], 1.5 * k, 1e-6 * k);
  EXPECT_NEAR(r.colorMultiplier[1], 0.75 * k, 1e-6 * k);
  EXPECT_NEAR(r.colorMultiplier[2], 0.75 * k, 1e-6 * k);
  // A zero or negative channel counts as 1e-6: finite and that channel dominates.
  for (float bad : {0.0f, -0.3f}) {
    p.whiteBalance[0] = bad;
    r = evaluateCameraRecord(p, e);
    for (float c : r.colorMultiplier) EXPECT_TRUE(std::isfinite(c));
    // With red read as 1e-6, the inverse is about (1e6, 1, 1), and scaling it to sum 3 leaves red
    // close to 3.
    EXPECT_NEAR(r.colorMultiplier[0] / k, 3.0, 1e-4);
  }
  // Exposure off: (1, 1, 1) whatever the balance, ISO and shutter.
  p.exposure = 0;
  p.iso = 3200;
  p.shutterSpeed = 0;
  r = evaluateCameraRecord(p, e);
  for (float c : r.colorMultiplier) EXPECT_EQ(c, 1.0f);
}

TEST(CameraRecord, FocusAtOrInsideTheFocalLengthIsClamped) {
  CameraParamValues p;
  ExposureEnvironment e;
  for (float focus : {0.04f, 0.02f, 1e-6f}) {  // focal length 40 mm = 0.04 units
    p.targetDistance = focus;
    const CameraRecord r = evaluateCameraRecord(p, e);
    // The focus distance is clamped just beyond the focal length, so that d - f stays positive and
    // the image distance stays finite.
    EXPECT_FLOAT_EQ(r.focusDistance, 0.04f * (1 + 1e-4f));
    EXPECT_TRUE(std::isfinite(r.imageDistance));
    EXPECT_GT(r.imageDistance, 0.0f);
    for (float c : r.colorMultiplier) EXPECT_TRUE(std::isfinite(c));
  }
}

TEST(BlendCameraRecords, InterpolatesFloatsAndTakesTheLowerRecordsSwitches) {
  CameraRecord rec[3];
  for (int i = 0; i < 3; ++i) {
    rec[i].focusDistance = 10.0f * (i + 1);
    rec[i].colorMultiplier[2] = static_cast<float>(i);
    rec[i].blades = 4 + i;
    rec[i].autoShift = i % 2;
    rec[i].distortionType = i % 2;
    rec[i].displayThreshold = 0.5f;
  }
  CameraRecord b = lumocam::blendCameraRecords(rec, 3, 0.25);
  // t = 0.25 over three records lands halfway between records 0 and 1 (0.25 * 2 = 0.5), so focus
  // is 15. The integer switches come from record 0.
  EXPECT_FLOAT_EQ(b.focusDistance, 15.0f);
  EXPECT_FLOAT_EQ(b.colorMultiplier[2], 0.5f);
  EXPECT_EQ(b.blades, 4);
  EXPECT_EQ(b.autoShift, 0);
  EXPECT_EQ(b.distortionType, 0);
  EXPECT_EQ(b.displayThreshold, 0.0f);
  b = lumocam::blendCameraRecords(rec, 3, 0.75);
  // t = 0.75 lands halfway between records 1 and 2, so focus is 25 and blades come from record 1.
  EXPECT_FLOAT_EQ(b.focusDistance, 25.0f);
  EXPECT_EQ(b.blades, 5);
  // At t = 1 and above, the last record is returned.
  for (double t : {1.0, 1.5}) {
    b = lumocam::blendCameraRecords(rec, 3, t);
    EXPECT_FLOAT_EQ(b.focusDistance, 30.0f);
    EXPECT_EQ(b.displayThreshold, 0.5f);
  }
  // With one record, its values come back whatever t is.
  EXPECT_FLOAT_EQ(lumocam::blendCameraRecords(rec, 1, 0.7).focusDistance, 10.0f);
}

TEST(WhiteBalancePresets, NormalisedRows) {
  lumocam::WhiteBalancePresets t;
  // Before filling, every row holds (1, 1, 1).
  EXPECT_EQ(t.rows[4][0], 1.0f);  // (1, 1, 1) until filled
  lumocam::fillWhiteBalancePresets(t);
  const float expected[7][3] = {{1, 1, 1},
                                {1, 1, 1},
                                {0.75f, 0.8863636f, 1.0f},
                                {0.6373f, 0.8352f, 1.0f},
                                {0.7756f, 0.9220f, 1.0f},
                                {0.9541f, 1.0f, 0.9440f},
                                {1.0f, 0.9698f, 0.8350f}};
  for (int i = 0; i < 7; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(t.rows[i][c], expected[i][c], 1e-4) << i << " " << c;
  // Filling twice changes nothing.
  const float d65 = t.rows[4][0];
  // A second fill must leave the normalised rows as they are.
  lumocam::fillWhiteBalancePresets(t);
  EXPECT_EQ(t.rows[4][0], d65);
}

}  // namespace
