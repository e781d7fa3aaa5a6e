// The matte tests' small scene, rendered by point sampling: three discs with object ids 1, 2, 3
// over a background of id 0 (later discs lie in front), material ids 10 + object id.
#pragma once

#include "platform/renderer/shade_services.h"

namespace mattescene {

struct Disc {
  double cx, cy, r;
  int id;
};
inline constexpr Disc kDiscs[] = {{20, 20, 12, 1}, {42, 26, 10, 2}, {30, 44, 9, 3}};

// The object id seen at (x, y).
inline int idAt(double x, double y) {
  int id = 0;
  for (const Disc& d : kDiscs)
    if ((x - d.cx) * (x - d.cx) + (y - d.cy) * (y - d.cy) <= d.r * d.r) id = d.id;
  return id;
}

// The object id of sample s of pixel (x, y) on a grid × grid raster.
inline int idOfSample(int x, int y, int s, int grid) {
  return idAt(x + (s % grid + 0.5) / grid, y + (s / grid + 0.5) / grid);
}

// Sends every sample of a w × h image to `list`, grid × grid samples of equal weight per pixel.
inline void dispatchScene(LUtils::RegionChannelCallbackList& list, int w, int h, int grid) {
  const float share = 1.0f / float(grid * grid);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int s = 0; s < grid * grid; ++s) {
        LUtils::RegionSample sample;
        sample.x = x;
        sample.y = y;
        sample.objectId = idOfSample(x, y, s, grid);
        sample.materialId = 10 + sample.objectId;
        sample.weight[0] = sample.weight[1] = sample.weight[2] = share;
        sample.sampleIndex = s;
        list.dispatch(sample, 0);
      }
}

// The separate id render: each id's covered share of pixel (x, y), indexed by id.
inline void coverage(int x, int y, int grid, double cov[4]) {
  for (int i = 0; i < 4; ++i) cov[i] = 0;
  for (int s = 0; s < grid * grid; ++s) cov[idOfSample(x, y, s, grid)] += 1.0 / (grid * grid);
}

}  // namespace mattescene
