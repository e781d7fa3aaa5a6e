// The frame as two plug-ins built with it see it: each module keeps its own handle, controls
// flag, text buffer and string table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/maxsdk/custcont.h"
#include "platform/maxsdk/plugin_exports.h"
#include "platform/win32/user32.h"

namespace {

struct Probe {
  void* dl = nullptr;
  HINSTANCE module = nullptr;
  LumoDllMainFn dllMain = nullptr;
  LumoLibDescriptionFn description = nullptr;
  LumoLibVersionFn version = nullptr;

  explicit Probe(const char* path) {
    dl = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!dl) return;
    dllMain = reinterpret_cast<LumoDllMainFn>(dlsym(dl, "DllMain"));
    description = reinterpret_cast<LumoLibDescriptionFn>(dlsym(dl, "LibDescription"));
    version = reinterpret_cast<LumoLibVersionFn>(dlsym(dl, "LibVersion"));
    module = lumoModuleOf(reinterpret_cast<const void*>(dllMain));
  }
  ~Probe() {
    if (dl) dlclose(dl);
  }
};

TEST(PluginFrame, EachModuleKeepsItsOwnHandleFlagBufferAndStrings) {
  Probe a(LUMO_PROBE_A), b(LUMO_PROBE_B);
  ASSERT_NE(a.dl, nullptr) << dlerror();
  ASSERT_NE(b.dl, nullptr) << dlerror();
  ASSERT_TRUE(a.dllMain && a.description && a.version);
  ASSERT_TRUE(b.dllMain && b.description && b.version);
  ASSERT_NE(a.module, b.module);

  // Before the DLL entry ran there is no handle, so no description.
  EXPECT_EQ(a.description(), nullptr);
  EXPECT_EQ(a.version(), 0x2A941800u);

  const int commonBefore = lumoCommonControlsInitCount();
  EXPECT_EQ(a.dllMain(a.module, DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_EQ(lumoCustomControlsInitCount(a.module), 1);
  EXPECT_EQ(lumoCommonControlsInitCount(), commonBefore + 1);
  // b's flag is its own: a's first call did not set it.
  EXPECT_EQ(b.description(), nullptr) << "b has no handle yet";
  EXPECT_EQ(b.dllMain(b.module, DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_EQ(lumoCustomControlsInitCount(b.module), 1);
  EXPECT_EQ(lumoCommonControlsInitCount(), commonBefore + 2);

  const char* da = a.description();
  const char* db = b.description();
  ASSERT_NE(da, nullptr);
  ASSERT_NE(db, nullptr);
  EXPECT_NE(da, db) << "each module has its own text buffer";
  EXPECT_STREQ(da, "Frame probe a");
  EXPECT_STREQ(db, "Frame probe b");
  // Two calls in a row answer the same buffer.
  EXPECT_EQ(a.description(), da);

  // Any later call stores the handle again but leaves the controls alone.
  for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_ATTACH}) {
    EXPECT_EQ(a.dllMain(a.module, reason, nullptr), TRUE);
    EXPECT_EQ(lumoCustomControlsInitCount(a.module), 1);
  }
  EXPECT_EQ(lumoCommonControlsInitCount(), commonBefore + 2);
  // The handle is stored whatever it is: a null handle leaves the module without strings.
  a.dllMain(nullptr, DLL_THREAD_ATTACH, nullptr);
  EXPECT_EQ(a.description(), nullptr);
  a.dllMain(a.module, DLL_PROCESS_DETACH, nullptr);
  EXPECT_STREQ(a.description(), "Frame probe a");
  EXPECT_STREQ(b.description(), "Frame probe b");
}

TEST(StringTables, AnswerFromTheModulesOwnTableOnly) {
  char buf[64] = "untouched";
  HINSTANCE self = lumoModuleOf(reinterpret_cast<const void*>(&lumoModuleOf));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(LoadStringA(nullptr, 1, buf, sizeof buf), 0);
  EXPECT_EQ(LoadStringA(self, 1, buf, sizeof buf), 0) << "a module without a table";
  EXPECT_STREQ(buf, "untouched");

  HINSTANCE module;
  {
    Probe a(LUMO_PROBE_A);
    ASSERT_NE(a.dl, nullptr) << dlerror();
    module = a.module;
    EXPECT_EQ(LoadStringA(module, 1, buf, sizeof buf), 13);
    EXPECT_STREQ(buf, "Frame probe a");
    EXPECT_EQ(LoadStringA(module, 2, buf, sizeof buf), 18);
    EXPECT_STREQ(buf, "second string of a");
    EXPECT_EQ(LoadStringA(module, 3, buf, sizeof buf), 0) << "no such string";
    // Cut to the buffer, always terminated.
    EXPECT_EQ(LoadStringA(module, 1, buf, 6), 5);
    EXPECT_STREQ(buf, "Frame");
    EXPECT_EQ(LoadStringA(module, 1, buf, 1), 0);
    EXPECT_EQ(LoadStringA(module, 1, buf, 0), 0);
    EXPECT_EQ(LoadStringA(module, 1, nullptr, 10), 0);
  }
  // Unloading the module took its table away.
  EXPECT_EQ(LoadStringA(module, 1, buf, sizeof buf), 0);
}

}  // namespace
