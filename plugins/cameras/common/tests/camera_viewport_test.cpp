// Both camera plug-ins, loaded from their files, in the host stand-in's viewports: the icon and
// its screen size, the target line, the physical camera's depth-of-field gizmo against the
// thin-lens depth-of-field formulas, hit testing, the boxes, the shear that shows the vertical
// shift, and the one-point creation callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "platform/maxsdk/max.h"
#include "platform/renderer/lumo_camera.h"
#include "plugins/cameras/common/tests/camera_plugins_test.h"
#include "plugins/cameras/physical/plugin/lumocam_params.h"

namespace {

using lumo_camera_test::kDomeClass;

class CameraViewport : public lumo_camera_test::CameraPluginsTest {
 protected:
  GenCamera* make(Class_ID cid) {
    return static_cast<GenCamera*>(static_cast<Object*>(ClassDirectory::Get().CreateInstance(CAMERA_CLASS_ID, cid)));
  }
  GenCamera* physical() { return make(LUMOCAM_CLASS_ID); }
  GenCamera* dome() { return make(kDomeClass); }
  // A view from the side (+x) at distance d of the point (0, 0, z).
  static void sideView(ViewExp& vp, float d, float z = -50.0f) {
    vp.SetPerspective(ViewExp::LookAt(Point3(d, 0.0f, z), Point3(0.0f, 0.0f, z)), 0.7853982f);
  }
  static std::vector<GWPrimitive> drawn(ViewExp& vp, TimeValue t, INode* node) {
    vp.getGW()->resetPrimitives();
    vp.DisplayNode(t, node);
    return vp.getGW()->primitives();
  }
  static bool sameColor(const Point3& a, const Point3& b) {
    return std::fabs(a.x - b.x) < 1e-6f && std::fabs(a.y - b.y) < 1e-6f && std::fabs(a.z - b.z) < 1e-6f;
  }
  // The screen extent (width, height) of the first n primitives.
  static Point2 screenExtent(const std::vector<GWPrimitive>& prims, size_t n) {
    float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
    for (size_t i = 0; i < n && i < prims.size(); ++i)
      for (const Point3& s : prims[i].screen) {
        x0 = std::min(x0, s.x);
        x1 = std::max(x1, s.x);
        y0 = std::min(y0, s.y);
        y1 = std::max(y1, s.y);
      }
    return Point2(x1 - x0, y1 - y0);
  }
};

TEST_F(CameraViewport, IconKeepsItsScreenSizeAndTheTargetLineEndsAtTheTargetDistance) {
  GenCamera* cam = physical();
  INode* node = ip->CreateObjectNode(cam);
  node->SetWireColor(RGB(255, 0, 0));
  cam->GetParamBlock(0)->SetValue(pb_target_distance, 0, 70.0f);
  ViewExp vp(640, 480);
  sideView(vp, 300.0f, 0.0f);
  std::vector<GWPrimitive> near = drawn(vp, 0, node);
  // 24 faces with two visible edges each, then the target line.
  ASSERT_EQ(near.size(), 49u);
  for (size_t i = 0; i < 48; ++i) EXPECT_TRUE(sameColor(near[i].color, Point3(1, 0, 0)));
  const GWPrimitive& line = near[48];
  EXPECT_TRUE(sameColor(line.color, ip->GetUIColor(COLOR_TARGET_LINE)));
  EXPECT_NEAR(line.world[0].z, 0.0f, 1e-5f);
  EXPECT_NEAR(line.world[1].z, -70.0f, 1e-4f);
  // The hood lies in front of the camera (towards -z).
  float minZ = 0;
  for (size_t i = 0; i < 48; ++i)
    for (const Point3& w : near[i].world) minZ = std::min(minZ, w.z);
  EXPECT_LT(minZ, 0.0f);

  sideView(vp, 900.0f, 0.0f);
  std::vector<GWPrimitive> far = drawn(vp, 0, node);
  const Point2 a = screenExtent(near, 48), b = screenExtent(far, 48);
  EXPECT_GT(a.x, 10.0f);
  // Only the icon's own depth makes a difference in perspective.
  EXPECT_NEAR(b.x, a.x, a.x * 0.03f);
  EXPECT_NEAR(b.y, a.y, a.y * 0.03f);
  // The line does not keep its screen size: it is 70 units long in the scene.
  EXPECT_NEAR(far[48].world[1].z, -70.0f, 1e-4f);
}

TEST_F(CameraViewport, SelectedPhysicalCameraShowsTheDepthOfFieldOfTheThinLens) {
  GenCamera* cam = physical();
  INode* node = ip->CreateObjectNode(cam);
  IParamBlock2* pb = cam->GetParamBlock(0);
  ip->SelectNode(node);
  ViewExp vp(640, 480);
  sideView(vp, 300.0f);
  // 40 mm at f/8 with a circle of confusion of 0.025 mm: hyperfocal distance H = 8 m.
  const double f = 0.04, N = 8, c = 0.000025, H = f * f / (N * c);
  struct Case {
    float focus;
    double nearLimit, farLimit;
  } cases[] = {
      {4.0f, H * 4 / (H + 4), H * 4 / (H - 4)},
      // Focused beyond the hyperfocal distance the far limit is infinite: drawn at the near one.
      {20.0f, H * 20 / (H + 20), H * 20 / (H + 20)},
  };
  for (const Case& k : cases) {
    pb->SetValue(pb_target_distance, 0, k.focus);
    std::vector<GWPrimitive> prims = drawn(vp, 0, node);
    // Icon, target line, four corner lines, and two 9 x 9 grids of 8 x 9 + 9 x 8 segments.
    ASSERT_EQ(prims.size(), 49u + 4u + 2u * 144u);
    EXPECT_TRUE(sameColor(prims[0].color, ip->GetUIColor(COLOR_SELECTION)));
    // Corner lines: from the camera to the far limit of the film corners, which the lens sees
    // at half the film width over the image distance v = f s / (s - f).
    const double v = f * k.focus / (k.focus - f);
    for (size_t i = 49; i < 53; ++i) {
      const GWPrimitive& p = prims[i];
      EXPECT_TRUE(sameColor(p.color, ip->GetUIColor(COLOR_TARGET_LINE)));
      EXPECT_NEAR(p.world[1].z, -k.farLimit, k.farLimit * 1e-4);
      EXPECT_NEAR(std::fabs(p.world[1].x) / -p.world[1].z, 0.036 / (2 * v), 1e-4);
    }
    std::set<long> depths;
    for (size_t i = 53; i < prims.size(); ++i) {
      EXPECT_TRUE(sameColor(prims[i].color, ip->GetUIColor(COLOR_CAMERA_CONE)));
      for (const Point3& w : prims[i].world) depths.insert(std::lround(-w.z * 1e3));
    }
    std::set<long> expected = {std::lround(k.nearLimit * 1e3), std::lround(k.farLimit * 1e3)};
    EXPECT_EQ(depths, expected) << "focus " << k.focus;
  }

  // The same camera in a scene measured in centimetres draws the same gizmo, in centimetres:
  // the lens and the circle of confusion are lengths in metres.
  struct MasterScale {
    ~MasterScale() { SetMasterScale(1.0f); }
  } restore;
  SetMasterScale(0.01f);
  sideView(vp, 30000.0f, -5000.0f);
  for (const Case& k : cases) {
    pb->SetValue(pb_target_distance, 0, k.focus * 100.0f);
    std::vector<GWPrimitive> prims = drawn(vp, 0, node);
    ASSERT_EQ(prims.size(), 49u + 4u + 2u * 144u);
    std::set<long> depths;
    for (size_t i = 53; i < prims.size(); ++i)
      for (const Point3& w : prims[i].world) depths.insert(std::lround(-w.z * 10));
    std::set<long> expected = {std::lround(k.nearLimit * 1e3), std::lround(k.farLimit * 1e3)};
    EXPECT_EQ(depths, expected) << "focus " << k.focus << " m, in centimetres";
  }
  SetMasterScale(1.0f);

  // The boxes: the icon's, scaled to its size on screen; zoom extents take the target point
  // and the gizmo in.
  sideView(vp, 100.0f);
  const float scale = 2.0f * 100.0f * std::tan(0.7853982f / 2) / 360.0f;
  Box3 local;
  cam->GetLocalBoundBox(0, node, &vp, local);
  EXPECT_NEAR(local.pmin.z, -11.4f * scale, 1e-3f);
  EXPECT_NEAR(local.pmax.x, 6.4f * scale, 1e-3f);
  cam->SetExtendedDisplay(8);
  pb->SetValue(pb_target_distance, 0, 4.0f);
  cam->GetLocalBoundBox(0, node, &vp, local);
  EXPECT_NEAR(local.pmin.z, -H * 4 / (H - 4), 1e-3);
  ip->ClearNodeSelection();
  cam->GetLocalBoundBox(0, node, &vp, local);
  EXPECT_NEAR(local.pmin.z, -4.0f, 1e-4);
}

TEST_F(CameraViewport, HitTestingFindsTheIconAndTheTargetLineWithinTheMargin) {
  for (bool isDome : {false, true}) {
    SCOPED_TRACE(isDome ? "dome" : "physical");
    GenCamera* cam = isDome ? dome() : physical();
    INode* node = ip->CreateObjectNode(cam);
    if (!isDome) cam->GetParamBlock(0)->SetValue(pb_target_distance, 0, 100.0f);
    ViewExp vp(640, 480);
    sideView(vp, 300.0f);
    std::vector<GWPrimitive> prims = drawn(vp, 0, node);
    // The dome camera's line ends in a hollow box marker.
    ASSERT_EQ(prims.size(), isDome ? 53u : 49u);
    const Point3 iconEdge = (prims[0].screen[0] + prims[0].screen[1]) * 0.5f;
    const Point3 lineMid = (prims[48].screen[0] + prims[48].screen[1]) * 0.5f;
    auto hit = [&](float x, float y) {
      IPoint2 p{int(std::lround(x)), int(std::lround(y))};
      return vp.HitTestNode(0, node, HITTYPE_POINT, 0, 0, &p);
    };
    EXPECT_TRUE(hit(iconEdge.x, iconEdge.y));
    // The line is vertical on screen: 3 pixels beside it is within the margin, 8 is not.
    EXPECT_TRUE(hit(lineMid.x + 3, lineMid.y));
    EXPECT_FALSE(hit(lineMid.x + 8, lineMid.y));
    EXPECT_FALSE(hit(20, 20));
    if (isDome) {
      const Point3 markerCorner = prims[49].screen[0];
      EXPECT_TRUE(hit(markerCorner.x, markerCorner.y));
    }
    // Picking draws nothing and leaves the rendering limits as they were.
    EXPECT_EQ(vp.getGW()->primitives().size(), prims.size());
    EXPECT_EQ(vp.getGW()->getRndLimits() & GW_PICK, 0u);
    ip->DeleteNode(node);
  }
}

TEST_F(CameraViewport, WorldBoxesHoldTheIconAndTheLineEnd) {
  for (bool isDome : {false, true}) {
    SCOPED_TRACE(isDome ? "dome" : "physical");
    GenCamera* cam = isDome ? dome() : physical();
    INode* node = ip->CreateObjectNode(cam);
    node->SetNodeTM(0, TransMatrix(Point3(10.0f, 20.0f, 30.0f)));
    if (!isDome) cam->GetParamBlock(0)->SetValue(pb_target_distance, 0, 100.0f);
    ViewExp vp(640, 480);
    sideView(vp, 300.0f);
    Box3 box;
    cam->GetWorldBoundBox(0, node, &vp, box);
    EXPECT_NEAR(box.pmin.z, 30.0f - 100.0f, 1e-3f);
    EXPECT_GT(box.pmax.x, 10.5f);
    EXPECT_LT(box.pmin.x, 9.5f);
    cam->SetExtendedDisplay(0x20);
    cam->GetWorldBoundBox(0, node, &vp, box);
    EXPECT_FLOAT_EQ(box.pmin.x, 10.0f);
    EXPECT_FLOAT_EQ(box.pmax.x, 10.0f);
    EXPECT_NEAR(box.pmin.z, -70.0f, 1e-3f);
    EXPECT_FLOAT_EQ(box.pmax.z, 30.0f);
    Box3 local;
    cam->SetExtendedDisplay(8);
    cam->GetLocalBoundBox(0, node, &vp, local);
    EXPECT_NEAR(local.pmin.z, -100.0f, 1e-3f);
    ip->DeleteNode(node);
  }
}

TEST_F(CameraViewport, ShearShowsTheVerticalShiftUntilRendering) {
  GenCamera* cam = physical();
  cam->GetParamBlock(0)->SetValue(pb_lens_shift, 0, 0.5f);
  ObjectState os = cam->Eval(0);
  ASSERT_TRUE(os.TMValid());
  const Matrix3 tm = *os.GetTM();
  const float k = 1.0f / std::sqrt(1.25f);
  EXPECT_NEAR(tm.GetRow(1).y, k, 1e-6f);
  EXPECT_NEAR(tm.GetRow(1).z, -0.5f * k, 1e-6f);
  EXPECT_EQ(tm.GetRow(0), Point3(1, 0, 0));
  EXPECT_EQ(tm.GetRow(2), Point3(0, 0, 1));
  // A point at height y moves by -s y / sqrt(1 + s^2) along z: the node's evaluated object
  // transform carries the shear.
  INode* node = ip->CreateObjectNode(cam);
  const Point3 p = Point3(0.0f, 2.0f, -10.0f) * node->GetObjTMAfterWSM(0);
  EXPECT_NEAR(p.z, -10.0f - 0.5f * 2.0f * k, 1e-5f);
  EXPECT_NEAR(p.y, 2.0f * k, 1e-5f);

  auto* part = static_cast<LUtils::LumoCamera*>(cam->GetInterface(ULONG(LUtils::I_LUMO_CAMERA)));
  ASSERT_NE(part, nullptr);
  LUtils::LumoRenderer renderer;
  part->renderBegin(&renderer);
  EXPECT_EQ(*cam->Eval(0).GetTM(), Matrix3());
  part->renderEnd(&renderer);
  EXPECT_NEAR(cam->Eval(0).GetTM()->GetRow(1).z, -0.5f * k, 1e-6f);
  // The dome camera has no shear.
  GenCamera* d = dome();
  EXPECT_FALSE(d->Eval(0).TMValid());
  d->DeleteMe();
}

TEST_F(CameraViewport, OnePointCreationPlacesTheObjectOnTheConstructionPlane) {
  for (bool isDome : {false, true}) {
    GenCamera* cam = isDome ? dome() : physical();
    CreateMouseCallBack* cb = cam->GetCreateMouseCallBack();
    ASSERT_NE(cb, nullptr);
    ViewExp vp(640, 480);
    vp.SetPerspective(ViewExp::LookAt(Point3(0.0f, -100.0f, 100.0f), Point3(0.0f, 0.0f, 0.0f)), 0.7853982f);
    Matrix3 mat;
    EXPECT_EQ(cb->proc(&vp, MOUSE_FREEMOVE, 0, 0, IPoint2{100, 100}, mat), CREATE_CONTINUE);
    EXPECT_EQ(vp.snapPreviews, 1);
    // The centre of the view looks at the origin of the plane.
    EXPECT_EQ(cb->proc(&vp, MOUSE_POINT, 0, 0, IPoint2{320, 240}, mat), CREATE_STOP);
    EXPECT_NEAR(mat.GetTrans().x, 0.0f, 1e-3f);
    EXPECT_NEAR(mat.GetTrans().y, 0.0f, 1e-3f);
    EXPECT_NEAR(mat.GetTrans().z, 0.0f, 1e-3f);
    EXPECT_EQ(cb->proc(&vp, MOUSE_POINT, 0, 0, IPoint2{320, 100}, mat), CREATE_STOP);
    EXPECT_GT(mat.GetTrans().y, 10.0f);  // further up the screen lies further away on the plane
    EXPECT_NEAR(mat.GetTrans().z, 0.0f, 1e-3f);
    EXPECT_EQ(cb->proc(&vp, MOUSE_ABORT, 0, 0, IPoint2{0, 0}, mat), CREATE_ABORT);
    cam->DeleteMe();
  }
}

}  // namespace
