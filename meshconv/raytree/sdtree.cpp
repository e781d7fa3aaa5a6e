#include "meshconv/raytree/sdtree.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include <xmmintrin.h>

#include "meshconv/mesh.h"

namespace {

const char* const kOutOfMemory = "[_SequenceBlock] Could not allocate memory";

inline void emptyBox6(float b[6]) {
  b[0] = b[1] = b[2] = 1e20f;
  b[3] = b[4] = b[5] = -1e20f;
}

inline void addPoint(float b[6], const float p[3]) {
  for (int k = 0; k < 3; ++k) {
    if (p[k] < b[k]) b[k] = p[k];
    if (p[k] > b[k + 3]) b[k + 3] = p[k];
  }
}

inline void addBox(float b[6], const float r[6]) {
  for (int k = 0; k < 3; ++k) {
    if (r[k] < b[k]) b[k] = r[k];
    if (r[k + 3] > b[k + 3]) b[k + 3] = r[k + 3];
  }
}

// Holds a spinning critical section for one scope (also when a block allocation throws).
class SpinGuard {
 public:
  explicit SpinGuard(SpinCriticalSection& s) : s_(s) { s_.enter(); }
  ~SpinGuard() { s_.leave(); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

 private:
  SpinCriticalSection& s_;
};

inline void cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

inline float dot(const float a[3], const float b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

// ---------------------------------------------------------------- SDTreeLog

void SDTreeLog::addToTotal(int delta) {
  std::lock_guard<std::mutex> g(lock_);
  target_->setTotal(target_->getTotal() + delta);
}

#define LUMO_FORWARD(result, name, params, args)  \
  result SDTreeLog::name params {                 \
    std::lock_guard<std::mutex> g(lock_);         \
    return target_->name args;                    \
  }

LUMO_FORWARD(int, reservedQuery1, (), ())
LUMO_FORWARD(int, hide, (), ())
LUMO_FORWARD(void, setTotal, (int total), (total))
LUMO_FORWARD(int, getTotal, (), ())
LUMO_FORWARD(void, setProgress, (int current), (current))
LUMO_FORWARD(int, getProgress, (), ())
LUMO_FORWARD(void, setWindowTitle, (const char* text), (text))
LUMO_FORWARD(void, setTitle, (const char* text), (text))
LUMO_FORWARD(void, disable, (), ())
LUMO_FORWARD(void, enable, (), ())
LUMO_FORWARD(void, indent, (), ())
LUMO_FORWARD(void, unindent, (), ())
LUMO_FORWARD(void, beginProgress, (), ())
LUMO_FORWARD(int, endProgress, (), ())
#undef LUMO_FORWARD

int SDTreeLog::stopRequested() {
  if (stopped_.load(std::memory_order_acquire)) return 1;
  std::unique_lock<std::mutex> g(lock_, std::try_to_lock);
  if (!g.owns_lock()) return 0;
  if (!target_->stopRequested()) return 0;
  stopped_.store(1, std::memory_order_release);
  return 1;
}

int SDTreeLog::log(int first, int level, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::lock_guard<std::mutex> g(lock_);
  return target_->log(first, level, "%s", text);
}

// ---------------------------------------------------------------- worker pool

SDTreeWorkerPool::SDTreeWorkerPool(int threads) {
  for (int i = 0; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // the workers that did start take the jobs
    }
  }
}

SDTreeWorkerPool::~SDTreeWorkerPool() {
  {
    std::lock_guard<std::mutex> g(lock_);
    closing_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void SDTreeWorkerPool::submit(SDTreeBuildJob* job, int) {
  {
    std::lock_guard<std::mutex> g(lock_);
    queue_.push_back(job);
  }
  wake_.notify_one();
}

void SDTreeWorkerPool::work() {
  for (;;) {
    SDTreeBuildJob* job;
    {
      std::unique_lock<std::mutex> g(lock_);
      wake_.wait(g, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closing, and nothing left to run
      job = queue_.front();
      queue_.pop_front();
    }
    job->run();
  }
}

// ---------------------------------------------------------------- jobs

void SDTreeBuildJob::run() {
  if (!tree) return;
  try {
    tree->build(node, cell, &faceList, faceList.count(), depth, log, &faceList, level);
  } catch (const char* what) {
    tree->noteFailure(what);
  } catch (const std::bad_alloc&) {
    tree->noteFailure(kOutOfMemory);
  }
  faceList.reset();
  tree->jobFinished(this);
}

SDTreeBuildJob* SDTree::claimJob() {
  for (SDTreeBuildJob* job : jobs_) {
    std::lock_guard<std::mutex> g(jobLock_);
    const int was = ++job->busy;
    job->busy = 1;
    if (was == 1) return job;
  }
  return nullptr;
}

void SDTree::releaseJob(SDTreeBuildJob* job) {
  job->faceList.reset();
  std::lock_guard<std::mutex> g(jobLock_);
  job->busy = 0;
}

void SDTree::jobFinished(SDTreeBuildJob* job) {
  // The waiter is woken under the lock: once it sees the count at 0 and takes the lock, this
  // thread is done with the tree.
  std::lock_guard<std::mutex> g(jobLock_);
  job->busy = 0;
  if (--pending_ == 0) done_.notify_all();
}

// ---------------------------------------------------------------- tree

SDTree::SDTree(const SDTreeParams& params, const SDMesh& mesh)
    : leafSizeFactor_(params.leafSizeFactor),
      minCellSize_(params.minCellSize),
      maxLevel_(params.maxLevel),
      threaded_(0),
      nodePool_(std::max(1, params.nodesPerBlock / 2)),
      facePool_(params.facesPerBlock),
      mesh_(mesh) {
  emptyBox6(rootCell_);
}

SDTree::~SDTree() {
  for (SDTreeBuildJob* job : jobs_) delete job;
}

void SDTree::noteDepth(int depth) {
  int seen = greatestDepth_.load(std::memory_order_relaxed);
  while (depth > seen &&
         !greatestDepth_.compare_exchange_weak(seen, depth, std::memory_order_relaxed)) {
  }
}

void SDTree::noteFailure(const char* what) {
  const char* none = nullptr;
  failure_.compare_exchange_strong(none, what);
}

int SDTree::leafSize(int depth) const {
  float g = 1.0f;
  if (2 * depth >= maxLevel_) g = static_cast<float>(depth - maxLevel_ / 2 + 1);
  const float size = static_cast<float>(depth) * leafSizeFactor_ * g + 1.0f;
  // Truncated; sizes beyond the int range (a very large factor) stay at its top.
  if (!(size < 2147483520.0f)) return size > 0.0f ? 2147483647 : 0;
  return static_cast<int>(size);
}

SDNode* SDTree::newChildPair() {
  SDNode* pair;
  {
    SpinGuard g(nodePool_.lock());
    pair = nodePool_.append()->child;
  }
  pair[0].makeEmptyLeaf();
  pair[1].makeEmptyLeaf();
  return pair;
}

void SDTree::clipFace(const SDFace* face, int axis, float position, float lower[6],
                      float upper[6]) const {
  emptyBox6(lower);
  emptyBox6(upper);
  const int32_t* corner = mesh_.faces + 3 * static_cast<size_t>(face->index);
  const float* p[3];
  float d[3];
  for (int i = 0; i < 3; ++i) {
    p[i] = mesh_.vertices + 3 * static_cast<size_t>(corner[i]);
    d[i] = p[i][axis] - position;
    if (d[i] > 0) {
      addPoint(upper, p[i]);
    } else if (d[i] < 0) {
      addPoint(lower, p[i]);
    } else if (d[i] == 0) {
      addPoint(upper, p[i]);
      addPoint(lower, p[i]);
    }
  }
  for (int i = 0; i < 3; ++i) {
    const int j = i == 2 ? 0 : i + 1;
    // Opposite signs (compared, not multiplied: a product of tiny values would round to 0).
    if (!((d[i] < 0 && d[j] > 0) || (d[i] > 0 && d[j] < 0))) continue;
    const float t = -d[i] / (p[j][axis] - p[i][axis]);
    float x[3];
    for (int k = 0; k < 3; ++k) x[k] = p[i][k] + t * (p[j][k] - p[i][k]);
    x[axis] = position;
    addPoint(upper, x);
    addPoint(lower, x);
  }
}

void SDTree::makeLeaf(SDNode* node, SDFaceList* list, int count, int depth) {
  SDFace** run = nullptr;
  if (count > 0) {
    SpinGuard g(facePool_.lock());
    run = facePool_.appendRun(count);
  }
  int n = 0;
  SDFaceList::Iterator it(*list);
  for (; n < count; ++n) {
    const SDFaceRecord* r = it.next();
    if (!r) {
      debugPrint("[SDTree] Error!\n");
      break;
    }
    run[n] = r->face;
  }
  // The leaf lists only the references it really holds.
  node->value.count = n;
  node->link = reinterpret_cast<uintptr_t>(run) | SDNode::kLeafTag;
  leafCount_.fetch_add(1, std::memory_order_relaxed);
  depthSum_.fetch_add(depth, std::memory_order_relaxed);
}

void SDTree::build(SDNode* node, const float cell[6], SDFaceList* list, int count, int depth,
                   SDTreeLog* log, SDFaceList* scratch, int level) {
  noteDepth(depth);
  if (count < 1) return;
  if (log && log->stopRequested()) {
    stopped_ = true;
    return;
  }

  // The box of the faces' parts in this cell.
  float faces[6];
  emptyBox6(faces);
  {
    SDFaceList::Iterator it(*list);
    int n = 0;
    for (; n < count; ++n) {
      const SDFaceRecord* r = it.next();
      if (!r) break;
      addBox(faces, r->box);
    }
    if (n < count) {
      debugPrint("[SDTree] Error!\n");
      count = n;
      if (count < 1) return;
    }
  }

  const float minCell = std::max(minCellSize_, 1e-6f);
  float diagonal2 = 0.0f;
  for (int k = 0; k < 3; ++k) diagonal2 += (cell[k + 3] - cell[k]) * (cell[k + 3] - cell[k]);
  const bool facesBoxValid = faces[0] <= faces[3] && faces[1] <= faces[4] && faces[2] <= faces[5];
  if (!(facesBoxValid && count > leafSize(depth) && level <= maxLevel_ &&
        diagonal2 >= minCell * minCell)) {
    makeLeaf(node, list, count, depth);
    return;
  }

  // Records on either side of each axis's middle, counted once for all three axes.
  float middle[3];
  int nLow[3] = {0, 0, 0}, nHigh[3] = {0, 0, 0};
  for (int a = 0; a < 3; ++a) middle[a] = (faces[a] + faces[a + 3]) * 0.5f;
  {
    SDFaceList::Iterator it(*list);
    for (int i = 0; i < count; ++i) {
      const SDFaceRecord* r = it.next();
      for (int a = 0; a < 3; ++a) {
        nLow[a] += r->box[a] <= middle[a];
        nHigh[a] += r->box[a + 3] >= middle[a];
      }
    }
  }

  // The cheapest cut: trim below, trim above or middle, per axis, in single precision.
  float best = 1e36f;
  int axis = -1;
  float position = 0.0f;
  int newDepth = depth;
  const float n = static_cast<float>(count);
  for (int a = 0; a < 3; ++a) {
    if (!(faces[a + 3] - faces[a] >= 1e-6f)) continue;
    const int a1 = a == 2 ? 0 : a + 1, a2 = a == 0 ? 2 : a - 1;
    const float e1 = cell[a1 + 3] - cell[a1], e2 = cell[a2 + 3] - cell[a2];
    const float side = e1 + e2, end = e1 * e2;
    if (cell[a] < faces[a]) {
      const float cost = n * (side * (cell[a + 3] - faces[a]) + end);
      if (cost < best) {
        best = cost;
        axis = a;
        position = faces[a];
        newDepth = depth;
      }
    }
    if (faces[a + 3] < cell[a + 3]) {
      const float cost = n * (side * (faces[a + 3] - cell[a]) + end);
      if (cost < best) {
        best = cost;
        axis = a;
        position = faces[a + 3];
        newDepth = depth;
      }
    }
    const float m = middle[a];
    const float cost = static_cast<float>(nLow[a]) * (side * (m - cell[a]) + end) +
                       static_cast<float>(nHigh[a]) * (side * (cell[a + 3] - m) + end);
    if (cost <= best) {
      best = cost;
      axis = a;
      position = m;
      newDepth = depth + 1;
    }
  }
  if (axis < 0) {
    makeLeaf(node, list, count, depth);
    return;
  }

  // The inner node and its two children.
  SDNode* children = newChildPair();
  node->value.split = position;
  node->link = reinterpret_cast<uintptr_t>(children) | static_cast<uintptr_t>(axis);
  float lowerCell[6], upperCell[6];
  std::copy(cell, cell + 6, lowerCell);
  std::copy(cell, cell + 6, upperCell);
  lowerCell[axis + 3] = position;
  upperCell[axis] = position;

  SDTreeBuildJob* job = nullptr;
  if (threaded_ && count > 1500 && pending_.load(std::memory_order_relaxed) < jobCount_)
    job = claimJob();
  SDFaceList* upper = job ? &job->faceList : scratch;

  // Partition: lower records are compacted at the front of the list in their order (a slot
  // is written only after it has been read), upper records are pushed on the upper list,
  // straddling faces are clipped into one record per side.
  int lowCount = 0, highCount = 0;
  {
    SDFaceList::Iterator read(*list), write(*list);
    for (int i = 0; i < count; ++i) {
      const SDFaceRecord* r = read.next();
      if (r->box[axis + 3] <= position) {
        SDFaceRecord* w = write.next();
        if (w != r) *w = *r;
        ++lowCount;
      } else if (position <= r->box[axis]) {
        *upper->append() = *r;
        ++highCount;
      } else {
        const SDFaceRecord record = *r;
        float lo[6], hi[6];
        clipFace(record.face, axis, position, lo, hi);
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::max(lo[k], record.box[k]);
          hi[k] = std::max(hi[k], record.box[k]);
          lo[k + 3] = std::min(lo[k + 3], record.box[k + 3]);
          hi[k + 3] = std::min(hi[k + 3], record.box[k + 3]);
        }
        int kept = 0;
        if (hi[axis] <= hi[axis + 3]) {
          SDFaceRecord* u = upper->append();
          u->face = record.face;
          std::copy(hi, hi + 6, u->box);
          ++highCount;
          ++kept;
        }
        if (lo[axis] <= lo[axis + 3]) {
          SDFaceRecord* w = write.next();
          w->face = record.face;
          std::copy(lo, lo + 6, w->box);
          ++lowCount;
          ++kept;
        }
        if (log) log->addToTotal(kept - 1);
      }
      if (log && log->stopRequested()) {
        stopped_ = true;
        if (job)
          releaseJob(job);
        else
          for (int k = 0; k < highCount; ++k) scratch->removeLast();
        return;
      }
    }
  }

  if (job) {
    // The upper side goes to a worker; this thread goes on with the lower side.
    job->node = children + 1;
    std::copy(upperCell, upperCell + 6, job->cell);
    job->depth = newDepth;
    job->level = level + 1;
    job->log = log;
    {
      std::lock_guard<std::mutex> g(jobLock_);
      ++pending_;
    }
    pool_->submit(job, 0);
    build(children, lowerCell, list, lowCount, newDepth, log, scratch, level + 1);
    return;
  }

  build(children, lowerCell, list, lowCount, newDepth, log, scratch, level + 1);
  if (log && log->stopRequested()) {
    stopped_ = true;
    for (int k = 0; k < highCount; ++k) scratch->removeLast();
    return;
  }
  // The upper records come back off the stack, the last pushed first, into the front slots.
  {
    SDFaceList::Iterator write(*list);
    for (int k = 0; k < highCount; ++k) *write.next() = *scratch->removeLast();
  }
  build(children + 1, upperCell, list, highCount, newDepth, log, scratch, level + 1);
}

// ---------------------------------------------------------------- ray test

bool intersectSDFace(const SDFace& f, const float org[3], const float dir[3], float tmin,
                     float tmax, SDHit* hit) {
  // Moeller and Trumbore's test; the bounds are checked before the one division, against
  // the determinant's sign.
  float p[3];
  cross(dir, f.e2, p);
  const float det = dot(f.e1, p);
  const float s[3] = {org[0] - f.v0[0], org[1] - f.v0[1], org[2] - f.v0[2]};
  const float un = dot(s, p);
  float q[3];
  cross(s, f.e1, q);
  const float vn = dot(dir, q);
  if (det > 0.0f) {
    if (!(un >= 0.0f && vn >= 0.0f && un + vn <= det)) return false;
  } else if (det < 0.0f) {
    if (!(un <= 0.0f && vn <= 0.0f && un + vn >= det)) return false;
  } else {
    return false;  // parallel to the face, or not a number
  }
  const float inv = 1.0f / det;
  const float t = dot(f.e2, q) * inv;
  if (!(t >= tmin && t < tmax)) return false;
  hit->t = t;
  hit->face = f.index;
  hit->u = un * inv;
  hit->v = vn * inv;
  return true;
}

void SDTree::makeTraversalCopy(int threads) {
  flatNodes_.clear();
  faceGroups_.reset();
  faceGroupCount_ = 0;
  if (!root_) return;
  flatNodes_.reserve(2 * static_cast<size_t>(leafCount_.load()) + 1);
  // The nodes, depth first and lower side first: a node waits on the stack with the index of
  // the inner node whose link must name it (or -1 when it directly follows its parent).
  // Each leaf's place among the face groups is handed out on the way.
  struct Pending {
    const SDNode* node;
    int64_t parent;
  };
  struct Leaf {
    const SDNode* node;
    size_t first;
  };
  std::vector<Pending> stack;
  std::vector<Leaf> leaves;
  stack.push_back({root_, -1});
  const size_t kMaxIndex = (size_t(1) << 30) - 1;
  size_t groups = 0;
  while (!stack.empty()) {
    const Pending item = stack.back();
    stack.pop_back();
    const size_t index = flatNodes_.size();
    if (index > kMaxIndex) throw kOutOfMemory;
    if (item.parent >= 0) flatNodes_[static_cast<size_t>(item.parent)].link |= uint32_t(index) << 2;
    FlatNode flat;
    const SDNode* node = item.node;
    if (node->isLeaf()) {
      const int n = node->value.count;
      flat.value.count = n;
      flat.link = 3u;
      if (n > 0) {
        if (groups + static_cast<size_t>(n + 3) / 4 > kMaxIndex) throw kOutOfMemory;
        flat.link |= uint32_t(groups) << 2;
        leaves.push_back({node, groups});
        groups += static_cast<size_t>(n + 3) / 4;
      }
    } else {
      flat.value.split = node->value.split;
      flat.link = static_cast<uint32_t>(node->tag());
      stack.push_back({node->children() + 1, static_cast<int64_t>(index)});
      stack.push_back({node->children(), -1});
    }
    flatNodes_.push_back(flat);
  }

  // The faces, leaf by leaf; the leaves are shared out among threads.
  faceGroups_.reset(new FaceGroup[groups]);
  faceGroupCount_ = groups;
  FaceGroup* out = faceGroups_.get();
  auto copy = [&leaves, out](size_t begin, size_t end) {
    for (size_t l = begin; l < end; ++l) {
      const int n = leaves[l].node->value.count;
      SDFace* const* refs = leaves[l].node->faces();
      FaceGroup* g = out + leaves[l].first;
      for (int i = 0; i < n; i += 4, ++g) {
        for (int lane = 0; lane < 4; ++lane) {
          const SDFace* f = i + lane < n ? refs[i + lane] : nullptr;
          g->index[lane] = f ? f->index : -1;
          for (int k = 0; k < 3; ++k) {
            g->v0[k][lane] = f ? f->v0[k] : 0.0f;
            g->e1[k][lane] = f ? f->e1[k] : 0.0f;
            g->e2[k][lane] = f ? f->e2[k] : 0.0f;
          }
        }
      }
    }
  };
  const size_t parts = static_cast<size_t>(std::max(1, std::min(threads, 64)));
  const size_t share = (leaves.size() + parts - 1) / parts;
  std::vector<std::thread> workers;
  workers.reserve(parts);
  for (size_t p = 1; p < parts && p * share < leaves.size(); ++p) {
    const size_t begin = p * share, end = std::min(leaves.size(), begin + share);
    try {
      workers.emplace_back(copy, begin, end);
    } catch (const std::system_error&) {
      copy(begin, end);  // no thread to be had: done here
    }
  }
  copy(0, std::min(leaves.size(), share));
  for (std::thread& t : workers) t.join();
}

namespace {

// The face test of intersectSDFace on four faces at once, with the same operations in the
// same order on every lane, so that each lane answers exactly what the one-face test would.
// Tests a leaf's groups in order; a face replaces the best hit only when it is strictly
// nearer, as when the faces are tested one after another.
inline bool intersectGroups(const SDTree::FaceGroup* g, const SDTree::FaceGroup* end,
                            const float org[3], const float dir[3], float tmin, float* best,
                            SDHit* hit) {
  const __m128 dx = _mm_set1_ps(dir[0]), dy = _mm_set1_ps(dir[1]), dz = _mm_set1_ps(dir[2]);
  const __m128 ox = _mm_set1_ps(org[0]), oy = _mm_set1_ps(org[1]), oz = _mm_set1_ps(org[2]);
  const __m128 zero = _mm_setzero_ps();
  const __m128 lo = _mm_set1_ps(tmin);
  bool found = false;
  for (; g < end; ++g) {
    const __m128 e1x = _mm_load_ps(g->e1[0]), e1y = _mm_load_ps(g->e1[1]),
                 e1z = _mm_load_ps(g->e1[2]);
    const __m128 e2x = _mm_load_ps(g->e2[0]), e2y = _mm_load_ps(g->e2[1]),
                 e2z = _mm_load_ps(g->e2[2]);
    // p = dir x e2, det = e1 . p
    const __m128 px = _mm_sub_ps(_mm_mul_ps(dy, e2z), _mm_mul_ps(dz, e2y));
    const __m128 py = _mm_sub_ps(_mm_mul_ps(dz, e2x), _mm_mul_ps(dx, e2z));
    const __m128 pz = _mm_sub_ps(_mm_mul_ps(dx, e2y), _mm_mul_ps(dy, e2x));
    const __m128 det =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(e1x, px), _mm_mul_ps(e1y, py)), _mm_mul_ps(e1z, pz));
    // s = org - v0, un = s . p
    const __m128 sx = _mm_sub_ps(ox, _mm_load_ps(g->v0[0]));
    const __m128 sy = _mm_sub_ps(oy, _mm_load_ps(g->v0[1]));
    const __m128 sz = _mm_sub_ps(oz, _mm_load_ps(g->v0[2]));
    const __m128 un =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, px), _mm_mul_ps(sy, py)), _mm_mul_ps(sz, pz));
    // q = s x e1, vn = dir . q
    const __m128 qx = _mm_sub_ps(_mm_mul_ps(sy, e1z), _mm_mul_ps(sz, e1y));
    const __m128 qy = _mm_sub_ps(_mm_mul_ps(sz, e1x), _mm_mul_ps(sx, e1z));
    const __m128 qz = _mm_sub_ps(_mm_mul_ps(sx, e1y), _mm_mul_ps(sy, e1x));
    const __m128 vn =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, qx), _mm_mul_ps(dy, qy)), _mm_mul_ps(dz, qz));
    const __m128 uv = _mm_add_ps(un, vn);
    const __m128 front = _mm_and_ps(
        _mm_and_ps(_mm_cmpgt_ps(det, zero), _mm_cmpge_ps(un, zero)),
        _mm_and_ps(_mm_cmpge_ps(vn, zero), _mm_cmple_ps(uv, det)));
    const __m128 back = _mm_and_ps(
        _mm_and_ps(_mm_cmplt_ps(det, zero), _mm_cmple_ps(un, zero)),
        _mm_and_ps(_mm_cmple_ps(vn, zero), _mm_cmpge_ps(uv, det)));
    const __m128 inside = _mm_or_ps(front, back);
    if (_mm_movemask_ps(inside) == 0) continue;
    const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), det);
    const __m128 tn = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(_mm_load_ps(g->e2[0]), qx), _mm_mul_ps(e2y, qy)),
        _mm_mul_ps(e2z, qz));
    const __m128 t = _mm_mul_ps(tn, inv);
    const __m128 ok = _mm_and_ps(
        inside, _mm_and_ps(_mm_cmpge_ps(t, lo), _mm_cmplt_ps(t, _mm_set1_ps(*best))));
    int mask = _mm_movemask_ps(ok);
    if (!mask) continue;
    alignas(16) float ts[4];
    _mm_store_ps(ts, t);
    // The nearest lane, the first of equals.
    int lane = __builtin_ctz(static_cast<unsigned>(mask));
    for (int m = mask & (mask - 1); m; m &= m - 1) {
      const int l = __builtin_ctz(static_cast<unsigned>(m));
      if (ts[l] < ts[lane]) lane = l;
    }
    alignas(16) float us[4], vs[4];
    _mm_store_ps(us, _mm_mul_ps(un, inv));
    _mm_store_ps(vs, _mm_mul_ps(vn, inv));
    *best = ts[lane];
    hit->t = ts[lane];
    hit->face = g->index[lane];
    hit->u = us[lane];
    hit->v = vs[lane];
    found = true;
  }
  return found;
}

}  // namespace

