/*
 * Holds one map's irradiance samples in a sample store, builds its search tree and gives each
 * sample a radius from its neighbours. setParameters sets the parameters, thread count and
 * per-thread workspaces. Samples come in through addSample, appendSamples, merge or loadAndMerge.
 * prepare then rebuilds the tree, the optional per-id bounding boxes and, at the full stage, the
 * radii. Reader streams and a single writer are registered under mapLock_ so the destructor can
 * detach those still alive.
 */
#include "irradmap/default_map.h"

#include <cmath>
#include <cstring>
#include <new>

#include "base/progress.h"
#include "irradmap/sample_streams.h"

namespace LUtils {

// With radiusMode 3, a full prepare uses the nearest-neighbour rule with 15 neighbours;
// setParameters transforms these values before use.
IrradianceMapParams defaultIrradianceMapParams() {
  IrradianceMapParams p;
  p.param0 = 0.16f;
  p.param1 = 0.5f;
  p.param2 = 0.1f;
  p.param3 = 0.8f;
  p.param4 = 0;
  p.radiusScale = 20;
  p.neighbourCount = 15;
  p.param7 = 1;
  p.param8 = 0;
  p.radiusMode = 3;
  p.param10 = 1;
  p.param11 = 0;
  p.param12 = 1;
  p.param13 = -3;
  p.param14 = 0;
  p.param15 = 0;
  p.param16 = 0;
  p.param17 = 8.0f;  // 2^-param13
  p.param18 = 1.0f;  // 2^-param14
  p.perIdBoxes = 0;
  p.animated = 0;
  p.param21 = 0;
  return p;
}

namespace {

// 2^k as a float: 0 below the smallest and infinity above the largest float.
float powerOfTwo(int64_t k) {
  // Clamping keeps the int cast defined for any k; ldexp then underflows to 0 or overflows to
  // infinity, so k = 3 gives 8 and k = 1000 gives infinity.
  if (k < -1000) k = -1000;
  if (k > 1000) k = 1000;
  return std::ldexp(1.0f, static_cast<int>(k));
}

}  // namespace

// ---- exported functions ----

IrradianceMap* newDefaultIrradianceMap() { return new (std::nothrow) DefaultIrradianceMap(); }

// Only for maps made by newDefaultIrradianceMap, since the pointer is cast back to
// DefaultIrradianceMap.
void deleteDefaultIrradianceMap(IrradianceMap* map) {
  if (!map) return;
  delete static_cast<DefaultIrradianceMap*>(map);
}

// ---------------------------------------------------------------------------------------
DefaultIrradianceMap::DefaultIrradianceMap()
    : params_(defaultIrradianceMapParams()), fileParams_(defaultIrradianceMapParams()) {}

DefaultIrradianceMap::~DefaultIrradianceMap() {
  {
    // Streams may outlive the map: they are detached and fail from then on.
    CritSectionHold hold(mapLock_);
    if (writer_) writer_->detach();
    for (int i = 0; i < readerCount_; ++i) readers_[i]->detach();
  }
  idBoxes_.clear();
  // Only the reader array is freed; the detached reader streams are not deleted here.
  delete[] readers_;
  // The store's destructor destroys the MultiThreadLock and empties both lists.
}

void DefaultIrradianceMap::setParameters(int threadCount, const IrradianceMapParams* params,
                                         int clearSamples) {
  CritSectionHold hold(mapLock_);
  // With params null the transforms below run again on the stored, already transformed values:
  // param1 0.3 becomes 0.7, and 0.3 again on the next call.
  if (params) params_ = *params;
  // Amounts to param0^3.4: the default 0.16 becomes about 0.00197.
  params_.param0 = std::pow(std::pow(params_.param0, 1.7f), 2.0f);
  params_.param1 = 1.0f - params_.param1;
  // The default 0.1 becomes about 0.813.
  params_.param2 = std::pow(params_.param2, 0.09f);
  // 2^-k for any k: the values of integer shifts for |k| <= 30, and defined beyond.
  params_.param17 = powerOfTwo(-static_cast<int64_t>(params_.param13));
  params_.param18 = powerOfTwo(-static_cast<int64_t>(params_.param14));
  if (clearSamples) {
    store_.clearSamples();
    store_.freeNodes();  // per-id boxes stay until the next prepare or freeMem
  }
  // At least one thread; the store is marked multithreaded only for more than one.
  if (threadCount < 1) threadCount = 1;
  store_.threadLock().setThreadCount(threadCount);
  store_.setMultithreaded(threadCount > 1);
  threadCount_ = threadCount;
  // Workspaces depend on both the thread count and the neighbour count, so every call rebuilds
  // them.
  store_.prepareWorkspaces(threadCount_, params_.neighbourCount);
}

void DefaultIrradianceMap::freeMem() {
  store_.clearSamples();
  store_.freeNodes();
  idBoxes_.clear();
}

// Writes three zeros and hands the pointer back; null passes through.
float* DefaultIrradianceMap::reservedVector1(float* result) {
  if (result) result[0] = result[1] = result[2] = 0.0f;
  return result;
}

float* DefaultIrradianceMap::reservedVector2(float* result) {
  if (result) result[0] = result[1] = result[2] = 0.0f;
  return result;
}

const char* DefaultIrradianceMap::getErrorText(int code) {
  switch (code) {
    case kMapOk: return "No error";
    case kMapNoFileName: return "Empty file name";
    case kMapOpenError: return "Error opening file";
    case kMapFormatError: return "File format error";
    case kMapReadError: return "File read error";
    case kMapWriteError: return "File write error";
    default: return "Unknown error";
  }
}

// ---- samples ----

void DefaultIrradianceMap::addSample(const IrradianceSample* sample) {
  if (!sample) return;
  ExclusiveHold hold(store_.threadLock(), store_.multithreaded(), 0);
  store_.appendSample(*sample);
}

void DefaultIrradianceMap::appendSamples(const IrradianceSample* samples, int n) {
  // A zero or negative n returns before touching samples, so samples may then be null.
  if (n <= 0) return;
  ExclusiveHold hold(store_.threadLock(), store_.multithreaded(), 0);
  store_.appendSamples(samples, n);
}

int DefaultIrradianceMap::enumSamples(int start, SampleVisitor* visitor) {
  if (start < 0) start = 0;
  // With no visitor the remaining count is returned, which is negative when start exceeds the
  // sample count.
  if (!visitor) return store_.sampleCount() - start;
  _SequenceBlock<IrradianceSample>::Iterator it(store_.sampleList());
  IrradianceSample* s = it.next();
  for (int i = 0; i < start && s; ++i) s = it.next();
  int calls = 0;
  while (s) {
    ++calls;
    if (!visitor->visit(s)) break;
    s = it.next();
  }
  // Counts every visit call, including the one returning 0: 10 samples from start 3, with a
  // visitor that never stops, give 7.
  return calls;
}

namespace {

// Passes at most a fixed number of visits on, so that a walk never meets the records
// appended while it runs (merging a map into itself).
class LimitedVisitor : public SampleVisitor {
 public:
  LimitedVisitor(SampleVisitor* inner, int limit) : inner_(inner), left_(limit) {}
  int visit(const IrradianceSample* s) override {
    if (left_ <= 0) return 0;
    --left_;
    int r = inner_->visit(s);
    // The visit that uses up the limit returns 0 to stop the walk: with limit 3 the third visit
    // stops it even if the inner visitor would go on.
    return (r && left_ > 0) ? r : 0;
  }

