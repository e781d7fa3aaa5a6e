// Loading host plug-ins. A plug-in is a shared library that exports only its entry points
// (DllMain, LibDescription, LibNumberClasses, LibClassDesc, LibVersion, and optionally
// CanAutoDefer). Its name is walked once (base/file_way.h, for reading) and the file opened; its
// ELF headers are checked on that open file. The dynamic loader then maps it by the real path the
// walk reached (every link resolved), with dlopen(RTLD_NOW | RTLD_LOCAL) so that nothing of one
// plug-in binds to another: by that name the plug-in finds the libraries beside it ($ORIGIN) and
// knows its own file (dladdr). A real path holding the dynamic loader's own tokens ($ORIGIN, $LIB,
// $PLATFORM, also in braces), which it would replace, is spelled through a descriptor instead:
// /proc/self/fd/<folder>/<leaf>, the folder the walk reached held open while the plug-in is
// loaded, or /proc/self/fd/<file> where the leaf itself holds one. What was mapped is checked to
// be the file judged (device and inode, as the kernel lists this process's mappings); another file
// is unloaded and refused. The loader attaches the plug-in (DllMain), checks its SDK version word
// and lists its classes in the class directory under (super class id, class id). Unloading takes
// the classes out of the directory, detaches the plug-in (DllMain) and closes it.
//
// The loader runs on the host's user-interface thread; it takes no lock.
#pragma once

#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "base/file_way.h"
#include "platform/maxsdk/max_types.h"
#include "platform/maxsdk/plugin_exports.h"

class ClassDirectory;

// What a class descriptor answered about itself when its plug-in was loaded.
struct LoadedClass {
  std::string name;       // ClassName ("" when it answers null)
  SClass_ID superClass = 0;
  Class_ID id;
  std::string category;   // Category ("" when it answers null)
  bool isPublic = false;
};

struct LoadedPlugin {
  std::string path;         // as given to load
  HINSTANCE module = nullptr;  // the handle given to DllMain: the module's load base
  std::string description;  // LibDescription, copied at load ("" when it answers null)
  ULONG version = 0;        // LibVersion
  bool hasCanAutoDefer = false;
  ULONG canAutoDefer = 0;   // CanAutoDefer, when exported
  std::vector<ClassDesc*> classes;  // LibClassDesc(0 .. LibNumberClasses - 1)
  std::vector<LoadedClass> classInfo;  // what each of them answered, in the same order

 private:
  friend class PluginLoader;
  void* dl = nullptr;
  // The name the dynamic loader was given, and the descriptor it goes through where it is spelled
  // through one (/proc/self/fd/N...): kept open while the library is mapped, so that the name and
  // the plug-in's $ORIGIN keep leading where they led.
  std::string given;
  Fd through;
  LumoDllMainFn dllMain = nullptr;
};

// For tests: called once a plug-in's file is open and its headers checked (whether they pass or
// not), before it is mapped or refused, with the name it was loaded by (so that a test can put
// another file at that name right then).
extern std::function<void(const std::string& path)> pluginChecked;

class PluginLoader {
 public:
  // Lists classes in `directory` (normally ClassDirectory::Get()) and lets the SDK read the
  // plug-ins' string tables (lumoSetStringLookup).
  explicit PluginLoader(ClassDirectory& directory);
  PluginLoader();
  // Unloads every plug-in still loaded, the last loaded first.
  ~PluginLoader();
  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  // Loads one plug-in. On failure returns null, leaves nothing loaded or listed and, when
  // error is given, says why: a missing file, a file that is no shared library (or one cut
  // short, or built for another machine: the ELF headers are checked against the file before
  // it is mapped), another file put at its name while it was loaded, another file already
  // loaded by its real name, a missing export, a wrong SDK version word, a refusing DllMain, an
  // entry point or class descriptor that throws, a missing class descriptor, a class already
  // listed, or the same plug-in loaded twice.
  LoadedPlugin* load(const std::string& path, std::string* error = nullptr);
  // Unloads a plug-in of this loader; false when it is not one.
  bool unload(LoadedPlugin* plugin);
  void unloadAll();

  const std::vector<std::unique_ptr<LoadedPlugin>>& plugins() const { return loaded; }
  // DllMain calls this loader made, by reason.
  int attachCalls() const { return attaches; }
  int detachCalls() const { return detaches; }

 private:
  void close(LoadedPlugin& p, bool detach);
  ClassDirectory& dir;
  std::vector<std::unique_ptr<LoadedPlugin>> loaded;
  int attaches = 0, detaches = 0;
};
