/*
 * Builds the daylight model and publishes it to readers. compute fills every cached value from one
 * SunSkyParams record in order: the frame around the sun, the sun's zenith angle, the
 * turbidity-driven zenith values and Perez coefficients, the disc's cosine radius and, for a sun
 * above the horizon only, an attenuated 114-bin solar spectrum turned into sunColor_ and
 * sunRadiance_. skyRadiance then only reads those values. SunSkyModel::update rebuilds only for a
 * record that differs bytewise, and the slot swaps the new model in atomically while keeping
 * replaced ones alive until reclaim or destruction.
 */
#include "plugins/lights/sky/sunsky.h"

#include <cmath>
#include <cstring>

#include "plugins/cameras/colour/color_temperature.h"

namespace LUtils {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The colour matrix of every plug-in that carries this model is set at load.
struct ColorSpaceInit {
  ColorSpaceInit() { initColorSpaces(); }
} colorSpaceInit;

// Wavelengths must ascend for absorptionAt's scan; across the gap from 355 to 445 nm the
// coefficient ramps linearly from 0 to 0.003.
const AbsorptionPoint kOzonePoints[] = {
    {300, 10.0f},   {305, 4.8f},    {310, 2.7f},    {315, 1.35f},   {320, 0.8f},
    {325, 0.38f},   {330, 0.16f},   {335, 0.075f},  {340, 0.04f},   {345, 0.019f},
    {350, 0.007f},  {355, 0.0f},    {445, 0.003f},  {450, 0.003f},  {455, 0.004f},
    {460, 0.006f},  {465, 0.008f},  {470, 0.009f},  {475, 0.012f},  {480, 0.014f},
    {485, 0.017f},  {490, 0.021f},  {495, 0.025f},  {500, 0.03f},   {505, 0.035f},
    {510, 0.04f},   {515, 0.045f},  {520, 0.048f},  {525, 0.057f},  {530, 0.063f},
    {535, 0.07f},   {540, 0.075f},  {545, 0.08f},   {550, 0.085f},  {555, 0.095f},
    {560, 0.103f},  {565, 0.11f},   {570, 0.12f},   {575, 0.122f},  {580, 0.12f},
    {585, 0.118f},  {590, 0.115f},  {595, 0.12f},   {600, 0.125f},  {605, 0.13f},
    {610, 0.12f},   {620, 0.105f},  {630, 0.09f},   {640, 0.079f},  {650, 0.067f},
    {660, 0.057f},  {670, 0.048f},  {680, 0.036f},  {690, 0.028f},  {700, 0.023f},
    {710, 0.018f},  {720, 0.014f},  {730, 0.011f},  {740, 0.01f},   {750, 0.009f},
    {760, 0.007f},  {770, 0.004f},  {780, 0.0f},    {790, 0.0f}};
static_assert(sizeof(kOzonePoints) / sizeof(kOzonePoints[0]) == 64, "64 ozone points");

const AbsorptionPoint kGasPoints[] = {{759, 0.0f}, {760, 3.0f}, {770, 0.21f}, {771, 0.0f}};

const AbsorptionPoint kWaterPoints[] = {
    {689, 0.0f},     {690, 0.016f},   {700, 0.024f}, {710, 0.0125f}, {720, 1.0f},
    {730, 0.87f},    {740, 0.061f},   {750, 0.001f}, {760, 0.00001f}, {770, 0.00001f},
    {780, 0.0006f},  {790, 0.0175f},  {800, 0.036f}};

// F(theta, gamma) = (1 + A e^(B / cos theta)) (1 + C e^(D gamma) + E cos² gamma); cosTheta must
// not be 0, which skyRadiance ensures by clamping it to at least 0.001.
float perez(const PerezCoefficients& c, float cosTheta, float gamma) {
  const float cosGamma = std::cos(gamma);
  return (1.0f + c.A * std::exp(c.B / cosTheta)) *
         (1.0f + c.C * std::exp(c.D * gamma) + c.E * cosGamma * cosGamma);
}

float perezAtZenith(const PerezCoefficients& c, float thetaS) {
  const float cosS = std::cos(thetaS);
  return (1.0f + c.A * std::exp(c.B)) * (1.0f + c.C * std::exp(c.D * thetaS) + c.E * cosS * cosS);
}

// Each coefficient is k[2i] T + k[2i+1]; the luminance A at turbidity 3 is 0.17872 × 3 - 1.46303 =
// -0.92687.
PerezCoefficients linear(float T, const float (&k)[10]) {
  return {k[0] * T + k[1], k[2] * T + k[3], k[4] * T + k[5], k[6] * T + k[7], k[8] * T + k[9]};
}

double dotD(const Vector& a, const Vector& b) {
  return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y +
         static_cast<double>(a.z) * b.z;
}

Vector crossRounded(const Vector& a, const Vector& b) {
  const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
  return Vector(static_cast<float>(ay * bz - az * by), static_cast<float>(az * bx - ax * bz),
                static_cast<float>(ax * by - ay * bx));
}

Vector normalised(const Vector& v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return len > 0.0f ? Vector(v.x / len, v.y / len, v.z / len) : v;
}

Color3 scaled(const Color3& c, float s) { return {c.r * s, c.g * s, c.b * s}; }

}  // namespace

