// The dome camera as the host sees it: loaded from its file, its class descriptor, its block and
// generated rollup, the camera queries, the render part reached through interface 0x2072003,
// clones, and a scene holding a dome camera saved and loaded again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/maxsdk/max.h"
#include "plugins/common/tests/plugin_test_support.h"
#include "platform/maxsdk/scene_file.h"
#include "platform/renderer/lumo_camera.h"
#include "platform/win32/user32.h"

namespace {

// The same id as LUMODOME_CLASS_ID, so create reaches the class through the class directory.
constexpr Class_ID kDomeClass(0x1d04418d, 0x4e486c84);
constexpr double kPi = 3.14159265358979323846;

class DomePlugin : public lumo_plugin_test::LoadedPluginTest<DomePlugin> {
 public:
  static constexpr const char* kModule = "lumodomecamera2009.so";

 protected:
  GenCamera* create() {
    return static_cast<GenCamera*>(
        static_cast<Object*>(ClassDirectory::Get().CreateInstance(CAMERA_CLASS_ID, kDomeClass)));
  }
};

TEST_F(DomePlugin, ClassDescriptorAndExports) {
  ClassDesc2* cd = desc();
  EXPECT_EQ(plugin->description, "Lumo SDK LumoDomeCamera example");
  EXPECT_EQ(plugin->version, 0x2A941800u);
  ASSERT_EQ(plugin->classes.size(), 1u);
  EXPECT_EQ(cd->IsPublic(), 1);
  EXPECT_STREQ(cd->ClassName(), "LumoDomeCamera");
  EXPECT_STREQ(cd->InternalName(), "LumoDomeCamera");
  EXPECT_EQ(cd->SuperClassID(), 0x20u);
  EXPECT_EQ(cd->ClassID(), kDomeClass);
  EXPECT_STREQ(cd->Category(), "Lumo");
  EXPECT_EQ(cd->HInstance(), plugin->module);
  // A single block description, the one registered by the descriptor's first Create.
  ASSERT_EQ(cd->NumParamBlockDescs(), 1);
}

TEST_F(DomePlugin, BlockDefaultsAndCameraQueries) {
  GenCamera* cam = create();
  ASSERT_NE(cam, nullptr);
  IParamBlock2* pb = cam->GetParamBlock(0);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(cam->GetReference(0), pb);
  EXPECT_EQ(cam->GetParamBlockByID(0), pb);
  // Block id 0 is the only one.
  EXPECT_EQ(cam->GetParamBlockByID(1), nullptr);
  EXPECT_EQ(pb->GetDesc()->intName, "LumoDomeCamera Parameters");
  EXPECT_EQ(pb->GetDesc()->flags, P_AUTO_CONSTRUCT);
  ASSERT_EQ(pb->NumParams(), 3);
  EXPECT_EQ(pb->GetParameterType(0), TYPE_BOOL);
  EXPECT_EQ(pb->GetParameterType(2), TYPE_ANGLE);
  EXPECT_EQ(pb->GetInt(0), 0);
  EXPECT_EQ(pb->GetInt(1), 0);
  // The default fov, pi / 4, equals the DomeValues default.
  EXPECT_FLOAT_EQ(pb->GetFloat(2), float(kPi / 4));
  EXPECT_EQ(cam->NumSubs(), 1);
  EXPECT_EQ(cam->SubAnim(0), pb);
  EXPECT_EQ(cam->SubAnimName(0), "LumoDomeCamera Parameters");
  TSTR name;
  cam->GetClassName(name);
  EXPECT_EQ(name, "LumoDomeCamera");

  Interval valid = FOREVER;
  EXPECT_EQ(cam->Type(), 0);
  // SetTDist does nothing; GetTDist returns kDomeTargetDistance, 100.
  cam->SetTDist(0, 5.0f);
  EXPECT_EQ(cam->GetTDist(0, valid), 100.0f);
  cam->SetFOV(0, 2.0f);
  EXPECT_FLOAT_EQ(pb->GetFloat(2), 2.0f);
  EXPECT_FLOAT_EQ(cam->GetFOV(0, valid), 2.0f);
  // Clip and environment ranges: 0 near, 1e6 far, the same as hither and yon in the camera state
  // below.
  EXPECT_EQ(cam->GetClipDist(0, 0, valid), 0.0f);
  EXPECT_EQ(cam->GetClipDist(0, 1, valid), 1e6f);
  EXPECT_EQ(cam->GetEnvRange(0, 0, valid), 0.0f);
  EXPECT_EQ(cam->GetEnvRange(0, 1, valid), 1e6f);
  CameraState cs;
  ASSERT_EQ(cam->EvalCameraState(0, valid, &cs), REF_SUCCEED);
  EXPECT_FALSE(cs.isOrtho);
  EXPECT_FLOAT_EQ(cs.fov, 2.0f);
  EXPECT_EQ(cs.tdist, 100.0f);
  EXPECT_FALSE(cs.horzLine);
  EXPECT_EQ(cs.manualClip, 0);
  EXPECT_EQ(cs.hither, 0.0f);
  EXPECT_EQ(cs.yon, 1e6f);
  EXPECT_EQ(cs.nearRange, 0.0f);
  EXPECT_EQ(cs.farRange, 1e6f);
  // NewCamera ignores its type and returns a fresh camera with the default fov, not the 2.0 just
  // set.
  GenCamera* other = cam->NewCamera(1);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->ClassID(), kDomeClass);
  EXPECT_FLOAT_EQ(other->GetParamBlock(0)->GetFloat(2), float(kPi / 4));
  other->DeleteMe();
  cam->DeleteMe();
}

