// The daylight plug-in's exports beside the frame's standard DLL entry: the sun light and the
// sky texture, and the module's string table.
#include <iterator>

#include "plugins/common/frame.h"
#include "plugins/lights/sky/plugin/lumosky.h"
#include "plugins/lights/sky/plugin/lumosun_classdesc.h"

namespace {

const LumoStringEntry kStrings[] = {
    {1, "LumoSky parameters"}, {2, "sun light"},         {3, "sun turbidity"}, {4, "enabled"},
    {5, "specify sun node"},   {6, "sun ozone"},         {7, "sun water"},     {8, "legacy model"},
};
LumoStringTableRegistration stringTable(kStrings, std::size(kStrings));

}  // namespace

LUMO_PLUGIN_EXPORT const char* LibDescription() { return "Lumo physical sky"; }

LUMO_PLUGIN_EXPORT int LibNumberClasses() { return 2; }

LUMO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) {
  switch (i) {
    case 0:
      return lumoSunClassDesc();
    case 1:
      return lumoSkyClassDesc();
    default:
      return nullptr;
  }
}
