#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "plugins/fur/fur_random.h"

namespace {

// An independent rendering of the stream: 128-bit arithmetic reduced modulo 2^64, the
// arithmetic shift as a floor division, the draw built with ldexp.
struct ReferenceStream {
  uint64_t s;
  ReferenceStream(int face, int hair, int64_t k) {
    const __int128 v = (static_cast<__int128>(hair) * k + face) * static_cast<__int128>(0x5DEECE66D);
    s = static_cast<uint64_t>(static_cast<unsigned __int128>(v));
  }
  float next() {
    const uint64_t u = s + 11;
    const __int128 signedU = u >= (uint64_t(1) << 63)
                                 ? static_cast<__int128>(u) - (static_cast<__int128>(1) << 64)
                                 : static_cast<__int128>(u);
    __int128 t = signedU / 65536;
    if (signedU % 65536 != 0 && signedU < 0) t -= 1;
    const double x = std::sin(static_cast<double>(static_cast<int64_t>(t)));
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    const uint64_t m = (u + (bits >> 32)) % (uint64_t(1) << 48);
    s = m * 0x5DEECE66Dull;
    return static_cast<float>(std::ldexp(static_cast<double>(m >> 18), -30));
  }
};

uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(FurRandom, GoldenDraws) {
  struct Case {
    int face, hair;
    int64_t k;
    float draws[4];
  } cases[] = {
      {5, 3, FurRandom::kRootStream, {0.06246071f, 0.11559522f, 0.69027275f, 0.75650823f}},
      {5, 3, FurRandom::kShapeStream, {0.23938493f, 0.91634411f, 0.00338698f, 0.82815415f}},
  };
  for (const Case& c : cases) {
    FurRandom r;
    r.seed(c.face, c.hair, c.k);
    for (float expected : c.draws) EXPECT_NEAR(r.next(), expected, 5e-9f);
  }
}

TEST(FurRandom, FaceZeroHairZeroStartsFromZero) {
  FurRandom r;
  r.seed(0, 0, FurRandom::kRootStream);
  EXPECT_EQ(r.state, 0);
  EXPECT_EQ(bitsOf(r.next()), 0u);
  EXPECT_EQ(r.state, static_cast<int64_t>(11 * 0x5DEECE66Dull));
}

TEST(FurRandom, MatchesIndependentFormulaBitForBit) {
  // Small, negative, huge and wrapping face and hair indices, both stream multipliers.
  const int values[] = {0, 1, 2, 3, 5, 17, 1000, 65535, 999999, 123456789, 2147483647, -1, -7,
                        -2147483647 - 1};
  int64_t compared = 0;
  for (int64_t k : {FurRandom::kRootStream, FurRandom::kShapeStream, int64_t(1)}) {
    for (int face : values) {
      for (int hair : values) {
        FurRandom r;
        r.seed(face, hair, k);
        ReferenceStream ref(face, hair, k);
        for (int i = 0; i < 12; ++i) {
          const float a = r.next(), b = ref.next();
          ASSERT_EQ(bitsOf(a), bitsOf(b)) << "face " << face << " hair " << hair << " k " << k;
          ASSERT_GE(a, 0.0f);
          ASSERT_LE(a, 1.0f);
          ++compared;
        }
      }
    }
  }
  // A dense block of ordinary indices.
  for (int face = 0; face < 200; ++face)
    for (int hair = 0; hair < 50; ++hair) {
      FurRandom r;
      r.seed(face, hair, FurRandom::kShapeStream);
      ReferenceStream ref(face, hair, FurRandom::kShapeStream);
      for (int i = 0; i < 8; ++i) ASSERT_EQ(bitsOf(r.next()), bitsOf(ref.next()));
      compared += 8;
    }
  EXPECT_GT(compared, 80000);
}

TEST(FurSin, AgreesWithTheLibrarySineInItsUpperBits) {
  auto upper = [](double x) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return b >> 32;
  };
  // Numerators of the convergents of pi: integers closest to multiples of pi, where the sine is
  // tiny and the argument reduction is hardest.
  const int64_t nearPi[] = {3, 22, 333, 355, 103993, 104348, 208341, 312689, 833719, 1146408,
                            4272943, 5419351, 80143857, 165707065, 245850922, 411557987,
                            1068966896, 2549491779LL, 6167950454LL, 14885392687LL,
                            21053343141LL, 1783366216531LL, 3587785776203LL, 5371151992734LL,
                            8958937768937LL, 139755218526789LL};
  for (int64_t t : nearPi)
    for (int64_t d : {-1, 0, 1})
      for (int64_t sign : {1, -1}) {
        const int64_t x = sign * (t + d);
        const double ours = furSin(x), lib = std::sin(static_cast<double>(x));
        ASSERT_EQ(upper(ours), upper(lib)) << x;
        ASSERT_NEAR(ours, lib, std::fabs(lib) * 1e-15) << x;
      }
  uint64_t s = 88172645463325252ull;
  for (int i = 0; i < 200000; ++i) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    const int shift = 16 + (i % 5) * 10;  // magnitudes from 2^47 down to about 2^7
    int64_t x = static_cast<int64_t>(s >> shift);
    if (i & 1) x = -x;
    ASSERT_EQ(upper(furSin(x)), upper(std::sin(static_cast<double>(x)))) << x;
  }
  EXPECT_EQ(upper(furSin(0)), 0u);
  const int64_t limit = int64_t(1) << 47;
  EXPECT_EQ(upper(furSin(limit)), upper(std::sin(static_cast<double>(limit))));
  EXPECT_EQ(upper(furSin(-limit)), upper(std::sin(static_cast<double>(-limit))));
}

