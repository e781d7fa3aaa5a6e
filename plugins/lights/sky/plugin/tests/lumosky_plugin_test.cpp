// The daylight plug-in as the host loads it: its exports, both class descriptors in order, its
// string table, and the sky following a sun made by the same module.
#include <gtest/gtest.h>

#include <string>

#include "platform/maxsdk/max.h"
#include "plugins/common/tests/plugin_test_support.h"

namespace {

constexpr Class_ID kSunClass(0x732c0383, 0x7d993776);
constexpr Class_ID kSkyClass(0x48480b4e, 0x62ff5a90);

class SkyPlugin : public lumo_plugin_test::LoadedPluginTest<SkyPlugin> {
 public:
  static constexpr const char* kModule = "lumosky2009.so";
};

TEST_F(SkyPlugin, ExportsBothClassesAndTheStringTable) {
  EXPECT_EQ(plugin->description, "Lumo physical sky");
  EXPECT_EQ(plugin->version, 0x2A941800u);
  ASSERT_EQ(plugin->classes.size(), 2u);
  ClassDesc* sun = plugin->classes[0];
  ClassDesc* sky = plugin->classes[1];
  EXPECT_STREQ(sun->ClassName(), "LumoSun");
  EXPECT_EQ(sun->SuperClassID(), 0x30u);
  EXPECT_EQ(sun->ClassID(), kSunClass);
  EXPECT_STREQ(sun->Category(), "Lumo");
  EXPECT_EQ(sun->HInstance(), plugin->module);
  EXPECT_STREQ(sky->ClassName(), "LumoSky");
  EXPECT_EQ(sky->SuperClassID(), 0xC10u);
  EXPECT_EQ(sky->ClassID(), kSkyClass);
  EXPECT_STREQ(sky->Category(), "");
  EXPECT_EQ(sky->HInstance(), plugin->module);
  const char* strings[] = {"LumoSky parameters", "sun light", "sun turbidity", "enabled",
                           "specify sun node", "sun ozone", "sun water", "legacy model"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(text(i + 1), strings[i]) << i + 1;

  // The sun's class answers the natural-light interface.
  auto* nl = static_cast<FPInterface*>(sun->GetInterface(Interface_ID(0x75985ea5, 0x115c2791)));
  ASSERT_NE(nl, nullptr);
  FPValue v;
  EXPECT_EQ(nl->Invoke(0, v), 0);
  EXPECT_EQ(v.i, 1);
}

TEST_F(SkyPlugin, TheSkyFollowsASunOfTheScene) {
  auto* sun = static_cast<Object*>(static_cast<Animatable*>(ClassDirectory::Get().CreateInstance(LIGHT_CLASS_ID, kSunClass)));
  ASSERT_NE(sun, nullptr);
  INode* node = ip->CreateObjectNode(sun);
  Matrix3 tm(1);
  tm.SetRow(2, Point3(0, 0.6f, 0.8f));
  node->SetNodeTM(0, tm);
  auto* sky = static_cast<Texmap*>(static_cast<Animatable*>(ClassDirectory::Get().CreateInstance(TEXMAP_CLASS_ID, kSkyClass)));
  ASSERT_NE(sky, nullptr);
  Interval valid = FOREVER;
  sky->Update(0, valid);
  BasicShadeContext sc;
  sc.SetView(Point3(0, 0.6f, 0.8f));  // at the sun, outside the renderer: no disc
  const AColor towards = sky->EvalColor(sc);
  sc.SetView(Point3(0, -0.6f, 0.8f));
  const AColor away = sky->EvalColor(sc);
  EXPECT_GT(towards.r + towards.g + towards.b, away.r + away.g + away.b);  // brighter around the sun
  sky->DeleteThis();
}

}  // namespace
