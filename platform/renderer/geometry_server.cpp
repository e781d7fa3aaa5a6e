#include "platform/renderer/geometry_server.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/renderer/bvh.h"

namespace lrender {

using LUtils::GenericPrimitive;
using LUtils::MovingBox;
using LUtils::StaticBox;

struct ChildBoxJob;

struct GeometryServer::Node {
  // What tracing reads first.
  GenericPrimitive* prim = nullptr;
  std::atomic<Expansion*> expansion{nullptr};
  std::atomic<uint64_t> lastUse{0};
  bool expandable = false;
  bool removed = false;
  int id = -1;
  int key = 0;
  LUtils::DynamicPrimitive<StaticBox>* staticPrim = nullptr;
  LUtils::DynamicPrimitive<MovingBox>* movingPrim = nullptr;
  TimedBox box;
  int64_t bytes = 0;  // what the expansion reported
  // While a thread finishes this node's expansion (under the owner's child lock): set, and
  // the children's box queries that waiting threads may take a share of.
  bool building = false;
  ChildBoxJob* job = nullptr;
};

// The children of one expanded primitive (or the registered top level) and their hierarchy.
struct GeometryServer::Expansion {
  std::mutex childLock;  // held while a child is expanded or collapsed
  std::condition_variable childDone;  // a child's expansion was published
  std::vector<Node*> nodes;
  std::unique_ptr<Node[]> storage;  // the children of an expanded primitive, as in nodes
  Bvh bvh;  // over the children's boxes or pieces of them; items are indices into nodes
  size_t removeCursor = 0;
  int depth = 0;  // 0 for the registered top level
  Expansion* up = nullptr;  // the level this one's owner is a child of
  // Set when a child of this level or of a level below it expanded or collapsed since the
  // last walk for flat hierarchies (which passes over unchanged levels); set on every level
  // above a set one.
  std::atomic<bool> changed{true};

  // Sets `changed` here and on the levels above.
  void markChanged() {
    for (Expansion* e = this; e && !e->changed.load(std::memory_order_relaxed); e = e->up)
      e->changed.store(true, std::memory_order_relaxed);
  }

  // Built at safe points when the expanded children hold only leaves: those leaves stand in
  // the flat hierarchy in place of their owners, so rays go through one level less. An item
  // is a child and, when it stands for one of the child's leaves, that leaf's primitive.
  struct FlatItem {
    Node* child;
    GenericPrimitive* leaf;
  };
  Bvh flat;
  std::vector<FlatItem> flatItems;
  int64_t changes = 0;       // expansions and collapses of children (under childLock)
  int64_t flatChanges = -1;  // `changes` when the flat hierarchy was built; -1: none

