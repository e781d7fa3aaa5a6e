#include "platform/maxsdk/lumohost/lumohost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/file_replace.h"
#include "base/number_text.h"
#include "platform/maxsdk/bitmap_io.h"
#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/interface.h"
#include "platform/maxsdk/loader.h"
#include "platform/maxsdk/lumohost/ies_scene.h"
#include "platform/maxsdk/lumohost/outdoor_scene.h"
#include "platform/maxsdk/lumohost/sample_scene.h"
#include "platform/maxsdk/scene_file.h"
#include "platform/maxsdk/viewport.h"
#include "platform/renderer/scene_render.h"

namespace {

const char kUsage[] =
    "usage: lumohost list <plugin.so>...\n"
    "       lumohost view [-plugin <plugin.so>]... <scene> <image.png> [-size <w>x<h>]\n"
    "                     [-frame <n>] [-ortho]\n"
    "       lumohost render [options] -o <image.png> <scene> <plugin.so>...\n"
    "       lumohost sample-scene furball|furball-moving|furball-camera|furball-dome|furball-matte -o <scene>\n"
    "                     <plugin.so>...\n"
    "       lumohost sample-scene ies-lights -o <scene> -ies <file.ies>... <plugin.so>...\n"
    "       lumohost sample-scene outdoor -o <scene> <lumosky2009.so> <lumophysicalcamera2009.so>\n"
    "  (view and render take their options with one dash or two: -size or --size)\n"
    "  list          load the plug-ins and print each one's description, SDK version and classes\n"
    "  view          draw the scene's viewport (perspective unless -ortho, 640x480 unless -size)\n"
    "                at a frame (0 unless -frame) into a PNG image\n"
    "  render        load the plug-ins and the scene and render it into a PNG image (each render\n"
    "                element of the scene into <image>.<element class>.png beside it); options:\n"
    "                  --size WxH (256x256)  --threads N (1)  --frame F (0)\n"
    "                  --motion-blur  --geometry-samples N (2)  --pixel-samples N\n"
    "                  --memory-budget BYTES[K|M|G]  --hostile  --stats\n"
    "  sample-scene  write the fur ball (a ball with fur created on it), still or moving, seen\n"
    "                through a physical or a dome camera, or with a multi-matte element; or a\n"
    "                floor with objects under one to four IES lights (one per -ies profile); or an\n"
    "                outdoor scene under a sun and its sky (morning, noon, evening at frames 0, 1, 2)\n";

int usage(const char* problem) {
  std::fprintf(stderr, "lumohost: %s\n%s", problem, kUsage);
  return 1;
}

void printPlugin(const LoadedPlugin& p) {
  std::printf("%s\n", p.path.c_str());
  std::printf("  description: %s\n", p.description.empty() ? "(none)" : p.description.c_str());
  std::printf("  version: 0x%08X\n", static_cast<unsigned>(p.version));
  if (p.hasCanAutoDefer) std::printf("  can auto-defer: %u\n", static_cast<unsigned>(p.canAutoDefer));
  std::printf("  classes: %zu\n", p.classInfo.size());
  // What the descriptors answered at load: listing calls nothing of the plug-in.
  for (const LoadedClass& c : p.classInfo) {
    std::printf("    %s  super class 0x%X  class id (0x%08X, 0x%08X)  category \"%s\"%s\n",
                c.name.c_str(), static_cast<unsigned>(c.superClass),
                static_cast<unsigned>(c.id.PartA()), static_cast<unsigned>(c.id.PartB()),
                c.category.c_str(), c.isPublic ? "" : "  (not public)");
  }
}

int list(int count, char** paths) {
  if (count == 0) return usage("list needs at least one plug-in file");
  PluginLoader loader;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    std::string error;
    if (!loader.load(paths[i], &error)) {
      std::fprintf(stderr, "lumohost: %s\n", error.c_str());
      ++failed;
    }
  }
  for (const auto& p : loader.plugins()) printPlugin(*p);
  std::fflush(stdout);
  return failed ? 2 : 0;
}

