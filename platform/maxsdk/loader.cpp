#include "platform/maxsdk/loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>

#include "platform/maxsdk/classdesc.h"
#include "platform/win32/user32.h"

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// How the SDK reads a class's strings (rollup titles): straight from its module's table.
const char* findString(HINSTANCE module, int id) {
  return id < 0 ? nullptr : lumoFindString(module, static_cast<UINT>(id));
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

PluginLoader::PluginLoader(ClassDirectory& directory) : dir(directory) {
  lumoSetStringLookup(findString);
}
PluginLoader::PluginLoader() : PluginLoader(ClassDirectory::Get()) {}
PluginLoader::~PluginLoader() { unloadAll(); }

LoadedPlugin* PluginLoader::load(const std::string& path, std::string* error) {
  const char* name = path.c_str();
  struct stat st;
  if (path.empty() || stat(name, &st) != 0) {
    setError(error, format("cannot find the plug-in '%s'", name));
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    setError(error, format("'%s' is not a file", name));
    return nullptr;
  }
  // A name without a slash would make dlopen search the library path instead of opening the
  // file that was checked above.
  std::string openName = path.find('/') == std::string::npos ? "./" + path : path;

  auto p = std::make_unique<LoadedPlugin>();
  p->path = path;
  p->dl = dlopen(openName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!p->dl) {
    const char* why = dlerror();
    setError(error, format("cannot load '%s': %s", name, why ? why : "unknown error"));
    return nullptr;
  }
  for (const auto& other : loaded) {
    if (other->dl == p->dl) {
      dlclose(p->dl);
      setError(error, format("'%s' is already loaded (as '%s')", name, other->path.c_str()));
      return nullptr;
    }
  }

  auto find = [&](const char* symbol) { return dlsym(p->dl, symbol); };
  p->dllMain = reinterpret_cast<LumoDllMainFn>(find("DllMain"));
  auto libDescription = reinterpret_cast<LumoLibDescriptionFn>(find("LibDescription"));
  auto libNumberClasses = reinterpret_cast<LumoLibNumberClassesFn>(find("LibNumberClasses"));
  auto libClassDesc = reinterpret_cast<LumoLibClassDescFn>(find("LibClassDesc"));
  auto libVersion = reinterpret_cast<LumoLibVersionFn>(find("LibVersion"));
  auto canAutoDefer = reinterpret_cast<LumoCanAutoDeferFn>(find("CanAutoDefer"));
  const char* missing = !p->dllMain           ? "DllMain"
                        : !libDescription     ? "LibDescription"
                        : !libNumberClasses   ? "LibNumberClasses"
                        : !libClassDesc       ? "LibClassDesc"
                        : !libVersion         ? "LibVersion"
                                              : nullptr;
  if (missing) {
    dlclose(p->dl);
    setError(error, format("'%s' is not a plug-in: it does not export %s", name, missing));
    return nullptr;
  }

  p->module = lumoModuleOf(reinterpret_cast<const void*>(p->dllMain));
  ++attaches;
  if (!p->dllMain(p->module, DLL_PROCESS_ATTACH, nullptr)) {
    // As on Windows, a refused attach is followed by the detach before the module goes.
    close(*p, true);
    setError(error, format("'%s' refused to start (its DllMain answered 0)", name));
    return nullptr;
  }

  p->version = libVersion();
  if (p->version != kLumoPluginSdkVersion) {
    close(*p, true);
    setError(error, format("'%s' was built for SDK version 0x%08X; this host loads 0x%08X", name,
                           static_cast<unsigned>(p->version),
                           static_cast<unsigned>(kLumoPluginSdkVersion)));
    return nullptr;
  }

  if (const char* d = libDescription()) p->description = d;  // copied before anything else asks
  if (canAutoDefer) {
    p->hasCanAutoDefer = true;
    p->canAutoDefer = canAutoDefer();
  }

  const int n = libNumberClasses();
  if (n < 0) {
    close(*p, true);
    setError(error, format("'%s' gives a negative number of classes (%d)", name, n));
    return nullptr;
  }
  for (int i = 0; i < n; ++i) {
    ClassDesc* cd = libClassDesc(i);
    if (!cd) {
      close(*p, true);
      setError(error, format("'%s' gives no class descriptor for class %d of %d", name, i, n));
      return nullptr;
    }
    if (!dir.Add(cd)) {
      // The message reads the descriptor, so it is made before the module goes.
      const Class_ID id = cd->ClassID();
      const SClass_ID sclass = cd->SuperClassID();
      ClassDesc* other = dir.Find(sclass, id);
      std::string owner;
      for (const auto& q : loaded)
        for (ClassDesc* c : q->classes)
          if (c == other) owner = q->path;
      const char* className = cd->ClassName();
      std::string message = format(
          "'%s': class %s (super class 0x%X, class id 0x%08X, 0x%08X) is already listed%s%s", name,
          className ? className : "(unnamed)", static_cast<unsigned>(sclass),
          static_cast<unsigned>(id.PartA()), static_cast<unsigned>(id.PartB()),
          owner.empty() ? "" : " by ", owner.c_str());
      close(*p, true);
      setError(error, std::move(message));
      return nullptr;
    }
    p->classes.push_back(cd);
  }
  loaded.push_back(std::move(p));
  return loaded.back().get();
}

void PluginLoader::close(LoadedPlugin& p, bool detach) {
  for (ClassDesc* cd : p.classes) dir.Remove(cd);
  p.classes.clear();
  if (detach) {
    ++detaches;
    p.dllMain(p.module, DLL_PROCESS_DETACH, nullptr);
  }
  dlclose(p.dl);
  p.dl = nullptr;
}

bool PluginLoader::unload(LoadedPlugin* plugin) {
  for (auto it = loaded.begin(); it != loaded.end(); ++it) {
    if (it->get() != plugin) continue;
    close(*plugin, true);
    loaded.erase(it);
    return true;
  }
  return false;
}

void PluginLoader::unloadAll() {
  while (!loaded.empty()) {
    close(*loaded.back(), true);
    loaded.pop_back();
  }
}
