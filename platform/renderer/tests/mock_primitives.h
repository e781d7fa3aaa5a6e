// Mock dynamic primitives for the geometry server's tests: groups that expand into eight
// octant groups or into spheres, deterministically from their seed, and record what the
// server does to them.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/renderer/primitive.h"

namespace mock {

using LUtils::MovingBox;
using LUtils::RayHitRecord;
using LUtils::StaticBox;
using LUtils::Vector;

// Scrambles a 64-bit value with an add, then two xor-shift-multiply rounds and a final xor-shift,
// so nearby inputs such as seed and seed + 1 give unrelated outputs; the seeds, radii and centres
// below all come from it.
inline uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}
// Keeps the top 24 bits of the mixed value and scales them by 2^-24, so the result lies in [0, 1):
// the largest, 2^24 - 1, maps just below 1.
inline float unit(uint64_t x) { return static_cast<float>(mix(x) >> 40) * (1.0f / 16777216.0f); }

// Nearest ray parameter of a sphere hit inside the record's range and nearer than its
// distance, or a negative value.
inline double sphereHit(const RayHitRecord& ray, const Vector& c, float r) {
  // Solves |o + t d - c|^2 = r^2 with the half-b form, a t^2 + 2 b t + cc = 0, so the discriminant
  // is b^2 - a cc; for origin (0,0,-5), direction (0,0,1) and a unit sphere at the origin, a = 1,
  // b = -5, cc = 24, disc = 1 and the roots are 4 and 6.
  const double ox = ray.origin.x - c.x, oy = ray.origin.y - c.y, oz = ray.origin.z - c.z;
  const double dx = ray.direction.x, dy = ray.direction.y, dz = ray.direction.z;
  const double a = dx * dx + dy * dy + dz * dz;
  const double b = ox * dx + oy * dy + oz * dz;
  const double cc = ox * ox + oy * oy + oz * oz - double(r) * r;
  const double disc = b * b - a * cc;
  // No real root means a miss, and a zero direction has no defined parameter.
  if (disc < 0 || a == 0) return -1;
  const double lo = std::min(ray.rangeStart, ray.rangeEnd);
  // Capping the range at the record's distance makes a hit count only when it is nearer than one
  // already stored.
  const double hi = std::min(std::max(ray.rangeStart, ray.rangeEnd), ray.distance);
  // The smaller root is tried first, so the entry point wins and the exit point is used only when
  // the entry lies outside the range (for example, with the origin inside the sphere).
  for (double t : {(-b - std::sqrt(disc)) / a, (-b + std::sqrt(disc)) / a})
    if (t > lo && t < hi) return t;
  return -1;
}

// Tracks how many threads are inside enter/leave at once; maxBusy keeps the largest such count
// ever seen.
struct SiblingCounter {
  std::atomic<int> busy{0};
  std::atomic<int> maxBusy{0};
  void enter() {
    const int now = ++busy;
    int seen = maxBusy.load();
    // On failure compare_exchange_weak reloads seen, so the loop ends once maxBusy already holds a
    // value at least as large as now.
    while (now > seen && !maxBusy.compare_exchange_weak(seen, now)) {
    }
    // Yielding while counted widens the window in which a concurrent caller can be counted
    // alongside this one.
    std::this_thread::yield();
  }
  void leave() { --busy; }
};

struct EventLog {
  std::mutex m;
  // Appended under the mutex, so entries from different threads keep the order in which they took
  // the lock.
  std::vector<std::pair<char, const void*>> events;  // 'e' expand, 'c' collapse
  void add(char kind, const void* who) {
    std::lock_guard<std::mutex> lock(m);
    events.push_back({kind, who});
  }
};

class Sphere final : public LUtils::DynamicPrimitive<StaticBox> {
 public:
  Vector centre;
  float radius = 0.1f;
  int id = -1;
  int getId() const override { return id; }
  // Because sphereHit only accepts hits nearer than ray.distance, calls over many spheres leave
  // the record holding the nearest one.
  int intersect(RayHitRecord& ray) const override {
    const double t = sphereHit(ray, centre, radius);
    if (t < 0) return 0;
    ray.distance = t;
    ray.hitPrimitive = this;
    ray.hitId = id;
    return 1;
  }
  void getBBox(StaticBox& b) const override {
    // The box is the cube centre +/- radius on every axis.
    b.init();
    b.add(centre, radius);
  }
  int getBoxFlag() const override { return 1; }
  void splitBBox(int axis, float pos, StaticBox& l, StaticBox& r) const override {
    StaticBox b;
    getBBox(b);
    b.split(axis, pos, l, r);
  }
};

