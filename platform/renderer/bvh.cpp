#include "platform/renderer/bvh.h"

#include <algorithm>
#include <cmath>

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

bool TimedBox::hit(const Vector& origin, const Vector& invDir, float time, double lo,
                   double hi) const {
  if (time < t0 || time > t1) return false;
  const StaticBox b = at(time);
  double tNear = lo, tFar = hi;
  for (int i = 0; i < 3; ++i) {
    const double inv = invDir[i];
    double a = (static_cast<double>(b.min[i]) - origin[i]) * inv;
    double c = (static_cast<double>(b.max[i]) - origin[i]) * inv;
    if (std::isnan(a) || std::isnan(c)) {
      // Ray parallel to the slab and starting on its face: inside when within the slab.
      if (origin[i] < b.min[i] || origin[i] > b.max[i]) return false;
      continue;
    }
    if (a > c) std::swap(a, c);
    if (a > tNear) tNear = a;
    if (c < tFar) tFar = c;
    if (tNear > tFar) return false;
  }
  return true;
}

void Bvh::build(const std::vector<TimedBox>& boxes) {
  nodes_.clear();
  items_.clear();
  std::vector<int32_t> items;
  std::vector<Vector> centres(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].isEmpty()) continue;
    items.push_back(static_cast<int32_t>(i));
    const StaticBox& b = boxes[i].base;
    centres[i] = Vector(0.5f * (b.min[0] + b.max[0]), 0.5f * (b.min[1] + b.max[1]),
                        0.5f * (b.min[2] + b.max[2]));
  }
  if (items.empty()) return;
  nodes_.reserve(2 * items.size());
  nodes_.push_back(Node());
  items_.reserve(items.size());
  buildRange(items, boxes, centres, static_cast<int>(items.size()));
  nodes_.shrink_to_fit();
}

// Fills the tree from node 0 (already reserved) for items[0, count).
void Bvh::buildRange(std::vector<int32_t>& items, const std::vector<TimedBox>& boxes,
                     std::vector<Vector>& centres, int count) {
  struct Task {
    int32_t node;
    int begin, end;
  };
  std::vector<Task> tasks{{0, 0, count}};
  while (!tasks.empty()) {
    const Task task = tasks.back();
    tasks.pop_back();
    TimedBox box = boxes[items[task.begin]];
    StaticBox centreBox;
    for (int i = task.begin; i < task.end; ++i) {
      if (i > task.begin) box.add(boxes[items[i]]);
      centreBox.add(centres[items[i]]);
    }
    Node node;
    node.box = box;
    node.axis = 0;
    const int n = task.end - task.begin;
    float extent = -1.0f;
    for (int a = 0; a < 3; ++a) {
      const float e = centreBox.max[a] - centreBox.min[a];
      if (e > extent) {
        extent = e;
        node.axis = static_cast<int16_t>(a);
      }
    }
    // Leaves hold up to 4 items.
    if (n <= 4) {
      node.first = static_cast<int32_t>(items_.size());
      node.count = static_cast<int16_t>(n);
      for (int i = task.begin; i < task.end; ++i) items_.push_back(items[i]);
      nodes_[task.node] = node;
      continue;
    }
    const int mid = task.begin + n / 2;
    const int axis = node.axis;
    // Median split on the widest axis of the centres (coinciding centres split by position).
    if (extent > 0.0f)
      std::nth_element(items.begin() + task.begin, items.begin() + mid,
                       items.begin() + task.end,
                       [&](int32_t a, int32_t b) { return centres[a][axis] < centres[b][axis]; });
    node.first = static_cast<int32_t>(nodes_.size());
    node.count = 0;
    nodes_.push_back(Node());
    nodes_.push_back(Node());
    nodes_[task.node] = node;
    tasks.push_back({node.first + 1, mid, task.end});
    tasks.push_back({node.first, task.begin, mid});
  }
}

}  // namespace lrender