 private:
  SampleVisitor* inner_;
  int left_;
};

}  // namespace

int DefaultIrradianceMap::merge(IrradianceMap* other, ProgressLog* progress) {
  if (!other) return 0;
  // Counted before the walk, so only samples present now are merged, even when other is this map.
  const int total = other->enumSamples(0, nullptr);
  if (progress) {
    progress->setTotal(total);
    progress->setProgress(0);
    progress->beginProgress();
  }
  if (total > 0) {
    SampleMergeVisitor merger(this, progress);
    LimitedVisitor limited(&merger, total);
    other->enumSamples(0, &limited);
    merger.flush();
  }
  if (progress) progress->endProgress();
  return 0;
}

int DefaultIrradianceMap::loadAndMerge(const char* fileName, float timeOffset) {
  if (!fileName) return kMapNoFileName;
  DefaultIrradianceMap* temp = new (std::nothrow) DefaultIrradianceMap();
  // An allocation failure is reported as a read error.
  if (!temp) return kMapReadError;
  int rc;
  try {
    rc = temp->load(fileName, 0, timeOffset);
    // Samples are merged only when the load succeeded. The load's code is returned either way, and
    // the temporary map is deleted on every path, including when an exception passes through.
    if (rc == kMapOk) merge(temp, nullptr);
  } catch (...) {
    delete temp;
    throw;
  }
  delete temp;
  return rc;
}

// ---- stream registry ----

SampleStream* DefaultIrradianceMap::newSampleReader() {
  CritSectionHold hold(mapLock_);
  if (readerCount_ + 1 > readerCapacity_) {
    // The smallest multiple of kReaderGrowth above readerCount_ + 1. If that allocation fails,
    // null is returned and the old array stays.
    const int capacity = ((readerCount_ + 1) / kReaderGrowth + 1) * kReaderGrowth;
    SampleStream** grown = new (std::nothrow) SampleStream*[static_cast<size_t>(capacity)];
    if (!grown) return nullptr;
    for (int i = 0; i < readerCount_; ++i) grown[i] = readers_[i];
    delete[] readers_;
    readers_ = grown;
    readerCapacity_ = capacity;
  }
  SampleReaderStream* r = new (std::nothrow) SampleReaderStream(this);
  // The array may have grown even when the stream cannot be made; the count is unchanged.
  if (!r) return nullptr;
  readers_[readerCount_++] = r;
  return r;
}

void DefaultIrradianceMap::deleteSampleReader(SampleStream* stream) {
  if (!stream) return;
  bool ours = false;
  {
    CritSectionHold hold(mapLock_);
    for (int i = 0; i < readerCount_; ++i) {
      if (readers_[i] == stream) {
        // The last entry fills the gap, so reader order is not kept.
        readers_[i] = readers_[--readerCount_];
        ours = true;
        break;
      }
    }
  }
  // A stream this map did not hand out is not its to delete.
  if (ours) delete stream;
}

SampleStream* DefaultIrradianceMap::newSampleWriter() {
  CritSectionHold hold(mapLock_);
  // Only one writer at a time: a second request gets null until deleteSampleWriter releases the
  // first. It is also null when allocation fails.
  if (writer_) return nullptr;
  writer_ = new (std::nothrow) SampleWriterStream(this);
  return writer_;
}

void DefaultIrradianceMap::deleteSampleWriter(SampleStream* stream) {
  if (!stream) return;
  bool ours = false;
  {
    CritSectionHold hold(mapLock_);
    if (stream == writer_) {
      writer_ = nullptr;
      ours = true;
    }
  }
  if (ours) delete stream;
}

// ---- tree, boxes and radius rules ----

bool DefaultIrradianceMap::idBox(int id, SampleBox* box) const {
  auto it = idBoxes_.find(id);
  if (it == idBoxes_.end()) return false;
  // box may be null, to ask only whether the id has a box.
  if (box) *box = it->second;
  return true;
}

void DefaultIrradianceMap::buildIdBoxes() {
  // Boxes are kept per id actually present; negative ids get none.
  idBoxes_.clear();
  _SequenceBlock<IrradianceSample>::Iterator it(store_.sampleList());
  for (IrradianceSample* s = it.next(); s; s = it.next()) {
    if (s->id < 0) continue;
    // An id's first sample starts from an inverted box, so it sets both corners to its own
    // position.
    auto ins = idBoxes_.emplace(s->id, SampleBox{{1e20f, 1e20f, 1e20f}, {-1e20f, -1e20f, -1e20f}});
    SampleBox& b = ins.first->second;
    for (int a = 0; a < 3; ++a) {
      if (s->position[a] < b.min[a]) b.min[a] = s->position[a];
      if (s->position[a] > b.max[a]) b.max[a] = s->position[a];
    }
  }
}

void DefaultIrradianceMap::prepare(int stage) {
  // The tree is first built over points, since radii are not known yet.
  store_.rebuildTree(BoundMode::Points);
  if (params_.perIdBoxes) buildIdBoxes();
  store_.prepareWorkspaces(threadCount_, params_.neighbourCount);
  // Only the full stage, and only radius modes 2 and 3, go on to compute radii.
  if (stage != kPrepareFull) return;
  const int mode = params_.radiusMode;
  if (mode != 2 && mode != 3) return;
  computeRadii(mode);
  // In mode 2 the new radii become sphere bounds, while mode 3 keeps a point tree; either way the
  // workspaces are rebuilt for the new tree.
  store_.rebuildTree(mode == 2 ? BoundMode::Spheres : BoundMode::Points);
  store_.prepareWorkspaces(threadCount_, params_.neighbourCount);
}

int DefaultIrradianceMap::nearestRule(const IrradianceSample& s, int thread, float* radius2) {
  SampleLookupFilter filter;
  filter.levelLimit = s.level;
  filter.normalRef = s.normal;
  filter.normalThreshold = -2.0f;
  // Without per-id boxes the filter id is 0 and the search covers all of space; with them, a
  // sample whose id has no box also searches all of space.
  filter.id = params_.perIdBoxes ? s.id : 0;
  static const float kAllMin[3] = {-1e20f, -1e20f, -1e20f};
  static const float kAllMax[3] = {1e20f, 1e20f, 1e20f};
  const float* bmin = kAllMin;
  const float* bmax = kAllMax;
  SampleBox box;
  if (params_.perIdBoxes && idBox(s.id, &box)) {
    bmin = box.min;
    bmax = box.max;
  }
  NearestQuery q;
  for (int a = 0; a < 3; ++a) q.position[a] = s.position[a];
  // At least one neighbour is asked for; q.radius2 is read back after the search as the squared
  // radius.
  q.k = params_.neighbourCount < 1 ? 1 : params_.neighbourCount;
  q.radius2 = 1e18f;
  int found = store_.findNearest(thread, q, &filter, bmin, bmax);
  if (radius2) *radius2 = q.radius2;
  return found;
}

int DefaultIrradianceMap::quadrantRule(const IrradianceSample& s, int thread,
                                       float* largestBound) {
  SampleLookupFilter filter;
  filter.levelLimit = s.level;
  filter.normalRef = s.normal;
  filter.normalThreshold = 1e-6f;
  filter.id = params_.perIdBoxes ? s.id : 0;
  // The count rounded up to a multiple of 4, a quarter per quadrant.
  const int64_t k = params_.neighbourCount < 1 ? 1 : params_.neighbourCount;
  // The default 15 gives 4 per quadrant; the count is held as int64 so one near the int limit
  // cannot overflow.
  const int k4 = static_cast<int>((k + 3) / 4);
  QuadrantQuery q;
  q.init(s.position, s.normal, 1.0f, k4);
  int found = store_.findQuadrantNeighbours(thread, q, &filter);
  if (largestBound) {
    float b = q.bound[0];
    for (int i = 1; i < 4; ++i)
      if (q.bound[i] > b) b = q.bound[i];
    *largestBound = b;
  }
  return found;
}

void DefaultIrradianceMap::computeRadii(int mode) {
  _SequenceBlock<IrradianceSample>::Iterator it(store_.sampleList());
  for (IrradianceSample* s = it.next(); s; s = it.next()) {
    if (mode == 2) {
      // Kept as the renderer expects it: a quadrant whose heap never fills keeps its bound of
      // 1e18, so a sample with few neighbours gets a very large radius.
      float b = 0.0f;
      // Only thread 0's workspace is used, so radii are computed on one thread.
      int found = quadrantRule(*s, 0, &b);
      // With radiusScale 20, bound 0.5 and 16 found, the radius is 0.625; a sample with none found
      // keeps its radius.
      if (found > 0) s->radius = static_cast<float>(params_.radiusScale) * b / static_cast<float>(found);
    } else {
      float r2 = 0.0f;
      int found = nearestRule(*s, 0, &r2);
      // r2 of 4 with 16 found gives 0.5.
      if (found > 0) s->radius = std::sqrt(r2 / static_cast<float>(found));
    }
  }
}

}  // namespace LUtils
