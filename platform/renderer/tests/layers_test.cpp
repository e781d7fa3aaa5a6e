// The stand-ins stand below the plug-ins: the renderer, the host's SDK, its loader and the host
// program with its sample scenes reach plug-ins through the SDK's types (class ids, interface
// ids, parameters by name, PluginBase), never through a plug-in's own headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Every #include of a plug-in header in the .h and .cpp files under a folder (its tests/ folders
// too when asked), reported as a failure; the count of files read.
int expectNoPluginIncludes(const fs::path& root, bool withTests) {
  int files = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && !withTests && it->path().filename() == "tests") {
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    ++files;
    std::ifstream in(it->path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      const size_t at = line.find_first_not_of(" \t");
      if (at == std::string::npos || line.compare(at, 1, "#") != 0) continue;
      EXPECT_EQ(line.find("\"plugins/"), std::string::npos) << it->path().string() << ":" << n << ": " << line;
    }
  }
  return files;
}

TEST(StandInLayers, NoStandInSourceIncludesAPluginHeader) {
  const fs::path platform = fs::path(LUMO_SOURCE_DIR) / "platform";
  ASSERT_TRUE(fs::is_directory(platform / "renderer")) << platform;
  EXPECT_GT(expectNoPluginIncludes(platform / "renderer", true), 20);
  // The SDK's own tests load the real plug-ins and may look at their parameters.
  EXPECT_GT(expectNoPluginIncludes(platform / "maxsdk", false), 30);
}

}  // namespace
