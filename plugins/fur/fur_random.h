// Deterministic random streams of the fur: each hair's streams are seeded from its face and
// hair index alone, so a strand comes out bit for bit the same whoever regenerates it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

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
    const double x = std::sin(static_cast<double>(t));
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const uint64_t h = bits >> 32;
    const uint64_t m = (u + h) & ((uint64_t(1) << 48) - 1);
    const double draw = static_cast<double>(m >> 18) * (1.0 / 1073741824.0);
    state = static_cast<int64_t>(m * kMultiplier);
    return static_cast<float>(draw);
  }
};
