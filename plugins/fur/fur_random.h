// Deterministic random streams of the fur: each hair's streams are seeded from its face and
// hair index alone, so a strand comes out bit for bit the same whoever regenerates it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Sine or cosine (odd quadrant) of the reduced argument (hi:lo) * 2^-128 * pi/2, negated when
// `below`, in extended precision (64-bit significand; about 2^-63 relative error), rounded to
// double. Used only for the rare results whose upper 32 bits the double evaluation cannot
// settle.
inline double furSinExtended(unsigned quadrant, bool below, uint64_t hi, uint64_t lo) {
  static_assert(std::numeric_limits<long double>::digits >= 64,
                "the sine's fallback needs a 64-bit significand");
  const long double frac =
      static_cast<long double>(hi) * 0x1p-64L + static_cast<long double>(lo) * 0x1p-128L;
  const long double pio2Hi = 0xc90fdaa22168c235p-63L, pio2Lo = -0xece675d1fc8f8cbbp-129L;
  long double r = frac * pio2Hi + frac * pio2Lo;  // in [0, pi/4]
  if (below) r = -r;
  const long double z = r * r;
  // Taylor terms to r^25 (sine) and r^26 (cosine): the first left out is below 2^-100.
  long double p = 0.0L, term;
  if ((quadrant & 1) == 0) {
    for (int k = 25; k >= 3; k -= 2) {
      term = 1.0L;
      for (int f = 2; f <= k; ++f) term /= f;
      p = p * z + ((k & 2) ? -term : term);
    }
    p = r + r * z * p;
  } else {
    for (int k = 26; k >= 2; k -= 2) {
      term = 1.0L;
      for (int f = 2; f <= k; ++f) term /= f;
      p = p * z + ((k & 2) ? -term : term);
    }
    p = 1.0L + z * p;
  }
  return static_cast<double>(p);
}

