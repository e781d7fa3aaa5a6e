/*
 * Exercises the IES light plugin through a linked-plugin fixture that creates lights with create()
 * and a scene interface ip. The tests cover block defaults and class identity, loading a profile
 * file and the power it sets, finding a moved profile through the map folders, and colour derived
 * from temperature. They also cover the save and load of the exclusion list, including an older
 * name-table layout, the illumination a render part computes, and the rollup's controls. Global
 * state a test changes, such as the map folders or the exclusion-dialog hook, is restored before
 * the test ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/maxsdk/bitmap_io.h"
#include "platform/maxsdk/max.h"
#include "platform/maxsdk/scene_file.h"
#include "platform/renderer/host_services.h"
#include "plugins/common/tests/linked_plugin_test.h"
#include "plugins/lights/plugin/ies_light_object.h"
#include "plugins/lights/tests/ies_fixtures.h"

namespace {

// A light as older scenes saved it: the exclusion list as a bare name table.
class OldLayoutLight : public LumoIES {
 public:
  // Writes nothing but one name-table chunk: a 32-bit count of 2 followed by two C strings.
  // Loading a scene saved this way must turn that table into the exclusion list.
  IOResult Save(ISave* isave) override {
    isave->BeginChunk(lumolight::kNameTableChunk);
    ULONG written = 0;
    const int32_t count = 2;
    isave->Write(&count, sizeof(count), &written);
    isave->WriteCString("Box01");
    isave->WriteCString("Teapot02");
    isave->EndChunk();
    return IO_OK;
  }
};

// Copies the names in index order so that two whole lists compare in one EXPECT_EQ.
std::vector<std::string> names(const ExclList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Name(i));
  return out;
}

using IESLightPluginTest = lumo_plugin_test::LinkedPluginTest<LumoIES, Object, lumoIESClassDesc>;

}  // namespace

// A file name in a folder of this process's own, so parallel runs never share it.
static std::string privateTempPath(const std::string& name) {
  // mkdir's result is ignored, so every call after the first in a process reuses the folder that
  // already exists.
  const std::string dir = ::testing::TempDir() + "ies_plugin_" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0700);
  return dir + "/" + name;
}

TEST_F(IESLightPluginTest, BlockDefaultsAndIdentity) {
  LumoIES* light = create();
  IParamBlock2* pb = light->GetParamBlock(0);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->NumParams(), 13);
  EXPECT_EQ(pb->IndextoID(0), ies_enabled);
  EXPECT_EQ(pb->IndextoID(12), ies_power);
  EXPECT_FLOAT_EQ(pb->GetFloat(ies_power), 1700.0f);
  EXPECT_FLOAT_EQ(pb->GetFloat(ies_color_temperature), 6500.0f);
  EXPECT_EQ(pb->GetInt(ies_shape_subdivs), 8);
  EXPECT_EQ(light->SuperClassID(), SClass_ID(48));
  EXPECT_EQ(light->ClassID(), Class_ID(0x2eaf2f07, 0x7ec44f31));
  EXPECT_EQ(light->fileLabel(), "None");
  LumoIES* second = create();
  // Two lights exist by now, yet the block description must have been initialised exactly once.
  EXPECT_EQ(lrender::initPBlockDescCalls(lumoIESBlockDesc()), 1);
  light->DeleteMe();
  second->DeleteMe();
}

TEST_F(IESLightPluginTest, ChoosingAFileSetsPowerOnlyWhenItLoads) {
  // One horizontal angle, four vertical angles from 0 to 90 and a constant 100 candela;
  // lumensPerLamp is the value the power must take after a load.
  IesFixture fx = iesFixtureFrom(1, {0.0f}, iesAngles(0, 90, 4), [](float, float) { return 100.0f; });
  fx.lumensPerLamp = 900;
  const std::string good = privateTempPath("spot.v2.ies");
  ASSERT_TRUE(iesWriteFile(good, fx.text()));
  LumoIES* light = create();
  IParamBlock2* pb = light->GetParamBlock(0);
  // Setting the file loads it, so power becomes 900; the label for "spot.v2.ies" is "spot", so
  // more than the last extension is cut.
  pb->SetValue(ies_file, 0, good.c_str());
  EXPECT_FLOAT_EQ(pb->GetFloat(ies_power), 900.0f);
  EXPECT_EQ(light->fileLabel(), "spot");
  EXPECT_TRUE(light->profile()->hasGrid());
  pb->SetValue(ies_power, 0, 1234.0f);
  // This load fails, so the hand-set power of 1234 and the profile already held both stay.
  pb->SetValue(ies_file, 0, "/nonexistent/lamp.ies");
  EXPECT_FLOAT_EQ(pb->GetFloat(ies_power), 1234.0f);
  EXPECT_TRUE(light->profile()->hasGrid());  // the profile held stays
  // The file for the host's enumeration; retargeting loads the new path.
  std::string recorded;
  // The enumeration reports the stored path even though that file never loaded.
  light->enumAuxFiles(0, [&](const std::string& n) { recorded = n; }, nullptr);
  EXPECT_EQ(recorded, "/nonexistent/lamp.ies");
  // Retargeting both stores the new path in the block and loads it, which brings the power back to
  // 900.
  light->retargetProfile(good.c_str());
  EXPECT_EQ(std::string(pb->GetStr(ies_file, 0)), good);
  EXPECT_FLOAT_EQ(pb->GetFloat(ies_power), 900.0f);
  light->DeleteMe();
  std::remove(good.c_str());
}

TEST_F(IESLightPluginTest, AProfileThatDoesNotOpenAsNamedIsFoundThroughTheMapFolders) {
  IesFixture fx = iesFixtureFrom(1, {0.0f}, iesAngles(0, 90, 4), [](float, float) { return 100.0f; });
  fx.lumensPerLamp = 640;
  const std::string found = privateTempPath("moved_lamp.ies");
  const std::string dir = found.substr(0, found.rfind('/'));
  ASSERT_TRUE(iesWriteFile(found, fx.text()));
  // Map folders are process-wide, so they are saved here and restored at the end.
  const std::vector<std::string> before = GetMapDirs();
  // The first folder does not exist, so the search must skip it and go on to the second.
  SetMapDirs({"/nonexistent/maps", dir});
  LumoIES* light = create();
  IParamBlock2* pb = light->GetParamBlock(0);
  // No file exists at this path; the profile can only be found by its file name inside a map
  // folder.
  pb->SetValue(ies_file, 0, "/old/project/maps/moved_lamp.ies");
  EXPECT_TRUE(light->profile()->hasGrid());
  EXPECT_FLOAT_EQ(pb->GetFloat(ies_power), 640.0f);
  // Found, so not missing; the path as stored is what the enumeration names.
  std::vector<std::string> missing, all;
  // With flag 0x100 nothing is reported while the file is found; once the folders are cleared
  // below, the same call reports one name.
  light->enumAuxFiles(0x100, [&](const std::string& n) { missing.push_back(n); }, nullptr);
  light->enumAuxFiles(0, [&](const std::string& n) { all.push_back(n); }, nullptr);
  EXPECT_TRUE(missing.empty());
  EXPECT_EQ(all, std::vector<std::string>{"/old/project/maps/moved_lamp.ies"});
  SetMapDirs({});
  light->enumAuxFiles(0x100, [&](const std::string& n) { missing.push_back(n); }, nullptr);
  EXPECT_EQ(missing.size(), 1u);
  SetMapDirs(before);
  light->DeleteMe();
  std::remove(found.c_str());
}

TEST_F(IESLightPluginTest, ColourFollowsTheTemperatureOnlyInTemperatureMode) {
  LumoIES* light = create();
  IParamBlock2* pb = light->GetParamBlock(0);
  // The temperature is stored while mode is 0, so switching to mode 1 must recompute the colour
  // from the value already held, giving full red and blue below 0.9 for 3000 K.
  pb->SetValue(ies_color_temperature, 0, 3000.0f);
  EXPECT_FLOAT_EQ(pb->GetColor(ies_color).b, 1.0f);  // mode 0: untouched
  pb->SetValue(ies_color_mode, 0, 1);
  const Color warm = pb->GetColor(ies_color);
  EXPECT_FLOAT_EQ(warm.r, 1.0f);
  EXPECT_LT(warm.b, 0.9f);
  light->DeleteMe();
}

TEST_F(IESLightPluginTest, ExclusionListAndSavedValueRoundTripAndCloneSkipsTheList) {
  LumoIES* light = create();
  light->exclusion.SetFlags(2);
  light->exclusion.AppendName("Floor");
  light->exclusion.AppendName("Wall");
  light->savedValue = 7;
  // The light is put in a node so that the scene save includes it.
  ip->CreateObjectNode(light);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_EQ(SaveSceneToBuffer(ip, bytes, &error), IO_OK) << error;
  ASSERT_EQ(LoadSceneFromBuffer(ip, bytes.data(), bytes.size(), &error), IO_OK) << error;
  ASSERT_EQ(ip->AllNodes().size(), 1u);
  LumoIES* back = objectOf(ip->AllNodes()[0]);
  EXPECT_EQ(back->exclusion.Flags(), 2);
  EXPECT_EQ(names(back->exclusion), (std::vector<std::string>{"Floor", "Wall"}));
  EXPECT_EQ(back->savedValue, 7);

  RemapDir remap;
  // A clone keeps savedValue but starts with an empty list, and its flags read 6 rather than the
  // saved 2.
  auto* copy = static_cast<LumoIES*>(back->Clone(remap));
  EXPECT_EQ(copy->savedValue, 7);
  EXPECT_EQ(copy->exclusion.Count(), 0);
  EXPECT_EQ(copy->exclusion.Flags(), 6);
  copy->DeleteMe();

  // An older scene's name table becomes the exclusion list.
  ip->ResetScene();
  auto* old = new OldLayoutLight;
  // Built with new rather than through the class descriptor, so its parameter blocks are made
  // explicitly before it goes into a node.
  lumoIESClassDesc()->MakeAutoParamBlocks(old);
  ip->CreateObjectNode(old);
  bytes.clear();
  ASSERT_EQ(SaveSceneToBuffer(ip, bytes, &error), IO_OK) << error;
  ASSERT_EQ(LoadSceneFromBuffer(ip, bytes.data(), bytes.size(), &error), IO_OK) << error;
  // The reloaded object is a LumoIES, and its exclusion list holds the names from the old table.
  EXPECT_EQ(names(objectOf(ip->AllNodes()[0])->exclusion), (std::vector<std::string>{"Box01", "Teapot02"}));
}

TEST_F(IESLightPluginTest, RenderPartFromTheBlock) {
  LumoIES* light = create();
  INode* node = ip->CreateObjectNode(light);
  light->GetParamBlock(0)->SetValue(ies_targeted, 0, 0);
  // The light sits 2 units straight above the shading point at the origin, on the side its normal
  // faces.
  node->SetNodeTM(0, TransMatrix(Point3(0, 0, 2)));
  LUtils::ShadeContextEx ctx;
  ctx.point = LUtils::Vector(0, 0, 0);
  ctx.normal = LUtils::Vector(0, 0, 1);
  LUtils::WhiteBRDF white;
  // A fresh light description is built on each call, so block changes such as disabling are picked
  // up; only the red channel is returned.
  auto lit = [&]() {
    ObjLightDesc* desc = light->CreateLightDesc(node);
    RenderGlobalContext rgc;
    desc->Update(0, RendContext(), &rgc, TRUE, TRUE);
    LUtils::Color3 out;
    static_cast<LUtils::LRenderLight*>(desc->GetInterface(Interface_ID(0xffff, 0x12122005)))->illuminate(out, ctx, &white);
    desc->DeleteThis();
    return out.r;
  };
  // No profile: 1 cd/pi in every direction, scaled by power / 4 pi^2.
  EXPECT_GT(lit(), 0.0f);
  // Disabling gives zero light, and the light state reports it as off.
  light->GetParamBlock(0)->SetValue(ies_enabled, 0, 0);
  EXPECT_EQ(lit(), 0.0f);
  EXPECT_EQ(light->lightState(0, 1.0f).on, 0);
}

TEST_F(IESLightPluginTest, RollupWithFileLabelColourEnablesAndExcludeButton) {
  IesFixture fx = iesFixtureFrom(1, {0.0f}, iesAngles(0, 90, 4), [](float, float) { return 100.0f; });
  const std::string good = privateTempPath("spot.v2.ies");
  ASSERT_TRUE(iesWriteFile(good, fx.text()));
  LumoIES* light = create();
  light->exclusion.AppendName("Floor");
  light->openRollup(ip);
  IParamMap2* map = light->rollup();
  ASSERT_NE(map, nullptr);
  HWND dlg = map->GetHWnd();
  ASSERT_NE(dlg, nullptr);
  char text[256];
  // Controls from 100 in the order of the definitions; the Exclude button is 117.
  for (int id : {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 112, 113, 114, 115, 116, 117}) {
    EXPECT_NE(GetDlgItem(dlg, id), nullptr) << id;
  }
  GetWindowTextA(GetDlgItem(dlg, 117), text, sizeof text);
  EXPECT_STREQ(text, "Exclude...");
  GetWindowTextA(GetDlgItem(dlg, 102), text, sizeof text);
  EXPECT_STREQ(text, "None");
  // In colour mode 0 the swatch is editable and the temperature is not; mode 1 swaps this below.
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, 112)));   // colour
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, 113)));  // temperature

  IParamBlock2* pb = light->GetParamBlock(0);
  pb->SetValue(ies_file, 0, good.c_str());
  GetWindowTextA(GetDlgItem(dlg, 102), text, sizeof text);
  EXPECT_STREQ(text, "spot");
  pb->SetValue(ies_color_mode, 0, 1);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, 112)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, 113)));

  std::vector<std::string> shown;
  // The hook is static, so it is replaced to record the list instead of opening a dialog, and
  // reset to nullptr afterwards so no later test calls a lambda capturing this test's locals.
  LumoIES::exclusionDialog() = [&](ExclList& list) { shown = names(list); };
  SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(117, BN_CLICKED), 0);
  EXPECT_EQ(shown, (std::vector<std::string>{"Floor"}));
  LumoIES::exclusionDialog() = nullptr;
  // Closing the rollup must also clear what rollup() returns.
  light->closeRollup();
  EXPECT_EQ(light->rollup(), nullptr);
  light->DeleteMe();
  std::remove(good.c_str());
}
