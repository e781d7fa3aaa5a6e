// The preview voxel that the sources write beside the geometry: at most kPreviewFaces
// triangles picked evenly from the mesh, each with three vertices of its own.
#pragma once

#include <algorithm>
#include <cstdint>

const int kPreviewFaces = 10000;

// Face j of count is picked when floor(j * 10000 / count) differs from
// floor((j + 1) * 10000 / count): every face of a mesh of at most 10000, else exactly 10000
// evenly spaced ones.
inline bool previewPicks(int64_t j, int64_t count) {
  return (j * kPreviewFaces) / count != ((j + 1) * kPreviewFaces) / count;
}

// The first face at or after j that previewPicks takes (count when none is left): lets a
// reader test each face with one comparison instead of two divisions.
inline int64_t nextPreviewPick(int64_t j, int64_t count) {
  if (j >= count) return count;
  if (count <= kPreviewFaces) return j;
  // Face g is taken where floor((g + 1) * 10000 / count) reaches the next step t.
  const int64_t t = (j * kPreviewFaces) / count + 1;
  return std::min(count, (t * count + kPreviewFaces - 1) / kPreviewFaces - 1);
}