// The name of an option typed with one dash or two ("size" for both -size and --size: each
// command takes either spelling); empty for anything else, a file name, "-" or "--".
std::string optionName(const char* a) {
  if (a[0] != '-') return std::string();
  const char* name = a[1] == '-' ? a + 2 : a + 1;
  return std::string(name);
}

// The options of a command seen so far: one given a second time (in either spelling) would
// silently replace the first, so it is a usage error that names it. Options that add to a list
// (-plugin, -ies) are not kept here.
class SeenOptions {
 public:
  // The usage error's words for an option given before, or empty.
  std::string repeated(const std::string& name, const char* typed) {
    for (const std::string& seen : names_)
      if (seen == name) return "option '" + std::string(typed) + "' given more than once";
    names_.push_back(name);
    return std::string();
  }

 private:
  std::vector<std::string> names_;
};

// Numbers on the command line are whole decimal numbers within their ranges: anything else (a
// sign alone, a leading "+", blanks, a number too large for 64 bits) is refused rather than cut.
const LeadingPlus kNoPlus = LeadingPlus::kRefused;

bool parseBytes(const char* s, int64_t* out) {
  if (!s || !*s) return false;
  std::string t(s);
  long long scale = 1;
  const char last = t.back();
  if (last == 'K' || last == 'k') scale = 1024;
  if (last == 'M' || last == 'm') scale = 1024 * 1024;
  if (last == 'G' || last == 'g') scale = 1024LL * 1024 * 1024;
  if (scale != 1) t.pop_back();
  long long v = 0;
  if (parseWholeNumber(t.c_str(), 10, 0, INT64_MAX / scale, &v, kNoPlus) != NumberText::kOk) return false;
  *out = v * scale;
  return true;
}

// <width>x<height>, each side from lo to hi.
bool parseSize(const char* s, long long lo, long long hi, long long* width, long long* height) {
  const char* x = s ? std::strchr(s, 'x') : nullptr;
  if (!x) return false;
  const std::string w(s, size_t(x - s));
  return parseWholeNumber(w.c_str(), 10, lo, hi, width, kNoPlus) == NumberText::kOk &&
         parseWholeNumber(x + 1, 10, lo, hi, height, kNoPlus) == NumberText::kOk;
}

// Where each name leads (FilePlace: links followed; nothing is opened there, the places are only
// told from the run's targets, each of which is written through a walk of its own).

// The scene file read once: the place of the file read.
FilePlace placeOf(const std::string& name, const SceneFileData& scene) {
  struct stat st = {};
  st.st_dev = scene.device;
  st.st_ino = scene.inode;
  return FilePlace::of(name, st);
}
std::vector<FilePlace> placesOf(const std::vector<std::string>& names) {
  std::vector<FilePlace> places;
  for (const std::string& name : names) places.push_back(FilePlace::of(name));
  return places;
}

// Reads the scene file once, before any work: a scene that cannot be read (a folder, a device, a
// FIFO, which would wait for ever, another user's link in a folder open to all) is refused with
// a message that says why; false with the reason on stderr.
bool readScene(const char* name, SceneFileData* scene, bool loading) {
  std::string why;
  if (ReadSceneFile(name, scene, &why)) return true;
  if (!scene->missing)
    std::fprintf(stderr, "lumohost: scene: %s", fileProblemMessage("read", name, why).c_str());
  else if (loading)
    std::fprintf(stderr, "lumohost: cannot load %s: cannot open %s: %s\n", name, name, why.c_str());
  else
    std::fprintf(stderr, "lumohost: cannot open %s: %s\n", name, why.c_str());
  return false;
}

// Loads the scene read into ip; false with the reason on stderr, naming the scene file.
bool loadScene(IObjParam* ip, const char* name, const SceneFileData& scene) {
  std::string error;
  if (LoadScene(ip, scene, &error) == IO_OK) return true;
  if (scene.bytes.empty()) error += ": it is empty";
  std::fprintf(stderr, "lumohost: cannot load %s: %s\n", name, error.c_str());
  return false;
}

