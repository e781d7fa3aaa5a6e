// The entry points every host plug-in exports, and the SDK version word the host accepts.
// Shared by the plug-ins (which define them) and the loader (which looks them up by name).
#pragma once

#include "platform/win32/win32.h"

class ClassDesc;

// The version word of plug-ins built for this host's SDK; LibVersion must answer it.
constexpr ULONG kLumoPluginSdkVersion = 0x2A941800u;

// Marks a plug-in's entry points: the only symbols a plug-in exports.
#define LUMO_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// Signatures of the exports, as the loader calls them.
typedef BOOL (*LumoDllMainFn)(HINSTANCE module, DWORD reason, LPVOID reserved);
typedef const char* (*LumoLibDescriptionFn)();
typedef int (*LumoLibNumberClassesFn)();
typedef ClassDesc* (*LumoLibClassDescFn)(int i);
typedef ULONG (*LumoLibVersionFn)();
typedef ULONG (*LumoCanAutoDeferFn)();
