// lumohost render: the fur ball rendered through the real fur plug-in into PNG files, the same
// bytes on one thread and on many, under a small memory budget, in the hostile collapse mode
// and after the scene was saved and loaded again; option errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/maxsdk/loader.h"
#include "platform/maxsdk/lumohost/lumohost.h"
#include "platform/maxsdk/lumohost/tests/run_host.h"
#include "platform/maxsdk/scene_file.h"

namespace fs = std::filesystem;

namespace {

using lumohost_test::pluginDir;
using lumohost_test::Result;
using lumohost_test::runHost;
std::string furPlugin() { return pluginDir() + "/lumofur2009.so"; }

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class Render : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new fs::path(fs::temp_directory_path() / ("lumo_render_test_" + std::to_string(::getpid())));
    fs::create_directories(*dir);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir);
    delete dir;
  }
  static std::string path(const std::string& name) { return (*dir / name).string(); }

  // Writes a sample scene (once) and returns its file.
  static std::string scene(const std::string& kind) {
    const std::string p = path(kind + ".scene");
    if (!fs::exists(p)) {
      Result r = runHost({"sample-scene", kind, "-o", p, furPlugin()});
      EXPECT_EQ(r.code, 0) << r.err;
    }
    return p;
  }

  // Renders a scene with extra options and returns the PNG's bytes.
  static std::string render(const std::string& scenePath, std::vector<std::string> options,
                            const std::string& name, std::string* out = nullptr) {
    std::vector<std::string> args = {"render", "--size", "96x80", "--stats", "-o", path(name)};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(scenePath);
    args.push_back(furPlugin());
    Result r = runHost(args);
    EXPECT_EQ(r.code, 0) << r.err;
    if (out) *out = r.out;
    return readFile(path(name));
  }
  static fs::path* dir;
};
fs::path* Render::dir = nullptr;

TEST_F(Render, FurBallIsAPngWithHairHits) {
  std::string out;
  const std::string png = render(scene("furball"), {}, "ball.png", &out);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_NE(out.find("instances 1  meshes 1"), std::string::npos) << out;
  // Hair was hit: the figure after "hair hits" is not zero.
  const size_t at = out.find("hair hits ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(std::atoll(out.c_str() + at + 10), 100) << out;
}

// The same bytes whatever the threads, the budget or the collapses in between.
TEST_F(Render, SameBytesOnAnyThreadsBudgetAndHostileCollapses) {
  for (const char* kind : {"furball", "furball-moving"}) {
    SCOPED_TRACE(kind);
    const std::string s = scene(kind);
    std::vector<std::string> mb;
    if (std::string(kind) == "furball-moving") mb = {"--motion-blur", "--geometry-samples", "3"};
    auto with = [&](std::vector<std::string> extra) {
      extra.insert(extra.end(), mb.begin(), mb.end());
      return extra;
    };
    const std::string one = render(s, with({"--threads", "1"}), "one.png");
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(render(s, with({"--threads", "8"}), "many.png"), one);
    std::string out;
    EXPECT_EQ(render(s, with({"--threads", "4", "--memory-budget", "64K"}), "budget.png", &out), one);
    EXPECT_EQ(out.find("collapses 0 "), std::string::npos) << "the budget never trimmed: " << out;
    EXPECT_EQ(render(s, with({"--threads", "4", "--hostile"}), "hostile.png"), one);
  }
}

TEST_F(Render, MotionBlurChangesTheImageOfAMovingBall) {
  const std::string s = scene("furball-moving");
  EXPECT_NE(render(s, {"--motion-blur"}, "blur.png"), render(s, {}, "still.png"));
}

// A scene saved and loaded again (through the host's scene files) renders the same bytes.
TEST_F(Render, SavedAndReloadedSceneRendersTheSameBytes) {
  const std::string first = scene("furball-moving");
  const std::string again = path("again.scene");
  {
    PluginLoader loader;
    std::string error;
    ASSERT_NE(loader.load(furPlugin(), &error), nullptr) << error;
    IObjParam ip;
    SetCOREInterface(&ip);
    EXPECT_EQ(LoadScene(&ip, first.c_str(), &error), IO_OK) << error;
    EXPECT_EQ(SaveScene(&ip, again.c_str(), &error), IO_OK) << error;
    SetCOREInterface(nullptr);
  }
  for (bool blur : {false, true}) {
    std::vector<std::string> o;
    if (blur) o = {"--motion-blur"};
    EXPECT_EQ(render(again, o, "again.png"), render(first, o, "first.png")) << blur;
  }
}

TEST_F(Render, OptionErrorsAreReported) {
  const std::string s = scene("furball");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"render", s, furPlugin()}, "render needs -o"},
      {{"render", "-o", path("x.png")}, "render needs a scene file"},
      {{"render", "--size", "0x10", "-o", path("x.png"), s}, "--size needs WxH"},
      {{"render", "--threads", "0", "-o", path("x.png"), s}, "--threads needs 1 to 1024"},
      {{"render", "--memory-budget", "lots", "-o", path("x.png"), s}, "--memory-budget needs"},
      {{"render", "--bogus", "-o", path("x.png"), s}, "unknown option '--bogus'"},
      {{"render", "-o", path("x.png"), path("missing.scene"), furPlugin()}, "cannot load"},
      {{"sample-scene", "teapot", "-o", path("t.scene"), furPlugin()}, "furball-dome, furball-matte, ies-lights or outdoor"},
      {{"sample-scene", "ies-lights", "-o", path("t.scene"), furPlugin()}, "-ies profiles go with ies-lights"},
      {{"sample-scene", "furball", "-ies", "a.ies", "-o", path("t.scene"), furPlugin()}, "-ies profiles go with ies-lights"},
      {{"sample-scene", "ies-lights", "-ies", "a.ies", "-o", path("t.scene")}, "IES light plug-in (lumoieslight2009) is not loaded"},
      {{"sample-scene", "furball", "-o", path("t.scene")}, "fur plug-in (lumofur2009) is not loaded"},
      {{"sample-scene", "outdoor", "-o", path("t.scene"), furPlugin()}, "sun and sky plug-in (lumosky2009) is not loaded"},
  };
  for (const Case& c : cases) {
    Result r = runHost(c.args);
    EXPECT_NE(r.code, 0) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(path("x.png")));
}

}  // namespace

