#include "platform/renderer/bvh.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace lrender {

using LUtils::StaticBox;
using LUtils::Vector;

TimedBox TimedBox::fromStatic(const StaticBox& b) {
  TimedBox t;
  t.base = b;
  for (int i = 0; i < 3; ++i) t.velocity.min[i] = t.velocity.max[i] = 0.0f;
  return t;
}

TimedBox TimedBox::fromMoving(const LUtils::MovingBox& b) {
  TimedBox t;
  t.base = b.half[0];
  t.velocity = b.half[1];
  // A moving box without a time interval is taken to hold at every time.
  if (b.time[0] <= b.time[1]) {
    t.t0 = b.time[0];
    t.t1 = b.time[1];
  }
  return t;
}

bool TimedBox::isStatic() const {
  const TimedBox still = fromStatic(base);
  return velocity == still.velocity && t0 == still.t0 && t1 == still.t1;
}

void TimedBox::add(const TimedBox& b) {
  base.add(b.base);
  velocity.add(b.velocity);
  t0 = std::min(t0, b.t0);
  t1 = std::max(t1, b.t1);
}

StaticBox TimedBox::at(float t) const {
  StaticBox r;
  for (int i = 0; i < 3; ++i) {
    const float a = velocity.min[i] * t, b = velocity.max[i] * t;
    r.min[i] = base.min[i] + std::min(a, b);
    r.max[i] = base.max[i] + std::max(a, b);
  }
  return r;
}

RaySlabs::RaySlabs(const LUtils::RayHitRecord& ray) {
  for (int a = 0; a < 3; ++a) {
    origin[a] = ray.origin[a];
    inverse[a] = 1.0f / ray.direction[a];
    negative[a] = std::signbit(inverse[a]);
  }
  time = ray.time;
  lo = static_cast<float>(std::min(ray.rangeStart, ray.rangeEnd));
  rangeHi = std::max(ray.rangeStart, ray.rangeEnd);
}

namespace {

constexpr int kBins = 12;

// The bin of a centre coordinate, for centres from lo spread over kBins / scale.
int binOf(float c, float lo, float scale) {
  const float f = (c - lo) * scale;
  return f > 0.0f ? (f < kBins ? static_cast<int>(f) : kBins - 1) : 0;
}

}  // namespace

// An item while the tree is built: its box at the middle of its time interval (what the
// split costs are judged by) and that box's centre.
struct Bvh::BuildItem {
  int32_t source;  // index into the boxes
  int32_t item;  // the item number the leaf gets
  StaticBox box;
  Vector centre;
};

void Bvh::build(const std::vector<TimedBox>& boxes) {
  std::vector<int32_t> itemOf(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) itemOf[i] = static_cast<int32_t>(i);
  build(boxes, itemOf);
}

void Bvh::build(const std::vector<TimedBox>& boxes, const std::vector<int32_t>& itemOf, int threads) {
  nodes_.clear();
  motion_.clear();
  std::vector<BuildItem> items;
  items.reserve(boxes.size());
  bool moving = false;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const TimedBox& t = boxes[i];
    if (t.isEmpty()) continue;
    if (!t.isStatic()) moving = true;
    BuildItem b;
    b.source = static_cast<int32_t>(i);
    b.item = itemOf[i];
    b.box = t.isStatic() ? t.base : t.at(0.5f * t.t0 + 0.5f * t.t1);
    b.centre = Vector(0.5f * (b.box.min[0] + b.box.max[0]), 0.5f * (b.box.min[1] + b.box.max[1]),
                      0.5f * (b.box.min[2] + b.box.max[2]));
    items.push_back(b);
  }
  if (items.empty()) return;
  // One item per leaf: 2n - 1 nodes, the root first and then the children in pairs.
  nodes_.resize(2 * items.size() - 1);
  if (moving) motion_.resize(nodes_.size());
  buildNode(0, items.data(), static_cast<int>(items.size()), boxes, 0, 1, std::max(1, threads));
}

// Subtrees with fewer items than this are built on the thread that reaches them.
constexpr int kParallelItems = 4096;

