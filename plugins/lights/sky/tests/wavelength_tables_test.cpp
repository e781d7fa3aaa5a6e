/*
 * Tests the spectral helpers used by the sky model. These are RegularSpectrum interpolation, the
 * white spectrum integrated over kColorMatching, the shared XYZ-to-CIE-RGB matrix, the ozone, gas
 * and water absorption tables and the generated solar irradiance table. Each check traces known
 * values through interpolation or sums over a fixed grid.
 */
#include "plugins/lights/sky/sunsky.h"

#include <gtest/gtest.h>

#include "plugins/cameras/colour/color_temperature.h"

namespace {

using namespace LUtils;

TEST(RegularSpectrum, EvaluatesByLinearInterpolationInsideItsRange) {
  const float s[3] = {1.0f, 3.0f, 7.0f};
  // Three samples over [400, 500) are 50 apart: 475 gives 3 + 0.5 × (7 - 3) = 5, and 499 gives 3 +
  // 0.98 × 4 = 6.92; 500 and anything outside the range give 0.
  const RegularSpectrum spectrum(400.0f, 500.0f, 3, s);
  const struct {
    float wavelength, value;
  } cases[] = {{399.9f, 0.0f}, {400.0f, 1.0f}, {425.0f, 2.0f}, {450.0f, 3.0f},
               {475.0f, 5.0f}, {499.0f, 6.92f}, {500.0f, 0.0f}, {900.0f, 0.0f}};
  for (const auto& c : cases) EXPECT_NEAR(spectrum.evaluate(c.wavelength), c.value, 1e-4f) << c.wavelength;
}

TEST(Spectrum, WhiteIntegratesTheSharedColourMatchingTable) {
  const Xyz w = whiteSpectrumXYZ();
  double sx = 0, sy = 0, sz = 0;
  // Rectangle-rule sum over the table's 71 entries, 5 apart, hence the factor of 5.
  for (int k = 0; k <= 70; ++k) {
    sx += kColorMatching.x[k];
    sy += kColorMatching.y[k];
    sz += kColorMatching.z[k];
  }
  EXPECT_NEAR(w.X, 5.0 * sx, 1e-3);
  EXPECT_NEAR(w.Y, 5.0 * sy, 1e-3);
  EXPECT_NEAR(w.Z, 5.0 * sz, 1e-3);
  // Equal-energy white is grey in CIE RGB.
  initColorSpaces();
  // Dividing by Y keeps the luminance at 1 before the colour is compared as grey.
  const Color3 c = xyzToRGB({w.X / w.Y, 1.0f, w.Z / w.Y});
  EXPECT_NEAR(c.r, c.g, 0.05f);
  EXPECT_NEAR(c.b, c.g, 0.05f);
}

TEST(Spectrum, TheModelUsesTheSharedColourMatrix) {
  // The model's library sets the matrix at load.
  EXPECT_FLOAT_EQ(xyzToCieRgb[0], 2.3706727f);
  // XYZ (1, 0, 0) gives the matrix's first column.
  const Color3 c = xyzToRGB({1.0f, 0.0f, 0.0f});
  EXPECT_FLOAT_EQ(c.r, 2.3706727f);
  EXPECT_FLOAT_EQ(c.g, -0.5138832f);
  EXPECT_FLOAT_EQ(c.b, 0.0052981423f);
}

TEST(AbsorptionTables, InterpolateAndGiveNothingAtOrPastTheirEnds) {
  const struct {
    const AbsorptionTable* table;
    float wavelength, value;
  } cases[] = {
      {&kOzoneAbsorption, 299.0f, 0.0f},  {&kOzoneAbsorption, 300.0f, 10.0f},
      {&kOzoneAbsorption, 302.5f, 7.4f},  {&kOzoneAbsorption, 400.0f, 0.0015f},
      {&kOzoneAbsorption, 615.0f, 0.1125f}, {&kOzoneAbsorption, 790.0f, 0.0f},
      {&kGasAbsorption, 760.0f, 3.0f},    {&kGasAbsorption, 765.0f, 1.605f},
      {&kGasAbsorption, 771.0f, 0.0f},    {&kWaterAbsorption, 725.0f, 0.935f},
      {&kWaterAbsorption, 795.0f, 0.02675f}, {&kWaterAbsorption, 800.0f, 0.0f},
      {&kWaterAbsorption, 688.0f, 0.0f},
  };
  // Values between entries are interpolated, e.g. 7.4 at 302.5; below the first entry and at or
  // past the last, the value is 0.
  for (const auto& c : cases)
    EXPECT_NEAR(absorptionAt(*c.table, c.wavelength), c.value, 1e-5f) << c.wavelength;
}

TEST(SolarIrradiance, TheGeneratedTableCoversItsGridAndSumsToTheSolarConstant) {
  double sum = 0.0;
  for (int i = 0; i < kSolarIrradianceCount; ++i) {
    // Entries lie on a 20 cm^-1 grid from 60, so the sum times 20 integrates the irradiance.
    ASSERT_EQ(kSolarIrradiance[i].wavenumber, 60.0f + 20.0f * i);
    ASSERT_GE(kSolarIrradiance[i].irradiance, 0.0f);
    sum += kSolarIrradiance[i].irradiance * 20.0;
  }
  EXPECT_NEAR(sum, 1366.9, 0.05);
  // Visible light peaks near 500 nm (20 000 cm^-1).
  EXPECT_NEAR(kSolarIrradiance[(20000 - 60) / 20].irradiance, 0.048f, 0.005f);
}

}  // namespace
