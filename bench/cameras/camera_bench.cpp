// Camera rays per second, on one thread and on every core:
//   pinhole   the pinhole record's screen ray with derivatives (the plain ray: the floor)
//   pbrt-thin pbrt-v4's thin-lens camera (PerspectiveCamera::GenerateRay with a lens: concentric
//             disc sample, film point to camera space, focus plane, lens point), written out
//             here from its published formulas
//   physical  the physical camera's getScreenRay with depth of field, cubic distortion,
//             vignetting and automatic shift (the ray and its derivatives)
//   bladed    the same with a six-bladed aperture
// Each mode runs the same pixel and lens-sample sequence; the checksum keeps the work alive.
// The machine may be shared: the modes take turns over several rounds, each figure is the
// best round's, and the ratios are the medians of the ratios within each round.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "plugins/cameras/colour/color_temperature.h"
#include "plugins/cameras/physical/physical_render.h"
#include "plugins/cameras/pinhole/pinhole_camera.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Source : lumocam::CameraParamSource {
  lumocam::CameraParamValues v;
  lumocam::CameraParamValues valuesAt(int) const override { return v; }
  lumocam::ExposureEnvironment environmentAt(int) const override { return {}; }
};

struct PbrtThinLens {
  // Camera from raster: the film spans [-sx, sx] x [-sy, sy] on the plane z = 1.
  float sx, sy, lensRadius, focalDistance;
  float c2w[12];
  static void concentric(float u, float v, float& x, float& y) {
    const float ox = 2 * u - 1, oy = 2 * v - 1;
    if (ox == 0 && oy == 0) {
      x = y = 0;
      return;
    }
    float r, theta;
    if (std::fabs(ox) > std::fabs(oy)) {
      r = ox;
      theta = 0.785398163f * (oy / ox);
    } else {
      r = oy;
      theta = 1.570796327f - 0.785398163f * (ox / oy);
    }
    x = r * std::cos(theta);
    y = r * std::sin(theta);
  }
  void ray(double px, double py, float u, float v, float out[6]) const {
    const float cx = static_cast<float>((px / kW * 2 - 1) * sx);
    const float cy = static_cast<float>((1 - py / kH * 2) * sy);
    float dx = cx, dy = cy, dz = 1;
    const float inv = 1 / std::sqrt(dx * dx + dy * dy + dz * dz);
    dx *= inv;
    dy *= inv;
    dz *= inv;
    float lx, ly;
    concentric(u, v, lx, ly);
    lx *= lensRadius;
    ly *= lensRadius;
    const float ft = focalDistance / dz;
    const float fx = dx * ft - lx, fy = dy * ft - ly, fz = dz * ft;
    const float il = 1 / std::sqrt(fx * fx + fy * fy + fz * fz);
    const float o[3] = {lx, ly, 0}, d[3] = {fx * il, fy * il, fz * il};
    for (int i = 0; i < 3; ++i) {
      out[i] = c2w[i] * o[0] + c2w[3 + i] * o[1] + c2w[6 + i] * o[2] + c2w[9 + i];
      out[3 + i] = c2w[i] * d[0] + c2w[3 + i] * d[1] + c2w[6 + i] * d[2];
    }
  }
};

double run(int threads, long perThread, const std::function<double(long, long)>& work) {
  std::vector<std::thread> pool;
  std::vector<double> sums(threads);
  const auto t0 = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] { sums[t] = work(t * perThread, perThread); });
  for (auto& th : pool) th.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double check = 0;
  for (double v : sums) check += v;
  if (check == 12345.678) std::printf("!");
  return double(threads) * perThread / s;
}

inline void sample(long i, double& x, double& y, float& u, float& v) {
  x = double(i % kW) + 0.5;
  y = double((i / kW) % kH) + 0.5;
  u = static_cast<float>((i * 0.6180339887) - std::floor(i * 0.6180339887));
  v = static_cast<float>((i * 0.4142135623) - std::floor(i * 0.4142135623));
}

}  // namespace

