// The module frame compiled into every host plug-in: the module's own state (its handle, the
// controls flag and the text buffer of string lookups), GetString, and the standard DLL entry.
//
// Each plug-in compiles these sources itself (the lumo_plugin_frame and lumo_plugin_entry
// targets carry sources, not objects) and everything here is hidden, so two plug-ins loaded
// into one process never share this state: each has its own handle, flag and buffer.
//
// A plug-in links lumo_plugin_entry for the standard DllMain, LibDescription (string 1) and
// LibVersion and defines LibNumberClasses and LibClassDesc itself with LUMO_PLUGIN_EXPORT. One
// whose description is not string 1 links lumo_plugin_dll_entry (DllMain and LibVersion) and
// defines LibDescription as well. A plug-in whose DLL entry behaves differently links
// lumo_plugin_frame only and writes its own.
#pragma once

#include "platform/maxsdk/plugin_exports.h"
#include "platform/win32/user32.h"

#pragma GCC visibility push(hidden)

namespace lumoframe {

// Size of the module's text buffer, the terminating zero included.
constexpr int kStringBufferSize = 256;

struct ModuleState {
  HINSTANCE hInstance = nullptr;  // as given to DllMain; null until its first call
  bool controlsInit = false;      // the host's and the common controls are initialised
  char text[kStringBufferSize] = {};  // shared by every GetString call of the module
};

// This module's state.
ModuleState& moduleState();

// The standard DLL entry: stores the handle on every call, whatever the reason; on the first
// call only, sets the controls flag, then initialises the host's custom controls for the module
// and then the common controls. Returns TRUE.
BOOL standardDllMain(HINSTANCE module, DWORD reason);

}  // namespace lumoframe

// String `id` of this module's string table, in the module's one text buffer; null while the
// module handle is unset or when the table has no such string.
//
// Every call overwrites the buffer: the text is valid until the next call, so callers that
// keep it copy it at once. The buffer is unguarded and belongs to the host's user-interface
// thread: render-side code (anything a render thread can reach) must not call GetString.
const char* GetString(int id);

#pragma GCC visibility pop
