/*
 * Tests SunSkyModel::compute against Published, a double-precision version of the daylight model
 * with its coefficient tables, across turbidities and sun angles. The checks cover zenith
 * luminance and chromaticity, the Perez coefficients, sky luminance ratios and colour, how the sun
 * reddens and dims, the horizon cutoff, sun disc weighting and degenerate inputs that must not
 * give NaN. sunAt builds the unit direction for zenith angle thetaS and azimuth phi with z up, and
 * modelFor computes a model for a given angle, turbidity and flag A.
 */
#include "plugins/lights/sky/sunsky.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using LUtils::Color3;
using LUtils::SunSkyModel;
using LUtils::SunSkyParams;
using LUtils::Vector;

constexpr double kPi = 3.14159265358979323846;

Vector sunAt(double thetaS, double phi = 0.3) {
  return Vector(static_cast<float>(std::sin(thetaS) * std::cos(phi)),
                static_cast<float>(std::sin(thetaS) * std::sin(phi)),
                static_cast<float>(std::cos(thetaS)));
}

SunSkyModel modelFor(float thetaS, float turbidity, int flagA = 0) {
  SunSkyParams p;
  p.sunDirection = sunAt(thetaS);
  p.turbidity = turbidity;
  p.rendererFlagA = flagA;
  SunSkyModel m;
  m.compute(p);
  return m;
}

Vector unit(const Vector& v) { return v / LUtils::length(v); }

bool finite(const Color3& c) {
  return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b);
}

// The published daylight model (Preetham, Shirley and Smits 1999), written out here from the
// paper's appendix with its four-decimal coefficients, in double precision.
struct Published {
  double T, thetaS;
  // Each of the five Perez coefficients is linear in turbidity, k[2i]·T + k[2i+1], and the result
  // is the distribution F(theta, gamma) for view angle theta and sun angle gamma.
  double perez(const double (&k)[10], double theta, double gamma) const {
    const double A = k[0] * T + k[1], B = k[2] * T + k[3], C = k[4] * T + k[5],
                 D = k[6] * T + k[7], E = k[8] * T + k[9];
    return (1 + A * std::exp(B / std::cos(theta))) *
           (1 + C * std::exp(D * gamma) + E * std::cos(gamma) * std::cos(gamma));
  }
  static constexpr double kY[10] = {0.1787, -1.4630, -0.3554, 0.4275, -0.0227,
                                    5.3251, 0.1206,  -2.5771, -0.0670, 0.3703};
  static constexpr double kX[10] = {-0.0193, -0.2592, -0.0665, 0.0008,  -0.0004,
                                    0.2125,  -0.0641, -0.8989, -0.0033, 0.0452};
  static constexpr double kYc[10] = {-0.0167, -0.2608, -0.0950, 0.0092,  -0.0079,
                                     0.2102,  -0.0441, -1.6537, -0.0109, 0.0529};
  double zenithY() const {  // kcd / m^2
    // chi shrinks as the sun drops, reaching zero at thetaS = π/2.
    const double chi = (4.0 / 9.0 - T / 120.0) * (kPi - 2 * thetaS);
    return (4.0453 * T - 4.9710) * std::tan(chi) - 0.2155 * T + 2.4192;
  }
  // A bilinear form: the row (T², T, 1) times m times the column (θ³, θ², θ, 1).
  double chroma(const double (&m)[3][4]) const {
    const double t = thetaS, tv[4] = {t * t * t, t * t, t, 1.0}, Tv[3] = {T * T, T, 1.0};
    double sum = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) sum += Tv[i] * m[i][j] * tv[j];
    return sum;
  }
  double zenithX() const {
    const double m[3][4] = {{0.00166, -0.00375, 0.00209, 0},
                            {-0.02903, 0.06377, -0.03202, 0.00394},
                            {0.11693, -0.21196, 0.06052, 0.25886}};
    return chroma(m);
  }
  double zenithYc() const {
    const double m[3][4] = {{0.00275, -0.00610, 0.00317, 0},
                            {-0.04214, 0.08970, -0.04153, 0.00516},
                            {0.15346, -0.26756, 0.06670, 0.26688}};
    return chroma(m);
  }
};

