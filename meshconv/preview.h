// The preview voxel that the sources write beside the geometry: at most kPreviewFaces
// triangles picked evenly from the mesh, each with three vertices of its own.
#pragma once

#include <cstdint>

const int kPreviewFaces = 10000;

// Face j of count is picked when floor(j * 10000 / count) differs from
// floor((j + 1) * 10000 / count): every face of a mesh of at most 10000, else exactly 10000
// evenly spaced ones.
inline bool previewPicks(int64_t j, int64_t count) {
  return (j * kPreviewFaces) / count != ((j + 1) * kPreviewFaces) / count;
}
