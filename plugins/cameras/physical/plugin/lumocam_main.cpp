// The physical camera plug-in's exports beside the frame's standard DLL entry. String 1 of its
// table is a rollup title, so the library description is a text of its own.
#include "plugins/cameras/physical/plugin/lumocam_classdesc.h"
#include "plugins/common/frame.h"

LUMO_PLUGIN_EXPORT const char* LibDescription() { return "Lumo SDK LumoPhysicalCamera example"; }

LUMO_PLUGIN_EXPORT int LibNumberClasses() { return 1; }

LUMO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) { return i == 0 ? lumoCamClassDesc() : nullptr; }
