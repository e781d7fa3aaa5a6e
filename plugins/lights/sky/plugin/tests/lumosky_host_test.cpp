/*
 * Tests the sky texture inside the host, with FakeSun standing in for a sun light. FakeSun has the
 * sun's class id and builds its record only from the node's z axis and its own turbidity.
 * SkyHostTest places such suns with a chosen z axis. The cases cover the block layout, which sun
 * the sky follows, manual mode, evaluation with and without the renderer's context, save and load
 * with repair of older scenes, cloning, installing the environment map, the parameter dialog and
 * G-buffer ids.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/maxsdk/max.h"
#include "platform/maxsdk/scene_file.h"
#include "platform/renderer/host_shade_context.h"
#include "plugins/common/tests/linked_plugin_test.h"
#include "plugins/lights/sky/plugin/lumosky.h"

namespace {

// A sun light object as the sky sees it: the sun's class id and its record.
class FakeSun : public Object, public LumoSunParamsSource {
 public:
  explicit FakeSun(bool enabled, float turbidity) : enabled_(enabled), turbidity_(turbidity) {}
  Class_ID ClassID() override { return LUMOSUN_CLASS_ID; }
  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  void GetClassName(TSTR& s) override { s = "FakeSun"; }
  ReferenceTarget* Clone(RemapDir&) override { return new FakeSun(enabled_, turbidity_); }
  // Normalises the node's z row: (0,3,4), of length 5, gives (0,0.6,0.8), which is the y of 0.6
  // that the follow test checks. Only direction and turbidity are set; the rest of p stays as it
  // was passed in.
  void getSunSkyParams(INode* node, TimeValue t, LUtils::SunSkyParams& p, Interval& valid) override {
    const Matrix3 tm = node->GetNodeTM(t, &valid);
    const Point3 z = tm.GetRow(2);
    const float len = std::sqrt(z.x * z.x + z.y * z.y + z.z * z.z);
    p.sunDirection = LUtils::Vector(z.x / len, z.y / len, z.z / len);
    p.turbidity = turbidity_;
  }
  bool sunEnabled() override { return enabled_; }

 private:
  bool enabled_;
  float turbidity_;
};

class SkyHostTest : public lumo_plugin_test::LinkedPluginTest<LumoSky, Texmap, lumoSkyClassDesc> {
 protected:
  // Only the z row differs from identity, so the sky sees exactly z as the sun's axis.
  INode* sunNode(bool enabled, float turbidity, const Point3& z) {
    INode* n = ip->CreateObjectNode(new FakeSun(enabled, turbidity));
    Matrix3 tm(1);
    tm.SetRow(2, z);
    n->SetNodeTM(0, tm);
    return n;
  }
};

// A new sky has ten parameters, running from the manual switch to sun_invisible, and a saved value
// of 2.
TEST_F(SkyHostTest, BlockLayoutAndDefaults) {
  LumoSky* sky = create();
  IParamBlock2* pb = sky->GetParamBlock(0);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->GetDesc()->intName, "LumoSky parameters");
  EXPECT_EQ(pb->NumParams(), 10);
  EXPECT_EQ(pb->IndextoID(0), sky_manual_sun_node);
  EXPECT_EQ(pb->IndextoID(9), sky_sun_invisible);
  EXPECT_EQ(pb->GetFloat(sky_sun_turbidity), 3.0f);
  EXPECT_EQ(pb->GetInt(sky_param_9), 1);
  EXPECT_EQ(sky->savedValue(), 2);
  TSTR name;
  sky->GetClassName(name);
  EXPECT_EQ(name, "LumoSky");
  EXPECT_EQ(sky->SubAnimName(0), "Params");
  sky->DeleteMe();
}

// With no sun the sky keeps the defaults. A lone disabled sun is still followed. Once an enabled
// sun exists, it wins over the earlier disabled one.
TEST_F(SkyHostTest, FollowsTheFirstEnabledSunOfTheScene) {
  LumoSky* sky = create();
  Interval valid = FOREVER;
  sky->Update(0, valid);
  EXPECT_EQ(sky->sunNode(), nullptr);  // no sun: the defaults
  EXPECT_EQ(sky->params().sunDirection, LUtils::SunSkyParams().sunDirection);

  INode* disabled = sunNode(false, 9.0f, Point3(0, 0, 1));
  sky->Update(0, valid);
  EXPECT_EQ(sky->sunNode(), disabled);  // only a disabled one: used
  EXPECT_EQ(sky->params().turbidity, 9.0f);

  INode* enabled = sunNode(true, 4.0f, Point3(0, 3, 4));
  sky->Update(0, valid);
  EXPECT_EQ(sky->sunNode(), enabled);
  EXPECT_NEAR(sky->params().sunDirection.y, 0.6f, 1e-6f);
  EXPECT_EQ(sky->params().turbidity, 4.0f);
  // The stand-in host has no exposure control: pi / 1500 with the default renderer flags.
  EXPECT_NEAR(sky->params().intensityMultiplier, 3.14159265f / 1500.0f, 1e-8f);
  ASSERT_NE(sky->sky().model(), nullptr);
  EXPECT_EQ(sky->sky().model()->params().turbidity, 4.0f);
  // The sky follows the node when it moves.
  Matrix3 tm(1);
  tm.SetRow(2, Point3(0, 0, 1));
  enabled->SetNodeTM(0, tm);
  sky->Update(0, valid);
  EXPECT_EQ(sky->params().sunDirection, LUtils::Vector(0, 0, 1));
  sky->DeleteMe();
}

// In manual mode the scene's enabled sun is ignored. The direction stays (0,0,1) until a node is
// picked, and turbidity comes from the sky's block (6), not from the picked sun (1). The picked z
// of (4,0,3) normalises to an x of 0.8.
TEST_F(SkyHostTest, ManualModeReadsTheAtmosphereAtTimeZeroAndThePickedNode) {
  LumoSky* sky = create();
  IParamBlock2* pb = sky->GetParamBlock(0);
  sunNode(true, 4.0f, Point3(0, 0, 1));  // ignored in manual mode
  pb->SetValue(sky_manual_sun_node, 0, 1);
  pb->SetValue(sky_sun_turbidity, 0, 6.0f);
  Interval valid = FOREVER;
  sky->Update(0, valid);
  EXPECT_EQ(sky->sunNode(), nullptr);
  EXPECT_EQ(sky->params().sunDirection, LUtils::Vector(0, 0, 1));
  EXPECT_EQ(sky->params().turbidity, 6.0f);
  INode* picked = ip->CreateObjectNode(new FakeSun(true, 1.0f));
  Matrix3 tm(1);
  tm.SetRow(2, Point3(4, 0, 3));
  picked->SetNodeTM(0, tm);
  pb->SetValue(sky_sun_node, 0, picked);
  sky->Update(0, valid);
  EXPECT_NEAR(sky->params().sunDirection.x, 0.8f, 1e-6f);
  EXPECT_EQ(sky->params().turbidity, 6.0f);
  sky->DeleteMe();
}

// Looking along the sun's direction with a disc weight of 1e9, the renderer's own context must
// give more than ten times the plain context's green; the plain context must still see some sky.
TEST_F(SkyHostTest, EvaluatesTheSkyWithTheDiscOnlyInTheRenderersContext) {
  LumoSky* sky = create();
  Interval valid = FOREVER;
  sky->Update(0, valid);
  const LUtils::Vector sun = sky->params().sunDirection;
  LUtils::ShadeContextEx rc;
  rc.discWeight = 1e9f;
  LUtils::RendererHostShadeContext own(&rc);
  own.view = Point3(sun.x, sun.y, sun.z);
  BasicShadeContext plain;
  plain.view = own.view;
  const AColor withDisc = sky->EvalColor(own);
  const AColor without = sky->EvalColor(plain);
  EXPECT_GT(withDisc.g, 10.0f * without.g);
  EXPECT_GT(without.g, 0.0f);
  EXPECT_EQ(withDisc.a, 1.0f);
  plain.view = Point3(0, 0, -1);  // straight down looks at the zenith
  EXPECT_GT(sky->EvalMono(plain), 0.0f);
  EXPECT_EQ(sky->EvalNormalPerturb(plain), Point3(0, 0, 0));
  sky->DeleteMe();
}

// Both loops end with a saved value of 2. Only the load without any chunk, like a scene older than
// the saved value, also turns on the manual switch and the legacy model.
TEST_F(SkyHostTest, SavedAndLoadedWithTheRepairOfOlderScenes) {
  // The block's values travel with the host's scene; the sky's own data is its two chunks.
  // A sky of the version before the saved value wrote no chunk 0x4001.
  for (int old = 0; old < 2; ++old) {
    LumoSky* sky = create();
    ISave isave;
    // In the old case nothing is saved, so the load reads an empty stream.
    if (!old) {
      ASSERT_EQ(sky->Save(&isave), IO_OK);
    }
    const std::vector<uint8_t> bytes = isave.Bytes();
    LumoSky* back = create();
    ILoad iload(bytes.data(), bytes.size());
    ASSERT_EQ(back->Load(&iload), IO_OK);
    iload.RunPostLoadCallbacks();
    EXPECT_EQ(back->savedValue(), 2);
    EXPECT_EQ(back->GetParamBlock(0)->GetInt(sky_manual_sun_node), old ? 1 : 0);
    EXPECT_EQ(back->GetParamBlock(0)->GetInt(sky_legacy_model), old ? 1 : 0);
    sky->DeleteMe();
    back->DeleteMe();
  }
  // A damaged chunk ends the load with the error.
  const uint8_t damaged[] = {0x01, 0x40, 0xff, 0xff, 0xff, 0x7f};
  // A damaged stream must not load with IO_OK.
  LumoSky* sky = create();
  ILoad bad(damaged, sizeof(damaged));
  EXPECT_NE(sky->Load(&bad), IO_OK);
  sky->DeleteMe();
}

// The clone gets its own block carrying the same turbidity, and a saved value of 2.
TEST_F(SkyHostTest, CloneKeepsTheBlockAndTheSavedValue) {
  LumoSky* sky = create();
  sky->GetParamBlock(0)->SetValue(sky_sun_turbidity, 0, 8.0f);
  RemapDir remap;
  auto* copy = static_cast<LumoSky*>(sky->Clone(remap));
  ASSERT_NE(copy->GetParamBlock(0), nullptr);
  EXPECT_NE(copy->GetParamBlock(0), sky->GetParamBlock(0));
  EXPECT_EQ(copy->GetParamBlock(0)->GetFloat(sky_sun_turbidity), 8.0f);
  EXPECT_EQ(copy->savedValue(), 2);
  copy->DeleteMe();
  sky->DeleteMe();
}

// An empty slot is filled without a question and the environment map is switched on. An occupied
// slot asks first. No keeps the old map and leaves it switched off; Yes replaces the map and
// switches it on. At the end the answer goes back to OK and the log is cleared for later tests.
TEST_F(SkyHostTest, InstallsTheSkyAsTheEnvironmentMapAskingBeforeReplacing) {
  lumoClearMessageBoxes();
  addSkyEnvironmentMap();
  EXPECT_TRUE(lumoMessageBoxes().empty());  // an empty slot is filled without asking
  Texmap* first = ip->GetEnvironmentMap();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ClassID(), LUMOSKY_CLASS_ID);
  EXPECT_EQ(first->GetName(), "DefaultLumoSky");
  EXPECT_TRUE(ip->GetUseEnvironmentMap());

  ip->SetUseEnvironmentMap(FALSE);
  lumoSetMessageBoxAnswer(IDNO);
  addSkyEnvironmentMap();
  ASSERT_EQ(lumoMessageBoxes().size(), 1u);
  EXPECT_EQ(lumoMessageBoxes()[0].text,
            "There already is a map in the Environment slot. Would you like to replace it?");
  EXPECT_EQ(lumoMessageBoxes()[0].caption, "Lumo Sky");
  EXPECT_EQ(ip->GetEnvironmentMap(), first);  // No changes nothing
  EXPECT_FALSE(ip->GetUseEnvironmentMap());

  lumoSetMessageBoxAnswer(IDYES);
  addSkyEnvironmentMap();
  EXPECT_NE(ip->GetEnvironmentMap(), first);
  EXPECT_EQ(ip->GetEnvironmentMap()->ClassID(), LUMOSKY_CLASS_ID);
  EXPECT_TRUE(ip->GetUseEnvironmentMap());
  lumoSetMessageBoxAnswer(IDOK);
  lumoClearMessageBoxes();
}

}  // namespace

namespace {

// The material editor's dialog: generated from the block, the sky's own settings enabled only
// while "specify sun node" is on, rebound to another sky, gone with the dialog.
TEST_F(SkyHostTest, ParamDialogEnablesTheSkysOwnSettingsByTheManualSwitch) {
  // Controls 100 to 110 exist, and at first only 100, the manual switch, is enabled. Clicking it
  // sets the parameter and enables the rest. A reset made in code disables them again. Rebinding
  // to another sky takes that sky's switch, and deleting the dialog leaves the other sky's block
  // without a map.
  LumoSky* sky = create();
  IMtlParams imp;
  ParamDlg* dlg = sky->CreateParamDlg(nullptr, &imp);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->ClassID(), LUMOSKY_CLASS_ID);
  EXPECT_EQ(dlg->GetThing(), sky);
  IParamMap2* map = static_cast<SkelTexParamDlg*>(dlg)->map();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->GetTitle(), "LumoSky Parameters");
  HWND w = map->GetHWnd();
  ASSERT_NE(w, nullptr);
  for (int id = 100; id <= 110; ++id) {
    ASSERT_NE(GetDlgItem(w, id), nullptr) << id;
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(w, id)), id == 100) << id;
  }
  IParamBlock2* pb = sky->GetParamBlock(0);
  ASSERT_TRUE(lumoClickDlgItem(w, 100));
  EXPECT_EQ(pb->GetInt(sky_manual_sun_node), 1);
  for (int id = 101; id <= 110; ++id) EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, id))) << id;
  pb->SetValue(sky_manual_sun_node, 0, 0);  // a change from elsewhere shows as well
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, 106)));

  LumoSky* other = create();
  other->GetParamBlock(0)->SetValue(sky_manual_sun_node, 0, 1);
  dlg->SetThing(other);
  EXPECT_EQ(dlg->GetThing(), other);
  EXPECT_EQ(map->GetParamBlock(), other->GetParamBlock(0));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, 106)));
  dlg->DeleteThis();
  EXPECT_EQ(other->GetParamBlock(0)->GetMap(0), nullptr);
  other->DeleteMe();
  sky->DeleteMe();
}

// EvalColor never writes the G-buffer id, while EvalMono and EvalNormalPerturb write the map's id.
// After SetGBufID(7), colour still leaves 0, mono writes 7, and normal perturb writes 7 again
// after a reset to 0.
TEST_F(SkyHostTest, MonoAndNormalPerturbHandOnTheMapsGBufferIdButTheColourDoesNot) {
  LumoSky* sky = create();
  Interval valid = FOREVER;
  sky->Update(0, valid);
  BasicShadeContext sc;
  sc.SetView(Point3(0, 0.5f, 0.8f));
  sky->EvalColor(sc);
  sky->EvalMono(sc);
  EXPECT_EQ(sc.out.gbufId, 0);  // no id set on the map
  sky->SetGBufID(7);
  sky->EvalColor(sc);
  EXPECT_EQ(sc.out.gbufId, 0);
  sky->EvalMono(sc);
  EXPECT_EQ(sc.out.gbufId, 7);
  sc.out.gbufId = 0;
  sky->EvalNormalPerturb(sc);
  EXPECT_EQ(sc.out.gbufId, 7);
  sky->DeleteMe();
}

}  // namespace
