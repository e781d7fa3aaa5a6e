// The IES light on the light skeleton as the host drives it: creation with the mouse, targets,
// the viewport display and hit testing, the light state and accessors, and the render-time
// descriptor.
#include <unistd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/maxsdk/max.h"
#include "platform/renderer/host_shade_context.h"
#include "platform/renderer/scene_render.h"
#include "plugins/common/tests/linked_plugin_test.h"
#include "plugins/lights/plugin/ies_light_object.h"
#include "plugins/lights/tests/ies_fixtures.h"

namespace {

using IESLightHostTest = lumo_plugin_test::LinkedPluginTest<LumoIES, Object, lumoIESClassDesc>;

// A top view 400 pixels wide showing 10 units (40 pixels per unit).
struct TopView {
  // The camera looks straight down the -z axis at the origin, so points with z 0 map to pixels
  // linearly in x and y.
  TopView() : vp(400, 400) { vp.SetOrtho(ViewExp::LookAt(Point3(0, 0, 50), Point3(0, 0, 0)), 10.0f); }
  IPoint2 pixel(const Point3& p) {
    Point3 s;
    vp.MapWorldToScreen(p, s);
    // Rounds to the nearest pixel, so the same world point always gives the same mouse position.
    return IPoint2{int(std::lround(s.x)), int(std::lround(s.y))};
  }
  ViewExp vp;
};

// A profile file with a luminous disc of 0.3 m, 1000 lumens, 100 cd everywhere.
std::string discProfile(const char* name) {
  // Every angle gets 100 cd. A negative width with no length or height describes a disc of
  // diameter |width|, 0.3 here.
  IesFixture fx = iesFixtureFrom(1, {0.0f}, iesAngles(0, 180, 5), [](float, float) { return 100.0f; });
  fx.width = -0.3f;
  fx.lumensPerLamp = 1000.0f;
  // The process id in the file name keeps parallel runs from sharing a file.
  const std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "_" + name;
  EXPECT_TRUE(iesWriteFile(path, fx.text()));
  return path;
}

Point3 position(INode* n) { return n->GetNodeTM(0).GetTrans(); }

}  // namespace

TEST_F(IESLightHostTest, PressDragReleaseCreatesTheLightAndItsTargetInOneUndoRecord) {
  // Baselines, so the checks count only the undo records this test adds or cancels.
  const int accepted = theHold.acceptedCount(), cancelled = theHold.cancelledCount();
  TopView top;
  auto mouse = [&](int msg, int point, IPoint2 m) { return lumoMouse(ip, &top.vp, msg, point, m); };
  lumoIESClassDesc()->BeginCreate(ip);
  CommandMode* mode = ip->GetCommandMode();
  ASSERT_EQ(mode, lumoIESCreateMode());
  int points = 0;
  mode->MouseProc(&points);
  // The mode reports 1000 points, class 9 and the ID kCreateModeId.
  EXPECT_EQ(points, 1000);
  EXPECT_EQ(mode->Class(), 9);
  EXPECT_EQ(mode->ID(), 116608);

  // A click that does not move 2 pixels makes nothing and leaves nothing to undo.
  EXPECT_EQ(mouse(MOUSE_POINT, 0, top.pixel(Point3(1, 1, 0))), TRUE);
  // The press alone already created the light and its target.
  EXPECT_EQ(ip->AllNodes().size(), 2u);  // the light and its target while dragging
  // A release one pixel from the press, less than the 2-pixel threshold, cancels the creation.
  mouse(MOUSE_POINT, 1, IPoint2{top.pixel(Point3(1, 1, 0)).x + 1, top.pixel(Point3(1, 1, 0)).y});
  EXPECT_TRUE(ip->AllNodes().empty());
  // The cancelled creation leaves one cancelled hold and no accepted record.
  EXPECT_EQ(theHold.cancelledCount(), cancelled + 1);
  EXPECT_EQ(theHold.acceptedCount(), accepted);

  // Press at the light, drag to the target, release.
  mouse(MOUSE_POINT, 0, top.pixel(Point3(-2, 1, 0)));
  // Dragging from (-2, 1) to (2, -1) places the light at the press point and the target at the
  // release point.
  mouse(MOUSE_MOVE, 1, top.pixel(Point3(0, 0, 0)));
  mouse(MOUSE_MOVE, 1, top.pixel(Point3(2, -1, 0)));
  mouse(MOUSE_POINT, 1, top.pixel(Point3(2, -1, 0)));
  lumoIESClassDesc()->EndCreate(ip);
  // Finishing restores the command stack and releases every viewport it held.
  EXPECT_EQ(ip->GetCommandStackSize(), 0);
  EXPECT_EQ(lumoViewportsHeld(), 0);
  // The whole creation, light and target, is a single undo record.
  ASSERT_EQ(theHold.acceptedCount(), accepted + 1);
  EXPECT_EQ(theHold.lastAcceptedName(), "Create Lumo IES light");
  ASSERT_EQ(ip->AllNodes().size(), 2u);
  ASSERT_EQ(ip->GetSelNodeCount(), 1);
  INode* node = ip->GetSelNode(0);
  INode* target = node->GetTarget();
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(target->IsTarget());
  // The target's name is the light's name plus ".Target".
  EXPECT_EQ(std::string(target->GetName()), std::string(node->GetName()) + ".Target");
  // 0.03 allows for about one pixel, which at 40 pixels per unit is 0.025 units.
  EXPECT_LT(Length(position(node) - Point3(-2, 1, 0)), 0.03f);
  EXPECT_LT(Length(position(target) - Point3(2, -1, 0)), 0.03f);
  // New lights get this wire colour.
  EXPECT_EQ(node->GetWireColor(), RGB(int(0.95f * 255), int(0.85f * 255), int(0.2f * 255)));
  LumoIES* light = objectOf(node);
  EXPECT_TRUE(light->GetUseLight());
  // The light's -z axis points at its target.
  const Point3 toTarget = Normalize(position(target) - position(node));
  // Row 2 is the node's z axis, and its negation must point at the target. A cosine of 0.999
  // allows about 2.6 degrees.
  EXPECT_GT(DotProd(-Normalize(node->GetNodeTM(0).GetRow(2)), toTarget), 0.999f);
}

