// The host stand-in's light classes: exclusion lists, the base light descriptor's update, and
// the circle marker lights draw.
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
  // Reports the light as on with intensity 3 at any time, leaving the validity interval as given;
  // the descriptor test checks exactly these two values after Update.
  RefResult EvalLightState(TimeValue, Interval&, LightState* ls) override {
    ls->on = TRUE;
    ls->intens = 3.0f;
    return REF_SUCCEED;
  }
  void SetUseLight(int) override {}
  BOOL GetUseLight() override { return TRUE; }
  void SetTDist(TimeValue, float) override {}
  float GetTDist(TimeValue, Interval&) override { return 0.0f; }
  // Returns a reference to the member, so edits made through it change this light's own list.
  ExclList& GetExclusionList() override { return list; }
  void SetExclusionList(ExclList& l) override { list = l; }
  ExclList list;
};

// Writes the list inside one chunk with id 0x200 and returns the whole stream; the damaged-data
// cases edit these bytes, with the chunk length at bytes 2 to 5.
std::vector<uint8_t> saved(const ExclList& list) {
  ISave s;
  s.BeginChunk(0x200);
  // A failed save is recorded against the calling test, but the bytes are still returned.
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
  // A new list affects both illumination and shadow casting and starts in exclude mode.
  EXPECT_EQ(list.Flags(), NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST);
  list.Append(floor);
  // Appending a node already held leaves a single entry.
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
  // Starts with no flags, so flags that match after the load must have come from the stream.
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
  // Read low byte first, the count becomes 0x0FFFFFFF, about 268 million names, far more than the
  // chunk can hold.
  huge[10] = 0xff;
  huge[11] = 0xff;
  huge[12] = 0xff;
  huge[13] = 0x0f;
  for (Case& c : cases) {
    // Rewrite the chunk length to the data kept.
    const uint32_t len = uint32_t(c.data.size());
    // Without this rewrite OpenChunk would fail first, and Load would never see the short body.
    std::memcpy(&c.data[2], &len, 4);
    ILoad in(c.data.data(), c.data.size());
    ASSERT_EQ(in.OpenChunk(), IO_OK) << c.what;
    EXPECT_EQ(back.Load(&in), IO_ERROR) << c.what;
    // A failed Load keeps the one entry read earlier.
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
  // The light's position is the translation part of the node's transform.
  EXPECT_EQ(desc.LightPosition(), Point3(1, 2, 3));
  EXPECT_TRUE(desc.ls.on);
  EXPECT_FLOAT_EQ(desc.ls.intens, 3.0f);
  // Mapping a point to world space and back must return it, so the two matrices are inverses.
  const Point3 p = desc.worldToLight.PointTransform(desc.lightToWorld.PointTransform(Point3(4, 5, 6)));
  EXPECT_LT(Length(p - Point3(4, 5, 6)), 1e-5f);
  EXPECT_EQ(desc.GetInterface(Interface_ID(0xffff, 0x12122005)), nullptr);
  EXPECT_EQ(desc.GetExclList(), nullptr);
}

TEST(Light, CircleMarkersAreDrawnAndHit) {
  ViewExp vp(64, 64);
  // An orthographic view, 64 units wide, looking down from z = 10 onto the origin.
  vp.SetOrtho(ViewExp::LookAt(Point3(0, 0, 10), Point3(0, 0, 0)), 64.0f);
  GraphicsWindow* gw = vp.getGW();
  gw->setColor(LINE_COLOR, 1, 0, 0);
  const Point3 at(0, 0, 0);
  gw->marker(&at, CIRCLE_MRKR);
  // A circle marker is drawn as 8 primitives, each starting half a marker size from the centre on
  // screen.
  ASSERT_EQ(gw->primitives().size(), 8u);
  Point3 s;
  vp.MapWorldToScreen(at, s);
  for (const GWPrimitive& p : gw->primitives())
    EXPECT_NEAR(std::hypot(p.screen[0].x - s.x, p.screen[0].y - s.y), kGWMarkerSize / 2, 1e-4);
  const ViewportImage img = RasterizeViewport(vp, gw->primitives(), Point3(0, 0, 0));
  EXPECT_GE(img.countNot(Point3(0, 0, 0)), 8u);
  for (int dx : {0, 5, 12}) {
    HitRegion hr;
    const IPoint2 p{int(s.x) + dx, int(s.y)};
    // Pick mode and a cleared hit code make checkHitCode report only this marker: offsets of 0 and
    // 5 pixels hit it, 12 misses.
    MakeHitRegion(hr, HITTYPE_POINT, 1, 4, &p);
    gw->setHitRegion(&hr);
    gw->setRndLimits(GW_PICK);
    gw->clearHitCode();
    gw->marker(&at, CIRCLE_MRKR);
    EXPECT_EQ(gw->checkHitCode() != 0, dx <= 5) << dx;
  }
}
