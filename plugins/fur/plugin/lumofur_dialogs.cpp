// The three rollup templates as control lists, from top to bottom.
#include "plugins/fur/plugin/lumofur_params.h"

namespace {

using K = ControlKind;

// Control IDs here are those the block descriptors bind; IDC_REFFRAME_LABEL and IDC_WCHANNEL_LABEL
// have their own IDs because applyFurEnableRules enables them by ID, while other labels share
// IDC_STATIC. Radio buttons are listed in the same order as their block's Radio lists.
std::vector<DialogTemplate> makeTemplates() {
  const char* font = "MS Sans Serif";
  DialogTemplate params{IDD_LUMOFUR_PARAMS, 108, 365, font, 8, {
      {IDC_STATIC, K::Static, "Source object:"},
      {IDC_SOURCENODE_PICK, K::CustomButton, "Source object"},
      {IDC_STATIC, K::Static, "Length"},
      {IDC_LENGTH_EDIT, K::Edit, ""},
      {IDC_LENGTH_SPIN, K::Spinner, ""},
      {IDC_STATIC, K::Static, "Thickness"},
      {IDC_THICKNESS_EDIT, K::Edit, ""},
      {IDC_THICKNESS_SPIN, K::Spinner, ""},
      {IDC_STATIC, K::Static, "Gravity"},
      {IDC_GRAVITY_EDIT, K::Edit, ""},
      {IDC_GRAVITY_SPIN, K::Spinner, ""},
      {IDC_STATIC, K::Static, "Bend"},
      {IDC_BEND_EDIT, K::Edit, ""},
      {IDC_BEND_SPIN, K::Spinner, ""},
      {IDC_STATIC, K::Static, "Taper"},
      {IDC_TAPER_EDIT, K::Edit, ""},
      {IDC_TAPER_SPIN, K::Spinner, ""},
      {IDC_STATIC, K::GroupBox, "Geometric detail"},
      {IDC_STATIC, K::Static, "Sides", WS_DISABLED},
      {IDC_NUMSIDES_EDIT, K::Edit, ""},
      {IDC_NUMSIDES_SPIN, K::Spinner, ""},
      {IDC_STATIC, K::Static, "Knots"},
      {IDC_NUMKNOTS_EDIT, K::Edit, ""},
      {IDC_NUMKNOTS_SPIN, K::Spinner, ""},
      {IDC_FLATNORMALS_CHECK, K::CheckBox, "Flat normals"},
      {IDC_STATIC, K::GroupBox, "Variation"},
      {IDC_STATIC, K::Static, "Direction var"},
      {IDC_DIRECTIONVAR_EDIT, K::Edit, ""},
      {IDC_DIRECTIONVAR_SPIN, K::Spinner, ""},
      {IDC_STATIC, K::Static, "Length var"},
      {IDC_LENGTHVAR_EDIT, K::Edit, ""},
      {IDC_LENGTHVAR_SPIN, K::Spinner, ""},
      {IDC_STATIC, K::Static, "Thickness var"},
      {IDC_THICKNESSVAR_EDIT, K::Edit, ""},
      {IDC_THICKNESSVAR_SPIN, K::Spinner, ""},
      {IDC_STATIC, K::Static, "Gravity var"},
      {IDC_GRAVITYVAR_EDIT, K::Edit, ""},
      {IDC_GRAVITYVAR_SPIN, K::Spinner, ""},
      {IDC_STATIC, K::GroupBox, "Distribution"},
      {IDC_PERFACE_RADIO, K::RadioButton, "Per face"},
      {IDC_PERFACE_EDIT, K::Edit, ""},
      {IDC_PERFACE_SPIN, K::Spinner, ""},
      {IDC_PERAREA_RADIO, K::RadioButton, "Per area"},
      {IDC_PERAREA_EDIT, K::Edit, ""},
      {IDC_PERAREA_SPIN, K::Spinner, ""},
      {IDC_REFFRAME_LABEL, K::Static, "Ref. frame"},
      {IDC_REFFRAME_EDIT, K::Edit, ""},
      {IDC_REFFRAME_SPIN, K::Spinner, ""},
      {IDC_STATIC, K::GroupBox, "Placement"},
      {IDC_PLACE_ALL_RADIO, K::RadioButton, "Entire object"},
      {IDC_PLACE_SELECTED_RADIO, K::RadioButton, "Selected faces"},
      {IDC_PLACE_MTLID_RADIO, K::RadioButton, "Material ID"},
      {IDC_MATERIALID_EDIT, K::Edit, ""},
      {IDC_MATERIALID_SPIN, K::Spinner, ""},
      {IDC_STATIC, K::GroupBox, "Mapping"},
      {IDC_GENERATEW_CHECK, K::CheckBox, "Generate W-coordinate"},
      {IDC_WCHANNEL_LABEL, K::Static, "Channel"},
      {IDC_WCHANNEL_EDIT, K::Edit, ""},
      {IDC_WCHANNEL_SPIN, K::Spinner, ""},
  }};
  // The controls are listed in display order, which differs from the maps block's parameter order;
  // each control is matched by its ID.
  DialogTemplate maps{IDD_LUMOFUR_MAPS, 108, 208, font, 8, {
      {IDC_STATIC, K::Static, "Base map chan"},
      {IDC_MAP_BASECHAN_EDIT, K::Edit, ""},
      {IDC_MAP_BASECHAN_SPIN, K::Spinner, ""},
      {IDC_MAP_DIRECTION_CHECK, K::CheckBox, "Bend direction map (RGB)"},
      {IDC_MAP_DIRECTION_BUTTON, K::CustomButton, "None"},
      {IDC_MAP_INITIALDIR_CHECK, K::CheckBox, "Initial direction map (RGB)"},
      {IDC_MAP_INITIALDIR_BUTTON, K::CustomButton, "None"},
      {IDC_MAP_LENGTH_CHECK, K::CheckBox, "Length map (mono)"},
      {IDC_MAP_LENGTH_BUTTON, K::CustomButton, "None"},
      {IDC_MAP_THICKNESS_CHECK, K::CheckBox, "Thickness map (mono)"},
      {IDC_MAP_THICKNESS_BUTTON, K::CustomButton, "None"},
      {IDC_MAP_GRAVITY_CHECK, K::CheckBox, "Gravity map (mono)"},
      {IDC_MAP_GRAVITY_BUTTON, K::CustomButton, "None"},
      {IDC_MAP_BEND_CHECK, K::CheckBox, "Bend map (mono)"},
      {IDC_MAP_BEND_BUTTON, K::CustomButton, "None"},
      {IDC_MAP_DENSITY_CHECK, K::CheckBox, "Density map (mono)"},
      {IDC_MAP_DENSITY_BUTTON, K::CustomButton, "None"},
  }};
  // IDC_MANUAL_UPDATE is a plain push button with no parameter; LumoFurDlgProc_Viewport reacts to
  // its WM_COMMAND.
  DialogTemplate display{IDD_LUMOFUR_DISPLAY, 108, 62, font, 8, {
      {IDC_PREVIEW_CHECK, K::CheckBox, "Preview in viewport"},
      {IDC_STATIC, K::Static, "Max. hairs"},
      {IDC_MAXHAIRS_EDIT, K::Edit, ""},
      {IDC_MAXHAIRS_SPIN, K::Spinner, ""},
      {IDC_AUTOUPDATE_CHECK, K::CheckBox, "Automatic update"},
      {IDC_MANUAL_UPDATE, K::PushButton, "Manual update"},
  }};
  // The vector holds the three templates in the order params, maps, display.
  return {params, maps, display};
}

}  // namespace

