// The loader through real plug-in files: the fur plug-in, the frame's probe plug-in and small
// modules that break one rule each.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/custcont.h"
#include "platform/maxsdk/loader.h"
#include "platform/win32/user32.h"

namespace fs = std::filesystem;

namespace {

std::string pluginDir() {
  const char* d = std::getenv("LUMO_PLUGIN_DIR");
  return d ? d : LUMO_TEST_PLUGIN_DIR;
}
std::string furPath() { return pluginDir() + "/lumofur2009.so"; }
std::string testModule(const char* name) {
  return std::string(LUMO_TEST_MODULE_DIR) + "/" + name + ".so";
}

constexpr Class_ID kFurClass(0x527763c6, 0x26b35193);

bool moduleIsLoaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  dlclose(h);
  return true;
}

// A temporary folder removed with everything in it.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/lumo_loader_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(PluginLoader, AttachesListsTheClassesAndUnloadsCompletely) {
  lumoClearCustomControlsRecord();
  PluginLoader loader;
  std::string error;
  LoadedPlugin* p = loader.load(furPath(), &error);
  ASSERT_NE(p, nullptr) << error;
  EXPECT_EQ(loader.attachCalls(), 1);
  EXPECT_EQ(loader.detachCalls(), 0);
  EXPECT_EQ(p->version, 0x2A941800u);
  EXPECT_EQ(p->description, "Fur plug-in for Lumo");
  EXPECT_FALSE(p->hasCanAutoDefer);
  ASSERT_EQ(p->classes.size(), 1u);
  ClassDesc* cd = p->classes[0];
  EXPECT_EQ(ClassDirectory::Get().Find(GEOMOBJECT_CLASS_ID, kFurClass), cd);
  // The handle DllMain stored is the module's load base, and the descriptor answers it.
  EXPECT_EQ(p->module, lumoModuleOf(cd));
  EXPECT_EQ(cd->HInstance(), p->module);
  EXPECT_EQ(lumoCustomControlsInitCount(p->module), 1);

  // The exports as the host calls them: one class, index 0 only.
  {
    void* dl = dlopen(furPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(dl, nullptr);
    auto number = reinterpret_cast<LumoLibNumberClassesFn>(dlsym(dl, "LibNumberClasses"));
    auto classDesc = reinterpret_cast<LumoLibClassDescFn>(dlsym(dl, "LibClassDesc"));
    ASSERT_TRUE(number && classDesc);
    EXPECT_EQ(number(), 1);
    EXPECT_EQ(classDesc(0), cd);
    EXPECT_EQ(classDesc(1), nullptr);
    EXPECT_EQ(classDesc(-1), nullptr);
    dlclose(dl);
  }

  const HINSTANCE module = p->module;
  char text[64];
  EXPECT_EQ(LoadStringA(module, 2, text, sizeof text), 10);
  EXPECT_STREQ(text, "Parameters");

  ASSERT_TRUE(loader.unload(p));
  EXPECT_FALSE(loader.unload(p)) << "no longer one of the loader's plug-ins";
  EXPECT_EQ(loader.attachCalls(), 1);
  EXPECT_EQ(loader.detachCalls(), 1);
  EXPECT_EQ(ClassDirectory::Get().Find(GEOMOBJECT_CLASS_ID, kFurClass), nullptr);
  EXPECT_FALSE(moduleIsLoaded(furPath())) << "the module left the process";
  EXPECT_EQ(LoadStringA(module, 2, text, sizeof text), 0) << "its string table went with it";

  // Loaded again, the module starts from fresh state: its first DllMain initialises the
  // controls again.
  p = loader.load(furPath(), &error);
  ASSERT_NE(p, nullptr) << error;
  EXPECT_EQ(lumoCustomControlsInitCount(p->module), p->module == module ? 2 : 1);
  EXPECT_EQ(loader.attachCalls(), 2);
}

