// A fur ball for tests and benchmarks: an icosphere whose faces each grow hairs through the
// fur primitive double, traced through the stand-in renderer's geometry server and shaded
// from the hit normal and the coordinate along the hair, written as a PPM image.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/renderer/geometry_server.h"
#include "plugins/fur/tests/fur_primitive_double.h"

namespace furtest {

inline TestFurParams furBallParams() {
  TestFurParams p;
  p.numKnots = 8;
  p.length = 0.45f;
  p.thickness = 0.011f;
  p.bend = 0.35f;
  p.taper = 0.8f;
  p.gravity = LUtils::Vector(0.0f, 0.0f, -0.6f);
  p.lengthVar = 0.4f;
  p.thicknessVar = 0.3f;
  p.directionVar = 0.4f;
  p.gravityVar = 0.5f;
  return p;
}

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  int64_t hits = 0;

  // FNV-1a over the pixels.
  uint64_t hash() const {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : rgb) {
      h ^= c;
      h *= 1099511628211ull;
    }
    return h;
  }

  bool writePpm(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    return std::fclose(f) == 0 && ok;
  }
};

struct RenderSettings {
  int width = 128, height = 128;
  int threads = 1;
  int rowsPerPass = 16;     // a safe point of the server after every this many rows
  bool moving = false;      // ray times spread over [0, 1]
  float fovDegrees = 38.0f;
  LUtils::Vector eye{0.3f, -4.2f, 1.1f};
};

// The coordinate along the hair and the shading normal of a hit on a segment line.
inline bool hitShading(const LUtils::RayHitRecord& ray, LUtils::Vector& normal, float& w) {
  const LUtils::GenericPrimitive* hit = ray.hitPrimitive;
  if (!hit) return false;
  normal = hit->getNormal(ray);
  if (hit->getPrimitiveType() == LUtils::kStaticSegmentType)
    w = static_cast<const LUtils::StaticHairSegmentLine*>(hit)->getW(ray.v);
  else if (hit->getPrimitiveType() == LUtils::kMovingSegmentType)
    w = static_cast<const LUtils::MovingHairSegmentLine*>(hit)->getW(ray.v);
  else
    return false;
  return true;
}

inline void shadePixel(const LUtils::RayHitRecord& ray, bool hit, int y, int height,
                       unsigned char* out) {
  float c[3];
  LUtils::Vector n;
  float w = 0.0f;
  if (hit && hitShading(ray, n, w)) {
    const float len = LUtils::length(n);
    n = len > 0 ? n / len : LUtils::Vector(0, 0, 1);
    const LUtils::Vector light = LUtils::Vector(-0.5f, -0.7f, 0.6f) / std::sqrt(0.25f + 0.49f + 0.36f);
    const float ndl = LUtils::dot(n, light);
    const float diffuse = 0.2f + 0.8f * (ndl > 0 ? ndl : 0.0f);
    const float wn = w / 0.875f;  // the tip of an 8-knot hair is at 7/8
    const float root[3] = {0.30f, 0.16f, 0.07f}, tip[3] = {1.0f, 0.86f, 0.6f};
    for (int i = 0; i < 3; ++i) c[i] = (root[i] + (tip[i] - root[i]) * wn) * diffuse;
  } else {
    const float g = 0.08f + 0.12f * static_cast<float>(y) / static_cast<float>(height);
    c[0] = g;
    c[1] = g;
    c[2] = g * 1.4f;
  }
  for (int i = 0; i < 3; ++i) {
    const float v = c[i] < 0 ? 0 : (c[i] > 1 ? 1 : c[i]);
    out[i] = static_cast<unsigned char>(std::lround(v * 255.0f));
  }
}

// Traces one camera ray per pixel through the server, in passes of rows with a safe point
// after each, on the given number of threads.
inline Image renderFurBall(lrender::GeometryServer& server, const RenderSettings& s) {
  Image img;
  img.width = s.width;
  img.height = s.height;
  img.rgb.assign(static_cast<size_t>(s.width) * s.height * 3, 0);
  using LUtils::Vector;
  const Vector target(0, 0, 0);
  Vector fwd = target - s.eye;
  fwd = fwd / LUtils::length(fwd);
  Vector right = LUtils::cross(fwd, Vector(0, 0, 1));
  right = right / LUtils::length(right);
  const Vector up = LUtils::cross(right, fwd);
  const float scale = std::tan(s.fovDegrees * 3.14159265f / 360.0f);
  std::atomic<int64_t> hits{0};
  for (int row0 = 0; row0 < s.height; row0 += s.rowsPerPass) {
    const int row1 = std::min(s.height, row0 + s.rowsPerPass);
    std::atomic<int> next{row0 * s.width};
    auto work = [&](int thread) {
      for (;;) {
        const int p = next.fetch_add(1);
        if (p >= row1 * s.width) return;
        const int x = p % s.width, y = p / s.width;
        const float sx = (2.0f * (static_cast<float>(x) + 0.5f) / static_cast<float>(s.width) - 1.0f) * scale;
        const float sy = (1.0f - 2.0f * (static_cast<float>(y) + 0.5f) / static_cast<float>(s.height)) * scale *
                         static_cast<float>(s.height) / static_cast<float>(s.width);
        LUtils::RayHitRecord ray;
        ray.origin = s.eye;
        ray.direction = fwd + right * sx + up * sy;
        ray.rangeStart = 0.0;
        ray.rangeEnd = 1e30;
        ray.distance = 1e30;
        ray.time = s.moving ? static_cast<float>((x * 7 + y * 13) % 16) / 15.0f : 0.0f;
        const bool hit = server.trace(ray, thread);
        if (hit) hits.fetch_add(1, std::memory_order_relaxed);
        shadePixel(ray, hit, y, s.height, &img.rgb[static_cast<size_t>(p) * 3]);
      }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < s.threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (auto& t : pool) t.join();
    server.safePoint();
  }
  img.hits = hits.load();
  return img;
}

}  // namespace furtest
