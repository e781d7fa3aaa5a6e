// The physical camera plug-in's static objects, built at load in this order: the colour
// matrix, the class descriptor, the block description with its four rollups, the string table
// and the rollup templates.
#include "plugins/cameras/physical/plugin/lumocam_classdesc.h"

#include <iterator>
#include <vector>

#include "platform/maxsdk/max.h"
#include "plugins/cameras/colour/color_temperature.h"
#include "plugins/cameras/physical/plugin/lumocam_create.h"
#include "plugins/cameras/physical/plugin/lumocam_object.h"
#include "plugins/cameras/physical/plugin/lumocam_params.h"
#include "plugins/common/frame.h"

namespace {

// Its constructor runs during static initialisation and, defined first, it sets up the colour
// spaces before the objects below are built.
struct ColorSetup {
  ColorSetup() { LUtils::initColorSpaces(); }
} colorSetup;

// Defined before camBlockDesc, which takes its address.
CameraClassDesc camClassDesc;

// A spinner parameter. int types get an integer default and all others a float one. A range is set
// only when lo < hi, so passing 0, 0 (as subdivs and the clip values do) leaves it unbounded. edit
// and spinner are the control ids in the rollup's template, and map picks the rollup.
ParamDef spin(ParamID id, const char* name, ParamType2 type, int flags, double def, double lo,
              double hi, int edit, int spinner, MapID map,
              EditSpinnerType et = EDITTYPE_FLOAT, float scale = SPIN_AUTOSCALE) {
  ParamDef d(id, name, type, flags, 0);
  if (type == TYPE_INT)
    d.Default(int(def));
  else
    d.Default(float(def));
  if (lo < hi) d.Range(lo, hi);
  d.Spinner(et, edit, spinner, scale).Map(map);
  return d;
}

ParamDef check(ParamID id, const char* name, int flags, int def, int box, MapID map) {
  // A boolean parameter shown as the checkbox with control id box.
  return ParamDef(id, name, TYPE_BOOL, flags, 0).Default(def).CheckBox(box).Map(map);
}

// A value without a control in the stand-in (drop-down lists and hidden values).
ParamDef plain(ParamID id, const char* name, ParamType2 type, int flags, double def, double lo = 0,
               double hi = 0) {
  // Only TYPE_FLOAT and TYPE_WORLD get float defaults; TYPE_BOOL and TYPE_INT take an int.
  ParamDef d(id, name, type, flags, 0);
  if (type == TYPE_FLOAT || type == TYPE_WORLD)
    d.Default(float(def));
  else
    d.Default(int(def));
  if (lo < hi) d.Range(lo, hi);
  return d;
}

constexpr int A = P_ANIMATABLE;
constexpr EditSpinnerType W = EDITTYPE_UNIVERSE;

// One block with auto-construct and auto-UI. Each definition's control ids match the template
// entries built in makeTemplates (film_width uses edit 1003 and spinner 1004 in template 101). Its
// last map number, 0 to 3, places it in one of the four rollups that camRollups adds.
ParamBlockDesc2 camBlockDesc(
    lumocam_params, "LumoPhysicalCamera Parameters", 0, &camClassDesc,
    P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
    {
        check(pb_targeted, "targeted", 0, 1, 1005, 0),
        spin(pb_film_width, "film_width", TYPE_WORLD, A, 36.0, 0, 1e9, 1003, 1004, 0, W),
        spin(pb_focal_length, "focal_length", TYPE_WORLD, A, 40.0, 1e-6, 1e9, 1009, 1010, 0, W),
        spin(pb_zoom_factor, "zoom_factor", TYPE_FLOAT, A, 1.0, 1e-6, 1e9, 1012, 1013, 0),
        spin(pb_distortion, "distortion", TYPE_FLOAT, A, 0.0, -1e6, 1e6, 1015, 1016, 0),
        plain(pb_distortion_type, "distortion_type", TYPE_INT, 0, 0),  // drop-down 1055
        spin(pb_f_number, "f_number", TYPE_FLOAT, A, 8.0, 0.01, 1e9, 1018, 1019, 0),
        spin(pb_target_distance, "target_distance", TYPE_WORLD, A, 200.0, 1e-6, 1e9, 1021, 1022, 0, W),
        spin(pb_lens_shift, "lens_shift", TYPE_FLOAT, A, 0.0, -1e9, 1e9, 1050, 1051, 0),
        plain(pb_lens_shift_auto, "lens_shift_auto", TYPE_BOOL, A, 0),
        check(pb_specify_focus, "specify_focus", A, 0, 1024, 0),
        spin(pb_focus_distance, "focus_distance", TYPE_WORLD, A, 200.0, 1e-6, 1e9, 1026, 1027, 0, W),
        plain(pb_dof_display_thresh, "dof_display_thresh", TYPE_FLOAT, A, 0.001, 1e-9, 1e9),
        check(pb_exposure, "exposure", 0, 1, 1029, 0),
        check(pb_vignetting, "vignetting", 0, 1, 1031, 0),
        spin(pb_vignetting_amount, "vignetting_amount", TYPE_FLOAT, A, 1.0, 0, 1e9, 1056, 1057, 0),
        plain(pb_type, "type", TYPE_INT, 0, 0, 0, 2),  // drop-down 1034
        spin(pb_shutter_speed, "shutter_speed", TYPE_FLOAT, A, 200.0, -1e9, 1e9, 1035, 1036, 0),
        spin(pb_shutter_angle, "shutter_angle", TYPE_FLOAT, A, 180.0, 0, 360, 1038, 1039, 0),
        spin(pb_shutter_offset, "shutter_offset", TYPE_FLOAT, A, 0.0, -360, 360, 1047, 1048, 0),
        spin(pb_latency, "latency", TYPE_FLOAT, A, 0.0, -1e9, 1e9, 1041, 1042, 0),
        spin(pb_ISO, "ISO", TYPE_FLOAT, A, 100.0, -1e9, 1e9, 1044, 1045, 0),
        plain(pb_systemLightingUnits, "systemLightingUnits", TYPE_BOOL, 0, 1),
        ParamDef(pb_whiteBalance, "whiteBalance", TYPE_RGBA, A, 0)
            .Default(Color(1, 1, 1)).ColorSwatch(1053).Map(0),
        plain(pb_whiteBalance_preset, "whiteBalance_preset", TYPE_INT, 0, 4, 0, 6),  // drop-down 1059
        check(pb_use_blades, "use_blades", 0, 0, 1057, 1),
        spin(pb_blades_number, "blades_number", TYPE_INT, 0, 5, 2, 20, 1055, 1056, 1, EDITTYPE_INT, 1.0f),
        spin(pb_blades_rotation, "blades_rotation", TYPE_FLOAT, A, 0.0, -1e6, 1e6, 1062, 1063, 1, EDITTYPE_FLOAT, 1.0f),
        spin(pb_center_bias, "center_bias", TYPE_FLOAT, A, 0.0, -100, 100, 1059, 1060, 1, EDITTYPE_FLOAT, 0.1f),
        spin(pb_anisotropy, "anisotropy", TYPE_FLOAT, A, 0.0, -0.9999, 0.9999, 1065, 1066, 1, EDITTYPE_FLOAT, 0.1f),
        check(pb_use_dof, "use_dof", 0, 0, 1073, 2),
        check(pb_use_moblur, "use_moblur", 0, 0, 1072, 2),
        spin(pb_subdivs, "subdivs", TYPE_INT, 0, 6, 0, 0, 1070, 1071, 2, EDITTYPE_INT, 1.0f),
        check(pb_clip_on, "clip_on", A, 0, 1079, 3),
        spin(pb_clip_near, "clip_near", TYPE_WORLD, A, 0.0, 0, 0, 1081, 1082, 3, W),
        spin(pb_clip_far, "clip_far", TYPE_WORLD, A, 1000.0, 0, 0, 1084, 1085, 3, W),
        spin(pb_environment_near, "environment_near", TYPE_WORLD, A, 0.0, 0, 0, 1087, 1088, 3, W),
        spin(pb_environment_far, "environment_far", TYPE_WORLD, A, 1000.0, 0, 0, 1090, 1091, 3, W),
        check(pb_horizon_on, "horizon_on", A, 0, 1077, 3),
        plain(pb_legacy_ISO, "legacy_ISO", TYPE_BOOL, 0, 0),
    });

struct CamRollups {
  CamRollups() {
    // The title ids index kStrings: 1, 5, 6 and 9 are "Basic parameters", "Bokeh effects",
    // "Sampling" and "Miscellaneous". Only the basic rollup gets a dialog procedure; the other
    // three rely on the auto-UI mappings alone. This runs after camBlockDesc is constructed
    // because it is defined later in the same unit.
    camBlockDesc.Rollup(101, 1, 0, lumoCamDlgProc(), lumocam_map_basic);
    camBlockDesc.Rollup(102, 5, 0, nullptr, lumocam_map_bokeh);
    camBlockDesc.Rollup(103, 6, 0, nullptr, lumocam_map_sampling);
    camBlockDesc.Rollup(104, 9, 0, nullptr, lumocam_map_misc);
  }
} camRollups;

const LumoStringEntry kStrings[] = {
    {1, "Basic parameters"}, {2, "Still cam"},  {3, "Movie cam"},    {4, "Video cam"},
    {5, "Bokeh effects"},    {6, "Sampling"},   {7, "Quadratic"},    {8, "Cubic"},
    {9, "Miscellaneous"},    {10, "Custom"},    {11, "Neutral"},     {12, "Daylight"},
    {13, "D75"},             {14, "D65"},       {15, "D55"},         {16, "D50"},
};
// std::size gives the entry count, 16, so adding an entry needs no other change.
LumoStringTableRegistration stringTable(kStrings, std::size(kStrings));

// Builds four dialog templates whose ids, 101 to 104, are the ones passed to Rollup. Each control
// id matches a ParamDef's control id, and labels without a parameter use their own static ids or
// -1.
std::vector<DialogTemplate> makeTemplates() {
  using K = ControlKind;
  const char* font = "MS Sans Serif";
  // Fields: dialog id, width 108, height 326, font and font size 8. The heights differ per rollup
  // to fit its rows.
  DialogTemplate basic{101, 108, 326, font, 8, {
      {-1, K::Static, "type......................."}, {1034, K::ComboBox, nullptr},
      {1006, K::Static, "targeted......................."}, {1005, K::CheckBox, nullptr},
      {1007, K::Static, "film gate (mm)........................."}, {1003, K::Edit, nullptr}, {1004, K::Spinner, nullptr},
      {1008, K::Static, "focal length (mm)..................."}, {1009, K::Edit, nullptr}, {1010, K::Spinner, nullptr},
      {1011, K::Static, "zoom factor...................."}, {1012, K::Edit, nullptr}, {1013, K::Spinner, nullptr},
      {1017, K::Static, "f-number....................."}, {1018, K::Edit, nullptr}, {1019, K::Spinner, nullptr},
      {1020, K::Static, "target distance....................."}, {1021, K::Edit, nullptr}, {1022, K::Spinner, nullptr},
      {1014, K::Static, "distortion........................"}, {1015, K::Edit, nullptr}, {1016, K::Spinner, nullptr},
      {1054, K::Static, "distortion type........................"}, {1055, K::ComboBox, nullptr},
      {1049, K::Static, "vertical shift......................."}, {1050, K::Edit, nullptr}, {1051, K::Spinner, nullptr},
      {1075, K::PushButton, "Guess vertical shift"},
      {1023, K::Static, "specify focus...................."}, {1024, K::CheckBox, nullptr},
      {1025, K::Static, "focus distance................."}, {1026, K::Edit, nullptr}, {1027, K::Spinner, nullptr},
      {1028, K::Static, "exposure..................."}, {1029, K::CheckBox, nullptr},
      {1030, K::Static, "vignetting...................."}, {1031, K::CheckBox, nullptr},
      {1056, K::Edit, nullptr}, {1057, K::Spinner, nullptr},
      {1052, K::Static, "white balance ................."}, {1059, K::ComboBox, nullptr},
      {1058, K::Static, "custom balance ................."}, {1053, K::ColorSwatch, nullptr},
      {1033, K::Static, "shutter speed (s^-1).........."}, {1035, K::Edit, nullptr}, {1036, K::Spinner, nullptr},
      {1037, K::Static, "shutter angle (deg)................."}, {1038, K::Edit, nullptr}, {1039, K::Spinner, nullptr},
      {1046, K::Static, "shutter offset (deg)................."}, {1047, K::Edit, nullptr}, {1048, K::Spinner, nullptr},
      {1040, K::Static, "latency (s)............................"}, {1041, K::Edit, nullptr}, {1042, K::Spinner, nullptr},
      {1043, K::Static, "film speed (ISO)................."}, {1044, K::Edit, nullptr}, {1045, K::Spinner, nullptr},
  }};
  DialogTemplate bokeh{102, 108, 56, font, 8, {
      {1054, K::Static, "blades........................"}, {1057, K::CheckBox, nullptr},
      {1055, K::Edit, nullptr}, {1056, K::Spinner, nullptr},
      {1061, K::Static, "rotation (deg)....................."}, {1062, K::Edit, nullptr}, {1063, K::Spinner, nullptr},
      {1058, K::Static, "center bias.................."}, {1059, K::Edit, nullptr}, {1060, K::Spinner, nullptr},
      {1064, K::Static, "anisotropy.................."}, {1065, K::Edit, nullptr}, {1066, K::Spinner, nullptr},
  }};
  DialogTemplate sampling{103, 108, 44, font, 8, {
      {1067, K::Static, "depth-of-field.........................."}, {1073, K::CheckBox, nullptr},
      {1068, K::Static, "motion blur...................."}, {1072, K::CheckBox, nullptr},
      {1069, K::Static, "subdivs......................."}, {1070, K::Edit, nullptr}, {1071, K::Spinner, nullptr},
  }};
  DialogTemplate misc{104, 108, 86, font, 8, {
      {1076, K::Static, "horizon line.........................."}, {1077, K::CheckBox, nullptr},
      {1078, K::Static, "clipping.........................."}, {1079, K::CheckBox, nullptr},
      {1080, K::Static, "near clipping plane......................."}, {1081, K::Edit, nullptr}, {1082, K::Spinner, nullptr},
      {1083, K::Static, "far clipping plane......................."}, {1084, K::Edit, nullptr}, {1085, K::Spinner, nullptr},
      {1086, K::Static, "near env range......................."}, {1087, K::Edit, nullptr}, {1088, K::Spinner, nullptr},
      {1089, K::Static, "far env range......................."}, {1090, K::Edit, nullptr}, {1091, K::Spinner, nullptr},
  }};
  // The order is basic, bokeh, sampling, misc, the same order as the rollups.
  return {basic, bokeh, sampling, misc};
}

struct CamTemplates {
  // The module handle is taken from this object's own address, so the templates register with the
  // module that holds the plug-in.
  CamTemplates() : module(lumoModuleOf(this)) {
    // A function-local static, so the registered pointer stays valid after the constructor
    // returns, and a second construction would not rebuild the templates.
    static const std::vector<DialogTemplate> templates = makeTemplates();
    lumoRegisterDialogTemplates(module, templates.data(), templates.size());
  }
  // Unregistering when static objects are destroyed keeps the host from holding templates of an
  // unloaded module.
  ~CamTemplates() { lumoUnregisterDialogTemplates(module); }
  HINSTANCE module;
} camTemplates;

}  // namespace