// CIE RGB (equal-energy white) back to XYZ, the inverse of the 1931 primaries' matrix.
void rgbToXyz(const Color3& c, double& X, double& Y, double& Z) {
  // k scales X, Y and Z alike, so it cancels in the chromaticities the tests compare.
  const double k = 1.0 / 0.17697;
  X = k * (0.49 * c.r + 0.31 * c.g + 0.20 * c.b);
  Y = k * (0.17697 * c.r + 0.81240 * c.g + 0.01063 * c.b);
  Z = k * (0.01 * c.g + 0.99 * c.b);
}

TEST(SunSkyModel, ZenithValuesAndPerezCoefficientsMatchThePublishedModel) {
  for (float T : {2.0f, 3.0f, 6.0f, 10.0f, 16.0f}) {
    for (float thetaS : {0.1f, 0.6f, 1.0f, 1.3f, 1.5f}) {
      const SunSkyModel m = modelFor(thetaS, T);
      // Published is built from the model's own thetaS, so rounding in the float direction does
      // not count against the model.
      const Published pub{T, m.thetaS()};
      EXPECT_NEAR(m.thetaS(), thetaS, 2e-6f);
      // The model gives luminance 1000 times the published value, within 1e-4 relative plus 0.05;
      // the chroma tolerance grows with T².
      EXPECT_NEAR(m.zenithLuminance(), pub.zenithY() * 1000.0, 1e-4 * std::fabs(pub.zenithY() * 1000.0) + 0.05)
          << T << " " << thetaS;
      EXPECT_NEAR(m.zenithChromaX(), pub.zenithX(), 5e-5 * T * T) << T << " " << thetaS;
      EXPECT_NEAR(m.zenithChromaY(), pub.zenithYc(), 5e-5 * T * T) << T << " " << thetaS;
      const LUtils::PerezCoefficients* sets[3] = {&m.perezLuminance(), &m.perezChromaX(),
                                                  &m.perezChromaY()};
      const double* ks[3] = {Published::kY, Published::kX, Published::kYc};
      for (int s = 0; s < 3; ++s) {
        const float got[5] = {sets[s]->A, sets[s]->B, sets[s]->C, sets[s]->D, sets[s]->E};
        for (int i = 0; i < 5; ++i)
          EXPECT_NEAR(got[i], ks[s][2 * i] * T + ks[s][2 * i + 1], 5e-5 * T + 1e-4) << s << i;
      }
    }
  }
}

TEST(SunSkyModel, SkyLuminanceRatiosAndChromaticityFollowThePerezDistribution) {
  for (float T : {2.0f, 4.0f, 8.0f}) {
    for (float thetaS : {0.3f, 0.9f, 1.35f}) {
      const SunSkyModel m = modelFor(thetaS, T);
      const Published pub{T, m.thetaS()};
      const Vector sun = m.sunDirection();
      // At the zenith, theta is 0 and gamma equals thetaS, so F(0, thetaS) is the reference every
      // luminance ratio is divided by.
      const double Fy0 = pub.perez(Published::kY, 0.0, pub.thetaS);
      for (double theta : {0.0, 0.4, 0.8, 1.2, 1.5}) {
        for (double phi : {0.0, 1.0, 2.5}) {
          const Vector v = sunAt(theta, phi);
          // A weight of 0 leaves the sun disc out, so only the sky is compared.
          const Color3 c = m.skyRadiance(v, 0.0f);
          const double cosGamma = std::fmin(1.0, std::fmax(-1.0,
              static_cast<double>(v.x) * sun.x + static_cast<double>(v.y) * sun.y + static_cast<double>(v.z) * sun.z));
          const double gamma = std::acos(cosGamma);
          const double ratio = pub.perez(Published::kY, theta, gamma) / Fy0;
          const double expectedY = pub.zenithY() * 1000.0 * ratio;
          // The clear colour path scales the RGB so that its mean is the luminance.
          EXPECT_NEAR((c.r + c.g + c.b) / 3.0, expectedY, 0.01 * expectedY) << T << " " << thetaS << " " << theta;
          double X, Y, Z;
          rgbToXyz(c, X, Y, Z);
          // Chromaticity x and y are X and Y over X + Y + Z, compared within 2e-3 with the zenith
          // values times the Perez ratios.
          const double x = X / (X + Y + Z), y = Y / (X + Y + Z);
          const double ex = pub.zenithX() * pub.perez(Published::kX, theta, gamma) / pub.perez(Published::kX, 0.0, pub.thetaS);
          const double ey = pub.zenithYc() * pub.perez(Published::kYc, theta, gamma) / pub.perez(Published::kYc, 0.0, pub.thetaS);
          EXPECT_NEAR(x, ex, 2e-3);
          EXPECT_NEAR(y, ey, 2e-3);
        }
      }
    }
  }
}

