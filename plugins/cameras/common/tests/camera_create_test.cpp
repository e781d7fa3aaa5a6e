// Creating both cameras as a user does, through the plug-in files and the host stand-in: the
// physical camera's creation mode (a press places the camera, the release its target; a short
// drag, an abort and a right click make nothing), the one-click creation of the dome camera and
// of a free physical camera, the target distance that follows the target node, targeted scenes
// saved and loaded, and the dome camera's field-of-view controller.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/maxsdk/max.h"
#include "plugins/cameras/physical/plugin/lumocam_params.h"
#include "plugins/common/tests/plugin_test_support.h"

namespace {

constexpr Class_ID kDomeClass(0x1d04418d, 0x4e486c84);
constexpr int kCreateModeId = 0x1C780;

class CameraCreate : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    loader = new PluginLoader;
    std::string error;
    for (const char* m : {"lumophysicalcamera2009.so", "lumodomecamera2009.so"})
      ASSERT_NE(loader->load(lumo_plugin_test::pluginPath(m), &error), nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete loader;
    loader = nullptr;
  }
  void SetUp() override {
    ip = new IObjParam;
    SetCOREInterface(ip);
    // A view from above and in front of the origin: the centre of the window looks at it.
    vp.SetPerspective(ViewExp::LookAt(Point3(0.0f, -100.0f, 100.0f), Point3(0.0f, 0.0f, 0.0f)), 0.7853982f);
  }
  void TearDown() override {
    SetCOREInterface(nullptr);
    delete ip;
  }
  static ClassDesc* physicalDesc() { return ClassDirectory::Get().Find(CAMERA_CLASS_ID, LUMOCAM_CLASS_ID); }
  static ClassDesc* domeDesc() { return ClassDirectory::Get().Find(CAMERA_CLASS_ID, kDomeClass); }
  int mouse(int msg, int point, int x, int y) { return lumoMouse(ip, &vp, msg, point, IPoint2{x, y}); }
  static GenCamera* cameraOf(INode* n) { return static_cast<GenCamera*>(n->GetObjectRef()); }
  static float tdist(GenCamera* c, TimeValue t = 0) {
    Interval iv = FOREVER;
    return c->GetTDist(t, iv);
  }

  static inline PluginLoader* loader = nullptr;
  IObjParam* ip = nullptr;
  ViewExp vp{640, 480};
};

