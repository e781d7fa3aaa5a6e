// The fur in the viewports and its creation, through the built plug-in file and the host
// stand-in's recording graphics window: the icon, label and colours, hit testing, the preview's
// choice of faces and when it is rebuilt, and creation driven as a user drives it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/maxsdk/max.h"
#include "plugins/common/tests/plugin_test_support.h"
#include "plugins/fur/plugin/lumofur_params.h"

namespace {

constexpr Class_ID kFurClass(0x527763c6, 0x26b35193);
// What one display of the fur draws before its hairs: two base triangles, eleven lines (the
// outline, two diagonals, the mast and four lines of the arrow head), two texts.
constexpr size_t kIconPrimitives = 15;

// A density map: 0 on the faces listed, 1 elsewhere (the face is read from the U coordinate of
// channel 1); counts its updates, one per preview rebuild.
class FaceDensityMap : public Texmap {
 public:
  Class_ID ClassID() override { return Class_ID(0x7e570001, 0x1); }
  void GetClassName(TSTR& s) override { s = "Face density"; }
  void Update(TimeValue, Interval&) override { ++updates; }
  AColor EvalColor(ShadeContext& sc) override {
    const float v = EvalMono(sc);
    return AColor(v, v, v, 1.0f);
  }
  float EvalMono(ShadeContext& sc) override {
    const int face = int(std::lround(sc.UVW(1).x));
    return rejected.count(face) ? 0.0f : 1.0f;
  }
  std::set<int> rejected;
  int updates = 0;
};

using lumo_plugin_test::Watcher;

// F separate triangles along x: face i spans x in [10 i, 10 i + 4] in the plane z = 0, facing
// up; channel 1 carries U = i on every corner of face i.
TriObject* stripOfFaces(int faces) {
  TriObject* obj = CreateNewTriObject();
  Mesh& m = obj->GetMesh();
  m.setNumVerts(3 * faces);
  m.setNumFaces(faces);
  m.setMapSupport(1);
  m.setNumMapVerts(1, faces);
  for (int i = 0; i < faces; ++i) {
    const float x = 10.0f * float(i);
    m.setVert(3 * i, Point3(x, 0, 0));
    m.setVert(3 * i + 1, Point3(x + 4, 0, 0));
    m.setVert(3 * i + 2, Point3(x, 4, 0));
    m.faces[size_t(i)].setVerts(DWORD(3 * i), DWORD(3 * i + 1), DWORD(3 * i + 2));
    m.mapVerts(1)[i] = Point3(float(i), 0, 0);
    m.mapFaces(1)[i].setTVerts(DWORD(i), DWORD(i), DWORD(i));
  }
  return obj;
}

class FurViewport : public lumo_plugin_test::LoadedPluginTest<FurViewport> {
 public:
  static constexpr const char* kModule = "lumofur2009.so";

 protected:
  // A fur node on a source node (no creation mode), knots per hair given.
  INode* addFur(INode* source, int knots = 4) {
    auto* fur = static_cast<Object*>(ClassDirectory::Get().CreateInstance(GEOMOBJECT_CLASS_ID, kFurClass));
    fur->GetParamBlock(lumofur_params)->SetValue(pb_sourceNode, 0, source);
    fur->GetParamBlock(lumofur_params)->SetValue(pb_numKnots, 0, knots);
    fur->GetParamBlock(lumofur_params)->SetValue(pb_directionVar, 0, 0.0f);
    return ip->CreateObjectNode(fur);
  }
  static Object* furOf(INode* node) { return node->GetObjectRef(); }
  static IParamBlock2* block(INode* node, int i) { return furOf(node)->GetParamBlock(i); }

