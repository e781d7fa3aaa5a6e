// Making and removing the target nodes of targeted objects through the host stand-in.
#include "plugins/common/targets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An object that shows another one (as a modifier or an instance wrapper would): nodes that
// reference it show the inner object too.
class Wrapper : public Object {
 public:
  explicit Wrapper(Object* inner) { ReplaceReference(0, inner); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? inner : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) inner = static_cast<Object*>(t);
  }

 private:
  Object* inner = nullptr;
};

void expectNear(const Point3& a, const Point3& b, float tol = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

void expectNear(const Matrix3& a, const Matrix3& b, float tol = 1e-4f) {
  for (int r = 0; r < 4; ++r) expectNear(a.GetRow(r), b.GetRow(r), tol);
}

// A camera-like placement: at pos, turned about z by yaw and tilted down (no roll).
Matrix3 placement(float yaw, float tilt, const Point3& pos) {
  Matrix3 m = RotateXMatrix(1.2f + tilt) * RotateZMatrix(yaw);
  m.SetTrans(pos);
  return m;
}

class Targets : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCOREInterface(&ip);
    obj = CreateNewTriObject();
    a = ip.CreateObjectNode(obj);
    a->SetName("CamA");
    b = ip.CreateObjectNode(new Wrapper(obj));
    b->SetName("CamB");
    other = ip.CreateObjectNode(CreateNewTriObject());
    a->SetNodeTM(0, placement(0.4f, -0.1f, Point3(1, 2, 3)));
    b->SetNodeTM(0, placement(-2.0f, 0.2f, Point3(-5, 0, 1)));
  }
  void TearDown() override {
    ip.ResetScene();
    SetCOREInterface(nullptr);
  }
  Interface ip;
  Object* obj = nullptr;
  INode* a = nullptr;
  INode* b = nullptr;
  INode* other = nullptr;
};

TEST_F(Targets, NodesShowingAnObjectAreFoundThroughWhatReferencesIt) {
  const std::vector<INode*> nodes = lumotargets::referencingNodes(obj);
  EXPECT_EQ(nodes, (std::vector<INode*>{a, b}));
  EXPECT_TRUE(lumotargets::referencingNodes(nullptr).empty());
  EXPECT_EQ(lumotargets::targetName("CamA"), "CamA.Target");
}

TEST_F(Targets, TurningOnMakesOneTargetPerNodeInFrontOfIt) {
  const Matrix3 aBefore = a->GetNodeTM(0);
  const Matrix3 bBefore = b->GetNodeTM(0);
  const std::vector<INode*> made = lumotargets::addTargets(&ip, obj, 0, 7.5f);
  ASSERT_EQ(made.size(), 2u);
  for (auto [node, before] : {std::pair{a, aBefore}, std::pair{b, bBefore}}) {
    INode* target = node->GetTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(std::string(target->GetName()), std::string(node->GetName()) + ".Target");
    EXPECT_TRUE(target->IsTarget());
    EXPECT_EQ(ip.GetINodeByName(target->GetName()), target);
    EXPECT_EQ(target->GetObjectRef()->ClassID(), LUMO_TARGET_OBJECT_CLASS_ID);
    // Along the viewing axis, at the distance; the node itself does not move or turn.
    expectNear(target->GetNodeTM(0).GetTrans(), before.GetTrans() - before.GetRow(2) * 7.5f);
    expectNear(node->GetNodeTM(0), before);
  }
  EXPECT_EQ(other->GetTarget(), nullptr);
  // Nodes that have a target get no second one.
  const size_t count = ip.AllNodes().size();
  EXPECT_TRUE(lumotargets::addTargets(&ip, obj, 0, 3.0f).empty());
  EXPECT_EQ(lumotargets::createTarget(&ip, a, Matrix3()), nullptr);
  EXPECT_EQ(ip.AllNodes().size(), count);
  // Moving the target turns the node.
  a->GetTarget()->SetNodeTM(0, TransMatrix(Point3(1, 2, -10)));
  expectNear(a->GetNodeTM(0).GetRow(2), Point3(0, 0, 1));
}

TEST_F(Targets, TurningOffDeletesTheTargetAndKeepsTheNodeWhereItWas) {
  lumotargets::addTargets(&ip, obj, 0, 4.0f);
  // The camera's target moves at frame 1: the node turns between frames 0 and 1.
  INode* aTarget = a->GetTarget();
  AnimateOn();
  aTarget->SetNodeTM(160, TransMatrix(Point3(1, 12, 3)));
  AnimateOff();
  const Matrix3 aAt0 = a->GetNodeTM(0);
  const Matrix3 bAt160 = b->GetNodeTM(160);
  const float aDistanceAt160 = Length(Point3(1, 12, 3) - a->GetNodeTM(160).GetTrans());
  const int redraws = ip.RedrawCount();
  const size_t count = ip.AllNodes().size();

  // a keeps its transform at time 0 (the camera's rule), b at 160 (the light's rule is the
  // caller's choice of keepTime).
  const std::vector<lumotargets::RemovedTarget> removed = lumotargets::removeTargets(&ip, obj, 160, 0);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].node, a);
  EXPECT_NEAR(removed[0].distance, aDistanceAt160, 1e-4f);
  EXPECT_EQ(removed[1].node, b);
  EXPECT_NEAR(removed[1].distance, 4.0f, 1e-4f);
  EXPECT_EQ(ip.AllNodes().size(), count - 2);
  EXPECT_EQ(ip.GetINodeByName("CamA.Target"), nullptr);
  EXPECT_GE(ip.RedrawCount(), redraws + 2);
  for (INode* n : {a, b}) {
    EXPECT_EQ(n->GetTarget(), nullptr);
    EXPECT_EQ(n->GetTMController()->ClassID(), LUMO_MATRIX3_CONTROL_CLASS_ID);
  }
  expectNear(a->GetNodeTM(0), aAt0);
  expectNear(b->GetNodeTM(160), bAt160);
  EXPECT_TRUE(lumotargets::removeTargets(&ip, obj, 0, 0).empty());
}

}  // namespace