bool SDTree::intersect(const float org[3], const float dir[3], float tmin, float tmax,
                       SDHit* hit) const {
  if (flatNodes_.empty() || !(tmin < tmax)) return false;
  // The ray's stretch inside the root cell.
  float inv[3];
  bool parallel[3];
  float t0 = tmin, t1 = tmax;
  for (int a = 0; a < 3; ++a) {
    inv[a] = 1.0f / dir[a];
    parallel[a] = !(std::fabs(inv[a]) < INFINITY);
    if (parallel[a]) {
      if (!(org[a] >= rootCell_[a] && org[a] <= rootCell_[a + 3])) return false;
      continue;
    }
    float ta = (rootCell_[a] - org[a]) * inv[a], tb = (rootCell_[a + 3] - org[a]) * inv[a];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
  }
  // Distances near a cell wall are off by a few units in the last place: cells are searched
  // and left with this much room, so that a hit near a wall is never skipped.
  float slack = 1e-5f * (std::fabs(t0) + std::fabs(t1));
  if (!(slack < INFINITY)) slack = 0.0f;
  if (!(t0 <= t1 + slack)) return false;
  t0 = std::max(tmin, t0 - slack);
  t1 = std::min(tmax, t1 + slack);

  // Per axis, whether the lower child is the side the ray is on before it crosses a plane.
  bool lowerFirst[3];
  for (int a = 0; a < 3; ++a) lowerFirst[a] = dir[a] > 0;

  struct Item {
    uint32_t node;
    float t0, t1;
  };
  // A path holds at most one pushed far side per inner node: the tree's greatest level bounds
  // the stack.
  Item local[128];
  std::vector<Item> big;
  Item* stack = local;
  if (maxLevel_ + 2 > 128) {
    big.resize(static_cast<size_t>(maxLevel_) + 2);
    stack = big.data();
  }
  const FlatNode* nodes = flatNodes_.data();
  const FaceGroup* groups = faceGroups_.get();
  int sp = 0;
  float best = tmax;
  bool found = false;
  uint32_t index = 0;
  for (;;) {
    FlatNode node = nodes[index];
    while ((node.link & 3) != 3) {
      const int a = static_cast<int>(node.link & 3);
      const float split = node.value.split;
      const uint32_t lower = index + 1, upper = node.link >> 2;
      __builtin_prefetch(nodes + upper);
      if (parallel[a]) {
        if (org[a] < split) {
          index = lower;
        } else if (org[a] > split) {
          index = upper;
        } else {
          stack[sp++] = {upper, t0, t1};
          index = lower;
        }
        node = nodes[index];
        continue;
      }
      // The side the ray is on before it crosses the plane, then the other.
      const uint32_t first = lowerFirst[a] ? lower : upper;
      const uint32_t second = lowerFirst[a] ? upper : lower;
      const float ts = (split - org[a]) * inv[a];
      if (ts > t1 + slack) {
        index = first;
      } else if (ts < t0 - slack) {
        index = second;
      } else {
        stack[sp++] = {second, std::max(t0, ts - slack), t1};
        // What the far side will read first, fetched while the near side is searched.
        __builtin_prefetch(nodes + second);
        index = first;
        t1 = std::min(t1, ts + slack);
      }
      node = nodes[index];
    }
    const int n = node.value.count;
    if (n > 0) {
      const FaceGroup* g = groups + (node.link >> 2);
      const size_t count = static_cast<size_t>(n + 3) / 4;
      // Every line of the leaf's faces asked for at once, rather than one after another.
      const char* bytes = reinterpret_cast<const char*>(g);
      for (size_t b = 64; b < sizeof(FaceGroup) * count; b += 64) __builtin_prefetch(bytes + b);
      if (intersectGroups(g, g + count, org, dir, tmin, &best, hit)) found = true;
    }
    // The next cell left that may hold a nearer hit. (The stack is nearest first only
    // roughly: a ray in a cutting plane pushes the far side with the whole interval.)
    do {
      if (sp == 0) return found;
      --sp;
    } while (stack[sp].t0 > best + slack);
    index = stack[sp].node;
    t0 = stack[sp].t0;
    t1 = std::min(stack[sp].t1, best + slack);
  }
}