// A file the host writes: its name walked once, refused before the work when it cannot be
// replaced (a folder, a device, a FIFO, a missing folder, what another user put in a folder open
// to all), or when it leads to a file that is an input of the run or to the file of another of
// its outputs; then written whole through a temporary file beside it in the folder the walk
// reached, which replaces the target only once complete (FileReplacer: links at the target
// written through, mode and owner kept, the temporary file removed on failure, Ctrl-C and
// SIGTERM).
class OutputFile {
 public:
  // Walks the target and creates the temporary file, then checks where the walk led against the
  // run's inputs and its other outputs; false with the reason on stderr.
  bool begin(const std::string& name, const std::vector<FilePlace>& inputs,
             const std::vector<const OutputFile*>& outputs = {}) {
    name_ = name;
    const int st = file_.begin(name.c_str());
    if (st != 0) {
      report(st);
      return false;
    }
    place_ = FilePlace::of(name, file_.way());
    if (refuses(inputs)) return false;
    for (const OutputFile* other : outputs) {
      if (!place_.sameAs(other->place_)) continue;
      refused("another output", other->name_);
      return false;
    }
    return true;
  }
  // Is the target one of these inputs of the run: true with the reason on stderr (the target is
  // then left as it was).
  bool refuses(const std::vector<FilePlace>& inputs) {
    for (const FilePlace& input : inputs) {
      if (!place_.sameAs(input)) continue;
      refused("an input", input.name());
      return true;
    }
    return false;
  }
  // Writes the bytes into the temporary file; false with the reason on stderr (the previous
  // file is left as it was).
  bool fill(const std::vector<uint8_t>& bytes) {
    const int st = file_.write(bytes.data(), bytes.size());
    return st == 0 || fail(st);
  }
  // Puts the written file in place; false with the reason on stderr.
  bool commit() {
    const int st = file_.commit();
    return st == 0 || fail(st);
  }
  bool write(const std::vector<uint8_t>& bytes) { return fill(bytes) && commit(); }
  const std::string& name() const { return name_; }
  // The walk to the target: where the written file goes.
  FileWay& way() { return file_.way(); }
  const FilePlace& place() const { return place_; }

 private:
  void refused(const char* what, const std::string& file) {
    file_.discard();
    std::fprintf(stderr, "lumohost: Cannot write \"%s\": it is %s of this run (\"%s\").\n", name_.c_str(), what,
                 file.c_str());
  }
  bool fail(int status) {
    file_.discard();
    report(status);
    return false;
  }
  void report(int status) {
    std::fprintf(stderr, "lumohost: %s", fileProblemMessage("write", name_.c_str(), file_.why(status)).c_str());
  }

  FileReplacer file_;
  std::string name_;
  FilePlace place_;
};

// Loads the plug-ins; false (with the reason on stderr) when one fails.
bool loadPlugins(PluginLoader& loader, const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    std::string error;
    if (!loader.load(p, &error)) {
      std::fprintf(stderr, "lumohost: %s\n", error.c_str());
      return false;
    }
  }
  return true;
}

