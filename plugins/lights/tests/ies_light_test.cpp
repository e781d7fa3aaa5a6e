#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "ies_fixtures.h"
#include "plugins/lights/ies_light.h"

TEST(IESLight, FileLabel) {
  struct Case {
    const char* path;
    std::string label;
  } cases[] = {
      {nullptr, "None"},
      {"", "None"},
      {"C:\\lights\\spot.v2.ies", "spot"},
      {"/scenes/lights/wall.ies", "wall"},
      {"mixed/dir\\name.ies", "name"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(iesFileLabel(c.path), c.label) << (c.path ? c.path : "null");
  const std::string longName = "/x/" + std::string(400, 'a') + ".ies";
  EXPECT_EQ(iesFileLabel(longName.c_str()), std::string(255, 'a'));
}

TEST(IESLight, TemperatureColourPeaksAtOne) {
  for (float k : {1000.0f, 3200.0f, 6500.0f, 20000.0f}) {
    float c[3];
    iesTemperatureColor(k, c);
    EXPECT_FLOAT_EQ(std::max(c[0], std::max(c[1], c[2])), 1.0f) << k;
  }
  float warm[3], cold[3];
  iesTemperatureColor(2000.0f, warm);
  iesTemperatureColor(15000.0f, cold);
  EXPECT_GT(warm[0], warm[2]);
  EXPECT_GT(cold[2], cold[0]);
}

TEST(IESLight, LoadingSetsPowerOnlyFromASuccessfulLoadWithPositiveLumens) {
  const std::string dir = ::testing::TempDir() + std::to_string(::getpid()) + "_";
  IesFixture fx = iesFixtureFrom(1, {0.0f}, iesAngles(0, 90, 4), [](float, float) { return 100.0f; });
  fx.lamps = 2;
  fx.lumensPerLamp = 600;
  const std::string good = dir + "ies_light_good.ies";
  ASSERT_TRUE(iesWriteFile(good, fx.text()));
  fx.lumensPerLamp = -1;  // absolute photometry
  fx.lamps = 1;
  const std::string absolute = dir + "ies_light_absolute.ies";
  ASSERT_TRUE(iesWriteFile(absolute, fx.text()));
  const std::string broken = dir + "ies_light_broken.ies";
  ASSERT_TRUE(iesWriteFile(broken, fx.text().substr(0, 60)));

  IESLightProfile light;
  float power = 1700;
  EXPECT_FALSE(light.load("", nullptr, true, &power));
  EXPECT_TRUE(light.load(good, nullptr, true, &power));
  EXPECT_EQ(power, 1200.0f);
  EXPECT_TRUE(light.profile()->hasGrid());
  // Loaded: the same file is not read again until the path changes.
  power = 5;
  EXPECT_FALSE(light.load(good, nullptr, true, &power));
  EXPECT_EQ(power, 5.0f);

  // A file that cannot be opened: the power and the profile stay.
  light.pathChanged();
  auto before = light.profile();
  EXPECT_FALSE(light.load(dir + "missing.ies", nullptr, true, &power));
  EXPECT_EQ(power, 5.0f);
  EXPECT_EQ(light.profile(), before);
  EXPECT_FALSE(light.loaded());

  // Found through the host's search.
  std::string asked;
  auto resolver = [&](const std::string& p) {
    asked = p;
    return good;
  };
  EXPECT_TRUE(light.load("lamps/good.ies", resolver, false, &power));
  EXPECT_EQ(asked, "lamps/good.ies");
  EXPECT_EQ(power, 5.0f);  // no power step asked for

  // Absolute photometry keeps the user's power; a broken file leaves an empty profile, and the
  // reader's reason.
  light.pathChanged();
  std::string why;
  EXPECT_TRUE(light.load(absolute, nullptr, true, &power, &why));
  EXPECT_EQ(power, 5.0f);
  EXPECT_EQ(why, "");
  light.pathChanged();
  EXPECT_TRUE(light.load(broken, nullptr, true, &power, &why));
  EXPECT_EQ(power, 5.0f);
  EXPECT_FALSE(light.profile()->hasGrid());
  EXPECT_EQ(why, "Error in IES profile format \"" + broken + "\"");
  // The profile a render thread took before the load stays whole.
  EXPECT_TRUE(before->hasGrid());
  std::remove(good.c_str());
  std::remove(absolute.c_str());
  std::remove(broken.c_str());
}

TEST(IESLight, LightState) {
  IESLightParams p;
  p.color[0] = 2;
  p.color[1] = 1;
  p.color[2] = 0;
  p.power = 1000;
  IESLightState s = iesLightState(p, 500, 1, 0);
  EXPECT_EQ(s.on, 1);
  EXPECT_FLOAT_EQ(s.color[0], 2.0f);
  EXPECT_NEAR(s.intensity, 2 * 3.14159265f / 1500, 1e-6);
  p.enabled = 0;
  s = iesLightState(p, 500, 1, 0);
  EXPECT_EQ(s.on, 0);
  EXPECT_EQ(s.intensity, 0.0f);
  EXPECT_EQ(s.color[0], 0.0f);
}

TEST(IESLight, AuxiliaryFiles) {
  const std::string present = ::testing::TempDir() + std::to_string(::getpid()) + "_ies_light_aux.ies";
  ASSERT_TRUE(iesWriteFile(present, "TILT=NONE\n"));
  struct Case {
    std::string path;
    unsigned flags;
    bool resolves;
    std::string recorded, declared;
  } cases[] = {
      {"", 0, false, "", ""},
      {"", kIESEnumAccessorInterface, false, "", ""},
      {present, 0, false, present, ""},
      {present, kIESEnumAccessorInterface, false, "", present},
      {present, kIESEnumMissingOnly, false, "", ""},
      {"/nonexistent/a.ies", kIESEnumMissingOnly, false, "/nonexistent/a.ies", ""},
      {"/nonexistent/a.ies", kIESEnumMissingOnly, true, "", ""},  // the host's search finds it
  };
  for (const Case& c : cases) {
    std::string recorded, declared;
    iesEnumAuxFiles(
        c.path, c.flags, [&](const std::string&) { return c.resolves ? present : std::string(); },
        [&](const std::string& n) { recorded = n; }, [&](const std::string& n) { declared = n; });
    EXPECT_EQ(recorded, c.recorded) << c.path << " " << c.flags;
    EXPECT_EQ(declared, c.declared) << c.path << " " << c.flags;
  }
  std::remove(present.c_str());
}
