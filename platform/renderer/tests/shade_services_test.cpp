/*
 * Single-threaded checks of the shading services: sequenceValue gives repeatable numbers in [0, 1)
 * with a mean near one half, a shade context lends at most eight sub-contexts and reuses a
 * released one, WhiteBRDF answers every light with its colour while adding samples weighted by the
 * clamped cosine, and RegionChannelCallbackList grows its capacity by its step and gives each
 * callback the sample value of its own channel.
 */
#include "platform/renderer/shade_services.h"

#include <gtest/gtest.h>

namespace {

using namespace LUtils;

TEST(ShadeServices, SequenceValuesAreDeterministicAndInTheUnitInterval) {
  double sum = 0.0;
  for (uint32_t i = 0; i < 20000; ++i) {
    const double v = sequenceValue(7, i, 2);
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 1.0);
    sum += v;
  }
  // Over 20000 values the mean must lie within 0.01 of 0.5.
  EXPECT_NEAR(sum / 20000, 0.5, 0.01);
  EXPECT_EQ(sequenceValue(1, 2, 3), sequenceValue(1, 2, 3));
  // Changing only the last argument gives a different value.
  EXPECT_NE(sequenceValue(1, 2, 3), sequenceValue(1, 2, 4));
}

TEST(ShadeServices, SubContextsAreLimitedAndReleased) {
  ShadeContextEx ctx;
  std::vector<SubContext*> subs;
  for (int i = 0; i < 8; ++i) subs.push_back(ctx.spawnSubContext(i, Color3{}, 8, Vector(0, 0, 1)));
  for (SubContext* s : subs) ASSERT_NE(s, nullptr);
  // A ninth sub-context is refused while all eight are in use.
  EXPECT_EQ(ctx.spawnSubContext(9, Color3{}, 8, Vector()), nullptr);
  EXPECT_EQ(ctx.subContextsInUse(), 8);
  ctx.releaseSubContext(subs[3]);
  // The released slot is the one handed out next.
  EXPECT_EQ(ctx.spawnSubContext(10, Color3{}, 8, Vector()), subs[3]);
  // Without a scene a shadow ray reports that it was not traced.
  HitValues h;
  EXPECT_FALSE(subs[0]->traceShadowRay(Vector(), Vector(0, 0, 1), 1.0, 0.0f, h));
  EXPECT_FALSE(h.hit);
}

// The white surface answers a light with the light's colour itself, from any direction; the
// cosine weighs only the samples the light adds.
TEST(ShadeServices, WhiteBRDFRespondsWithTheLightColourAndWeighsSamplesByTheCosine) {
  ShadeContextEx ctx;
  ctx.normal = Vector(0, 0, 1);
  struct Case {
    Vector dir;
    float cosine;
  } cases[] = {{Vector(0, 0, 1), 1.0f},
               {Vector(0.8660254f, 0, 0.5f), 0.5f},
               {Vector(1, 0, 0), 0.0f},
               {Vector(0, 0.6f, -0.8f), 0.0f}};
  WhiteBRDF white;
  for (const Case& c : cases) {
    const Color3 r = white.lightResponse(ctx, c.dir);
    EXPECT_EQ(r.r, 1.0f);
    EXPECT_EQ(r.g, 1.0f);
    EXPECT_EQ(r.b, 1.0f);
    // out starts with 0.25 in red to show that the sample is added to it, not written over it.
    Color3 out{0.25f, 0, 0};
    white.addLightSample(out, ctx, c.dir, Color3{2, 4, 8}, Color3{9, 9, 9}, 1e18f, 3);
    // Only the first colour and the cosine count; for cosine 0.5 red becomes 0.25 + 1 = 1.25,
    // green 2 and blue 4. The downward direction gives cosine 0 rather than a negative weight.
    EXPECT_NEAR(out.r, 0.25f + 2 * c.cosine, 1e-6f);
    EXPECT_NEAR(out.g, 4 * c.cosine, 1e-6f);
    EXPECT_NEAR(out.b, 8 * c.cosine, 1e-6f);
  }
}

TEST(ShadeServices, CallbackListGrowsByItsStepAndPicksChannels) {
  struct Last : RegionChannelCallback {
    int ch, value = -1;
    explicit Last(int c) : ch(c) {}
    void channelValue(int, int v, const RegionSample&, int) override { value = v; }
    int channel() const override { return ch; }
  } mat(115), obj(116), other(42);
  RegionChannelCallbackList list(2);
  list.append(&mat);
  EXPECT_EQ(list.capacity(), 2);
  list.append(&obj);
  list.append(&other);
  EXPECT_EQ(list.count(), 3);
  // With step 2 the third append raises the capacity from 2 to 4.
  EXPECT_EQ(list.capacity(), 4);
  RegionSample s;
  s.materialId = 5;
  s.objectId = 9;
  list.dispatch(s, 0);
  EXPECT_EQ(mat.value, 5);
  EXPECT_EQ(obj.value, 9);
  EXPECT_EQ(other.value, -1);
  // Index 3 lies past the three entries, so at answers null.
  EXPECT_EQ(list.at(3), nullptr);
}

TEST(ShadeServices, CallbackListCapacityRoundsPastTheNextEntryAndSurvivesABadStep) {
  struct Case {
    int count, step, capacity;
  } cases[] = {{9, 10, 20}, {0, 10, 10}, {10, 10, 20}, {4, 3, 6}, {0, 1, 2}, {5, 0, 7}, {5, -3, 7}};
  for (const Case& c : cases)
    EXPECT_EQ(growCallbackCapacity(c.count, c.step), c.capacity) << c.count << " " << c.step;
  struct None : RegionChannelCallback {
    void channelValue(int, int, const RegionSample&, int) override {}
    int channel() const override { return 116; }
  } cb;
  RegionChannelCallbackList list(10);
  for (int i = 0; i < 10; ++i) list.append(&cb);
  EXPECT_EQ(list.capacity(), 10);
  list.append(&cb);
  // The eleventh entry does not fit in 10, so the list grows to 20.
  EXPECT_EQ(list.capacity(), 20);
  RegionChannelCallbackList zero(0);
  for (int i = 0; i < 5; ++i) zero.append(&cb);
  EXPECT_EQ(zero.count(), 5);
  // A list built with step 0 still takes every entry.
  EXPECT_GE(zero.capacity(), 5);
}

}  // namespace
