// The viewport stand-in: projections and the sizes derived from them, hit regions against
// lines, triangles and text, the host's window pre-test, and the rasteriser.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/maxsdk/max.h"

namespace {

TEST(Viewport, ProjectionsAndWorldSizes) {
  ViewExp vp{800, 600};
  // Perspective from 100 units above the origin looking down, 90 degrees across.
  vp.SetPerspective(ViewExp::LookAt(Point3(0, 0, 100), Point3(0, 0, 0)), 1.5707964f);
  Point3 s;
  ASSERT_TRUE(vp.MapWorldToScreen(Point3(0, 0, 0), s));
  EXPECT_NEAR(s.x, 400.0f, 1e-3f);
  EXPECT_NEAR(s.y, 300.0f, 1e-3f);
  EXPECT_NEAR(s.z, 100.0f, 1e-3f);
  // A 90-degree view at depth 100 spans 2·100·tan 45° = 200 units; at z = 50 the depth is 50, so
  // the span is 100.
  EXPECT_NEAR(vp.GetVPWorldWidth(Point3(0, 0, 0)), 200.0f, 1e-3f);
  EXPECT_NEAR(vp.GetVPWorldWidth(Point3(0, 0, 50)), 100.0f, 1e-3f);
  // 200 · 360 / 800 = 90.
  EXPECT_NEAR(vp.GetScreenScaleFactor(Point3(0, 0, 0)), 200.0f * 360.0f / 800.0f, 1e-3f);
  // The view's right edge at that depth, and y growing downwards on screen.
  ASSERT_TRUE(vp.MapWorldToScreen(Point3(100, 0, 0), s));
  // x = 100 at depth 100 is half the 200-unit span, so it lands on the right edge at pixel 800.
  EXPECT_NEAR(s.x, 800.0f, 1e-2f);
  ASSERT_TRUE(vp.MapWorldToScreen(Point3(0, 10, 0), s));
  EXPECT_LT(s.y, 300.0f);
  EXPECT_FALSE(vp.MapWorldToScreen(Point3(0, 0, 200), s)) << "behind the camera";

  // Orthographic width does not depend on depth. 400 units over 800 pixels is 2 pixels per unit,
  // so x = 100 gives 400 + 200 = 600, and z = 50, which is up on screen, gives 300 − 100 = 200.
  vp.SetOrtho(ViewExp::LookAt(Point3(0, -500, 0), Point3(0, 0, 0)), 400.0f);
  EXPECT_FALSE(vp.IsPerspView());
  EXPECT_FLOAT_EQ(vp.GetVPWorldWidth(Point3(0, 0, 0)), 400.0f);
  EXPECT_FLOAT_EQ(vp.GetVPWorldWidth(Point3(0, 300, 0)), 400.0f);
  ASSERT_TRUE(vp.MapWorldToScreen(Point3(100, 0, 50), s));
  EXPECT_NEAR(s.x, 600.0f, 1e-3f);
  EXPECT_NEAR(s.y, 200.0f, 1e-3f);
}

// Orthographic, one world unit per pixel, the origin at the window's top left corner.
void pixelView(ViewExp& vp) {
  // A width equal to the pixel width gives one unit per pixel. Centring the camera at (W/2, −H/2)
  // puts pixel (0, 0) at the world origin, which is why px negates y.
  vp.SetOrtho(ViewExp::LookAt(Point3(vp.Width() / 2.0f, -vp.Height() / 2.0f, 100),
                              Point3(vp.Width() / 2.0f, -vp.Height() / 2.0f, 0)),
              float(vp.Width()));
}
// The world point shown at pixel (x, y) of a pixelView.
Point3 px(float x, float y) { return Point3(x, -y, 0); }

TEST(Viewport, HitRegionsAgainstPrimitives) {
  ViewExp vp{200, 200};
  pixelView(vp);
  GraphicsWindow* gw = vp.getGW();
  const Point3 line[2] = {px(50, 100), px(150, 100)};
  const Point3 tri[3] = {px(50, 50), px(150, 50), px(100, 150)};
  // crossing 1 hits anything touched; crossing 0 needs the primitive fully inside. epsilon widens
  // a point into a margin, so 3 pixels is within 4 and 5 is not. The circle case is centred at 160
  // with radius 10 and reaches the line's end at 150.
  struct Case {
    const char* what;
    int type, crossing, epsilon;
    std::vector<IPoint2> pts;
    bool lineHit, triHit;
  } cases[] = {
      {"point on both", HITTYPE_POINT, 1, 0, {{100, 100}}, true, true},
      {"point 3 above the line, margin 4", HITTYPE_POINT, 1, 4, {{100, 97}}, true, true},
      {"point 5 below the line, margin 4", HITTYPE_POINT, 1, 4, {{100, 105}}, false, true},
      {"point beside both", HITTYPE_POINT, 1, 4, {{180, 180}}, false, false},
      {"circle reaching the line's end", HITTYPE_CIRCLE, 1, 0, {{160, 100}, {170, 100}}, true, false},
      {"crossing box across the line", HITTYPE_BOX, 1, 0, {{90, 90}, {110, 110}}, true, true},
      {"crossing box inside the triangle", HITTYPE_BOX, 1, 0, {{95, 60}, {105, 70}}, false, true},
      {"window around the line only", HITTYPE_BOX, 0, 0, {{40, 95}, {160, 105}}, true, false},
      {"window around both", HITTYPE_BOX, 0, 0, {{40, 40}, {160, 160}}, true, true},
      {"window circle around both", HITTYPE_CIRCLE, 0, 0, {{100, 100}, {100, 175}}, true, true},
  };
  for (const Case& c : cases) {
    HitRegion hr;
    MakeHitRegion(hr, c.type, c.crossing, c.epsilon, c.pts.data());
    // In GW_PICK mode a primitive sets the hit code instead of being recorded, which the check
    // after the loop relies on.
    gw->setRndLimits(GW_PICK);
    gw->setHitRegion(&hr);
    // Cleared before each primitive, so a line hit does not carry over into the triangle's result.
    gw->clearHitCode();
    gw->polyline(2, line, nullptr, FALSE, nullptr);
    EXPECT_EQ(gw->checkHitCode() != 0, c.lineHit) << c.what << " (line)";
    gw->clearHitCode();
    gw->triangle(tri, nullptr);
    EXPECT_EQ(gw->checkHitCode() != 0, c.triHit) << c.what << " (triangle)";
  }
  EXPECT_TRUE(gw->primitives().empty()) << "picking records nothing";

  // Text: its cells are 6 by 10 pixels.
  SIZE size;
  gw->getTextExtents("abcd", &size);
  // 4 characters × 6 pixels = 24.
  EXPECT_EQ(size.cx, 24);
  EXPECT_EQ(size.cy, 10);
  HitRegion hr;
  // (43, 29) is the last pixel of the 24 × 10 box whose corner is at (20, 20).
  std::vector<IPoint2> p = {{20 + 23, 20 + 9}};
  MakeHitRegion(hr, HITTYPE_POINT, 1, 0, p.data());
  gw->setHitRegion(&hr);
  gw->clearHitCode();
  gw->hText(IPoint2{20, 20}, "abcd");
  EXPECT_EQ(gw->checkHitCode(), 1);
}

// An object that is a 10-unit square around its node's origin; counts the hit tests that reach
// it.
class Square : public GeomObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x7e570002, 1); }
  void GetClassName(TSTR& s) override { s = "Square"; }
  void GetWorldBoundBox(TimeValue t, INode* node, ViewExp*, Box3& box) override {
    // The fixed square is moved by the node's transform, so the window pre-test sees it where the
    // node is.
    box = Box3(Point3(-5, -5, 0), Point3(5, 5, 0)) * node->GetObjectTM(t);
  }
  // Always reports a hit, so `asked` shows exactly when the viewport reached the object.
  int HitTest(TimeValue, INode*, int, int, int, IPoint2*, ViewExp*) override {
    ++asked;
    return 1;
  }
  int asked = 0;
};

