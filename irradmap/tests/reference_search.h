// Plain reference searches the lookup tests compare the map's searches with.
#pragma once

#include <algorithm>
#include <vector>

#include "irradmap/sample_store.h"

namespace reference {

using LUtils::IrradianceSample;

// Squared distance as the search computes it: sample minus query, in single precision.
inline float distance2(const IrradianceSample& s, const float p[3]) {
  float dx = s.position[0] - p[0], dy = s.position[1] - p[1], dz = s.position[2] - p[2];
  return dx * dx + dy * dy + dz * dz;
}

// The k smallest squared distances below radius2 among the samples the filter accepts.
inline std::vector<float> nearestDistances(const std::vector<const IrradianceSample*>& all,
                                           const float p[3], int k, float radius2,
                                           const LUtils::SampleLookupFilter* filter) {
  std::vector<float> d;
  for (const IrradianceSample* s : all) {
    float d2 = distance2(*s, p);
    // The radius test is strict, so a sample exactly at radius2 is left out; the filter is asked
    // only about samples inside the radius.
    if (d2 < radius2 && (!filter || filter->accept(*s))) d.push_back(d2);
  }
  std::sort(d.begin(), d.end());
  // Fewer qualifying samples than k are returned in full.
  if (static_cast<int>(d.size()) > k) d.resize(static_cast<size_t>(k));
  return d;
}

// Only the set of distances is compared, so the search may return its candidates in any order.
inline std::vector<float> sortedDistances(const LUtils::SampleCandidate* c, int n) {
  std::vector<float> d;
  for (int i = 0; i < n; ++i) d.push_back(c[i].distance2);
  std::sort(d.begin(), d.end());
  return d;
}

// The quadrant search written as a plain recursion over the tree, visiting the children
// in the same order and without pruning: pruning must never change the answer.
struct QuadrantResult {
  // One max-heap per quadrant of (squared distance, sample), with the largest kept distance at the
  // front.
  std::vector<std::pair<float, const IrradianceSample*>> heap[4];
  // Per-quadrant cutoff: a sample is kept only below it. It only ever shrinks.
  float bound[4] = {1e18f, 1e18f, 1e18f, 1e18f};
};

inline void quadrantLeaf(const IrradianceSample* s, const LUtils::QuadrantQuery& q, int k4,
                         const LUtils::SampleLookupFilter* filter, QuadrantResult& r) {
  if (filter && !filter->accept(*s)) return;
  const float d[3] = {s->position[0] - q.position[0], s->position[1] - q.position[1],
                      s->position[2] - q.position[2]};
  // t is the offset's component along the normal, scaled by weight. Adding t * normal stretches
  // the offset along the normal, so a weight of 0 leaves it unchanged.
  const double t = (static_cast<double>(d[0]) * q.normal[0] + static_cast<double>(d[1]) * q.normal[1] +
                    static_cast<double>(d[2]) * q.normal[2]) * q.weight;
  double dp[3];
  for (int a = 0; a < 3; ++a) dp[a] = d[a] + t * q.normal[a];
  const double du = dp[0] * q.u[0] + dp[1] * q.u[1] + dp[2] * q.u[2];
  const double dv = dp[0] * q.v[0] + dp[1] * q.v[1] + dp[2] * q.v[2];
  // Bit 0 marks a negative u coordinate and bit 1 a negative v: du = -1, dv = 2 gives quadrant 1.
  const int quad = (du < 0 ? 1 : 0) + (dv < 0 ? 2 : 0);
  const float dist = static_cast<float>(dp[0] * dp[0] + dp[1] * dp[1] + dp[2] * dp[2]);
  // Written as !(dist < bound), so a NaN distance is also rejected.
  if (!(dist < r.bound[quad])) return;
  auto& h = r.heap[quad];
  auto cmp = [](const std::pair<float, const IrradianceSample*>& a,
                const std::pair<float, const IrradianceSample*>& b) { return a.first < b.first; };
  // A full heap swaps out its largest entry. The bound check above already ensures dist is below
  // that entry, because the bound never exceeds the front.
  if (static_cast<int>(h.size()) >= k4) {
    std::pop_heap(h.begin(), h.end(), cmp);
    h.back() = {dist, s};
    std::push_heap(h.begin(), h.end(), cmp);
  } else {
    h.push_back({dist, s});
    std::push_heap(h.begin(), h.end(), cmp);
  }
  // Once a quadrant is full, its bound drops to its largest kept distance, and every other
  // quadrant is capped at 5 times that: 0.2 caps the others at 1.0.
  if (static_cast<int>(h.size()) >= k4) {
    r.bound[quad] = std::min(r.bound[quad], h.front().first);
    for (int o = 0; o < 4; ++o)
      if (o != quad) r.bound[o] = std::min(r.bound[o], 5.0f * r.bound[quad]);
  }
}

// isSample tells whether child is a sample or a tree node; the walk starts at the root with false.
inline void quadrantWalk(const void* child, bool isSample, const LUtils::QuadrantQuery& q,
                         int k4, const LUtils::SampleLookupFilter* filter, QuadrantResult& r) {
  if (!child) return;
  if (isSample) {
    quadrantLeaf(static_cast<const IrradianceSample*>(child), q, k4, filter, r);
    return;
  }
  const auto* node = static_cast<const LUtils::SampleTreeNode*>(child);
  // The low flag bits give the split axis, and two further bits tell whether each child is a
  // sample.
  const int axis = static_cast<int>(node->flags & LUtils::kSplitAxisMask);
  const bool first = (node->flags & LUtils::kFirstIsSample) != 0;
  const bool second = (node->flags & LUtils::kSecondIsSample) != 0;
  // A query on or beyond the split visits child[1] first. The bounds in force for later samples
  // depend on this order, so it matches the search's order.
  if (q.position[axis] >= node->split) {
    quadrantWalk(node->child[1], second, q, k4, filter, r);
    quadrantWalk(node->child[0], first, q, k4, filter, r);
  } else {
    quadrantWalk(node->child[0], first, q, k4, filter, r);
    quadrantWalk(node->child[1], second, q, k4, filter, r);
  }
}

// The heap's internal order is dropped and the distances are sorted for comparison.
inline std::vector<float> heapDistances(const std::vector<std::pair<float, const IrradianceSample*>>& h) {
  std::vector<float> d;
  for (const auto& e : h) d.push_back(e.first);
  std::sort(d.begin(), d.end());
  return d;
}

}  // namespace reference
