// Fuzzes the scene-file reader: any bytes loaded as a scene, as lumohost loads one (the scene is
// the host's interface), with the SDK's own classes, the tests' classes and every plug-in's
// classes (fur, both cameras, IES light, sun and sky, multi-matte) in the class directory, so
// that the plug-ins' own chunks, parameter blocks and post-load work are reached. A scene that
// loads is evaluated and drawn as lumohost view draws it (the parameters reach the objects'
// display), its file names are listed as lumohost checks its targets against them, and it is
// saved and loaded again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/maxsdk/loader.h"
#include "platform/maxsdk/max.h"
#include "platform/maxsdk/tests/test_classes.h"

namespace {
// The plug-ins of this build (LUMO_PLUGIN_DIR names another folder), loaded to the end.
PluginLoader* plugins = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sdktest::Register();
  const char* dir = std::getenv("LUMO_PLUGIN_DIR");
  if (!dir) dir = LUMO_FUZZ_PLUGIN_DIR;
  plugins = new PluginLoader();
  for (const char* name : {"lumofur2009.so", "lumophysicalcamera2009.so", "lumodomecamera2009.so",
                           "lumoieslight2009.so", "lumosky2009.so", "chanmatte2009.so"}) {
    std::string error;
    if (!plugins->load(std::string(dir) + "/" + name, &error)) {
      std::fprintf(stderr, "scene fuzzer: %s\n", error.c_str());
      std::exit(1);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IObjParam ip;
  SetCOREInterface(&ip);
  if (LoadSceneFromBuffer(&ip, data, size) != IO_OK) return 0;
  ViewExp vp{64, 48};
  vp.SetPerspective(ViewExp::LookAt(Point3(50, -90, 60), Point3(0, 0, 0)), 0.785f);
  for (INode* n : ip.AllNodes()) {
    ObjectState os = n->EvalWorldState(160);
    (void)os.Validity(160);
    Matrix3 tm = n->GetObjectTM(80);
    if (Object* obj = n->GetObjectRef()) {
      Box3 box;
      obj->GetDeformBBox(80, box, &tm);
      vp.DisplayNode(80, n);
    }
  }
  for (const std::string& name : SceneFileNames(&ip))
    if (name.empty()) std::abort();  // only names that are there
  std::vector<uint8_t> again;
  if (SaveSceneToBuffer(&ip, again) == IO_OK) {
    IObjParam back;
    SetCOREInterface(&back);
    LoadSceneFromBuffer(&back, again.data(), again.size());
  }
  return 0;
}
