// Bounding-volume hierarchy over the boxes of one expanded level; boxes may move linearly
// and are evaluated at each ray's time.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/renderer/primitive.h"
#include "platform/renderer/vector.h"

namespace lrender {

// A static or moving box: base + velocity * t over the time interval [t0, t1].
struct TimedBox {
  LUtils::StaticBox base;
  LUtils::StaticBox velocity;
  float t0 = -3.0e38f;
  float t1 = 3.0e38f;

  static TimedBox fromStatic(const LUtils::StaticBox& b);
  static TimedBox fromMoving(const LUtils::MovingBox& b);
  bool isEmpty() const { return base.isEmpty() || velocity.isEmpty(); }
  // No velocity and no time interval: the box is `base` at every time.
  bool isStatic() const;
  void add(const TimedBox& b);
  LUtils::StaticBox at(float t) const;
};

// Half the surface area of a box: what the cost of tracing through it is judged by.
inline float halfArea(const LUtils::StaticBox& b) {
  const float x = b.max[0] - b.min[0], y = b.max[1] - b.min[1], z = b.max[2] - b.min[2];
  return x * y + y * z + z * x;
}

// What the box tests need of one ray, worked out once per ray and shared by every level.
struct RaySlabs {
  float origin[3];
  float inverse[3];   // 1 / direction
  bool negative[3];   // the direction's sign bit per axis: the slab is entered at its maximum
  float time;
  float lo;           // near end of the searched interval
  double rangeHi;     // far end of the searched interval

  explicit RaySlabs(const LUtils::RayHitRecord& ray);
  // The far end of the search now: the nearer of the range's end and the nearest hit so far.
  float limit(const LUtils::RayHitRecord& ray) const {
    return static_cast<float>(ray.distance < rangeHi ? ray.distance : rangeHi);
  }
};

// Whether the distance interval [t0, t1] that the slab test found in single precision may be
// non-empty. Each distance is off from the exact one by at most a few units in the last place
// (two roundings, and one for the range ends), so an overlap that misses by less than that
// still counts: every box that the exact test keeps is kept.
inline bool keepsInterval(float t0, float t1) {
  if (t0 <= t1) return true;
  const float gap = t0 - t1;
  return gap <= 1e-6f * (std::fabs(t0) + std::fabs(t1)) + 1e-30f && gap < INFINITY;
}

// Slab test of a static box: whether the ray meets it within [ray.lo, hi], and the distance
// at which it enters. A ray parallel to a slab that starts on one of its faces counts as
// inside (the 0 * infinity products are NaN and are passed over).
inline bool hitBox(const float bmin[3], const float bmax[3], const RaySlabs& r, float hi,
                   float& entry) {
  float t0 = r.lo, t1 = hi;
  for (int a = 0; a < 3; ++a) {
    const float nearPlane = r.negative[a] ? bmax[a] : bmin[a];
    const float farPlane = r.negative[a] ? bmin[a] : bmax[a];
    const float n = (nearPlane - r.origin[a]) * r.inverse[a];
    const float f = (farPlane - r.origin[a]) * r.inverse[a];
    if (n > t0) t0 = n;
    if (f < t1) t1 = f;
  }
  entry = t0;
  return keepsInterval(t0, t1);
}

// Hierarchy with one item per leaf, built by the surface area heuristic over binned
// centres. Nodes are compact (32 bytes); the motion of a node's box is kept apart and only
// on levels where some box moves.
class Bvh {
 public:
  struct Node {
    float min[3];
    int32_t index;  // leaf: the item; inner: the left child (the right one follows it)
    float max[3];
    int32_t leaf;   // 1 for a leaf, 0 for an inner node
  };
  struct Motion {
    LUtils::StaticBox velocity;
    float t0, t1;
  };

