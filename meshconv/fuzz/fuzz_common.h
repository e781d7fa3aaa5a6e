// Shared by the mesh source fuzzers: the input goes to a scratch file (the sources read
// files by name), removed once the input is done, and everything a conversion does short of
// writing the output is run on what the source hands out: every voxel, the split of geometry
// voxels, every leaf built and compressed.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "meshconv/mesh.h"
#include "meshconv/subdivide.h"

namespace meshfuzz {

// The input as a scratch file of this process, removed again when the input is done.
class ScratchInput {
 public:
  ScratchInput(const char* extension, const uint8_t* data, size_t size)
      : name_("/tmp/meshconv-fuzz-" + std::to_string(getpid()) + extension) {
    FILE* f = std::fopen(name_.c_str(), "wbe");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  ~ScratchInput() { std::remove(name_.c_str()); }
  ScratchInput(const ScratchInput&) = delete;
  ScratchInput& operator=(const ScratchInput&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

inline void consume(MeshInterface* source) {
  std::vector<uint8_t> block;
  for (int i = 0; i < source->getNumVoxels(); ++i) {
    MeshVoxel* voxel = source->getVoxel(i, 0);
    if (!voxel) return;
    if (source->getVoxelFlags(i) & kVoxelGeometry) {
      SubdividedMesh sub(voxel, 100, nullptr);
      if (sub.split()) {
        LeafScratch scratch;
        MeshVoxel leaf;
        for (size_t k = 0; k < sub.leaves().size(); ++k)
          if (sub.buildLeaf(int(k), &leaf, &scratch)) encodeVoxelBlock(leaf, &block);
      }
    } else {
      encodeVoxelBlock(*voxel, &block);
    }
    source->releaseVoxel(voxel, 0);
  }
}

}  // namespace meshfuzz
