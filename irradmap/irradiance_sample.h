// The 84-byte irradiance sample record and its packed colour and direction codes.
//
// The record is kept in memory exactly as it is stored in version-11 map files and
// delivered by the sample streams, so it is copied as raw bytes everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace LUtils {

// Shared-exponent colour: three signed 8-bit mantissas and an unsigned exponent byte.
// A channel's value is mantissa * 2^(exponent - 135); the all-zero word is black.
struct PackedColor {
  int8_t mantissa[3];
  uint8_t exponent;
};
static_assert(sizeof(PackedColor) == 4, "packed colour must be 4 bytes");

struct IrradianceSample {
  float position[3];
  float normal[3];
  float radius;               // radius of influence as the radius rules compute it
  PackedColor irradiance;
  PackedColor secondColor;    // 0 where the source record has none
  uint16_t normalZCode;       // normal as a direction code pair
  uint16_t normalPhiCode;
  uint16_t dirZCode;          // a second unit direction as a code pair
  uint16_t dirPhiCode;
  int32_t id;                 // group id; 0 for samples of old file versions
  PackedColor packedColors[6];
  int32_t level;              // lookups accept samples up to a level limit
  float distance;             // 1e18 where the source has none
  float time;
};

static_assert(sizeof(IrradianceSample) == 84, "sample record must be 84 bytes");
static_assert(offsetof(IrradianceSample, radius) == 24, "record layout");
static_assert(offsetof(IrradianceSample, irradiance) == 28, "record layout");
static_assert(offsetof(IrradianceSample, normalZCode) == 36, "record layout");
static_assert(offsetof(IrradianceSample, dirPhiCode) == 42, "record layout");
static_assert(offsetof(IrradianceSample, id) == 44, "record layout");
static_assert(offsetof(IrradianceSample, packedColors) == 48, "record layout");
static_assert(offsetof(IrradianceSample, level) == 72, "record layout");
static_assert(offsetof(IrradianceSample, distance) == 76, "record layout");
static_assert(offsetof(IrradianceSample, time) == 80, "record layout");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the sample record is stored little-endian and copied as raw bytes"
#endif

// Packs (r, g, b). NaN channels count as 0 and values beyond the largest
// representable magnitude saturate, so every input gives a defined word.
PackedColor packColor(float r, float g, float b);
PackedColor packColor(const float rgb[3]);
void unpackColor(PackedColor c, float rgb[3]);

// Encodes a unit vector as a (z, azimuth) code pair. NaN components count as 0.
void encodeDirection(const float v[3], uint16_t* zCode, uint16_t* phiCode);
void decodeDirection(uint16_t zCode, uint16_t phiCode, float v[3]);

// Tangent axes u and v of the normal n. A zero or NaN normal gets the x and y axes.
void tangentFrame(const float n[3], float u[3], float v[3]);

}  // namespace LUtils
