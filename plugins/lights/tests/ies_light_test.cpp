#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/file_way.h"
#include "base/tests/arranged_names.h"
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

  // Found through the host's search, and read through the open it made.
  std::string asked;
  auto search = [&](const std::string& p, std::string* found, std::string* why) {
    asked = p;
    if (found) *found = good;
    return openFileToRead(good, why);
  };
  EXPECT_TRUE(light.load("lamps/good.ies", search, false, &power));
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

// A path is the scene's: the host's search (which looks beside the scene file first, then at the
// name as given) opens the file the light reads, whatever the current folder holds under that
// name, and says why it found none. Without a search the path opens as given.
TEST(IESLight, TheHostsSearchOpensTheFileTheLightReads) {
  char tmpl[] = "/tmp/ies_light_relative_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string top = tmpl;
  struct Restore {
    std::string cwd, top;
    ~Restore() {
      if (chdir(cwd.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << cwd;
      for (const char* f : {"/lamp.ies", "/beside/lamp.ies"}) std::remove((top + f).c_str());
      rmdir((top + "/beside").c_str());
      rmdir(top.c_str());
    }
  } restore;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  restore.cwd = cwd;
  restore.top = top;
  ASSERT_EQ(mkdir((top + "/beside").c_str(), 0755), 0);
  IesFixture fx = iesFixtureFrom(1, {0.0f}, iesAngles(0, 90, 4), [](float, float) { return 100.0f; });
  fx.lumensPerLamp = 600;
  ASSERT_TRUE(iesWriteFile(top + "/lamp.ies", fx.text()));
  fx.lumensPerLamp = 900;
  const std::string besideLamp = top + "/beside/lamp.ies";
  ASSERT_TRUE(iesWriteFile(besideLamp, fx.text()));
  ASSERT_EQ(chdir(top.c_str()), 0);

  const struct {
    std::string path;
    bool search;         // a host's search is given
    std::string opens;   // what it opens; empty: nothing
    float power;         // the lumens of the file read; 0: none read
    std::string why;     // why none was read
  } cases[] = {
      {"lamp.ies", true, besideLamp, 900, ""},
      {top + "/lamp.ies", true, top + "/lamp.ies", 600, ""},
      // The search's answer stands: the current folder's file of that name is not read.
      {"lamp.ies", true, "", 0, "it is a FIFO"},
      {"lamp.ies", false, "", 600, ""},
      {"gone.ies", false, "", 0, "it does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " -> " + c.opens);
    std::string asked;
    auto search = [&](const std::string& p, std::string* found, std::string* why) {
      asked = p;
      if (c.opens.empty()) {
        if (why) *why = c.why;
        return -1;
      }
      if (found) *found = c.opens;
      return openFileToRead(c.opens, why);
    };
    IESLightProfile light;
    float power = 0;
    std::string why;
    EXPECT_EQ(light.load(c.path, c.search ? IESFileOpener(search) : nullptr, true, &power, &why), c.power > 0);
    EXPECT_EQ(power, c.power);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(asked, c.search ? c.path : "");
  }
}

// A profile that is a FIFO, or becomes one in the moment after its name was walked, is not
// read and not waited for: the light and the reader say why and go on.
TEST(IESLight, AFifoAtTheProfilesNameIsNotWaitedFor) {
  char tmpl[] = "/tmp/ies_light_fifo_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string top = tmpl;
  ArrangedNames names;
  ASSERT_TRUE(names.makeForReaders(top));
  for (const ArrangedNames::Case& c : names.readerCases()) {
    SCOPED_TRACE(c.what);
    names.arm(c);
    IESLightProfile light;
    float power = 5;
    std::string why;
    EXPECT_FALSE(light.load(c.name, nullptr, true, &power, &why));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(power, 5.0f);
    EXPECT_TRUE(names.stepped());
    names.reset();
    names.arm(c);
    IESProfile profile;
    ErrorMsg e = profile.load(c.name.c_str());
    EXPECT_TRUE(e.failed());
    releaseErrorPtr(&e);
    EXPECT_TRUE(names.stepped());
    names.reset();
  }
  std::filesystem::remove_all(top);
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
    // A search that finds the name as given, or else (when it resolves) the present file.
    auto search = [&](const std::string& p, std::string*, std::string* why) {
      const int fd = openFileToRead(p, why);
      return fd >= 0 || !c.resolves ? fd : openFileToRead(present, why);
    };
    iesEnumAuxFiles(
        c.path, c.flags, search, [&](const std::string& n) { recorded = n; },
        [&](const std::string& n) { declared = n; });
    EXPECT_EQ(recorded, c.recorded) << c.path << " " << c.flags;
    EXPECT_EQ(declared, c.declared) << c.path << " " << c.flags;
  }
  std::remove(present.c_str());
}
