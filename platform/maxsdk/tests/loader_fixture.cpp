// A small host plug-in for loader_test, in two builds:
//   loader_plain                       one class (0x7e58, 1), "Plain probe";
//   loader_beside (LUMO_FIXTURE_BESIDE) one class (0x7e58, 2) named by the library it needs,
//                                      libloader_neighbour.so, which its runpath ($ORIGIN only)
//                                      finds beside it.
// Both export two calls for the tests: the name the dynamic loader knows the plug-in's file by
// (dladdr), and whether a library beside it opens through "$ORIGIN/<leaf>".
#include <dlfcn.h>

#include <string>

#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/plugin_exports.h"

#ifdef LUMO_FIXTURE_BESIDE
extern "C" const char* lumoNeighbourWord();
#endif

namespace {

class FixtureDesc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return nullptr; }
#ifdef LUMO_FIXTURE_BESIDE
  const char* ClassName() override { return lumoNeighbourWord(); }
  Class_ID ClassID() override { return Class_ID(0x7e58, 2); }
#else
  const char* ClassName() override { return "Plain probe"; }
  Class_ID ClassID() override { return Class_ID(0x7e58, 1); }
#endif
  SClass_ID SuperClassID() override { return 0x10; }
  const char* Category() override { return "Loader tests"; }
} fixtureDesc;

}  // namespace

LUMO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
LUMO_PLUGIN_EXPORT const char* LibDescription() { return "loader fixture"; }
LUMO_PLUGIN_EXPORT int LibNumberClasses() { return 1; }
LUMO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) { return i == 0 ? &fixtureDesc : nullptr; }
LUMO_PLUGIN_EXPORT ULONG LibVersion() { return kLumoPluginSdkVersion; }

// The file this plug-in was mapped from, as the dynamic loader names it.
LUMO_PLUGIN_EXPORT const char* LumoFixtureFile() {
  Dl_info info;
  return dladdr(reinterpret_cast<const void*>(&LumoFixtureFile), &info) && info.dli_fname ? info.dli_fname : "";
}

// Does "$ORIGIN/<leaf>" open, as this plug-in asks for it?
LUMO_PLUGIN_EXPORT int LumoFixtureOpensBeside(const char* leaf) {
  void* dl = dlopen(("$ORIGIN/" + std::string(leaf)).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) return 0;
  dlclose(dl);
  return 1;
}
