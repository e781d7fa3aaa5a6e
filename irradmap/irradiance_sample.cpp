/*
 * Converts sample data to and from packed forms: shared-exponent colour words and 16-bit (z,
 * azimuth) direction code pairs. It also builds tangent axes for a normal. Non-finite inputs are
 * mapped to defined values before packing or encoding, and a normal with no usable length falls
 * back to the x and y axes.
 */
#include "irradmap/irradiance_sample.h"

#include <cfloat>
#include <cmath>

namespace LUtils {

namespace {

const float kPi = 3.1415927f;

// NaN becomes 0, infinities the largest finite float of their sign.
float tameChannel(float c) {
  if (std::isnan(c)) return 0.0f;
  if (c > FLT_MAX) return FLT_MAX;
  if (c < -FLT_MAX) return -FLT_MAX;
  return c;
}

float nanToZero(float c) { return std::isnan(c) ? 0.0f : c; }

float clamp01(float x) {
  if (x < 0.0f) return 0.0f;
  if (x > 1.0f) return 1.0f;
  return x;
}

// The code of a value already clamped to [0, 1]: truncation equals the floor there.
uint16_t unitCode(float x) { return static_cast<uint16_t>(static_cast<int>(x * 65535.0f)); }

void cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

float lengthSquared(const float a[3]) { return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]; }

bool normalise(float a[3]) {
  float len = std::sqrt(lengthSquared(a));
  if (!(len > 0.0f) || std::isinf(len)) return false;
  a[0] /= len;
  a[1] /= len;
  a[2] /= len;
  return true;
}

}  // namespace

// The largest channel magnitude d sets the exponent. frexp gives d = f * 2^e with f in [0.5, 1),
// and s = 2^(7 - e) scales d to a mantissa in [64, 128). Example (1, 0.5, 0): e = 1, s = 64,
// mantissas 64, 32, 0, exponent byte 129; unpacking shifts by 129 - 135 = -6, giving back 1 and
// 0.5.
PackedColor packColor(float r, float g, float b) {
  const float c[3] = {tameChannel(r), tameChannel(g), tameChannel(b)};
  float d = std::fabs(c[0]);
  if (std::fabs(c[1]) > d) d = std::fabs(c[1]);
  if (std::fabs(c[2]) > d) d = std::fabs(c[2]);
  PackedColor out = {{0, 0, 0}, 0};
  if (static_cast<double>(d) < 1e-32) return out;
  int e = 0;
  float f = std::frexp(d, &e);
  float s = f * 128.0f / d;
  if (e > 127) {
    // Beyond the exponent byte's range: saturate at the largest exponent.
    e = 127;
    s = std::ldexp(1.0f, 7 - 127);
  }
  for (int i = 0; i < 3; ++i) {
    float m = std::trunc(c[i] * s);
    // The clamp matters when saturating: d can then reach nearly 2^128, and d * 2^-120 would
    // exceed 127.
    if (m > 127.0f) m = 127.0f;
    if (m < -127.0f) m = -127.0f;
    out.mantissa[i] = static_cast<int8_t>(static_cast<int>(m));
  }
  out.exponent = static_cast<uint8_t>((e + 128) & 0xff);
  return out;
}

PackedColor packColor(const float rgb[3]) { return packColor(rgb[0], rgb[1], rgb[2]); }

void unpackColor(PackedColor c, float rgb[3]) {
  const int shift = static_cast<int>(c.exponent) - 135;
  for (int i = 0; i < 3; ++i) rgb[i] = std::ldexp(static_cast<float>(c.mantissa[i]), shift);
}

void encodeDirection(const float v[3], uint16_t* zCode, uint16_t* phiCode) {
  const float x = nanToZero(v[0]);
  const float y = nanToZero(v[1]);
  const float z = nanToZero(v[2]);
  *zCode = unitCode(clamp01(z * 0.5f + 0.5f));
  const float phi = std::atan2(y, x);
  *phiCode = unitCode(clamp01(phi * 0.5f / kPi + 0.5f));
}

void decodeDirection(uint16_t zCode, uint16_t phiCode, float v[3]) {
  const float z = (static_cast<float>(zCode) / 65535.0f - 0.5f) * 2.0f;
  const float phi = (static_cast<float>(phiCode) / 65535.0f - 0.5f) * 2.0f * kPi;
  float r2 = 1.0f - z * z;
  // Rounding can make 1 - z * z slightly negative near the poles; the clamp keeps sqrt's argument
  // non-negative.
  const float r = std::sqrt(r2 > 0.0f ? r2 : 0.0f);
  v[0] = r * std::cos(phi);
  v[1] = r * std::sin(phi);
  v[2] = z;
}

void tangentFrame(const float n[3], float u[3], float v[3]) {
  static const float a[3] = {0.6437820196f, 0.9843199849f, 0.3246319890f};
  static const float b[3] = {0.4329020083f, 0.4322299957f, 0.9089530110f};
  cross(n, a, u);
  // When n is nearly parallel to the first fixed vector the cross product is near zero, so the
  // second fixed vector is used instead.
  if (lengthSquared(u) < 1e-12f) cross(n, b, u);
  bool ok = normalise(u);
  if (ok) {
    cross(n, u, v);
    ok = normalise(v);
  }
  if (!ok) {
    // A zero, NaN or infinite normal has no frame of its own.
    u[0] = 1.0f; u[1] = 0.0f; u[2] = 0.0f;
    v[0] = 0.0f; v[1] = 1.0f; v[2] = 0.0f;
  }
}

}  // namespace LUtils
