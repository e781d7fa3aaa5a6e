// Daylight model shared by the sun light and the sky texture: an analytic sky (Perez
// distribution with turbidity-dependent coefficients, zenith luminance and chromaticity) and a
// spectral sun (extraterrestrial spectrum through Rayleigh, aerosol, ozone, mixed-gas and
// water-vapour transmittances, integrated against the colour-matching functions).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/renderer/shade_services.h"
#include "platform/renderer/vector.h"

namespace LUtils {

// Inputs of the model: 21 four-byte fields, copied by value. The defaults are what every
// producer writes first.
struct SunSkyParams {
  Vector sunDirection{0.57735026f, 0.57735026f, 0.57735026f};  // towards the sun, unit
  Vector upDirection{0.0f, 0.0f, 1.0f};
  float turbidity = 3.0f;
  float sizeMultiplier = 1.0f;
  float intensityMultiplier = 1.0f;
  float ozone = 0.35f;
  float waterVapour = 2.0f;
  float shadowBias = 0.0f;
  int32_t shadowSubdivs = 8;
  int32_t invisible = 0;
  float targetDistance = 100.0f;
  float photonEmitRadius = 50.0f;
  Vector sunPosition{0.0f, 0.0f, 0.0f};
  int32_t rendererFlagA = 0;  // photometric scale and colour path of the model
  int32_t rendererFlagB = 1;  // read by the owners when they scale the intensity
};
static_assert(sizeof(SunSkyParams) == 84, "SunSkyParams is 21 four-byte fields");

// A spectrum: wavelength in nanometres to value.
class Spectrum {
 public:
  virtual ~Spectrum() = default;
  virtual float evaluate(float wavelength) const = 0;
};

// Regularly spaced samples over [start, end]; the samples are not owned.
class RegularSpectrum : public Spectrum {
 public:
  RegularSpectrum(float start, float end, int32_t count, const float* samples)
      : start(start), end(end), count(count), samples(samples) {}
  float evaluate(float wavelength) const override;

  float start;
  float end;
  int32_t count;
  const float* samples;
};

struct Xyz {
  float X = 0.0f, Y = 0.0f, Z = 0.0f;
};

// CIE XYZ of a spectrum: 71 samples of the colour-matching functions, 360 to 710 nm.
Xyz spectrumToXYZ(const Spectrum& spectrum);
// XYZ of the constant spectrum 1.
Xyz whiteSpectrumXYZ();
// Linear CIE RGB (equal-energy white) of XYZ, through the shared colour matrix.
Color3 xyzToRGB(const Xyz& xyz);

// Constant tables of the model.
struct SolarIrradianceEntry {
  float wavenumber;  // cm^-1
  float irradiance;  // W m^-2 per cm^-1
};
constexpr int kSolarIrradianceCount = 2496;
// Generated at build time from data/solar-irradiance.csv.
extern const SolarIrradianceEntry kSolarIrradiance[kSolarIrradianceCount];

struct AbsorptionPoint {
  float wavelength;   // nm
  float coefficient;  // cm^-1
};
struct AbsorptionTable {
  const AbsorptionPoint* points;
  int count;
};
extern const AbsorptionTable kOzoneAbsorption;
extern const AbsorptionTable kGasAbsorption;
extern const AbsorptionTable kWaterAbsorption;
// Linear interpolation in an absorption table; 0 below the first and at or above the last
// wavelength.
float absorptionAt(const AbsorptionTable& table, float wavelength);

// Orthonormal frame around the sun direction, for sampling the disc.
struct SunFrame {
  Vector u, v, w;  // w is the sun direction
  Vector origin;   // the sun's position
};

struct PerezCoefficients {
  float A = 0.0f, B = 0.0f, C = 0.0f, D = 0.0f, E = 0.0f;
};

class SunSkyModelSlot;

// State of the daylight model. Built by one thread, then only read (by any number of threads).
class SunSkyModel {
 public:
  // Makes the slot hold a model for `params`: a fresh model is computed and published in
  // place of the old one, which stays alive until the slot reclaims it. When the parameters
  // equal those of the published model nothing is recomputed.
  static void update(SunSkyModelSlot& slot, const SunSkyParams& params);

  // Recomputes the whole state from the record.
  void compute(const SunSkyParams& params);

  // RGB radiance of the sky (and of the sun disc, weighted by sunWeight) along a unit
  // world direction.
  Color3 skyRadiance(const Vector& direction, float sunWeight) const;

  const Vector& sunDirection() const { return params_.sunDirection; }
  float cosSunRadius() const { return cosSunRadius_; }
  const Color3& sunRadiance() const { return sunRadiance_; }
  const Color3& sunColor() const { return sunColor_; }
  const SunFrame& sunFrame() const { return sunFrame_; }
  const SunSkyParams& params() const { return params_; }

  float thetaS() const { return thetaS_; }
  float zenithLuminance() const { return zenithLuminance_; }
  float zenithChromaX() const { return zenithChromaX_; }
  float zenithChromaY() const { return zenithChromaY_; }
  const PerezCoefficients& perezLuminance() const { return perezLuminance_; }
  const PerezCoefficients& perezChromaX() const { return perezChromaX_; }
  const PerezCoefficients& perezChromaY() const { return perezChromaY_; }

 private:
  float thetaS_ = 0.0f, thetaS2_ = 0.0f, thetaS3_ = 0.0f;
  float T_ = 0.0f, T2_ = 0.0f;
  float chi_ = 0.0f;
  float zenithLuminance_ = 0.0f;
  float zenithChromaX_ = 0.0f, zenithChromaY_ = 0.0f;
  PerezCoefficients perezLuminance_, perezChromaX_, perezChromaY_;
  // The Perez denominators F(0, thetaS) of Y, x and y, fixed by the update.
  float perezZenithY_ = 1.0f, perezZenithX_ = 1.0f, perezZenithChromaY_ = 1.0f;
  Color3 sunRadiance_;
  Color3 sunColor_;
  float cosSunRadius_ = 1.0f;
  SunFrame sunFrame_;
  // Y of the white spectrum, for the photometric colour path.
  float whiteY_ = 0.0f;
  SunSkyParams params_;
};

// The owner's hold on its model. Render threads read `get()` without locks while the owner's
// update thread may publish a new model; a replaced model stays alive until `reclaim` (called
// by the owner when no render thread reads) or the slot's destruction.
class SunSkyModelSlot {
 public:
  SunSkyModelSlot() = default;
  SunSkyModelSlot(const SunSkyModelSlot&) = delete;
  SunSkyModelSlot& operator=(const SunSkyModelSlot&) = delete;
  ~SunSkyModelSlot();

  // Null until the first update.
  const SunSkyModel* get() const { return current_.load(std::memory_order_acquire); }
  // Publishes `model` (taking ownership).
  void publish(std::unique_ptr<SunSkyModel> model);
  // Frees the models replaced so far. Only when no thread may still read one of them.
  void reclaim();
  // Number of replaced models kept alive.
  size_t retiredCount() const;

 private:
  std::atomic<const SunSkyModel*> current_{nullptr};
  mutable std::mutex mutex_;  // guards retired_ (update side only)
  std::vector<std::unique_ptr<const SunSkyModel>> retired_;
};

}  // namespace LUtils