// The vector is built once, on the first call, and never changed, so the returned pointer stays
// valid to program end; a null count is allowed.
const DialogTemplate* lumoFurDialogTemplates(size_t* count) {
  static const std::vector<DialogTemplate> templates = makeTemplates();
  if (count) *count = templates.size();
  return templates.data();
}

// A null map or a map with no block leaves every control as it is. The values are read at time t;
// e.g. distribution 1 disables perFace and enables perArea, referenceFrame and its label,
// placement 2 alone enables materialID, and generateWcoord off disables the channel spinner and
// its label. The labels are not parameter controls, so they are enabled through their window
// handles.
void applyFurEnableRules(IParamMap2* map, TimeValue t) {
  if (!map) return;
  IParamBlock2* pb = map->GetParamBlock();
  HWND hwnd = map->GetHWnd();
  if (!pb) return;
  const BOOL perArea = pb->GetInt(pb_distribution, t) != 0;
  map->Enable(pb_perFace, !perArea);
  map->Enable(pb_perArea, perArea);
  map->Enable(pb_referenceFrame, perArea);
  EnableWindow(GetDlgItem(hwnd, IDC_REFFRAME_LABEL), perArea);
  map->Enable(pb_materialID, pb->GetInt(pb_placement, t) == 2);
  const BOOL wOn = pb->GetInt(pb_generateWcoord, t) != 0;
  map->Enable(pb_wChannel, wOn);
  EnableWindow(GetDlgItem(hwnd, IDC_WCHANNEL_LABEL), wOn);
}
