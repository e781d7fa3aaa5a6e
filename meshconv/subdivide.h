// Voxel subdivision: saveSubdivided writes a mesh source to a proxy-mesh file and splits
// every geometry voxel into leaves of at most a threshold of faces, by a recursive midpoint
// split of a permutation of the face numbers along the longest side of each range's box.
// Each leaf is written as a voxel of its own holding only the vertices its faces use,
// renumbered in order of first use. Leaves are built and compressed on all processors;
// the file is byte for byte the same whatever the number of threads.
#pragma once

#include <cstdint>
#include <vector>

#include "meshconv/mesh.h"

class FileReplacer;
class ProgressLog;

// Per-thread scratch of the leaf builder (a small map old vertex -> new vertex).
struct LeafScratch {
  struct Slot {
    int32_t key;
    int32_t value;
    uint32_t generation;
  };
  std::vector<Slot> slots;
  uint32_t generation = 0;
  std::vector<int32_t> newToOld;
};

class SubdividedMesh final : public MeshInterface {
 public:
  struct Leaf {
    int first, last;  // inclusive range of positions in the permutation
    float box[6];
  };

  // The voxel stays owned by the caller and must outlive this object.
  SubdividedMesh(MeshVoxel* voxel, int threshold, ProgressLog* log);
  ~SubdividedMesh();
  SubdividedMesh(const SubdividedMesh&) = delete;
  SubdividedMesh& operator=(const SubdividedMesh&) = delete;

  // Checks the voxel (channels 0 and 1 present, every face channel as long as channel 1,
  // every index inside the vertex channels linked to its face channel), leaves out the faces
  // with a vertex whose position (or velocity) is not a finite number, and splits the rest.
  // False when the voxel is malformed.
  bool split();
  // Ranges of at least this many faces are split on two threads (the first levels only),
  // and their faces sorted to the sides of the cut on several; the leaves are the same
  // either way.
  void setParallelSplitFaces(int faces) { parallelSplitFaces_ = faces; }
  // Faces left out for a coordinate that is not a finite number.
  int64_t facesLeftOut() const { return leftOut_; }
  const std::vector<Leaf>& leaves() const { return leaves_; }
  const std::vector<int32_t>& permutation() const { return permutation_; }

  // Builds leaf i's voxel into out (which owns its channels afterwards). Safe to call from
  // several threads at once, each with its own scratch. False when out of memory.
  bool buildLeaf(int i, MeshVoxel* out, LeafScratch* scratch) const;

  int getNumFrames() override { return 1; }
  void setFrame(float) override {}
  int getNumVoxels() override { return int(leaves_.size()); }
  float* getVoxelBBox(float box[6], int voxel) override;
  uint32_t getVoxelFlags(int) override { return kVoxelGeometry; }
  MeshVoxel* getVoxel(int voxel, int option) override;
  void releaseVoxel(MeshVoxel* voxel, int option) override;

 private:
  void splitFaces(int first, int last, int depth, const float box[6],
                  std::vector<Leaf>* out, bool report);
  void addLeaf(int first, int last, const float box[6], std::vector<Leaf>* out,
               bool report);

  MeshVoxel* voxel_;
  const MeshChannel* vertices_ = nullptr;
  const MeshChannel* faces_ = nullptr;
  const MeshChannel* velocities_ = nullptr;
  ProgressLog* log_;
  int threshold_;
  int parallelSplitFaces_ = 1 << 19;
  std::vector<int32_t> permutation_;
  std::vector<Leaf> leaves_;
  int64_t facesDone_ = 0;
  int64_t leftOut_ = 0;
  MeshVoxel leafVoxel_;
  LeafScratch scratch_;
};

// Writes the source with every geometry voxel split into leaves of at most threshold faces.
// append 0 creates the file, 1 adds a frame to an existing proxy-mesh file. Returns 1 when
// the file was written, else 0. A new file replaces the target only once it is complete, so
// a failed call leaves the previous file as it was.
int saveSubdivided(MeshInterface* source, const char* fileName, int threshold, ProgressLog* log,
                   int append);
// The same into a replacer whose begin succeeded (its target walked once, its temporary file
// made): the file replaces the target only once complete. 1 or 0 as above; the replacer's
// temporary file is removed on failure.
int saveSubdivided(MeshInterface* source, FileReplacer* out, int threshold, ProgressLog* log);

// Threads that build and compress leaves: 0 (the default) takes one per processor.
void setMeshWriterThreads(int threads);