TEST_F(IESLightHostTest, AbortAndRightClickUndoTheCreationUnderWay) {
  const int accepted = theHold.acceptedCount(), cancelled = theHold.cancelledCount();
  TopView top;
  auto mouse = [&](int msg, int point, IPoint2 m) { return lumoMouse(ip, &top.vp, msg, point, m); };
  lumoIESClassDesc()->BeginCreate(ip);
  mouse(MOUSE_FREEMOVE, 0, top.pixel(Point3(1, 1, 0)));
  // A single free move before any press produces one snap preview.
  EXPECT_EQ(top.vp.snapPreviews, 1);  // free moves show the snap preview
  mouse(MOUSE_POINT, 0, top.pixel(Point3(1, 1, 0)));
  mouse(MOUSE_MOVE, 1, top.pixel(Point3(2, 2, 0)));
  // Aborting during the drag removes the light and the target.
  mouse(MOUSE_ABORT, 0, top.pixel(Point3(2, 2, 0)));
  EXPECT_TRUE(ip->AllNodes().empty());
  // A fresh light waits for the next press.
  EXPECT_NE(lumoIESCreateMode()->creatingLight(), nullptr);
  // A right click (property click) after a press also undoes the creation under way.
  mouse(MOUSE_POINT, 0, top.pixel(Point3(1, 1, 0)));
  mouse(MOUSE_PROPCLICK, 0, top.pixel(Point3(1, 1, 0)));
  EXPECT_TRUE(ip->AllNodes().empty());
  EXPECT_EQ(ip->GetCommandStackSize(), 0);
  // Two cancellations, one from the abort and one from the right click, and nothing accepted.
  EXPECT_EQ(theHold.cancelledCount(), cancelled + 2);
  EXPECT_EQ(theHold.acceptedCount(), accepted);
  // No hold remains open after either cancellation.
  EXPECT_FALSE(theHold.Holding());
  lumoIESClassDesc()->EndCreate(ip);
}

