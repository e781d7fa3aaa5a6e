// The host stand-in's light classes: exclusion lists, the base light descriptor's update, undo
// records, snapping onto the construction plane and markers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/maxsdk/max.h"

namespace {

// A light that reports a fixed state.
class FixedLight : public LightObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x1234, 0x5678); }
  RefResult EvalLightState(TimeValue, Interval&, LightState* ls) override {
    ls->on = TRUE;
    ls->intens = 3.0f;
    return REF_SUCCEED;
  }
  void SetUseLight(int) override {}
  BOOL GetUseLight() override { return TRUE; }
  void SetTDist(TimeValue, float) override {}
  float GetTDist(TimeValue, Interval&) override { return 0.0f; }
  ExclList& GetExclusionList() override { return list; }
  void SetExclusionList(ExclList& l) override { list = l; }
  ExclList list;
};

std::vector<uint8_t> saved(const ExclList& list) {
  ISave s;
  s.BeginChunk(0x200);
  EXPECT_EQ(list.Save(&s), IO_OK);
  s.EndChunk();
  return s.Bytes();
}

}  // namespace

TEST(Light, ExclusionListsRoundTripAndRefuseDamagedData) {
  Interface ip;
  INode* floor = ip.CreateObjectNode(CreateNewTriObject());
  floor->SetName("Floor");
  INode* wall = ip.CreateObjectNode(CreateNewTriObject());
  wall->SetName("Wall");

  ExclList list;
  EXPECT_EQ(list.Flags(), NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST);
  list.Append(floor);
  list.Append(floor);
  EXPECT_EQ(list.Count(), 1);
  // Exclude mode: the listed node is neither lit nor shadowing; include mode: only it is.
  EXPECT_FALSE(list.Affects(floor, false));
  EXPECT_TRUE(list.Affects(wall, false));
  list.SetFlag(NT_INCLUDE);
  EXPECT_TRUE(list.Affects(floor, true));
  EXPECT_FALSE(list.Affects(wall, true));
  list.SetFlag(NT_AFFECT_SHADOWCAST, FALSE);
  EXPECT_TRUE(list.Affects(wall, true));  // the list does not apply to shadows any more

  const std::vector<uint8_t> bytes = saved(list);
  ExclList back(0);
  {
    ILoad in(bytes.data(), bytes.size());
    ASSERT_EQ(in.OpenChunk(), IO_OK);
    EXPECT_EQ(back.Load(&in), IO_OK);
  }
  EXPECT_EQ(back.Flags(), list.Flags());
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.Name(0), "Floor");

  // Cut short, or a count beyond the chunk: an error, and the list keeps what it held.
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  } cases[] = {
      {"cut in the name", std::vector<uint8_t>(bytes.begin(), bytes.end() - 2)},
      {"no count", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10)},
  };
  std::vector<uint8_t> huge = bytes;
  huge[10] = 0xff;
  huge[11] = 0xff;
  huge[12] = 0xff;
  huge[13] = 0x0f;
  for (Case& c : cases) {
    // Rewrite the chunk length to the data kept.
    const uint32_t len = uint32_t(c.data.size());
    std::memcpy(&c.data[2], &len, 4);
    ILoad in(c.data.data(), c.data.size());
    ASSERT_EQ(in.OpenChunk(), IO_OK) << c.what;
    EXPECT_EQ(back.Load(&in), IO_ERROR) << c.what;
    EXPECT_EQ(back.Count(), 1) << c.what;
  }
  ILoad in(huge.data(), huge.size());
  ASSERT_EQ(in.OpenChunk(), IO_OK);
  EXPECT_EQ(back.Load(&in), IO_ERROR) << "count beyond the chunk";
  EXPECT_EQ(back.Count(), 1);
}

