// The fur object's three parameter blocks: block and parameter ids (stored in scenes), the
// rollup control ids, the FurParams snapshot and the enable rules of the "Parameters" rollup.
#pragma once

#include "platform/maxsdk/iparamb2.h"

class Texmap;

// Block ids; each block's reference index in the fur object equals its id.
enum LumoFurBlockId : BlockID {
  lumofur_params = 0,   // "LumoFurParams"
  lumofur_maps = 1,     // "LumoFurMaps"
  lumofur_display = 2,  // "LumoFurDisplay"
};

// Parameter ids, unique across the three blocks.
enum LumoFurParamId : ParamID {
  // Block 0.
  pb_sourceNode = 0,
  pb_numSides = 1,
  pb_numKnots = 2,
  pb_thickness = 3,
  pb_gravity = 4,
  pb_length = 5,
  pb_lengthVar = 6,
  pb_distribution = 7,
  pb_perFace = 8,
  pb_perArea = 9,
  pb_thicknessVar = 10,
  pb_gravityVar = 11,
  pb_directionVar = 12,
  pb_placement = 13,
  pb_materialID = 14,
  pb_referenceFrame = 15,
  pb_generateWcoord = 16,
  pb_wChannel = 17,
  pb_flatNormals = 18,
  pb_bend = 25,
  pb_taper = 38,
  // Block 1.
  pb_map_length_on = 19,
  pb_map_length = 20,
  pb_map_direction_on = 21,
  pb_map_direction = 22,
  pb_map_bend_on = 23,
  pb_map_bend = 24,
  pb_map_gravity_on = 26,
  pb_map_gravity = 27,
  pb_map_base_chan = 28,
  pb_map_density_on = 29,
  pb_map_density = 30,
  pb_map_thickness_on = 31,
  pb_map_thickness = 32,
  pb_map_initialDirection_on = 36,
  pb_map_initialDirection = 37,
  // Block 2.
  pb_viewport_preview = 33,
  pb_viewport_maxHairs = 34,
  pb_viewport_autoUpdate = 35,
};

// Dialog templates of the three rollups.
enum LumoFurDialogId {
  IDD_LUMOFUR_PARAMS = 101,
  IDD_LUMOFUR_MAPS = 102,
  IDD_LUMOFUR_DISPLAY = 103,
};