TEST_F(IESLightHostTest, TurningTargetedOffKeepsTheAimAndTheDistanceAndOnMakesANewTarget) {
  LumoIES* light = create();
  INode* node = ip->CreateObjectNode(light);
  node->SetName("Lamp");
  IParamBlock2* pb = light->GetParamBlock(0);
  pb->SetValue(ies_targeted, 0, 0);  // no nodes had targets: nothing happens
  // The distance is set before targeting, so the new target is placed 50 units along -z from the
  // light at z 100, that is at z 50.
  pb->SetValue(ies_target_distance, 0, 50.0f);
  node->SetNodeTM(0, TransMatrix(Point3(0, 0, 100)));
  pb->SetValue(ies_targeted, 0, 1);
  INode* target = node->GetTarget();
  ASSERT_NE(target, nullptr);
  EXPECT_STREQ(target->GetName(), "Lamp.Target");
  EXPECT_LT(Length(position(target) - Point3(0, 0, 50)), 1e-4f);

  // Moving the target re-aims the node; the matrix saved next holds that aim.
  target->SetNodeTM(0, TransMatrix(Point3(30, 0, 60)));
  const Matrix3 aimed = node->GetNodeTM(0);
  pb->SetValue(ies_targeted, 0, 0);
  EXPECT_EQ(node->GetTarget(), nullptr);
  EXPECT_EQ(ip->GetINodeByName("Lamp.Target"), nullptr);
  // The moved target at (30, 0, 60) is also 50 units from the light (a 30-40-50 triangle), so 50
  // is expected whether the distance is kept or re-measured.
  EXPECT_NEAR(pb->GetFloat(ies_target_distance, 0), 50.0f, 1e-3f);
  const Matrix3 kept = node->GetNodeTM(0);
  // All four rows, rotation and translation, are unchanged after the target is removed.
  for (int r = 0; r < 4; ++r) EXPECT_LT(Length(kept.GetRow(r) - aimed.GetRow(r)), 1e-4f) << r;
  // The light is used by this one node only.
  EXPECT_EQ(light->lightNodes(), std::vector<INode*>{node});
}