// The node sits at pixel (100, 100), so the square covers 95–105 on both axes. A box from x = 98
// does not enclose it: the window test fails on the world box without asking the object, while
// crossing asks. The circle corners lie √50 ≈ 7.07 from the centre, inside radius 8 but outside
// radius 6, and only the wider circle reaches the object.
TEST(Viewport, WindowSelectionTestsTheWorldBoxFirst) {
  Interface ip;
  auto* sq = new Square;
  INode* node = ip.CreateObjectNode(sq);
  Matrix3 tm;
  tm.SetTrans(px(100, 100));
  node->SetNodeTM(0, tm);
  ViewExp vp{200, 200};
  pixelView(vp);
  std::vector<IPoint2> around = {{90, 90}, {110, 110}}, part = {{98, 90}, {110, 110}};
  EXPECT_EQ(vp.HitTestNode(0, node, HITTYPE_BOX, 0, 0, around.data()), 1);
  EXPECT_EQ(sq->asked, 1);
  EXPECT_EQ(vp.HitTestNode(0, node, HITTYPE_BOX, 0, 0, part.data()), 0);
  EXPECT_EQ(sq->asked, 1) << "the object is not asked";
  EXPECT_EQ(vp.HitTestNode(0, node, HITTYPE_BOX, 1, 0, part.data()), 1) << "crossing";
  EXPECT_EQ(sq->asked, 2);
  std::vector<IPoint2> wide = {{100, 100}, {100, 108}}, narrow = {{100, 100}, {100, 106}};
  EXPECT_EQ(vp.HitTestNode(0, node, HITTYPE_CIRCLE, 0, 0, wide.data()), 1);
  EXPECT_EQ(vp.HitTestNode(0, node, HITTYPE_CIRCLE, 0, 0, narrow.data()), 0) << "corners outside";
  EXPECT_EQ(sq->asked, 3);
}

