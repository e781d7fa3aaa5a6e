/*
 * Tests how the sun light turns its node, block values and renderer flags into SunSkyParams, how
 * loaded state is repaired, how naturalLightCall maps its argument, and how the viewport icon is
 * sized and drawn. sunSkyParamsFromNode is called with and without a node and a target, so the
 * defaults, the normalised direction and the target distance can each be checked.
 */
#include "plugins/lights/sky/sun_light.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace LUtils;

TEST(SunLight, ParametersFromTheNodeBlockAndRenderer) {
  SunBlockValues block;
  block.turbidity = 5.0f;
  block.shadowSubdivs = 4;
  block.invisible = true;
  // A null node ignores the block entirely: turbidity 5 and subdivs 4 in the block still come back
  // as the defaults 3 and 8.
  const SunSkyParams none = sunSkyParamsFromNode(nullptr, block, RendererFlags{});
  EXPECT_EQ(none.turbidity, 3.0f);  // the defaults without a node
  EXPECT_EQ(none.shadowSubdivs, 8);

  SunNodeState node;
  // Row 2 is (0, 6, 8), of length 10, so the sun direction comes back normalised to (0, 0.6, 0.8);
  // row 3 is taken as the sun position unchanged.
  node.row[2] = Vector(0.0f, 6.0f, 8.0f);
  node.row[3] = Vector(1.0f, 2.0f, 3.0f);
  SunSkyParams p = sunSkyParamsFromNode(&node, block, RendererFlags{});
  EXPECT_NEAR(p.sunDirection.y, 0.6f, 1e-6f);
  EXPECT_NEAR(p.sunDirection.z, 0.8f, 1e-6f);
  EXPECT_EQ(p.upDirection, Vector(0, 0, 1));
  EXPECT_EQ(p.sunPosition, Vector(1, 2, 3));
  EXPECT_EQ(p.turbidity, 5.0f);
  EXPECT_EQ(p.shadowSubdivs, 4);
  EXPECT_EQ(p.invisible, 1);
  // Default RendererFlags are not present, and then flag A reads 0 and flag B reads 1.
  EXPECT_EQ(p.rendererFlagA, 0);
  EXPECT_EQ(p.rendererFlagB, 1);
  EXPECT_EQ(p.targetDistance, 0.0f);  // no target: photons start around the sun itself

  node.hasTarget = true;
  node.targetPosition = Vector(1.0f, 2.0f, -7.0f);
  RendererFlags flags;
  flags.present = true;
  flags.flagA = true;
  flags.flagB = false;
  p = sunSkyParamsFromNode(&node, block, flags);
  // With a target, the distance runs from the position (1, 2, 3) to the target (1, 2, -7): 10
  // units.
  EXPECT_EQ(p.targetDistance, 10.0f);
  EXPECT_EQ(p.rendererFlagA, 1);
  EXPECT_EQ(p.rendererFlagB, 0);
}

TEST(SunLight, LoadRepairAndNaturalLightCalls) {
  SunLoadState old;
  old.savedValue = 0;
  // A saved value of 0 is raised to 1 and marks the state legacy without lighting units; a default
  // state is the opposite.
  sunAfterLoad(old);
  EXPECT_EQ(old.savedValue, 1);
  EXPECT_TRUE(old.legacy);
  EXPECT_FALSE(old.lightingUnits);
  SunLoadState current;
  sunAfterLoad(current);
  EXPECT_FALSE(current.legacy);
  EXPECT_TRUE(current.lightingUnits);
  // Only 0 and 1 are mapped, and they swap; any other value, here 2 and -1, gives -1.
  EXPECT_EQ(naturalLightCall(0), 1);
  EXPECT_EQ(naturalLightCall(1), 0);
  EXPECT_EQ(naturalLightCall(2), -1);
  EXPECT_EQ(naturalLightCall(-1), -1);
}

}  // namespace

namespace {

// The icon is ten times the sun's apparent radius at the target distance: about 0.0466 of it.
TEST(SunIcon, SizedByTheSunsApparentRadiusAtTheTargetDistance) {
  // At distance 1000 and scale 1 the radius is about 46.6, and it scales linearly with the first
  // argument.
  EXPECT_NEAR(LUtils::sunIconRadius(1.0f, 1000.0f), 46.6005f, 1e-3f);
  EXPECT_EQ(LUtils::sunIconRadius(1.0f, 0.0f), 0.0f);  // no target: a point
  EXPECT_NEAR(LUtils::sunIconRadius(2.0f, 1000.0f), 2.0f * 46.6005f, 2e-3f);
  const std::vector<LUtils::IconLine> lines = LUtils::sunIconLines(10.0f);
  // 27 lines: 20 for the circle, 2 for the diameters and 5 for the arrow.
  ASSERT_EQ(lines.size(), 20u + 2u + 5u);  // circle, diameters, arrow and its four head lines
  float lo = 0.0f, hi = 0.0f, r = 0.0f;
  for (const LUtils::IconLine& l : lines)
    for (const LUtils::Vector& p : {l.a, l.b}) {
      lo = std::min(lo, p.z);
      hi = std::max(hi, p.z);
      r = std::max(r, std::sqrt(p.x * p.x + p.y * p.y));
    }
  EXPECT_NEAR(lo, -0.5f * std::sqrt(200.0f), 1e-4f);  // the arrow points down the node's -z
  EXPECT_EQ(hi, 0.0f);
  EXPECT_NEAR(r, 10.0f, 1e-4f);
  const std::vector<LUtils::IconLine> cyl = LUtils::sunPhotonCylinderLines(50.0f, 300.0f);
  // 40 segments at each end give 80 lines, plus 4 sides; the last side ends at z = -300, the
  // second argument.
  EXPECT_EQ(cyl.size(), 40u * 2u + 4u);
  EXPECT_NEAR(cyl.back().b.z, -300.0f, 1e-4f);
}

}  // namespace