TEST_F(IESLightHostTest, DisplayDrawsTheShapeArrowMarkerAndTargetLineInTheRulesColours) {
  // A disc profile with radius 0.15, the light at z 4, seen in perspective from the side.
  const std::string path = discProfile("display_disc.ies");
  LumoIES* light = create();
  INode* node = ip->CreateObjectNode(light);
  IParamBlock2* pb = light->GetParamBlock(0);
  pb->SetValue(ies_file, 0, path.c_str());
  node->SetNodeTM(0, TransMatrix(Point3(0, 0, 4)));
  ip->ClearNodeSelection(FALSE);
  ViewExp vp(320, 240);
  vp.SetPerspective(ViewExp::LookAt(Point3(6, -8, 5), Point3(0, 0, 2)), 0.8f);
  GraphicsWindow* gw = vp.getGW();

  struct Count {
    size_t lines = 0;
  };
  auto draw = [&]() {
    // Clears the primitive list before each display so the counts cover one draw only.
    gw->resetPrimitives();
    EXPECT_EQ(vp.DisplayNode(0, node), 0);
    Count c;
    for (const GWPrimitive& p : gw->primitives()) {
      if (p.kind == GWPrimitive::Line) ++c.lines;
    }
    return c;
  };
  // A 20-segment disc, the arrow (a line and two heads of two segments) and the circle marker
  // (eight segments).
  Count c = draw();
  // 20 disc segments, 5 arrow lines and 8 marker segments give 33.
  EXPECT_EQ(c.lines, 20u + 5u + 8u);
  const Point3 lightColour = ip->GetUIColor(COLOR_LIGHT_OBJ);
  // Enabled and not selected, the first primitive, a disc segment, uses the light-object UI
  // colour.
  EXPECT_LT(Length(gw->primitives().front().color - lightColour), 1e-6f);
  // The disc has the profile's radius of 0.15 m (scene units are metres).
  EXPECT_NEAR(Length(gw->primitives().front().world[0] - Point3(0, 0, 4)), 0.15f, 1e-4f);

  // Off: a quarter of the colour; selected: the selection colour.
  pb->SetValue(ies_enabled, 0, 0);
  // Disabled, the drawing dims to a quarter of the colour.
  draw();
  EXPECT_LT(Length(gw->primitives().front().color - lightColour * 0.25f), 1e-6f);
  pb->SetValue(ies_enabled, 0, 1);
  ip->SelectNode(node);
  // Selected, the selection colour replaces the light colour.
  draw();
  EXPECT_LT(Length(gw->primitives().front().color - ip->GetUIColor(COLOR_SELECTION)), 1e-6f);
  ip->ClearNodeSelection(FALSE);

  // With a target, its line reaches it; a wire in the light colour draws it in the target-line
  // colour.
  pb->SetValue(ies_target_distance, 0, 4.0f);
  pb->SetValue(ies_targeted, 0, 0);
  pb->SetValue(ies_targeted, 0, 1);
  ASSERT_NE(node->GetTarget(), nullptr);
  // A wire colour equal to the light colour leaves the target line in the target-line UI colour.
  node->SetWireColor(RGB(int(lightColour.x * 255), int(lightColour.y * 255), int(lightColour.z * 255)));
  c = draw();
  // 33 lines as before plus the target line, which is drawn last and ends at the origin.
  EXPECT_EQ(c.lines, 34u);
  const GWPrimitive& line = gw->primitives().back();
  EXPECT_LT(Length(line.world[1] - Point3(0, 0, 0)), 1e-4f);
  EXPECT_LT(Length(line.color - ip->GetUIColor(COLOR_TARGET_LINE)), 1e-6f);
  // Any other wire colour, red here, is used for the target line.
  node->SetWireColor(RGB(255, 0, 0));
  draw();
  EXPECT_LT(Length(gw->primitives().back().color - Point3(1, 0, 0)), 1e-6f);
  // A frozen node draws the target line in the freeze colour.
  node->Freeze(1);
  draw();
  EXPECT_LT(Length(gw->primitives().back().color - ip->GetUIColor(COLOR_FREEZE)), 1e-6f);
  node->Freeze(0);

  // The pixels: the light's wire shows in the image.
  const ViewportImage img = RasterizeViewport(vp, gw->primitives(), Point3(0, 0, 0));
  // Black background; more than 100 lit pixels shows that the wire was rasterised.
  EXPECT_GT(img.countNot(Point3(0, 0, 0)), 100u);

  // Hit testing: on the target line within 4 pixels, but not past 0.9 of it.
  auto hitAt = [&](const Point3& world, int dx) {
    Point3 s;
    vp.MapWorldToScreen(world, s);
    IPoint2 p{int(std::lround(s.x)) + dx, int(std::lround(s.y))};
    return vp.HitTestNode(0, node, HITTYPE_POINT, 1, 0, &p);
  };
  // The midpoint of the line from z 4 to z 0 hits, and so does 3 pixels beside it; 12 pixels away
  // misses.
  EXPECT_EQ(hitAt(Point3(0, 0, 2), 0), 1);
  EXPECT_EQ(hitAt(Point3(0, 0, 2), 3), 1);
  EXPECT_EQ(hitAt(Point3(0, 0, 2), 12), 0);
  // z 0.2 is 95% of the way to the target, past the 0.9 limit, so it does not hit.
  EXPECT_EQ(hitAt(Point3(0, 0, 0.2f), 0), 0);  // the last tenth does not count
  EXPECT_EQ(gw->getRndLimits() & GW_PICK, 0u);  // the limits are restored

  // Boxes: the disc, the arrow and the target point.
  Box3 local;
  // The local box spans the disc (x from -0.15) down to the target 4 units along -z.
  light->GetLocalBoundBox(0, node, &vp, local);
  EXPECT_NEAR(local.pmin.x, -0.15f, 1e-5f);
  EXPECT_NEAR(local.pmin.z, -4.0f, 1e-4f);
  Box3 world;
  // In world space the box runs from the target at z 0 to the light at z 4.
  light->GetWorldBoundBox(0, node, &vp, world);
  EXPECT_NEAR(world.pmin.z, 0.0f, 1e-4f);
  EXPECT_NEAR(world.pmax.z, 4.0f, 1e-4f);
  std::remove(path.c_str());
}