const AbsorptionTable kOzoneAbsorption = {kOzonePoints, 64};
const AbsorptionTable kGasAbsorption = {kGasPoints, 4};
const AbsorptionTable kWaterAbsorption = {kWaterPoints, 13};

// Maps [start, end) onto count - 1 intervals and blends the two neighbours; start 0, end 1000,
// count 2 and samples (1, 1) give 1 below 1000 and 0 from there on.
float RegularSpectrum::evaluate(float wavelength) const {
  if (wavelength < start || wavelength >= end) return 0.0f;
  const float s = (wavelength - start) * static_cast<float>(count - 1) / (end - start);
  const int i = static_cast<int>(s);
  if (i < 0 || i >= count - 1) return 0.0f;
  const float w = s - static_cast<float>(i);
  return samples[i] * (1.0f - w) + samples[i + 1] * w;
}

// A rectangle rule: 71 samples at start + k·step, each weighted by the matching functions, then
// multiplied by step.
Xyz spectrumToXYZ(const Spectrum& spectrum) {
  const ColorMatchingTable& cmf = kColorMatching;
  Xyz xyz;
  for (int k = 0; k <= 70; ++k) {
    const float value = spectrum.evaluate(cmf.start + cmf.step * static_cast<float>(k));
    xyz.X += value * cmf.x[k];
    xyz.Y += value * cmf.y[k];
    xyz.Z += value * cmf.z[k];
  }
  xyz.X *= cmf.step;
  xyz.Y *= cmf.step;
  xyz.Z *= cmf.step;
  return xyz;
}

Xyz whiteSpectrumXYZ() {
  const float ones[2] = {1.0f, 1.0f};
  return spectrumToXYZ(RegularSpectrum(0.0f, 1000.0f, 2, ones));
}

Color3 xyzToRGB(const Xyz& xyz) {
  const BlackBodyRgb c = applyXyzToCieRgb(xyz.X, xyz.Y, xyz.Z);
  return {c.r, c.g, c.b};
}

// i becomes the last index whose next point lies below the wavelength, capped at n - 2; ozone at
// 302.5 nm gives i 0, w 0.5 and 7.4, and exactly 305 nm gives w 1 and 4.8.
float absorptionAt(const AbsorptionTable& table, float wavelength) {
  const AbsorptionPoint* p = table.points;
  const int n = table.count;
  if (n < 2 || wavelength < p[0].wavelength || wavelength >= p[n - 1].wavelength) return 0.0f;
  int i = 0;
  while (i + 1 < n - 1 && p[i + 1].wavelength < wavelength) ++i;
  const float w = (wavelength - p[i].wavelength) / (p[i + 1].wavelength - p[i].wavelength);
  return p[i].coefficient + (p[i + 1].coefficient - p[i].coefficient) * w;
}

