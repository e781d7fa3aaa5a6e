// Sky lookups per second, on one thread and on every core:
//   perez     the plain Perez distribution (Perez, Seals and Michalsky 1993) of the same three
//             coefficient sets (Y, x, y) divided by their zenith values, written out here:
//             three channels, no colour conversion (the floor)
//   sky       SunSkyModel::skyRadiance, clear colour path (Perez terms, xyY to CIE RGB, sun disc)
//   sky-A     the same with the photometric colour path
// and the time of one model update (spectral sun included). Every mode runs the same
// direction sequence; the checksum keeps the work alive.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "plugins/lights/sky/sunsky.h"

namespace {

using LUtils::SunSkyModel;
using LUtils::SunSkyParams;
using LUtils::Vector;

constexpr int kDirections = 4096;

std::vector<Vector> directions() {
  std::vector<Vector> out;
  for (int i = 0; i < kDirections; ++i) {
    const double z = 1.0 - (i + 0.5) / kDirections * 1.2;  // mostly the upper hemisphere
    const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double phi = i * 2.399963229728653;
    out.emplace_back(static_cast<float>(r * std::cos(phi)), static_cast<float>(r * std::sin(phi)),
                     static_cast<float>(z));
  }
  return out;
}

struct PlainPerez {
  LUtils::PerezCoefficients c[3];
  float zenith[3];  // zenith value over F(0, thetaS) per channel
  Vector sun;
  static float F(const LUtils::PerezCoefficients& k, float cosTheta, float gamma) {
    const float cg = std::cos(gamma);
    return (1 + k.A * std::exp(k.B / cosTheta)) * (1 + k.C * std::exp(k.D * gamma) + k.E * cg * cg);
  }
  void eval(const Vector& v, float out[3]) const {
    const float cosTheta = std::max(0.001f, v.z);
    const float gamma = std::acos(std::min(1.0f, std::max(-1.0f, LUtils::dot(v, sun))));
    for (int i = 0; i < 3; ++i) out[i] = zenith[i] * F(c[i], cosTheta, gamma);
  }
};

double rate(int threads, const std::function<double(int)>& work, int passes) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  std::vector<double> sums(threads);
  for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { sums[t] = work(passes); });
  for (std::thread& t : pool) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double sum = 0;
  for (double x : sums) sum += x;
  if (sum == 12345.678) std::printf("!");
  return static_cast<double>(threads) * passes * kDirections / s;
}

}  // namespace

int main() {
  const std::vector<Vector> dirs = directions();
  SunSkyParams p;
  p.sunDirection = Vector(0.4f, 0.3f, std::sqrt(1.0f - 0.25f));
  SunSkyModel model, modelA;
  model.compute(p);
  SunSkyParams pa = p;
  pa.rendererFlagA = 1;
  modelA.compute(pa);

  PlainPerez perez;
  perez.c[0] = model.perezLuminance();
  perez.c[1] = model.perezChromaX();
  perez.c[2] = model.perezChromaY();
  perez.sun = p.sunDirection;
  const float zen[3] = {model.zenithLuminance(), model.zenithChromaX(), model.zenithChromaY()};
  const float cosS = std::cos(model.thetaS());
  for (int i = 0; i < 3; ++i) {
    const LUtils::PerezCoefficients& k = perez.c[i];
    perez.zenith[i] = zen[i] / ((1 + k.A * std::exp(k.B)) *
                                (1 + k.C * std::exp(k.D * model.thetaS()) + k.E * cosS * cosS));
  }

  const std::function<double(int)> modes[3] = {
      [&](int passes) {
        double s = 0;
        float o[3];
        for (int n = 0; n < passes; ++n)
          for (const Vector& v : dirs) {
            perez.eval(v, o);
            s += o[0] + o[1] + o[2];
          }
        return s;
      },
      [&](int passes) {
        double s = 0;
        for (int n = 0; n < passes; ++n)
          for (const Vector& v : dirs) {
            const LUtils::Color3 c = model.skyRadiance(v, 1.0f);
            s += c.r + c.g + c.b;
          }
        return s;
      },
      [&](int passes) {
        double s = 0;
        for (int n = 0; n < passes; ++n)
          for (const Vector& v : dirs) {
            const LUtils::Color3 c = modelA.skyRadiance(v, 1.0f);
            s += c.r + c.g + c.b;
          }
        return s;
      }};
  const char* names[3] = {"perez", "sky", "sky-A"};
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("%-8s %16s %16s %10s\n", "mode", "1 thread /s", "all cores /s", "vs perez");
  double base = 0;
  for (int m = 0; m < 3; ++m) {
    const double one = rate(1, modes[m], 200);
    const double all = rate(cores, modes[m], 200);
    if (m == 0) base = one;
    std::printf("%-8s %16.0f %16.0f %9.2fx\n", names[m], one, all, base / one);
  }

  const int updates = 2000;
  const auto t0 = std::chrono::steady_clock::now();
  float keep = 0;
  for (int i = 0; i < updates; ++i) {
    SunSkyParams q = p;
    q.turbidity = 2.0f + 0.001f * static_cast<float>(i);
    SunSkyModel m;
    m.compute(q);
    keep += m.sunColor().g;
  }
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / updates;
  std::printf("model update: %.1f us (checksum %g)\n", us, static_cast<double>(keep));
  return 0;
}