TEST_F(IESLightHostTest, EveryLuminousShapeIsDrawnThroughTheViewport) {
  // segments is the shape's own count. Negative sizes give round forms: for example, width -0.4
  // with height 0.6 is a vertical cylinder of radius 0.2 and half height 0.3.
  struct Case {
    const char* shape;
    float w, l, h;
    size_t segments;  // of the shape, beside the arrow's five
    Point3 extent;    // the local box's upper corner (metres = scene units)
  } cases[] = {
      {"point", 0, 0, 0, 60, Point3(0.1f, 0.1f, 0)},
      {"rectangle", 0.4f, 0.2f, 0, 4, Point3(0.2f, 0.1f, 0)},
      {"disc", -0.4f, 0, 0, 20, Point3(0.2f, 0.2f, 0)},
      {"sphere", -0.4f, 0, -0.4f, 60, Point3(0.2f, 0.2f, 0.2f)},
      {"vertical cylinder", -0.4f, 0, 0.6f, 48, Point3(0.2f, 0.2f, 0.3f)},
      {"cylinder along length", 0, 0.6f, -0.4f, 48, Point3(0.2f, 0.3f, 0.2f)},
      {"cylinder along width", 0.6f, 0, -0.4f, 48, Point3(0.3f, 0.2f, 0.2f)},
      {"ellipse, width negative", -0.4f, 0.6f, 0, 20, Point3(0.2f, 0.3f, 0)},
      {"ellipse, length negative", 0.4f, -0.6f, 0, 20, Point3(0.2f, 0.3f, 0)},
      {"ellipsoid, width negative", -0.4f, 0.6f, -0.2f, 60, Point3(0.2f, 0.3f, 0.1f)},
      {"ellipsoid, length negative", 0.4f, -0.6f, -0.2f, 60, Point3(0.2f, 0.3f, 0.1f)},
  };
  ViewExp vp(200, 200);
  vp.SetPerspective(ViewExp::LookAt(Point3(2, -3, 2), Point3(0, 0, 0)), 0.8f);
  GraphicsWindow* gw = vp.getGW();
  // The same file is rewritten for each case.
  const std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "_shape.ies";
  for (const Case& c : cases) {
    IesFixture fx = iesFixtureFrom(1, {0.0f}, iesAngles(0, 180, 5), [](float, float) { return 100.0f; });
    fx.width = c.w;
    fx.length = c.l;
    fx.height = c.h;
    ASSERT_TRUE(iesWriteFile(path, fx.text()));
    LumoIES* light = create();
    INode* node = ip->CreateObjectNode(light);
    // Untargeted, so no target line or target point enters the counts or the box.
    light->GetParamBlock(0)->SetValue(ies_targeted, 0, 0);
    light->GetParamBlock(0)->SetValue(ies_file, 0, path.c_str());
    gw->resetPrimitives();
    vp.DisplayNode(0, node);
    size_t lines = 0;
    for (const GWPrimitive& p : gw->primitives()) lines += p.kind == GWPrimitive::Line ? 1 : 0;
    // Each shape's segments, plus 5 for the arrow and 8 for the marker.
    EXPECT_EQ(lines, c.segments + 5 + 8) << c.shape;
    Box3 box;
    light->GetLocalBoundBox(0, node, &vp, box);
    // Only the upper corner is compared, against half of each size.
    EXPECT_LT(Length(box.pmax - c.extent), 1e-5f) << c.shape;
    const ViewportImage img = RasterizeViewport(vp, gw->primitives(), Point3(0, 0, 0));
    EXPECT_GT(img.countNot(Point3(0, 0, 0)), 20u) << c.shape;
    // Removes the node before the next case creates its own light.
    ip->DeleteNode(node);
  }
  std::remove(path.c_str());
}

