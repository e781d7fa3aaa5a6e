// The dome camera plug-in's exports beside the frame's standard DLL entry.
#include "plugins/cameras/dome/plugin/lumodome_classdesc.h"
#include "plugins/common/frame.h"

LUMO_PLUGIN_EXPORT const char* LibDescription() { return "Lumo SDK LumoDomeCamera example"; }

LUMO_PLUGIN_EXPORT int LibNumberClasses() { return 1; }

LUMO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) { return i == 0 ? lumodome::lumoDomeClassDesc() : nullptr; }
