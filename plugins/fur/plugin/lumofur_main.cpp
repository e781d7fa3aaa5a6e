// The fur plug-in's class list (the frame supplies DllMain, LibDescription and LibVersion).
#include "plugins/common/frame.h"
#include "plugins/fur/plugin/lumofur_classdesc.h"

LUMO_PLUGIN_EXPORT int LibNumberClasses() { return 1; }

LUMO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) { return i == 0 ? lumoFurClassDesc() : nullptr; }
