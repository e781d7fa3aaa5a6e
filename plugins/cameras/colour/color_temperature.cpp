/*
 * Computes a blackbody's colour: Planck's law is sampled at the colour-matching wavelengths,
 * summed into CIE XYZ, mapped to linear CIE RGB through xyzToCieRgb and scaled to a channel mean
 * of 1. initColorSpaces must run first, because until then the matrix is zero and every colour
 * comes out black.
 */
#include "plugins/cameras/colour/color_temperature.h"

#include <cmath>

namespace LUtils {

// z lists 38 values, and aggregate initialisation sets its remaining slots to 0.
const ColorMatchingTable kColorMatching = {
    {0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.01f, 0.02f, 0.04f, 0.08f, 0.14f,
     0.20f, 0.26f, 0.31f, 0.36f, 0.38f, 0.39f, 0.37f, 0.34f, 0.30f, 0.25f, 0.20f, 0.13f,
     0.08f, 0.04f, 0.02f, 0.01f, 0.00f, 0.02f, 0.04f, 0.07f, 0.12f, 0.17f, 0.24f, 0.30f,
     0.38f, 0.45f, 0.53f, 0.62f, 0.71f, 0.79f, 0.88f, 0.95f, 1.01f, 1.07f, 1.12f, 1.13f,
     1.12f, 1.09f, 1.03f, 0.95f, 0.86f, 0.75f, 0.65f, 0.54f, 0.43f, 0.34f, 0.27f, 0.20f,
     0.15f, 0.11f, 0.08f, 0.06f, 0.04f, 0.03f, 0.02f, 0.01f, 0.01f, 0.01f, 0.00f, 0.0f},
    {0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.01f, 0.01f,
     0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.07f, 0.09f, 0.11f, 0.13f, 0.15f, 0.19f, 0.22f,
     0.25f, 0.30f, 0.34f, 0.40f, 0.46f, 0.53f, 0.61f, 0.69f, 0.76f, 0.82f, 0.88f, 0.92f,
     0.96f, 0.98f, 0.99f, 1.00f, 1.00f, 0.98f, 0.96f, 0.92f, 0.87f, 0.83f, 0.78f, 0.72f,
     0.66f, 0.59f, 0.53f, 0.46f, 0.40f, 0.34f, 0.28f, 0.23f, 0.18f, 0.14f, 0.11f, 0.08f,
     0.06f, 0.04f, 0.03f, 0.02f, 0.02f, 0.01f, 0.01f, 0.01f, 0.00f, 0.00f, 0.00f, 0.0f},
    {0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.01f, 0.03f, 0.09f, 0.20f, 0.39f, 0.66f,
     0.97f, 1.28f, 1.55f, 1.80f, 1.97f, 2.03f, 1.99f, 1.90f, 1.75f, 1.55f, 1.32f, 1.03f,
     0.77f, 0.57f, 0.42f, 0.30f, 0.22f, 0.16f, 0.11f, 0.08f, 0.06f, 0.04f, 0.03f, 0.02f,
     0.01f, 0.01f},
    5.0f,
    360.0f};

float xyzToCieRgb[9] = {};

void initColorSpaces() {
  const float m[9] = {2.3706727f,     -0.5138832f,   0.0052981423f,  // X
                      -0.9000386f,    1.4253021f,    -0.014694885f,  // Y
                      -0.47063425f,   0.08858115f,   1.0093969f};    // Z
  for (int i = 0; i < 9; ++i) xyzToCieRgb[i] = m[i];
}

// This is a column-major product, so m[0..2] are the coefficients of X. For X = Y = Z = 1, r =
// 2.3707 - 0.9000 - 0.4706 ≈ 1, and g and b come out the same way.
BlackBodyRgb applyXyzToCieRgb(float X, float Y, float Z) {
  const float* m = xyzToCieRgb;
  BlackBodyRgb c;
  c.r = m[0] * X + m[3] * Y + m[6] * Z;
  c.g = m[1] * X + m[4] * Y + m[7] * Z;
  c.b = m[2] * X + m[5] * Y + m[8] * Z;
  return c;
}

BlackBodyRgb blackBodyColor(float kelvin) {
  // NaN fails the comparison and is lifted too.
  const float T = kelvin >= kBlackBodyMinKelvin ? kelvin : kBlackBodyMinKelvin;
  const double hc = 1.9864455003959036e-25;        // J m
  const double twoHc2 = 3.7417712843186317e-16;    // W m^2
  const double k = 1.3806504e-23;                  // J / K
  float X = 0.0f, Y = 0.0f, Z = 0.0f;
  for (int i = 0; i < 71; ++i) {
    // The wavelength is in metres, and i from 0 to 70 gives 360 to 710 nm.
    const float lambda = (360.0f + 5.0f * static_cast<float>(i)) * 1e-9f;
    const double l = lambda;
    const double l5 = l * l * l * l * l;
    // Planck radiance 2hc²/λ⁵ / (exp(hc/λkT) - 1) is computed in double and narrowed to float.
    const float L = static_cast<float>(twoHc2 / l5 / (std::exp(hc / (l * k * T)) - 1.0));
    X += kColorMatching.x[i] * L;
    Y += kColorMatching.y[i] * L;
    Z += kColorMatching.z[i] * L;
  }
  // This is the 5 nm step. The division by the mean removes any common factor, so it does not
  // change the result.
  X *= 5.0f;
  Y *= 5.0f;
  Z *= 5.0f;
  BlackBodyRgb c = applyXyzToCieRgb(X, Y, Z);
  const float mean = (c.r + c.g + c.b) / 3.0f;
  // The negated test also catches NaN. A zero, negative or non-finite mean returns black rather
  // than being divided by.
  if (!(mean > 0.0f) || !std::isfinite(mean)) return BlackBodyRgb{};
  c.r /= mean;
  c.g /= mean;
  c.b /= mean;
  return c;
}

}  // namespace LUtils
