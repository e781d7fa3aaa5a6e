// Parameter blocks of the host SDK stand-in: defaults and ranges, keys and validity, change
// notification, references held by parameters, cloning.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/maxsdk/max.h"
#include "platform/maxsdk/tests/test_classes.h"

using namespace sdktest;

namespace {

class MaxSdkParamBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    Register();
    AnimateOff();
    obj = static_cast<TestObject*>(static_cast<Animatable*>(GetTestDesc()->Create(FALSE)));
    pb = obj->pblock;
    ASSERT_NE(pb, nullptr);
  }
  void TearDown() override {
    AnimateOff();
    obj->DeleteMe();
    EXPECT_EQ(TestObject::live, 0);
  }
  TestObject* obj = nullptr;
  IParamBlock2* pb = nullptr;
};

TEST_F(MaxSdkParamBlock, NewBlockHoldsTheDefaultsAndIsOwnedByItsObject) {
  EXPECT_EQ(pb->ID(), kBlock);
  EXPECT_EQ(pb->GetOwner(), obj);
  EXPECT_EQ(pb->NumParams(), 13);
  EXPECT_EQ(pb->GetInt(pCount), 8);
  EXPECT_FLOAT_EQ(pb->GetFloat(pSize), 15.0f);
  EXPECT_EQ(pb->GetInt(pOn), 1);
  EXPECT_EQ(pb->GetColor(pTint), Color(1.0f, 0.5f, 0.0f));
  EXPECT_STREQ(pb->GetStr(pLabel), "hello");
  EXPECT_EQ(pb->GetTexmap(pMap), nullptr);
  EXPECT_EQ(pb->GetINode(pNode), nullptr);
  EXPECT_EQ(pb->GetParameterType(pAngle), TYPE_ANGLE);
  EXPECT_EQ(pb->LastNotifyParamID(), -1);
  EXPECT_EQ(pb->GetValidity(0), FOREVER);
}

TEST_F(MaxSdkParamBlock, ValuesAreClampedToTheirRangeAndTypesAreChecked) {
  struct Case {
    ParamID id;
    float set;
    float want;
  } cases[] = {
      {pCount, 1, 2}, {pCount, 500, 100}, {pCount, 42, 42},
      {pSpin, -3, 0}, {pSpin, 0.25f, 0.25f}, {pSize, 0, 1e-6f},
      {pOn, 7, 1},  // a bool stores 0 or 1
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(pb->SetValue(c.id, 0, c.set)) << c.id;
    EXPECT_FLOAT_EQ(pb->GetFloat(c.id), c.want) << c.id;
  }
  EXPECT_FALSE(pb->SetValue(99, 0, 1.0f));  // no such id
  EXPECT_FALSE(pb->SetValue(pLabel, 0, 3));  // a string is not a number
  EXPECT_FALSE(pb->SetValue(pCount, 0, "text"));
  Interval iv = FOREVER;
  const char* s = nullptr;
  EXPECT_FALSE(pb->GetValue(pCount, 0, s, iv));
  // A node parameter takes no texture map and the other way round.
  auto* map = new ConstantTexmap();
  EXPECT_FALSE(pb->SetValue(pNode, 0, static_cast<ReferenceTarget*>(map)));
  EXPECT_TRUE(pb->SetValue(pMap, 0, map));
  EXPECT_EQ(pb->GetTexmap(pMap), map);
}

TEST_F(MaxSdkParamBlock, AnimatedFloatsInterpolateKeysAndReportValidity) {
  AnimateOn();
  ASSERT_TRUE(pb->SetValue(pSize, 160, 25.0f));  // first key at 0 keeps the old value
  ASSERT_TRUE(pb->SetValue(pSize, 480, 25.0f));
  AnimateOff();
  EXPECT_EQ(pb->NumKeys(pSize), 3);
  EXPECT_EQ(pb->GetKeyTime(pSize, 0), 0);
  EXPECT_FLOAT_EQ(pb->GetKeyValue(pSize, 0), 15.0f);
  struct Case {
    TimeValue t;
    float value;
    Interval valid;
  } cases[] = {
      {-100, 15.0f, Interval(TIME_NegInfinity, 0)},
      {0, 15.0f, Interval(TIME_NegInfinity, 0)},
      {80, 20.0f, Interval(80, 80)},
      {160, 25.0f, Interval(160, 480)},  // equal keys hold the value between them
      {300, 25.0f, Interval(160, 480)},
      {1000, 25.0f, Interval(480, TIME_PosInfinity)},
  };
  for (const Case& c : cases) {
    float v = 0;
    Interval iv = FOREVER;
    ASSERT_TRUE(pb->GetValue(pSize, c.t, v, iv));
    EXPECT_FLOAT_EQ(v, c.value) << c.t;
    EXPECT_EQ(iv, c.valid) << c.t;
  }
  // The block's validity is that of its animated parameters; constant ones do not narrow it.
  EXPECT_EQ(pb->GetValidity(80), Interval(80, 80));
  // Once keyed, a set outside animation mode still sets a key.
  pb->SetValue(pSize, 80, 5.0f);
  EXPECT_EQ(pb->NumKeys(pSize), 4);
  EXPECT_FLOAT_EQ(pb->GetFloat(pSize, 80), 5.0f);
  // A non-animatable float never gets keys from animation mode.
  AnimateOn();
  pb->SetValue(pSpeed, 160, 3.0f);
  AnimateOff();
  EXPECT_EQ(pb->NumKeys(pSpeed), 0);
  EXPECT_FLOAT_EQ(pb->GetFloat(pSpeed, -999), 3.0f);
  // Suspended animation sets the value.
  AnimateOn();
  SuspendAnimate();
  pb->SetValue(pSpin, 160, 0.9f);
  ResumeAnimate();
  AnimateOff();
  EXPECT_EQ(pb->NumKeys(pSpin), 0);
  pb->DeleteKeys(pSize);
  EXPECT_FALSE(pb->IsAnimated(pSize));
}

