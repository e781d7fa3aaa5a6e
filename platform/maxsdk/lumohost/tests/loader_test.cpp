// The loader through real plug-in files: the fur plug-in, the frame's probe plug-in and small
// modules that break one rule each.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/tests/call_hooks.h"
#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/custcont.h"
#include "platform/maxsdk/loader.h"
#include "platform/maxsdk/tests/temp_folder.h"
#include "platform/maxsdk/max.h"
#include "platform/win32/user32.h"
#include "plugins/cameras/colour/color_temperature.h"
#include "plugins/cameras/physical/camera_record.h"
#include "plugins/cameras/physical/plugin/lumocam_params.h"
#include "plugins/lights/plugin/ies_light_object.h"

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

// A blackbody colour scaled so that its largest component is 1, as both plug-ins show it.
Color scaledBlackBody(float kelvin) {
  const LUtils::BlackBodyRgb c = LUtils::blackBodyColor(kelvin);
  const float m = std::max(c.r, std::max(c.g, c.b));
  return Color(c.r / m, c.g / m, c.b / m);
}

void expectColorNear(const Color& got, const Color& want) {
  EXPECT_NEAR(got.r, want.r, 1e-5);
  EXPECT_NEAR(got.g, want.g, 1e-5);
  EXPECT_NEAR(got.b, want.b, 1e-5);
}

// The camera's white balance at a preset and the IES light's colour at a temperature both come
// from the colour matrix of the module that made the object.
TEST(PluginLoader, TwoColourPluginsKeepTheirOwnMatrixAndDescription) {
  const std::string cameraPath = pluginDir() + "/lumophysicalcamera2009.so";
  const std::string lightPath = pluginDir() + "/lumoieslight2009.so";
  LUtils::initColorSpaces();
  const Color d65 = scaledBlackBody(lumocam::kPresetKelvin[1]);
  const Color d50 = scaledBlackBody(lumocam::kPresetKelvin[3]);
  const Color warm = scaledBlackBody(3200.0f);
  const Color cool = scaledBlackBody(9000.0f);
  ASSERT_GT(std::fabs(warm.b - cool.b), 0.1f);

  IObjParam ip;
  SetCOREInterface(&ip);
  struct Restore {
    float matrix[9];
    Restore() { std::copy(std::begin(LUtils::xyzToCieRgb), std::end(LUtils::xyzToCieRgb), matrix); }
    ~Restore() {
      std::copy(std::begin(matrix), std::end(matrix), LUtils::xyzToCieRgb);
      SetCOREInterface(nullptr);
    }
  } restore;
  PluginLoader loader;
  std::string error;
  LoadedPlugin* camera = loader.load(cameraPath, &error);
  ASSERT_NE(camera, nullptr) << error;
  LoadedPlugin* light = loader.load(lightPath, &error);
  ASSERT_NE(light, nullptr) << error;
  ASSERT_NE(camera->module, light->module);

  // Neither module offers its matrix to the process.
  for (const std::string& path : {cameraPath, lightPath}) {
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(dl, nullptr);
    EXPECT_EQ(dlsym(dl, "_ZN6LUtils11xyzToCieRgbE"), nullptr) << path;
    EXPECT_EQ(dlsym(dl, "_ZN6LUtils15initColorSpacesEv"), nullptr) << path;
    dlclose(dl);
  }

  // The executable's own matrix is cleared while the plug-ins compute: a module reading it would
  // answer black.
  std::fill(std::begin(LUtils::xyzToCieRgb), std::end(LUtils::xyzToCieRgb), 0.0f);

  auto* cam = static_cast<Object*>(static_cast<Animatable*>(camera->classes[0]->Create(FALSE)));
  ASSERT_NE(cam, nullptr);
  IParamBlock2* camBlock = cam->GetParamBlock(0);
  EXPECT_EQ(camBlock->GetInt(pb_whiteBalance_preset), 4);
  expectColorNear(camBlock->GetColor(pb_whiteBalance), d65);
  camBlock->SetValue(pb_whiteBalance_preset, 0, 6);
  expectColorNear(camBlock->GetColor(pb_whiteBalance), d50);

  auto* ies = static_cast<Object*>(static_cast<Animatable*>(light->classes[0]->Create(FALSE)));
  ASSERT_NE(ies, nullptr);
  IParamBlock2* iesBlock = ies->GetParamBlock(0);
  iesBlock->SetValue(ies_color_mode, 0, 1);
  iesBlock->SetValue(ies_color_temperature, 0, 3200.0f);
  expectColorNear(iesBlock->GetColor(ies_color), warm);

  std::copy(std::begin(restore.matrix), std::end(restore.matrix), LUtils::xyzToCieRgb);

  // Each module's description is its own text, held in its own image.
  auto description = [](const std::string& path) {
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto fn = dl ? reinterpret_cast<LumoLibDescriptionFn>(dlsym(dl, "LibDescription")) : nullptr;
    if (dl) dlclose(dl);
    return fn;
  };
  auto cameraDescription = description(cameraPath);
  auto lightDescription = description(lightPath);
  ASSERT_TRUE(cameraDescription && lightDescription);
  const char* cameraText = cameraDescription();
  const char* lightText = lightDescription();
  EXPECT_STREQ(cameraText, "Lumo SDK LumoPhysicalCamera example");
  EXPECT_STREQ(lightText, "Lumo IES light");
  Dl_info where;
  ASSERT_NE(dladdr(cameraText, &where), 0);
  EXPECT_EQ(where.dli_fbase, static_cast<void*>(camera->module));
  ASSERT_NE(dladdr(lightText, &where), 0);
  EXPECT_EQ(where.dli_fbase, static_cast<void*>(light->module));

  // The camera module leaves the process; the light, loaded after it, still computes its colours
  // with a matrix of its own.
  cam->DeleteMe();
  ASSERT_TRUE(loader.unload(camera));
  EXPECT_FALSE(moduleIsLoaded(cameraPath));
  iesBlock->SetValue(ies_color_temperature, 0, 9000.0f);
  expectColorNear(iesBlock->GetColor(ies_color), cool);
  iesBlock->SetValue(ies_color_temperature, 0, 3200.0f);
  expectColorNear(iesBlock->GetColor(ies_color), warm);
  EXPECT_EQ(lightDescription(), lightText);
  EXPECT_STREQ(lightDescription(), "Lumo IES light");
  ies->DeleteMe();

  // The other way round: a camera loaded after the light fills its presets once the light is gone.
  camera = loader.load(cameraPath, &error);
  ASSERT_NE(camera, nullptr) << error;
  ASSERT_TRUE(loader.unload(light));
  EXPECT_FALSE(moduleIsLoaded(lightPath));
  cam = static_cast<Object*>(static_cast<Animatable*>(camera->classes[0]->Create(FALSE)));
  ASSERT_NE(cam, nullptr);
  camBlock = cam->GetParamBlock(0);
  expectColorNear(camBlock->GetColor(pb_whiteBalance), d65);
  camBlock->SetValue(pb_whiteBalance_preset, 0, 6);
  expectColorNear(camBlock->GetColor(pb_whiteBalance), d50);
  EXPECT_STREQ(description(cameraPath)(), "Lumo SDK LumoPhysicalCamera example");
  cam->DeleteMe();
  loader.unloadAll();
}

