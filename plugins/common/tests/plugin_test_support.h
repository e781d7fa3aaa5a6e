// Tests of a plug-in through its built module file: where the module is, and a fixture that loads
// it once for the suite and gives every test a fresh host interface.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/maxsdk/loader.h"
#include "platform/maxsdk/max.h"
#include "platform/win32/user32.h"

namespace lumo_plugin_test {

// The plug-in folder: LUMO_PLUGIN_DIR when it is set, else the build's own.
inline std::string pluginDir() {
  const char* d = std::getenv("LUMO_PLUGIN_DIR");
  return d ? d : LUMO_TEST_PLUGIN_DIR;
}

inline std::string pluginPath(const std::string& file) { return pluginDir() + "/" + file; }

// Derived names its module file in `static constexpr const char* kModule`.
template <class Derived>
class LoadedPluginTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    loader = new PluginLoader;
    std::string error;
    plugin = loader->load(pluginPath(Derived::kModule), &error);
    ASSERT_NE(plugin, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete loader;
    loader = nullptr;
    plugin = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(plugin, nullptr);
    ip = new IObjParam;
    SetCOREInterface(ip);
  }
  void TearDown() override {
    SetCOREInterface(nullptr);
    delete ip;
  }
  static ClassDesc2* desc() { return static_cast<ClassDesc2*>(plugin->classes[0]); }
  // String `id` of the module's own table ("" when it has none).
  static std::string text(int id) {
    char buf[256];
    return LoadStringA(plugin->module, static_cast<UINT>(id), buf, sizeof buf) ? buf : "";
  }

  static inline PluginLoader* loader = nullptr;
  static inline LoadedPlugin* plugin = nullptr;
  IObjParam* ip = nullptr;
};

// A dependent of one target that counts the change messages it gets.
class Watcher : public ReferenceMaker {
 public:
  explicit Watcher(ReferenceTarget* t) { ReplaceReference(0, t); }
  ~Watcher() override { DeleteAllRefsFromMe(); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return target; }
  void SetReference(int, RefTargetHandle t) override { target = t; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message,
                             BOOL) override {
    if (message == REFMSG_CHANGE) ++changes;
    return REF_SUCCEED;
  }
  ReferenceTarget* target = nullptr;
  int changes = 0;
};

}  // namespace lumo_plugin_test