TEST(PluginLoader, TwoPluginsKeepTheirOwnModuleState) {
  lumoClearCustomControlsRecord();
  PluginLoader loader;
  std::string error;
  LoadedPlugin* fur = loader.load(furPath(), &error);
  ASSERT_NE(fur, nullptr) << error;
  LoadedPlugin* probe = loader.load(testModule("frame_probe_a"), &error);
  ASSERT_NE(probe, nullptr) << error;
  EXPECT_NE(fur->module, probe->module);
  EXPECT_EQ(fur->classes[0]->HInstance(), fur->module);
  EXPECT_EQ(fur->description, "Fur plug-in for Lumo");
  EXPECT_EQ(probe->description, "Frame probe a");
  // Each DLL entry initialised the controls once, for its own module: neither saw the
  // other's flag.
  EXPECT_EQ(lumoCustomControlsInitCount(fur->module), 1);
  EXPECT_EQ(lumoCustomControlsInitCount(probe->module), 1);
  // Each module's LibDescription answers from its own buffer.
  auto furDescription =
      reinterpret_cast<LumoLibDescriptionFn>(dlsym(dlopen(furPath().c_str(), RTLD_NOW | RTLD_NOLOAD),
                                                   "LibDescription"));
  void* probeHandle = dlopen(testModule("frame_probe_a").c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto probeDescription = reinterpret_cast<LumoLibDescriptionFn>(dlsym(probeHandle, "LibDescription"));
  ASSERT_TRUE(furDescription && probeDescription);
  const char* a = furDescription();
  const char* b = probeDescription();
  EXPECT_NE(a, b);
  EXPECT_STREQ(a, "Fur plug-in for Lumo");
  EXPECT_STREQ(b, "Frame probe a");
  dlclose(probeHandle);
  dlclose(dlopen(furPath().c_str(), RTLD_NOW | RTLD_NOLOAD));  // the NOLOAD opens above
  loader.unloadAll();
  EXPECT_EQ(loader.detachCalls(), 2);
  EXPECT_TRUE(loader.plugins().empty());
}

TEST(PluginLoader, RefusesBadPluginsClearlyAndLeavesNothingBehind) {
  TempDir tmp;
  const fs::path text = tmp.path / "notes.so";
  std::ofstream(text) << "not a shared library\n";
  const fs::path copy = tmp.path / "lumofur2009_copy.so";
  fs::copy_file(furPath(), copy);

  PluginLoader loader;
  std::string error;
  ASSERT_NE(loader.load(furPath(), &error), nullptr) << error;

  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"", "cannot find the plug-in ''"},
      {(tmp.path / "missing.so").string(), "cannot find the plug-in"},
      {tmp.path.string(), "is not a file"},
      {text.string(), "cannot load"},
      {testModule("loader_no_exports"), "is not a plug-in: it does not export DllMain"},
      {testModule("loader_wrong_version"),
       "was built for SDK version 0x2A941700; this host loads 0x2A941800"},
      {testModule("loader_refuse"), "refused to start"},
      {testModule("loader_no_classdesc"), "gives no class descriptor for class 0 of 2"},
      {furPath(), "is already loaded"},
      {copy.string(), "is already listed by " + furPath()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    error.clear();
    const int attaches = loader.attachCalls(), detaches = loader.detachCalls();
    EXPECT_EQ(loader.load(c.path, &error), nullptr);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(loader.plugins().size(), 1u);
    // Every attach that happened was followed by its detach.
    EXPECT_EQ(loader.attachCalls() - attaches, loader.detachCalls() - detaches);
    if (!c.path.empty() && c.path != furPath()) {
      EXPECT_FALSE(moduleIsLoaded(c.path));
    }
  }
  // The first plug-in is untouched by the refused copy.
  EXPECT_EQ(ClassDirectory::Get().Find(GEOMOBJECT_CLASS_ID, kFurClass),
            loader.plugins()[0]->classes[0]);
}

}  // namespace
