// The fur plug-in's string table, registered under the module's own handle while it is loaded.
#include <iterator>

#include "platform/win32/user32.h"
#include "plugins/fur/plugin/lumofur_strings.h"

namespace {

// Each entry pairs a resource id with its text. fur_plugin_test expects ids 1 to 43 to give
// exactly these strings, and ids outside that run, such as 0 and 44, to give no text. A changed
// string therefore has to change in that test as well.
const LumoStringEntry kStrings[] = {
    {IDS_LIBDESCRIPTION, "Fur plug-in for Lumo"},
    {IDS_PARAMETERS, "Parameters"},
    {IDS_SOURCENODE, "sourceNode"},
    {IDS_NUMKNOTS, "numKnots"},
    {IDS_NUMSIDES, "numSides"},
    {IDS_THICKNESS, "radius"},
    {IDS_GRAVITY, "gravity"},
    {IDS_LENGTH, "length"},
    {IDS_LENGTHVAR, "lengthVar"},
    {IDS_DISTRIBUTION, "distribution"},
    {IDS_PERFACE, "perFace"},
    {IDS_PERAREA, "perArea"},
    {IDS_THICKNESSVAR, "thicknessVar"},
    {IDS_GRAVITYVAR, "gravityVar"},
    {IDS_DIRECTIONVAR, "directionVar"},
    {IDS_PLACEMENT, "placement"},
    {IDS_MATERIALID, "materialID"},
    {IDS_REFERENCEFRAME, "referenceFrame"},
    {IDS_GENERATEWCOORD, "generateWcoord"},
    {IDS_WCHANNEL, "wChannel"},
    {IDS_FLATNORMALS, "flatNormals"},
    {IDS_MAPS, "Maps"},
    {IDS_MAP_LENGTH_ON, "map_length_on"},
    {IDS_MAP_LENGTH, "map_length"},
    {IDS_MAP_DIRECTION_ON, "map_direction_on"},
    {IDS_MAP_DIRECTION, "map_direction"},
    {IDS_MAP_BEND_ON, "map_bend_on"},
    {IDS_MAP_BEND, "map_bend"},
    {IDS_BEND, "bend"},
    {IDS_MAP_GRAVITY_ON, "map_gravity_on"},
    {IDS_MAP_GRAVITY, "map_gravity"},
    {IDS_MAP_BASE_CHAN, "map_base_chan"},
    {IDS_MAP_DENSITY_ON, "map_density_on"},
    {IDS_MAP_DENSITY, "map_density"},
    {IDS_MAP_THICKNESS_ON, "map_thickness_on"},
    {IDS_MAP_THICKNESS, "map_thickness"},
    {IDS_VIEWPORT_DISPLAY, "Viewport display"},
    {IDS_VIEWPORT_PREVIEW, "viewport_preview"},
    // The display name of viewport_maxHairs, kept exactly as users have always seen it.
    {IDS_VIEWPORT_MAXHAIRS, "iewport_maxHairs"},
    {IDS_VIEWPORT_AUTOUPDATE, "viewport_autoUpdate"},
    {IDS_MAP_INITIALDIRECTION_ON, "map_initialDirection_on"},
    {IDS_MAP_INITIALDIRECTION, "map_initialDirection"},
    {IDS_TAPER, "taper"},
};

// This is a namespace-scope object, so its construction when the module loads is what registers
// the table. std::size counts the rows at compile time, so adding a row needs no separate count.
LumoStringTableRegistration stringTable(kStrings, std::size(kStrings));

}  // namespace
