// The fur's viewport preview: a sample of hairs, grown by the render-time strand routine on a
// world-space copy of the source mesh, kept until the time or a parameter changes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/maxsdk/max_math.h"
#include "platform/maxsdk/max_types.h"
#include "platform/renderer/vector.h"

class LumoFur;

// Marks a preview that must be rebuilt at the next display.
constexpr TimeValue kPreviewStale = TIME_NegInfinity;

// One cached hair: its knots in world space, root first.
struct PreviewHair {
  std::vector<LUtils::Vector> knots;
  int numKnots() const { return int(knots.size()); }
};

// The cached hairs. `hairs` is sized to the number of hairs wanted at the last rebuild; its
// first `count` records are valid. A rebuild keeps the records it still needs, with their
// knot arrays, and frees the others.
struct PreviewCache {
  int count = 0;
  std::vector<PreviewHair> hairs;
  TimeValue time = kPreviewStale;
  Box3 box{Point3(1e20f, 1e20f, 1e20f), Point3(-1e20f, -1e20f, -1e20f)};
};

// Whether face i of F faces gets a try when `target` hairs are spread over them: the integer
// parts of target * i / F and target * (i + 1) / F differ (formed exactly in 64 bits).
inline bool previewFaceTried(int64_t target, int64_t faces, int64_t i) {
  return faces > 0 && (target * i) / faces != (target * (i + 1)) / faces;
}

// Rebuilds the cache when the preview is on and the time changed (automatic update on), or
// when forced; empties it when the preview is off.
void updatePreviewCache(PreviewCache& cache, LumoFur* fur, TimeValue t, bool forced);