TEST_F(CameraCreate, PressPlacesTheCameraAndReleaseItsTarget) {
  ClassDesc* cd = physicalDesc();
  ASSERT_NE(cd, nullptr);
  ASSERT_EQ(cd->BeginCreate(ip), 1);
  CommandMode* mode = ip->GetCommandMode();
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->ID(), kCreateModeId);
  EXPECT_EQ(mode->Class(), 9);
  int points = 0;
  mode->MouseProc(&points);
  EXPECT_EQ(points, 1000);
  // The template's rollups are open, its "targeted" check box disabled.
  ASSERT_FALSE(ip->RollupPages().empty());
  HWND basic = ip->RollupPages().front().hwnd;
  ASSERT_NE(GetDlgItem(basic, 1005), nullptr);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(basic, 1005)));

  const int accepted = theHold.acceptedCount();
  EXPECT_EQ(mouse(MOUSE_FREEMOVE, 0, 300, 200), TRUE);
  EXPECT_EQ(lumoCurrentSysCursor(), 6);
  EXPECT_EQ(vp.gridTracks, 1);
  EXPECT_EQ(mouse(MOUSE_POINT, 0, 320, 240), TRUE);
  ASSERT_EQ(ip->AllNodes().size(), 2u);
  INode* camNode = ip->GetSelNode(0);
  ASSERT_NE(camNode, nullptr);
  INode* target = camNode->GetTarget();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(std::string(target->GetName()), std::string(camNode->GetName()) + ".Target");
  EXPECT_TRUE(target->IsTarget());
  EXPECT_NEAR(Length(camNode->GetNodeTM(0).GetTrans()), 0.0f, 1e-3f);
  const Point3 wire = ip->GetUIColor(COLOR_CAMERA_OBJ);
  EXPECT_EQ(camNode->GetWireColor(), RGB(int(std::lround(wire.x * 255)), int(std::lround(wire.y * 255)),
                                         int(std::lround(wire.z * 255))));
  // Dragging moves the target with the macro recorder off, and redraws.
  const int redraws = ip->RedrawCount();
  EXPECT_EQ(mouse(MOUSE_MOVE, 1, 420, 240), TRUE);
  EXPECT_GT(ip->RedrawCount(), redraws);
  EXPECT_TRUE(macroRecorder->Enabled());
  EXPECT_GT(target->GetNodeTM(0).GetTrans().x, 10.0f);
  // The release finishes the camera.
  EXPECT_EQ(mouse(MOUSE_POINT, 1, 420, 200), FALSE);
  EXPECT_EQ(theHold.acceptedCount(), accepted + 1);
  EXPECT_EQ(theHold.lastAcceptedName(), "Create LumoPhysicalCamera");
  EXPECT_EQ(ip->GetSelNode(0), camNode);
  EXPECT_EQ(vp.gridReleases, 1);
  EXPECT_EQ(lumoViewportsHeld(), 0);
  // The camera looks at its target; drawing it sets the target distance to theirs.
  const Matrix3 tm = camNode->GetNodeTM(0);
  const Point3 toTarget = target->GetNodeTM(0).GetTrans() - tm.GetTrans();
  EXPECT_NEAR(DotProd(-tm.GetRow(2).Normalize(), toTarget.Normalize()), 1.0f, 1e-4f);
  GenCamera* cam = cameraOf(camNode);
  EXPECT_EQ(cam->Type(), 1);
  vp.DisplayNode(0, camNode);
  EXPECT_NEAR(tdist(cam), Length(toTarget), 1e-3f);
  // Moving the target changes the distance the next time the box is asked for.
  target->SetNodeTM(0, TransMatrix(Point3(0.0f, 60.0f, 0.0f)));
  Box3 box;
  cam->GetWorldBoundBox(0, camNode, &vp, box);
  EXPECT_NEAR(tdist(cam), 60.0f, 1e-3f);

  // A new template waits for the next camera; ending the creation removes the mode and its rollups.
  EXPECT_EQ(ip->GetCommandMode(), mode);
  ASSERT_EQ(cd->EndCreate(ip), 1);
  EXPECT_NE(ip->GetCommandMode(), mode);
  EXPECT_TRUE(ip->RollupPages().empty());
  EXPECT_EQ(ip->AllNodes().size(), 2u);
}

TEST_F(CameraCreate, ShortDragAbortAndRightClickMakeNothing) {
  ClassDesc* cd = physicalDesc();
  ASSERT_EQ(cd->BeginCreate(ip), 1);
  CommandMode* mode = ip->GetCommandMode();
  const int cancelled = theHold.cancelledCount();
  struct Case {
    const char* what;
    int msg, point, x, y;
  } ends[] = {{"a drag under 2 pixels", MOUSE_POINT, 1, 321, 241}, {"an abort", MOUSE_ABORT, 0, 0, 0}};
  for (const Case& k : ends) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(mouse(MOUSE_POINT, 0, 320, 240), TRUE);
    EXPECT_EQ(ip->AllNodes().size(), 2u);
    EXPECT_EQ(mouse(k.msg, k.point, k.x, k.y), FALSE);
    EXPECT_TRUE(ip->AllNodes().empty());
    EXPECT_EQ(ip->GetCommandMode(), mode);
  }
  EXPECT_EQ(theHold.cancelledCount(), cancelled + 2);
  // A right click in the middle of a creation cancels it and leaves the mode.
  EXPECT_EQ(mouse(MOUSE_POINT, 0, 320, 240), TRUE);
  EXPECT_EQ(mouse(MOUSE_PROPCLICK, 0, 320, 240), FALSE);
  EXPECT_TRUE(ip->AllNodes().empty());
  EXPECT_NE(ip->GetCommandMode(), mode);
  EXPECT_TRUE(ip->RollupPages().empty());
  EXPECT_EQ(lumoViewportsHeld(), 0);
  cd->EndCreate(ip);
}

