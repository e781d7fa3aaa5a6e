#include <gtest/gtest.h>

#include <cmath>

#include "plugins/lights/ies_display.h"

using LUtils::Vector;

namespace {
float maxRadiusXY(const std::vector<IESPolyline>& lines) {
  float r = 0;
  for (const auto& l : lines) {
    for (const Vector& p : l.points) r = std::max(r, std::hypot(p.x, p.y));
  }
  return r;
}
}  // namespace

TEST(IESDisplay, EveryShapeFitsItsBox) {
  const IESShapeSize sizes[] = {
      {0, 0, 0}, {2, 4, 0}, {-2, 0, 0}, {-2, 0, -2}, {-2, 0, 4}, {0, 4, -2},
      {4, 0, -2}, {-2, 4, 0}, {2, -4, 0}, {-2, 4, -6}, {2, -4, -6},
  };
  for (int kind = 0; kind <= 10; ++kind) {
    SCOPED_TRACE(kind);
    const IESShapeSize s = sizes[kind];
    ASSERT_EQ(iesShapeFromDimensions(s.width, s.length, s.height), static_cast<IESShape>(kind));
    const auto lines = iesShapeLines(static_cast<IESShape>(kind), s, 0.5f);  // 2 units a metre
    ASSERT_FALSE(lines.empty());
    const IESBox box = iesLocalBox(static_cast<IESShape>(kind), s, 0.5f);
    for (const auto& l : lines) {
      for (const Vector& p : l.points) {
        // The point's box is flat (z 0): its upright circles reach above it by their radius.
        for (int i = 0; i < (kind == 0 ? 2 : 3); ++i) {
          EXPECT_GE(p[i], box.min[i] - 1e-4f);
          EXPECT_LE(p[i], box.max[i] + 1e-4f);
        }
      }
    }
  }
  // A disc of width -2 m at 0.5 m per unit: radius 2 units, 20 segments.
  const auto disc = iesShapeLines(IESShape::Disc, {-2, 0, 0}, 0.5f);
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_EQ(disc[0].points.size(), 20u);
  EXPECT_NEAR(maxRadiusXY(disc), 2.0f, 1e-5);
  // The cylinders: 16 segments, both ends and the sides.
  EXPECT_EQ(iesShapeLines(IESShape::VerticalCylinder, {-2, 0, 4}, 1).size(), 18u);
  // A point: three circles of 0.05 m.
  const auto point = iesShapeLines(IESShape::Point, {0, 0, 0}, 0.01f);
  EXPECT_EQ(point.size(), 3u);
  EXPECT_NEAR(maxRadiusXY(point), 5.0f, 1e-4);
  EXPECT_TRUE(iesShapeLines(IESShape::Disc, {-2, 0, 0}, 0).empty());
}

TEST(IESDisplay, ArrowAndBox) {
  const auto arrow = iesArrowLines();
  EXPECT_EQ(arrow.size(), 3u);
  EXPECT_NEAR(arrow[0].points[1].z, -0.5f * std::sqrt(0.02f), 1e-7);

  // Rectangle 6 x 8 m: half sizes 3, 4; the arrow tip at -0.5 * 5.
  IESBox box = iesLocalBox(IESShape::Rectangle, {6, 8, 0}, 1);
  EXPECT_FLOAT_EQ(box.min.x, -3);
  EXPECT_FLOAT_EQ(box.max.y, 4);
  EXPECT_FLOAT_EQ(box.min.z, -2.5f);
  EXPECT_FLOAT_EQ(box.max.z, 0);
  box = iesLocalBox(IESShape::Point, {0, 0, 0}, 0.1f);
  EXPECT_FLOAT_EQ(box.max.x, 1.0f);
  EXPECT_FLOAT_EQ(box.max.z, 0.0f);
}
