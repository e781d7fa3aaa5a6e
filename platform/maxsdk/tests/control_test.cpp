// Transform controllers of the stand-in: the default matrix controller, the look-at controller
// aimed at a target node, target objects, and deleting targets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "platform/maxsdk/max.h"
#include "platform/maxsdk/tests/test_classes.h"

using namespace sdktest;

namespace {

void expectNear(const Point3& a, const Point3& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// The node's -z axis points at aim, its x axis is horizontal, the axes are orthonormal.
void expectAimedAt(const Matrix3& tm, const Point3& aim) {
  const Point3 toAim = Normalize(aim - tm.GetTrans());
  expectNear(tm.GetRow(2) * -1.0f, toAim);
  EXPECT_NEAR(tm.GetRow(0).z, 0.0f, 1e-6f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(Length(tm.GetRow(i)), 1.0f, 1e-5f);
    EXPECT_NEAR(tm.GetRow(i) % tm.GetRow((i + 1) % 3), 0.0f, 1e-5f);
  }
  // Right-handed: x cross y is z.
  expectNear(tm.GetRow(0) ^ tm.GetRow(1), tm.GetRow(2));
}

INode* makeTargetNode(Interface& ip) {
  auto* obj = static_cast<Object*>(static_cast<Animatable*>(
      ip.CreateInstance(GEOMOBJECT_CLASS_ID, LUMO_TARGET_OBJECT_CLASS_ID)));
  return obj ? ip.CreateObjectNode(obj) : nullptr;
}

TEST(MaxSdkControl, NodesStartWithAMatrixControllerThatCarriesTheirTrack) {
  Interface ip;
  INode* node = ip.CreateObjectNode(CreateNewTriObject());
  ASSERT_NE(node->GetTMController(), nullptr);
  EXPECT_EQ(node->GetTMController()->ClassID(), LUMO_MATRIX3_CONTROL_CLASS_ID);
  EXPECT_EQ(node->GetTMController()->SuperClassID(), CTRL_MATRIX3_CLASS_ID);
  EXPECT_EQ(node->GetTarget(), nullptr);
  AnimateOn();
  node->SetNodeTM(0, TransMatrix(Point3(1, 2, 3)));
  node->SetNodeTM(160, TransMatrix(Point3(3, 2, 3)));
  AnimateOff();
  // A new default controller that copies the old one keeps the keys; null installs a fresh one.
  Control* copy = NewDefaultMatrix3Controller();
  copy->Copy(node->GetTMController());
  node->SetTMController(copy);
  EXPECT_EQ(node->GetTMController(), copy);
  EXPECT_EQ(node->GetNodeTM(80).GetTrans(), Point3(2, 2, 3));
  EXPECT_EQ(node->TMKeys().size(), 2u);
  node->SetTMController(nullptr);
  ASSERT_NE(node->GetTMController(), nullptr);
  EXPECT_FALSE(node->IsTMAnimated());
  EXPECT_EQ(node->GetNodeTM(80), Matrix3());
}

TEST(MaxSdkControl, LookAtAimsTheNodeAndFollowsTheTarget) {
  Interface ip;
  INode* cam = ip.CreateObjectNode(CreateNewTriObject());
  INode* target = makeTargetNode(ip);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->EvalWorldState(0).obj->ClassID(), LUMO_TARGET_OBJECT_CLASS_ID);
  Matrix3 start = RotateXMatrix(0.3f);
  start.SetTrans(Point3(0, -10, 2));
  cam->SetNodeTM(0, start);
  target->SetNodeTM(0, TransMatrix(Point3(4, 5, -1)));

  // A watcher of the camera node hears when the target moves.
  auto* watcher = static_cast<TestObject*>(GetTestDesc()->Create(FALSE));
  watcher->ReplaceReference(1, cam);

  ASSERT_TRUE(ip.BindToTarget(cam, target));
  EXPECT_TRUE(target->IsTarget());
  EXPECT_EQ(cam->GetTarget(), target);
  EXPECT_EQ(cam->GetTMController()->ClassID(), LUMO_LOOKAT_CONTROL_CLASS_ID);
  // The position is the node's own; the orientation comes from the target.
  expectNear(cam->GetNodeTM(0).GetTrans(), Point3(0, -10, 2));
  expectAimedAt(cam->GetNodeTM(0), Point3(4, 5, -1));

  watcher->received.clear();
  target->SetNodeTM(0, TransMatrix(Point3(-3, 0, 7)));
  bool heard = false;
  for (const Received& r : watcher->received) heard |= r.msg == REFMSG_CHANGE && r.from == cam;
  EXPECT_TRUE(heard);
  expectAimedAt(cam->GetNodeTM(0), Point3(-3, 0, 7));

  // Moving the node moves only its position; an animated position is still followed.
  AnimateOn();
  cam->SetNodeTM(160, TransMatrix(Point3(0, -20, 2)));
  AnimateOff();
  expectNear(cam->GetNodeTM(80).GetTrans(), Point3(0, -15, 2));
  expectAimedAt(cam->GetNodeTM(80), Point3(-3, 0, 7));

  // Straight up and at its own position: finite axes.
  target->SetNodeTM(0, TransMatrix(Point3(0, -10, 50)));
  const Matrix3 up = cam->GetNodeTM(0);
  expectNear(up.GetRow(2), Point3(0, 0, -1));
  expectNear(up.GetRow(0) ^ up.GetRow(1), up.GetRow(2));
  target->SetNodeTM(0, TransMatrix(Point3(0, -10, 2)));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(Length(cam->GetNodeTM(0).GetRow(i))));

