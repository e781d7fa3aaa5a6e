#include "meshconv/subdivide.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "base/file_replace.h"
#include "base/progress.h"
#include "base/stream.h"
#include "base/sync.h"

namespace {

std::atomic<int> gWriterThreads{0};

// Ranges are split on two threads down to this depth.
const int kParallelSplitDepth = 3;

inline void widen(float box[6], const float* p) {
  for (int a = 0; a < 3; ++a) {
    if (p[a] < box[a]) box[a] = p[a];
    if (p[a] > box[a + 3]) box[a + 3] = p[a];
  }
}

inline bool finite3(const float* p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

int writerThreads() {
  int n = gWriterThreads.load();
  if (n <= 0) n = numProcessors > 0 ? numProcessors : int(std::thread::hardware_concurrency());
  return std::max(1, std::min(n, 64));
}

// Runs fn(b) for b = 0 .. blocks - 1, block 0 on this thread and the others on threads of
// their own (on this one too when no thread can be had). fn must not throw.
template <class F>
void runBlocks(int blocks, const F& fn) {
  std::vector<std::thread> pool;
  for (int b = 1; b < blocks; ++b) {
    try {
      pool.emplace_back(fn, b);
    } catch (const std::system_error&) {
      fn(b);
    }
  }
  fn(0);
  for (std::thread& t : pool) t.join();
}

// Widens box by another box (both minimum then maximum); with the boxes of consecutive
// blocks taken in order this gives exactly the box of one scan over all of them.
inline void widenBox(float box[6], const float other[6]) {
  for (int a = 0; a < 3; ++a) {
    if (other[a] < box[a]) box[a] = other[a];
    if (other[a + 3] > box[a + 3]) box[a + 3] = other[a + 3];
  }
}

// Blocks of at least this many faces are worth a thread of their own.
const int64_t kFacesPerBlock = 1 << 16;

// How many blocks a pass over n faces is cut into, with threads to spare for it.
int blocksFor(int64_t n, int threads) {
  return int(std::max<int64_t>(1, std::min<int64_t>(threads, n / kFacesPerBlock)));
}

// The 0-based new number of an old vertex index, given in order of first use.
int32_t remapIndex(LeafScratch* s, int32_t old, unsigned shift) {
  uint32_t h = (uint32_t(old) * 0x9E3779B1u) >> shift;
  const uint32_t mask = uint32_t(s->slots.size() - 1);
  for (;; h = (h + 1) & mask) {
    LeafScratch::Slot& slot = s->slots[h];
    if (slot.generation != s->generation) {
      slot.generation = s->generation;
      slot.key = old;
      slot.value = int32_t(s->newToOld.size());
      s->newToOld.push_back(old);
      return slot.value;
    }
    if (slot.key == old) return slot.value;
  }
}

// Prepares the scratch map for up to n distinct keys; returns the hash shift.
unsigned resetScratch(LeafScratch* s, size_t n) {
  size_t size = 64;
  while (size < 2 * n) size <<= 1;
  if (s->slots.size() < size) {
    s->slots.assign(size, LeafScratch::Slot{0, 0, 0});
    s->generation = 0;
  }
  // The map is the whole slot array (a power of two); a new generation empties it.
  unsigned bits = 0;
  while ((size_t(1) << bits) < s->slots.size()) ++bits;
  if (++s->generation == 0) {
    std::fill(s->slots.begin(), s->slots.end(), LeafScratch::Slot{0, 0, 0});
    s->generation = 1;
  }
  s->newToOld.clear();
  return 32u - bits;
}

}  // namespace

void setMeshWriterThreads(int threads) { gWriterThreads.store(threads); }

// ---- SubdividedMesh ----

SubdividedMesh::SubdividedMesh(MeshVoxel* voxel, int threshold, ProgressLog* log)
    : voxel_(voxel), log_(log), threshold_(threshold) {}

SubdividedMesh::~SubdividedMesh() { leafVoxel_.release(); }

bool SubdividedMesh::split() {
  leaves_.clear();
  permutation_.clear();
  facesDone_ = leftOut_ = 0;
  vertices_ = voxel_->findChannel(kChannelVertices);
  faces_ = voxel_->findChannel(kChannelGeometryFaces);
  velocities_ = voxel_->findChannel(kChannelVelocities);
  if (!vertices_ || !faces_ || vertices_->elementSize != 12 || faces_->elementSize != 12 ||
      !(faces_->flags & kChannelFaces))
    return false;
  if (velocities_ &&
      (velocities_->elementSize != 12 || velocities_->numElements < vertices_->numElements))
    return false;
  const uint32_t F = faces_->numElements;
  if (F > uint32_t(INT_MAX)) return false;
  for (int k = 0; k < voxel_->numChannels; ++k) {
    const MeshChannel& c = voxel_->channels[k];
    if (c.byteSize() > 0 && !c.data) return false;
    if (c.flags & kChannelFaces) {
      if (c.elementSize != 12 || c.numElements != F) return false;
      // Every index must address each vertex channel linked to this face channel.
      uint64_t limit = UINT64_MAX;
      for (int m = 0; m < voxel_->numChannels; ++m) {
        const MeshChannel& v = voxel_->channels[m];
        if ((v.flags & kChannelPerVertex) && !(v.flags & kChannelFaces) && v.linkId == c.id)
          limit = std::min<uint64_t>(limit, v.numElements);
      }
      const int32_t* idx = static_cast<const int32_t*>(c.data);
      for (uint64_t i = 0; i < uint64_t(F) * 3; ++i)
        if (idx[i] < 0 || uint64_t(idx[i]) >= limit) return false;
    } else if ((c.flags & kChannelPerFace) && c.numElements < F) {
      return false;
    }
  }

  const float* pos = static_cast<const float*>(vertices_->data);
  const float* vel = velocities_ ? static_cast<const float*>(velocities_->data) : nullptr;
  const int32_t* idx = static_cast<const int32_t*>(faces_->data);
  // The permutation holds the faces whose vertices are all finite, in face order, and the
  // box of the whole range is gathered on the way; blocks of faces on several threads.
  const int blocks = blocksFor(F, writerThreads());
  std::vector<uint8_t> good(F);
  std::vector<int64_t> kept(size_t(blocks) + 1, 0);
  std::vector<std::array<float, 6>> boxes(static_cast<size_t>(blocks));
  auto blockBegin = [&](int b) { return uint32_t(uint64_t(F) * uint64_t(b) / uint64_t(blocks)); };
  runBlocks(blocks, [&](int b) {
    float* box = boxes[size_t(b)].data();
    emptyBox(box);
    int64_t count = 0;
    for (uint32_t f = blockBegin(b), end = blockBegin(b + 1); f < end; ++f) {
      const int32_t* t = idx + 3 * size_t(f);
      bool ok = true;
      for (int k = 0; k < 3 && ok; ++k) {
        size_t v = size_t(t[k]) * 3;
        ok = finite3(pos + v) && (!vel || finite3(vel + v));
      }
      good[f] = ok;
      if (!ok) continue;
      ++count;
      for (int k = 0; k < 3; ++k) widen(box, pos + 3 * size_t(t[k]));
    }
    kept[size_t(b) + 1] = count;
  });
  for (int b = 0; b < blocks; ++b) kept[size_t(b) + 1] += kept[size_t(b)];
  permutation_.resize(size_t(kept[size_t(blocks)]));
  leftOut_ = int64_t(F) - kept[size_t(blocks)];
  runBlocks(blocks, [&](int b) {
    int32_t* out = permutation_.data() + kept[size_t(b)];
    for (uint32_t f = blockBegin(b), end = blockBegin(b + 1); f < end; ++f)
      if (good[f]) *out++ = int32_t(f);
  });
  good = std::vector<uint8_t>();
  if (log_) log_->setTotal(int(F));
  if (permutation_.empty()) return true;
  float box[6];
  emptyBox(box);
  for (const auto& b : boxes) widenBox(box, b.data());
  splitFaces(0, int(permutation_.size()) - 1, 0, box, &leaves_, true);
  return true;
}

void SubdividedMesh::addLeaf(int first, int last, const float box[6], std::vector<Leaf>* out,
                             bool report) {
  Leaf leaf;
  leaf.first = first;
  leaf.last = last;
  std::memcpy(leaf.box, box, sizeof leaf.box);
  if (velocities_) {
    // The leaf's box also holds where its vertices move to.
    const float* pos = static_cast<const float*>(vertices_->data);
    const float* vel = static_cast<const float*>(velocities_->data);
    const int32_t* idx = static_cast<const int32_t*>(faces_->data);
    for (int i = first; i <= last; ++i) {
      const int32_t* t = idx + 3 * size_t(permutation_[size_t(i)]);
      for (int k = 0; k < 3; ++k) {
        size_t v = 3 * size_t(t[k]);
        float moved[3] = {pos[v] + vel[v], pos[v + 1] + vel[v + 1], pos[v + 2] + vel[v + 2]};
        widen(leaf.box, moved);
      }
    }
  }
  for (int a = 0; a < 3; ++a)
    if (!(leaf.box[a] <= leaf.box[a + 3])) return;
  out->push_back(leaf);
  if (report && log_) {
    facesDone_ += last - first + 1;
    log_->setProgress(int(std::min<int64_t>(facesDone_, INT_MAX)));
  }
}

void SubdividedMesh::splitFaces(int first, int last, int depth, const float box[6],
                                std::vector<Leaf>* out, bool report) {
  if (first > last) return;  // an empty range makes no leaf
  if (!(first < last && last - first >= threshold_ && depth <= 50)) {
    addLeaf(first, last, box, out, report);
    return;
  }
  float e[3] = {box[3] - box[0], box[4] - box[1], box[5] - box[2]};
  int a = 0;
  if (std::fabs(e[1]) > std::fabs(e[0])) a = 1;
  if (std::fabs(e[2]) > std::fabs(e[a])) a = 2;
  const float cut = (box[a] + box[a + 3]) * 0.5f;

  // Partition in place; the boxes of both sides are gathered on the way (each face is
  // looked at exactly once).
  const float* pos = static_cast<const float*>(vertices_->data);
  const int32_t* idx = static_cast<const int32_t*>(faces_->data);
  float lower[6], upper[6];
  emptyBox(lower);
  emptyBox(upper);
  int32_t* perm = permutation_.data();
  int i = first, j = last;
  if (last - first >= parallelSplitFaces_) {
    // A large range: the sides of its faces are found first, on several threads (each face
    // is looked at once, the boxes gathered in position order), then the same swaps as
    // below move them, without looking at a vertex again.
    const int64_t n = int64_t(last) - first + 1;
    const int blocks = blocksFor(n, std::max(1, writerThreads() >> std::min(depth, 6)));
    std::vector<uint8_t> up(static_cast<size_t>(n));
    std::vector<std::array<float, 12>> boxes(static_cast<size_t>(blocks));
    runBlocks(blocks, [&](int b) {
      float* lo = boxes[size_t(b)].data();
      float* hi = lo + 6;
      emptyBox(lo);
      emptyBox(hi);
      for (int64_t k = n * b / blocks, end = n * (b + 1) / blocks; k < end; ++k) {
        const int32_t* t = idx + 3 * size_t(perm[first + k]);
        const float* p0 = pos + 3 * size_t(t[0]);
        const float* p1 = pos + 3 * size_t(t[1]);
        const float* p2 = pos + 3 * size_t(t[2]);
        const bool isUpper = cut <= std::min(p0[a], std::min(p1[a], p2[a]));
        up[size_t(k)] = isUpper;
        float* side = isUpper ? hi : lo;
        widen(side, p0);
        widen(side, p1);
        widen(side, p2);
      }
    });
    for (const auto& b : boxes) {
      widenBox(lower, b.data());
      widenBox(upper, b.data() + 6);
    }
    uint8_t* u = up.data() - first;
    while (i <= j) {
      if (u[i]) {
        std::swap(perm[i], perm[j]);
        std::swap(u[i], u[j]);
        --j;
      } else {
        ++i;
      }
    }
  } else {
    while (i <= j) {
      const int32_t* t = idx + 3 * size_t(perm[i]);
      const float* p0 = pos + 3 * size_t(t[0]);
      const float* p1 = pos + 3 * size_t(t[1]);
      const float* p2 = pos + 3 * size_t(t[2]);
      float m = std::min(p0[a], std::min(p1[a], p2[a]));
      float* side = cut <= m ? upper : lower;
      widen(side, p0);
      widen(side, p1);
      widen(side, p2);
      if (cut <= m) {
        std::swap(perm[i], perm[j]);
        --j;
      } else {
        ++i;
      }
    }
  }

  if (depth < kParallelSplitDepth && last - first >= parallelSplitFaces_) {
    std::vector<Leaf> lowerLeaves;
    std::exception_ptr failure;
    std::thread worker;
    try {
      worker = std::thread([&] {
        try {
          splitFaces(first, j, depth + 1, lower, &lowerLeaves, false);
        } catch (...) {
          failure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: split both halves on this one.
      splitFaces(first, j, depth + 1, lower, out, report);
      splitFaces(j + 1, last, depth + 1, upper, out, report);
      return;
    }
    std::vector<Leaf> upperLeaves;
    try {
      splitFaces(j + 1, last, depth + 1, upper, &upperLeaves, report);
    } catch (...) {
      worker.join();
      throw;
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
    out->insert(out->end(), lowerLeaves.begin(), lowerLeaves.end());
    out->insert(out->end(), upperLeaves.begin(), upperLeaves.end());
    if (report && log_) {
      for (const Leaf& l : lowerLeaves) facesDone_ += l.last - l.first + 1;
      log_->setProgress(int(std::min<int64_t>(facesDone_, INT_MAX)));
    }
    return;
  }
  splitFaces(first, j, depth + 1, lower, out, report);
  splitFaces(j + 1, last, depth + 1, upper, out, report);
}

bool SubdividedMesh::buildLeaf(int i, MeshVoxel* out, LeafScratch* scratch) const {
  out->release();
  const Leaf& leaf = leaves_[size_t(i)];
  const size_t n = size_t(leaf.last - leaf.first + 1);
  const int32_t* perm = permutation_.data() + leaf.first;
  const int nc = voxel_->numChannels;
  if (!out->setChannelCount(nc)) return false;
  out->index = i;
  out->sorted = voxel_->sorted;
  std::vector<std::vector<int32_t>> newToOld(static_cast<size_t>(nc));
  auto allocate = [](MeshChannel* c, uint32_t elementSize, size_t count) {
    c->numElements = uint32_t(count);
    size_t bytes = size_t(elementSize) * count;
    c->data = std::malloc(bytes ? bytes : 1);
    return c->data != nullptr;
  };

  // Face channels first: their indices are renumbered in order of first use.
  for (int k = 0; k < nc; ++k) {
    const MeshChannel& src = voxel_->channels[k];
    MeshChannel* dst = &out->channels[k];
    MeshVoxel::setChannel(dst, src.elementSize, 0, src.id, src.linkId, src.flags, nullptr);
    if (!(src.flags & kChannelFaces)) continue;
    if (!allocate(dst, src.elementSize, n)) return false;
    // Distinct keys: at most three per face, and no more than the linked vertices.
    size_t distinct = 3 * n;
    for (int m = 0; m < nc; ++m) {
      const MeshChannel& v = voxel_->channels[m];
      if ((v.flags & kChannelPerVertex) && !(v.flags & kChannelFaces) && v.linkId == src.id)
        distinct = std::min<size_t>(distinct, v.numElements);
    }
    unsigned shift = resetScratch(scratch, distinct);
    const int32_t* from = static_cast<const int32_t*>(src.data);
    int32_t* to = static_cast<int32_t*>(dst->data);
    for (size_t f = 0; f < n; ++f) {
      const int32_t* t = from + 3 * size_t(perm[f]);
      for (int c = 0; c < 3; ++c) to[3 * f + size_t(c)] = remapIndex(scratch, t[c], shift);
    }
    newToOld[size_t(k)].swap(scratch->newToOld);
  }
  for (int k = 0; k < nc; ++k) {
    const MeshChannel& src = voxel_->channels[k];
    MeshChannel* dst = &out->channels[k];
    const uint8_t* from = static_cast<const uint8_t*>(src.data);
    const size_t es = src.elementSize;
    if (src.flags & kChannelFaces) continue;
    if (src.flags & kChannelPerVertex) {
      int face = -1;
      for (int m = 0; m < nc && face < 0; ++m)
        if ((voxel_->channels[m].flags & kChannelFaces) && voxel_->channels[m].id == src.linkId)
          face = m;
      if (face < 0) continue;  // linked to no face channel: no data
      const std::vector<int32_t>& order = newToOld[size_t(face)];
      if (!allocate(dst, src.elementSize, order.size())) return false;
      uint8_t* to = static_cast<uint8_t*>(dst->data);
      for (size_t m = 0; m < order.size(); ++m)
        std::memcpy(to + m * es, from + size_t(order[m]) * es, es);
    } else if (src.flags & kChannelPerFace) {
      if (!allocate(dst, src.elementSize, n)) return false;
      uint8_t* to = static_cast<uint8_t*>(dst->data);
      for (size_t f = 0; f < n; ++f) std::memcpy(to + f * es, from + size_t(perm[f]) * es, es);
    } else if (src.flags & kChannelWhole) {
      if (!allocate(dst, src.elementSize, src.numElements)) return false;
      std::memcpy(dst->data, src.data, size_t(src.byteSize()));
    }
  }
  return true;
}

float* SubdividedMesh::getVoxelBBox(float box[6], int voxel) {
  std::memcpy(box, leaves_[size_t(voxel)].box, 6 * sizeof(float));
  return box;
}

MeshVoxel* SubdividedMesh::getVoxel(int voxel, int) {
  if (voxel < 0 || voxel >= int(leaves_.size())) return nullptr;
  if (!buildLeaf(voxel, &leafVoxel_, &scratch_)) {
    leafVoxel_.release();
    return nullptr;
  }
  if (log_) log_->setProgress(voxel);
  return &leafVoxel_;
}

void SubdividedMesh::releaseVoxel(MeshVoxel* voxel, int) { voxel->release(); }

// ---- saveSubdivided ----

namespace {

// Builds, compresses and writes the leaves of one split voxel, in leaf order.
bool writeLeaves(const SubdividedMesh& sub, VoxelTable* table,
                 ProgressLog* log) {
  const int count = int(sub.leaves().size());
  const int threads = std::min(writerThreads(), count);
  auto report = [&](int i) {
    if (log) log->setProgress(i);
  };
  auto writeSerial = [&]() -> bool {
    LeafScratch scratch;
    MeshVoxel leaf;
    std::vector<uint8_t> block;
    for (int i = 0; i < count; ++i) {
      if (!sub.buildLeaf(i, &leaf, &scratch) || !encodeVoxelBlock(leaf, &block)) return false;
      leaf.release();
      report(i);
      if (!writeEncodedVoxel(block, sub.leaves()[size_t(i)].box, kVoxelGeometry, table))
        return false;
      report(i);
    }
    return true;
  };
  if (threads <= 1) return writeSerial();

  // Workers build and compress leaves ahead of the writer, at most window leaves ahead; the
  // writer takes them strictly in order.
  const int window = 4 * threads;
  struct Slot {
    std::vector<uint8_t> bytes;
    int state = 0;  // 0 pending, 1 ready, 2 failed
  };
  std::vector<Slot> slots(static_cast<size_t>(window));
  std::mutex mutex;
  std::condition_variable changed;
  int next = 0, written = 0;
  bool stop = false;

  auto work = [&] {
    LeafScratch scratch;
    MeshVoxel leaf;
    std::vector<uint8_t> bytes;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || next >= count || next < written + window; });
      if (stop || next >= count) return;
      int i = next++;
      lock.unlock();
      bool ok = false;
      try {
        ok = sub.buildLeaf(i, &leaf, &scratch) && encodeVoxelBlock(leaf, &bytes);
      } catch (...) {
        ok = false;
      }
      leaf.release();
      lock.lock();
      Slot& s = slots[size_t(i % window)];
      s.bytes.swap(bytes);
      s.state = ok ? 1 : 2;
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  try {
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Carry on with the workers that did start; with none, write on this thread.
    if (pool.empty()) return writeSerial();
  }

  bool ok = true;
  std::exception_ptr failure;
  std::vector<uint8_t> block;
  try {
    for (int i = 0; i < count && ok; ++i) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        Slot& s = slots[size_t(i % window)];
        changed.wait(lock, [&] { return s.state != 0; });
        ok = s.state == 1;
        block.swap(s.bytes);
        s.state = 0;
      }
      report(i);
      if (ok) ok = writeEncodedVoxel(block, sub.leaves()[size_t(i)].box, kVoxelGeometry, table) != 0;
      report(i);
      std::lock_guard<std::mutex> lock(mutex);
      ++written;
      changed.notify_all();
    }
  } catch (...) {
    // Out of memory in the writer: stop the workers before the failure goes on.
    failure = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    changed.notify_all();
  }
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  return ok;
}

bool writeSource(MeshInterface* source, int threshold, ProgressLog* log, VoxelTable* table) {
  const int frames = source->getNumFrames();
  for (int f = 0; f < frames; ++f) {
    if (f > 0) source->newFrame(table);
    source->setFrame(float(f));
    for (int i = 0; i < source->getNumVoxels(); ++i) {
      if (log) {
        log->setTitle("Reading voxel");
        log->beginProgress();
      }
      MeshVoxel* voxel = source->getVoxel(i, 0);
      if (!voxel) return false;  // a voxel that could not be read is not reported done
      if (log) log->endProgress();
      bool ok = true;
      float box[6];
      if (!(source->getVoxelFlags(i) & kVoxelGeometry)) {
        source->getVoxelBBox(box, i);
        ok = source->writeVoxel(voxel, box, source->getVoxelFlags(i), table) != 0;
      } else {
        if (log) {
          log->setTitle("Subdividing voxel");
          log->beginProgress();
        }
        SubdividedMesh sub(voxel, threshold, log);
        ok = sub.split();
        if (log) {
          log->endProgress();
          if (ok && sub.facesLeftOut() > 0)
            log->printWarning("%lld faces with a vertex that is not a finite number were left out\n",
                              (long long)sub.facesLeftOut());
          log->setTitle("Saving voxel");
          log->setTotal(int(sub.leaves().size()));
          log->beginProgress();
        }
        if (ok) ok = writeLeaves(sub, table, log);
        if (log) log->endProgress();
      }
      source->releaseVoxel(voxel, 0);
      if (!ok) return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// Writes the source's frame into out: true when every voxel and the table were written.
bool writeFrame(MeshInterface* source, PStream* out, int threshold, ProgressLog* log, int append) {
  bool ok = false;
  VoxelTable* table = nullptr;
  try {
    table = source->beginWrite(out, append);
    if (table) {
      ok = writeSource(source, threshold, log, table);
      VoxelTable* t = table;
      table = nullptr;
      if (ok)
        ok = source->finishWrite(t) != 0;
      else
        delete t;
    }
  } catch (...) {  // out of memory: the save fails like any other
    delete table;
    ok = false;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return ok;
}

}  // namespace

int saveSubdivided(MeshInterface* source, const char* fileName, int threshold, ProgressLog* log,
                   int append) {
  // A new file is written beside the target and replaces it only when complete; a frame
  // appended to an existing file is written into it. A failure leaves its reason as the
  // thread's last error (a failed write has set it already).
  if (!append) {
    FileReplacer replacer;
    if (int st = replacer.begin(fileName)) return SetLastError(static_cast<DWORD>(st)), 0;
    return saveSubdivided(source, &replacer, threshold, log);
  }
  PFileStream appended;
  if (int st = appended.openWrite(fileName, 1)) return SetLastError(static_cast<DWORD>(st)), 0;
  const bool ok = writeFrame(source, &appended, threshold, log, append);
  int closed = appended.close();
  if (ok && closed != 0) SetLastError(static_cast<DWORD>(closed));
  return ok && closed == 0 ? 1 : 0;
}

int saveSubdivided(MeshInterface* source, FileReplacer* out, int threshold, ProgressLog* log) {
  if (!writeFrame(source, &out->stream(), threshold, log, 0)) {
    out->discard();
    return 0;
  }
  if (int st = out->commit()) return SetLastError(static_cast<DWORD>(st)), 0;
  return 1;
}
