// lumohost with scene files made hostile from the sample scenes: plug-in objects that nothing
// references (their loading registered post-load work), an environment map held only by a block
// that nothing owns, a map parameter wired to a mesh, parameter values and key times at the ends
// of their types, long chains of links between objects. Each file is loaded through the built
// program (and in-process), which ends with an image or an error, never with a sanitizer's
// report. The sample scenes themselves go through load and save unchanged.
#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/tests/watchdog.h"
#include "platform/maxsdk/loader.h"
#include "platform/maxsdk/lumohost/tests/hostile_scenes.h"
#include "platform/maxsdk/lumohost/tests/run_host.h"
#include "platform/maxsdk/max.h"
#include "platform/maxsdk/tests/scene_edit.h"

namespace fs = std::filesystem;

namespace {

using lumohost_test::pluginDir;
using lumohost_test::Result;
using lumohost_test::runHost;

using hostile_scenes::kFurA;
using hostile_scenes::kFurB;
using hostile_scenes::kFurMaps;
using hostile_scenes::kFurParams;
constexpr int16_t kThickness = 3, kPlacement = 13, kMaterialId = 14, kMapLength = 20;

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs a shell command; its output (stdout and stderr) and exit code (-1 when it did not exit,
// within the watchdog's limit).
std::string shell(const std::string& command, int* code) {
  std::string out;
  const int s = outputWithin(command + " 2>&1", &out);
  *code = s != -1 && WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

std::string binDir() {
  const char* d = std::getenv("LUMO_BIN_DIR");
  return d ? d : LUMO_TEST_BIN_DIR;
}

struct Base {
  std::vector<uint8_t> bytes;
  std::vector<std::string> plugins;
};

TEST(LumohostHostileScenes, EndWithAnImageOrAnErrorInViewAndRender) {
  const std::string dir = testing::TempDir() + std::to_string(::getpid()) + "_lumohost_hostile/";
  fs::create_directories(dir);
  const std::string fur = pluginDir() + "/lumofur2009.so";
  const std::string sky = pluginDir() + "/lumosky2009.so";
  const std::string camera = pluginDir() + "/lumophysicalcamera2009.so";
  const std::string ies = pluginDir() + "/lumoieslight2009.so";
  {
    std::ofstream f(dir + "beam.ies");
    f << "IESNA:LM-63-2002\n[TEST] beam\nTILT=NONE\n1 1000 1 4 1 1 2 -0.2 0 0\n1 1 10\n"
         "0 30 60 90\n0\n500 400 150 0\n";
  }
  Result r = runHost({"sample-scene", "furball", "-o", dir + "furball.scene", fur});
  ASSERT_EQ(r.code, 0) << r.err;
  r = runHost({"sample-scene", "outdoor", "-o", dir + "outdoor.scene", sky, camera});
  ASSERT_EQ(r.code, 0) << r.err;
  r = runHost({"sample-scene", "ies-lights", "-o", dir + "ies.scene", "-ies", dir + "beam.ies", ies});
  ASSERT_EQ(r.code, 0) << r.err;
  const Base furball{readBytes(dir + "furball.scene"), {fur}};
  const Base outdoor{readBytes(dir + "outdoor.scene"), {sky, camera}};
  const Base lights{readBytes(dir + "ies.scene"), {ies}};

  using Edit = std::function<void(scene_edit::Scene&)>;
  auto unreferenced = [](const char* node) {
    return Edit([node](scene_edit::Scene& s) {
      const int n = s.findNode(node);
      ASSERT_GE(n, 0) << node;
      s.setRef(size_t(n), 0, -1);
    });
  };
  struct Case {
    const char* name;
    const Base& base;
    Edit edit;
    int code;
    const char* err;
  } cases[] = {
      {"sun-unreferenced", outdoor, unreferenced("Sun"), 0, ""},
      {"sky-unreferenced", outdoor, [](scene_edit::Scene& s) { s.setEnvironment(-1, false); }, 0, ""},
      {"camera-unreferenced", outdoor, unreferenced("Camera"), 0, ""},
      {"ies-light-unreferenced", lights, unreferenced("IESLight1"), 0, ""},
      {"environment-held-by-a-lost-block", furball,
       [](scene_edit::Scene& s) {
         const size_t map = s.addObject(TEXMAP_CLASS_ID, LUMO_CONSTANT_MAP_CLASS_ID.PartA(),
                                        LUMO_CONSTANT_MAP_CLASS_ID.PartB());
         s.setEnvironment(int32_t(map));
         const int maps = s.findBlock(GEOMOBJECT_CLASS_ID, kFurA, kFurB, kFurMaps);
         ASSERT_GE(maps, 0);
         s.setParamWord(s.copyObject(size_t(maps)), kMapLength, uint32_t(map));
       },
       0, ""},
      {"map-parameter-on-a-mesh", furball,
       [](scene_edit::Scene& s) {
         const int maps = s.findBlock(GEOMOBJECT_CLASS_ID, kFurA, kFurB, kFurMaps);
         const int ball = s.findNode("Ball");
         ASSERT_GE(maps, 0);
         ASSERT_GE(ball, 0);
         s.setParamWord(size_t(maps), kMapLength, uint32_t(s.ref(size_t(ball), 0)));
       },
       2, "wrong kind"},
      {"material-id-at-int-min", furball,
       [](scene_edit::Scene& s) {
         const int params = s.findBlock(GEOMOBJECT_CLASS_ID, kFurA, kFurB, kFurParams);
         ASSERT_GE(params, 0);
         s.setParamWord(size_t(params), kPlacement, 2);
         s.setParamWord(size_t(params), kMaterialId, uint32_t(INT_MIN));
       },
       0, ""},
      {"keys-at-both-ends-of-time", furball,
       [](scene_edit::Scene& s) {
         const int params = s.findBlock(GEOMOBJECT_CLASS_ID, kFurA, kFurB, kFurParams);
         ASSERT_GE(params, 0);
         s.setParamKeys(size_t(params), kThickness, {{INT_MIN, 0.1f}, {INT_MAX, 0.3f}});
       },
       0, ""},
  };
  const std::string host = binDir() + "/lumohost";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene_edit::Scene s(c.base.bytes);
    c.edit(s);
    const std::string scene = dir + c.name + ".scene";
    writeBytes(scene, s.bytes());
    std::vector<std::string> view{"view"};
    std::string viewLine = host + " view", renderLine = host + " render --size 64x48 -o " + dir + c.name + "-render.png " + scene;
    for (const std::string& p : c.base.plugins) {
      view.insert(view.end(), {"-plugin", p});
      viewLine += " -plugin " + p;
      renderLine += " " + p;
    }
    view.insert(view.end(), {scene, dir + c.name + ".png", "-size", "64x48"});
    viewLine += " " + scene + " " + dir + c.name + ".png -size 64x48";
    // The program, as a user runs it (first: a sanitizer's report shows in its output).
    for (const std::string& line : {viewLine, renderLine}) {
      int code = -1;
      const std::string out = shell(line, &code);
      EXPECT_EQ(code, c.code) << line << "\n" << out;
      EXPECT_NE(out.find(c.err), std::string::npos) << out;
      EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
      EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    }
    // In-process: the loader and the view in this test's process.
    r = runHost(view);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  fs::remove_all(dir);
}

// Scene files whose objects are linked in one long chain: the host's walks over the links
// (changes travelling up, deletions going down, a node's transform asking its parent or its
// look-at target) recurse once per level, and wiring each reference walked the chain below it
// again. A chain of about 100 000 objects ends with the loader's error; a chain just inside the
// limit of 1000 levels loads and is drawn. Run as the built program, which a stack overflow
// would show. (How the time grows with the chain's length is bench/sceneload's figure.)
TEST(LumohostHostileScenes, LongChainsOfLinksAreRefusedAndChainsInsideTheLimitLoad) {
  const std::string dir = testing::TempDir() + std::to_string(::getpid()) + "_lumohost_chains/";
  fs::create_directories(dir);
  const std::string fur = pluginDir() + "/lumofur2009.so";
  Result r = runHost({"sample-scene", "furball", "-o", dir + "furball.scene", fur});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<uint8_t> furball = readBytes(dir + "furball.scene");
  const std::string host = binDir() + "/lumohost";
  for (const hostile_scenes::Chain& c : hostile_scenes::chains()) {
    for (const bool inside : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (inside ? " inside the limit" : " of 100000 objects"));
      const int links = inside ? (1000 - 2) / c.levels : 100000 / c.levels;
      const std::string scene = dir + c.name + (inside ? "-inside" : "-long") + ".scene";
      writeBytes(scene, hostile_scenes::chainScene(furball, c, links));
      int code = -1;
      const std::string out =
          shell(host + " view -plugin " + fur + " " + scene + " " + dir + "view.png -size 64x48", &code);
      EXPECT_EQ(code, inside ? 0 : 2) << out;
      if (inside)
        EXPECT_NE(out.find("view.png: 64x48"), std::string::npos) << out;
      else
        EXPECT_NE(out.find("linked deeper than 1000 levels"), std::string::npos) << out;
      EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
      EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    }
  }
  fs::remove_all(dir);
}

// Scene files of about 40 KB whose objects share their targets level after level (see
// hostile_scenes.h): a change of the bottom node reaches the top along 7^levels paths, and each
// dependent hears of it once, so that 12 levels load and draw. Run as the built program. (How
// the time grows with the levels is bench/sceneload's figure.)
TEST(LumohostHostileScenes, SharedTargetsPassAChangeOnOnceEachInsteadOfAlongEveryPath) {
  const std::string dir = testing::TempDir() + std::to_string(::getpid()) + "_lumohost_shared/";
  fs::create_directories(dir);
  const std::string fur = pluginDir() + "/lumofur2009.so", sky = pluginDir() + "/lumosky2009.so",
                    camera = pluginDir() + "/lumophysicalcamera2009.so";
  Result r = runHost({"sample-scene", "furball", "-o", dir + "furball.scene", fur});
  ASSERT_EQ(r.code, 0) << r.err;
  r = runHost({"sample-scene", "outdoor", "-o", dir + "outdoor.scene", sky, camera});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<uint8_t> furball = readBytes(dir + "furball.scene"), outdoor = readBytes(dir + "outdoor.scene");
  const std::string host = binDir() + "/lumohost";
  for (const hostile_scenes::Shape& shape : hostile_scenes::shapes()) {
    SCOPED_TRACE(shape.name);
    const std::string scene = dir + shape.name + ".scene";
    writeBytes(scene, hostile_scenes::sharedScene(furball, outdoor, shape, 12));
    int code = -1;
    const std::string out = shell(host + " view -plugin " + fur + " -plugin " + sky + " " + scene + " " + dir +
                                      "view.png -size 64x48",
                                  &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("view.png: 64x48"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
  }
  fs::remove_all(dir);
}

// The sample scenes go through the loader and the save unchanged: the same bytes.
TEST(LumohostHostileScenes, SampleScenesAreTheSameBytesThroughLoadAndSave) {
  const std::string dir = testing::TempDir() + std::to_string(::getpid()) + "_lumohost_samples/";
  fs::create_directories(dir);
  const std::string fur = pluginDir() + "/lumofur2009.so", sky = pluginDir() + "/lumosky2009.so",
                    camera = pluginDir() + "/lumophysicalcamera2009.so",
                    dome = pluginDir() + "/lumodomecamera2009.so", ies = pluginDir() + "/lumoieslight2009.so",
                    matte = pluginDir() + "/chanmatte2009.so";
  {
    std::ofstream f(dir + "beam.ies");
    f << "IESNA:LM-63-2002\n[TEST] beam\nTILT=NONE\n1 1000 1 4 1 1 2 -0.2 0 0\n1 1 10\n"
         "0 30 60 90\n0\n500 400 150 0\n";
  }
  const struct {
    const char* kind;
    std::vector<std::string> args;
  } samples[] = {
      {"furball", {fur}},
      {"furball-moving", {fur}},
      {"furball-camera", {fur, camera}},
      {"furball-dome", {fur, dome}},
      {"furball-matte", {fur, matte}},
      {"ies-lights", {"-ies", dir + "beam.ies", ies}},
      {"outdoor", {sky, camera}},
  };
  for (const auto& sample : samples) {
    std::vector<std::string> args{"sample-scene", sample.kind, "-o", dir + sample.kind + ".scene"};
    args.insert(args.end(), sample.args.begin(), sample.args.end());
    const Result r = runHost(args);
    ASSERT_EQ(r.code, 0) << sample.kind << r.err;
  }
  PluginLoader loader;
  for (const std::string& plugin : {fur, sky, camera, dome, ies, matte}) {
    std::string error;
    ASSERT_NE(loader.load(plugin, &error), nullptr) << error;
  }
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.kind);
    const std::vector<uint8_t> saved = readBytes(dir + sample.kind + ".scene");
    IObjParam ip;
    SetCOREInterface(&ip);
    std::string error;
    std::vector<uint8_t> again;
    EXPECT_EQ(LoadSceneFromBuffer(&ip, saved.data(), saved.size(), &error), IO_OK) << error;
    EXPECT_EQ(SaveSceneToBuffer(&ip, again, &error), IO_OK) << error;
    EXPECT_EQ(again, saved);
    SetCOREInterface(nullptr);
  }
  fs::remove_all(dir);
}

}  // namespace