void* CameraClassDesc::Create(BOOL) {
  auto* cam = new LumoCamera;
  // afterConstruction runs after the auto-constructed parameter block exists, so it can read
  // parameters.
  MakeAutoParamBlocks(cam);
  cam->afterConstruction();
  // The cast goes through Object to Animatable so the void* points at the Animatable base the host
  // expects.
  return static_cast<Animatable*>(static_cast<Object*>(cam));
}

Class_ID CameraClassDesc::ClassID() { return LUMOCAM_CLASS_ID; }

HINSTANCE CameraClassDesc::HInstance() { return lumoframe::moduleState().hInstance; }

CameraClassDesc* lumoCamClassDesc() { return &camClassDesc; }
ParamBlockDesc2* lumoCamBlockDesc() { return &camBlockDesc; }

int CameraClassDesc::BeginCreate(Interface* ip) {
  // A null interface fails without touching the creation mode.
  if (!ip) return 0;
  // Begin stores the interface before the mode is pushed; EndCreate undoes this in reverse,
  // deleting the mode first and then ending it.
  lumoCamCreateMode()->Begin(ip);
  ip->PushCommandMode(lumoCamCreateMode());
  return 1;
}

int CameraClassDesc::EndCreate(Interface* ip) {
  if (!ip) return 0;
  ip->DeleteMode(lumoCamCreateMode());
  lumoCamCreateMode()->End();
  return 1;
}