namespace {

std::string cameraPlugin() { return pluginDir() + "/lumophysicalcamera2009.so"; }

// The camera rays come from the scene's physical camera (depth of field through six blades,
// barrel distortion, vignetting): the picture differs from the automatic framing, and it is
// the same bytes on one thread and on four.
TEST_F(Render, ThroughThePhysicalCamera) {
  const std::string p = path("camera.scene");
  Result r = runHost({"sample-scene", "furball-camera", "-o", p, furPlugin(), cameraPlugin()});
  ASSERT_EQ(r.code, 0) << r.err;
  auto shoot = [&](const std::string& threads, const std::string& name) {
    Result rr = runHost({"render", "--size", "64x64", "--pixel-samples", "4", "--threads", threads,
                         "-o", path(name), p, furPlugin(), cameraPlugin()});
    EXPECT_EQ(rr.code, 0) << rr.err;
    return readFile(path(name));
  };
  const std::string one = shoot("1", "cam1.png");
  const std::string four = shoot("4", "cam4.png");
  ASSERT_GT(one.size(), 8u);
  EXPECT_EQ(one, four);
  Result plain = runHost({"render", "--size", "64x64", "--pixel-samples", "4", "-o", path("plain.png"),
                          scene("furball"), furPlugin()});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_NE(one, readFile(path("plain.png")));
  // Without the camera plug-in the sample scene cannot be made.
  Result missing = runHost({"sample-scene", "furball-camera", "-o", path("x.scene"), furPlugin()});
  EXPECT_NE(missing.code, 0);
  EXPECT_NE(missing.err.find("lumophysicalcamera2009"), std::string::npos) << missing.err;
}

}  // namespace

namespace {

// The camera rays come from the scene's dome camera: a fisheye picture unlike the automatic
// framing, the same bytes on one thread and on four.
TEST_F(Render, ThroughTheDomeCamera) {
  const std::string dome = pluginDir() + "/lumodomecamera2009.so";
  const std::string p = path("dome.scene");
  Result r = runHost({"sample-scene", "furball-dome", "-o", p, furPlugin(), dome});
  ASSERT_EQ(r.code, 0) << r.err;
  auto shoot = [&](const std::string& threads, const std::string& name) {
    Result rr = runHost({"render", "--size", "64x64", "--threads", threads, "-o", path(name), p, furPlugin(), dome});
    EXPECT_EQ(rr.code, 0) << rr.err;
    return readFile(path(name));
  };
  const std::string one = shoot("1", "dome1.png");
  ASSERT_GT(one.size(), 8u);
  EXPECT_EQ(one, shoot("4", "dome4.png"));
  Result plain = runHost({"render", "--size", "64x64", "-o", path("plain.png"), scene("furball"), furPlugin()});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_NE(one, readFile(path("plain.png")));
  Result missing = runHost({"sample-scene", "furball-dome", "-o", path("x.scene"), furPlugin()});
  EXPECT_NE(missing.code, 0);
  EXPECT_NE(missing.err.find("lumodomecamera2009"), std::string::npos) << missing.err;
}

}  // namespace

namespace {

// A scene with a multi-matte element: its image lands beside the beauty image (the mattes
// themselves are checked pixel by pixel in plugins/matte/plugin/tests/matte_render_test.cpp).
TEST_F(Render, MultiMatteElementBesideTheBeautyImage) {
  const std::string matte = pluginDir() + "/chanmatte2009.so";
  const std::string p = path("matte.scene");
  Result r = runHost({"sample-scene", "furball-matte", "-o", p, furPlugin(), matte});
  ASSERT_EQ(r.code, 0) << r.err;
  Result rr = runHost({"render", "--size", "64x64", "--threads", "2", "-o", path("m.png"), p, furPlugin(), matte});
  ASSERT_EQ(rr.code, 0) << rr.err;
  EXPECT_NE(rr.out.find("m.MultiMatteElement.png (MultiMatteElement, 64x64)"), std::string::npos) << rr.out;
  const std::string element = readFile(path("m.MultiMatteElement.png"));
  ASSERT_GT(element.size(), 8u);
  EXPECT_EQ(element.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The same scene without the element plug-in cannot be loaded; without an element in the
  // scene no element image is written.
  Result missing = runHost({"render", "--size", "8x8", "-o", path("n.png"), p, furPlugin()});
  EXPECT_NE(missing.code, 0);
  Result plain = runHost({"render", "--size", "8x8", "-o", path("plain8.png"), scene("furball"), furPlugin()});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_FALSE(fs::exists(path("plain8.MultiMatteElement.png")));
  Result noMatte = runHost({"sample-scene", "furball-matte", "-o", path("y.scene"), furPlugin()});
  EXPECT_NE(noMatte.code, 0);
  EXPECT_NE(noMatte.err.find("chanmatte2009"), std::string::npos) << noMatte.err;
}

}  // namespace