// Arguments whose correctly rounded sine has its lower 32 bits within a few ulps of wrapping,
// so that a sine a few ulps off changes the upper bits the streams use. The expected values
// were worked out with 300-bit arithmetic.
TEST(FurSin, SettlesTheUpperBitsNextToTheirBoundary) {
  const struct {
    int64_t t;
    uint64_t bits;
  } cases[] = {
      {88135205922308LL, 0x3fe1bc1bfffffffeull},   {-78484260247404LL, 0xbfe0a0d900000001ull},
      {-50009199821037LL, 0xbfe7d9c700000000ull},  {98585240209644LL, 0xbfef8715fffffffcull},
      {48458338110582LL, 0xbf7dcf45ffffffffull},   {-62450857829519LL, 0xbfe90017ffffffffull},
      {94226969521487LL, 0x3fbfb4f800000001ull},   {-58057484910397LL, 0x3fedfd6600000001ull},
      {-12352771988563LL, 0x3fe24f6700000001ull},  {37569349895027LL, 0xbfc4f83b00000003ull},
      {-29961914405685LL, 0xbfcc1b6ffffffffeull},  {110506026452978LL, 0x3fee0d37ffffffffull},
      {19095108430574LL, 0xbfdd5a0800000002ull},   {-66458205056856LL, 0xbfdc274500000000ull},
      {106415869939735LL, 0x3fd75b9200000002ull},
  };
  for (const auto& c : cases) {
    const double x = furSin(c.t);
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    EXPECT_EQ(bits >> 32, c.bits >> 32) << c.t;
    EXPECT_EQ(bits, c.bits) << c.t;
    const double y = furSin(-c.t);
    std::memcpy(&bits, &y, 8);
    EXPECT_EQ(bits, c.bits ^ (uint64_t(1) << 63)) << -c.t;
  }
  // A stream that reaches the first of them (sin = -0.78126144409179681: upper bits
  // 0xbfe90017) carries those upper bits into its next state.
  const int64_t t = -62450857829519LL;
  FurRandom r;
  r.state = static_cast<int64_t>(static_cast<uint64_t>(t) * 65536u + 100u);
  const uint64_t u = static_cast<uint64_t>(r.state) + 11u;
  const uint64_t m = (u + 0xbfe90017ull) & ((uint64_t(1) << 48) - 1);
  r.next();
  EXPECT_EQ(static_cast<uint64_t>(r.state), m * 0x5DEECE66Dull);
}

}  // namespace