// A copy of a file with `keep` bytes of it and, where given, bytes patched at an offset.
fs::path damagedCopy(const fs::path& dir, const std::string& name, const std::string& from, size_t keep,
                     size_t patchAt = 0, const std::string& patch = "") {
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes.resize(std::min(keep, bytes.size()));
  bytes.replace(patchAt, patch.size(), patch);
  const fs::path out = dir / name;
  std::ofstream(out, std::ios::binary) << bytes;
  return out;
}

// Bad plug-ins, files the dynamic loader would map past their end (which ends the process with
// SIGBUS at the first touch), code of another machine, and plug-ins that let an exception out
// of any call into them: each is refused with its reason, leaving nothing loaded, and every
// attach that happened is followed by its detach.
TEST(PluginLoader, RefusesBadPluginsClearlyAndLeavesNothingBehind) {
  TempDir tmp;
  const fs::path text = tmp.path / "notes.so";
  std::ofstream(text) << "not a shared library\n";
  const fs::path copy = tmp.path / "lumofur2009_copy.so";
  fs::copy_file(furPath(), copy);
  const size_t size = size_t(fs::file_size(furPath()));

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
      {damagedCopy(tmp.path, "cut40.so", furPath(), 40).string(), "cannot load '"},
      {damagedCopy(tmp.path, "cut2000.so", furPath(), 2000).string(), "the file is cut short (2000 bytes"},
      {damagedCopy(tmp.path, "half.so", furPath(), size / 2).string(), "the file is cut short"},
      {damagedCopy(tmp.path, "last.so", furPath(), size - 1).string(), "the file is cut short"},
      // e_machine 183 (a 64-bit ARM), then the class byte of a 32-bit file.
      {damagedCopy(tmp.path, "arm.so", furPath(), size, 18, std::string("\xb7\x00", 2)).string(),
       "it is built for another machine (ELF machine 183"},
      {damagedCopy(tmp.path, "elf32.so", furPath(), size, 4, "\x01").string(),
       "it is built for another machine (32-bit code"},
      {testModule("loader_throw_dllmain"), "DllMain threw an exception (test module: DllMain)"},
      {testModule("loader_throw_version"), "LibVersion threw an exception (test module: LibVersion)"},
      {testModule("loader_throw_description"), "LibDescription threw an exception (test module: LibDescription)"},
      {testModule("loader_throw_autodefer"), "CanAutoDefer threw an exception (test module: CanAutoDefer)"},
      {testModule("loader_throw_number"), "LibNumberClasses threw an exception (test module: LibNumberClasses)"},
      {testModule("loader_throw_classdesc"), "LibClassDesc(0) threw an exception (test module: LibClassDesc)"},
      {testModule("loader_throw_classid"), "the class descriptor 0's ClassID threw an exception (not a standard"},
      {testModule("loader_throw_classname"), "the class descriptor 0's ClassName threw an exception (test module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    error.clear();
    const int attaches = loader.attachCalls(), detaches = loader.detachCalls();
    EXPECT_EQ(loader.load(c.path, &error), nullptr);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(loader.plugins().size(), 1u);
    EXPECT_EQ(loader.attachCalls() - attaches, loader.detachCalls() - detaches);
    if (!c.path.empty() && c.path != furPath()) {
      EXPECT_FALSE(moduleIsLoaded(c.path));
    }
  }
  // The first plug-in is untouched by the refused copy; the throwing descriptors left no class.
  EXPECT_EQ(ClassDirectory::Get().Find(GEOMOBJECT_CLASS_ID, kFurClass),
            loader.plugins()[0]->classes[0]);
  EXPECT_EQ(ClassDirectory::Get().Find(GEOMOBJECT_CLASS_ID, Class_ID(0x7e57, 1)), nullptr);
}

