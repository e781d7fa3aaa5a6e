#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/maxsdk/light.h"
#include "platform/maxsdk/max.h"
#include "platform/maxsdk/scene_file.h"
#include "platform/renderer/host_services.h"
#include "platform/renderer/host_shade_context.h"
#include "plugins/common/tests/linked_plugin_test.h"
#include "plugins/lights/sky/plugin/lumosun.h"

namespace {

// A sun as scenes before the saved value wrote it: the exclusion list alone.
class OldSun : public LumoSun {
 public:
  IOResult Save(ISave* isave) override {
    isave->BeginChunk(lumolight::kExclusionChunk);
    const IOResult r = exclusion.Save(isave);
    isave->EndChunk();
    return r;
  }
};

class SunHostTest : public lumo_plugin_test::LinkedPluginTest<LumoSun, Object, lumoSunClassDesc> {
 protected:
  void SetUp() override {
    LinkedPluginTest::SetUp();
    ClassDirectory::Get().Add(lumoSkyClassDesc());
    lumoClearMessageBoxes();
  }
  void TearDown() override {
    lumoSetMessageBoxAnswer(IDOK);
    lumoClearMessageBoxes();
    LinkedPluginTest::TearDown();
  }
  // A sun made through its creation mode: presses at screen points a and b (the construction
  // plane without a viewport: (x, -y, 0)), the offer answered with `answer`.
  INode* createSun(int answer, IPoint2 a = IPoint2{0, 0}, IPoint2 b = IPoint2{0, -300}) {
    lumoSunClassDesc()->BeginCreate(ip);
    int points = 0;
    MouseCallBack* mouse = ip->GetCommandMode()->MouseProc(&points);
    EXPECT_EQ(points, 1000);
    lumoSetMessageBoxAnswer(answer);
    mouse->proc(nullptr, MOUSE_POINT, 0, 0, a);
    mouse->proc(nullptr, MOUSE_MOVE, 1, 0, b);
    mouse->proc(nullptr, MOUSE_POINT, 1, 0, b);
    lumoSunClassDesc()->EndCreate(ip);
    // The new sun is left selected.
    INode* n = ip->GetSelNodeCount() == 1 ? ip->GetSelNode(0) : nullptr;
    return n && n->GetObjectRef() && n->GetObjectRef()->ClassID() == LUMOSUN_CLASS_ID ? n : nullptr;
  }
};

}  // namespace

TEST_F(SunHostTest, BlockIdentityAndNaturalLightInterface) {
  LumoSun* sun = create();
  IParamBlock2* pb = sun->GetParamBlock(0);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->GetDesc()->intName, "LumoSun parameters");
  EXPECT_EQ(pb->NumParams(), 12);
  const ParamID order[] = {10, 0, 9, 1, 5, 8, 2, 11, 3, 4, 6, 7};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(pb->IndextoID(i), order[i]) << i;
  EXPECT_EQ(pb->GetInt(sun_legacy), 0);
  EXPECT_EQ(pb->GetInt(sun_lighting_units), 1);
  EXPECT_EQ(pb->GetInt(sun_shadow_subdivs), 3);
  EXPECT_FLOAT_EQ(pb->GetFloat(sun_photon_emit_radius), 50.0f);
  EXPECT_EQ(sun->savedValue, 1);
  TSTR name;
  sun->GetClassName(name);
  EXPECT_EQ(name, "LumoSun");
  EXPECT_EQ(sun->SubAnimName(0), "LumoSun Parameters");
  EXPECT_EQ(sun->SuperClassID(), SClass_ID(48));

  // The class's natural-light interface: a sun, not a sky.
  auto* nl = static_cast<FPInterface*>(lumoSunClassDesc()->GetInterface(NATURAL_LIGHT_CLASS_INTERFACE_ID));
  ASSERT_NE(nl, nullptr);
  EXPECT_EQ(nl->GetDesc()->internalName, "NaturalLightClass");
  ASSERT_NE(nl->GetDesc()->Function("isSun"), nullptr);
  FPValue v;
  EXPECT_EQ(nl->Invoke(nl->GetDesc()->Function("isSun")->id, v), 0);
  EXPECT_EQ(v.i, 1);
  EXPECT_EQ(nl->Invoke(nl->GetDesc()->Function("isSky")->id, v), 0);
  EXPECT_EQ(v.i, 0);
  EXPECT_EQ(nl->Invoke(7, v), -1);
  EXPECT_EQ(lumoSunClassDesc()->GetInterface(Interface_ID(1, 2)), nullptr);

  // Where the sun's answers differ from the other lights'.
  Interval valid = FOREVER;
  sun->SetTDist(0, 500.0f);
  EXPECT_EQ(sun->GetTDist(0, valid), 0.0f);
  EXPECT_EQ(sun->GetAtten(0, 0, valid), 0.0f);
  EXPECT_EQ(sun->GetShadowType(), 0);
  EXPECT_EQ(sun->GetMapRange(0, valid), 0.0f);
  sun->SetMapBias(0, 1.5f);
  EXPECT_FLOAT_EQ(pb->GetFloat(sun_shadow_bias), 1.5f);
  sun->DeleteMe();
}