int view(int argc, char** argv) {
  std::vector<std::string> plugins;
  std::vector<const char*> files;
  long long width = 640, height = 480, frame = 0;
  bool ortho = false;
  SeenOptions seen;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    const std::string name = optionName(a);
    if (name == "size" || name == "frame" || name == "ortho") {
      const std::string repeated = seen.repeated(name, a);
      if (!repeated.empty()) return usage(repeated.c_str());
    }
    if (name == "plugin" || name == "size" || name == "frame") {
      if (i + 1 >= argc) return usage((std::string(a) + " needs a value").c_str());
      const char* v = argv[++i];
      if (name == "plugin") {
        plugins.push_back(v);
      } else if (name == "frame") {
        if (parseWholeNumber(v, 10, -1000000, 1000000, &frame, kNoPlus) != NumberText::kOk)
          return usage("-frame needs a whole number");
      } else if (!parseSize(v, 16, 8192, &width, &height)) {
        return usage("-size needs <width>x<height>, each from 16 to 8192");
      }
    } else if (name == "ortho") {
      ortho = true;
    } else if (!name.empty()) {
      return usage(("unknown option '" + std::string(a) + "' for view").c_str());
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return usage("view needs a scene file and an image file");
  SceneFileData scene;
  if (!readScene(files[0], &scene, false)) return 2;
  std::vector<FilePlace> inputs = placesOf(plugins);
  inputs.push_back(placeOf(files[0], scene));
  OutputFile output;
  if (!output.begin(files[1], inputs)) return 2;
  PluginLoader loader;
  if (!loadPlugins(loader, plugins)) return 2;
  int rc = 0;
  {
    IObjParam ip;
    SetCOREInterface(&ip);
    std::string error;
    if (!loadScene(&ip, files[0], scene)) {
      rc = 2;
    } else if (output.refuses(placesOf(SceneFileNames(&ip)))) {
      rc = 2;  // the image would replace a file the scene reads (an IES light's profile)
    } else {
      const TimeValue t = TimeValue(frame * 160);
      ip.SetTime(t, FALSE);
      // Frame the meshes of the scene (the objects' own boxes where there is no mesh).
      Box3 box;
      for (INode* node : ip.AllNodes()) {
        Object* obj = node->GetObjectRef();
        if (!obj) continue;
        Matrix3 tm = node->GetObjectTM(t);
        Box3 b;
        obj->GetDeformBBox(t, b, &tm);
        box += b;
      }
      if (box.IsEmpty()) box = Box3(Point3(-50, -50, -50), Point3(50, 50, 50));
      const Point3 centre = box.Center();
      const float radius = std::max(1.0f, 0.5f * std::sqrt(DotProd(box.Width(), box.Width())));
      ViewExp vp{int(width), int(height)};
      const float fov = 0.7853982f;
      const Point3 dir = Point3(0.55f, -1.0f, 0.6f).Normalize();
      if (ortho) {
        vp.SetOrtho(ViewExp::LookAt(centre + dir * (radius * 10.0f), centre), radius * 2.6f);
      } else {
        const float distance = radius / std::tan(fov * 0.5f) * 1.25f;
        vp.SetPerspective(ViewExp::LookAt(centre + dir * distance, centre), fov);
      }
      int drawn = 0;
      for (INode* node : ip.AllNodes()) {
        if (!node->GetObjectRef()) continue;
        vp.DisplayNode(t, node);
        ++drawn;
      }
      const Point3 background(0.45f, 0.45f, 0.5f);
      ViewportImage image = RasterizeViewport(vp, vp.getGW()->primitives(), background);
      std::vector<uint8_t> png;
      if (!EncodeViewportPNG(image, &png, &error)) {
        std::fprintf(stderr, "lumohost: %s\n", error.c_str());
        rc = 2;
      } else if (!output.write(png)) {
        rc = 2;
      } else {
        std::printf("%s: %dx%d, %s view of %d objects, %zu primitives, %zu pixels drawn\n",
                    files[1], image.width, image.height, ortho ? "orthographic" : "perspective",
                    drawn, vp.getGW()->primitives().size(), image.countNot(background));
      }
    }
    SetCOREInterface(nullptr);
  }
  std::fflush(stdout);
  return rc;
}

// The files of the render elements' images beside the beauty image, for the scene's element
// classes in order: a second element of a class adds its number.
std::vector<std::string> elementImagePaths(const std::vector<std::string>& classes, const std::string& beauty) {
  std::vector<std::string> paths;
  std::vector<std::pair<std::string, int>> seen;
  for (const std::string& c : classes) {
    int number = 1;
    for (auto& s : seen)
      if (s.first == c) number = ++s.second;
    if (number == 1) seen.emplace_back(c, 1);
    paths.push_back(lrender::elementImagePath(beauty, c, number));
  }
  return paths;
}

int render(int argc, char** argv) {
  lrender::SceneRenderOptions o;
  const char* out = nullptr;
  bool stats = false;
  std::vector<const char*> files;
  SeenOptions seen;
  for (int i = 0; i < argc; ++i) {
    const std::string name = optionName(argv[i]);
    const std::string a = name.empty() ? std::string(argv[i]) : name == "o" ? "-o" : "--" + name;
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    long long v = 0;
    if (!name.empty()) {
      const std::string repeated = seen.repeated(a, argv[i]);
      if (!repeated.empty()) return usage(repeated.c_str());
    }
    if (a == "-o") {
      if (!(out = value())) return usage("-o needs a file name");
    } else if (a == "--size") {
      long long w = 0, h = 0;
      if (!parseSize(value(), 1, 16384, &w, &h)) return usage("--size needs WxH, 1 to 16384 pixels a side");
      o.width = static_cast<int>(w);
      o.height = static_cast<int>(h);
    } else if (a == "--threads") {
      if (parseWholeNumber(value(), 10, 1, 1024, &v, kNoPlus) != NumberText::kOk)
        return usage("--threads needs 1 to 1024");
      o.threads = static_cast<int>(v);
    } else if (a == "--frame") {
      if (parseWholeNumber(value(), 10, -100000, 100000, &v, kNoPlus) != NumberText::kOk)
        return usage("--frame needs a whole frame number");
      o.time = static_cast<TimeValue>(v * 160);
    } else if (a == "--motion-blur") {
      o.motionBlur = true;
    } else if (a == "--geometry-samples") {
      if (parseWholeNumber(value(), 10, 1, 64, &v, kNoPlus) != NumberText::kOk)
        return usage("--geometry-samples needs 1 to 64");
      o.geometrySamples = static_cast<int>(v);
    } else if (a == "--pixel-samples") {
      if (parseWholeNumber(value(), 10, 1, 256, &v, kNoPlus) != NumberText::kOk)
        return usage("--pixel-samples needs 1 to 256");
      o.pixelSamples = static_cast<int>(v);
    } else if (a == "--memory-budget") {
      if (!parseBytes(value(), &o.memoryBudget)) return usage("--memory-budget needs a number of bytes");
    } else if (a == "--hostile") {
      o.hostile = true;
    } else if (a == "--stats") {
      stats = true;
    } else if (!name.empty()) {
      return usage(("unknown option '" + std::string(argv[i]) + "' for render").c_str());
    } else {
      files.push_back(argv[i]);
    }
  }
  if (!out) return usage("render needs -o <image.png>");
  if (files.empty()) return usage("render needs a scene file");
  SceneFileData scene;
  if (!readScene(files[0], &scene, true)) return 2;
  std::vector<FilePlace> inputs{placeOf(files[0], scene)};
  for (size_t k = 1; k < files.size(); ++k) inputs.push_back(FilePlace::of(files[k]));
  OutputFile output;
  if (!output.begin(out, inputs)) return 2;
  PluginLoader loader;
  if (!loadPlugins(loader, std::vector<std::string>(files.begin() + 1, files.end()))) return 2;
  IObjParam ip;
  SetCOREInterface(&ip);
  int rc = 0;
  std::string error;
  lrender::RgbImage image;
  lrender::SceneRenderStats st;
  std::vector<lrender::ElementImage> elements;
  std::vector<uint8_t> png;
  // Once the scene is loaded, before the render: the files the scene reads (an IES light's
  // profile) are inputs too, and the element images' files are targets as the image's is, none
  // of them an input or the file of another target.
  std::vector<std::unique_ptr<OutputFile>> elementOutputs;
  auto beginSceneTargets = [&]() {
    std::vector<FilePlace> sceneInputs = inputs;
    for (const FilePlace& place : placesOf(SceneFileNames(&ip))) sceneInputs.push_back(place);
    if (output.refuses(sceneInputs)) return false;
    std::vector<const OutputFile*> outputs{&output};
    for (const std::string& path : elementImagePaths(lrender::enabledElementClasses(&ip), out)) {
      elementOutputs.push_back(std::make_unique<OutputFile>());
      if (!elementOutputs.back()->begin(path, sceneInputs, outputs)) return false;
      outputs.push_back(elementOutputs.back().get());
    }
    return true;
  };
  auto writeAll = [&]() {
    if (elements.size() != elementOutputs.size()) {
      std::fprintf(stderr, "lumohost: the render gave %zu element images for %zu elements\n", elements.size(),
                   elementOutputs.size());
      return false;
    }
    if (!output.fill(png)) return false;
    std::vector<uint8_t> elementPng;
    for (size_t k = 0; k < elements.size(); ++k) {
      lrender::RgbImage rgb;
      rgb.width = elements[k].image.width;
      rgb.height = elements[k].image.height;
      lrender::elementToRgb(elements[k].image, rgb.rgb);
      if (!lrender::encodePng(rgb, &elementPng, &error)) {
        std::fprintf(stderr, "lumohost: %s\n", error.c_str());
        return false;
      }
      if (!elementOutputs[k]->fill(elementPng)) return false;
    }
    // Every file is written whole before any replaces its target, so a failure up to here leaves
    // them all as they were. The replacements come one after the other, the image's first: one
    // that fails then (a target made a folder while the render ran) comes after those before it,
    // which stay replaced, and the message names the images replaced and those left as they were.
    std::vector<OutputFile*> targets{&output};
    for (auto& e : elementOutputs) targets.push_back(e.get());
    for (size_t k = 0; k < targets.size(); ++k) {
      if (!targets[k]->commit()) {
        auto names = [&](size_t from, size_t to) {
          std::string list;
          for (size_t j = from; j < to; ++j) list += (j > from ? ", \"" : "\"") + targets[j]->name() + "\"";
          return list;
        };
        if (k > 0)
          std::fprintf(stderr, "lumohost: replaced before the failure: %s; left as they were: %s.\n",
                       names(0, k).c_str(), names(k, targets.size()).c_str());
        return false;
      }
      if (k == 0)
        std::printf("wrote %s (%dx%d)\n", out, image.width, image.height);
      else
        std::printf("wrote %s (%s, %dx%d)\n", targets[k]->name().c_str(), elements[k - 1].className.c_str(),
                    elements[k - 1].image.width, elements[k - 1].image.height);
    }
    return true;
  };
  if (!loadScene(&ip, files[0], scene)) {
    rc = 2;
  } else if (!beginSceneTargets()) {
    rc = 2;
  } else if (!lrender::renderScene(&ip, o, image, &st, &error, &elements) || !lrender::encodePng(image, &png, &error)) {
    std::fprintf(stderr, "lumohost: %s\n", error.c_str());
    rc = 2;
  } else if (!writeAll()) {
    rc = 2;
  } else {
    if (stats)
      std::printf("lights %d  instances %d  meshes %d  rays %lld  hits %lld  hair hits %lld  compile %.3f s  trace %.3f s  "
                  "rays/s %.0f  expansions %lld  collapses %lld  peak geometry bytes %lld\n",
                  st.lights, st.renderInstances, st.meshes, static_cast<long long>(st.rays),
                  static_cast<long long>(st.cameraHits), static_cast<long long>(st.hairHits), st.compileSeconds,
                  st.traceSeconds, st.raysPerSecond, static_cast<long long>(st.server.expansions),
                  static_cast<long long>(st.server.collapses), static_cast<long long>(st.server.peakReportedBytes));
  }
  SetCOREInterface(nullptr);
  std::fflush(stdout);
  return rc;
}

int sampleScene(int argc, char** argv) {
  const char* out = nullptr;
  const char* kind = nullptr;
  std::vector<std::string> plugins, profiles;
  SeenOptions seen;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-o") {
      const std::string repeated = seen.repeated(a, argv[i]);
      if (!repeated.empty()) return usage(repeated.c_str());
      if (i + 1 >= argc) return usage("-o needs a file name");
      out = argv[++i];
    } else if (a == "-ies") {
      if (i + 1 >= argc) return usage("-ies needs a profile file");
      profiles.push_back(argv[++i]);
    } else if (!kind) {
      kind = argv[i];
    } else {
      plugins.push_back(argv[i]);
    }
  }
  const bool ies = kind && !std::strcmp(kind, "ies-lights");
  const bool outdoor = kind && !std::strcmp(kind, "outdoor");
  if (!kind || (std::strcmp(kind, "furball") && std::strcmp(kind, "furball-moving") &&
                std::strcmp(kind, "furball-camera") && std::strcmp(kind, "furball-dome") &&
                std::strcmp(kind, "furball-matte") && !ies && !outdoor))
    return usage("sample-scene needs furball, furball-moving, furball-camera, furball-dome, furball-matte, ies-lights or outdoor");
  if (ies != !profiles.empty() || profiles.size() > 4)
    return usage(("-ies profiles go with ies-lights, which needs one to four (" + std::to_string(profiles.size()) +
                  " given)").c_str());
  if (!out) return usage("sample-scene needs -o <scene>");
  std::vector<FilePlace> inputs = placesOf(plugins);
  for (const FilePlace& place : placesOf(profiles)) inputs.push_back(place);
  OutputFile output;
  if (!output.begin(out, inputs)) return 2;
  // The scene names its profiles as they are given, and once loaded from its file looks for
  // them beside it first (beside the name and beside the file a link there leads to, where the
  // scene is written): a target that one of those names leads to from there would be the scene's
  // own profile.
  const std::string sceneFile = std::strchr(out, '/') ? std::string(out) : "./" + std::string(out);
  const std::string written = output.way().path();
  for (const std::string& profile : profiles) {
    for (const std::string& place : lumoSceneFilePlaces(profile, sceneFile, written)) {
      if (!output.place().sameAs(FilePlace::of(place))) continue;
      std::fprintf(stderr, "lumohost: Cannot write \"%s\": the scene would name it as its IES profile (\"%s\").\n",
                   out, profile.c_str());
      return 2;
    }
  }
  PluginLoader loader;
  if (!loadPlugins(loader, plugins)) return 2;
  IObjParam ip;
  SetCOREInterface(&ip);
  std::string error;
  std::vector<uint8_t> bytes;
  int rc = 0;
  if ((ies ? !buildIESLightScene(&ip, profiles, &error)
           : outdoor ? !buildOutdoorScene(&ip, &error)
                     : !buildFurBallScene(&ip, std::strcmp(kind, "furball-moving") == 0, &error)) ||
      (!std::strcmp(kind, "furball-camera") && !addPhysicalCamera(&ip, &error)) ||
      (!std::strcmp(kind, "furball-dome") && !addDomeCamera(&ip, &error)) ||
      (!std::strcmp(kind, "furball-matte") && !addMatteElement(&ip, &error)) ||
      SaveSceneToBuffer(&ip, bytes, &error) != IO_OK) {
    std::fprintf(stderr, "lumohost: %s\n", error.c_str());
    rc = 2;
  } else if (!output.write(bytes)) {
    rc = 2;
  } else {
    std::printf("wrote %s\n", out);
  }
  SetCOREInterface(nullptr);
  std::fflush(stdout);
  return rc;
}

}  // namespace

int run(int argc, char** argv) {
  if (argc < 2) return usage("no command given");
  const char* command = argv[1];
  if (!std::strcmp(command, "-h") || !std::strcmp(command, "--help") || !std::strcmp(command, "help")) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (!std::strcmp(command, "list")) return list(argc - 2, argv + 2);
  if (!std::strcmp(command, "view")) return view(argc - 2, argv + 2);
  if (!std::strcmp(command, "render")) return render(argc - 2, argv + 2);
  if (!std::strcmp(command, "sample-scene")) return sampleScene(argc - 2, argv + 2);
  return usage((std::string("unknown command '") + command + "'").c_str());
}
