// Bounding-volume hierarchy over the boxes of one expanded level; boxes may move linearly
// and are evaluated at each ray's time.
#pragma once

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
  void add(const TimedBox& b);
  LUtils::StaticBox at(float t) const;
  // Whether the ray meets the box at its time within the distances [lo, hi].
  bool hit(const LUtils::Vector& origin, const LUtils::Vector& invDir, float time, double lo,
           double hi) const;
};

class Bvh {
 public:
  struct Node {
    TimedBox box;
    int32_t first;  // leaf: first item; inner: index of the left child (right = first + 1)
    int16_t count;  // leaf: item count; inner: 0
    int16_t axis;
  };

  // Builds over the non-empty boxes; item numbers are indices into `boxes`.
  void build(const std::vector<TimedBox>& boxes);
  size_t bytes() const { return nodes_.capacity() * sizeof(Node) + items_.capacity() * 4; }
  bool empty() const { return nodes_.empty(); }

  // Calls visit(item) for every item whose leaf box the ray reaches nearer than
  // ray.distance (re-read after every visit), roughly front to back.
  template <class Visit>
  void traverse(const LUtils::RayHitRecord& ray, const LUtils::Vector& invDir, Visit&& visit) const {
    if (nodes_.empty()) return;
    const double lo = ray.rangeStart < ray.rangeEnd ? ray.rangeStart : ray.rangeEnd;
    const double rangeHi = ray.rangeStart < ray.rangeEnd ? ray.rangeEnd : ray.rangeStart;
    int32_t stack[64];
    int sp = 0;
    stack[sp++] = 0;
    while (sp > 0) {
      const Node& n = nodes_[stack[--sp]];
      const double hi = ray.distance < rangeHi ? ray.distance : rangeHi;
      if (!n.box.hit(ray.origin, invDir, ray.time, lo, hi)) continue;
      if (n.count > 0) {
        for (int i = 0; i < n.count; ++i) visit(items_[n.first + i]);
      } else {
        const bool negative = ray.direction[n.axis] < 0.0f;
        // Push the far child first so that the near one is visited first.
        stack[sp++] = negative ? n.first : n.first + 1;
        stack[sp++] = negative ? n.first + 1 : n.first;
      }
    }
  }

 private:
  void buildRange(std::vector<int32_t>& items, const std::vector<TimedBox>& boxes,
                  std::vector<LUtils::Vector>& centres, int count);

  std::vector<Node> nodes_;
  std::vector<int32_t> items_;
};

}  // namespace lrender