TEST_F(DomePlugin, RenderPartFollowsTheBlockAtTheFrameTime) {
  GenCamera* cam = create();
  IParamBlock2* pb = cam->GetParamBlock(0);
  // fov keys at ticks 0 and 1600; frameBegin samples the block at r.frame.time.
  pb->SetKey(2, 0, float(kPi));
  pb->SetKey(2, 1600, float(2 * kPi));
  pb->SetValue(0, 0, 1);  // flip x
  auto* rc = static_cast<LUtils::LumoCamera*>(cam->GetInterface(LUtils::I_LUMO_CAMERA));
  ASSERT_NE(rc, nullptr);
  EXPECT_EQ(rc->usesLensSamples(), 0);
  LUtils::LumoRenderer r;
  r.frame.width = 200;
  r.frame.height = 200;
  r.frame.time = 0;
  rc->frameBegin(&r);
  float ray[6], der[12], color[3] = {1, 1, 1};
  double n, f;
  // Traced: x = 200 of 200 gives u = 1, v = 0, r = 1, theta = pi / 2 with fov pi; cx = 1, mirrored
  // to -1, and cz = -cos(pi / 2) = 0.
  ASSERT_EQ(rc->getScreenRay(200, 100, 0, 0, 0, ray, &n, &f, der, color), 1);
  EXPECT_NEAR(ray[3], -1.0, 1e-6);  // right edge, mirrored: looks to the left
  EXPECT_NEAR(ray[5], 0.0, 1e-6);
  r.frame.time = 1600;
  rc->frameBegin(&r);
  ASSERT_EQ(rc->getScreenRay(200, 100, 0, 0, 0, ray, &n, &f, der, color), 1);
  // At tick 1600 the fov is 2 pi, so theta = pi and cz = -cos(pi) = 1; sin(pi) leaves almost
  // nothing across, flipped or not.
  EXPECT_NEAR(ray[5], 1.0, 1e-6);  // fov 2 pi: straight back
  cam->DeleteMe();
}