TEST(SunSkyModel, DefaultsPutTheSunAboveTheHorizon) {
  SunSkyModel m;
  m.compute(SunSkyParams{});
  // The default direction gives an angle of acos(1/√3), so its unit vector has z = 1/√3.
  EXPECT_NEAR(m.thetaS(), std::acos(1.0 / std::sqrt(3.0)), 1e-5);
  EXPECT_GT(m.sunColor().r, 0.0f);
  EXPECT_GT(m.sunColor().g, 0.0f);
  EXPECT_GT(m.sunColor().b, 0.0f);
  // cosSunRadius is the cosine of the angle whose sine is the ratio of the two constants.
  const double cosR = std::sqrt(1.0 - std::pow(695000.0 / 149140000.0, 2));
  EXPECT_NEAR(m.cosSunRadius(), cosR, 1e-7);
  // Radiance is the sun colour spread over the disc: colour / (1 - cosSunRadius).
  EXPECT_NEAR(m.sunRadiance().g, m.sunColor().g / (1.0 - m.cosSunRadius()), 1e-3 * m.sunRadiance().g);
  // The frame is orthonormal around the sun direction.
  const LUtils::SunFrame& f = m.sunFrame();
  EXPECT_NEAR(LUtils::dot(f.u, f.v), 0.0f, 1e-6f);
  EXPECT_NEAR(LUtils::dot(f.u, f.w), 0.0f, 1e-6f);
  EXPECT_NEAR(LUtils::dot(f.v, f.w), 0.0f, 1e-6f);
  EXPECT_NEAR(LUtils::length(f.u), 1.0f, 1e-6f);
  EXPECT_NEAR(LUtils::length(f.v), 1.0f, 1e-6f);
}

TEST(SunSkyModel, TheSunReddensAndDimsTowardTheHorizon) {
  // From the zenith to 1.56 rad, each step must raise the red-to-blue ratio and lower the summed
  // colour.
  float lastRatio = 0.0f, lastY = 1e30f;
  for (float thetaS : {0.0f, 0.5f, 1.0f, 1.3f, 1.45f, 1.52f, 1.56f}) {
    const SunSkyModel m = modelFor(thetaS, 3.0f);
    const Color3 c = m.sunColor();
    const float ratio = c.r / c.b;
    const float lum = c.r + c.g + c.b;
    EXPECT_GT(ratio, lastRatio) << thetaS;
    EXPECT_LT(lum, lastY) << thetaS;
    lastRatio = ratio;
    lastY = lum;
  }
  // A hazier sky reddens the sun too.
  EXPECT_GT(modelFor(1.2f, 10.0f).sunColor().r / modelFor(1.2f, 10.0f).sunColor().b,
            modelFor(1.2f, 2.0f).sunColor().r / modelFor(1.2f, 2.0f).sunColor().b);
}

TEST(SunSkyModel, SunBelowTheHorizonIsBlackWhileTheSkyStays) {
  // The sun goes black between 1.5690 and 1.5693 rad, just short of π/2; the sky at the zenith
  // stays lit.
  const SunSkyModel m = modelFor(1.5693f, 3.0f);
  EXPECT_EQ(m.sunColor().r + m.sunColor().g + m.sunColor().b, 0.0f);
  EXPECT_EQ(m.sunRadiance().r + m.sunRadiance().g + m.sunRadiance().b, 0.0f);
  const Color3 c = m.skyRadiance(Vector(0, 0, 1), 1.0f);
  EXPECT_GT(c.r + c.g + c.b, 0.0f);
  EXPECT_GT((modelFor(1.5690f, 3.0f).sunColor().g), 0.0f);
}

