// The fixture of the tests that run both camera plug-ins through their built files: the two
// modules loaded once for the suite, and a fresh host interface for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/maxsdk/max.h"
#include "plugins/common/tests/plugin_test_support.h"

namespace lumo_camera_test {

constexpr Class_ID kDomeClass(0x1d04418d, 0x4e486c84);

class CameraPluginsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    loader = new PluginLoader;
    std::string error;
    for (const char* m : {"lumophysicalcamera2009.so", "lumodomecamera2009.so"})
      ASSERT_NE(loader->load(lumo_plugin_test::pluginPath(m), &error), nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete loader;
    loader = nullptr;
  }
  void SetUp() override {
    ip = new IObjParam;
    SetCOREInterface(ip);
  }
  void TearDown() override {
    SetCOREInterface(nullptr);
    delete ip;
  }

  static inline PluginLoader* loader = nullptr;
  IObjParam* ip = nullptr;
};

}  // namespace lumo_camera_test
