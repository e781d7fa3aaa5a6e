// The IES light plug-in's exports beside the frame's standard DLL entry.
#include "plugins/common/frame.h"
#include "plugins/lights/plugin/ies_light_object.h"

LUMO_PLUGIN_EXPORT const char* LibDescription() { return "Lumo IES light"; }

LUMO_PLUGIN_EXPORT int LibNumberClasses() { return 1; }

LUMO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) { return i == 0 ? lumoIESClassDesc() : nullptr; }