TEST(SunSkyModel, RendererFlagAScalesTheZenithLuminanceByATenth) {
  for (float thetaS : {0.2f, 1.0f}) {
    // With flag A the zenith luminance is exactly a tenth, and the colours stay finite and
    // positive.
    EXPECT_FLOAT_EQ(modelFor(thetaS, 4.0f, 1).zenithLuminance() * 10.0f,
                    modelFor(thetaS, 4.0f, 0).zenithLuminance());
    const SunSkyModel a = modelFor(thetaS, 4.0f, 1);
    EXPECT_TRUE(finite(a.sunColor()));
    EXPECT_GT(a.sunColor().g, 0.0f);
    EXPECT_GT(a.skyRadiance(Vector(0, 0, 1), 0.0f).b, 0.0f);
  }
}

TEST(SunSkyModel, SunDiscWeight) {
  SunSkyParams p;
  p.sunDirection = sunAt(0.7);
  SunSkyModel m;
  m.compute(p);
  // Weight 0 gives the sky alone; a huge weight adds the full sun radiance; the weight 1 / (1 -
  // cosSunRadius) adds half of it.
  const Color3 sky = m.skyRadiance(p.sunDirection, 0.0f);
  const Color3 full = m.skyRadiance(p.sunDirection, 1e9f);
  EXPECT_NEAR(full.g - sky.g, m.sunRadiance().g, 1e-3 * m.sunRadiance().g);
  const float k = 1.0f / (1.0f - m.cosSunRadius());
  const Color3 half = m.skyRadiance(p.sunDirection, k);
  EXPECT_NEAR(half.g - sky.g, 0.5f * m.sunRadiance().g, 1e-3 * m.sunRadiance().g);
  // Outside the disc, or invisible, no sun.
  const Color3 off = m.skyRadiance(sunAt(0.72), 1e9f);
  EXPECT_LT(off.g, 2.0f * sky.g);
  p.invisible = 1;
  m.compute(p);
  // An invisible sun adds nothing at any weight.
  EXPECT_EQ(m.skyRadiance(p.sunDirection, 1e9f).g, sky.g);
}

TEST(SunSkyModel, SizeZeroHasNoDiscRadianceButKeepsItsColour) {
  SunSkyParams p;
  // Size 0 makes cosSunRadius 1, so 1 - cosSunRadius is 0; the radiance is then 0 rather than
  // infinite while the colour is kept, and for flag A as well.
  p.sizeMultiplier = 0.0f;
  for (int flagA : {0, 1}) {
    p.rendererFlagA = flagA;
    SunSkyModel m;
    m.compute(p);
    EXPECT_EQ(m.cosSunRadius(), 1.0f);
    EXPECT_GT(m.sunColor().g, 0.0f);
    EXPECT_EQ(m.sunRadiance().g, 0.0f);
    const Color3 c = m.skyRadiance(p.sunDirection, 1e30f);
    EXPECT_TRUE(finite(c));
    EXPECT_EQ(c.g, m.skyRadiance(p.sunDirection, 0.0f).g);
  }
}

TEST(SunSkyModel, SunAtTheZenithWithARoundedDirectionHasAnAngle) {
  SunSkyParams p;
  // A z just above 1 makes the dot with up exceed 1; the model clamps it so thetaS is exactly 0
  // rather than NaN.
  p.sunDirection = Vector(0.0f, 0.0f, std::nextafter(1.0f, 2.0f));  // dot with up just above 1
  SunSkyModel m;
  m.compute(p);
  EXPECT_EQ(m.thetaS(), 0.0f);
  EXPECT_TRUE(finite(m.sunColor()));
  EXPECT_GT(m.sunColor().g, 0.0f);
  EXPECT_TRUE(finite(m.skyRadiance(Vector(0, 0, 1), 1.0f)));
  // The frame falls back to the second axis when the sun lies along the first.
  p.sunDirection = unit(Vector(0.6437820196151733f, 0.9843199849128723f, 0.3246319890022278f));
  m.compute(p);
  EXPECT_NEAR(LUtils::length(m.sunFrame().u), 1.0f, 1e-6f);
  // The frame's u must stay a unit vector at right angles to this direction.
  EXPECT_NEAR(LUtils::dot(m.sunFrame().u, p.sunDirection), 0.0f, 1e-6f);
}

