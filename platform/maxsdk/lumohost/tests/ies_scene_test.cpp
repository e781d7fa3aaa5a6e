// lumohost with the IES light plug-in: the sample scene built through the light's creation mode
// and rendered with its lights, the same bytes on one thread and on several.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/maxsdk/lumohost/tests/run_host.h"

namespace fs = std::filesystem;

namespace {

using lumohost_test::pluginDir;
using lumohost_test::Result;
using lumohost_test::runHost;

std::string iesPlugin() { return pluginDir() + "/lumoieslight2009.so"; }

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(IESScene, SampleSceneRendersWithItsLightsAndDoesNotDependOnThreads) {
  const fs::path dir = fs::temp_directory_path() / ("lumo_ies_scene_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A downward beam: 500 cd straight down falling to 0 at 90 degrees, a 20 cm disc.
  const std::string profile = (dir / "beam.ies").string();
  {
    std::ofstream f(profile);
    f << "IESNA:LM-63-2002\n[TEST] beam\nTILT=NONE\n1 1000 1 4 1 1 2 -0.2 0 0\n1 1 10\n"
         "0 30 60 90\n0\n500 400 150 0\n";
  }
  const std::string scene = (dir / "ies.scene").string();
  Result r = runHost({"sample-scene", "ies-lights", "-o", scene, "-ies", profile, "-ies", profile, iesPlugin()});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string one, many;
  for (const char* threads : {"1", "3"}) {
    const std::string png = (dir / (std::string("ies") + threads + ".png")).string();
    r = runHost({"render", "--size", "64x48", "--threads", threads, "--stats", "-o", png, scene, iesPlugin()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("lights 2  instances 0  meshes 4"), std::string::npos) << r.out;
    (threads[0] == '1' ? one : many) = readFile(png);
  }
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(one, many);
  // Its viewport shows the lights among the meshes.
  r = runHost({"view", "-plugin", iesPlugin(), scene, (dir / "view.png").string(), "-size", "160x120"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("view of 8 objects"), std::string::npos) << r.out;  // 4 meshes, 2 lights, 2 targets
  fs::remove_all(dir);
}
