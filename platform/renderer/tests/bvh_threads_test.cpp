// Hierarchies built on several threads are the hierarchy built on one.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/renderer/bvh.h"

namespace {

// One leaf as forEachLeaf reports it: its item and its box laid out as min x, y, z then max x, y,
// z, compared field by field with exact float equality.
struct Leaf {
  int32_t item;
  float box[6];
  bool operator==(const Leaf& b) const {
    if (item != b.item) return false;
    for (int i = 0; i < 6; ++i)
      if (box[i] != b.box[i]) return false;
    return true;
  }
};

std::vector<Leaf> leaves(const lrender::Bvh& bvh) {
  std::vector<Leaf> out;
  bvh.forEachLeaf([&](int32_t item, const LUtils::StaticBox& b) {
    out.push_back({item, {b.min[0], b.min[1], b.min[2], b.max[0], b.max[1], b.max[2]}});
  });
  return out;
}

TEST(BvhThreads, ManyThreadsBuildTheSameTreeAsOne) {
  // Long thin boxes in clusters (uneven splits) and a run of coinciding ones (median splits).
  uint32_t s = 12345;
  // A linear congruential generator with a fixed starting state, so every run builds from the same
  // boxes; the top 24 bits of the state divided by 2^24 give a float in [0, 1).
  auto rnd = [&] {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 16777216.0f;
  };
  std::vector<lrender::TimedBox> boxes;
  for (int i = 0; i < 60000; ++i) {
    LUtils::StaticBox b;
    const float cluster = static_cast<float>(i % 7) * 10.0f;
    const LUtils::Vector c(cluster + rnd() * 3.0f, rnd() * 3.0f, rnd() * 30.0f);
    b.add(c);
    b.add(c + LUtils::Vector(rnd() * 0.2f, rnd() * 0.2f, rnd() * 4.0f));
    boxes.push_back(lrender::TimedBox::fromStatic(b));
  }
  for (int i = 0; i < 9000; ++i) {
    LUtils::StaticBox b;
    b.add(LUtils::Vector(100, 100, 100), 1.0f);
    boxes.push_back(lrender::TimedBox::fromStatic(b));
  }
  // Each two consecutive boxes share one item (0, 0, 1, 1, ...), so leaves are told apart by box
  // as well as by item.
  std::vector<int32_t> itemOf(boxes.size());
  for (size_t i = 0; i < itemOf.size(); ++i) itemOf[i] = static_cast<int32_t>(i / 2);
  lrender::Bvh one, many, odd;
  one.build(boxes, itemOf, 1);
  many.build(boxes, itemOf, 8);
  odd.build(boxes, itemOf, 3);
  // The one-thread build is the reference: it must have one leaf per box, and the eight- and
  // three-thread builds must list the same leaves in the same order and use the same number of
  // bytes.
  const std::vector<Leaf> expected = leaves(one);
  ASSERT_EQ(expected.size(), boxes.size());
  EXPECT_TRUE(leaves(many) == expected);
  EXPECT_TRUE(leaves(odd) == expected);
  EXPECT_EQ(many.bytes(), one.bytes());
}

}  // namespace