// Each subtree's nodes lie in a range fixed by its item count alone (the root's pair of
// children, then the left child's subtree, then the right one's), so the two halves can be
// built at once and the tree comes out the same as when built on one thread.
void Bvh::buildNode(int32_t node, BuildItem* items, int count, const std::vector<TimedBox>& boxes,
                    int depth, int32_t firstFree, int threads) {
  // On a level where nothing moves each item's box is its static box, and the node's box is
  // gathered from those alone.
  StaticBox base = items[0].box, centres;
  if (motion_.empty()) {
    for (int i = 0; i < count; ++i) {
      base.add(items[i].box);
      centres.add(items[i].centre);
    }
  } else {
    TimedBox box = boxes[items[0].source];
    for (int i = 0; i < count; ++i) {
      if (i > 0) box.add(boxes[items[i].source]);
      centres.add(items[i].centre);
    }
    motion_[node] = Motion{box.velocity, box.t0, box.t1};
    base = box.base;
  }
  Node& n = nodes_[node];
  for (int a = 0; a < 3; ++a) {
    n.min[a] = base.min[a];
    n.max[a] = base.max[a];
  }
  if (count == 1) {
    n.index = items[0].item;
    n.leaf = 1;
    return;
  }
  n.leaf = 0;
  const int32_t children = firstFree;

  // Binned surface area heuristic over the three axes of the centres' box.
  int bestAxis = -1, bestBin = 0;
  float bestCost = INFINITY;
  if (depth < kSahDepth) {
    for (int axis = 0; axis < 3; ++axis) {
      const float lo = centres.min[axis], extent = centres.max[axis] - lo;
      if (!(extent > 0.0f)) continue;
      const float scale = kBins / extent;
      StaticBox binBox[kBins];
      int binCount[kBins] = {};
      for (int i = 0; i < count; ++i) {
        const int b = binOf(items[i].centre[axis], lo, scale);
        binBox[b].add(items[i].box);
        ++binCount[b];
      }
      // Costs of the splits after each bin: left part swept forwards, right part backwards.
      float rightArea[kBins];
      int rightCount[kBins];
      StaticBox acc;
      int accCount = 0;
      for (int b = kBins - 1; b > 0; --b) {
        acc.add(binBox[b]);
        accCount += binCount[b];
        rightArea[b] = accCount ? halfArea(acc) : 0.0f;
        rightCount[b] = accCount;
      }
      acc.init();
      accCount = 0;
      for (int b = 0; b + 1 < kBins; ++b) {
        acc.add(binBox[b]);
        accCount += binCount[b];
        if (accCount == 0 || rightCount[b + 1] == 0) continue;
        const float cost = halfArea(acc) * accCount + rightArea[b + 1] * rightCount[b + 1];
        if (cost < bestCost) {
          bestCost = cost;
          bestAxis = axis;
          bestBin = b;
        }
      }
    }
  }

  int mid;
  if (bestAxis >= 0) {
    const int axis = bestAxis;
    const float lo = centres.min[axis], scale = kBins / (centres.max[axis] - lo);
    BuildItem* split = std::partition(items, items + count, [&](const BuildItem& it) {
      return binOf(it.centre[axis], lo, scale) <= bestBin;
    });
    mid = static_cast<int>(split - items);
  } else {
    // Coinciding centres, or too deep: halves along the widest axis of the centres.
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (centres.max[a] - centres.min[a] > centres.max[axis] - centres.min[axis]) axis = a;
    mid = count / 2;
    std::nth_element(items, items + mid, items + count, [axis](const BuildItem& a, const BuildItem& b) {
      return a.centre[axis] < b.centre[axis];
    });
  }
  n.index = children;
  const int32_t leftFree = children + 2, rightFree = leftFree + 2 * (mid - 1);
  if (threads > 1 && mid >= kParallelItems && count - mid >= kParallelItems) {
    // The left half on a thread of its own, the right half here; each half gets its share.
    const int leftThreads = threads / 2;
    std::thread left([&] { buildNode(children, items, mid, boxes, depth + 1, leftFree, leftThreads); });
    buildNode(children + 1, items + mid, count - mid, boxes, depth + 1, rightFree, threads - leftThreads);
    left.join();
    return;
  }
  buildNode(children, items, mid, boxes, depth + 1, leftFree, threads);
  buildNode(children + 1, items + mid, count - mid, boxes, depth + 1, rightFree, threads);
}

}  // namespace lrender