TEST_F(CameraCreate, OneClickCreatesDomeAndFreeCamerasOnThePlane) {
  EXPECT_EQ(domeDesc()->BeginCreate(ip), 0);  // the host's standard creation
  for (ClassDesc* cd : {domeDesc(), physicalDesc()}) {
    SCOPED_TRACE(cd->ClassName());
    ip->ResetScene();
    INode* node = lumoStandardCreate(ip, &vp, cd, {{MOUSE_FREEMOVE, 0, {10, 10}}, {MOUSE_POINT, 0, {320, 100}}});
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(theHold.lastAcceptedName(), std::string("Create ") + cd->ClassName());
    EXPECT_EQ(ip->AllNodes().size(), 1u);
    EXPECT_EQ(node->GetTarget(), nullptr);
    const Point3 p = node->GetNodeTM(0).GetTrans();
    EXPECT_NEAR(p.z, 0.0f, 1e-3f);
    EXPECT_GT(p.y, 10.0f);
    // An abort leaves nothing behind.
    EXPECT_EQ(lumoStandardCreate(ip, &vp, cd, {{MOUSE_ABORT, 0, {0, 0}}}), nullptr);
    EXPECT_EQ(ip->AllNodes().size(), 1u);
  }
}

TEST_F(CameraCreate, TargetedSceneSavesAndLoads) {
  ClassDesc* cd = physicalDesc();
  cd->BeginCreate(ip);
  mouse(MOUSE_POINT, 0, 320, 240);
  mouse(MOUSE_POINT, 1, 320, 120);
  cd->EndCreate(ip);
  INode* camNode = ip->GetINodeByName("LumoPhysicalCamera1") ? ip->GetINodeByName("LumoPhysicalCamera1")
                                                            : ip->AllNodes()[0];
  cameraOf(camNode)->GetParamBlock(0)->SetValue(pb_f_number, 0, 2.0f);
  const Matrix3 before = camNode->GetNodeTM(0);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_EQ(SaveSceneToBuffer(ip, bytes, &error), IO_OK) << error;
  ASSERT_EQ(LoadSceneFromBuffer(ip, bytes.data(), bytes.size(), &error), IO_OK) << error;
  INode* back = nullptr;
  for (INode* n : ip->AllNodes())
    if (n->GetObjectRef() && n->GetObjectRef()->SuperClassID() == CAMERA_CLASS_ID) back = n;
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->GetTarget(), nullptr);
  EXPECT_EQ(std::string(back->GetTarget()->GetName()), std::string(back->GetName()) + ".Target");
  EXPECT_TRUE(back->GetNodeTM(0) == before);
  EXPECT_FLOAT_EQ(cameraOf(back)->GetParamBlock(0)->GetFloat(pb_f_number), 2.0f);
}

TEST_F(CameraCreate, DomeFieldOfViewHasAController) {
  auto* dome = static_cast<GenCamera*>(static_cast<Object*>(domeDesc()->Create(FALSE)));
  IParamBlock2* pb = dome->GetParamBlock(0);
  auto* c = static_cast<FloatControl*>(dome->GetFOVControl());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->SuperClassID(), CTRL_FLOAT_CLASS_ID);
  EXPECT_EQ(dome->GetFOVControl(), c);
  EXPECT_FLOAT_EQ(c->GetFloat(0), 0.7853982f);
  c->SetFloat(0, 1.5f);
  Interval iv = FOREVER;
  EXPECT_FLOAT_EQ(dome->GetFOV(0, iv), 1.5f);
  // A controller of its own, animated: the field of view follows its keys.
  auto* mine = static_cast<FloatControl*>(NewDefaultFloatController());
  AnimateOn();
  mine->SetFloat(0, 1.0f);
  mine->SetFloat(3200, 3.0f);
  AnimateOff();
  EXPECT_EQ(dome->SetFOVControl(mine), 1);
  EXPECT_EQ(dome->GetFOVControl(), mine);
  EXPECT_FLOAT_EQ(dome->GetFOV(1600, iv), 2.0f);
  EXPECT_EQ(pb->NumKeys(2), 2);
  // A clone carries the animation.
  RemapDir remap;
  auto* copy = static_cast<GenCamera*>(dome->Clone(remap));
  EXPECT_FLOAT_EQ(copy->GetFOV(3200, iv), 3.0f);
  // Other parameters and cameras have no field-of-view controller to give.
  EXPECT_EQ(pb->GetControllerByID(0), nullptr);
  auto* physical = static_cast<GenCamera*>(static_cast<Object*>(physicalDesc()->Create(FALSE)));
  EXPECT_EQ(physical->GetFOVControl(), nullptr);
  Control* spare = NewDefaultFloatController();
  EXPECT_EQ(physical->SetFOVControl(spare), FALSE);
  spare->DeleteMe();
  physical->DeleteMe();
  copy->DeleteMe();
  dome->DeleteMe();
}

}  // namespace
