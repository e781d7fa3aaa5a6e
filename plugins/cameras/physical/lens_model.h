// The physical camera's optics in camera space (the camera looks down -z, x right, y up): a
// thin lens, a focus surface bent by quadratic or cubic distortion, vertical shift, a disc or
// bladed aperture and cos^4 vignetting.
#pragma once

#include "platform/renderer/core.h"
#include "plugins/cameras/physical/camera_record.h"

namespace lumocam {

struct LensRay {
  float origin[3];     // the lens point (x, y, 0)
  float direction[3];  // not normalised
};

// Smallest positive real root of M t^3 + t - 1 = 0; roots that are not positive count as
// 1e18, and positive roots are capped there.
double smallestPositiveCubicRoot(double M);

// Vertical shift that keeps world verticals (z) vertical for a camera with these axes (rows 1
// and 2 of its camera-to-world matrix). The axes are normalised first, so node scale does not
// matter; an up axis (nearly) horizontal gives a shift capped at +-kMaxAutoShift, and a zero
// or non-finite axis gives 0.
float autoShift(const LUtils::Vector& upAxis, const LUtils::Vector& zAxis);
constexpr float kMaxAutoShift = 1000.0f;

// The corners of a bladed aperture: cos and sin of 2 pi i / n + rotation for i = 0..n,
// worked out once per record instead of twice per sample (n = 0: none, also for more blades
// than kMaxBladeCorners).
constexpr int kMaxBladeCorners = 64;
struct BladeCorners {
  int n = 0;
  float rotation = 0.0f;
  double c[kMaxBladeCorners + 1] = {};
  double s[kMaxBladeCorners + 1] = {};
};
void prepareBladeCorners(BladeCorners& out, const CameraRecord& rec);

// What one lens sample fixes for every film position: the vertical shift and the aperture
// point. sampleLens is sampleLensAt after prepareLens; a screen ray and its derivatives share
// one preparation.
struct LensSetup {
  double sigma = 0.0;  // vertical shift (0 when not rendering)
  double D = 1.0;      // sqrt(sigma^2 + 1)
  bool shift = false;
  double lx = 0.0, ly = 0.0;  // aperture point, scaled to the aperture
};
LensSetup prepareLens(double u, double v, const CameraRecord& rec, const LUtils::Vector& upAxis,
                      const LUtils::Vector& zAxis, bool rendering);
// The two halves of prepareLens: the aperture point alone (no shift), and switching the
// shift on with a given sigma (prepareLens takes it from the record or the camera axes).
// corners (may be null): the record's blade corners worked out beforehand; used when they
// match the record's blade count and rotation.
LensSetup prepareAperture(double u, double v, const CameraRecord& rec,
                          const BladeCorners* corners = nullptr);
void setShift(LensSetup& s, double sigma);

// The exact direction (before its rounding to float, not normalised) and its partial
// derivatives with respect to the film position's a and b; the lens point does not depend on
// the film position.
struct LensRayDerivatives {
  double direction[3];
  double dA[3];
  double dB[3];
};
// derivatives (may be null) is filled for a valid ray.
LensRay sampleLensAt(double a, double b, float e, const CameraRecord& rec, const LensSetup& setup,
                     float* color, int* valid, LensRayDerivatives* derivatives = nullptr);

// Whether sampleLensAt gives a ray at film position (a, b): the same test, without working
// the ray out (the lens point and the shift play no part in it).
bool lensRayExists(double a, double b, float e, const CameraRecord& rec);

// Film position (a, b) in film widths and lens sample (u, v) in [0, 1) to a lens point and a
// direction. `rendering` switches the vertical shift on; `color` (may be null) is scaled by
// the vignetting; `valid` (may be null) tells whether the ray exists.
LensRay sampleLens(double a, double b, double u, double v, float e, const CameraRecord& rec,
                   const LUtils::Vector& upAxis, const LUtils::Vector& zAxis, bool rendering,
                   float* color, int* valid);

// The image position in pixels of a world point, or (-1, -1) when it has none (at or behind
// the lens plane, or outside the reach of a quadratic distortion).
void worldToScreen(const LUtils::Vector& point, const CameraRecord& rec,
                   const LUtils::LumoRenderer::Frame& frame, float screen[2]);

}  // namespace lumocam