  // Deleting the target through the interface leaves the controller without one.
  target->SetName("Aim");
  const int redraws = ip.RedrawCount();
  ip.DeleteNode(target, TRUE);
  EXPECT_EQ(ip.RedrawCount(), redraws + 1);
  EXPECT_EQ(cam->GetTarget(), nullptr);
  EXPECT_EQ(ip.GetINodeByName("Aim"), nullptr);
  expectNear(cam->GetNodeTM(0).GetTrans(), Point3(0, -10, 2));
  watcher->DeleteMe();
}

TEST(MaxSdkControl, BindingRefusesNonsenseAndLoopsStayFinite) {
  Interface ip;
  INode* a = ip.CreateObjectNode(CreateNewTriObject());
  INode* b = ip.CreateObjectNode(CreateNewTriObject());
  EXPECT_FALSE(ip.BindToTarget(a, a));
  EXPECT_FALSE(ip.BindToTarget(a, nullptr));
  EXPECT_FALSE(ip.BindToTarget(nullptr, b));
  EXPECT_FALSE(ip.BindToTarget(a, ip.GetRootNode()));
  EXPECT_EQ(a->GetTarget(), nullptr);
  EXPECT_FALSE(a->GetTMController()->SetTarget(b));  // a matrix controller has no target
  // A look-at controller refuses the node it drives.
  ASSERT_TRUE(ip.BindToTarget(a, b));
  EXPECT_FALSE(a->GetTMController()->SetTarget(a));
  EXPECT_EQ(a->GetTarget(), b);

  // Two nodes aimed at each other, and a child aimed at its own parent: evaluation and change
  // notification end.
  a->SetNodeTM(0, TransMatrix(Point3(0, 0, 0)));
  b->SetNodeTM(0, TransMatrix(Point3(10, 0, 0)));
  ASSERT_TRUE(ip.BindToTarget(b, a));
  expectAimedAt(a->GetNodeTM(0), Point3(10, 0, 0));
  expectAimedAt(b->GetNodeTM(0), Point3(0, 0, 0));
  b->SetNodeTM(0, TransMatrix(Point3(10, 5, 0)));
  expectAimedAt(a->GetNodeTM(0), Point3(10, 5, 0));
  INode* child = ip.CreateObjectNode(CreateNewTriObject());
  a->AttachChild(child, 0);
  child->SetNodeTM(0, TransMatrix(Point3(0, 0, 3)));
  ASSERT_TRUE(ip.BindToTarget(a, child));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(Length(child->GetNodeTM(0).GetRow(i))));

  // Deleting the aimed node first, then the scene: nothing dangles (the sanitizers watch).
  ip.DeleteNode(a, FALSE);
  EXPECT_EQ(b->GetTarget(), nullptr);
  ip.ResetScene();
}

TEST(MaxSdkControl, TargetsAndLookAtsRoundTripThroughSceneFiles) {
  Interface ip;
  INode* cam = ip.CreateObjectNode(CreateNewTriObject());
  cam->SetName("Cam");
  cam->SetNodeTM(0, TransMatrix(Point3(-4, 0, 0)));
  INode* target = makeTargetNode(ip);
  ASSERT_NE(target, nullptr);
  target->SetName("Cam.Target");
  target->SetNodeTM(0, TransMatrix(Point3(1, 2, 3)));
  ASSERT_TRUE(ip.BindToTarget(cam, target));
  std::vector<uint8_t> bytes;
  ASSERT_EQ(SaveSceneToBuffer(&ip, bytes), IO_OK);
  Interface other;
  ASSERT_EQ(LoadSceneFromBuffer(&other, bytes.data(), bytes.size()), IO_OK);
  INode* back = other.GetINodeByName("Cam.Target");
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->IsTarget());
  EXPECT_EQ(back->GetObjectRef()->ClassID(), LUMO_TARGET_OBJECT_CLASS_ID);
  EXPECT_EQ(back->GetNodeTM(0).GetTrans(), Point3(1, 2, 3));
  INode* camBack = other.GetINodeByName("Cam");
  ASSERT_NE(camBack, nullptr);
  EXPECT_EQ(camBack->GetTarget(), back);
  expectNear(camBack->GetNodeTM(0).GetTrans(), Point3(-4, 0, 0));
  expectAimedAt(camBack->GetNodeTM(0), Point3(1, 2, 3));
}

}  // namespace
