// The fur plug-in's static objects, built at load in this order and destroyed at unload in the
// reverse order: the class descriptor, the two dialog procedures, the three block descriptors
// (each registered with the class descriptor), and the rollup templates.
#include "plugins/fur/plugin/lumofur_classdesc.h"

#include "platform/maxsdk/interface.h"
#include "plugins/common/frame.h"
#include "plugins/fur/plugin/lumofur_object.h"
#include "plugins/fur/plugin/lumofur_strings.h"

// ---- class descriptor ----

void* LumoFurClassDesc::Create(BOOL) {
  // The loading flag is not used, so loading and creating take the same path; MakeAutoParamBlocks
  // builds the blocks whose descriptors below name this class descriptor and carry
  // P_AUTO_CONSTRUCT.
  LumoFur* fur = new LumoFur;
  MakeAutoParamBlocks(fur);
  return fur;
}

Class_ID LumoFurClassDesc::ClassID() { return LUMOFUR_CLASS_ID; }

// The module handle comes from the shared frame's module state, not from a value stored in this
// class.
HINSTANCE LumoFurClassDesc::HInstance() { return lumoframe::moduleState().hInstance; }

BOOL LumoFurClassDesc::OkToCreate(Interface* ip) {
  // Creation needs exactly one selected node: no interface, no selection or two or more selected
  // nodes all give FALSE.
  if (!ip || ip->GetSelNodeCount() != 1) return FALSE;
  INode* node = ip->GetSelNode(0);
  if (!node) return FALSE;
  // The node is evaluated at the current time, so the object that is checked is the result of its
  // stack, not its base object; a missing object gives FALSE, as does any non-geometric super
  // class such as a shape.
  ObjectState os = node->EvalWorldState(ip->GetTime());
  return os.obj && os.obj->SuperClassID() == GEOMOBJECT_CLASS_ID;
}

// ---- dialog procedures ----

INT_PTR LumoFurDlgProc::DlgProc(TimeValue t, IParamMap2* map, HWND, UINT msg, WPARAM, LPARAM) {
  // Only WM_INITDIALOG is acted on, and only once SetThing has given a fur object; every message
  // returns 0.
  if (msg == WM_INITDIALOG && fur) applyFurEnableRules(map, t);
  return 0;
}

// The cast takes the given target to be a LumoFur; no type check is made.
void LumoFurDlgProc::SetThing(ReferenceTarget* m) { fur = static_cast<LumoFur*>(m); }

INT_PTR LumoFurDlgProc_Viewport::DlgProc(TimeValue, IParamMap2*, HWND, UINT msg, WPARAM wParam,
                                         LPARAM) {
  // Only the "Manual update" command is handled, and only when a fur object is set; the change
  // message is sent for the whole interval and all parts.
  if (msg == WM_COMMAND && LOWORD(wParam) == IDC_MANUAL_UPDATE && fur) {
    // The preview's forced rebuild joins here with the viewport preview; the redraw request
    // already goes out.
    fur->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE, NOTIFY_ALL, TRUE);
  }
  return 0;
}

void LumoFurDlgProc_Viewport::SetThing(ReferenceTarget* m) { fur = static_cast<LumoFur*>(m); }

// ---- the static objects ----