TEST_F(IESLightHostTest, LightStateAccessorsAndConstantQueries) {
  const std::string path = discProfile("state_disc.ies");
  LumoIES* light = create();
  IParamBlock2* pb = light->GetParamBlock(0);
  pb->SetValue(ies_file, 0, path.c_str());  // power becomes 1000
  // Overrides the 1000 that loading the file wrote into power.
  pb->SetValue(ies_power, 0, 2000.0f);
  pb->SetValue(ies_color, 0, Color(2, 1, 0));
  LightState ls;
  // 0x100 is the one value the state raises, by 0x20.
  ls.extra = 0x100;
  Interval valid = FOREVER;
  EXPECT_EQ(light->EvalLightState(0, valid, &ls), REF_SUCCEED);
  EXPECT_EQ(ls.type, 0);
  EXPECT_TRUE(ls.on);
  // The light state receives the colour as set, (2, 1, 0), not normalised.
  EXPECT_FLOAT_EQ(ls.color.r, 2.0f);
  EXPECT_FLOAT_EQ(ls.color.b, 0.0f);
  // Power 2000 over the profile's 1000 lumens is 2, times pi, divided by the default physical
  // scale 1500.
  EXPECT_NEAR(ls.intens, 2.0 * 3.14159265 / 1500.0, 1e-6);
  EXPECT_EQ(ls.extra, DWORD(0x120));
  EXPECT_FLOAT_EQ(ls.nearAttenEnd, 1e20f);
  EXPECT_TRUE(ls.shadow && ls.affectDiffuse && ls.affectSpecular && !ls.ambientOnly);
  // Disabled: off with zero intensity, and an extra value other than 0x100 is left unchanged.
  ls.extra = 0x101;
  light->Enable(0);
  light->EvalLightState(0, valid, &ls);
  EXPECT_FALSE(ls.on);
  EXPECT_EQ(ls.intens, 0.0f);
  EXPECT_EQ(ls.extra, DWORD(0x101));
  // The host's use-light flag reads ies_enabled, and setting it writes back there.
  EXPECT_FALSE(light->GetUseLight());
  light->SetUseLight(1);
  EXPECT_EQ(pb->GetInt(ies_enabled, 0), 1);

  // The target distance is written without keys, even while animating.
  AnimateOn();
  // Set at time 320 while animating but read at time 0 as 77, so no key was created.
  light->SetTDist(320, 77.0f);
  EXPECT_TRUE(Animating());
  AnimateOff();
  EXPECT_FLOAT_EQ(light->GetTDist(0, valid), 77.0f);
  // The shadow-map bias is the ies_shadow_bias parameter.
  light->SetMapBias(0, 0.5f);
  EXPECT_FLOAT_EQ(pb->GetFloat(ies_shadow_bias, 0), 0.5f);
  EXPECT_FLOAT_EQ(light->GetMapBias(0, valid), 0.5f);

  // Constant answers for the host's light queries: type 2, shadow type 2, generator id 0xffff, and
  // white or 1 for every scalar query.
  EXPECT_EQ(light->Type(), 2);
  EXPECT_EQ(light->GetShadowType(), 2);
  EXPECT_EQ(light->GetShadowGeneratorID(), ULONG(0xffff));
  EXPECT_EQ(light->GetRGBColor(0, valid), Point3(1, 1, 1));
  for (float f : {light->GetIntensity(0, valid), light->GetContrast(0, valid), light->GetHotspot(0, valid),
                  light->GetFallsize(0, valid), light->GetAtten(0, 0, valid), light->GetMapRange(0, valid),
                  light->GetAspect(0, valid)})
    EXPECT_EQ(f, 1.0f);
  // Every shadow, ambient, atmosphere and projector colour is black.
  for (const Point3& c : {light->GetShadColor(0, valid), light->GetAmbientColor(0, valid),
                          light->GetAtmosShadowColor(0, valid), light->GetProjectorColor(0, valid)})
    EXPECT_EQ(c, Point3(0, 0, 0));
  // A new light of the same class with default values, power 1700 rather than the 2000 set above.
  GenLight* fresh = light->NewLight(0);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->ClassID(), light->ClassID());
  EXPECT_EQ(fresh->GetParamBlock(0)->GetFloat(ies_power, 0), 1700.0f);
  fresh->DeleteMe();

  // The create callback of other creation paths places nothing: abort, stop at the first
  // press, continue otherwise.
  CreateMouseCallBack* cb = light->GetCreateMouseCallBack();
  Matrix3 m;
  // The light's own mouse callback: abort gives abort, the first press stops, and anything else
  // continues.
  EXPECT_EQ(cb->proc(nullptr, MOUSE_ABORT, 0, 0, IPoint2{}, m), CREATE_ABORT);
  EXPECT_EQ(cb->proc(nullptr, MOUSE_POINT, 0, 0, IPoint2{}, m), CREATE_STOP);
  EXPECT_EQ(cb->proc(nullptr, MOUSE_MOVE, 1, 0, IPoint2{}, m), CREATE_CONTINUE);

  // A merge answers REF_STOP and keeps the list.
  light->exclusion.AppendName("Floor");
  PartID part = 0;
  // A merge message stops propagation and leaves the exclusion list as it was.
  EXPECT_EQ(light->NotifyRefChanged(FOREVER, nullptr, part, REFMSG_MERGE, TRUE), REF_STOP);
  EXPECT_EQ(light->exclusion.Count(), 1);
  light->DeleteMe();
  std::remove(path.c_str());
}

