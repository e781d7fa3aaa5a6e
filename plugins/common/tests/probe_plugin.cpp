// A plug-in with no classes, only the frame and a string table whose texts carry the probe's
// name, so that a test can tell two loaded probes apart.
#include <iterator>

#include "plugins/common/frame.h"

namespace {

const LumoStringEntry kStrings[] = {
    {1, "Frame probe " LUMO_PROBE_NAME},
    {2, "second string of " LUMO_PROBE_NAME},
};
LumoStringTableRegistration stringTable(kStrings, std::size(kStrings));

}  // namespace

LUMO_PLUGIN_EXPORT int LibNumberClasses() { return 0; }
LUMO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int) { return nullptr; }