// ---------------------------------------------------------------- build entry

ErrorMsg buildSDTree(const SDMesh& mesh, const SDTreeParams& params, ProgressLog* log,
                     SDTree** out) {
  static const char* const kWhere = "buildSDTree";
  ErrorMsg err;
  *out = nullptr;
  if (mesh.numFaces < 0 || mesh.numVertices < 0) {
    formatError(&err, kWhere, 1, "Negative face or vertex count (%d, %d)", mesh.numFaces,
                mesh.numVertices);
    return err;
  }
  if (mesh.numFaces > 0 && (!mesh.faces || (!mesh.vertices && mesh.numVertices > 0))) {
    formatError(&err, kWhere, 1, "No face or vertex array");
    return err;
  }
  for (int f = 0; f < mesh.numFaces; ++f)
    for (int k = 0; k < 3; ++k) {
      const int32_t v = mesh.faces[3 * static_cast<size_t>(f) + k];
      if (v < 0 || v >= mesh.numVertices) {
        formatError(&err, kWhere, 2, "Face %d uses vertex %d, outside 0..%d", f, v,
                    mesh.numVertices - 1);
        return err;
      }
    }

  SDTreeParams p = params;
  if (p.maxLevel <= 0) {
    // Room for the middle cuts that bring a cell down to a few faces, and as many again for
    // trims and for cells crowded around shared corners.
    int bits = 0;
    while (bits < 31 && (1 << bits) < mesh.numFaces) ++bits;
    p.maxLevel = 2 * bits + 8;
  }
  const int threads = std::max(1, params.threads);

  std::unique_ptr<SDTree> tree;
  std::unique_ptr<SDTreeLog> buildLog;
  std::unique_ptr<SDTreeWorkerPool> pool;
  const char* failure = nullptr;
  try {
    tree.reset(new SDTree(p, mesh));
    SDFaceList list(p.facesPerBlock), scratch(p.facesPerBlock);
    // One descriptor and one root record per face that a ray can be said to meet.
    tree->faces_.reserve(static_cast<size_t>(mesh.numFaces));
    for (int f = 0; f < mesh.numFaces; ++f) {
      const int32_t* c = mesh.faces + 3 * static_cast<size_t>(f);
      const float* v[3];
      bool finite = true;
      for (int k = 0; k < 3; ++k) {
        v[k] = mesh.vertices + 3 * static_cast<size_t>(c[k]);
        finite = finite && std::isfinite(v[k][0]) && std::isfinite(v[k][1]) &&
                 std::isfinite(v[k][2]);
      }
      if (!finite) continue;
      SDFace d;
      d.index = f;
      for (int k = 0; k < 3; ++k) {
        d.v0[k] = v[0][k];
        d.e1[k] = v[1][k] - v[0][k];
        d.e2[k] = v[2][k] - v[0][k];
      }
      tree->faces_.push_back(d);
    }
    for (SDFace& d : tree->faces_) {
      SDFaceRecord* r = list.append();
      r->face = &d;
      emptyBox6(r->box);
      const int32_t* c = mesh.faces + 3 * static_cast<size_t>(d.index);
      for (int k = 0; k < 3; ++k) addPoint(r->box, mesh.vertices + 3 * static_cast<size_t>(c[k]));
      addBox(tree->rootCell_, r->box);
    }
    const int count = list.count();

    if (log) {
      buildLog.reset(new SDTreeLog(log));
      buildLog->setTotal(count);
    }
    if (threads > 1) {
      pool.reset(new SDTreeWorkerPool(threads));
      if (pool->threads() == 0) pool.reset();
    }
    if (pool) {
      tree->threaded_ = 1;
      tree->pool_ = pool.get();
      tree->workerThreads_ = pool->threads();
      tree->jobCount_ = p.jobCount > 0 ? p.jobCount : 4 * pool->threads();
      for (int j = 0; j < tree->jobCount_; ++j) {
        SDTreeBuildJob* job = new SDTreeBuildJob(p.facesPerBlock);
        job->tree = tree.get();
        job->log = buildLog.get();
        tree->jobs_.push_back(job);
      }
    }

    tree->root_ = tree->newChildPair();
    try {
      tree->build(tree->root_, tree->rootCell_, &list, count, 0, buildLog.get(), &scratch, 0);
    } catch (const char* what) {
      failure = what;
    } catch (const std::bad_alloc&) {
      failure = kOutOfMemory;
    }
    // Every job handed out has raised the pending count before the thread that handed it
    // out lowered its own, so the count stays above 0 until the last job has ended.
    {
      std::unique_lock<std::mutex> g(tree->jobLock_);
      tree->done_.wait(g, [&] { return tree->pending_.load() == 0; });
    }
    pool.reset();
    tree->pool_ = nullptr;
    // The jobs' lists are no longer needed.
    for (SDTreeBuildJob* job : tree->jobs_) delete job;
    tree->jobs_.clear();
    tree->jobCount_ = 0;
    tree->threaded_ = 0;
    if (!tree->failure_.load()) tree->makeTraversalCopy(threads);
  } catch (const char* what) {
    failure = what;
  } catch (const std::bad_alloc&) {
    failure = kOutOfMemory;
  }
  if (!failure && tree) failure = tree->failure_.load();
  if (failure) {
    pool.reset();
    formatError(&err, kWhere, 3, "%s", failure);
    return err;
  }
  *out = tree.release();
  return err;
}