void SunSkyModel::compute(const SunSkyParams& params) {
  // Copied first, so params() and the bytewise comparison in update see the raw record.
  params_ = params;
  whiteY_ = whiteSpectrumXYZ().Y;

  // Sun frame.
  const Vector d = params.sunDirection;
  // u is d crossed with a fixed vector, or with a second one when d is parallel to the first; v =
  // d × u then makes u × v = d, a right-handed frame.
  Vector u = crossRounded(d, Vector(0.6437820196151733f, 0.9843199849128723f, 0.3246319890022278f));
  if (u.x * u.x + u.y * u.y + u.z * u.z < 1e-12f)
    u = crossRounded(d, Vector(0.4329020082950592f, 0.43222999572753906f, 0.9089530110359192f));
  u = normalised(u);
  const Vector v = normalised(crossRounded(d, u));
  sunFrame_ = {u, v, d, params.sunPosition};

  // Sun zenith angle; the dot is clamped so that a sun at the zenith (or nadir) whose
  // rounded dot exceeds 1 still has an angle.
  double cosS = dotD(d, params.upDirection);
  cosS = cosS > 1.0 ? 1.0 : (cosS < -1.0 ? -1.0 : cosS);
  const float t = std::acos(static_cast<float>(cosS));
  thetaS_ = t;
  thetaS2_ = t * t;
  thetaS3_ = t * t * t;
  const float T = params.turbidity;
  T_ = T;
  T2_ = T * T;

  // For turbidity of at least 0, chi stays at most 4pi/9, below pi/2, so tan is finite; T 3 and t
  // 0 give chi 1.318 and, without rendererFlagA, a zenith luminance near 29500.
  chi_ = (4.0f / 9.0f - T / 120.0f) * (static_cast<float>(kPi) - 2.0f * t);
  zenithLuminance_ = ((4.0453f * T - 4.9710f) * std::tan(chi_) - 0.2155f * T + 2.4192f) *
                     (params.rendererFlagA ? 100.0f : 1000.0f);

  zenithChromaX_ = T2_ * (0.00165f * thetaS3_ - 0.00374f * thetaS2_ + 0.00208f * t) +
                   T * (-0.02902f * thetaS3_ + 0.06377f * thetaS2_ - 0.03202f * t + 0.00394f) +
                   (0.11693f * thetaS3_ - 0.21196f * thetaS2_ + 0.06052f * t + 0.25885f);
  zenithChromaY_ = T2_ * (0.00275f * thetaS3_ - 0.00610f * thetaS2_ + 0.00316f * t) +
                   T * (-0.04214f * thetaS3_ + 0.08970f * thetaS2_ - 0.04153f * t + 0.00515f) +
                   (0.15346f * thetaS3_ - 0.26756f * thetaS2_ + 0.06669f * t + 0.26688f);

  static const float kY[10] = {0.17872f,  -1.46303f, -0.3554f,  0.42749f, -0.02266f,
                               5.32505f,  0.12064f,  -2.57705f, -0.06696f, 0.37027f};
  static const float kX[10] = {-0.01925f, -0.25922f, -0.06651f, 0.00081f,  -0.00041f,
                               0.21247f,  -0.06409f, -0.89887f, -0.00325f, 0.04517f};
  static const float kYc[10] = {-0.01669f, -0.26078f, -0.09495f, 0.00921f,  -0.00792f,
                                0.21023f,  -0.04405f, -1.65369f, -0.01092f, 0.05291f};
  perezLuminance_ = linear(T, kY);
  perezChromaX_ = linear(T, kX);
  perezChromaY_ = linear(T, kYc);
  // Denominators for skyRadiance: the Perez ratio there is 1 at the zenith, so the zenith gets
  // exactly the zenith values.
  perezZenithY_ = perezAtZenith(perezLuminance_, t);
  perezZenithX_ = perezAtZenith(perezChromaX_, t);
  perezZenithChromaY_ = perezAtZenith(perezChromaY_, t);

  // Sun disc. A multiplier so large that the radius passes a right angle is held there.
  const double s = static_cast<double>(params.sizeMultiplier) * 695000.0 / 149140000.0;
  const double oneMinusS2 = 1.0 - s * s;
  cosSunRadius_ = static_cast<float>(std::sqrt(oneMinusS2 > 0.0 ? oneMinusS2 : 0.0));

  // Reset before the early return, so a sun under the horizon is black while the frame, Perez and
  // disc values above stay valid.
  sunColor_ = Color3{};
  sunRadiance_ = Color3{};
  if (t > 1.5692255f) return;  // below the horizon: a black sun, the sky as computed

  // Extraterrestrial spectrum in 114 bins of 4 nm from 350 nm.
  double bins[114] = {};
  const double binScale = params.rendererFlagA ? 114.0 : 114.0 / 456.0;
  for (const SolarIrradianceEntry& e : kSolarIrradiance) {
    // cm^-1 to nm: 20000 cm^-1 is 500 nm and falls in bin floor(150 × 114 / 456) = 37. Entries
    // outside [350, 806) nm are dropped, and several entries may add to one bin.
    const double wavelength = (1.0 / e.wavenumber) * 0.01 * 1e9;
    const double b = std::floor((wavelength - 350.0) * 114.0 / 456.0);
    if (b >= 0.0 && b < 114.0) bins[static_cast<int>(b)] += (e.irradiance / 0.05) * binScale;
  }
  float binsF[114];
  for (int i = 0; i < 114; ++i) binsF[i] = static_cast<float>(bins[i]);

  // Relative optical air mass (Kasten) and the Angstrom coefficient.
  const double m =
      1.0 / (std::cos(static_cast<double>(t)) +
             0.15 * std::pow(93.885 - static_cast<double>(t) * 180.0 / kPi, -1.253));
  // The air mass takes the angle in degrees; t 0 gives m about 0.9995, and the horizon cut above
  // keeps the power's base positive. beta at turbidity 3 is about 0.0924.
  const double beta = 0.04608366f * T - 0.04586026f;

  float samples[114];
  // Each bin's transmittance is the product of Rayleigh, aerosol, ozone, mixed-gas and
  // water-vapour terms at L = 350 + 4k nm, with Lu in micrometres.
  for (int k = 0; k < 114; ++k) {
    const float L = 350.0f + 4.0f * static_cast<float>(k);
    const double Lu = L / 1000.0;
    const double rayleigh = std::exp(-0.008735 * m * std::pow(Lu, -4.08));
    const double aerosol = std::exp(-beta * m * std::pow(Lu, -1.3));
    const double ko = absorptionAt(kOzoneAbsorption, L);
    const double ozone = std::exp(-ko * m * params.ozone);
    const double kg = absorptionAt(kGasAbsorption, L);
    const double gas = std::exp(-1.41 * kg * m / std::pow(1.0 + 118.93 * kg * m, 0.45));
    const double kwa = absorptionAt(kWaterAbsorption, L);
    const double w = params.waterVapour;
    const double water = std::exp(-0.2385 * kwa * w * m / std::pow(1.0 + 20.07 * kwa * w * m, 0.45));
    // For the last k, x is about 112.008, so i + 1 stays inside the 114 bins.
    const float x = (L - 350.0f) * 113.0f / 456.0f;
    const int i = static_cast<int>(x);
    float solar = 0.0f;
    if (i >= 0 && i < 113) {
      const float f = x - static_cast<float>(i);
      solar = binsF[i] * (1.0f - f) + binsF[i + 1] * f;
    }
    samples[k] = static_cast<float>(solar * rayleigh * aerosol * ozone * gas * water);
  }
  const Xyz xyz = spectrumToXYZ(RegularSpectrum(350.0f, 806.0f, 114, samples));

  // A disc of no size has no radiance (its colour as a light stays).
  const float oneMinusCos = 1.0f - cosSunRadius_;
  // With rendererFlagA the XYZ is divided by the white spectrum's Y and the colour is rgb / pi;
  // the radiance divides rgb by pi(1 - cos) and needs a disc of some size.
  if (params.rendererFlagA) {
    const Color3 rgb = xyzToRGB({xyz.X / whiteY_, xyz.Y / whiteY_, xyz.Z / whiteY_});
    sunColor_ = scaled(rgb, 1.0f / static_cast<float>(kPi));
    const float denom = static_cast<float>(static_cast<double>(oneMinusCos) * kPi);
    if (oneMinusCos > 0.0f) sunRadiance_ = {rgb.r / denom, rgb.g / denom, rgb.b / denom};
  } else if (xyz.Y > 0.0f) {
    Color3 rgb = xyzToRGB({xyz.X / xyz.Y, 1.0f, xyz.Z / xyz.Y});
    rgb.r = rgb.r > 0.0f ? rgb.r : 0.0f;
    rgb.g = rgb.g > 0.0f ? rgb.g : 0.0f;
    rgb.b = rgb.b > 0.0f ? rgb.b : 0.0f;
    const float mean = (rgb.r + rgb.g + rgb.b) / 3.0f;
    if (mean > 0.0f) {
      const float k = 683.0f * xyz.Y / mean / static_cast<float>(2.0 * kPi);
      sunColor_ = scaled(rgb, k);
      if (oneMinusCos > 0.0f)
        sunRadiance_ = {sunColor_.r / oneMinusCos, sunColor_.g / oneMinusCos,
                        sunColor_.b / oneMinusCos};
    }
  }
  sunColor_ = scaled(sunColor_, params.intensityMultiplier);
  sunRadiance_ = scaled(sunRadiance_, params.intensityMultiplier);
}