// A sphere moving linearly: centre at time t is base + velocity * t, over times [0, 1].
class MovingSphere final : public LUtils::DynamicPrimitive<MovingBox> {
 public:
  Vector base, velocity;
  float radius = 0.1f;
  int id = -1;
  int intersect(RayHitRecord& ray) const override {
    // Motion is defined only over [0, 1]; rays at other times never hit.
    if (ray.time < 0.0f || ray.time > 1.0f) return 0;
    const double t = sphereHit(ray, base + velocity * ray.time, radius);
    if (t < 0) return 0;
    ray.distance = t;
    ray.hitPrimitive = this;
    ray.hitId = id;
    return 1;
  }
  void getBBox(MovingBox& b) const override {
    b.init();
    // Half 0 holds the box at time 0 and half 1 the single velocity point, so MovingBox::at(t)
    // widens the first by velocity * t.
    b.half[0].add(base, radius);
    b.half[1].add(velocity);
    b.addTime(0.0f, 1.0f);
  }
  int getBoxFlag() const override { return 1; }
  void splitBBox(int code, float pos, MovingBox& l, MovingBox& r) const override {
    MovingBox b;
    getBBox(b);
    b.split(code, pos, l, r);
  }
};

struct LeafSpec {
  Vector centre;
  float radius;
};

// A cube that expands into its eight octants down to `depth`, and at the last level into
// `spheres` spheres placed from its seed.
class Group final : public LUtils::DynamicPrimitive<StaticBox> {
 public:
  struct Shared {
    int depth = 2;
    int spheres = 6;
    // Bytes reported per child by expand and collapse, so matching calls report equal totals.
    int64_t bytesPerChild = 100;
    int64_t collapseBias = 0;      // added to what collapse reports (accounting tests)
    bool notifyFirst = true;       // false: removes children before notifying
    bool removeAll = true;         // false: forgets one child at collapse
    EventLog* log = nullptr;
    // Atomic because groups may expand on several threads at once.
    std::atomic<int64_t> expansions{0};
  };

  // siblings is the parent's childCounter, so all eight octants of one parent count into one
  // SiblingCounter.
  Group(Shared& s, SiblingCounter& siblings, uint64_t seed, int level, Vector lo, float size)
      : shared(s), siblingsOfThis(siblings), seed(seed), level(level), lo(lo), size(size) {}

  // Every sphere below this cube, enumerated without the server.
  void collectLeaves(std::vector<LeafSpec>& out) const {
    // At the leaf level the same sphereSpec values as expand are used, so the list matches what
    // the server builds.
    if (level >= shared.depth) {
      for (int i = 0; i < shared.spheres; ++i) out.push_back(sphereSpec(i));
      return;
    }
    // Builds throwaway octants with the same seeds expand would use; each is destroyed after its
    // recursion. With depth 2, level 0 and 6 spheres this yields 8 * 8 * 6 = 384 leaves.
    for (int o = 0; o < 8; ++o) octant(o)->collectLeaves(out);
  }

  bool expanded() const { return expandedFlag.load(); }
  const std::vector<std::unique_ptr<Group>>& groups() const { return childGroups; }

  int isExpandable() const override { return 1; }
  void getBBox(StaticBox& b) const override {
    b.init();
    b.add(lo);
    b.add(lo + Vector(size, size, size));
  }
  int getBoxFlag() const override { return 1; }
  void splitBBox(int axis, float pos, StaticBox& l, StaticBox& r) const override {
    StaticBox b;
    getBBox(b);
    b.split(axis, pos, l, r);
  }

  int64_t expand(LUtils::DynamicGeometryServer* server, int thread) override {
    siblingsOfThis.enter();
    // The exchange both sets the flag and tells whether it was already set, which marks a second
    // expand without a collapse between.
    if (expandedFlag.exchange(true)) doubleExpand = true;
    // Ids are reserved only on the first expand and reused afterwards, so a group expanded,
    // collapsed and expanded again gives its children the same ids.
    if (firstId < 0) firstId = server->reservePrimitiveIds(childCount());
    int64_t n = 0;
    if (level >= shared.depth) {
      for (int i = 0; i < shared.spheres; ++i) {
        auto s = std::make_unique<Sphere>();
        const LeafSpec leaf = sphereSpec(i);
        s->centre = leaf.centre;
        s->radius = leaf.radius;
        s->id = firstId + i;
        // The group keeps ownership through the unique_ptr; the server receives only the raw
        // pointer.
        server->addChildPrimitive(thread, s.get(), this, s->id);
        spheres.push_back(std::move(s));
        ++n;
      }
    } else {
      for (int o = 0; o < 8; ++o) {
        // Each expand makes new octant objects, so children from an earlier expansion are never
        // reused.
        childGroups.push_back(octant(o));
        server->addChildPrimitive(thread, childGroups.back().get(), this, firstId + o);
        ++n;
      }
    }
    ++shared.expansions;
    if (shared.log) shared.log->add('e', this);
    siblingsOfThis.leave();
    // For eight octants and 100 bytes per child this reports 800.
    return n * shared.bytesPerChild;
  }