ErrorMsg attachSDTree(MeshVoxel* voxel, const SDTreeParams& params, ProgressLog* log) {
  static const char* const kWhere = "attachSDTree";
  ErrorMsg err;
  MeshChannel* positions = voxel->findChannel(kChannelVertices);
  MeshChannel* faces = voxel->findChannel(kChannelGeometryFaces);
  if (!positions || !faces || positions->elementSize != 12 || faces->elementSize != 12 ||
      positions->numElements > 0x7FFFFFFFu || faces->numElements > 0x7FFFFFFFu) {
    formatError(&err, kWhere, 1, "The voxel has no usable position or face channel");
    return err;
  }
  SDMesh mesh;
  mesh.vertices = static_cast<const float*>(positions->data);
  mesh.numVertices = static_cast<int>(positions->numElements);
  mesh.faces = static_cast<const int32_t*>(faces->data);
  mesh.numFaces = static_cast<int>(faces->numElements);
  SDTree* tree = nullptr;
  err = buildSDTree(mesh, params, log, &tree);
  if (err.failed()) return err;
  if (voxel->tree && voxel->treeDeleter) voxel->treeDeleter(voxel->tree);
  voxel->tree = tree;
  voxel->treeDeleter = [](SDTree* t) { delete t; };
  return err;
}