TEST(Light, BaseDescriptorTakesTheNodeTransformAndTheLightState) {
  Interface ip;
  auto* light = new FixedLight;
  INode* node = ip.CreateObjectNode(light);
  Matrix3 tm = RotateXMatrix(0.5f);
  tm.SetTrans(Point3(1, 2, 3));
  node->SetNodeTM(0, tm);
  ObjLightDesc desc(node);
  EXPECT_EQ(desc.Update(0, RendContext(), nullptr, TRUE, TRUE), 1);
  EXPECT_EQ(desc.LightPosition(), Point3(1, 2, 3));
  EXPECT_TRUE(desc.ls.on);
  EXPECT_FLOAT_EQ(desc.ls.intens, 3.0f);
  const Point3 p = desc.worldToLight.PointTransform(desc.lightToWorld.PointTransform(Point3(4, 5, 6)));
  EXPECT_LT(Length(p - Point3(4, 5, 6)), 1e-5f);
  EXPECT_EQ(desc.GetInterface(Interface_ID(0xffff, 0x12122005)), nullptr);
  EXPECT_EQ(desc.GetExclList(), nullptr);
}

TEST(Light, UndoRecordsAreAcceptedOrCancelled) {
  Hold hold;
  EXPECT_FALSE(hold.Holding());
  hold.Begin();
  EXPECT_TRUE(hold.Holding());
  hold.Suspend();
  EXPECT_FALSE(hold.Holding());
  hold.Resume();
  hold.Accept("Create thing");
  hold.Accept("nothing open");  // ignored
  hold.Begin();
  hold.Cancel();
  EXPECT_FALSE(hold.Holding());
  EXPECT_EQ(hold.AcceptedNames(), std::vector<std::string>{"Create thing"});
  EXPECT_EQ(hold.CancelledCount(), 1);
}

TEST(Light, SnapPointsLieOnTheConstructionPlaneUnderThePixel) {
  struct Case {
    bool persp;
    Point3 eye;
  } cases[] = {{false, Point3(0, 0, 40)}, {true, Point3(0, 0, 40)}, {true, Point3(20, -30, 25)}, {false, Point3(10, -20, 30)}};
  for (const Case& c : cases) {
    ViewExp vp(320, 240);
    if (c.persp)
      vp.SetPerspective(ViewExp::LookAt(c.eye, Point3(0, 0, 0)), 0.9f);
    else
      vp.SetOrtho(ViewExp::LookAt(c.eye, Point3(0, 0, 0)), 30.0f);
    for (const Point3& world : {Point3(0, 0, 0), Point3(3, -2, 0), Point3(-5, 4, 0)}) {
      Point3 s;
      ASSERT_TRUE(vp.MapWorldToScreen(world, s));
      IPoint2 out;
      const Point3 snapped = vp.SnapPoint(IPoint2{int(std::lround(s.x)), int(std::lround(s.y))}, out);
      EXPECT_FLOAT_EQ(snapped.z, 0.0f);
      // Within the size of a pixel at that distance.
      EXPECT_LT(Length(snapped - world), vp.GetVPWorldWidth(world) / 320.0f * 2.0f) << c.persp;
      EXPECT_LE(std::abs(out.x - int(std::lround(s.x))), 1);
    }
  }
}

TEST(Light, MarkersAreRecordedHitAndDrawn) {
  ViewExp vp(64, 64);
  vp.SetOrtho(ViewExp::LookAt(Point3(0, 0, 10), Point3(0, 0, 0)), 64.0f);
  GraphicsWindow* gw = vp.getGW();
  gw->setColor(LINE_COLOR, 1, 0, 0);
  const Point3 at(0, 0, 0);
  gw->marker(&at, 6);
  ASSERT_EQ(gw->primitives().size(), 1u);
  EXPECT_EQ(gw->primitives()[0].kind, GWPrimitive::Marker);
  EXPECT_EQ(gw->primitives()[0].markerType, 6);
  const ViewportImage img = RasterizeViewport(vp, gw->primitives(), Point3(0, 0, 0));
  EXPECT_GE(img.countNot(Point3(0, 0, 0)), 5u);
  Point3 s;
  vp.MapWorldToScreen(at, s);
  for (int dx : {0, 3, 9}) {
    HitRegion hr;
    const IPoint2 p{int(s.x) + dx, int(s.y)};
    MakeHitRegion(hr, HITTYPE_POINT, 1, 4, &p);
    gw->setHitRegion(&hr);
    gw->setRndLimits(GW_PICK);
    gw->clearHitCode();
    gw->marker(&at, 6);
    EXPECT_EQ(gw->checkHitCode() != 0, dx <= 4) << dx;
  }
}