TEST_F(IESLightHostTest, TheDescriptorHandsOutTheRenderPartAndLightsOnlyTheRenderersContext) {
  const std::string path = discProfile("desc_disc.ies");
  LumoIES* light = create();
  INode* node = ip->CreateObjectNode(light);
  IParamBlock2* pb = light->GetParamBlock(0);
  pb->SetValue(ies_file, 0, path.c_str());
  pb->SetValue(ies_targeted, 0, 0);
  pb->SetValue(ies_use_light_shape, 0, 0);  // the point form: one exact value
  // The light is 2 units straight above the shade point used below.
  node->SetNodeTM(0, TransMatrix(Point3(0, 0, 2)));
  ObjLightDesc* desc = light->CreateLightDesc(node);
  ASSERT_NE(desc, nullptr);
  RenderGlobalContext rgc;
  EXPECT_EQ(desc->Update(0, RendContext(), &rgc, TRUE, TRUE), 1);
  // The descriptor reports the node's position and the light's own exclusion list.
  EXPECT_EQ(desc->LightPosition(), Point3(0, 0, 2));
  EXPECT_EQ(desc->GetExclList(), &light->exclusion);
  // Only the 0x12122005 interface returns the render part; 0x12122006 returns nothing.
  EXPECT_EQ(desc->GetInterface(Interface_ID(0xffff, 0x12122006)), nullptr);
  auto* part = static_cast<LUtils::LRenderLight*>(desc->GetInterface(Interface_ID(0xffff, 0x12122005)));
  ASSERT_NE(part, nullptr);

  // A floor point at the origin facing up, directly under the light.
  LUtils::ShadeContextEx ctx;
  ctx.point = LUtils::Vector(0, 0, 0);
  ctx.normal = LUtils::Vector(0, 0, 1);
  ctx.gNormal = ctx.normal;
  LUtils::WhiteBRDF white;
  LUtils::Color3 direct;
  part->illuminate(direct, ctx, &white);
  // 100 cd (looked up as 100 / pi) from a 1000 lm profile at power 1000, times the default
  // exposure pi / 1500, over the distance from the point raised by the bias (0.2) to the light.
  EXPECT_NEAR(direct.g, 100.0 / (1.8 * 1.8) / 1500.0, 1e-6);

  // The host entry lights the renderer's own context only.
  Point3 n(0, 0, 1), dir;
  Color colour(9, 9, 9);
  float dotNL = -1, diffuse = -1;
  BasicShadeContext plain;
  // A context of another class is not lit, and the colour keeps its 9.
  EXPECT_FALSE(desc->Illuminate(plain, n, colour, dir, dotNL, diffuse));
  EXPECT_EQ(colour.r, 9.0f);
  // The renderer's context wrapped for the host gives the same value as calling the render part
  // directly.
  LUtils::RendererHostShadeContext host(&ctx);
  EXPECT_TRUE(desc->Illuminate(host, n, colour, dir, dotNL, diffuse));
  EXPECT_NEAR(colour.g, direct.g, 1e-6);
  // The light is straight above the normal, so N.L is 1, and the white BRDF gives a diffuse
  // coefficient of 1.
  EXPECT_FLOAT_EQ(dotNL, 1.0f);
  EXPECT_FLOAT_EQ(diffuse, 1.0f);
  desc->DeleteThis();
  std::remove(path.c_str());
}