  // Builds over the non-empty boxes; item numbers are indices into `boxes`.
  void build(const std::vector<TimedBox>& boxes);
  // The same with item number itemOf[i] for box i (several boxes may share an item). Large
  // builds share the subtrees out to up to `threads` threads; the tree is the same whatever
  // the number of threads.
  void build(const std::vector<TimedBox>& boxes, const std::vector<int32_t>& itemOf,
             int threads = 1);
  size_t bytes() const {
    return nodes_.capacity() * sizeof(Node) + motion_.capacity() * sizeof(Motion);
  }
  bool empty() const { return nodes_.empty(); }
  // Calls leaf(item, box) for every leaf, with the leaf's box at time 0.
  template <class Leaf>
  void forEachLeaf(Leaf&& leaf) const {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      const Node& n = nodes_[i];
      if (!n.leaf) continue;
      LUtils::StaticBox box;
      for (int a = 0; a < 3; ++a) {
        box.min[a] = n.min[a];
        box.max[a] = n.max[a];
      }
      leaf(n.index, box);
    }
  }

  // Calls visit(item) for every item whose box the ray meets at its time nearer than the
  // ray's current limit (re-read after every visit), nearest box first; boxes entered beyond
  // the nearest hit found so far are skipped.
  template <class Visit>
  void traverse(const LUtils::RayHitRecord& ray, const RaySlabs& r, Visit&& visit) const {
    if (nodes_.empty()) return;
    struct Pending {
      int32_t node;
      float entry;
    };
    Pending stack[kMaxDepth + 1];
    int sp = 0;
    float hi = r.limit(ray);
    float entry;
    if (!hitNode(0, r, hi, entry)) return;
    int32_t current = 0;
    for (;;) {
      const Node& n = nodes_[current];
      if (n.leaf) {
        visit(n.index);
        hi = r.limit(ray);
      } else {
        float tl = 0.0f, tr = 0.0f;
        const bool left = hitNode(n.index, r, hi, tl);
        const bool right = hitNode(n.index + 1, r, hi, tr);
        if (left && right) {
          // The child entered first is visited first; the other waits with its entry.
          const bool leftFirst = tl <= tr;
          stack[sp++] = {leftFirst ? n.index + 1 : n.index, leftFirst ? tr : tl};
          current = leftFirst ? n.index : n.index + 1;
          continue;
        }
        if (left || right) {
          current = left ? n.index : n.index + 1;
          continue;
        }
      }
      // Next waiting node that is still entered before the limit.
      do {
        if (sp == 0) return;
        --sp;
      } while (!keepsInterval(stack[sp].entry, hi));
      current = stack[sp].node;
    }
  }

 private:
  // Deeper than this the build splits at the median, which bounds the traversal stack.
  static constexpr int kSahDepth = 48;
  static constexpr int kMaxDepth = kSahDepth + 32;

  bool hitNode(int32_t i, const RaySlabs& r, float hi, float& entry) const {
    const Node& n = nodes_[i];
    if (motion_.empty()) return hitBox(n.min, n.max, r, hi, entry);
    const Motion& m = motion_[i];
    if (r.time < m.t0 || r.time > m.t1) return false;
    float bmin[3], bmax[3];
    for (int a = 0; a < 3; ++a) {
      const float lo = m.velocity.min[a] * r.time, up = m.velocity.max[a] * r.time;
      bmin[a] = n.min[a] + (lo < up ? lo : up);
      bmax[a] = n.max[a] + (lo < up ? up : lo);
    }
    return hitBox(bmin, bmax, r, hi, entry);
  }

  struct BuildItem;
  // Fills `node` for items[0, count) and the subtree below it; the subtree's other nodes take
  // the indices from `firstFree` on (2 count - 2 of them). Below this node up to `threads`
  // threads share the work.
  void buildNode(int32_t node, BuildItem* items, int count, const std::vector<TimedBox>& boxes,
                 int depth, int32_t firstFree, int threads);

  std::vector<Node> nodes_;
  std::vector<Motion> motion_;
};

}  // namespace lrender
