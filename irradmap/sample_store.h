// The map's sample store: the sample list, the lookup tree over it with its node list,
// the per-thread search workspaces and the MultiThreadLock that guards appends against
// searches.
#pragma once

#include <cstdint>
#include <vector>

#include "base/sequence.h"
#include "base/sync.h"
#include "irradmap/irradiance_map.h"
#include "irradmap/irradiance_sample.h"
#include "irradmap/multithread_lock.h"

namespace LUtils {

struct SampleTreeNode {
  float boxMin[3];
  float boxMax[3];
  uint32_t flags;  // bits 0-1 split axis; kFirstIsSample, kSecondIsSample
  float split;
  void* child[2];  // a SampleTreeNode, or an IrradianceSample when its flag bit is set
  // The position of a child that is a sample, so that distance tests need not visit the
  // sample record itself.
  float leafPosition[2][3];
};

enum : uint32_t {
  kSplitAxisMask = 3u,
  kFirstIsSample = 0x80u,
  kSecondIsSample = 0x40u,
};

enum class BoundMode { Points, Spheres };

// Accepts neighbours by level, normal, optional direction and id.
class SampleLookupFilter final : public SampleVisitor {
 public:
  const float* directionRef = nullptr;
  const float* normalRef = nullptr;
  int levelLimit = 0;
  float normalThreshold = -2.0f;
  float directionThreshold = 0.0f;  // 0: no direction test
  int id = 0;                       // 0: any id

  int visit(const IrradianceSample* sample) override { return accept(*sample) ? 1 : 0; }
  bool accept(const IrradianceSample& s) const;
};

struct SampleCandidate {
  const IrradianceSample* sample;
  float distance2;
};

// k-nearest search. radius2 is the squared search radius: the start value on entry, the
// largest kept distance when something was found. The candidates stay valid until the same
// thread index searches again; they form a max-heap on the distance, not a sorted list.
struct NearestQuery {
  float position[3];
  int k;
  float radius2;
  SampleCandidate* candidates;
  int found;
  float boxMin[3];
  float boxMax[3];
};

// Quadrant search: the nearest neighbours in each of the four quadrants of the tangent
// plane of the normal, distances measured with the height off the plane counted twice.
struct QuadrantQuery {
  float position[3];
  float normal[3];
  float weight;
  int k4;  // capacity of each quadrant
  float bound[4];
  SampleCandidate* candidates[4];
  int found[4];
  float u[3], v[3];
  unsigned uNegMask, vNegMask;  // bit 0 x, bit 1 y, bit 2 z: negative components

  // Sets position, normal, weight, capacity, the tangent frame and its masks, bounds 1e18
  // and no candidates.
  void init(const float p[3], const float n[3], float w, int perQuadrant);
};

// Tree nodes in blocks that are kept from one build to the next.
class SampleNodeList {
 public:
  explicit SampleNodeList(int nodesPerBlock);
  ~SampleNodeList();
  SampleNodeList(const SampleNodeList&) = delete;
  SampleNodeList& operator=(const SampleNodeList&) = delete;

  void reset();       // every block empty again, blocks kept
  void freeBlocks();  // every block freed
  // The next free node. Throws "[_SequenceBlock] Could not allocate memory" when no block
  // can be allocated.
  SampleTreeNode* take() {
    if (current_ < blocks_.size() && blocks_[current_].used < perBlock_) {
      ++count_;
      return &blocks_[current_].data[blocks_[current_].used++];
    }
    return takeFromNextBlock();
  }
  int count() const { return count_; }
  size_t blockCount() const { return blocks_.size(); }

 private:
  struct Block {
    SampleTreeNode* data;
    int used;
  };
  SampleTreeNode* takeFromNextBlock();

  std::vector<Block> blocks_;
  size_t current_ = 0;
  int perBlock_;
  int count_ = 0;
  SpinCriticalSection lock_;
};

class SampleStore {
 public:
  static const int kRecordsPerBlock = 20000;

  SampleStore();
  ~SampleStore();
  SampleStore(const SampleStore&) = delete;
  SampleStore& operator=(const SampleStore&) = delete;