  size_t flatBytes() const { return flat.bytes() + flatItems.capacity() * sizeof(FlatItem); }
  size_t bytes() const {
    return sizeof(Expansion) + nodes.capacity() * sizeof(Node*) +
           (storage ? nodes.size() * sizeof(Node) : 0) + bvh.bytes() + flatBytes();
  }
};

namespace {

struct PendingChild {
  GenericPrimitive* child;
  int id;
};

}  // namespace

// The box queries of the children that one expansion registered: any thread that waits for
// that expansion takes children from `next` on. `helpers` counts the threads working on it
// besides the expanding one, which waits for them before the job goes away.
struct ChildBoxJob {
  const std::vector<PendingChild>* pending = nullptr;
  GeometryServer::Node* out = nullptr;
  size_t count = 0;
  std::atomic<size_t> next{0};
  std::atomic<int> helpers{0};
  std::atomic<bool> failed{false};
};

namespace {

int64_t nanosSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

struct ExpandContext {
  const GeometryServer* server;
  GeometryServer::Node* node;
  std::vector<PendingChild> pending;
};

struct CollapseContext {
  const GeometryServer* server;
  GeometryServer::Node* node;
  GeometryServer::Expansion* expansion;
  bool notified;
  size_t removed;
};

thread_local ExpandContext* tExpand = nullptr;
thread_local CollapseContext* tCollapse = nullptr;

void atomicMax(std::atomic<int64_t>& target, int64_t value) {
  int64_t seen = target.load(std::memory_order_relaxed);
  while (value > seen && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// Cuts the box of an expandable static child into at most 2^depth pieces with its own split
// boxes, halving each piece across its longest side while that makes the two halves
// clearly smaller than the whole (a long thin slanted strand has a roomy box that the
// pieces follow much more closely). Pieces never lose any of the child: each split box
// holds the child's part on its side.
constexpr int kPieceDepth = 2;  // at most four pieces per child

void cutBox(const LUtils::DynamicPrimitive<StaticBox>& prim, const StaticBox& box, int depth,
            std::vector<StaticBox>& pieces) {
  if (depth > 0) {
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (box.max[a] - box.min[a] > box.max[axis] - box.min[axis]) axis = a;
    const float position = 0.5f * box.min[axis] + 0.5f * box.max[axis];
    StaticBox left, right;
    prim.splitBBox(axis, position, left, right);
    // Keep each half inside the piece (the primitive bounds its whole part on that side).
    for (int a = 0; a < 3; ++a) {
      left.min[a] = std::max(left.min[a], box.min[a]);
      left.max[a] = std::min(left.max[a], box.max[a]);
      right.min[a] = std::max(right.min[a], box.min[a]);
      right.max[a] = std::min(right.max[a], box.max[a]);
    }
    // (Two empty halves would lose the child: the whole box stays then.)
    const bool oneSide = left.isEmpty() != right.isEmpty();
    if (oneSide || (!left.isEmpty() && halfArea(left) + halfArea(right) < 0.7f * halfArea(box))) {
      if (!left.isEmpty()) cutBox(prim, left, depth - 1, pieces);
      if (!right.isEmpty()) cutBox(prim, right, depth - 1, pieces);
      return;
    }
  }
  pieces.push_back(box);
}

// The boxes by which a child of a level at `depth` stands in the level's flat hierarchy, all
// with item number `item`. Expandable static children below the second level are traced
// through pieces of their box. (The registered primitives and their children are few and
// large, and splitting their boxes can cost as much as expanding them.) The ordinary
// hierarchy built when a level expands takes the whole boxes: cutting takes three more
// split boxes per child and four times the items to build over, which costs more than it
// saves before the rays have come back often enough to reach a safe point.
void addFlatChildBoxes(const GeometryServer::Node& c, int depth, int32_t item,
                       std::vector<TimedBox>& boxes, std::vector<int32_t>& itemOf) {
  std::vector<StaticBox> pieces;
  if (depth >= 2 && c.expandable && c.staticPrim && !c.box.isEmpty())
    cutBox(*c.staticPrim, c.box.base, kPieceDepth, pieces);
  if (pieces.empty()) {
    boxes.push_back(c.box);
    itemOf.push_back(item);
  }
  for (const StaticBox& piece : pieces) {
    boxes.push_back(TimedBox::fromStatic(piece));
    itemOf.push_back(item);
  }
}

uint64_t nextRandom(uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

}  // namespace

// Fills a node's primitive pointers and box from a registered primitive. Returns false when
// the primitive is not a dynamic primitive of either box type.
static bool describe(GeometryServer::Node& node, GenericPrimitive* prim) {
  node.prim = prim;
  node.expandable = prim->isExpandable() != 0;
  if (auto* s = dynamic_cast<LUtils::DynamicPrimitive<StaticBox>*>(prim)) {
    node.staticPrim = s;
    StaticBox b;
    s->getBBox(b);
    node.box = TimedBox::fromStatic(b);
    return true;
  }
  if (auto* m = dynamic_cast<LUtils::DynamicPrimitive<MovingBox>*>(prim)) {
    node.movingPrim = m;
    MovingBox b;
    m->getBBox(b);
    node.box = TimedBox::fromMoving(b);
    return true;
  }
  node.box = TimedBox::fromStatic(StaticBox());
  return false;
}

GeometryServer::GeometryServer(const ServerOptions& options)
    : options_(options),
      stampUse_(options.memoryBudget != INT64_MAX),
      root_(new Expansion),
      rng_(options.seed ? options.seed : 1) {}

GeometryServer::~GeometryServer() { collapseAll(); }

int GeometryServer::registrationKey() { return nextKey_.fetch_add(1); }

void GeometryServer::addStaticPrimitive(LUtils::DynamicPrimitive<StaticBox>* primitive, int,
                                        int key) {
  addTopLevel(primitive, false, key);
}

void GeometryServer::addMovingPrimitive(LUtils::DynamicPrimitive<MovingBox>* primitive, int,
                                        int key) {
  addTopLevel(primitive, true, key);
}

void GeometryServer::addTopLevel(GenericPrimitive* primitive, bool, int key) {
  if (!primitive) {
    protocolError("a null primitive was registered");
    return;
  }
  std::unique_ptr<Node> node(new Node);
  describe(*node, primitive);
  node->key = key;
  node->id = reservePrimitiveIds(1);
  serverBytes_ += sizeof(Node);
  topLevel_.push_back(std::move(node));
  rootDirty_ = true;
}

void GeometryServer::removeRegistration(int key) {
  for (auto& n : topLevel_)
    if (n->key == key) collapseSubtree(*n, *root_, 0);
  const size_t before = topLevel_.size();
  topLevel_.erase(std::remove_if(topLevel_.begin(), topLevel_.end(),
                                 [key](const std::unique_ptr<Node>& n) { return n->key == key; }),
                  topLevel_.end());
  serverBytes_ -= static_cast<int64_t>((before - topLevel_.size()) * sizeof(Node));
  rootDirty_ = true;
}

void GeometryServer::clear() {
  collapseAll();
  serverBytes_ -= static_cast<int64_t>(topLevel_.size() * sizeof(Node));
  topLevel_.clear();
  rootDirty_ = true;
}

void GeometryServer::ensureRoot() {
  if (!rootDirty_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(rootMutex_);
  if (!rootDirty_.load(std::memory_order_relaxed)) return;
  serverBytes_ -= static_cast<int64_t>(root_->bytes());
  root_->nodes.clear();
  std::vector<TimedBox> boxes;
  for (auto& n : topLevel_) {
    root_->nodes.push_back(n.get());
    boxes.push_back(n->box);
  }
  root_->bvh.build(boxes);
  serverBytes_ += static_cast<int64_t>(root_->bytes());
  rootDirty_.store(false, std::memory_order_release);
}

int GeometryServer::reservePrimitiveIds(int count) {
  if (count < 0) {
    std::fprintf(stderr, "[GeometryServer::reservePrimitiveIds] negative id count %d\n", count);
    std::abort();
  }
  const int64_t first = nextId_.fetch_add(count);
  if (first + count > static_cast<int64_t>(INT_MAX) + 1) {
    std::fprintf(stderr,
                 "[GeometryServer::reservePrimitiveIds] primitive id space exhausted: %d ids "
                 "asked at id %lld\n",
                 count, static_cast<long long>(first));
    std::abort();
  }
  return static_cast<int>(first);
}

void GeometryServer::setNextPrimitiveId(int64_t next) { nextId_ = next; }

void GeometryServer::protocolError(const std::string& message) {
  ++errors_;
  std::lock_guard<std::mutex> lock(errorMutex_);
  if (errorMessages_.size() < 100) errorMessages_.push_back(message);
  std::fprintf(stderr, "[GeometryServer] %s\n", message.c_str());
}

std::vector<std::string> GeometryServer::protocolErrorMessages() const {
  std::lock_guard<std::mutex> lock(errorMutex_);
  return errorMessages_;
}

void GeometryServer::addChildPrimitive(int, GenericPrimitive* child, GenericPrimitive* owner,
                                       int id) {
  ExpandContext* ctx = tExpand;
  if (!ctx || ctx->server != this) {
    protocolError("addChildPrimitive outside an expansion");
    return;
  }
  if (owner != ctx->node->prim) {
    protocolError("addChildPrimitive names an owner other than the primitive being expanded");
    return;
  }
  if (!child) {
    protocolError("addChildPrimitive with a null child");
    return;
  }
  if (id < 0 || id >= nextId_.load()) {
    protocolError("addChildPrimitive with id " + std::to_string(id) + " that was never reserved");
  }
  child->setOwner(owner);
  ctx->pending.push_back({child, id});
}

void GeometryServer::notifyCollapse(int, LUtils::Resource* primitive) {
  CollapseContext* ctx = tCollapse;
  if (!ctx || ctx->server != this ||
      primitive != static_cast<LUtils::Resource*>(ctx->node->prim)) {
    protocolError("notifyCollapse outside the collapse of that primitive");
    return;
  }
  if (ctx->removed > 0) protocolError("notifyCollapse after children were removed");
  ctx->notified = true;
}

void GeometryServer::removeChildPrimitive(int, GenericPrimitive* child) {
  CollapseContext* ctx = tCollapse;
  if (!ctx || ctx->server != this) {
    protocolError("removeChildPrimitive outside a collapse");
    return;
  }
  if (!ctx->notified) protocolError("removeChildPrimitive before notifyCollapse");
  Expansion& x = *ctx->expansion;
  const size_t n = x.nodes.size();
  for (size_t k = 0; k < n; ++k) {
    const size_t i = (x.removeCursor + k) % n;
    Node& c = *x.nodes[i];
    if (c.prim != child || c.removed) continue;
    if (c.expansion.load()) protocolError("a child was removed while still expanded");
    c.removed = true;
    x.removeCursor = i + 1;
    ++ctx->removed;
    return;
  }
  protocolError("removeChildPrimitive of a primitive that is not a registered child");
}

// Describes the children of a job from its `next` on, until none is left.
static void runChildBoxJob(ChildBoxJob& job) {
  for (size_t i; (i = job.next.fetch_add(1, std::memory_order_relaxed)) < job.count;)
    if (!describe(job.out[i], (*job.pending)[i].child)) job.failed.store(true, std::memory_order_relaxed);
}

// Only the primitive's expand call runs under the owner's child lock. The boxes of the fresh
// children and their hierarchy are made after the lock is let go, so a sibling may expand
// meanwhile; threads that want this same node take a share of the box queries (a fur face's
// box generates all its hairs) and then wait for the expansion to be published.
GeometryServer::Expansion* GeometryServer::ensureExpanded(Node& node, Expansion& parent,
                                                          int threadIndex) {
  Expansion* x = node.expansion.load(std::memory_order_acquire);
  if (x) return x;
  const auto waitStart = std::chrono::steady_clock::now();
  int64_t helped = 0;  // of the time since, spent on another thread's box queries
  std::unique_lock<std::mutex> lock(parent.childLock);
  for (;;) {
    x = node.expansion.load(std::memory_order_acquire);
    if (x || !node.building) break;
    ChildBoxJob* job = node.job;
    if (job && job->next.load(std::memory_order_relaxed) < job->count) {
      job->helpers.fetch_add(1);
      lock.unlock();
      const auto helpStart = std::chrono::steady_clock::now();
      runChildBoxJob(*job);
      helped += nanosSince(helpStart);
      job->helpers.fetch_sub(1);  // the job may be gone from here on
      lock.lock();
      continue;
    }
    parent.childDone.wait(lock);
  }
  waitNanos_ += nanosSince(waitStart) - helped;
  childBoxNanos_ += helped;
  if (x) return x;

  const auto expandStart = std::chrono::steady_clock::now();
  ExpandContext ctx{this, &node, {}};
  ExpandContext* outer = tExpand;
  tExpand = &ctx;
  const int64_t bytes = node.prim->expandResource(nullptr, threadIndex, this);
  tExpand = outer;
  expandNanos_ += nanosSince(expandStart);

  const auto boxStart = std::chrono::steady_clock::now();
  std::unique_ptr<Expansion> e(new Expansion);
  e->depth = parent.depth + 1;
  e->up = &parent;
  const size_t n = ctx.pending.size();
  e->storage.reset(new Node[n]);
  e->nodes.resize(n);
  ChildBoxJob job;
  job.pending = &ctx.pending;
  job.out = e->storage.get();
  job.count = n;
  node.building = true;
  node.job = &job;
  lock.unlock();

  runChildBoxJob(job);
  lock.lock();
  node.job = nullptr;  // no thread joins from here on
  lock.unlock();
  while (job.helpers.load() > 0) std::this_thread::yield();
  if (job.failed.load()) protocolError("a child that is not a dynamic primitive was registered");
  std::vector<TimedBox> boxes;
  boxes.reserve(n);
  const uint64_t pass = pass_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < n; ++i) {
    Node& c = e->storage[i];
    c.id = ctx.pending[i].id;
    c.lastUse.store(pass, std::memory_order_relaxed);
    e->nodes[i] = &c;
    boxes.push_back(c.box);
  }
  e->bvh.build(boxes);
  childBoxNanos_ += nanosSince(boxStart);

  lock.lock();
  node.bytes = bytes;
  ++parent.changes;
  parent.markChanged();
  atomicMax(peakBytes_, reportedBytes_.fetch_add(bytes) + bytes);
  serverBytes_ += static_cast<int64_t>(e->bytes());
  liveChildren_ += static_cast<int64_t>(n);
  ++expansions_;
  x = e.release();
  node.building = false;
  node.expansion.store(x, std::memory_order_release);
  lock.unlock();
  parent.childDone.notify_all();
  return x;
}

bool GeometryServer::trace(LUtils::RayHitRecord& ray, int threadIndex) {
  ensureRoot();
  const RaySlabs slabs(ray);
  return traverse(*root_, ray, slabs, threadIndex);
}

// The hierarchy's leaves are the children's boxes or pieces of them, so a visited child is
// one whose box the ray meets. A child cut into pieces may be visited more than once; its
// hits are then found again at the same distance and not taken twice.
bool GeometryServer::traverse(Expansion& level, LUtils::RayHitRecord& ray, const RaySlabs& slabs,
                              int threadIndex) {
  const uint64_t pass = pass_.load(std::memory_order_relaxed);
  bool hit = false;
  // Use stamps are read only by the trimming to a budget, and only on expanded primitives.
  // Every stamp written makes the other threads that read that node miss their cache, so
  // none is written where none will be read.
  const bool stamp = stampUse_;
  auto touch = [&](Node& c) {
    if (stamp && c.lastUse.load(std::memory_order_relaxed) != pass)
      c.lastUse.store(pass, std::memory_order_relaxed);
  };
  auto visitChild = [&](Node& c) {
    if (c.expandable) {
      touch(c);
      if (Expansion* x = ensureExpanded(c, level, threadIndex))
        if (traverse(*x, ray, slabs, threadIndex)) hit = true;
    } else if (c.prim->intersect(ray)) {
      hit = true;
    }
  };
  if (!level.flat.empty()) {
    level.flat.traverse(ray, slabs, [&](int32_t item) {
      const Expansion::FlatItem& f = level.flatItems[static_cast<size_t>(item)];
      if (!f.leaf) {
        visitChild(*f.child);
        return;
      }
      touch(*f.child);
      if (f.leaf->intersect(ray)) hit = true;
    });
  } else {
    level.bvh.traverse(ray, slabs, [&](int32_t item) {
      visitChild(level.storage ? level.storage[item] : *level.nodes[item]);
    });
  }
  return hit;
}

void GeometryServer::dropFlat(Expansion& level) {
  serverBytes_ -= static_cast<int64_t>(level.flatBytes());
  level.flat = Bvh();
  level.flatItems = std::vector<Expansion::FlatItem>();
  level.flatChanges = -1;
}

int GeometryServer::buildThreads() const {
  if (options_.buildThreads > 0) return options_.buildThreads;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Items of a level's flat hierarchy: its children not expanded and the children of those that are.
static size_t flatItemCount(const GeometryServer::Expansion& level) {
  size_t items = 0;
  for (const GeometryServer::Node* c : level.nodes) {
    const GeometryServer::Expansion* x = c->expansion.load(std::memory_order_relaxed);
    items += x ? x->nodes.size() : 1;
  }
  return items;
}

void GeometryServer::flatten(Expansion& root) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<Expansion*> levels;
  findFlatLevels(root, levels);
  if (levels.empty()) return;
  const int threads = buildThreads();
  // Large levels one after another, each on all the build threads; the others are built apart
  // from each other (each reads only its own children), so they share the threads.
  constexpr size_t kLargeLevel = 16384;
  std::vector<Expansion*> small;
  size_t items = 0;
  for (Expansion* x : levels) {
    const size_t n = flatItemCount(*x);
    if (n >= kLargeLevel && threads > 1) {
      buildFlat(*x, threads);
    } else {
      small.push_back(x);
      items += n;
    }
  }
  // An item costs a few microseconds (an unexpanded child's box is cut with the primitive's
  // split boxes), a thread some tens: a thread per few hundred items. Every thread that traces
  // waits for this, so building it on one thread would bound how far rendering scales.
  constexpr size_t kItemsPerWorker = 256;
  const size_t workers =
      std::min<size_t>({small.size(), static_cast<size_t>(threads), items / kItemsPerWorker + 1});
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < small.size();) buildFlat(*small[i], 1);
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < workers; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  flatNanos_ += nanosSince(start);
}

void GeometryServer::findFlatLevels(Expansion& level, std::vector<Expansion*>& levels) {
  // A level where nothing changed since the last walk has, nor has any level below it, a flat
  // hierarchy to build: the last walk built those that were due.
  if (!level.changed.load(std::memory_order_relaxed)) return;
  level.changed.store(false, std::memory_order_relaxed);
  // Only static geometry: a moving primitive may report a hit nearer than where it tests
  // the ray against the nearest hit so far (a moving hair does), and then which of two
  // overlapping hits is kept depends on the order of the visits. That order must not change
  // with what happened to be expanded at a safe point.
  bool anyExpanded = false, onlyStaticLeaves = true;
  for (Node* c : level.nodes) {
    if (c->movingPrim) onlyStaticLeaves = false;
    if (Expansion* x = c->expansion.load(std::memory_order_relaxed)) {
      anyExpanded = true;
      findFlatLevels(*x, levels);
      for (Node* g : x->nodes)
        if (g->expandable || g->movingPrim) onlyStaticLeaves = false;
    }
  }
  if (level.depth == 0 || !anyExpanded || !onlyStaticLeaves) return;
  // A flat hierarchy stays right while children only expand (they are then reached through
  // their owner as before), so it is built again only when a good part of them did.
  const int64_t expandedSince = level.changes - level.flatChanges;
  if (level.flatChanges >= 0 && expandedSince * 8 < static_cast<int64_t>(level.nodes.size()))
    return;
  levels.push_back(&level);
}

void GeometryServer::buildFlat(Expansion& level, int threads) {
  dropFlat(level);
  std::vector<TimedBox> boxes;
  std::vector<int32_t> itemOf;
  // Children that are not expanded stand as pieces of their boxes (all static here).
  for (Node* c : level.nodes) {
    if (c->expansion.load(std::memory_order_relaxed)) continue;
    addFlatChildBoxes(*c, level.depth, static_cast<int32_t>(level.flatItems.size()), boxes, itemOf);
    level.flatItems.push_back({c, nullptr});
  }
  for (Node* c : level.nodes) {
    const Expansion* x = c->expansion.load(std::memory_order_relaxed);
    if (!x) continue;
    for (Node* g : x->nodes) {
      boxes.push_back(g->box);
      itemOf.push_back(static_cast<int32_t>(level.flatItems.size()));
      level.flatItems.push_back({c, g->prim});
    }
  }
  level.flat.build(boxes, itemOf, threads);
  level.flatChanges = level.changes;
  serverBytes_ += static_cast<int64_t>(level.flatBytes());
}

int64_t GeometryServer::collapseNode(Node& node, Expansion& parent, int threadIndex) {
  Expansion* x = node.expansion.load(std::memory_order_acquire);
  if (!x) return 0;
  std::lock_guard<std::mutex> lock(parent.childLock);
  // The parent's flat hierarchy may name this child's children.
  ++parent.changes;
  parent.markChanged();
  if (!parent.flat.empty()) dropFlat(parent);
  CollapseContext ctx{this, &node, x, false, 0};
  CollapseContext* outer = tCollapse;
  tCollapse = &ctx;
  x->removeCursor = 0;
  const int64_t freed = node.prim->collapseResource(nullptr, threadIndex, this);
  tCollapse = outer;
  if (!ctx.notified) protocolError("a collapse did not call notifyCollapse");
  if (ctx.removed != x->nodes.size())
    protocolError("a collapse removed " + std::to_string(ctx.removed) + " of " +
                  std::to_string(x->nodes.size()) + " children");
  if (freed != node.bytes) ++mismatches_;
  reportedBytes_ -= freed;
  serverBytes_ -= static_cast<int64_t>(x->bytes());
  liveChildren_ -= static_cast<int64_t>(x->nodes.size());
  ++collapses_;
  node.expansion.store(nullptr, std::memory_order_release);
  node.bytes = 0;
  delete x;
  return freed;
}

void GeometryServer::collapseSubtree(Node& node, Expansion& parent, int threadIndex) {
  Expansion* x = node.expansion.load(std::memory_order_acquire);
  if (!x) return;
  for (Node* c : x->nodes) collapseSubtree(*c, *x, threadIndex);
  collapseNode(node, parent, threadIndex);
}

void GeometryServer::collapseAll() {
  ensureRoot();
  for (auto& n : topLevel_) collapseSubtree(*n, *root_, 0);
}

void GeometryServer::hostileWalk(Node& node, Expansion& parent, bool force) {
  Expansion* x = node.expansion.load(std::memory_order_acquire);
  if (!x) return;
  const double r = static_cast<double>(nextRandom(rng_) >> 11) * (1.0 / 9007199254740992.0);
  const bool collapse = force || r < options_.hostileFraction;
  for (Node* c : x->nodes) hostileWalk(*c, *x, collapse);
  if (collapse) collapseNode(node, parent, 0);
}

void GeometryServer::trimToBudget() {
  struct Candidate {
    Node* node;
    Expansion* parent;
    uint64_t lastUse;
  };
  while (reportedBytes_.load() > options_.memoryBudget) {
    // The frontier: expanded primitives none of whose children is expanded. Collapsing one
    // of them never touches another.
    std::vector<Candidate> frontier;
    std::vector<std::pair<Node*, Expansion*>> stack;
    for (Node* n : root_->nodes) stack.push_back({n, root_.get()});
    while (!stack.empty()) {
      auto [n, parent] = stack.back();
      stack.pop_back();
      Expansion* x = n->expansion.load();
      if (!x) continue;
      bool leafLevel = true;
      for (Node* c : x->nodes)
        if (c->expansion.load()) {
          leafLevel = false;
          stack.push_back({c, x});
        }
      if (leafLevel) frontier.push_back({n, parent, n->lastUse.load()});
    }
    if (frontier.empty()) break;
    std::sort(frontier.begin(), frontier.end(),
              [](const Candidate& a, const Candidate& b) { return a.lastUse < b.lastUse; });
    for (const Candidate& c : frontier) {
      if (reportedBytes_.load() <= options_.memoryBudget) break;
      collapseNode(*c.node, *c.parent, 0);
    }
  }
}

void GeometryServer::safePoint() {
  ensureRoot();
  if (options_.hostile)
    for (Node* n : root_->nodes) hostileWalk(*n, *root_, false);
  trimToBudget();
  flatten(*root_);
  pass_.fetch_add(1, std::memory_order_relaxed);
}

StaticBox GeometryServer::sceneBox(float time) const {
  StaticBox box;
  for (const auto& n : topLevel_)
    if (!n->box.isEmpty()) box.add(n->box.at(time));
  return box;
}

ServerStats GeometryServer::stats() const {
  ServerStats s;
  s.expansions = expansions_.load();
  s.collapses = collapses_.load();
  s.reportedBytes = reportedBytes_.load();
  s.peakReportedBytes = peakBytes_.load();
  s.serverBytes = serverBytes_.load();
  s.liveChildren = liveChildren_.load();
  s.accountingMismatches = mismatches_.load();
  s.protocolErrors = errors_.load();
  s.expandSeconds = static_cast<double>(expandNanos_.load()) * 1e-9;
  s.childBoxSeconds = static_cast<double>(childBoxNanos_.load()) * 1e-9;
  s.waitSeconds = static_cast<double>(waitNanos_.load()) * 1e-9;
  s.flatSeconds = static_cast<double>(flatNanos_.load()) * 1e-9;
  return s;
}

}  // namespace lrender
