#include "platform/maxsdk/lumohost/lumohost.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/loader.h"

namespace {

const char kUsage[] =
    "usage: lumohost list <plugin.so>...\n"
    "  list   load the plug-ins and print each one's description, SDK version and classes\n";

int usage(const char* problem) {
  std::fprintf(stderr, "lumohost: %s\n%s", problem, kUsage);
  return 1;
}

const char* text(const char* s) { return s ? s : ""; }

void printPlugin(const LoadedPlugin& p) {
  std::printf("%s\n", p.path.c_str());
  std::printf("  description: %s\n", p.description.empty() ? "(none)" : p.description.c_str());
  std::printf("  version: 0x%08X\n", static_cast<unsigned>(p.version));
  if (p.hasCanAutoDefer) std::printf("  can auto-defer: %u\n", static_cast<unsigned>(p.canAutoDefer));
  std::printf("  classes: %zu\n", p.classes.size());
  for (ClassDesc* cd : p.classes) {
    Class_ID id = cd->ClassID();
    std::printf("    %s  super class 0x%X  class id (0x%08X, 0x%08X)  category \"%s\"%s\n",
                text(cd->ClassName()), static_cast<unsigned>(cd->SuperClassID()),
                static_cast<unsigned>(id.PartA()), static_cast<unsigned>(id.PartB()),
                text(cd->Category()), cd->IsPublic() ? "" : "  (not public)");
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

}  // namespace

int run(int argc, char** argv) {
  if (argc < 2) return usage("no command given");
  const char* command = argv[1];
  if (!std::strcmp(command, "-h") || !std::strcmp(command, "--help") || !std::strcmp(command, "help")) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (!std::strcmp(command, "list")) return list(argc - 2, argv + 2);
  return usage((std::string("unknown command '") + command + "'").c_str());
}