TEST_F(DomePlugin, GeneratedRollupEditsTheBlock) {
  GenCamera* cam = create();
  IParamBlock2* pb = cam->GetParamBlock(0);
  // Control ids come from the counter in domeParams: flip_x 100, flip_y 101, the fov edit 102 and
  // its spinner 103.
  cam->BeginEditParams(ip, 0, nullptr);
  IParamMap2* map = pb->GetMap(0);
  ASSERT_NE(map, nullptr);
  HWND dlg = map->GetHWnd();
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(map->GetTitle(), "LumoDomeCamera Parameters");
  ASSERT_EQ(ip->RollupPages().size(), 1u);
  for (int id : {100, 101, 102, 103}) EXPECT_NE(GetDlgItem(dlg, id), nullptr) << id;
  EXPECT_EQ(GetDlgItem(dlg, 104), nullptr);
  ASSERT_TRUE(lumoClickDlgItem(dlg, 101));
  EXPECT_EQ(pb->GetInt(1), 1);
  ASSERT_TRUE(lumoSetSpinner(GetDlgItem(dlg, 103), 1.25f));
  EXPECT_FLOAT_EQ(pb->GetFloat(2), 1.25f);
  // A change of the block shows in the rollup.
  pb->SetValue(0, 0, 1);
  // NotifyRefChanged invalidated the rollup for parameter 0, so its checkbox follows the block.
  EXPECT_EQ(IsDlgButtonChecked(dlg, 100), 1u);
  // EndEditParams destroys the map and removes its rollup page.
  cam->EndEditParams(ip, 0, nullptr);
  EXPECT_EQ(pb->GetMap(0), nullptr);
  EXPECT_TRUE(ip->RollupPages().empty());
  cam->DeleteMe();
}

TEST_F(DomePlugin, CloneAndSceneRoundTrip) {
  GenCamera* cam = create();
  IParamBlock2* pb = cam->GetParamBlock(0);
  pb->SetValue(1, 0, 1);
  pb->SetKey(2, 0, 1.0f);
  pb->SetKey(2, 800, 3.0f);
  RemapDir remap;
  // The clone has its own block, with the flip value and both fov keys copied.
  auto* copy = static_cast<GenCamera*>(static_cast<Object*>(cam->Clone(remap)));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->GetParamBlock(0), pb);
  EXPECT_EQ(copy->GetParamBlock(0)->GetInt(1), 1);
  EXPECT_EQ(copy->GetParamBlock(0)->NumKeys(2), 2);
  copy->DeleteMe();

  INode* node = ip->CreateObjectNode(cam);
  node->SetName("dome");
  std::vector<uint8_t> file;
  std::string error;
  // A round trip through a memory buffer: save, reset the scene, load.
  ASSERT_EQ(SaveSceneToBuffer(ip, file, &error), IO_OK) << error;
  ip->ResetScene();
  ASSERT_EQ(LoadSceneFromBuffer(ip, file.data(), file.size(), &error), IO_OK) << error;
  node = ip->GetINodeByName("dome");
  ASSERT_NE(node, nullptr);
  Object* loaded = node->GetObjectRef();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->ClassID(), kDomeClass);
  IParamBlock2* lp = loaded->GetParamBlock(0);
  ASSERT_NE(lp, nullptr);
  EXPECT_EQ(lp->GetInt(1), 1);
  EXPECT_EQ(lp->GetInt(0), 0);
  ASSERT_EQ(lp->NumKeys(2), 2);
  // Tick 400 lies midway between the keys 1.0 at tick 0 and 3.0 at tick 800, and the loaded block
  // gives 2.0 there, so both keys kept their times.
  EXPECT_FLOAT_EQ(lp->GetFloat(2, 400), 2.0f);
  Interval valid = FOREVER;
  EXPECT_FLOAT_EQ(static_cast<GenCamera*>(loaded)->GetFOV(800, valid), 3.0f);
  // Removes the loaded scene before the next test.
  ip->ResetScene();
}

}  // namespace