// Creation always makes the target; the offer of the sky follows a completed placement, and a
// No leaves the environment slot as it was.
TEST_F(SunHostTest, CreatedWithItsTargetAndTheOfferOfTheSky) {
  const int accepted = theHold.acceptedCount();
  INode* node = createSun(IDNO);
  ASSERT_NE(node, nullptr);
  INode* target = node->GetTarget();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(std::string(target->GetName()), std::string(node->GetName()) + ".Target");
  ASSERT_EQ(lumoMessageBoxes().size(), 1u);
  EXPECT_EQ(lumoMessageBoxes()[0].text, "Would you like to automatically add a LumoSky environment map?");
  EXPECT_EQ(lumoMessageBoxes()[0].caption, "Lumo Sun");
  EXPECT_EQ(ip->GetEnvironmentMap(), nullptr);
  EXPECT_EQ(theHold.acceptedCount(), accepted + 1);  // after the offer
  EXPECT_EQ(theHold.lastAcceptedName(), "Create LumoSun");

  // A press too close to the first undoes the creation: no offer, no node.
  lumoClearMessageBoxes();
  const size_t before = ip->AllNodes().size();
  lumoSunClassDesc()->BeginCreate(ip);
  int points = 0;
  MouseCallBack* mouse = ip->GetCommandMode()->MouseProc(&points);
  mouse->proc(nullptr, MOUSE_POINT, 0, 0, IPoint2{10, 10});
  mouse->proc(nullptr, MOUSE_POINT, 1, 0, IPoint2{11, 10});
  lumoSunClassDesc()->EndCreate(ip);
  EXPECT_EQ(ip->AllNodes().size(), before);
  EXPECT_TRUE(lumoMessageBoxes().empty());
  EXPECT_EQ(theHold.acceptedCount(), accepted + 1);

  // Yes installs a sky, which then follows this sun.
  INode* second = createSun(IDYES, IPoint2{0, 0}, IPoint2{400, 0});
  ASSERT_NE(second, nullptr);
  auto* sky = dynamic_cast<LumoSky*>(ip->GetEnvironmentMap());
  ASSERT_NE(sky, nullptr);
  EXPECT_TRUE(ip->GetUseEnvironmentMap());
  objectOf(node)->GetParamBlock(0)->SetValue(sun_enabled, 0, 0);  // the first sun is off
  Interval valid = FOREVER;
  sky->Update(0, valid);
  EXPECT_EQ(sky->sunNode(), second);
  // The target lies along +x of the node, so the sun (the node's z axis) is along -x.
  EXPECT_NEAR(sky->params().sunDirection.x, -1.0f, 1e-5f);
  EXPECT_NEAR(sky->params().targetDistance, 400.0f, 1e-3f);
}

