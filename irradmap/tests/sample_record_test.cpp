/*
 * Checks the sample record's encodings against values derived from their rules. Colours pack into
 * three signed mantissas with one shared exponent byte. Directions become two 16-bit codes, one
 * from the z component and one from the angle atan2(y, x). tangentFrame builds two unit vectors
 * perpendicular to a normal. Zero, NaN, infinite and oversized inputs must land on fixed words or
 * frames.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "irradmap/irradiance_sample.h"

using namespace LUtils;

namespace {

uint32_t bitsOf(PackedColor c) {
  uint32_t v;
  std::memcpy(&v, &c, 4);
  return v;
}

struct PackCase {
  float r, g, b;
  int m0, m1, m2;
  int exponent;
};

}  // namespace

TEST(SampleRecord, PacksColoursByTheSharedExponentRule) {
  // The largest magnitude is split as m * 2^e with m in [0.5, 1). Each channel becomes channel /
  // 2^e * 128, truncated toward zero, and the byte is e + 128. For (0.75, -0.1, 0), e = 0, so -0.1
  // * 128 = -12.8 gives -12.
  const PackCase cases[] = {
      {0.0f, 0.0f, 0.0f, 0, 0, 0, 0},
      {1e-33f, -1e-33f, 0.0f, 0, 0, 0, 0},      // below 1e-32: black
      {1.0f, 0.5f, 0.25f, 64, 32, 16, 129},
      {-2.0f, 0.0f, 0.0f, -64, 0, 0, 130},
      {0.75f, -0.1f, 0.0f, 96, -12, 0, 128},   // 0.75 = 0.75 * 2^0; s = 128
      {3.0f, 3.0f, 3.0f, 96, 96, 96, 130},
  };
  for (const PackCase& c : cases) {
    PackedColor p = packColor(c.r, c.g, c.b);
    EXPECT_EQ(p.mantissa[0], c.m0) << c.r;
    EXPECT_EQ(p.mantissa[1], c.m1) << c.g;
    EXPECT_EQ(p.mantissa[2], c.m2) << c.b;
    EXPECT_EQ(p.exponent, c.exponent) << c.r;
  }
  PackedColor neg = packColor(-2.0f, 0.0f, 0.0f);
  // -64 stored as a signed byte is 0xC0, and the first byte of the word holds the red mantissa.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&neg)[0], 0xC0);
}

// Unpacking is exact when channel / 2^e * 128 is a whole number, as for 1, 0.5 and 0.25 with e =
// 1.
TEST(SampleRecord, UnpacksExactlyWhereTheMantissaHoldsTheValue) {
  float rgb[3];
  unpackColor(packColor(1.0f, 0.5f, 0.25f), rgb);
  EXPECT_EQ(rgb[0], 1.0f);
  EXPECT_EQ(rgb[1], 0.5f);
  EXPECT_EQ(rgb[2], 0.25f);
  unpackColor(packColor(0.0f, 0.0f, 0.0f), rgb);
  EXPECT_EQ(rgb[0], 0.0f);
  EXPECT_EQ(rgb[1], 0.0f);
  EXPECT_EQ(rgb[2], 0.0f);
  // Over a wide range the largest channel keeps 7 bits and the others follow its scale.
  for (float v = 1e-30f; v < 1e30f; v *= 7.3f) {
    unpackColor(packColor(v, -v * 0.5f, v * 0.01f), rgb);
    EXPECT_NEAR(rgb[0], v, v / 64.0f);
    EXPECT_NEAR(rgb[1], -v * 0.5f, v / 64.0f);
    EXPECT_NEAR(rgb[2], v * 0.01f, v / 64.0f);
  }
}

TEST(SampleRecord, NonFiniteColoursPackToDefinedWords) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  float rgb[3];
  // NaN channels count as 0.
  EXPECT_EQ(bitsOf(packColor(nan, nan, nan)), 0u);
  unpackColor(packColor(nan, 1.0f, 0.5f), rgb);
  EXPECT_EQ(rgb[0], 0.0f);
  EXPECT_EQ(rgb[1], 1.0f);
  EXPECT_EQ(rgb[2], 0.5f);
  // Infinite and huge values saturate at the largest representable magnitude, keeping
  // their sign, instead of wrapping the exponent byte.
  for (float big : {inf, FLT_MAX, 3e38f, 1.7014118e38f}) {
    PackedColor p = packColor(big, -big, 1.0f);
    EXPECT_EQ(p.exponent, 255);
    EXPECT_EQ(p.mantissa[0], 127);
    EXPECT_EQ(p.mantissa[1], -127);
    EXPECT_EQ(p.mantissa[2], 0);
    unpackColor(p, rgb);
    EXPECT_GT(rgb[0], 1e38f);
    EXPECT_LT(rgb[1], -1e38f);
  }
  // Just below 2^127 still packs without saturation.
  PackedColor p = packColor(1.6e38f, 0.0f, 0.0f);
  EXPECT_EQ(p.exponent, 255);
  unpackColor(p, rgb);
  EXPECT_NEAR(rgb[0], 1.6e38f, 1.6e38f / 64.0f);
}

// z maps [-1, 1] onto [0, 65535] and truncates: 0 gives 32767.5, stored as 32767. phi maps
// atan2(y, x) / (2 pi) + 0.5 onto the same range: pi/2 gives 0.75 * 65535 = 49151.25, stored as
// 49151.
TEST(SampleRecord, DirectionCodes) {
  struct Case {
    float v[3];
    int z, phi;
  } cases[] = {
      {{0, 0, 1}, 65535, 32767},
      {{0, 0, -1}, 0, 32767},
      {{1, 0, 0}, 32767, 32767},
      {{0, 1, 0}, 32767, 49151},   // atan2 = pi/2 -> 0.75
      {{-1, 0, 0}, 32767, 65535},  // atan2 = pi -> 1
      {{0, -1, 0}, 32767, 16383},
  };
  for (const Case& c : cases) {
    uint16_t z, phi;
    encodeDirection(c.v, &z, &phi);
    EXPECT_EQ(z, c.z) << c.v[0] << " " << c.v[1] << " " << c.v[2];
    EXPECT_EQ(phi, c.phi) << c.v[0] << " " << c.v[1] << " " << c.v[2];
  }
  // Decoding a code gives back the direction to within the code's resolution.
  const float dirs[][3] = {{0.6f, 0.0f, 0.8f}, {-0.36f, 0.48f, -0.8f}, {0.0f, -1.0f, 0.0f}};
  for (const auto& d : dirs) {
    uint16_t z, phi;
    encodeDirection(d, &z, &phi);
    float back[3];
    decodeDirection(z, phi, back);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(back[a], d[a], 2e-3f);
  }
}

// The z component is clamped to [-1, 1] before coding, so 5, inf and -3 give the end codes. With
// NaN taken as 0, (NaN, -1, -3) has an angle of atan2(-1, 0) = -pi/2, which gives phi 16383.
TEST(SampleRecord, NonFiniteAndZeroDirectionsEncodeWithoutUndefinedConversions) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float v[3];
    int z, phi;
  } cases[] = {
      {{nan, nan, nan}, 32767, 32767},  // NaN counts as 0
      {{0, 0, 0}, 32767, 32767},
      {{0, 0, inf}, 65535, 32767},
      {{0, 0, -inf}, 0, 32767},
      {{inf, inf, 5.0f}, 65535, 40959},  // atan2(inf, inf) = pi/4
      {{nan, -1.0f, -3.0f}, 0, 16383},
  };
  for (const Case& c : cases) {
    uint16_t z, phi;
    encodeDirection(c.v, &z, &phi);
    EXPECT_EQ(z, c.z);
    EXPECT_EQ(phi, c.phi);
  }
}

TEST(SampleRecord, TangentFrameIsOrthonormal) {
  const float a[3] = {0.6437820196f, 0.9843199849f, 0.3246319890f};
  float al = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  const float normals[][3] = {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {a[0] / al, a[1] / al, a[2] / al}};
  for (const auto& n : normals) {
    float u[3], v[3];
    tangentFrame(n, u, v);
    auto dot = [](const float* x, const float* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    EXPECT_NEAR(dot(u, u), 1.0f, 1e-5f);
    EXPECT_NEAR(dot(v, v), 1.0f, 1e-5f);
    EXPECT_NEAR(dot(u, v), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(u, n), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(v, n), 0.0f, 1e-5f);
  }
  // A normal parallel to a takes u from b: u = n x b, normalised.
  const float b[3] = {0.4329020083f, 0.4322299957f, 0.9089530110f};
  const float n[3] = {a[0], a[1], a[2]};
  float u[3], v[3];
  tangentFrame(n, u, v);
  float c[3] = {n[1] * b[2] - n[2] * b[1], n[2] * b[0] - n[0] * b[2], n[0] * b[1] - n[1] * b[0]};
  float cl = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(u[i], c[i] / cl, 1e-6f);
  // Zero and NaN normals get a fixed frame instead of NaNs.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Only u[0] and v[1] are checked for the fixed frame.
  const float bad[][3] = {{0, 0, 0}, {nan, 0, 1}};
  for (const auto& z : bad) {
    tangentFrame(z, u, v);
    EXPECT_EQ(u[0], 1.0f);
    EXPECT_EQ(v[1], 1.0f);
  }
}