namespace {

// These objects are defined in one translation unit, so their definition order is their
// construction order; the block descriptors below take the address of furClassDesc, and furRollups
// passes the addresses of both dialog procedures.
LumoFurClassDesc furClassDesc;
LumoFurDlgProc furDlgProc;
LumoFurDlgProc_Viewport furViewportDlgProc;

// P_AUTO_CONSTRUCT lets Create build each block through MakeAutoParamBlocks, and P_AUTO_UI makes
// the block's rollup from the Rollup call in FurRollups; each block passes its enum value both as
// block ID and as reference index.
constexpr int kBlockFlags = P_AUTO_CONSTRUCT | P_AUTO_UI;

// Radio indices follow the order of the IDs given: distribution 0 is per face and 1 per area, and
// placement 0 is entire object, 1 selected faces, 2 material ID; applyFurEnableRules reads these
// numbers. numSides starts disabled, matching the disabled "Sides" label in the template. The
// Range values bound what the spinners accept, e.g. taper 0 to 1.
ParamBlockDesc2 furParamsDesc(
    lumofur_params, "LumoFurParams", IDS_PARAMETERS, &furClassDesc, kBlockFlags, lumofur_params,
    {
        ParamDef(pb_sourceNode, "sourceNode", TYPE_INODE, 0, IDS_SOURCENODE)
            .NodePickButton(IDC_SOURCENODE_PICK),
        ParamDef(pb_numSides, "numSides", TYPE_INT, 0, IDS_NUMSIDES)
            .Default(3).Range(3, 24)
            .Spinner(EDITTYPE_INT, IDC_NUMSIDES_EDIT, IDC_NUMSIDES_SPIN, 1.0f)
            .CreatedDisabled(),
        ParamDef(pb_numKnots, "numKnots", TYPE_INT, 0, IDS_NUMKNOTS)
            .Default(8).Range(2, 100)
            .Spinner(EDITTYPE_INT, IDC_NUMKNOTS_EDIT, IDC_NUMKNOTS_SPIN, 1.0f),
        ParamDef(pb_thickness, "thickness", TYPE_WORLD, P_ANIMATABLE, IDS_THICKNESS)
            .Default(0.2f).Range(1e-6, 1e6)
            .Spinner(EDITTYPE_UNIVERSE, IDC_THICKNESS_EDIT, IDC_THICKNESS_SPIN, 0.1f),
        ParamDef(pb_gravity, "gravity", TYPE_WORLD, P_ANIMATABLE, IDS_GRAVITY)
            .Default(-3.0f).Range(-1e6, 1e6)
            .Spinner(EDITTYPE_UNIVERSE, IDC_GRAVITY_EDIT, IDC_GRAVITY_SPIN, SPIN_AUTOSCALE),
        ParamDef(pb_bend, "bend", TYPE_FLOAT, P_ANIMATABLE, IDS_BEND)
            .Default(1.0f).Range(0, 1e6)
            .Spinner(EDITTYPE_FLOAT, IDC_BEND_EDIT, IDC_BEND_SPIN, SPIN_AUTOSCALE),
        ParamDef(pb_length, "length", TYPE_WORLD, P_ANIMATABLE, IDS_LENGTH)
            .Default(15.0f).Range(1e-6, 1e6)
            .Spinner(EDITTYPE_UNIVERSE, IDC_LENGTH_EDIT, IDC_LENGTH_SPIN, SPIN_AUTOSCALE),
        ParamDef(pb_taper, "taper", TYPE_FLOAT, P_ANIMATABLE, IDS_TAPER)
            .Default(0.0f).Range(0, 1)
            .Spinner(EDITTYPE_FLOAT, IDC_TAPER_EDIT, IDC_TAPER_SPIN, SPIN_AUTOSCALE),
        ParamDef(pb_flatNormals, "flatNormals", TYPE_BOOL, 0, IDS_FLATNORMALS)
            .Default(true).CheckBox(IDC_FLATNORMALS_CHECK),
        ParamDef(pb_distribution, "distribution", TYPE_INT, 0, IDS_DISTRIBUTION)
            .Default(1).Range(0, 1)
            .Radio({IDC_PERFACE_RADIO, IDC_PERAREA_RADIO}),
        ParamDef(pb_perFace, "perFace", TYPE_INT, 0, IDS_PERFACE)
            .Default(1).Range(1, 1000000)
            .Spinner(EDITTYPE_INT, IDC_PERFACE_EDIT, IDC_PERFACE_SPIN, 1.0f),
        ParamDef(pb_perArea, "perArea", TYPE_FLOAT, 0, IDS_PERAREA)
            .Default(0.2f).Range(1e-6, 1e6)
            .Spinner(EDITTYPE_FLOAT, IDC_PERAREA_EDIT, IDC_PERAREA_SPIN, SPIN_AUTOSCALE),
        ParamDef(pb_lengthVar, "lengthVar", TYPE_FLOAT, P_ANIMATABLE, IDS_LENGTHVAR)
            .Default(0.2f).Range(0, 1)
            .Spinner(EDITTYPE_FLOAT, IDC_LENGTHVAR_EDIT, IDC_LENGTHVAR_SPIN, 0.1f),
        ParamDef(pb_thicknessVar, "thicknessVar", TYPE_FLOAT, P_ANIMATABLE, IDS_THICKNESSVAR)
            .Default(0.2f).Range(0, 1)
            .Spinner(EDITTYPE_FLOAT, IDC_THICKNESSVAR_EDIT, IDC_THICKNESSVAR_SPIN, 0.1f),
        ParamDef(pb_gravityVar, "gravityVar", TYPE_FLOAT, P_ANIMATABLE, IDS_GRAVITYVAR)
            .Default(0.2f).Range(0, 1)
            .Spinner(EDITTYPE_FLOAT, IDC_GRAVITYVAR_EDIT, IDC_GRAVITYVAR_SPIN, 0.1f),
        ParamDef(pb_directionVar, "directionVar", TYPE_FLOAT, P_ANIMATABLE, IDS_DIRECTIONVAR)
            .Default(0.2f).Range(0, 1e6)
            .Spinner(EDITTYPE_FLOAT, IDC_DIRECTIONVAR_EDIT, IDC_DIRECTIONVAR_SPIN, 0.1f),
        ParamDef(pb_placement, "placement", TYPE_INT, 0, IDS_PLACEMENT)
            .Default(0).Range(0, 2)
            .Radio({IDC_PLACE_ALL_RADIO, IDC_PLACE_SELECTED_RADIO, IDC_PLACE_MTLID_RADIO}),
        ParamDef(pb_materialID, "materialID", TYPE_INT, 0, IDS_MATERIALID)
            .Default(1)
            .Spinner(EDITTYPE_INT, IDC_MATERIALID_EDIT, IDC_MATERIALID_SPIN, 1.0f),
        ParamDef(pb_referenceFrame, "referenceFrame", TYPE_INT, 0, IDS_REFERENCEFRAME)
            .Default(0)
            .Spinner(EDITTYPE_TIME, IDC_REFFRAME_EDIT, IDC_REFFRAME_SPIN, SPIN_AUTOSCALE),
        ParamDef(pb_generateWcoord, "generateWcoord", TYPE_BOOL, 0, IDS_GENERATEWCOORD)
            .Default(true).CheckBox(IDC_GENERATEW_CHECK),
        ParamDef(pb_wChannel, "wChannel", TYPE_INT, 0, IDS_WCHANNEL)
            .Default(1).Range(1, 99)
            .Spinner(EDITTYPE_INT, IDC_WCHANNEL_EDIT, IDC_WCHANNEL_SPIN, 1.0f),
    });

// Each texture map slot is paired with an on switch that defaults to true; the base map channel
// runs from 0 to 99.
ParamBlockDesc2 furMapsDesc(
    lumofur_maps, "LumoFurMaps", IDS_MAPS, &furClassDesc, kBlockFlags, lumofur_maps,
    {
        ParamDef(pb_map_length_on, "map_length_on", TYPE_BOOL, 0, IDS_MAP_LENGTH_ON)
            .Default(true).CheckBox(IDC_MAP_LENGTH_CHECK),
        ParamDef(pb_map_length, "map_length", TYPE_TEXMAP, 0, IDS_MAP_LENGTH)
            .MapButton(IDC_MAP_LENGTH_BUTTON),
        ParamDef(pb_map_base_chan, "map_base_chan", TYPE_INT, 0, IDS_MAP_BASE_CHAN)
            .Default(1).Range(0, 99)
            .Spinner(EDITTYPE_INT, IDC_MAP_BASECHAN_EDIT, IDC_MAP_BASECHAN_SPIN, SPIN_AUTOSCALE),
        ParamDef(pb_map_direction_on, "map_direction_on", TYPE_BOOL, 0, IDS_MAP_DIRECTION_ON)
            .Default(true).CheckBox(IDC_MAP_DIRECTION_CHECK),
        ParamDef(pb_map_direction, "map_direction", TYPE_TEXMAP, 0, IDS_MAP_DIRECTION)
            .MapButton(IDC_MAP_DIRECTION_BUTTON),
        ParamDef(pb_map_initialDirection_on, "map_initialDirection_on", TYPE_BOOL, 0,
                 IDS_MAP_INITIALDIRECTION_ON)
            .Default(true).CheckBox(IDC_MAP_INITIALDIR_CHECK),
        ParamDef(pb_map_initialDirection, "map_initialDirection", TYPE_TEXMAP, 0,
                 IDS_MAP_INITIALDIRECTION)
            .MapButton(IDC_MAP_INITIALDIR_BUTTON),
        ParamDef(pb_map_bend_on, "map_bend_on", TYPE_BOOL, 0, IDS_MAP_BEND_ON)
            .Default(true).CheckBox(IDC_MAP_BEND_CHECK),
        ParamDef(pb_map_bend, "map_bend", TYPE_TEXMAP, 0, IDS_MAP_BEND)
            .MapButton(IDC_MAP_BEND_BUTTON),
        ParamDef(pb_map_gravity_on, "map_gravity_on", TYPE_BOOL, 0, IDS_MAP_GRAVITY_ON)
            .Default(true).CheckBox(IDC_MAP_GRAVITY_CHECK),
        ParamDef(pb_map_gravity, "map_gravity", TYPE_TEXMAP, 0, IDS_MAP_GRAVITY)
            .MapButton(IDC_MAP_GRAVITY_BUTTON),
        ParamDef(pb_map_density_on, "map_density_on", TYPE_BOOL, 0, IDS_MAP_DENSITY_ON)
            .Default(true).CheckBox(IDC_MAP_DENSITY_CHECK),
        ParamDef(pb_map_density, "map_density", TYPE_TEXMAP, 0, IDS_MAP_DENSITY)
            .MapButton(IDC_MAP_DENSITY_BUTTON),
        ParamDef(pb_map_thickness_on, "map_thickness_on", TYPE_BOOL, 0, IDS_MAP_THICKNESS_ON)
            .Default(true).CheckBox(IDC_MAP_THICKNESS_CHECK),
        ParamDef(pb_map_thickness, "map_thickness", TYPE_TEXMAP, 0, IDS_MAP_THICKNESS)
            .MapButton(IDC_MAP_THICKNESS_BUTTON),
    });

// The "Manual update" button has no parameter here; it is handled by furViewportDlgProc.
ParamBlockDesc2 furDisplayDesc(
    lumofur_display, "LumoFurDisplay", IDS_VIEWPORT_DISPLAY, &furClassDesc, kBlockFlags,
    lumofur_display,
    {
        ParamDef(pb_viewport_preview, "viewport_preview", TYPE_BOOL, 0, IDS_VIEWPORT_PREVIEW)
            .Default(true).CheckBox(IDC_PREVIEW_CHECK),
        ParamDef(pb_viewport_maxHairs, "viewport_maxHairs", TYPE_INT, 0, IDS_VIEWPORT_MAXHAIRS)
            .Default(1000).Range(1, 100000000)
            .Spinner(EDITTYPE_INT, IDC_MAXHAIRS_EDIT, IDC_MAXHAIRS_SPIN, SPIN_AUTOSCALE),
        ParamDef(pb_viewport_autoUpdate, "viewport_autoUpdate", TYPE_BOOL, 0,
                 IDS_VIEWPORT_AUTOUPDATE)
            .Default(true).CheckBox(IDC_AUTOUPDATE_CHECK),
    });

// The rollups of the three blocks.
struct FurRollups {
  // The maps rollup gets no dialog procedure, so only the parameters and display rollups have user
  // handlers; this object is defined after all three descriptors, so they exist when it runs.
  FurRollups() {
    furParamsDesc.Rollup(IDD_LUMOFUR_PARAMS, IDS_PARAMETERS, 0, &furDlgProc);
    furMapsDesc.Rollup(IDD_LUMOFUR_MAPS, IDS_MAPS, 0);
    furDisplayDesc.Rollup(IDD_LUMOFUR_DISPLAY, IDS_VIEWPORT_DISPLAY, 0, &furViewportDlgProc);
  }
} furRollups;

// The rollup templates, listed under this module's handle while it is loaded.
struct FurTemplates {
  // The module is found from the address of this object, so it is the module holding the
  // templates; the count is written by lumoFurDialogTemplates before registration.
  FurTemplates() : module(lumoModuleOf(this)) {
    size_t n = 0;
    const DialogTemplate* t = lumoFurDialogTemplates(&n);
    lumoRegisterDialogTemplates(module, t, n);
  }
  // The handle saved at construction is used, so unregistering does not depend on looking the
  // module up again at unload.
  ~FurTemplates() { lumoUnregisterDialogTemplates(module); }
  HINSTANCE module;
} furTemplates;

}  // namespace

// These accessors hand out the static objects themselves; they live as long as the module, and the
// dialog procedures' empty DeleteThis means no caller frees them.
LumoFurClassDesc* lumoFurClassDesc() { return &furClassDesc; }
LumoFurDlgProc* lumoFurDlgProc() { return &furDlgProc; }
LumoFurDlgProc_Viewport* lumoFurViewportDlgProc() { return &furViewportDlgProc; }
ParamBlockDesc2* lumoFurParamsDesc() { return &furParamsDesc; }
ParamBlockDesc2* lumoFurMapsDesc() { return &furMapsDesc; }
ParamBlockDesc2* lumoFurDisplayDesc() { return &furDisplayDesc; }
