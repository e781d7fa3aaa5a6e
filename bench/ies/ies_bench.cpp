// Candela lookups per second (modes 1 and 2, photometric types C, B and A) on a 361 x 181
// web, beside a plain bilinear lookup on the same grid; parse time of that web beside
// reading the same numbers with strtod line by line.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/lights/ies_profile.h"
#include "plugins/lights/tests/ies_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The plain peer: type C angles from the direction, bisection in both lists, bilinear.
struct PlainGrid {
  // Candela values are stored horizontal-major: the value at angles h[i], v[j] is c[i·nv + j].
  std::vector<float> h, v, c;
  float lookup(const float d[3]) const {
    float ha = std::atan2(d[1], d[0]);
    // atan2 returns (−π, π]; wrapping negatives gives an azimuth in [0, 360) degrees.
    if (ha < 0) ha += 6.2831853f;
    ha *= 57.29578f;
    // The vertical angle is measured from −z: (0, 0, −1) gives 0°, (0, 0, 1) gives 180°.
    const float va = std::acos(std::clamp(-d[2], -1.0f, 1.0f)) * 57.29578f;
    const size_t nh = h.size(), nv = v.size();
    // upper_bound finds the first angle above the query and the step back below takes the one
    // before it: with 1° steps, ha = 10.4 gives i = 10, i2 = 11 and s = 0.4.
    size_t i = std::min<size_t>(std::upper_bound(h.begin(), h.end(), ha) - h.begin(), nh - 1);
    size_t j = std::min<size_t>(std::upper_bound(v.begin(), v.end(), va) - v.begin(), nv - 1);
    i = i == 0 ? 0 : i - 1;
    j = j == 0 ? 0 : j - 1;
    const size_t i2 = std::min(i + 1, nh - 1), j2 = std::min(j + 1, nv - 1);
    // A weight of 0 at a clamped edge avoids dividing by a zero step.
    const float s = i2 == i ? 0.0f : (ha - h[i]) / (h[i2] - h[i]);
    const float t = j2 == j ? 0.0f : (va - v[j]) / (v[j2] - v[j]);
    return ((1 - t) * c[i * nv + j] + t * c[i * nv + j2]) * (1 - s) +
           ((1 - t) * c[i2 * nv + j] + t * c[i2 * nv + j2]) * s;
  }
};

// Times five passes over all directions and returns lookups per second of the fastest; each pass's
// sum goes into sink.
template <typename F>
double rate(const std::vector<float>& dirs, F f, float* sink) {
  const size_t n = dirs.size() / 3;
  double best = 1e30;
  for (int rep = 0; rep < 5; ++rep) {
    auto a = Clock::now();
    float acc = 0;
    for (size_t k = 0; k < n; ++k) acc += f(&dirs[3 * k]);
    auto b = Clock::now();
    *sink += acc;
    best = std::min(best, seconds(a, b));
  }
  return static_cast<double>(n) / best;
}

}  // namespace

int main() {
  // A smooth test distribution in degrees: (2 + cos h) × 1000 × |cos v|.
  auto f = [](float h, float v) {
    return static_cast<float>((2 + std::cos(h * 0.0174533)) * 1000 * std::fabs(std::cos(v * 0.0174533)));
  };
  std::mt19937 rng(7);
  std::normal_distribution<float> g;
  std::vector<float> dirs;
  // Normalized Gaussian triples: a million directions spread evenly over the sphere.
  for (int k = 0; k < 1000000; ++k) {
    float d[3] = {g(rng), g(rng), g(rng)};
    const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (float& c : d) dirs.push_back(c / l);
  }
  float sink = 0;
  std::printf("candela lookups, 361 x 181 web, millions per second\n");
  for (int type : {1, 2, 3}) {
    // Type C uses 0–360 by 0–180 degrees, types B and A −180–180 by −90–90; both grids have 1°
    // steps.
    IesFixture fx = type == 1 ? iesFixtureFrom(1, iesAngles(0, 360, 361), iesAngles(0, 180, 181), f)
                              : iesFixtureFrom(type, iesAngles(-180, 180, 361), iesAngles(-90, 90, 181), f);
    const std::string text = fx.text();
    IESProfile p;
    ErrorMsg e = p.loadFromMemory(text.data(), text.size(), "bench.ies");
    if (e.failed()) return 1;
    const double m1 = rate(dirs, [&](const float* d) { return p.getIntensity(d, 1); }, &sink);
    const double m2 = rate(dirs, [&](const float* d) { return p.getIntensity(d, 2); }, &sink);
    // Types 1, 2 and 3 print as C, B and A.
    std::printf("type %c: mode 1 %.1f, mode 2 %.1f", " CBA"[type], m1 / 1e6, m2 / 1e6);
    if (type == 1) {
      // Only type C gets the plain peer, since its lookup computes type C angles.
      PlainGrid plain{fx.horizontal, fx.vertical, fx.candela};
      const double pl = rate(dirs, [&](const float* d) { return plain.lookup(d); }, &sink);
      // The ratio of rates is the ratio of times: plain at 40 M/s and mode 1 at 20 M/s prints
      // 2.00x.
      std::printf(", plain bilinear %.1f (mode 1 takes %.2fx its time)", pl / 1e6, pl / m1);
    }
    std::printf("\n");
  }

  // Parse time: the reader against strtod over the same text line by line.
  IesFixture big = iesFixtureFrom(1, iesAngles(0, 360, 361), iesAngles(0, 180, 181), f);
  const std::string text = big.text();
  double ours = 1e30, peer = 1e30;
  for (int rep = 0; rep < 10; ++rep) {
    auto a = Clock::now();
    IESProfile p;
    ErrorMsg e = p.loadFromMemory(text.data(), text.size(), "bench.ies");
    auto b = Clock::now();
    if (e.failed()) return 1;
    sink += p.candela()[100];
    ours = std::min(ours, seconds(a, b));

    a = Clock::now();
    std::istringstream in(text);
    std::string line;
    double sum = 0;
    size_t count = 0;
    bool data = false;
    while (std::getline(in, line)) {
      if (!data) {
        // Skips every line up to and including the first that starts with "TILT="; rfind from
        // position 0 tests a prefix.
        data = line.rfind("TILT=", 0) == 0;
        continue;
      }
      const char* q = line.c_str();
      char* endp = nullptr;
      // strtod leaves endp at q when no number follows, which ends the line's loop at its end or
      // at text that is not a number.
      for (double x = std::strtod(q, &endp); endp != q; x = std::strtod(q, &endp)) {
        sum += x;
        ++count;
        q = endp;
      }
    }
    b = Clock::now();
    sink += static_cast<float>(sum + static_cast<double>(count));
    peer = std::min(peer, seconds(a, b));
  }
  std::printf("parse of a 361 x 181 web (%zu bytes): reader %.2f ms, strtod line by line %.2f ms\n",
              text.size(), ours * 1e3, peer * 1e3);
  // The exit status depends on every sum, so none of the timed work is without effect.
  return sink == 12345.0f ? 2 : 0;
}
