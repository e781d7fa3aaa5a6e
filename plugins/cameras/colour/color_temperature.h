// Colour of a blackbody radiator and the CIE XYZ to linear CIE RGB matrix.
#pragma once

namespace LUtils {

struct BlackBodyRgb {
  float r = 0.0f, g = 0.0f, b = 0.0f;
};

// Colour-matching table: x-bar, y-bar and z-bar of the 1964 10-degree observer at 71
// wavelengths from 360 nm in 5 nm steps, rounded to two decimals. Each function sits in a slot
// of 72 floats whose last element is 0; the step and the start wavelength follow.
struct ColorMatchingTable {
  float x[72];
  float y[72];
  float z[72];
  float step;   // nm
  float start;  // nm
};
extern const ColorMatchingTable kColorMatching;

// XYZ to CIE RGB (equal-energy white), stored by columns: the coefficients of X for R, G and B
// first. Set by initColorSpaces; all zero before.
extern float xyzToCieRgb[9];

// Sets xyzToCieRgb. Each plug-in runs it once from a static initialiser at load.
void initColorSpaces();

// (R, G, B) = xyzToCieRgb * (X, Y, Z).
BlackBodyRgb applyXyzToCieRgb(float X, float Y, float Z);

// Colour of a blackbody at `kelvin`, as linear CIE RGB with a channel mean of 1. Temperatures
// below 500 K (including 0, negative values and NaN) are evaluated at 500 K: below about
// 150 K every sample's exponential overflows in single precision and the colour would be 0/0.
BlackBodyRgb blackBodyColor(float kelvin);

// The lowest temperature blackBodyColor evaluates.
constexpr float kBlackBodyMinKelvin = 500.0f;

}  // namespace LUtils