// Keys may sit anywhere in the 32 bits of a time (a scene file holds any): the tracks of blocks
// and of nodes interpolate across the whole range.
TEST_F(MaxSdkParamBlock, KeysAtTheEndsOfTimeInterpolate) {
  const TimeValue lo = INT32_MIN, hi = INT32_MAX;
  ASSERT_TRUE(pb->SetKey(pSize, lo, 1.0f));
  ASSERT_TRUE(pb->SetKey(pSize, hi, 3.0f));
  INode node;
  node.SetTMKeys({{lo, TransMatrix(Point3(0, 0, 0))}, {hi, TransMatrix(Point3(10, 0, 0))}});
  struct Case {
    TimeValue t;
    float share;  // of the way from the first key to the second
  } cases[] = {{lo, 0.0f}, {lo + 1, 0.0f}, {0, 0.5f}, {hi - 1, 1.0f}, {hi, 1.0f}};
  for (const Case& c : cases) {
    EXPECT_NEAR(pb->GetFloat(pSize, c.t), 1.0f + 2.0f * c.share, 1e-5f) << c.t;
    EXPECT_NEAR(node.GetNodeTM(c.t).GetTrans().x, 10.0f * c.share, 1e-4f) << c.t;
  }
}

TEST_F(MaxSdkParamBlock, EverySetNotifiesTheOwnerWithTheParameterId) {
  obj->received.clear();
  pb->SetValue(pCount, 0, 12);
  pb->SetValue(pSize, 0, 3.0f);
  pb->SetValue(pLabel, 0, "x");
  ASSERT_EQ(obj->received.size(), 3u);
  EXPECT_EQ(obj->received[0].msg, REFMSG_CHANGE);
  EXPECT_EQ(obj->received[0].from, pb);
  EXPECT_EQ(obj->received[0].lastParam, pCount);
  EXPECT_EQ(obj->received[1].lastParam, pSize);
  EXPECT_EQ(obj->received[2].lastParam, pLabel);
  EXPECT_EQ(pb->LastNotifyParamID(), pLabel);
  // A refused set notifies nobody.
  EXPECT_FALSE(pb->SetValue(99, 0, 1));
  EXPECT_EQ(obj->received.size(), 3u);
}

TEST_F(MaxSdkParamBlock, ReferencedMapsAndNodesFollowTheirTargets) {
  Interface ip;
  auto* map = new ProbeTexmap();
  ASSERT_TRUE(pb->SetValue(pMap, 0, map));
  INode* node = ip.CreateObjectNode(CreateNewTriObject());
  ASSERT_TRUE(pb->SetValue(pNode, 0, node));
  obj->received.clear();
  // A change of the map reaches the owner as a change of that parameter.
  map->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  ASSERT_FALSE(obj->received.empty());
  EXPECT_EQ(obj->received.back().lastParam, pMap);
  // Deleting the node empties the parameter and tells the owner.
  obj->received.clear();
  ip.DeleteNode(node);
  EXPECT_EQ(pb->GetINode(pNode), nullptr);
  ASSERT_FALSE(obj->received.empty());
  EXPECT_EQ(obj->received.back().lastParam, pNode);
  // Replacing the map deletes the old one (it has no other dependents); the sanitizer build
  // checks that nothing touches it afterwards.
  pb->SetValue(pMap, 0, static_cast<Texmap*>(new ConstantTexmap()));
  EXPECT_NE(pb->GetTexmap(pMap), nullptr);
}

TEST_F(MaxSdkParamBlock, ClonesAreIndependentAndCopyMapsButShareNodes) {
  Interface ip;
  INode* node = ip.CreateObjectNode(CreateNewTriObject());
  pb->SetValue(pNode, 0, node);
  pb->SetValue(pMap, 0, static_cast<Texmap*>(new ConstantTexmap(AColor(0.1f, 0.2f, 0.3f))));
  pb->SetKey(pSpin, 320, 0.75f);
  obj->note = "n";
  auto* copy = static_cast<TestObject*>(CloneRefHierarchy(obj));
  ASSERT_NE(copy, nullptr);
  IParamBlock2* cpb = copy->pblock;
  ASSERT_NE(cpb, pb);
  EXPECT_EQ(cpb->GetOwner(), copy);
  EXPECT_EQ(cpb->GetINode(pNode), node);
  ASSERT_NE(cpb->GetTexmap(pMap), nullptr);
  EXPECT_NE(cpb->GetTexmap(pMap), pb->GetTexmap(pMap));
  EXPECT_EQ(static_cast<ConstantTexmap*>(cpb->GetTexmap(pMap))->color, AColor(0.1f, 0.2f, 0.3f));
  EXPECT_FLOAT_EQ(cpb->GetFloat(pSpin, 320), 0.75f);
  cpb->SetValue(pCount, 0, 50);
  EXPECT_EQ(pb->GetInt(pCount), 8);
  copy->DeleteMe();
  ip.DeleteNode(node);
}

TEST_F(MaxSdkParamBlock, ResetAllRestoresDefaults) {
  pb->SetValue(pCount, 0, 50);
  pb->SetKey(pSize, 160, 2.0f);
  pb->SetValue(pMap, 0, static_cast<Texmap*>(new ConstantTexmap()));
  pb->ResetAll();
  EXPECT_EQ(pb->GetInt(pCount), 8);
  EXPECT_FALSE(pb->IsAnimated(pSize));
  EXPECT_EQ(pb->GetTexmap(pMap), nullptr);
}

}  // namespace
