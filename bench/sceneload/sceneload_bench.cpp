// lumohost's hostile scene files (platform/maxsdk/lumohost/tests/hostile_scenes.h) loaded by the
// host stand-in at growing sizes: chains of links of each kind up to the limit of 1000 levels,
// chains of up to 100 000 objects that the loader refuses, and 3 to 48 levels of objects that
// share their targets (a change of the bottom node reaches the top along 7^levels paths). For
// each file: the load, a change of the bottom node told to everything above it, and the
// scene's reset, each the best of several rounds, with the time per object of the file and
// that figure relative to the smallest file of its kind. In proportion to the file, the
// relative figure stays near 1; a walk repeated per level would make it grow with the size.
//
//   sceneload_bench [--rounds N (5)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/maxsdk/loader.h"
#include "platform/maxsdk/lumohost/outdoor_scene.h"
#include "platform/maxsdk/lumohost/sample_scene.h"
#include "platform/maxsdk/lumohost/tests/hostile_scenes.h"
#include "platform/maxsdk/max.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<uint8_t> saved(bool outdoor) {
  IObjParam ip;
  SetCOREInterface(&ip);
  std::string error;
  std::vector<uint8_t> bytes;
  if (!(outdoor ? buildOutdoorScene(&ip, &error) : buildFurBallScene(&ip, false, &error)) ||
      SaveSceneToBuffer(&ip, bytes, &error) != IO_OK) {
    std::fprintf(stderr, "sceneload_bench: %s\n", error.c_str());
    std::exit(1);
  }
  SetCOREInterface(nullptr);
  return bytes;
}

struct Times {
  double load = 1e30, change = 1e30, reset = 1e30;
  bool loaded = false;
  std::string error;
};

// The best of `rounds` loads of the file, changes of its ball and resets of the scene.
Times measure(const std::vector<uint8_t>& bytes, int rounds) {
  Times best;
  for (int round = 0; round < rounds; ++round) {
    IObjParam ip;
    SetCOREInterface(&ip);
    const double t0 = now();
    best.loaded = LoadSceneFromBuffer(&ip, bytes.data(), bytes.size(), &best.error) == IO_OK;
    const double t1 = now();
    best.load = std::min(best.load, t1 - t0);
    if (best.loaded) {
      INode* ball = ip.GetINodeByName("Ball");
      const double t2 = now();
      if (ball) ball->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
      const double t3 = now();
      ip.ResetScene();
      const double t4 = now();
      best.change = std::min(best.change, t3 - t2);
      best.reset = std::min(best.reset, t4 - t3);
    }
    SetCOREInterface(nullptr);
  }
  return best;
}

// One line per file: its objects, the times, the load time per object and that figure
// relative to the first file of the kind.
void report(const char* kind, const std::string& size, const std::vector<uint8_t>& bytes, const Times& t,
            double* firstPerObject) {
  const size_t objects = scene_edit::Scene(bytes).count();
  const double perObject = t.load / double(objects) * 1e6;
  if (*firstPerObject <= 0) *firstPerObject = perObject;
  if (t.loaded)
    std::printf("  %-20s %-16s %7zu objects %8zu bytes: load %8.4f s  change %8.4f s  reset %8.4f s  "
                "load %6.2f us/object (x%.2f)\n",
                kind, size.c_str(), objects, bytes.size(), t.load, t.change, t.reset, perObject,
                perObject / *firstPerObject);
  else
    std::printf("  %-20s %-16s %7zu objects %8zu bytes: refused in %8.4f s  %6.2f us/object (x%.2f)  (%s)\n", kind,
                size.c_str(), objects, bytes.size(), t.load, perObject, perObject / *firstPerObject,
                t.error.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
  PluginLoader loader;
  for (const char* plugin : {"lumofur2009.so", "lumosky2009.so", "lumophysicalcamera2009.so"}) {
    std::string error;
    if (!loader.load(std::string(LUMO_BENCH_PLUGIN_DIR) + "/" + plugin, &error)) {
      std::fprintf(stderr, "sceneload_bench: %s\n", error.c_str());
      return 1;
    }
  }
  const std::vector<uint8_t> furball = saved(false), outdoor = saved(true);

  std::printf("chains of links inside the limit of 1000 levels (best of %d)\n", rounds);
  for (const hostile_scenes::Chain& c : hostile_scenes::chains()) {
    double first = 0;
    for (int levels : {125, 250, 500, 998}) {
      const std::vector<uint8_t> bytes = hostile_scenes::chainScene(furball, c, levels / c.levels);
      report(c.name, std::to_string(levels) + " levels", bytes, measure(bytes, rounds), &first);
    }
  }
  std::printf("chains of links beyond the limit, refused (best of %d)\n", rounds);
  for (const hostile_scenes::Chain& c : hostile_scenes::chains()) {
    double first = 0;
    for (int objects : {12500, 25000, 50000, 100000}) {
      const std::vector<uint8_t> bytes = hostile_scenes::chainScene(furball, c, objects / c.levels);
      report(c.name, std::to_string(objects) + " linked", bytes, measure(bytes, rounds), &first);
    }
  }
  std::printf("targets shared level after level (best of %d)\n", rounds);
  for (const hostile_scenes::Shape& shape : hostile_scenes::shapes()) {
    double first = 0;
    for (int levels : {3, 6, 12, 24, 48}) {
      const std::vector<uint8_t> bytes = hostile_scenes::sharedScene(furball, outdoor, shape, levels);
      report(shape.name, std::to_string(levels) + " levels", bytes, measure(bytes, rounds), &first);
    }
  }
  return 0;
}