  // ---- samples ----
  int sampleCount();  // under the sample list's lock
  // Reserves the next record under the list's lock and copies the sample after it.
  IrradianceSample* appendSample(const IrradianceSample& s);
  // Appends n records under one hold of the list's lock.
  void appendSamples(const IrradianceSample* s, int n);
  // Reserves up to n records at the end of the list under one hold of its lock, as runs of
  // consecutive records, and returns how many. The caller fills every reserved record.
  // *outOfMemory is set when the list could not allocate a block (fewer were reserved).
  struct SampleRun {
    IrradianceSample* first;
    int count;
  };
  int reserveRuns(int n, std::vector<SampleRun>& runs, bool* outOfMemory);
  // Keeps the first n records and drops the rest.
  void truncateSamples(int n);
  void clearSamples();  // sample list emptied, blocks freed, under its lock
  // Calls fn(records, count) for each run of consecutive records in list order until it
  // returns false.
  template <class Fn>
  void forEachRun(Fn fn);

  // ---- tree ----
  void resetNodes();  // node list emptied (blocks kept), root null, depth 0
  void freeNodes();   // node list emptied and its blocks freed, root null
  // Builds a subtree over the sample pointers (reordering them) into *slot; when n is 1
  // the slot takes the sample and leafBit is set in *flagWord. Iterative: depth is bounded
  // by memory only.
  void buildTree(IrradianceSample** samples, int n, void** slot, uint32_t* flagWord,
                 uint32_t leafBit, BoundMode mode, int depth);
  // Rebuilds the tree over all samples in list order; no tree with fewer than 2.
  void rebuildTree(BoundMode mode);
  SampleTreeNode* root() const { return root_; }
  int maxDepth() const { return maxDepth_; }
  int treeSampleCount() const { return treeSamples_; }

  // ---- searches ----
  // Sizes the per-thread workspaces (heaps of neighbourCount, at least 1, stacks of the
  // tree's depth). Called after each build and each change of the thread count.
  void prepareWorkspaces(int threadCount, int neighbourCount);
  // Returns found. A thread index without a workspace finds nothing. Null box bounds
  // stand for the whole space; a null filter accepts every sample.
  int findNearest(int thread, NearestQuery& q, const SampleLookupFilter* filter,
                  const float boxMin[3], const float boxMax[3]);
  // Returns the sum of the four counts.
  int findQuadrantNeighbours(int thread, QuadrantQuery& q, const SampleLookupFilter* filter);

  MultiThreadLock& threadLock() { return lock_; }
  bool multithreaded() const { return multithreaded_; }
  void setMultithreaded(bool m) { multithreaded_ = m; }

  _SequenceBlock<IrradianceSample>& sampleList() { return samples_; }

 private:
  struct StackEntry {
    void* p;
    bool isSample;
  };
  struct BuildItem {
    IrradianceSample* sample;
    float position[3];
    float sphereRadius;  // sqrt(radius), used in bound mode spheres
  };
  void buildItems(BuildItem* items, int n, void** slot, uint32_t* flagWord, uint32_t leafBit,
                  BoundMode mode, int depth, float* leafPosition);
  struct Workspace {
    std::vector<SampleCandidate> heap;
    std::vector<StackEntry> stack;
  };
  Workspace* workspace(int thread, size_t heapSize);
  void findNearestUnlocked(Workspace& ws, NearestQuery& q, const SampleLookupFilter* filter,
                           const float boxMin[3], const float boxMax[3]);
  void findQuadrantUnlocked(Workspace& ws, QuadrantQuery& q, const SampleLookupFilter* filter);

  _SequenceBlock<IrradianceSample> samples_;
  SampleNodeList nodes_;
  SampleTreeNode* root_ = nullptr;
  int maxDepth_ = 0;
  int treeSamples_ = 0;
  MultiThreadLock lock_;
  bool multithreaded_ = true;
  std::vector<Workspace> workspaces_;
  int heapCapacity_ = 1;
};

template <class Fn>
void SampleStore::forEachRun(Fn fn) {
  typename _SequenceBlock<IrradianceSample>::Iterator it(samples_);
  IrradianceSample* start = it.next();
  while (start) {
    IrradianceSample* last = start;
    IrradianceSample* s = it.next();
    while (s == last + 1) {
      last = s;
      s = it.next();
    }
    if (!fn(start, static_cast<int>(last - start) + 1)) return;
    start = s;
  }
}

}  // namespace LUtils