// sin(t) in double precision for an integer t, with exact argument reduction: t * 2/pi is
// formed in 256-bit fixed point from 192 bits of 2/pi, so the reduced argument keeps full
// precision for every |t| below 2^64 (the streams use |t| up to 2^47). The double evaluation
// is within a few ulps of the correctly rounded sine; the streams use only its upper 32 bits,
// which that error can change only when the lower 32 bits are close to wrapping, so such
// results are evaluated again in extended precision. Written with plain floating-point
// operations so that every copy gives the same bits; much faster than a library sine on these
// huge arguments.
inline double furSin(int64_t t) {
  const bool negative = t < 0;
  const uint64_t a = negative ? 0 - static_cast<uint64_t>(t) : static_cast<uint64_t>(t);
  using u128 = unsigned __int128;
  // 2/pi = 0.a2f9836e4e441529 fc2757d1f534ddc0 db6295993c439041 ... (hexadecimal)
  const uint64_t w0 = 0xa2f9836e4e441529ull, w1 = 0xfc2757d1f534ddc0ull,
                 w2 = 0xdb6295993c439041ull;
  const u128 p0 = static_cast<u128>(a) * w0, p1 = static_cast<u128>(a) * w1,
             p2 = static_cast<u128>(a) * w2;
  const u128 s1 = (p2 >> 64) + static_cast<uint64_t>(p1);
  const u128 s2 = (p1 >> 64) + static_cast<uint64_t>(p0) + (s1 >> 64);
  const uint64_t whole = static_cast<uint64_t>(p0 >> 64) + static_cast<uint64_t>(s2 >> 64);
  uint64_t hi = static_cast<uint64_t>(s2), lo = static_cast<uint64_t>(s1);
  unsigned quadrant = static_cast<unsigned>(whole & 3);
  bool below = false;
  if (hi >> 63) {
    // Fraction of at least one half: take it as 1 - fraction below the next quadrant.
    quadrant = (quadrant + 1) & 3;
    below = true;
    const u128 f = (static_cast<u128>(hi) << 64) | lo;
    const u128 g = ~f + 1;
    hi = static_cast<uint64_t>(g >> 64);
    lo = static_cast<uint64_t>(g);
  }
  // The fraction in two parts that convert as signed values: bits 2^-1..2^-63, then
  // 2^-64..2^-116.
  const double frac =
      static_cast<double>(static_cast<int64_t>(hi >> 1)) * 0x1p-63 +
      static_cast<double>(static_cast<int64_t>(((hi & 1) << 52) | (lo >> 12))) * 0x1p-116;
  const double pio2Hi = 1.5707963267948966, pio2Lo = 6.123233995736766e-17;
  double r = frac * pio2Hi + frac * pio2Lo;  // in [0, pi/4]
  if (below) r = -r;
  // Taylor polynomials to r^17 and r^18 (|r| <= pi/4), evaluated pairwise for short latency.
  const double z = r * r, z2 = z * z, z4 = z2 * z2;
  double v;
  if ((quadrant & 1) == 0) {
    const double a = -1.0 / 6 + z * (1.0 / 120);
    const double b = -1.0 / 5040 + z * (1.0 / 362880);
    const double c = -1.0 / 39916800 + z * (1.0 / 6227020800);
    const double d = -1.0 / 1307674368000 + z * (1.0 / 355687428096000);
    const double p = (a + z2 * b) + z4 * (c + z2 * d);
    v = r + r * z * p;
  } else {
    const double a = 1.0 / 24 + z * (-1.0 / 720);
    const double b = 1.0 / 40320 + z * (-1.0 / 3628800);
    const double c = 1.0 / 479001600 + z * (-1.0 / 87178291200);
    const double d = 1.0 / 20922789888000 + z * (-1.0 / 6402373705728000);
    const double p = (a + z2 * b) + z4 * (c + z2 * d);
    v = 1.0 - z * 0.5 + z2 * p;
  }
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // Lower 32 bits within 64 ulps of wrapping: the upper bits are not settled yet.
  if (static_cast<uint32_t>(static_cast<uint32_t>(bits) + 64u) < 128u)
    v = furSinExtended(quadrant, below, hi, lo);
  if (quadrant >= 2) v = -v;
  return negative ? -v : v;
}

struct FurRandom {
  static constexpr uint64_t kMultiplier = 0x5DEECE66Dull;
  static constexpr int64_t kRootStream = 82093;      // places the root on the face
  static constexpr int64_t kShapeStream = 84903249;  // decides everything else

  int64_t state = 0;

  // state = (hair * k + face) * M, face and hair widened from 32-bit signed integers; all
  // arithmetic wraps modulo 2^64 (done unsigned so that the wrap is defined).
  void seed(int face, int hair, int64_t k) {
    const uint64_t h = static_cast<uint64_t>(static_cast<int64_t>(hair));
    const uint64_t f = static_cast<uint64_t>(static_cast<int64_t>(face));
    state = static_cast<int64_t>((h * static_cast<uint64_t>(k) + f) * kMultiplier);
  }

  // One draw in [0, 1] (rounding to float can yield exactly 1.0).
  float next() {
    const uint64_t u = static_cast<uint64_t>(state) + 11u;
    // Arithmetic shift of the signed value, rounding towards minus infinity, written so that
    // it does not depend on the compiler's signed shift.
    const uint64_t shifted = u >> 16;
    const uint64_t signFill = (u >> 63) ? ~(~uint64_t(0) >> 16) : 0;
    const int64_t t = static_cast<int64_t>(shifted | signFill);
    const double x = furSin(t);
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const uint64_t h = bits >> 32;
    const uint64_t m = (u + h) & ((uint64_t(1) << 48) - 1);
    const double draw = static_cast<double>(m >> 18) * (1.0 / 1073741824.0);
    state = static_cast<int64_t>(m * kMultiplier);
    return static_cast<float>(draw);
  }
};
