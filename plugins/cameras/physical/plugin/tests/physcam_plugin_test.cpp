/*
 * Exercises the physical camera plug-in through its host: construction and block registration, the
 * white balance presets, and saving and loading with and without the version chunk. It also covers
 * the render part, the renderer flags, the generated rollup template, the camera queries, the
 * basic rollup's enables, the targeted switch and "Guess vertical shift". PhysCamTest tests use
 * the linked-plugin fixture's create, ip and objectOf. PhysCamHost registers the class descriptor
 * and installs a fresh IObjParam as the core interface for each test, removing it before deletion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/maxsdk/max.h"
#include "platform/maxsdk/scene_file.h"
#include "platform/renderer/host_services.h"
#include "plugins/common/tests/linked_plugin_test.h"
#include "plugins/cameras/colour/color_temperature.h"
#include "plugins/cameras/physical/plugin/lumocam_classdesc.h"
#include "plugins/cameras/physical/plugin/lumocam_object.h"
#include "plugins/cameras/physical/plugin/lumocam_params.h"
#include "plugins/common/frame.h"

namespace {

// A camera as the version before the chunk saved it: no data of its own.
class OldLayoutCamera : public LumoCamera {
 public:
  // Saving nothing leaves no version chunk. Because the class id is inherited, the loaded object
  // is a plain LumoCamera with version 0, so its post-load repair runs.
  IOResult Save(ISave*) override { return IO_OK; }
};

using PhysCamTest = lumo_plugin_test::LinkedPluginTest<LumoCamera, Object, lumoCamClassDesc>;

void expectColor(const Color& c, const float* row) {
  EXPECT_NEAR(c.r, row[0], 1e-6);
  EXPECT_NEAR(c.g, row[1], 1e-6);
  EXPECT_NEAR(c.b, row[2], 1e-6);
}

TEST_F(PhysCamTest, NewCameraStartsAtD65AndRegistersItsBlockOnce) {
  LumoCamera* cam = create();
  IParamBlock2* pb = cam->GetParamBlock(0);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->GetDesc()->intName, "LumoPhysicalCamera Parameters");
  // Forty parameters whose block order differs from id order: index 0 holds pb_targeted and index
  // 39 holds pb_legacy_ISO.
  EXPECT_EQ(pb->NumParams(), 40);
  EXPECT_EQ(pb->IndextoID(0), pb_targeted);
  EXPECT_EQ(pb->IndextoID(39), pb_legacy_ISO);
  // afterConstruction re-applied the default preset 4, so the colour equals that preset's row.
  EXPECT_EQ(pb->GetInt(pb_whiteBalance_preset), 4);
  EXPECT_NEAR(pb->GetColor(pb_whiteBalance).r, 0.7756f, 1e-4);
  EXPECT_NEAR(pb->GetColor(pb_whiteBalance).g, 0.9220f, 1e-4);
  EXPECT_NEAR(pb->GetColor(pb_whiteBalance).b, 1.0f, 1e-6);
  LumoCamera* second = create();
  // Two constructions, but only one registration of the block description.
  EXPECT_EQ(lrender::initPBlockDescCalls(lumoCamBlockDesc()), 1);
  cam->DeleteMe();
  second->DeleteMe();
}

TEST_F(PhysCamTest, PresetsAndTheSwatchFollowEachOther) {
  LumoCamera* cam = create();
  IParamBlock2* pb = cam->GetParamBlock(0);
  // Preset 6 copies rows[6] into the swatch. Writing a colour by hand then drops the preset to 0,
  // and writing 0 afterwards keeps the hand-set colour.
  pb->SetValue(pb_whiteBalance_preset, 0, 6);  // D50
  expectColor(pb->GetColor(pb_whiteBalance), lumoCamPresets().rows[6]);
  EXPECT_EQ(pb->GetInt(pb_whiteBalance_preset), 6);
  EXPECT_NEAR(lumoCamPresets().rows[6][2], 0.8350f, 1e-4);
  pb->SetValue(pb_whiteBalance, 0, Color(0.3f, 0.6f, 0.9f));
  EXPECT_EQ(pb->GetInt(pb_whiteBalance_preset), 0);
  // Custom leaves the swatch alone.
  pb->SetValue(pb_whiteBalance_preset, 0, 0);
  EXPECT_FLOAT_EQ(pb->GetColor(pb_whiteBalance).g, 0.6f);
  cam->DeleteMe();
}

// A new camera with preset 2 and f/2.8 is saved and reloaded, and comes back as version 1 with
// both values.
TEST_F(PhysCamTest, NewSceneRoundTripsAndOldSceneIsRepaired) {
  // New layout: the chunk is written and the values come back unchanged.
  LumoCamera* cam = create();
  IParamBlock2* pb = cam->GetParamBlock(0);
  pb->SetValue(pb_whiteBalance_preset, 0, 2);
  pb->SetValue(pb_f_number, 0, 2.8f);
  ip->CreateObjectNode(cam);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_EQ(SaveSceneToBuffer(ip, bytes, &error), IO_OK) << error;
  ASSERT_EQ(LoadSceneFromBuffer(ip, bytes.data(), bytes.size(), &error), IO_OK) << error;
  ASSERT_EQ(ip->AllNodes().size(), 1u);
  LumoCamera* back = objectOf(ip->AllNodes()[0]);
  EXPECT_EQ(back->versionFlag(), 1);
  IParamBlock2* pb2 = back->GetParamBlock(0);
  EXPECT_EQ(pb2->GetInt(pb_whiteBalance_preset), 2);
  EXPECT_FLOAT_EQ(pb2->GetFloat(pb_f_number), 2.8f);
  // Version 1 skips the repair, so legacy ISO and system lighting units keep the block's values, 0
  // and 1, unlike the repaired scene below.
  EXPECT_EQ(pb2->GetInt(pb_legacy_ISO), 0);
  EXPECT_EQ(pb2->GetInt(pb_systemLightingUnits), 1);
  expectColor(pb2->GetColor(pb_whiteBalance), lumoCamPresets().rows[2]);

  // Old layout: no chunk; after loading the repair has run.
  ip->ResetScene();
  auto* old = new OldLayoutCamera;
  // The block is built and afterConstruction is run by hand, because this type is not made through
  // the class descriptor.
  lumoCamClassDesc()->MakeAutoParamBlocks(old);
  old->afterConstruction();
  old->GetParamBlock(0)->SetValue(pb_whiteBalance_preset, 0, 5);
  old->GetParamBlock(0)->SetValue(pb_ISO, 0, 400.0f);
  ip->CreateObjectNode(old);
  bytes.clear();
  ASSERT_EQ(SaveSceneToBuffer(ip, bytes, &error), IO_OK) << error;
  ASSERT_EQ(LoadSceneFromBuffer(ip, bytes.data(), bytes.size(), &error), IO_OK) << error;
  LumoCamera* repaired = objectOf(ip->AllNodes()[0]);
  IParamBlock2* pb3 = repaired->GetParamBlock(0);
  EXPECT_EQ(repaired->versionFlag(), 1);
  // The repair set legacy ISO to 1, the preset to 0 and the lighting units to 0, while ISO 400 and
  // preset 5's colour came through unchanged.
  EXPECT_EQ(pb3->GetInt(pb_legacy_ISO), 1);
  EXPECT_EQ(pb3->GetInt(pb_whiteBalance_preset), 0);
  EXPECT_EQ(pb3->GetInt(pb_systemLightingUnits), 0);
  EXPECT_FLOAT_EQ(pb3->GetFloat(pb_ISO), 400.0f);
  expectColor(pb3->GetColor(pb_whiteBalance), lumoCamPresets().rows[5]);  // the saved colour stays

  // Saved back, it carries the chunk: loading again changes nothing more.
  bytes.clear();
  ASSERT_EQ(SaveSceneToBuffer(ip, bytes, &error), IO_OK) << error;
  // Changed only in memory after saving; the reload brings back the saved 1.
  pb3->SetValue(pb_legacy_ISO, 0, 0);
  ASSERT_EQ(LoadSceneFromBuffer(ip, bytes.data(), bytes.size(), &error), IO_OK) << error;
  EXPECT_EQ(objectOf(ip->AllNodes()[0])->GetParamBlock(0)->GetInt(pb_legacy_ISO), 1);
}

TEST_F(PhysCamTest, RenderPartFoundByInterfaceIdRendersFromTheBlock) {
  LumoCamera* cam = create();
  IParamBlock2* pb = cam->GetParamBlock(0);
  pb->SetValue(pb_use_dof, 0, 1);
  pb->SetValue(pb_subdivs, 0, 12);
  // The render part is reached through the interface lookup, which answers null for a null object.
  LUtils::LumoCamera* part = lrender::findLumoCamera(cam);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part, static_cast<LUtils::LumoCamera*>(&cam->renderPart()));
  EXPECT_EQ(lrender::findLumoCamera(nullptr), nullptr);
  EXPECT_EQ(part->usesLensSamples(), 1);
  LUtils::LumoRenderer renderer;
  part->renderBegin(&renderer);
  // renderBegin copies use_dof and subdivs into the renderer's settings; the 12 lands in
  // subdivs[2].
  EXPECT_EQ(renderer.settings.depthOfField, 1);
  EXPECT_EQ(renderer.settings.subdivs[2], 12);
  part->frameBegin(&renderer);
  // 40 mm on 36 mm film, focused at 200 units (metres in the stand-in).
  const double v = 0.04 * 200 / (200 - 0.04);
  EXPECT_NEAR(renderer.frame.fov, 2 * std::atan(0.036 / (2 * v)), 1e-5);
  float ray[6];
  EXPECT_EQ(part->getScreenRay(320, 240, 0, 0.5f, 0.5f, ray, nullptr, nullptr, nullptr, nullptr), 1);
  part->renderEnd(&renderer);
  cam->DeleteMe();
}

// The renderer settings interface decides the exposure path; defaults without one.
struct TestRendererObject : ReferenceTarget {
  struct Settings : lrender::RendererSettingsInterface {
    bool a = true, b = false;
    bool rendererFlagA() override { return a; }
    bool rendererFlagB() override { return b; }
  } settings;
  BaseInterface* GetInterface(Interface_ID id) override {
    return id == lrender::RENDERER_SETTINGS_INTERFACE_ID ? &settings : nullptr;
  }
};

TEST_F(PhysCamTest, RendererFlagsComeFromTheCurrentRenderer) {
  LumoCamera* cam = create();
  EXPECT_FALSE(cam->environmentAt(0).rendererFlagA);
  EXPECT_TRUE(cam->environmentAt(0).rendererFlagB);
  TestRendererObject r;
  // With a renderer that exposes the settings interface, the flags follow it; here they are the
  // reverse of the defaults. Resetting to null afterwards keeps the local object from outliving
  // its registration.
  lrender::setCurrentRenderer(&r);
  EXPECT_TRUE(cam->environmentAt(0).rendererFlagA);
  EXPECT_FALSE(cam->environmentAt(0).rendererFlagB);
  lrender::setCurrentRenderer(nullptr);
  cam->DeleteMe();
}

}  // namespace

namespace {

TEST_F(PhysCamTest, GeneratedTemplateCarriesTheBlocksControlIdsAndExtraButtons) {
  LumoCamera* cam = create();
  struct Guess : lrender::Pb2ExtraControl {
    int kind() override { return 1; }
    const char* caption() override { return "Guess vertical shift"; }
    int controlId() override { return 1075; }
  } guess;
  lrender::Pb2ExtraControl* extra[] = {&guess};
  // Width 108, with control ids taken from the block; the extra button is appended after every
  // block control and carries its caption.
  DialogTemplate* t = lrender::Pb2TemplateGenerator::GenerateTemplateEx(
      cam->GetParamBlock(0), "LumoPhysicalCamera Parameters", 108, extra, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 108);
  auto find = [&](int id) -> const ControlTemplate* {
    for (const ControlTemplate& c : t->controls)
      if (c.id == id) return &c;
    return nullptr;
  };
  ASSERT_NE(find(1003), nullptr);  // film_width edit
  EXPECT_EQ(find(1004)->kind, ControlKind::Spinner);
  EXPECT_EQ(find(1005)->kind, ControlKind::CheckBox);  // targeted
  EXPECT_EQ(find(1053)->kind, ControlKind::ColorSwatch);
  ASSERT_NE(find(1075), nullptr);
  EXPECT_STREQ(find(1075)->label, "Guess vertical shift");
  EXPECT_EQ(t->controls.back().id, 1075);  // extras come last
  lrender::Pb2TemplateGenerator::ReleaseDlgTemplate(t);
  cam->DeleteMe();
}

}  // namespace

namespace {

class PhysCamHost : public testing::Test {
 protected:
  void SetUp() override {
    ClassDirectory::Get().Add(lumoCamClassDesc());
    // The rollup templates are registered under the module that holds the plug-in's code.
    lumoframe::moduleState().hInstance = lumoModuleOf(lumoCamClassDesc());
    ip = new IObjParam;
    SetCOREInterface(ip);
  }
  void TearDown() override {
    // The core interface is cleared before the IObjParam it points to is deleted.
    SetCOREInterface(nullptr);
    delete ip;
  }
  LumoCamera* create() {
    auto* a = static_cast<Animatable*>(lumoCamClassDesc()->Create(FALSE));
    return static_cast<LumoCamera*>(static_cast<Object*>(a));
  }
  IObjParam* ip = nullptr;
};

TEST_F(PhysCamHost, CameraQueriesAnswerFromTheBlock) {
  LumoCamera* cam = create();
  IParamBlock2* pb = cam->GetParamBlock(0);
  Interval valid = FOREVER;
  EXPECT_EQ(cam->Type(), 1);  // targeted by default
  cam->SetType(0);
  EXPECT_EQ(pb->GetInt(pb_targeted), 0);
  EXPECT_EQ(cam->Type(), 0);
  // 36 mm film at 40 mm: 2 atan(18 / 40).
  // Focused at the target distance the film sits a little behind the focal length: a
  // touch narrower than focused at infinity.
  const float fov = cam->GetFOV(0, valid);
  EXPECT_LT(fov, 2.0 * std::atan(18.0 / 40.0));
  EXPECT_NEAR(fov, 2.0 * std::atan(18.0 / 40.0), 1e-3);
  // A very short focal length pushes the angle to its cap of 3.1101768.
  pb->SetValue(pb_focal_length, 0, 0.01f);
  EXPECT_NEAR(cam->GetFOV(0, valid), 3.1101768f, 1e-6);  // capped
  // With animation on, SetTDist still writes no key and leaves the animate switch on.
  AnimateOn();
  cam->SetTDist(320, 55.0f);
  EXPECT_TRUE(Animating());
  AnimateOff();
  EXPECT_EQ(pb->NumKeys(pb_target_distance), 0);  // never a key
  EXPECT_EQ(cam->GetTDist(0, valid), 55.0f);
  pb->SetValue(pb_clip_on, 0, 1);
  pb->SetValue(pb_clip_near, 0, 3.0f);
  pb->SetValue(pb_clip_far, 0, 90.0f);
  pb->SetValue(pb_environment_near, 0, 4.0f);
  pb->SetValue(pb_environment_far, 0, 80.0f);
  pb->SetValue(pb_horizon_on, 0, 1);
  // GetClipDist and GetEnvRange return fixed values, 0 and 1e6, whatever the block holds, while
  // EvalCameraState carries the block's clip, range and horizon values.
  EXPECT_EQ(cam->GetClipDist(0, 0, valid), 0.0f);  // the queries ignore the parameters
  EXPECT_EQ(cam->GetClipDist(0, 1, valid), 1e6f);
  EXPECT_EQ(cam->GetEnvRange(0, 1, valid), 1e6f);
  CameraState cs;
  ASSERT_EQ(cam->EvalCameraState(0, valid, &cs), REF_SUCCEED);  // the state reports them
  EXPECT_EQ(cs.manualClip, 1);
  EXPECT_EQ(cs.hither, 3.0f);
  EXPECT_EQ(cs.yon, 90.0f);
  EXPECT_EQ(cs.nearRange, 4.0f);
  EXPECT_EQ(cs.farRange, 80.0f);
  EXPECT_TRUE(cs.horzLine);
  EXPECT_EQ(cs.tdist, 55.0f);
  EXPECT_NEAR(cs.fov, 3.1101768f, 1e-6);
  // The camera has just one block, one reference and one sub-anim; GetInterface answers
  // I_LUMO_CAMERA with the render part.
  EXPECT_EQ(cam->GetParamBlockByID(3), nullptr);
  EXPECT_EQ(cam->GetReference(1), nullptr);
  EXPECT_EQ(cam->SubAnim(1), nullptr);
  EXPECT_EQ(cam->GetInterface(ULONG(LUtils::I_LUMO_CAMERA)), static_cast<LUtils::LumoCamera*>(&cam->renderPart()));
  GenCamera* other = cam->NewCamera(0);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->ClassID(), LUMOCAM_CLASS_ID);
  other->DeleteMe();
  cam->DeleteMe();
}

TEST_F(PhysCamHost, BasicRollupEnablesControlsByTypeAndSwitches) {
  LumoCamera* cam = create();
  IParamBlock2* pb = cam->GetParamBlock(0);
  cam->BeginEditParams(ip, 0, nullptr);
  IParamMap2* map = pb->GetMap(lumocam_map_basic);
  ASSERT_NE(map, nullptr);
  HWND dlg = map->GetHWnd();
  ASSERT_NE(dlg, nullptr);
  auto on = [&](int id) { return IsWindowEnabled(GetDlgItem(dlg, id)) != 0; };
  struct Case {
    int type;
    bool speed, angle, offset, latency;
  } cases[] = {{0, true, false, false, false}, {1, false, true, true, false}, {2, false, false, false, true}};
  for (const Case& c : cases) {
    pb->SetValue(pb_type, 0, c.type);
    EXPECT_EQ(on(1035), c.speed) << c.type;
    EXPECT_EQ(on(1033), c.speed) << c.type;
    EXPECT_EQ(on(1038), c.angle) << c.type;
    EXPECT_EQ(on(1047), c.offset) << c.type;
    EXPECT_EQ(on(1046), c.offset) << c.type;
    EXPECT_EQ(on(1041), c.latency) << c.type;
  }
  EXPECT_TRUE(on(1005));
  // A targeted camera's distance control stays disabled until the switch goes off; the shift and
  // vignetting-amount items follow their own switches.
  EXPECT_FALSE(on(1021));  // targeted: the distance follows the target
  pb->SetValue(pb_targeted, 0, 0);
  EXPECT_TRUE(on(1021));
  EXPECT_TRUE(on(1020));
  EXPECT_TRUE(on(1050));
  pb->SetValue(pb_lens_shift_auto, 0, 1);
  EXPECT_FALSE(on(1050));
  EXPECT_TRUE(on(1056));
  pb->SetValue(pb_vignetting, 0, 0);
  EXPECT_FALSE(on(1056));
  cam->EndEditParams(ip, 0, nullptr);
  cam->DeleteMe();
}

// The node starts free, so switching on must make exactly one target.
TEST_F(PhysCamHost, TargetedMakesAndRemovesTheTargetNode) {
  LumoCamera* cam = create();
  IParamBlock2* pb = cam->GetParamBlock(0);
  pb->SetValue(pb_targeted, 0, 0);
  INode* node = ip->CreateObjectNode(cam);
  node->SetName("Cam1");
  Matrix3 start = RotateXMatrix(1.3f) * RotateZMatrix(0.5f);  // looking a little down, no roll
  start.SetTrans(Point3(10, -20, 5));
  node->SetNodeTM(0, start);
  cam->SetTDist(0, 50.0f);
  const size_t nodes = ip->AllNodes().size();

  // On: exactly one target, named after the node, at the target distance along the view.
  const int redraws = ip->RedrawCount();
  pb->SetValue(pb_targeted, 0, 1);
  INode* target = ip->GetINodeByName("Cam1.Target");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(ip->AllNodes().size(), nodes + 1);
  EXPECT_EQ(node->GetTarget(), target);
  EXPECT_TRUE(target->IsTarget());
  EXPECT_GT(ip->RedrawCount(), redraws);
  // The target sits 50 units along the node's −Z row from the node's position, and the node's own
  // transform is unchanged.
  const Point3 expected = start.GetTrans() - start.GetRow(2) * 50.0f;
  EXPECT_NEAR(Length(target->GetNodeTM(0).GetTrans() - expected), 0.0f, 1e-4f);
  for (int r = 0; r < 4; ++r) EXPECT_NEAR(Length(node->GetNodeTM(0).GetRow(r) - start.GetRow(r)), 0.0f, 1e-4f);
  // A second "on" finds the target there and makes none.
  pb->SetValue(pb_targeted, 0, 1);
  // SetType(1) writes the same switch, so again no new node appears.
  cam->SetType(1);
  EXPECT_EQ(ip->AllNodes().size(), nodes + 1);

  // The camera's transform now comes from the look-at: moving the target turns it.
  target->SetNodeTM(0, TransMatrix(Point3(10, -20, -40)));
  const Matrix3 aimed = node->GetNodeTM(0);
  EXPECT_NEAR(Length(aimed.GetRow(2) - Point3(0, 0, 1)), 0.0f, 1e-5f);
  EXPECT_NEAR(Length(aimed.GetTrans() - start.GetTrans()), 0.0f, 1e-4f);

  // Off: the target goes, the camera stays where it was at time 0 and keeps its distance.
  pb->SetValue(pb_targeted, 0, 0);
  EXPECT_EQ(ip->GetINodeByName("Cam1.Target"), nullptr);
  EXPECT_EQ(ip->AllNodes().size(), nodes);
  EXPECT_EQ(node->GetTarget(), nullptr);
  // Removing the target leaves the node with this matrix controller, keeping the aimed transform
  // at time 0, and the distance written back is 50.
  EXPECT_EQ(node->GetTMController()->ClassID(), LUMO_MATRIX3_CONTROL_CLASS_ID);
  for (int r = 0; r < 4; ++r) EXPECT_NEAR(Length(node->GetNodeTM(0).GetRow(r) - aimed.GetRow(r)), 0.0f, 1e-5f);
  Interval valid = FOREVER;
  EXPECT_EQ(cam->GetTDist(0, valid), 50.0f);
  ip->DeleteNode(node, FALSE);
}

TEST_F(PhysCamHost, GuessVerticalShiftFromTheSelectedNode) {
  LumoCamera* cam = create();
  IParamBlock2* pb = cam->GetParamBlock(0);
  INode* node = ip->CreateObjectNode(cam);
  INode* other = ip->CreateObjectNode(CreateNewTriObject());
  cam->BeginEditParams(ip, 0, nullptr);
  HWND dlg = pb->GetMap(lumocam_map_basic)->GetHWnd();
  ASSERT_NE(dlg, nullptr);
  auto place = [&](const Point3& up, const Point3& z) {
    Matrix3 tm;
    tm.SetRow(0, CrossProd(up, z));
    tm.SetRow(1, up);
    tm.SetRow(2, z);
    tm.SetRow(3, Point3(0, 0, 0));
    node->SetNodeTM(0, tm);
  };
  // Looking down by 0.3 radians means up (0, s, c) and view row (0, −c, s), for which
  // guessVerticalShift gives −tan 0.3.
  const float c = std::cos(0.3f), s = std::sin(0.3f);
  // before is the shift set first and after the expected shift; the horizontal up axis has no
  // finite answer, so it keeps 0.4.
  struct Case {
    Point3 up, z;
    float before, after;
  } cases[] = {
      {Point3(0, 0, 1), Point3(0, -1, 0), 0.7f, 0.0f},      // level camera: no shift
      {Point3(0, s, c), Point3(0, -c, s), 0.0f, -std::tan(0.3f)},  // looking down by 0.3
      {Point3(0, 1, 0), Point3(0, 0, 1), 0.4f, 0.4f},      // up axis horizontal: unchanged
  };
  ip->SelectNode(node);
  for (const Case& k : cases) {
    pb->SetValue(pb_lens_shift, 0, k.before);
    place(k.up, k.z);
    ASSERT_TRUE(lumoClickDlgItem(dlg, 1075));
    EXPECT_NEAR(pb->GetFloat(pb_lens_shift), k.after, 1e-5);
    EXPECT_TRUE(std::isfinite(pb->GetFloat(pb_lens_shift)));
  }
  // Two nodes selected: nothing happens.
  place(Point3(0, s, c), Point3(0, -c, s));
  pb->SetValue(pb_lens_shift, 0, 0.25f);
  // Adds the other node without clearing the selection, so two nodes are selected and the click
  // changes nothing.
  ip->SelectNode(other, 0);
  ASSERT_EQ(ip->GetSelNodeCount(), 2);
  ASSERT_TRUE(lumoClickDlgItem(dlg, 1075));
  EXPECT_EQ(pb->GetFloat(pb_lens_shift), 0.25f);
  cam->EndEditParams(ip, 0, nullptr);
  // Resets the scene before the fixture tears down.
  ip->ResetScene();
}

}  // namespace
