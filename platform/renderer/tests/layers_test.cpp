// The renderer stand-in stands below the plug-ins: it reaches them through the SDK's types
// (class ids, interface ids, PluginBase), never through a plug-in's own headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(RendererLayers, NoSourceIncludesAPluginHeader) {
  namespace fs = std::filesystem;
  const fs::path root(LUMO_RENDERER_SOURCE_DIR);
  ASSERT_TRUE(fs::is_directory(root)) << root;
  int files = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    ++files;
    std::ifstream in(e.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      const size_t at = line.find_first_not_of(" \t");
      if (at == std::string::npos || line.compare(at, 1, "#") != 0) continue;
      EXPECT_EQ(line.find("\"plugins/"), std::string::npos) << e.path().string() << ":" << n << ": " << line;
    }
  }
  EXPECT_GT(files, 20);
}

}  // namespace
