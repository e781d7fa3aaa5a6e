// The module side of our Win32 layer: module handles, per-module string tables, the DLL entry
// reasons and the common-controls initialisation. Unlike the file layer (lumo_win32, compiled
// into every module) this part is one shared library (lumo_user32), so that the host and every
// plug-in loaded into the process see the same table of string tables, as they would see one
// user32.dll on Windows.
//
// A module handle is the load base of the module (the address its ELF image starts at), as
// dladdr reports it. Each plug-in registers its string table under its own handle from a static
// initialiser and removes it from the matching static destructor (see LumoStringTableRegistration).
#pragma once

#include <cstddef>

#include "platform/win32/win32.h"

// Reasons passed to a module's DllMain.
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

// One string of a module's string table.
struct LumoStringEntry {
  UINT id;
  const char* text;
};

// Copies string `id` of `module`'s table into buffer (at most bufferMax - 1 characters and a
// terminating zero) and returns the number of characters copied. Returns 0 (buffer untouched)
// when module is null, has no table, the table has no such string, buffer is null or bufferMax
// is below 1. An empty string answers 0 as well, as on Windows.
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int bufferMax);

// The text of string `id` of `module`'s table itself (no copy): valid while the module stays
// loaded. Null where LoadStringA would answer 0.
const char* lumoFindString(HINSTANCE module, UINT id);

// Registers (or replaces) the string table of `module`. The entries are not copied: they must
// live until lumoUnregisterStringTable, normally static data of the module itself.
void lumoRegisterStringTable(HINSTANCE module, const LumoStringEntry* entries, size_t count);
void lumoUnregisterStringTable(HINSTANCE module);

// The handle of the module whose image holds `address` (its load base), or null when the
// address belongs to no loaded module.
HINSTANCE lumoModuleOf(const void* address);

// A static object of a module that registers the module's table under the module's own
// handle at load and removes it at unload. Declare one per module, at namespace scope, with
// internal linkage:  static LumoStringTableRegistration strings(kTable, std::size(kTable));
class LumoStringTableRegistration {
 public:
  LumoStringTableRegistration(const LumoStringEntry* entries, size_t count);
  ~LumoStringTableRegistration();
  LumoStringTableRegistration(const LumoStringTableRegistration&) = delete;
  LumoStringTableRegistration& operator=(const LumoStringTableRegistration&) = delete;
  HINSTANCE module() const { return module_; }

 private:
  HINSTANCE module_;
};

// The Windows common controls. There are no windows here: the call only counts, so that tests
// can see who initialised them.
void InitCommonControls();
int lumoCommonControlsInitCount();