Color3 SunSkyModel::skyRadiance(const Vector& direction, float sunWeight) const {
  double c = dotD(direction, params_.upDirection);
  // Clamping to [0.001, 1] treats views under the horizon as near-horizontal and keeps B / cos
  // theta finite.
  c = c < 0.001 ? 0.001 : (c > 1.0 ? 1.0 : c);
  const float cosTheta = static_cast<float>(c);
  const float g = static_cast<float>(dotD(direction, params_.sunDirection));
  const float gamma = g <= -1.0f ? static_cast<float>(kPi) : (g >= 1.0f ? 0.0f : std::acos(g));

  const float x = zenithChromaX_ * perez(perezChromaX_, cosTheta, gamma) / perezZenithX_;
  const float y = zenithChromaY_ * perez(perezChromaY_, cosTheta, gamma) / perezZenithChromaY_;
  const float Y = zenithLuminance_ * perez(perezLuminance_, cosTheta, gamma) / perezZenithY_;

  Color3 rgb;
  if (y >= 1e-6f) {  // a chromaticity y of 0 (outside the usual inputs) has no colour
    if (params_.rendererFlagA) {
      const float scale = whiteY_ / 5.0f;
      rgb = xyzToRGB({x * Y / y / scale, Y / scale, (1.0f - x - y) * Y / y / scale});
    } else {
      // Chromaticity alone gives the colour, which is rescaled to a channel mean equal to Y; a
      // mean under 1e-6 gives black.
      rgb = xyzToRGB({x / y, 1.0f, (1.0f - x - y) / y});
      const float mean = (rgb.r + rgb.g + rgb.b) / 3.0f;
      rgb = mean >= 1e-6f ? Color3{rgb.r / mean * Y, rgb.g / mean * Y, rgb.b / mean * Y} : Color3{};
    }
  }
  rgb = scaled(rgb, params_.intensityMultiplier);

  if (!params_.invisible) {
    const float k = cosSunRadius_ >= 0.999999f ? 1e18f : 1.0f / (1.0f - cosSunRadius_);
    // The weight is w² / (k² + w²): sunWeight equal to k gives 0.5, 0 gives nothing, and a much
    // larger one approaches 1.
    const float weight = sunWeight >= 1e-12f ? sunWeight * sunWeight / (k * k + sunWeight * sunWeight) : 0.0f;
    if (weight > 0.0f && dotD(direction, params_.sunDirection) > cosSunRadius_) {
      rgb.r += sunRadiance_.r * weight;
      rgb.g += sunRadiance_.g * weight;
      rgb.b += sunRadiance_.b * weight;
    }
  }
  rgb.r = rgb.r > 0.0f ? rgb.r : 0.0f;
  rgb.g = rgb.g > 0.0f ? rgb.g : 0.0f;
  rgb.b = rgb.b > 0.0f ? rgb.b : 0.0f;
  return rgb;
}