int main(int argc, char** argv) {
  const long rays = argc > 1 ? std::atol(argv[1]) : 2000000;
  LUtils::initColorSpaces();

  LUtils::PinholeCamera pin = LUtils::PinholeCamera::initial();
  pin.setPinholeLens();
  pin.imageWidth = kW;
  pin.imageHeight = kH;
  pin.pixelScaleX = 2 * std::tan(0.4f) / kW;
  pin.pixelScaleY = -pin.pixelScaleX;

  PbrtThinLens pbrt{std::tan(0.4f), std::tan(0.4f) * kH / kW, 0.01f, 3.0f,
                    {1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1}};

  Source src;
  src.v.useDof = 1;
  src.v.distortion = 0.05f;
  src.v.distortionType = 1;
  src.v.lensShiftAuto = 1;
  src.v.fNumber = 2.0f;
  src.v.targetDistance = 3.0f;
  LUtils::LumoRenderer renderer;
  renderer.frame.width = kW;
  renderer.frame.height = kH;
  renderer.frame.cameraToWorld.row[1] = LUtils::Vector(0, 0.1f, 0.995f);
  renderer.frame.cameraToWorld.row[2] = LUtils::Vector(0, -0.995f, 0.1f);
  lumocam::PhysicalCameraRender phys(&src);
  phys.renderBegin(&renderer);
  phys.frameBegin(&renderer);

  Source bladedSrc = src;
  bladedSrc.v.useBlades = 1;
  bladedSrc.v.bladesNumber = 6;
  lumocam::PhysicalCameraRender bladed(&bladedSrc);
  bladed.renderBegin(&renderer);
  bladed.frameBegin(&renderer);

  auto pinWork = [&](long start, long n) {
    double s = 0;
    float r[6], d[12];
    for (long i = start; i < start + n; ++i) {
      double x, y;
      float u, v;
      sample(i, x, y, u, v);
      pin.getScreenRay(x, y, u, v, r, d);
      s += r[3] + d[6];
    }
    return s;
  };
  auto pbrtWork = [&](long start, long n) {
    double s = 0;
    float r[6];
    for (long i = start; i < start + n; ++i) {
      double x, y;
      float u, v;
      sample(i, x, y, u, v);
      pbrt.ray(x, y, u, v, r);
      s += r[3];
    }
    return s;
  };
  auto physWork = [](lumocam::PhysicalCameraRender& cam) {
    return [&cam](long start, long n) {
      double s = 0;
      float r[6], d[12];
      for (long i = start; i < start + n; ++i) {
        double x, y, nearD, farD;
        float u, v, c[3] = {1, 1, 1};
        sample(i, x, y, u, v);
        if (cam.getScreenRay(x, y, 0.0, u, v, r, &nearD, &farD, d, c)) s += r[3] + d[6] + c[0];
      }
      return s;
    };
  };

  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  struct Mode {
    const char* name;
    std::function<double(long, long)> work;
    std::vector<double> one, all;
  } modes[] = {{"pinhole", pinWork, {}, {}}, {"pbrt-thin", pbrtWork, {}, {}},
               {"physical", physWork(phys), {}, {}}, {"bladed", physWork(bladed), {}, {}}};
  for (auto& m : modes) run(1, rays / 10, m.work);  // warm-up
  for (int r = 0; r < rounds; ++r) {
    for (auto& m : modes) m.one.push_back(run(1, rays, m.work));
    for (auto& m : modes) m.all.push_back(run(cores, rays, m.work));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
  };
  auto best = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::printf("camera rays per second (%ld rays per thread, %d cores, best of %d rounds;\n"
              "ratios: medians over the rounds)\n", rays, cores, rounds);
  std::printf("%-10s %14s %14s %9s %11s %11s\n", "mode", "1 thread", "all cores", "scaling",
              "cost (1)", "cost (all)");
  for (auto& m : modes) {
    std::vector<double> cost1, costAll, scaling;
    for (int r = 0; r < rounds; ++r) {
      cost1.push_back(modes[0].one[r] / m.one[r]);
      costAll.push_back(modes[0].all[r] / m.all[r]);
      scaling.push_back(m.all[r] / m.one[r]);
    }
    std::printf("%-10s %14.0f %14.0f %8.2fx %10.2fx %10.2fx\n", m.name, best(m.one), best(m.all),
                median(scaling), median(cost1), median(costAll));
  }
  return 0;
}