// Control ids of the rollups (the ids of "Maps" and "Viewport display" overlap some of
// "Parameters": each template is its own name space).
enum LumoFurControlId {
  IDC_STATIC = -1,
  // "Parameters".
  IDC_LENGTH_EDIT = 1000, IDC_LENGTH_SPIN = 1001,
  IDC_THICKNESS_EDIT = 1002, IDC_THICKNESS_SPIN = 1003,
  IDC_LENGTHVAR_EDIT = 1004, IDC_LENGTHVAR_SPIN = 1005,
  IDC_GRAVITY_EDIT = 1006, IDC_GRAVITY_SPIN = 1007,
  IDC_NUMSIDES_EDIT = 1008, IDC_NUMSIDES_SPIN = 1009,
  IDC_NUMKNOTS_EDIT = 1010, IDC_NUMKNOTS_SPIN = 1011,
  IDC_PERFACE_RADIO = 1012, IDC_PERAREA_RADIO = 1013,
  IDC_PERFACE_EDIT = 1014, IDC_PERFACE_SPIN = 1015,
  IDC_PERAREA_EDIT = 1016, IDC_PERAREA_SPIN = 1017,
  IDC_SOURCENODE_PICK = 1018,
  IDC_THICKNESSVAR_EDIT = 1019, IDC_THICKNESSVAR_SPIN = 1020,
  IDC_DIRECTIONVAR_EDIT = 1021, IDC_DIRECTIONVAR_SPIN = 1022,
  IDC_GRAVITYVAR_EDIT = 1023, IDC_GRAVITYVAR_SPIN = 1024,
  IDC_PLACE_ALL_RADIO = 1025, IDC_PLACE_SELECTED_RADIO = 1026, IDC_PLACE_MTLID_RADIO = 1027,
  IDC_MATERIALID_EDIT = 1028, IDC_MATERIALID_SPIN = 1029,
  IDC_REFFRAME_EDIT = 1030, IDC_REFFRAME_SPIN = 1031,
  IDC_REFFRAME_LABEL = 1032,
  IDC_GENERATEW_CHECK = 1033,
  IDC_WCHANNEL_EDIT = 1034, IDC_WCHANNEL_SPIN = 1035,
  IDC_WCHANNEL_LABEL = 1036,
  IDC_FLATNORMALS_CHECK = 1037,
  IDC_BEND_EDIT = 1038, IDC_BEND_SPIN = 1039,
  IDC_TAPER_EDIT = 1040, IDC_TAPER_SPIN = 1041,
  // "Maps".
  IDC_MAP_LENGTH_CHECK = 1038, IDC_MAP_LENGTH_BUTTON = 1039,
  IDC_MAP_DIRECTION_CHECK = 1040, IDC_MAP_DIRECTION_BUTTON = 1041,
  IDC_MAP_BEND_CHECK = 1042, IDC_MAP_BEND_BUTTON = 1043,
  IDC_MAP_GRAVITY_CHECK = 1044, IDC_MAP_GRAVITY_BUTTON = 1045,
  IDC_MAP_BASECHAN_EDIT = 1046, IDC_MAP_BASECHAN_SPIN = 1047,
  IDC_MAP_DENSITY_CHECK = 1048, IDC_MAP_DENSITY_BUTTON = 1049,
  IDC_MAP_THICKNESS_CHECK = 1050, IDC_MAP_THICKNESS_BUTTON = 1051,
  IDC_MAP_INITIALDIR_CHECK = 1052, IDC_MAP_INITIALDIR_BUTTON = 1053,
  // "Viewport display".
  IDC_PREVIEW_CHECK = 1048,
  IDC_AUTOUPDATE_CHECK = 1049,
  IDC_MAXHAIRS_EDIT = 1050, IDC_MAXHAIRS_SPIN = 1051,
  IDC_MANUAL_UPDATE = 1052,
};

// One evaluation of the three blocks at a time, for the strand generator, the render
// primitives and the viewport preview. It borrows the texmaps and the face-area table and
// frees nothing. A map whose switch is off is null here.
struct FurParams {
  int numSides = 0;
  int numKnots = 0;
  float thickness = 0.0f;
  Point3 gravity;  // (0, 0, gravity)
  float length = 0.0f;
  float bend = 0.0f;
  float taper = 0.0f;
  int distribution = 0;
  int perFace = 0;
  float perArea = 0.0f;
  float lengthVar = 0.0f;
  float thicknessVar = 0.0f;
  float gravityVar = 0.0f;
  float directionVar = 0.0f;
  int flatNormals = 0;
  int placement = 0;
  int materialID = 0;  // zero-based: the rollup's material id minus 1
  int numFaceAreas = 0;
  const float* faceAreas = nullptr;
  Texmap* map_length = nullptr;
  int map_base_chan = 0;
  Texmap* map_direction = nullptr;
  Texmap* map_initialDirection = nullptr;
  Texmap* map_bend = nullptr;
  Texmap* map_gravity = nullptr;
  Texmap* map_density = nullptr;
  Texmap* map_thickness = nullptr;
};

// Enables the controls of the "Parameters" rollup that the block's values at t leave usable:
// per face or per area (with the reference frame) by distribution, the material id by
// placement, the W channel by generateWcoord.
void applyFurEnableRules(IParamMap2* map, TimeValue t);

// The block descriptors (static objects of the plug-in, built at load).
ParamBlockDesc2* lumoFurParamsDesc();
ParamBlockDesc2* lumoFurMapsDesc();
ParamBlockDesc2* lumoFurDisplayDesc();

// The rollup templates, registered under the module's handle while it is loaded.
const DialogTemplate* lumoFurDialogTemplates(size_t* count);