// Sweeps the sun from the zenith to the nadir, turbidities 2 to 20, sizes 0 to 10 and weights up
// to 1e20; every colour must be finite and non-negative.
TEST(SunSkyModel, NoNaNOnASweepOfSunDirectionsTurbiditiesAndSizes) {
  for (int flagA : {0, 1}) {
    for (float T = 2.0f; T <= 20.0f; T += 1.5f) {
      for (float size : {0.0f, 1.0f, 10.0f}) {
        for (int i = 0; i <= 24; ++i) {
          SunSkyParams p;
          p.turbidity = T;
          p.sizeMultiplier = size;
          p.rendererFlagA = flagA;
          p.sunDirection = sunAt(kPi * i / 24.0, 0.7 * i);  // zenith to nadir
          SunSkyModel m;
          m.compute(p);
          ASSERT_TRUE(finite(m.sunColor())) << T << " " << i;
          ASSERT_TRUE(finite(m.sunRadiance())) << T << " " << i;
          for (int j = 0; j <= 12; ++j) {
            for (float w : {0.0f, 1.0f, 1e20f}) {
              const Color3 c = m.skyRadiance(sunAt(kPi * j / 12.0, 1.3 * j), w);
              ASSERT_TRUE(finite(c)) << T << " " << i << " " << j;
              ASSERT_GE(std::fmin(c.r, std::fmin(c.g, c.b)), 0.0f);
            }
            const Color3 c = m.skyRadiance(p.sunDirection, 1.0f);
            ASSERT_TRUE(finite(c));
          }
        }
      }
    }
  }
}

TEST(SunSkyModel, AChromaticityOfZeroGivesBlackNotInfinity) {
  // Turbidities far outside the usual range drive the chromaticity y through 0.
  bool sawBlack = false;
  // Turbidities from -100 to 400 in steps of 5, far outside the usual range, so some zenith
  // chromaticity y reaches 0.
  for (float T = -100.0f; T <= 400.0f; T += 5.0f) {
    for (float thetaS : {0.0f, 0.2f, 0.8f, 1.4f}) {
      const SunSkyModel m = modelFor(thetaS, T);
      const Color3 c = m.skyRadiance(Vector(0, 0, 1), 0.0f);  // at the zenith y is yz
      ASSERT_TRUE(finite(c)) << T << " " << thetaS;
      // Where y is below 1e-6 the colour must be black; sawBlack shows the sweep reached such a
      // case.
      if (m.zenithChromaY() < 1e-6f) {
        EXPECT_EQ(c.r + c.g + c.b, 0.0f);
        sawBlack = true;
      }
    }
  }
  EXPECT_TRUE(sawBlack);
}

TEST(SunSkyModel, ViewsBelowTheHorizonUseTheHorizonPerezTerms) {
  // Mirror directions have the same angle to a sun at the zenith, so the lookup differs only
  // by the cos(theta) it uses: below the horizon it is that of the horizon.
  SunSkyParams p;
  p.sunDirection = Vector(0, 0, 1);
  SunSkyModel m;
  m.compute(p);
  // The mirrored directions differ only in cos(theta), so below and above the horizon must differ,
  // and the horizon itself must still be lit.
  const Color3 below = m.skyRadiance(unit(Vector(1, 0, -1)), 0.0f);
  const Color3 above = m.skyRadiance(unit(Vector(1, 0, 1)), 0.0f);
  EXPECT_TRUE(finite(below));
  EXPECT_NE(below.g, above.g);
  const Color3 horizon = m.skyRadiance(Vector(1, 0, 0), 0.0f);
  EXPECT_GT(horizon.g, 0.0f);
}

}  // namespace
