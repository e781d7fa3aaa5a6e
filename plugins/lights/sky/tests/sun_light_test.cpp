#include "plugins/lights/sky/sun_light.h"

#include <gtest/gtest.h>

namespace {

using namespace LUtils;

TEST(SunLight, ParametersFromTheNodeBlockAndRenderer) {
  SunBlockValues block;
  block.turbidity = 5.0f;
  block.shadowSubdivs = 4;
  block.invisible = true;
  const SunSkyParams none = sunSkyParamsFromNode(nullptr, block, RendererFlags{});
  EXPECT_EQ(none.turbidity, 3.0f);  // the defaults without a node
  EXPECT_EQ(none.shadowSubdivs, 8);

  SunNodeState node;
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
  EXPECT_EQ(p.targetDistance, 10.0f);
  EXPECT_EQ(p.rendererFlagA, 1);
  EXPECT_EQ(p.rendererFlagB, 0);
}

TEST(SunLight, LoadRepairAndNaturalLightCalls) {
  SunLoadState old;
  old.savedValue = 0;
  sunAfterLoad(old);
  EXPECT_EQ(old.savedValue, 1);
  EXPECT_TRUE(old.legacy);
  EXPECT_FALSE(old.lightingUnits);
  SunLoadState current;
  sunAfterLoad(current);
  EXPECT_FALSE(current.legacy);
  EXPECT_TRUE(current.lightingUnits);
  EXPECT_EQ(naturalLightCall(0), 1);
  EXPECT_EQ(naturalLightCall(1), 0);
  EXPECT_EQ(naturalLightCall(2), -1);
  EXPECT_EQ(naturalLightCall(-1), -1);
}

}  // namespace