TEST_F(SunHostTest, ParametersFromTheNodeAndTheLightState) {
  INode* node = createSun(IDNO);
  ASSERT_NE(node, nullptr);
  LumoSun* sun = objectOf(node);
  // Sun up at 45 degrees over +y, target at the origin.
  node->GetTarget()->SetNodeTM(0, TransMatrix(Point3(0, 0, 0)));
  node->SetNodeTM(0, TransMatrix(Point3(0, 300, 300)));
  IParamBlock2* pb = sun->GetParamBlock(0);
  pb->SetValue(sun_turbidity, 0, 6.0f);
  LUtils::SunSkyParams p;
  Interval valid = FOREVER;
  sun->getSunSkyParams(node, 0, p, valid);
  EXPECT_NEAR(p.sunDirection.y, std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(p.sunDirection.z, std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(p.targetDistance, 300.0f * std::sqrt(2.0f), 1e-2f);
  EXPECT_FLOAT_EQ(p.sunPosition.z, 300.0f);
  EXPECT_EQ(p.turbidity, 6.0f);
  EXPECT_EQ(p.shadowSubdivs, 3);
  sun->getSunSkyParams(nullptr, 0, p, valid);
  EXPECT_EQ(p.turbidity, LUtils::SunSkyParams().turbidity);  // no node: the defaults

  LightState ls;
  EXPECT_EQ(sun->EvalLightState(0, valid, &ls), REF_SUCCEED);
  EXPECT_EQ(ls.type, 2);
  EXPECT_TRUE(ls.on);
  EXPECT_NEAR((ls.color.r + ls.color.g + ls.color.b) / 3.0f, 1.0f, 1e-5f);
  EXPECT_GT(ls.color.r, ls.color.b);  // a sun at 45 degrees is warmer than white
  EXPECT_EQ(ls.hotsize, 1000000.0f);
  EXPECT_TRUE(ls.overshoot);
  ASSERT_NE(sun->stateModel(), nullptr);
  pb->SetValue(sun_enabled, 0, 0);
  sun->EvalLightState(0, valid, &ls);
  EXPECT_FALSE(ls.on);
  EXPECT_EQ(ls.color.r + ls.color.g + ls.color.b, 0.0f);
}

// The render-time descriptor: updated per frame from the node, lighting a point that faces the
// sun, black when the sun is off; the host entry serves only the renderer's own context.
TEST_F(SunHostTest, DescriptorLightsThroughTheRenderPart) {
  INode* node = createSun(IDNO);
  ASSERT_NE(node, nullptr);
  node->GetTarget()->SetNodeTM(0, TransMatrix(Point3(0, 0, 0)));
  node->SetNodeTM(0, TransMatrix(Point3(0, 0, 500)));  // the zenith
  LumoSun* sun = objectOf(node);
  ObjLightDesc* desc = sun->CreateLightDesc(node);
  ASSERT_NE(desc, nullptr);
  RendContext rc;
  RenderGlobalContext rgc;
  EXPECT_EQ(desc->Update(0, rc, &rgc, TRUE, FALSE), 1);
  auto* part = static_cast<LUtils::LRenderLight*>(desc->GetInterface(lumolight::RENDER_LIGHT_INTERFACE_ID));
  ASSERT_NE(part, nullptr);
  LUtils::ShadeContextEx ctx;
  ctx.normal = LUtils::Vector(0, 0, 1);
  LUtils::WhiteBRDF white;
  LUtils::Color3 lit;
  part->illuminate(lit, ctx, &white);
  EXPECT_GT(lit.r + lit.g + lit.b, 0.0f);
  EXPECT_TRUE(std::isfinite(lit.r + lit.g + lit.b));

  BasicShadeContext plain;
  Point3 n(0, 0, 1), dir;
  Color c;
  float ndl = -5.0f, diffuse = -5.0f;
  EXPECT_FALSE(desc->Illuminate(plain, n, c, dir, ndl, diffuse));
  EXPECT_EQ(ndl, -5.0f);
  LUtils::RendererHostShadeContext own(&ctx);
  EXPECT_TRUE(desc->Illuminate(own, n, c, dir, ndl, diffuse));
  EXPECT_NEAR(ndl, 1.0f, 1e-5f);
  EXPECT_GT(c.r, 0.0f);

  sun->GetParamBlock(0)->SetValue(sun_enabled, 0, 0);
  desc->Update(0, rc, &rgc, TRUE, FALSE);
  part->illuminate(lit, ctx, &white);
  EXPECT_EQ(lit.r + lit.g + lit.b, 0.0f);
  EXPECT_FALSE(desc->Illuminate(own, n, c, dir, ndl, diffuse));
  desc->DeleteThis();
}

// Saved and loaded with its block; a scene from before the saved value gets the legacy switch
// on and "lighting units" off, once.
TEST_F(SunHostTest, SaveLoadAndTheRepairOfOlderScenes) {
  INode* node = createSun(IDNO);
  ASSERT_NE(node, nullptr);
  objectOf(node)->GetParamBlock(0)->SetValue(sun_turbidity, 0, 7.5f);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_EQ(SaveSceneToBuffer(ip, bytes, &error), IO_OK) << error;
  ASSERT_EQ(LoadSceneFromBuffer(ip, bytes.data(), bytes.size(), &error), IO_OK) << error;
  INode* back = nullptr;
  for (INode* n : ip->AllNodes())
    if (n->GetObjectRef() && n->GetObjectRef()->ClassID() == LUMOSUN_CLASS_ID) back = n;
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->GetTarget(), nullptr);  // the look-at binding is part of the scene
  LumoSun* loaded = objectOf(back);
  EXPECT_EQ(loaded->GetParamBlock(0)->GetFloat(sun_turbidity), 7.5f);
  EXPECT_EQ(loaded->savedValue, 1);
  EXPECT_EQ(loaded->GetParamBlock(0)->GetInt(sun_legacy), 0);
  EXPECT_EQ(loaded->GetParamBlock(0)->GetInt(sun_lighting_units), 1);

  ip->ResetScene();
  auto* old = new OldSun;
  lumoSunClassDesc()->MakeAutoParamBlocks(old);
  ip->CreateObjectNode(old);
  bytes.clear();
  ASSERT_EQ(SaveSceneToBuffer(ip, bytes, &error), IO_OK) << error;
  ASSERT_EQ(LoadSceneFromBuffer(ip, bytes.data(), bytes.size(), &error), IO_OK) << error;
  LumoSun* repaired = objectOf(ip->AllNodes()[0]);
  EXPECT_EQ(repaired->savedValue, 1);
  EXPECT_EQ(repaired->GetParamBlock(0)->GetInt(sun_legacy), 1);
  EXPECT_EQ(repaired->GetParamBlock(0)->GetInt(sun_lighting_units), 0);
}

// The icon scales with the distance to the target; a selected sun shows its photon cylinder.
TEST_F(SunHostTest, DisplayShowsTheIconAndForASelectedSunThePhotonCylinder) {
  INode* node = createSun(IDNO);
  ASSERT_NE(node, nullptr);
  node->GetTarget()->SetNodeTM(0, TransMatrix(Point3(0, 0, 0)));
  node->SetNodeTM(0, TransMatrix(Point3(0, 0, 1000)));
  LumoSun* sun = objectOf(node);
  ViewExp vp{320, 240};
  vp.SetPerspective(ViewExp::LookAt(Point3(0, -3000, 500), Point3(0, 0, 500)), 0.9f);
  auto greenLines = [&] {
    int n = 0;
    for (const GWPrimitive& p : vp.getGW()->primitives())
      if (std::fabs(p.color.x - 0.5f) < 1e-6f && std::fabs(p.color.y - 0.8f) < 1e-6f) ++n;
    return n;
  };
  ip->ClearNodeSelection();
  vp.getGW()->resetPrimitives();
  EXPECT_EQ(sun->Display(0, node, &vp, 0), 0);
  EXPECT_EQ(greenLines(), 0);
  Box3 box;
  sun->GetLocalBoundBox(0, node, &vp, box);
  EXPECT_NEAR(box.pmax.x, LUtils::sunIconRadius(1.0f, 1000.0f), 1e-3f);

  ip->SelectNode(node);
  vp.getGW()->resetPrimitives();
  sun->Display(0, node, &vp, 0);
  EXPECT_EQ(greenLines(), 84);
  sun->GetLocalBoundBox(0, node, &vp, box);
  EXPECT_NEAR(box.pmax.x, 50.0f, 1e-3f);  // the photon radius
}