// The headers checked are those of the file opened, against its own size: a copy cut short put
// at the plug-in's name in the moment before the open (which the dynamic loader would map past
// its end) is refused, not checked against the size of the file that stood there before. (A file
// that stands at a name is opened again through the descriptor the walk judged it by.)
TEST(PluginLoader, ChecksTheFileItOpensAgainstItsOwnSize) {
  TempDir tmp;
  const fs::path plugin = tmp.path / "swapped.so";
  fs::copy_file(furPath(), plugin);
  const fs::path cut = damagedCopy(tmp.path, "cut.so", furPath(), size_t(fs::file_size(furPath())) / 2);
  bool swapped = false;
  beforeOpen = [&](const char* path) {
    if (swapped || openedLeaf(path) != "swapped.so") return;
    swapped = true;
    fs::rename(cut, plugin);
  };
  PluginLoader loader;
  std::string error;
  EXPECT_EQ(loader.load(plugin.string(), &error), nullptr);
  beforeOpen = nullptr;
  EXPECT_TRUE(swapped);
  EXPECT_NE(error.find("the file is cut short"), std::string::npos) << error;
  EXPECT_FALSE(moduleIsLoaded(plugin.string()));
}

// Loads do not mistake one plug-in for another: plug-ins loaded one after the other, and loaded
// again after an unload, are each their own.
TEST(PluginLoader, EachLoadMapsItsOwnFile) {
  PluginLoader loader;
  std::string error;
  const std::string cameraPath = pluginDir() + "/lumophysicalcamera2009.so";
  const std::string lightPath = pluginDir() + "/lumoieslight2009.so";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    LoadedPlugin* fur = loader.load(furPath(), &error);
    ASSERT_NE(fur, nullptr) << error;
    LoadedPlugin* camera = loader.load(cameraPath, &error);
    ASSERT_NE(camera, nullptr) << error;
    LoadedPlugin* light = loader.load(lightPath, &error);
    ASSERT_NE(light, nullptr) << error;
    EXPECT_EQ(fur->description, "Fur plug-in for Lumo");
    EXPECT_EQ(camera->description, "Lumo SDK LumoPhysicalCamera example");
    EXPECT_EQ(light->description, "Lumo IES light");
    EXPECT_EQ(loader.load(cameraPath, &error), nullptr);
    EXPECT_NE(error.find("is already loaded"), std::string::npos) << error;
    loader.unload(camera);
    loader.unload(fur);
    ASSERT_NE(fur = loader.load(furPath(), &error), nullptr) << error;
    EXPECT_EQ(fur->description, "Fur plug-in for Lumo");
    loader.unloadAll();
  }
}

}  // namespace