  // Draws the node into a fresh record and returns it.
  static std::vector<GWPrimitive> draw(ViewExp& vp, INode* node, TimeValue t = 0) {
    vp.getGW()->resetPrimitives();
    vp.DisplayNode(t, node);
    return vp.getGW()->primitives();
  }
  // The hairs' roots in the record (the first point of each hair's first segment).
  static std::vector<Point3> roots(const std::vector<GWPrimitive>& prims, int knots) {
    std::vector<Point3> out;
    for (size_t i = kIconPrimitives; i < prims.size(); i += size_t(knots - 1))
      out.push_back(prims[i].world[0]);
    return out;
  }
  static std::vector<int> faceOfRoots(const std::vector<GWPrimitive>& prims, int knots) {
    std::vector<int> faces;
    for (const Point3& r : roots(prims, knots)) faces.push_back(int(std::floor(r.x / 10.0f)));
    return faces;
  }
};

void expectNear(const Point3& a, const Point3& b, float tol = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST_F(FurViewport, IconAtItsScaleInEveryStateColour) {
  INode* node = addFur(nullptr);
  // The node's scale is not the icon's: only the position and orientation count.
  Matrix3 tm;
  tm.Scale(Point3(3, 3, 3));
  tm.SetTrans(Point3(100, 50, 0));
  node->SetNodeTM(0, tm);
  node->SetWireColor(RGB(255, 0, 0));

  // Orthographic, 360 world units across: the world width is 360, so the icon's units are
  // world units times the non-scaling object size.
  ViewExp vp{720, 480};
  vp.SetOrtho(ViewExp::LookAt(Point3(100, 50, 1000), Point3(100, 50, 0)), 360.0f);
  vp.SetNonScalingObjectSize(2.0f);
  std::vector<GWPrimitive> p = draw(vp, node);
  ASSERT_EQ(p.size(), kIconPrimitives) << "no source: icon and label only";
  const Point3 at(100, 50, 0);
  ASSERT_EQ(p[0].kind, GWPrimitive::Triangle);
  ASSERT_EQ(p[1].kind, GWPrimitive::Triangle);
  expectNear(p[0].world[0], at + Point3(-80, -80, 0));
  expectNear(p[0].world[1], at + Point3(80, -80, 0));
  expectNear(p[0].world[2], at + Point3(80, 80, 0));
  expectNear(p[1].world[1], at + Point3(-80, 80, 0));
  ASSERT_EQ(p[0].normals.size(), 3u);
  expectNear(p[0].normals[0], Point3(0, 0, 1));
  for (size_t i = 2; i < 13; ++i) ASSERT_EQ(p[i].kind, GWPrimitive::Line) << i;
  expectNear(p[8].world[0], at);                          // the mast
  expectNear(p[8].world[1], at + Point3(0, 0, 80));
  expectNear(p[9].world[1], at + Point3(-16, -16, 64));   // arrow head towards P0
  expectNear(p[12].world[1], at + Point3(-16, 16, 64));   // and towards P3
  for (size_t i = 0; i < 13; ++i) expectNear(p[i].color, Point3(1, 0, 0));

  // The label, centred on the base point in black, then one pixel up and left in white.
  Point3 s;
  ASSERT_TRUE(vp.MapWorldToScreen(at, s));
  ASSERT_EQ(p[13].kind, GWPrimitive::Text);
  EXPECT_EQ(p[13].text, "LumoFur");
  EXPECT_EQ(int(p[13].screen[0].x), int(s.x) - 21);
  EXPECT_EQ(int(p[13].screen[0].y), int(s.y) - 5);
  expectNear(p[13].color, Point3(0, 0, 0));
  EXPECT_EQ(int(p[14].screen[0].x), int(s.x) - 22);
  EXPECT_EQ(int(p[14].screen[0].y), int(s.y) - 6);
  expectNear(p[14].color, Point3(1, 1, 1));

  // Selected: the selection colour; frozen wins over selected.
  ip->SetUIColor(COLOR_SELECTION, Point3(0, 1, 0));
  ip->SetUIColor(COLOR_FREEZE, Point3(0, 0, 1));
  ip->SelectNode(node);
  p = draw(vp, node);
  expectNear(p[0].color, Point3(0, 1, 0));
  expectNear(p[5].color, Point3(0, 1, 0));
  node->Freeze(1);
  p = draw(vp, node);
  expectNear(p[0].color, Point3(0, 0, 1));
  expectNear(p[5].color, Point3(0, 0, 1));

  // In perspective the icon keeps its size on screen: 80 units of a 720-pixel view 360 units
  // wide at its depth is 160 pixels, near or far.
  node->Freeze(0);
  vp.SetNonScalingObjectSize(1.0f);
  for (float distance : {200.0f, 900.0f}) {
    vp.SetPerspective(ViewExp::LookAt(at + Point3(0, 0, distance), at), 0.8f);
    p = draw(vp, node);
    EXPECT_NEAR(p[0].screen[1].x - p[0].screen[0].x, 160.0f, 0.01f) << distance;
  }

  // Boxes: local is the icon's; the deform box goes through a matrix.
  Box3 local;
  furOf(node)->GetLocalBoundBox(0, node, &vp, local);
  expectNear(local.Min(), Point3(-40, -40, 0));
  expectNear(local.Max(), Point3(40, 40, 40));
  Box3 deform;
  Matrix3 shift;
  shift.SetTrans(Point3(1, 2, 3));
  furOf(node)->GetDeformBBox(0, deform, &shift);
  expectNear(deform.Min(), Point3(-39, -38, 3));
}

TEST_F(FurViewport, HitTestingAtThePickMargin) {
  INode* node = addFur(nullptr);
  // From above, 2 pixels per world unit, icon size 1: the base spans 80 pixels either way of
  // the centre (360, 240).
  ViewExp vp{720, 480};
  vp.SetOrtho(ViewExp::LookAt(Point3(0, 0, 1000), Point3(0, 0, 0)), 360.0f);
  Object* fur = furOf(node);
  auto hit = [&](int type, int crossing, std::vector<IPoint2> pts) {
    return vp.HitTestNode(0, node, type, crossing, 0, pts.data());
  };
  struct Case {
    const char* what;
    int type, crossing;
    std::vector<IPoint2> pts;
    int expected;
  } cases[] = {
      {"point on the base", HITTYPE_POINT, 1, {{400, 250}}, 1},
      {"point 4 pixels off the edge", HITTYPE_POINT, 1, {{444, 240}}, 1},
      {"point 6 pixels off the edge", HITTYPE_POINT, 1, {{446, 240}}, 0},
      {"point far away", HITTYPE_POINT, 1, {{20, 20}}, 0},
      {"crossing box over the edge", HITTYPE_BOX, 1, {{430, 230}, {500, 250}}, 1},
      {"crossing box 3 pixels off", HITTYPE_BOX, 1, {{443, 230}, {500, 250}}, 1},
      {"crossing box 10 pixels off", HITTYPE_BOX, 1, {{450, 230}, {500, 250}}, 0},
      {"window around everything", HITTYPE_BOX, 0, {{250, 130}, {470, 350}}, 1},
      {"window over part of it", HITTYPE_BOX, 0, {{300, 200}, {500, 300}}, 0},
      {"window away from it", HITTYPE_BOX, 0, {{500, 10}, {700, 100}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(hit(c.type, c.crossing, c.pts), c.expected) << c.what;

  // The object itself answers 1 to any window: the host's box test comes first.
  std::vector<IPoint2> away = {{500, 10}, {700, 100}};
  EXPECT_EQ(fur->HitTest(0, node, HITTYPE_BOX, 0, 0, away.data(), &vp), 1);
  // Hit testing draws nothing into the record and leaves the limits as they were.
  vp.getGW()->resetPrimitives();
  const unsigned limits = vp.getGW()->getRndLimits();
  std::vector<IPoint2> on = {{400, 250}};
  fur->HitTest(0, node, HITTYPE_POINT, 1, 0, on.data(), &vp);
  EXPECT_TRUE(vp.getGW()->primitives().empty());
  EXPECT_EQ(vp.getGW()->getRndLimits(), limits);

  // The world box holds the icon and the label's margin.
  Box3 box;
  fur->GetWorldBoundBox(0, node, &vp, box);
  expectNear(box.Min(), Point3(-40, -40, -10.5f));
  expectNear(box.Max(), Point3(40, 40, 40));
}

TEST_F(FurViewport, PreviewTriesTheFacesOfTheRule) {
  ViewExp vp{640, 480};
  struct Case {
    int faces, target;
  } cases[] = {{10, 4}, {10, 10}, {10, 25}, {7, 3}, {100, 13}, {37, 36}, {1, 1}};
  for (const Case& c : cases) {
    INode* source = ip->CreateObjectNode(stripOfFaces(c.faces));
    INode* node = addFur(source);
    block(node, lumofur_display)->SetValue(pb_viewport_maxHairs, 0, c.target);
    std::vector<int> expected;
    const int64_t target = std::min(c.target, c.faces);
    for (int64_t i = 0; i < c.faces; ++i)
      if ((target * i) / c.faces != (target * (i + 1)) / c.faces) expected.push_back(int(i));
    EXPECT_EQ(faceOfRoots(draw(vp, node), 4), expected) << c.faces << " faces, " << c.target;
    ip->DeleteNode(node);
    ip->DeleteNode(source);
  }
  // The documented case: 10 faces, 4 hairs.
  INode* source = ip->CreateObjectNode(stripOfFaces(10));
  INode* node = addFur(source);
  block(node, lumofur_display)->SetValue(pb_viewport_maxHairs, 0, 4);
  EXPECT_EQ(faceOfRoots(draw(vp, node), 4), (std::vector<int>{2, 4, 7, 9}));

  // A rejected try leaves its record to the next tried face.
  auto* density = new FaceDensityMap;
  density->rejected = {2, 7};
  block(node, lumofur_maps)->SetValue(pb_map_density, 0, density);
  EXPECT_EQ(faceOfRoots(draw(vp, node), 4), (std::vector<int>{4, 9}));

  // The hairs lie in world space: moving the source moves them.
  Matrix3 tm;
  tm.SetTrans(Point3(0, 0, 500));
  source->SetNodeTM(0, tm);
  block(node, lumofur_display)->SetValue(pb_viewport_maxHairs, 0, 5);  // stale
  for (const Point3& r : roots(draw(vp, node), 4)) EXPECT_NEAR(r.z, 500.0f, 1e-3f);
}

TEST_F(FurViewport, PreviewRebuiltOnlyWhenItShouldBe) {
  ViewExp vp{640, 480};
  INode* source = ip->CreateObjectNode(stripOfFaces(6));
  INode* node = addFur(source);
  auto* counter = new FaceDensityMap;
  block(node, lumofur_maps)->SetValue(pb_map_density, 0, counter);
  Watcher watcher(furOf(node));

  EXPECT_EQ(draw(vp, node).size(), kIconPrimitives + 6 * 3);
  EXPECT_EQ(counter->updates, 1);
  draw(vp, node);
  EXPECT_EQ(counter->updates, 1) << "same time, same parameters";
  draw(vp, node, 160);
  EXPECT_EQ(counter->updates, 2) << "time changed";
  block(node, lumofur_params)->SetValue(pb_length, 0, 30.0f);
  draw(vp, node, 160);
  EXPECT_EQ(counter->updates, 3) << "a parameter changed";

  // Automatic update off: neither parameters nor time rebuild; the old hairs stay.
  block(node, lumofur_display)->SetValue(pb_viewport_autoUpdate, 0, 0);
  block(node, lumofur_params)->SetValue(pb_length, 0, 5.0f);
  const std::vector<GWPrimitive> before = draw(vp, node, 320);
  EXPECT_EQ(counter->updates, 3);
  ASSERT_EQ(before.size(), kIconPrimitives + 6 * 3);

  // "Manual update" rebuilds at the current time by force and tells the dependents.
  ip->SetTime(320);
  const int changes = watcher.changes;
  furOf(node)->BeginEditParams(ip, 0, nullptr);
  ASSERT_TRUE(lumoClickDlgItem(block(node, lumofur_display)->GetMap()->GetHWnd(), 1052));
  EXPECT_EQ(counter->updates, 4);
  EXPECT_EQ(watcher.changes, changes + 1);
  furOf(node)->EndEditParams(ip, END_EDIT_REMOVEUI, nullptr);
  const std::vector<GWPrimitive> after = draw(vp, node, 320);
  EXPECT_EQ(counter->updates, 4) << "the display does not rebuild again";
  // Shorter hairs: the tip of the first hair is nearer its root.
  auto reach = [](const std::vector<GWPrimitive>& p) {
    const Point3 d = p[kIconPrimitives + 2].world[1] - p[kIconPrimitives].world[0];
    return std::sqrt(DotProd(d, d));
  };
  EXPECT_LT(reach(after), reach(before));

  // Preview off: the hairs go at the next display even with automatic update off; icon and
  // label stay.
  block(node, lumofur_display)->SetValue(pb_viewport_preview, 0, 0);
  EXPECT_EQ(draw(vp, node, 320).size(), kIconPrimitives);
  block(node, lumofur_display)->SetValue(pb_viewport_preview, 0, 1);
  block(node, lumofur_display)->SetValue(pb_viewport_autoUpdate, 0, 1);
  EXPECT_EQ(draw(vp, node, 320).size(), kIconPrimitives + 6 * 3);

  // The source deleted: icon and label only.
  ip->DeleteNode(source);
  block(node, lumofur_params)->SetValue(pb_length, 0, 6.0f);
  EXPECT_EQ(draw(vp, node, 320).size(), kIconPrimitives);
  watcher.DeleteAllRefsFromMe();
}

TEST_F(FurViewport, CreationAsAUserDrivesIt) {
  INode* ball = ip->CreateObjectNode(stripOfFaces(3));
  Matrix3 tm;
  tm.RotateZ(0.5f);
  tm.SetTrans(Point3(10, 20, 30));
  ball->SetNodeTM(0, tm);
  ball->SetObjOffsetPos(Point3(1, 0, 0));
  ip->SetTime(160);
  ip->SelectNode(ball);
  ASSERT_TRUE(desc()->OkToCreate(ip));
  const int modes = ip->GetCommandStackSize();
  const size_t pages = ip->RollupPages().size();

  ASSERT_EQ(desc()->BeginCreate(ip), 1);
  ASSERT_EQ(ip->GetSelNodeCount(), 1);
  INode* furNode = ip->GetSelNode(0);
  ASSERT_NE(furNode, ball);
  ASSERT_NE(furOf(furNode), nullptr);
  EXPECT_EQ(furOf(furNode)->ClassID(), kFurClass);
  EXPECT_EQ(furNode->GetParentNode(), ball);
  // Attached keeping its place: the same transform up to the rounding of the parent's inverse.
  for (int r = 0; r < 4; ++r) expectNear(furNode->GetNodeTM(0).GetRow(r), ball->GetObjectTM(160).GetRow(r));
  EXPECT_EQ(block(furNode, lumofur_params)->GetINode(pb_sourceNode, 0), ball);
  EXPECT_TRUE(ip->IsSetKeyModeSuspended());
  ASSERT_EQ(ip->GetCommandStackSize(), modes + 1);
  CommandMode* mode = ip->GetCommandMode();
  EXPECT_EQ(mode->Class(), 9);
  EXPECT_EQ(unsigned(mode->ID()), 0xC78A3ABDu);
  int points = -1;
  ASSERT_NE(mode->MouseProc(&points), nullptr);
  EXPECT_EQ(points, 0);
  EXPECT_EQ(mode->MouseProc(&points)->proc(nullptr, 1, 0, 0, IPoint2{}), 0);
  EXPECT_EQ(mode->ChangeFGProc(), CHANGE_FG_SELECTED);
  EXPECT_EQ(ip->RollupPages().size(), pages + 3) << "the three rollups open";
  // The "Source object" button names the source.
  char text[64] = {};
  GetWindowTextA(GetDlgItem(block(furNode, lumofur_params)->GetMap()->GetHWnd(), IDC_SOURCENODE_PICK),
                 text, sizeof text);
  EXPECT_STREQ(text, ball->GetName());

  // Deleting the source while creating asks the host to stop creating.
  ip->DeleteNode(ball);
  EXPECT_EQ(ip->StopCreatingCount(), 1);

  // Ending the creation undoes every step; the object and its node stay.
  ASSERT_EQ(desc()->EndCreate(ip), 1);
  EXPECT_FALSE(ip->IsSetKeyModeSuspended());
  EXPECT_EQ(ip->GetCommandStackSize(), modes);
  EXPECT_EQ(ip->RollupPages().size(), pages);
  EXPECT_EQ(furOf(furNode)->GetParamBlock(lumofur_params)->GetMap(), nullptr);
  EXPECT_EQ(ip->GetSelNode(0), furNode);

  // A second creation on another node; after it ends, deleting that node no longer reaches
  // the mode.
  INode* other = ip->CreateObjectNode(stripOfFaces(2));
  ip->SelectNode(other);
  ASSERT_TRUE(desc()->OkToCreate(ip));
  desc()->BeginCreate(ip);
  desc()->EndCreate(ip);
  ip->DeleteNode(other);
  EXPECT_EQ(ip->StopCreatingCount(), 1);
}

TEST_F(FurViewport, ViewportImageOfAFurBall) {
  INode* source = ip->CreateObjectNode(stripOfFaces(20));
  INode* node = addFur(source, 6);
  ViewExp vp{200, 150};
  vp.SetPerspective(ViewExp::LookAt(Point3(100, -250, 150), Point3(100, 0, 0)), 0.8f);
  vp.DisplayNode(0, source);
  vp.DisplayNode(0, node);
  const Point3 bg(0.2f, 0.2f, 0.2f);
  ViewportImage img = RasterizeViewport(vp, vp.getGW()->primitives(), bg);
  EXPECT_GT(img.countNot(bg), 500u);
  // The bytes lumohost view writes through its output file.
  std::vector<uint8_t> png;
  std::string error;
  ASSERT_TRUE(EncodeViewportPNG(img, &png, &error)) << error;
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
