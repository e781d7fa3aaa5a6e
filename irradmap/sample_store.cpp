/*
 * Keeps irradiance samples in a block list, builds a two-child bounding-box tree over them, and
 * answers k-nearest and four-quadrant neighbour searches. Appends reserve records under the sample
 * list's lock and copy the data after leaving it. buildItems takes tree nodes from SampleNodeList,
 * whose blocks survive resets. Each search runs on a per-thread-index Workspace (a candidate heap
 * array and an explicit stack) that prepareWorkspaces sizes from the tree's sample count and
 * depth. When multithreaded_ is set, a search holds the MultiThreadLock shared. Candidates sit in
 * max-heaps on the squared distance, so index 0 is always the farthest kept one and the one to
 * replace.
 */
#include "irradmap/sample_store.h"

#include <cmath>
#include <cstring>
#include <new>

namespace LUtils {

namespace {

// Thrown as a plain const char* when a node block or sample records cannot be allocated.
const char* const kNoMemory = "[_SequenceBlock] Could not allocate memory";

// ---- candidate heaps: max-heaps on the distance ----

void siftUp(SampleCandidate* h, int i) {
  // Moves the entry at i toward the root while its parent is nearer, so larger distances stay
  // above. The entry is held in c and written once at its final slot instead of being swapped at
  // each level.
  const SampleCandidate c = h[i];
  while (i > 0) {
    int parent = (i - 1) / 2;
    if (!(h[parent].distance2 < c.distance2)) break;
    h[i] = h[parent];
    i = parent;
  }
  h[i] = c;
}

// Restores the heap after index 0 was overwritten: the held entry sinks past its farther child
// until no child among the n entries is farther, so h[0] again holds the largest distance.
void siftDown(SampleCandidate* h, int n) {
  const SampleCandidate c = h[0];
  int i = 0;
  for (;;) {
    int child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && h[child].distance2 < h[child + 1].distance2) ++child;
    if (!(c.distance2 < h[child].distance2)) break;
    h[i] = h[child];
    i = child;
  }
  h[i] = c;
}

// Puts a candidate into a heap of logical capacity k holding *count entries.
inline void heapInsert(SampleCandidate* h, int* count, int k, const IrradianceSample* s,
                       float d2) {
  // Full heap: the new candidate replaces the root, which is the farthest kept. Callers insert
  // only when d2 is below that root's distance, so the root is the one to drop. findNearest tests
  // against r2, and the quadrant search tests against a bound that is never above the root.
  if (*count >= k) {
    h[0].sample = s;
    h[0].distance2 = d2;
    siftDown(h, *count);
  } else {
    h[*count].sample = s;
    h[*count].distance2 = d2;
    siftUp(h, *count);
    ++*count;
  }
}

// Squared distance from p to the box, 0 when p is inside; only axes where p lies outside add to
// it. Example: p = (5, 1, -1) and a box of [0,2] on every axis: x adds (5-2)^2 = 9, y adds
// nothing, z adds 1, giving 10.
inline float boxDistance2(const float p[3], const float mn[3], const float mx[3]) {
  float d2 = 0.0f;
  for (int a = 0; a < 3; ++a) {
    if (p[a] < mn[a]) {
      float d = p[a] - mn[a];
      d2 += d * d;
    } else if (p[a] > mx[a]) {
      float d = p[a] - mx[a];
      d2 += d * d;
    }
  }
  return d2;
}

inline float pointDistance2(const float a[3], const float b[3]) {
  float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

// Bit a is set when component a is negative. Example: (0.5, -0.2, -0.8) gives 2|4 = 6.
unsigned negativeMask(const float a[3]) {
  return (a[0] < 0.0f ? 1u : 0u) | (a[1] < 0.0f ? 2u : 0u) | (a[2] < 0.0f ? 4u : 0u);
}

// (corner - p) . axis over the corner picked by the mask: bit set takes the max coordinate.
inline float cornerProjection(const SampleTreeNode* node, unsigned maxMask, const float p[3],
                              const float axis[3]) {
  // With the mask ~negMask & 7, each axis takes the max coordinate where the axis component is
  // non-negative, giving the largest projection over the box's eight corners. With negMask itself
  // it gives the smallest.
  float sum = 0.0f;
  for (int a = 0; a < 3; ++a) {
    float c = (maxMask & (1u << a)) ? node->boxMax[a] : node->boxMin[a];
    sum += (c - p[a]) * axis[a];
  }
  return sum;
}

}  // namespace

// ---------------------------------------------------------------------------------------
bool SampleLookupFilter::accept(const IrradianceSample& s) const {
  // Rejection order: a level above levelLimit, then the normal test, then the optional direction
  // test, then the id.
  if (s.level > levelLimit) return false;
  if (normalRef) {
    double dot = static_cast<double>(s.normal[0]) * normalRef[0] +
                 static_cast<double>(s.normal[1]) * normalRef[1] +
                 static_cast<double>(s.normal[2]) * normalRef[2];
    // Written as !(dot >= threshold) so that a NaN dot product also rejects. The default threshold
    // of -2 lies below the dot of any two unit vectors.
    if (!(dot >= normalThreshold)) return false;
  }
  // A zero threshold or a null reference skips decoding the packed direction codes altogether.
  if (directionThreshold != 0.0f && directionRef) {
    float d[3];
    decodeDirection(s.dirZCode, s.dirPhiCode, d);
    double dot = static_cast<double>(d[0]) * directionRef[0] +
                 static_cast<double>(d[1]) * directionRef[1] +
                 static_cast<double>(d[2]) * directionRef[2];
    if (!(dot >= directionThreshold)) return false;
  }
  // An id of 0 matches every sample; any other value needs an exact match.
  return id == 0 || id == s.id;
}

void QuadrantQuery::init(const float p[3], const float n[3], float w, int perQuadrant) {
  for (int a = 0; a < 3; ++a) {
    position[a] = p[a];
    normal[a] = n[a];
  }
  weight = w;
  // Each quadrant keeps at least one candidate. Bounds start at 1e18, so nothing is rejected by
  // distance until a quadrant fills.
  k4 = perQuadrant < 1 ? 1 : perQuadrant;
  for (int q = 0; q < 4; ++q) {
    bound[q] = 1e18f;
    candidates[q] = nullptr;
    found[q] = 0;
  }
  // The masks record which components of u and v are negative. findQuadrantUnlocked turns them
  // into the box corners of largest and smallest projection.
  tangentFrame(normal, u, v);
  uNegMask = negativeMask(u);
  vNegMask = negativeMask(v);
}

// ---------------------------------------------------------------------------------------
SampleNodeList::SampleNodeList(int nodesPerBlock) : perBlock_(nodesPerBlock > 0 ? nodesPerBlock : 1) {
  lock_.init();
}

SampleNodeList::~SampleNodeList() {
  freeBlocks();
  lock_.free();
}

void SampleNodeList::reset() {
  lock_.enter();
  // Blocks keep their memory and are only marked empty, so the next build reuses them in order
  // before allocating.
  for (Block& b : blocks_) b.used = 0;
  current_ = 0;
  count_ = 0;
  lock_.leave();
}

void SampleNodeList::freeBlocks() {
  lock_.enter();
  // Blocks are raw memory from operator new; nodes are plain data, so no destructors run.
  for (Block& b : blocks_) ::operator delete(static_cast<void*>(b.data));
  blocks_.clear();
  blocks_.shrink_to_fit();
  current_ = 0;
  count_ = 0;
  lock_.leave();
}

// Skips blocks that are already full and allocates a new block only when none is left. After
// reset() every block is empty and gets reused in order.
SampleTreeNode* SampleNodeList::takeFromNextBlock() {
  while (current_ < blocks_.size() && blocks_[current_].used >= perBlock_) ++current_;
  if (current_ >= blocks_.size()) {
    // The lock covers the allocation and the push onto blocks_. If the push throws, the fresh
    // memory is released before the throw below.
    lock_.enter();
    void* mem = ::operator new(sizeof(SampleTreeNode) * static_cast<size_t>(perBlock_),
                               std::nothrow);
    bool added = false;
    if (mem) {
      try {
        blocks_.push_back(Block{static_cast<SampleTreeNode*>(mem), 0});
        added = true;
      } catch (...) {
        ::operator delete(mem);
      }
    }
    lock_.leave();
    if (!added) throw kNoMemory;
    // The new block is the last one; its first node is handed out below.
    current_ = blocks_.size() - 1;
  }
  ++count_;
  return &blocks_[current_].data[blocks_[current_].used++];
}

// ---------------------------------------------------------------------------------------
SampleStore::SampleStore() : samples_(kRecordsPerBlock), nodes_(kRecordsPerBlock) {
  // The sample list and the node list both use blocks of kRecordsPerBlock entries.
  lock_.init();
  lock_.setThreadCount(1);
  // Thread index 0 has a workspace from the start, so searches work before any explicit
  // prepareWorkspaces call.
  prepareWorkspaces(1, 1);
}

SampleStore::~SampleStore() {
  lock_.destroy();
  freeNodes();
  clearSamples();
}

int SampleStore::sampleCount() {
  samples_.lock().enter();
  int n = samples_.count();
  samples_.lock().leave();
  return n;
}

IrradianceSample* SampleStore::appendSample(const IrradianceSample& s) {
  samples_.lock().enter();
  IrradianceSample* r;
  try {
    r = samples_.append();
  } catch (...) {
    // The lock is left before the allocation failure propagates.
    samples_.lock().leave();
    throw;
  }
  samples_.lock().leave();
  // The record is already reserved for this caller, so the copy can happen outside the lock while
  // other threads append.
  std::memcpy(r, &s, sizeof(IrradianceSample));
  return r;
}

// Example: n = 5 with two free records left at the end of the current block gives two runs, of 2
// and 3; the second starts in a new block.
int SampleStore::reserveRuns(int n, std::vector<SampleRun>& runs, bool* outOfMemory) {
  int reserved = 0;
  runs.clear();
  *outOfMemory = false;
  samples_.lock().enter();
  while (reserved < n) {
    IrradianceSample* r;
    try {
      r = samples_.append();
    } catch (...) {
      *outOfMemory = true;
      break;
    }
    // A record directly after the last run's end extends that run; a jump to a new block starts
    // another run.
    if (!runs.empty() && r == runs.back().first + runs.back().count) {
      ++runs.back().count;
    } else {
      try {
        runs.push_back(SampleRun{r, 1});
      } catch (...) {
        // The record is in the list already: it must not stay unfilled.
        std::memset(r, 0, sizeof *r);
        *outOfMemory = true;
        break;
      }
    }
    ++reserved;
  }
  samples_.lock().leave();
  return reserved;
}

void SampleStore::appendSamples(const IrradianceSample* s, int n) {
  // Reserve under one hold of the lock, then fill the runs after the lock is left.
  std::vector<SampleRun> runs;
  // A capacity of four lets reserveRuns push its first four runs without allocating, and clear()
  // keeps that capacity between rounds.
  runs.reserve(4);
  int done = 0;
  while (done < n) {
    bool outOfMemory = false;
    // Each round reserves what is still missing. The copies after it consume s in list order, so
    // done always indexes the next source record.
    reserveRuns(n - done, runs, &outOfMemory);
    for (const SampleRun& run : runs) {
      std::memcpy(run.first, s + done, sizeof(IrradianceSample) * static_cast<size_t>(run.count));
      done += run.count;
    }
    // Records reserved before the failure are filled first; the rest of s is not appended.
    if (outOfMemory) throw kNoMemory;
  }
}

void SampleStore::truncateSamples(int n) {
  if (n < 0) n = 0;
  // Nothing is dropped when the list already holds n records or fewer.
  if (sampleCount() <= n) return;
  // Example: 5 records and n = 3: the first 3 are copied out, the list is cleared, and the copies
  // are appended back in the same order.
  std::vector<IrradianceSample> keep;
  keep.reserve(static_cast<size_t>(n));
  _SequenceBlock<IrradianceSample>::Iterator it(samples_);
  for (IrradianceSample* s = it.next(); s && static_cast<int>(keep.size()) < n; s = it.next())
    keep.push_back(*s);
  clearSamples();
  appendSamples(keep.data(), static_cast<int>(keep.size()));
}

void SampleStore::clearSamples() { samples_.clear(); }

// ---------------------------------------------------------------------------------------
void SampleStore::resetNodes() {
  nodes_.reset();
  root_ = nullptr;
  maxDepth_ = 0;
  treeSamples_ = 0;
}

void SampleStore::freeNodes() {
  nodes_.freeBlocks();
  root_ = nullptr;
  maxDepth_ = 0;
  treeSamples_ = 0;
}

void SampleStore::buildTree(IrradianceSample** samples, int n, void** slot, uint32_t* flagWord,
                            uint32_t leafBit, BoundMode mode, int depth) {
  if (n <= 0) return;
  std::vector<BuildItem> items(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    BuildItem& it = items[static_cast<size_t>(i)];
    it.sample = samples[i];
    std::memcpy(it.position, samples[i]->position, sizeof it.position);
    // Here the sphere radius is the square root of the sample's radius field in both bound modes;
    // only spheres mode reads it.
    it.sphereRadius = std::sqrt(samples[i]->radius);
  }
  buildItems(items.data(), n, slot, flagWord, leafBit, mode, depth, nullptr);
  // buildItems reorders the items, so their sample pointers are written back and the caller's
  // array follows the order in which the leaves sit.
  for (int i = 0; i < n; ++i) samples[i] = items[static_cast<size_t>(i)].sample;
}

void SampleStore::buildItems(BuildItem* items, int n, void** slot, uint32_t* flagWord,
                             uint32_t leafBit, BoundMode mode, int depth, float* leafPosition) {
  // A depth-first build with an explicit stack: the second child's task is pushed before
  // the first's, so nodes are taken and the tree is shaped exactly as a recursive build
  // that does the first child before the second. The items carry copies of the positions
  // (and sphere radii) so that the passes over them run through memory in order.
  struct Task {
    BuildItem* items;
    int n;
    void** slot;
    uint32_t* flagWord;
    uint32_t leafBit;
    int depth;
    float* leafPosition;  // where a single-sample child's position is kept, or null
  };
  std::vector<Task> stack;
  stack.push_back(Task{items, n, slot, flagWord, leafBit, depth, leafPosition});
  while (!stack.empty()) {
    // Tasks are popped last in, first out. Each task owns a disjoint range of items, plus the slot
    // and flag word that receive its result.
    Task t = stack.back();
    stack.pop_back();
    if (t.n <= 0) continue;
    // maxDepth_ is the greatest depth of any task, leaves included; the search stacks are sized
    // from it.
    if (t.depth > maxDepth_) maxDepth_ = t.depth;
    // A single sample goes into the slot directly. The parent's flag bit marks the pointer as a
    // sample, and its position is copied into the parent's leafPosition.
    if (t.n == 1) {
      *t.slot = t.items[0].sample;
      *t.flagWord |= t.leafBit;
      if (t.leafPosition) std::memcpy(t.leafPosition, t.items[0].position, sizeof(float) * 3);
      continue;
    }
    // May throw the out-of-memory string; nodes already linked stay in the node list.
    SampleTreeNode* node = nodes_.take();
    *t.slot = node;
    // Both sample bits start clear; the children's tasks set them later through &node->flags.
    node->flags = 0;
    node->child[0] = node->child[1] = nullptr;

    // The centre box bounds the positions; the node box the positions or the spheres.
    float cmin[3], cmax[3];
    for (int a = 0; a < 3; ++a) cmin[a] = cmax[a] = t.items[0].position[a];
    for (int i = 1; i < t.n; ++i) {
      const float* p = t.items[i].position;
      for (int a = 0; a < 3; ++a) {
        if (p[a] < cmin[a]) cmin[a] = p[a];
        if (p[a] > cmax[a]) cmax[a] = p[a];
      }
    }
    float bmin[3], bmax[3];
    // In points mode the node box equals the centre box. In spheres mode each position is widened
    // by its sphere radius, so the box holds whole spheres.
    if (mode == BoundMode::Points) {
      for (int a = 0; a < 3; ++a) {
        bmin[a] = cmin[a];
        bmax[a] = cmax[a];
      }
    } else {
      for (int a = 0; a < 3; ++a) {
        bmin[a] = t.items[0].position[a] - t.items[0].sphereRadius;
        bmax[a] = t.items[0].position[a] + t.items[0].sphereRadius;
      }
      for (int i = 1; i < t.n; ++i) {
        const BuildItem& it = t.items[i];
        for (int a = 0; a < 3; ++a) {
          float lo = it.position[a] - it.sphereRadius, hi = it.position[a] + it.sphereRadius;
          if (lo < bmin[a]) bmin[a] = lo;
          if (hi > bmax[a]) bmax[a] = hi;
        }
      }
    }
    for (int a = 0; a < 3; ++a) {
      node->boxMin[a] = bmin[a];
      node->boxMax[a] = bmax[a];
    }

    if (mode == BoundMode::Spheres) {
      // A sphere that covers nearly the whole node on some axis gets a child of its own.
      const float e[3] = {bmax[0] - bmin[0], bmax[1] - bmin[1], bmax[2] - bmin[2]};
      int big = -1;
      // Picks the first item, in current item order, whose radius reaches 0.999 of the node box
      // extent on any axis. Example: with box extents (10, 4, 6), a radius of 4 matches on y.
      for (int i = 0; i < t.n && big < 0; ++i) {
        const float r = t.items[i].sphereRadius;
        if (r >= 0.999f * e[0] || r >= 0.999f * e[1] || r >= 0.999f * e[2]) big = i;
      }
      if (big >= 0) {
        std::swap(t.items[0], t.items[big]);
        // child[0] gets the big sphere's sample alone and the rest go to child[1]. The axis bits
        // stay 0 and split is -1e18, so for any query x above -1e18 both searches take child[1]
        // first.
        node->split = -1e18f;
        stack.push_back(Task{t.items + 1, t.n - 1, &node->child[1], &node->flags,
                             kSecondIsSample, t.depth + 1, node->leafPosition[1]});
        stack.push_back(Task{t.items, 1, &node->child[0], &node->flags, kFirstIsSample,
                             t.depth + 1, node->leafPosition[0]});
        continue;
      }
    }

    // The split axis is the widest extent of the positions' box, with ties going to the lower
    // axis. Example: extents (3, 3, 2) give axis 0, and so do (3, 2, 3).
    const float ext[3] = {cmax[0] - cmin[0], cmax[1] - cmin[1], cmax[2] - cmin[2]};
    int axis = (std::fabs(ext[0]) < std::fabs(ext[1])) ? 1 : 0;
    if (std::fabs(ext[axis]) < std::fabs(ext[2])) axis = 2;
    const float split = (cmin[axis] + cmax[axis]) * 0.5f;
    node->flags = static_cast<uint32_t>(axis);
    node->split = split;

    // In-place partition: items at or below split stay at the front and larger ones are swapped to
    // the back. Afterwards i counts the front items.
    int i = 0, j = t.n - 1;
    while (i <= j) {
      if (t.items[i].position[axis] > split) {
        std::swap(t.items[i], t.items[j]);
        --j;
      } else {
        ++i;
      }
    }
    // These guards keep both children nonempty, so every task shrinks. Example: three samples at
    // one position give ext 0, all of them at or below split, and i = 3, clamped to 2. The
    // children get 2 and 1, and the 2 then split into 1 and 1.
    if (i == 0) i = 1;
    if (i == t.n) i = t.n - 1;
    // The second child's task is pushed first, so the first child is built next.
    stack.push_back(Task{t.items + i, t.n - i, &node->child[1], &node->flags, kSecondIsSample,
                         t.depth + 1, node->leafPosition[1]});
    stack.push_back(Task{t.items, i, &node->child[0], &node->flags, kFirstIsSample,
                         t.depth + 1, node->leafPosition[0]});
  }
}

void SampleStore::rebuildTree(BoundMode mode) {
  resetNodes();
  const int n = sampleCount();
  // With fewer than two samples no tree exists: root_ stays null and treeSamples_ stays 0, so
  // searches find nothing.
  if (n < 2) return;
  std::vector<BuildItem> items;
  items.reserve(static_cast<size_t>(n));
  typename _SequenceBlock<IrradianceSample>::Iterator it(samples_);
  // The count is read once, so records appended during the walk are not included.
  for (IrradianceSample* s = it.next(); s && static_cast<int>(items.size()) < n; s = it.next()) {
    BuildItem b;
    b.sample = s;
    std::memcpy(b.position, s->position, sizeof b.position);
    // Points mode stores a radius of 0 and skips the square root.
    b.sphereRadius = mode == BoundMode::Spheres ? std::sqrt(s->radius) : 0.0f;
    items.push_back(b);
  }
  // rootFlags receives no bit, since n of at least 2 makes the root a node; the slot returns that
  // node.
  uint32_t rootFlags = 0;
  void* rootSlot = nullptr;
  // The root has depth 1, so maxDepth_ counts levels of nodes and leaves alike.
  buildItems(items.data(), static_cast<int>(items.size()), &rootSlot, &rootFlags, 0, mode, 1,
             nullptr);
  root_ = static_cast<SampleTreeNode*>(rootSlot);
  treeSamples_ = static_cast<int>(items.size());
}

// ---------------------------------------------------------------------------------------
void SampleStore::prepareWorkspaces(int threadCount, int neighbourCount) {
  if (threadCount < 1) threadCount = 1;
  if (neighbourCount < 1) neighbourCount = 1;
  // A heap never holds more than the tree's samples, whatever count is asked for.
  int cap = neighbourCount;
  // Example: a neighbourCount of 10 over a 6-sample tree gives cap 6, so each workspace holds at
  // least 24 heap entries for the four quadrant heaps. Without a tree, cap is 1.
  if (treeSamples_ > 0 && cap > treeSamples_) cap = treeSamples_;
  if (treeSamples_ == 0) cap = 1;
  heapCapacity_ = cap;
  // A smaller thread count drops the trailing workspaces. The remaining ones keep their buffers,
  // which only ever grow.
  workspaces_.resize(static_cast<size_t>(threadCount));
  // Stacks get maxDepth_ + 2 entries; the searches double them only when a push finds them full.
  const size_t stackSize = static_cast<size_t>(maxDepth_) + 2;
  for (Workspace& ws : workspaces_) {
    // Four quadrant heaps share one array.
    if (ws.heap.size() < 4 * static_cast<size_t>(cap)) ws.heap.resize(4 * static_cast<size_t>(cap));
    if (ws.stack.size() < stackSize) ws.stack.resize(stackSize);
  }
}

SampleStore::Workspace* SampleStore::workspace(int thread, size_t heapSize) {
  // An index outside the prepared workspaces gets null, which the searches turn into an empty
  // result.
  if (thread < 0 || static_cast<size_t>(thread) >= workspaces_.size()) return nullptr;
  Workspace& ws = workspaces_[static_cast<size_t>(thread)];
  // Buffers only grow here, so a heap or stack from an earlier, larger query is reused.
  if (ws.heap.size() < heapSize) ws.heap.resize(heapSize);
  const size_t stackSize = static_cast<size_t>(maxDepth_) + 2;
  if (ws.stack.size() < stackSize) ws.stack.resize(stackSize);
  return &ws;
}

int SampleStore::findNearest(int thread, NearestQuery& q, const SampleLookupFilter* filter,
                             const float boxMin[3], const float boxMax[3]) {
  // Null query boxes become ±1e20 on every axis, which every node box within that range overlaps.
  static const float kAllMin[3] = {-1e20f, -1e20f, -1e20f};
  static const float kAllMax[3] = {1e20f, 1e20f, 1e20f};
  if (!boxMin) boxMin = kAllMin;
  if (!boxMax) boxMax = kAllMax;
  q.found = 0;
  q.candidates = nullptr;
  if (q.k < 1) q.k = 1;
  // A heap never holds more than the tree's samples (none without a tree).
  const size_t most = treeSamples_ > 0 ? static_cast<size_t>(treeSamples_) : 1;
  // The heap may be shorter than k. In a tree from rebuildTree each sample is one leaf, tested at
  // most once, so found cannot exceed treeSamples_.
  size_t heapSize = static_cast<size_t>(q.k);
  if (heapSize > most) heapSize = most;
  Workspace* ws = workspace(thread, heapSize);
  if (!ws) return 0;
  // Candidates point into the workspace, so they stay valid only until this thread index searches
  // again or the workspace grows.
  q.candidates = ws->heap.data();
  if (multithreaded_) {
    // If the shared hold is refused, the search returns 0 with found at 0 and candidates set but
    // empty.
    if (!lock_.acquireShared(thread)) return 0;
    findNearestUnlocked(*ws, q, filter, boxMin, boxMax);
    lock_.releaseShared(thread);
  } else {
    findNearestUnlocked(*ws, q, filter, boxMin, boxMax);
  }
  return q.found;
}

void SampleStore::findNearestUnlocked(Workspace& ws, NearestQuery& q,
                                      const SampleLookupFilter* filter, const float boxMin[3],
                                      const float boxMax[3]) {
  SampleCandidate* heap = q.candidates;
  const int k = q.k;
  const float* p = q.position;
  // r2 is the current pruning radius. It is the start radius until k candidates are kept, then the
  // farthest kept distance, and it shrinks as closer samples replace that one.
  float r2 = q.radius2;
  int found = 0;
  auto test = [&](const IrradianceSample* s, const float* position) {
    float d2 = pointDistance2(position, p);
    if (d2 < r2 && (!filter || filter->accept(*s))) {
      heapInsert(heap, &found, k, s, d2);
      // Example: k = 2 and r2 = 100. Samples at 9 and 4 fill the heap and r2 becomes 9. One at 16
      // fails d2 < r2. One at 1 replaces 9, and r2 becomes 4.
      if (found >= k) r2 = heap[0].distance2;
    }
  };
  std::vector<StackEntry>& stack = ws.stack;
  size_t top = 0;
  const SampleTreeNode* node = root_;
  while (node) {
    const SampleTreeNode* next = nullptr;
    // Both children are needed soon (one now, the other from the stack or at once): start
    // fetching them while this node is tested.
    if (!(node->flags & kFirstIsSample)) __builtin_prefetch(node->child[0]);
    if (!(node->flags & kSecondIsSample)) __builtin_prefetch(node->child[1]);
    // The query box prunes whole nodes only; the sample children of a node that overlaps it are
    // tested by distance alone.
    bool missesBox = node->boxMax[0] < boxMin[0] || node->boxMin[0] > boxMax[0] ||
                     node->boxMax[1] < boxMin[1] || node->boxMin[1] > boxMax[1] ||
                     node->boxMax[2] < boxMin[2] || node->boxMin[2] > boxMax[2];
    // A node whose box is farther than r2 is skipped with both its children. A node popped from
    // the stack is checked against the r2 current at that moment, which may have shrunk since the
    // push.
    if (!missesBox && !(boxDistance2(p, node->boxMin, node->boxMax) > r2)) {
      const int axis = static_cast<int>(node->flags & kSplitAxisMask);
      // The near child is the side of the split that holds p, with ties going to child 0. The far
      // child is handled first, so the near one can become next without a push.
      const int nearIdx = (p[axis] <= node->split) ? 0 : 1;
      const int farIdx = 1 - nearIdx;
      const uint32_t nearBit = nearIdx == 0 ? kFirstIsSample : kSecondIsSample;
      const uint32_t farBit = farIdx == 0 ? kFirstIsSample : kSecondIsSample;
      if (node->flags & farBit) {
        // A far sample is tested at once through its cached position; the sample record itself is
        // read only if the distance passes.
        test(static_cast<const IrradianceSample*>(node->child[farIdx]), node->leafPosition[farIdx]);
      } else {
        // The workspace holds the tree's depth; it grows only if the tree changed since.
        if (top == stack.size()) stack.resize(stack.size() * 2 + 2);
        stack[top++].p = node->child[farIdx];
      }
      if (node->flags & nearBit) {
        test(static_cast<const IrradianceSample*>(node->child[nearIdx]), node->leafPosition[nearIdx]);
      } else {
        next = static_cast<const SampleTreeNode*>(node->child[nearIdx]);
      }
    }
    // When there is no near node to descend into, the walk resumes from the most recently pushed
    // far node; it ends when both are exhausted.
    if (!next && top > 0) next = static_cast<const SampleTreeNode*>(stack[--top].p);
    node = next;
  }
  q.found = found;
  // On return radius2 is the farthest kept distance, which is below the start radius; when nothing
  // is found it keeps its start value.
  if (found > 0) q.radius2 = heap[0].distance2;
}

int SampleStore::findQuadrantNeighbours(int thread, QuadrantQuery& q,
                                        const SampleLookupFilter* filter) {
  // Bounds are not reset here: they keep the values set by init() or left by the previous search
  // on this query.
  for (int i = 0; i < 4; ++i) {
    q.found[i] = 0;
    q.candidates[i] = nullptr;
  }
  if (q.k4 < 1) q.k4 = 1;
  const size_t most = treeSamples_ > 0 ? static_cast<size_t>(treeSamples_) : 1;
  size_t per = static_cast<size_t>(q.k4);
  // Example: k4 = 8 over a 5-sample tree gives per = 5; no quadrant can go past 5, since each
  // sample lands in at most one quadrant, once.
  if (per > most) per = most;
  Workspace* ws = workspace(thread, 4 * per);
  if (!ws) return 0;
  // The four heaps are consecutive slices of one workspace array, each per entries long.
  for (int i = 0; i < 4; ++i) q.candidates[i] = ws->heap.data() + per * static_cast<size_t>(i);
  if (multithreaded_) {
    if (!lock_.acquireShared(thread)) return 0;
    findQuadrantUnlocked(*ws, q, filter);
    lock_.releaseShared(thread);
  } else {
    findQuadrantUnlocked(*ws, q, filter);
  }
  return q.found[0] + q.found[1] + q.found[2] + q.found[3];
}

void SampleStore::findQuadrantUnlocked(Workspace& ws, QuadrantQuery& q,
                                       const SampleLookupFilter* filter) {
  if (!root_) return;
  const float* p = q.position;
  // Masks with their sign bits inverted select the corner of largest projection onto u and v; the
  // raw masks select the smallest.
  const unsigned uMaxMask = ~q.uNegMask & 7u, vMaxMask = ~q.vNegMask & 7u;
  // The stack holds nodes and samples in the order a recursive walk would meet them: of
  // two children, the one to visit second is pushed first.
  std::vector<StackEntry>& stack = ws.stack;
  size_t top = 0;
  // Samples are pushed as entries too, so each one is tested when popped, in the order a recursive
  // walk would reach it.
  auto push = [&](void* ptr, bool isSample) {
    if (top == stack.size()) stack.resize(stack.size() * 2 + 2);
    stack[top].p = ptr;
    stack[top].isSample = isSample;
    ++top;
  };
  push(root_, false);
  while (top > 0) {
    --top;
    const StackEntry e = stack[top];
    if (e.isSample) {
      const IrradianceSample* s = static_cast<const IrradianceSample*>(e.p);
      // The filter runs before the distance test, so rejected samples never reach the heaps.
      if (filter && !filter->accept(*s)) continue;
      const float d[3] = {s->position[0] - p[0], s->position[1] - p[1], s->position[2] - p[2]};
      // t is the offset's height along the normal times weight, and adding t times the normal
      // stretches that height by (1 + weight) when the normal has unit length. Example: offset (3,
      // 0, 4), normal (0, 0, 1) and weight 1 give t = 4, dp = (3, 0, 8) and dist2 = 73 instead of
      // 25.
      const double t = (static_cast<double>(d[0]) * q.normal[0] +
                        static_cast<double>(d[1]) * q.normal[1] +
                        static_cast<double>(d[2]) * q.normal[2]) *
                       q.weight;
      const double dp[3] = {d[0] + t * q.normal[0], d[1] + t * q.normal[1], d[2] + t * q.normal[2]};
      const double du = dp[0] * q.u[0] + dp[1] * q.u[1] + dp[2] * q.u[2];
      const double dv = dp[0] * q.v[0] + dp[1] * q.v[1] + dp[2] * q.v[2];
      // Quadrant bit 0 means a negative u offset and bit 1 a negative v offset; zero counts as
      // non-negative. Example: du = -1 and dv = 2 give quadrant 1.
      const int quadrant = (du < 0.0 ? 1 : 0) + (dv < 0.0 ? 2 : 0);
      const float dist2 = static_cast<float>(dp[0] * dp[0] + dp[1] * dp[1] + dp[2] * dp[2]);
      // Only samples closer than the quadrant's bound are inserted, which also keeps the distance
      // below a full heap's root.
      if (!(dist2 < q.bound[quadrant])) continue;
      heapInsert(q.candidates[quadrant], &q.found[quadrant], q.k4, s, dist2);
      // Once the quadrant is full, its bound drops to its farthest kept distance, and every other
      // quadrant's bound is capped at five times that. Example: a bound of 4 caps the others at
      // 20, including those not yet full.
      if (q.found[quadrant] >= q.k4) {
        float top2 = q.candidates[quadrant][0].distance2;
        if (top2 < q.bound[quadrant]) q.bound[quadrant] = top2;
        const float wide = 5.0f * q.bound[quadrant];
        for (int o = 0; o < 4; ++o)
          if (o != quadrant && wide < q.bound[o]) q.bound[o] = wide;
      }
      continue;
    }
    const SampleTreeNode* node = static_cast<const SampleTreeNode*>(e.p);
    // uMin..uMax and vMin..vMax are the ranges of the corner offsets from p projected onto u and
    // v. A positive max or a negative min means the box reaches that side.
    const float uMax = cornerProjection(node, uMaxMask, p, q.u);
    const float uMin = cornerProjection(node, q.uNegMask, p, q.u);
    const float vMax = cornerProjection(node, vMaxMask, p, q.v);
    const float vMin = cornerProjection(node, q.vNegMask, p, q.v);
    // b becomes the largest bound among the quadrants the box reaches, and the box is skipped when
    // its squared distance from p exceeds b.
    float b = 0.0f;
    if (uMax > 0.0f && vMax > 0.0f && q.bound[0] > b) b = q.bound[0];
    if (uMin < 0.0f && vMax > 0.0f && q.bound[1] > b) b = q.bound[1];
    if (uMax > 0.0f && vMin < 0.0f && q.bound[2] > b) b = q.bound[2];
    if (uMin < 0.0f && vMin < 0.0f && q.bound[3] > b) b = q.bound[3];
    // Inside the box the distance is 0 and never prunes.
    if (boxDistance2(p, node->boxMin, node->boxMax) > b) continue;
    const int axis = static_cast<int>(node->flags & kSplitAxisMask);
    // The child on p's side of the split is pushed last, so it is popped first; when p lies on the
    // split plane, child[1] goes first.
    const bool secondFirst = p[axis] >= node->split;
    const bool firstIsSample = (node->flags & kFirstIsSample) != 0;
    const bool secondIsSample = (node->flags & kSecondIsSample) != 0;
    if (secondFirst) {
      push(node->child[0], firstIsSample);
      push(node->child[1], secondIsSample);
    } else {
      push(node->child[1], secondIsSample);
      push(node->child[0], firstIsSample);
    }
  }
}

}  // namespace LUtils