TEST_F(IESLightHostTest, RenderedSceneIsLitUnderTheLightAndShadowedBehindABlocker) {
  const std::string path = discProfile("scene_disc.ies");
  // A floor 8 x 8 and a small roof over its left part; the light above the middle.
  auto quad = [&](const Point3& lo, const Point3& hi, float z) {
    // A quad made of two triangles sharing the diagonal from vertex 0 to vertex 2.
    TriObject* obj = CreateNewTriObject();
    Mesh& m = obj->GetMesh();
    m.setNumVerts(4);
    m.setVert(0, Point3(lo.x, lo.y, z));
    m.setVert(1, Point3(hi.x, lo.y, z));
    m.setVert(2, Point3(hi.x, hi.y, z));
    m.setVert(3, Point3(lo.x, hi.y, z));
    m.setNumFaces(2);
    m.faces[0].setVerts(0, 1, 2);
    m.faces[1].setVerts(0, 2, 3);
    return ip->CreateObjectNode(obj);
  };
  quad(Point3(-4, -4, 0), Point3(4, 4, 0), 0.0f);
  // The roof covers x -1.8..-0.9 at height 1.
  quad(Point3(-1.8f, -0.5f, 0), Point3(-0.9f, 0.5f, 0), 1.0f);
  LumoIES* light = create();
  INode* node = ip->CreateObjectNode(light);
  IParamBlock2* pb = light->GetParamBlock(0);
  pb->SetValue(ies_file, 0, path.c_str());
  pb->SetValue(ies_targeted, 0, 0);
  // High power so that lit floor pixels clearly exceed the 8-bit darkness of shadowed ones.
  pb->SetValue(ies_power, 0, 30000.0f);
  pb->SetValue(ies_shadow_bias, 0, 0.001f);
  // 3 subdivisions give a soft shadow over the disc.
  pb->SetValue(ies_shape_subdivs, 0, 3);
  node->SetNodeTM(0, TransMatrix(Point3(0, 0, 2)));

  lrender::SceneRenderOptions o;
  o.width = 96;
  o.height = 96;
  o.threads = 2;
  lrender::RgbImage image;
  lrender::SceneRenderStats stats;
  std::string error;
  ASSERT_TRUE(lrender::renderScene(ip, o, image, &stats, &error)) << error;
  EXPECT_EQ(stats.lights, 1);
  // Brightness of the floor point p in the image, through the camera the render used.
  auto at = [&](const Point3& p) {
    // Rebuilds the render camera from the stats: forward, right = forward x z, up = right x
    // forward.
    const LUtils::Vector eye(stats.eye[0], stats.eye[1], stats.eye[2]);
    const LUtils::Vector tgt(stats.target[0], stats.target[1], stats.target[2]);
    LUtils::Vector fwd = tgt - eye;
    fwd = fwd / LUtils::length(fwd);
    LUtils::Vector right = LUtils::cross(fwd, LUtils::Vector(0, 0, 1));
    right = right / LUtils::length(right);
    const LUtils::Vector up = LUtils::cross(right, fwd);
    const LUtils::Vector d = LUtils::Vector(p.x, p.y, p.z) - eye;
    const float scale = std::tan(stats.fovRadians * 0.5f);
    // Perspective divide by depth, then by tan(fov / 2), giving -1..1 across the image.
    const float sx = LUtils::dot(d, right) / LUtils::dot(d, fwd) / scale;
    const float sy = LUtils::dot(d, up) / LUtils::dot(d, fwd) / scale;
    const int x = int((sx + 1.0f) * 0.5f * float(o.width));
    // Screen y grows downward, so sy is flipped before it is scaled to pixels.
    const int y = int((1.0f - sy) * 0.5f * float(o.height));
    const uint8_t* px = &image.rgb[(size_t(y) * size_t(o.width) + size_t(x)) * 3];
    // Brightness as the sum of the three 8-bit channels, from 0 to 765.
    return int(px[0]) + int(px[1]) + int(px[2]);
  };
  // The ray from the light at (0, 0, 2) to (-2.6, 0, 0) crosses z 1 at x -1.3, inside the roof, so
  // that point is shadowed; (2.6, 0, 0) is the same distance away on the open side.
  const int under = at(Point3(0.5f, 0, 0)), far = at(Point3(3.5f, 3.5f, 0)), shadowed = at(Point3(-2.6f, 0, 0)),
            open = at(Point3(2.6f, 0, 0));
  EXPECT_GT(under, far);
  // A margin of 60 on a 0..765 scale, so that soft-shadow noise does not decide the result.
  EXPECT_GT(open, shadowed + 60) << "the roof shadows the floor under it";
  std::remove(path.c_str());
}