TEST(Viewport, RasteriserDrawsLinesTrianglesAndTextWithDepth) {
  ViewExp vp{64, 48};
  vp.SetPerspective(ViewExp::LookAt(Point3(0, 0, 100), Point3(0, 0, 0)), 0.8f);
  GraphicsWindow* gw = vp.getGW();
  // A far red triangle drawn after a near green one over the same pixels: green stays.
  const Point3 nearTri[3] = {Point3(-20, -20, 10), Point3(20, -20, 10), Point3(0, 20, 10)};
  const Point3 farTri[3] = {Point3(-30, -30, -10), Point3(30, -30, -10), Point3(0, 30, -10)};
  gw->setColor(FILL_COLOR, 0, 1, 0);
  // The near triangle is drawn first and the far red one after it over the same pixels. The depth
  // test, not draw order, keeps the near triangle green.
  gw->triangle(nearTri, nullptr);
  gw->setColor(FILL_COLOR, 1, 0, 0);
  gw->triangle(farTri, nullptr);
  // A blue line lying on the near triangle is seen.
  gw->setColor(LINE_COLOR, 0, 0, 1);
  const Point3 line[2] = {Point3(-10, 0, 10), Point3(10, 0, 10)};
  gw->polyline(2, line, nullptr, FALSE, nullptr);
  gw->setColor(TEXT_COLOR, 1, 1, 1);
  gw->hText(IPoint2{0, 0}, "A");
  const Point3 bg(0, 0, 0);
  ViewportImage img = RasterizeViewport(vp, gw->primitives(), bg);
  ASSERT_EQ(img.rgb.size(), 64u * 48u * 3u);
  Point3 c;
  ASSERT_TRUE(vp.MapWorldToScreen(Point3(0, -10, 10), c));
  // (0, −10) is inside the near triangle and away from the blue line at y = 0.
  const unsigned char* centre = img.at(int(c.x), int(c.y));
  EXPECT_EQ(centre[0], 0);
  EXPECT_EQ(centre[1], 255);
  ASSERT_TRUE(vp.MapWorldToScreen(Point3(0, 0, 10), c));
  EXPECT_EQ(img.at(int(c.x), int(c.y))[2], 255);
  ASSERT_TRUE(vp.MapWorldToScreen(Point3(-28, -28, -10), c));
  // The far corner (−28, −28) lies outside the near triangle's ±20 extent. Stepping one pixel
  // right and one up moves inside the far triangle.
  EXPECT_EQ(img.at(int(c.x) + 1, int(c.y) - 1)[0], 255) << "the far triangle shows beside the near one";
  size_t text = 0;
  // The text cell at (0, 0) is 6 × 10 pixels; more than five white pixels there show that a glyph
  // was drawn.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 6; ++x) text += img.at(x, y)[0] == 255 && img.at(x, y)[1] == 255;
  EXPECT_GT(text, 5u);
  // The bottom-right corner is covered by no primitive and keeps the background's zero red.
  EXPECT_EQ(img.at(63, 47)[0], 0);
  EXPECT_GT(img.countNot(bg), 100u);
}

}  // namespace
