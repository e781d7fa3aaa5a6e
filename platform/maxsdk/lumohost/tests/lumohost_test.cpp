// lumohost in-process (run) and as the built program, and the exports of every built plug-in.
#include <unistd.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/tests/watchdog.h"
#include "platform/maxsdk/lumohost/lumohost.h"
#include "platform/maxsdk/lumohost/tests/run_host.h"

namespace fs = std::filesystem;

namespace {

using lumohost_test::pluginDir;
using lumohost_test::Result;
using lumohost_test::runHost;

// Returns what the command printed, as collected by outputWithin. The status out-parameter gets
// the exit code only when the child exited normally. It gets -1 when outputWithin returned -1 or
// the child ended by a signal, so a caller that expects status 0 fails in both cases.
std::string shell(const std::string& command, int* status) {
  std::string out;
  const int s = outputWithin(command, &out);
  *status = s != -1 && WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

// The expected text fixes the exact layout: two-space indents for the file's fields, four for each
// class line, and the version and ids in upper-case hex with a 0x prefix.
TEST(Lumohost, ListPrintsDescriptionVersionAndClasses) {
  Result r = runHost({"list", pluginDir() + "/lumofur2009.so"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("lumofur2009.so\n  description: Fur plug-in for Lumo\n  version: 0x2A941800\n"
                       "  classes: 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    LumoFur  super class 0x10  class id (0x527763C6, 0x26B35193)  "
                       "category \"Lumo\"\n"),
            std::string::npos)
      << r.out;
}

// These cases show usage mistakes exiting with 1 and a plug-in that cannot be loaded exiting with
// 2. Each message is matched as a substring of stderr, so extra context around it does not matter.
TEST(Lumohost, UsageAndFailuresHaveTheirExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;
  } cases[] = {
      {{}, 1, "no command given"},
      {{"show"}, 1, "unknown command 'show'"},
      {{"list"}, 1, "list needs at least one plug-in file"},
      {{"list", "/nonexistent/x.so"}, 2, "cannot find the plug-in '/nonexistent/x.so'"},
  };
  for (const Case& c : cases) {
    Result r = runHost(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // --help counts as success: exit code 0, with the usage text on stdout.
  Result help = runHost({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: lumohost list <plugin.so>..."), std::string::npos);

  // A bad file among good ones: the good ones are still listed.
  Result mixed = runHost({"list", "/nonexistent/x.so", pluginDir() + "/lumofur2009.so"});
  // One bad file makes the whole run exit with 2, yet the good file after it is still loaded and
  // printed.
  EXPECT_EQ(mixed.code, 2);
  EXPECT_NE(mixed.out.find("Fur plug-in for Lumo"), std::string::npos);
}

// Plug-ins that throw from an entry point or a class descriptor, and a plug-in file cut short,
// are reported; the others are still listed and the exit code is 2.
TEST(Lumohost, ListReportsPluginsThatThrowOrAreCutShortAndListsTheOthers) {
  const std::string modules = LUMO_TEST_MODULE_DIR;
  // The pid in the name keeps test processes running at the same time from writing to the same
  // copy.
  const std::string cut = testing::TempDir() + std::to_string(::getpid()) + "_cut.so";
  fs::copy_file(pluginDir() + "/lumofur2009.so", cut, fs::copy_options::overwrite_existing);
  // Cutting the copy down to 4000 bytes gives a file that must be reported as "cut short" instead
  // of stopping the listing.
  fs::resize_file(cut, 4000);
  Result r = runHost({"list", modules + "/loader_throw_version.so", modules + "/loader_throw_classname.so", cut,
                      pluginDir() + "/lumofur2009.so", modules + "/loader_throw_dllmain.so"});
  // Five files of which four fail, and the one good file in the middle must still appear on
  // stdout.
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("lumofur2009.so\n  description: Fur plug-in for Lumo"), std::string::npos) << r.out;
  for (const char* m : {"LibVersion threw an exception", "ClassName threw an exception", "cut short",
                        "DllMain threw an exception"})
    EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
  fs::remove(cut);
}

// Every built plug-in, as a user would list them from the shell.
TEST(Lumohost, TheProgramListsEveryBuiltPlugin) {
  // The environment variable, when set, takes precedence over the build-time directory.
  const char* bin = std::getenv("LUMO_BIN_DIR");
  if (!bin) bin = LUMO_TEST_BIN_DIR;
  int status = -1;
  // The shell expands the glob. 2>&1 folds stderr into the captured text, so a failing status is
  // reported together with the loader's messages.
  std::string out =
      shell(std::string(bin) + "/lumohost list " + pluginDir() + "/*.so 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("LumoFur  super class 0x10"), std::string::npos) << out;
  // Each .so found in the folder must have its own name-and-description block. A plug-in skipped
  // by the glob or refused by the loader therefore fails here by name.
  for (const auto& entry : fs::directory_iterator(pluginDir())) {
    if (entry.path().extension() == ".so") {
      EXPECT_NE(out.find(entry.path().filename().string() + "\n  description: "), std::string::npos)
          << entry.path();
    }
  }
}

// Reads an 8-bit RGB PNG file; empty when it cannot.
std::vector<unsigned char> readPng(const std::string& path, int* width, int* height) {
  png_image image;
  // The simplified libpng API needs the struct zeroed, with only version set, before begin_read.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  std::vector<unsigned char> pixels;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return pixels;
  image.format = PNG_FORMAT_RGB;
  // Once the format is set to 8-bit RGB, PNG_IMAGE_SIZE is width × height × 3 bytes. For example,
  // 320x240 gives 230400.
  pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 lets libpng use the packed stride. On failure the buffer is dropped and
  // width and height are left as they were.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  *width = int(image.width);
  *height = int(image.height);
  return pixels;
}

TEST(Lumohost, ViewDrawsAFurBallScene) {
  const std::string dir = testing::TempDir() + std::to_string(::getpid()) + "_lumohost_view/";
  fs::create_directories(dir);
  const std::string fur = pluginDir() + "/lumofur2009.so";
  Result made = runHost({"sample-scene", "furball", "-o", dir + "ball.scene", fur});
  ASSERT_EQ(made.code, 0) << made.err;
  // The fur plug-in is passed with -plugin so that the scene's fur class can be resolved. The case
  // list below shows that without it the scene fails with "unknown class".
  Result drawn = runHost({"view", "-plugin", fur, dir + "ball.scene", dir + "ball.png", "-size", "320x240"});
  ASSERT_EQ(drawn.code, 0) << drawn.err;
  EXPECT_NE(drawn.out.find("320x240, perspective view of 2 objects"), std::string::npos) << drawn.out;
  int w = 0, h = 0;
  std::vector<unsigned char> px = readPng(dir + "ball.png", &w, &h);
  // 320 × 240 × 3 = 230400 bytes, which checks both the requested size and that an RGB image was
  // written.
  ASSERT_EQ(px.size(), 320u * 240u * 3u);

  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;
  } cases[] = {
      {{"view", dir + "ball.scene"}, 1, "view needs a scene file and an image file"},
      {{"view", dir + "ball.scene", dir + "x.png", "-size", "10x10"}, 1, "-size needs"},
      {{"view", dir + "ball.scene", dir + "x.png", "-frame", "1.5"}, 1, "-frame needs"},
      {{"view", dir + "ball.scene", dir + "x.png"}, 2, "unknown class"},  // no fur plug-in
      {{"view", "-plugin", fur, dir + "missing.scene", dir + "x.png"}, 2, "missing.scene"},
      {{"view", "-plugin", fur, dir + "ball.scene", dir + "no/such/x.png"}, 2, "no/such/x.png"},
  };
  for (const Case& c : cases) {
    Result r = runHost(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back();
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // No failing run may leave its output image behind, including the ones whose output path is
  // valid but which fail on options or on the scene.
  EXPECT_FALSE(fs::exists(dir + "x.png"));
  fs::remove_all(dir);
}

// view and render take their options with one dash or two; an option neither knows is named.
TEST(Lumohost, ViewAndRenderTakeOptionsWithOneDashOrTwo) {
  const std::string dir = testing::TempDir() + std::to_string(::getpid()) + "_lumohost_dashes/";
  fs::create_directories(dir);
  // The scene is made once, and every case below renders from it into the same png path.
  const std::string fur = pluginDir() + "/lumofur2009.so", scene = dir + "ball.scene", png = dir + "x.png";
  Result made = runHost({"sample-scene", "furball", "-o", scene, fur});
  ASSERT_EQ(made.code, 0) << made.err;
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* said;  // on stdout when the run succeeds, else on stderr
  } cases[] = {
      {{"view", "--plugin", fur, scene, png, "--size", "48x32", "--frame", "0", "--ortho"}, 0,
       "x.png: 48x32, orthographic view"},
      {{"view", "-plugin", fur, scene, png, "-size", "40x30"}, 0, "x.png: 40x30, perspective view"},
      {{"render", "-size", "24x16", "-threads", "2", "-frame", "0", "-o", png, scene, fur}, 0, "x.png (24x16)"},
      {{"render", "--size", "20x12", "--o", png, scene, fur}, 0, "x.png (20x12)"},
      {{"view", "-plugin", fur, scene, png, "--bogus"}, 1, "unknown option '--bogus' for view"},
      {{"view", "-plugin", fur, scene, png, "-Size", "40x30"}, 1, "unknown option '-Size' for view"},
      {{"render", "-bogus", "-o", png, scene, fur}, 1, "unknown option '-bogus' for render"},
      {{"render", "-o", png, "--size", scene, fur}, 1, "--size needs WxH"},
  };
  for (const Case& c : cases) {
    std::string line;
    // The joined arguments become the trace, so a failing case names its own command line.
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Result r = runHost(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    // A successful case is checked against stdout and a failing one against stderr, matching the
    // field's comment.
    EXPECT_NE((c.code ? r.err : r.out).find(c.said), std::string::npos) << r.out << r.err;
  }
  fs::remove_all(dir);
}

// The main job's step draws the fur ball: the image shows the ball and, around it, the hairs
// (the fur node is selected after creation: the selection colour, white).
TEST(Lumohost, MainJobDrawsAFurBallWithItsHairs) {
  // No trailing slash here, unlike the other test folders; the paths below add "/" themselves.
  const std::string dir = testing::TempDir() + std::to_string(::getpid()) + "_lumohost_mainjob";
  fs::remove_all(dir);
  int status = -1;
  // The script receives the build folder and the output folder. Its combined output is kept so a
  // failure can show it.
  std::string out = shell("bash " LUMO_TEST_SOURCE_DIR "/scripts/samples/50-furball.sh " LUMO_TEST_BUILD_DIR
                          " " + dir + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  int w = 0, h = 0;
  std::vector<unsigned char> px = readPng(dir + "/furball/furball-view.png", &w, &h);
  ASSERT_EQ(px.size(), size_t(w) * size_t(h) * 3u);
  size_t background = 0, white = 0, other = 0;
  for (size_t i = 0; i < px.size(); i += 3) {
    // A pixel is counted as background only when it is exactly (115, 115, 128). White means all
    // three channels are 255, and anything else counts toward the ball.
    if (px[i] == px[i + 1] && px[i] == 115 && px[i + 2] == 128) ++background;
    else if (px[i] == 255 && px[i + 1] == 255 && px[i + 2] == 255) ++white;
    else ++other;
  }
  EXPECT_GT(white, 3000u) << "hairs";
  EXPECT_GT(other, 20000u) << "the ball";
  // For example, in a 320x240 image the background would have to exceed 38400 of the 76800 pixels.
  EXPECT_GT(background, size_t(w) * size_t(h) / 2);
  EXPECT_TRUE(fs::exists(dir + "/furball/furball-top.png"));
  EXPECT_TRUE(fs::exists(dir + "/furball/furball.png"));
  EXPECT_TRUE(fs::exists(dir + "/furball/furball-blur.png"));
  fs::remove_all(dir);
}

// A plug-in exports its entry points and nothing else.
TEST(PluginExports, OnlyTheEntryPointsAreExported) {
  // CanAutoDefer may be exported but is not required. The loop further down demands only the other
  // five names.
  const std::set<std::string> allowed = {"DllMain", "LibDescription", "LibNumberClasses",
                                         "LibClassDesc", "LibVersion", "CanAutoDefer"};
  int plugins = 0;
  for (const auto& entry : fs::directory_iterator(pluginDir())) {
    if (entry.path().extension() != ".so") continue;
    ++plugins;
    SCOPED_TRACE(entry.path().string());
    int status = -1;
    // nm -D --defined-only prints one dynamic symbol per line, with the name as the last
    // space-separated field.
    std::string out = shell("nm -D --defined-only " + entry.path().string(), &status);
    ASSERT_EQ(status, 0);
    std::set<std::string> exported;
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(pos, end - pos);
      pos = end + 1;
      // Taking the text after the last space keeps just the symbol name. Lines with no space, such
      // as an empty last line, are skipped.
      size_t space = line.rfind(' ');
      if (space == std::string::npos) continue;
      exported.insert(line.substr(space + 1));
    }
    // Any exported name outside the allowed set fails and is reported by name.
    for (const std::string& name : exported) EXPECT_TRUE(allowed.count(name)) << name;
    for (const char* name : {"DllMain", "LibDescription", "LibNumberClasses", "LibClassDesc",
                             "LibVersion"})
      EXPECT_TRUE(exported.count(name)) << name;
  }
  // Requiring at least one plug-in stops an empty or wrong folder from passing without checking
  // anything.
  EXPECT_GE(plugins, 1);
}

}  // namespace