  int64_t collapse(LUtils::DynamicGeometryServer* server, int thread) override {
    siblingsOfThis.enter();
    // A collapse of a group that is not expanded sets doubleCollapse.
    if (!expandedFlag.exchange(false)) doubleCollapse = true;
    if (shared.log) shared.log->add('c', this);
    for (auto& g : childGroups)
      if (g->expanded()) childExpandedAtCollapse = true;
    int64_t n = 0;
    std::vector<LUtils::GenericPrimitive*> kids;
    // Spheres come before groups, so with removeAll false the last child group (or last sphere) is
    // the one left unremoved.
    for (auto& s : spheres) kids.push_back(s.get());
    for (auto& g : childGroups) kids.push_back(g.get());
    const size_t removeCount = shared.removeAll ? kids.size() : kids.size() - 1;
    for (size_t i = 0; i < removeCount; ++i) server->removeChildPrimitive(thread, kids[i]);
    // The count covers every child even when one was not removed, so the reported bytes still
    // match expand, plus collapseBias.
    n = static_cast<int64_t>(kids.size());
    // Clearing destroys the children, so the server must not use them after this call.
    spheres.clear();
    childGroups.clear();
    siblingsOfThis.leave();
    return n * shared.bytesPerChild + shared.collapseBias;
  }

  int64_t collapseResource(void* ignored, int thread, LUtils::DynamicGeometryServer* server) override {
    // With notifyFirst false the order is reversed: the children are removed and destroyed before
    // notifyCollapse is called.
    if (shared.notifyFirst) return DynamicPrimitive::collapseResource(ignored, thread, server);
    const int64_t r = collapse(server, thread);
    server->notifyCollapse(thread, this);
    return r;
  }

  // Plain bools set by expand and collapse for tests to inspect after the threads are done.
  bool doubleExpand = false, doubleCollapse = false, childExpandedAtCollapse = false;
  // Handed to each octant through a const_cast, since octant is const.
  SiblingCounter childCounter;  // shared by this group's children

 private:
  int childCount() const { return level >= shared.depth ? shared.spheres : 8; }
  LeafSpec sphereSpec(int i) const {
    // Mixing seed * 31 + i gives each sphere of a group its own value; s + 1 to s + 3 feed the
    // three centre coordinates.
    const uint64_t s = mix(seed * 31 + i);
    // The radius lies in [0.05, 0.15) of the cube's size.
    const float r = size * (0.05f + 0.1f * unit(s));
    Vector c;
    // The centre is placed in [lo + r, lo + size - r) per axis, so the sphere stays inside the
    // cube; with size 1 and r 0.1 that is [lo + 0.1, lo + 0.9).
    for (int a = 0; a < 3; ++a) c[a] = lo[a] + r + (size - 2 * r) * unit(s + 1 + a);
    return {c, r};
  }
  std::unique_ptr<Group> octant(int o) const {
    const float h = size * 0.5f;
    // Bits 0, 1 and 2 of o select the upper half in x, y and z; o = 5 gives the offset (h, 0, h).
    const Vector l = lo + Vector((o & 1) ? h : 0.0f, (o & 2) ? h : 0.0f, (o & 4) ? h : 0.0f);
    return std::make_unique<Group>(shared, const_cast<SiblingCounter&>(childCounter),
                                   mix(seed * 8 + o + 1), level + 1, l, h);
  }

  Shared& shared;
  SiblingCounter& siblingsOfThis;
  uint64_t seed;
  int level;
  Vector lo;
  float size;
  // -1 until the first expand reserves the ids.
  int firstId = -1;
  std::atomic<bool> expandedFlag{false};
  std::vector<std::unique_ptr<Sphere>> spheres;
  std::vector<std::unique_ptr<Group>> childGroups;
};

// Brute-force nearest hit over a list of spheres; returns the index or -1.
inline int bruteForce(const std::vector<LeafSpec>& leaves, RayHitRecord ray, double* distance) {
  // ray is a copy: each hit lowers its distance, so a later sphere counts only when nearer and
  // best ends on the nearest; the caller's record is untouched.
  int best = -1;
  for (size_t i = 0; i < leaves.size(); ++i) {
    const double t = sphereHit(ray, leaves[i].centre, leaves[i].radius);
    if (t >= 0) {
      ray.distance = t;
      best = static_cast<int>(i);
    }
  }
  *distance = ray.distance;
  // With no hit, distance receives the record's starting distance and -1 is returned.
  return best;
}

}  // namespace mock