void SunSkyModel::update(SunSkyModelSlot& slot, const SunSkyParams& params) {
  const SunSkyModel* current = slot.get();
  // The comparison is bytewise over all 84 bytes, so -0 against 0 recomputes while a NaN field
  // with equal bits does not; an empty slot always computes.
  if (current && std::memcmp(&current->params_, &params, sizeof(SunSkyParams)) == 0) return;
  std::unique_ptr<SunSkyModel> model(new SunSkyModel);
  model->compute(params);
  slot.publish(std::move(model));
}

// Replaced models in retired_ free themselves through their unique_ptrs.
SunSkyModelSlot::~SunSkyModelSlot() { delete current_.load(std::memory_order_acquire); }

void SunSkyModelSlot::publish(std::unique_ptr<SunSkyModel> model) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The release half pairs with get()'s acquire load, making compute's writes visible; the old
  // model is retired rather than freed because readers may still hold it.
  const SunSkyModel* old = current_.exchange(model.release(), std::memory_order_acq_rel);
  if (old) retired_.emplace_back(old);
}

void SunSkyModelSlot::reclaim() {
  std::lock_guard<std::mutex> lock(mutex_);
  retired_.clear();
}

size_t SunSkyModelSlot::retiredCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return retired_.size();
}

}  // namespace LUtils
