/*
 * Defines the sun's single class descriptor, its parameter block description and the natural-light
 * interface. The block description is a static that points at that descriptor and is built row by
 * row, using two helpers for check box and spinner rows. The descriptor hands out the interface by
 * its id. The interface answers through LUtils::naturalLightCall, and the result is reported as a
 * boolean.
 */
#include "plugins/lights/sky/plugin/lumosun_classdesc.h"

#include "plugins/common/frame.h"
#include "plugins/lights/sky/sun_light.h"

namespace {

// The instance that lumoSunClassDesc returns and that the block description refers to.
LumoSunClassDesc sunClassDesc;

constexpr int A = P_ANIMATABLE;

// An animatable bool row with default def, shown by the check box whose control id is box.
ParamDef check(ParamID id, const char* name, int def, int box) {
  return ParamDef(id, name, TYPE_BOOL, A, 0).Default(def).CheckBox(box);
}

// The default is stored as an int for TYPE_INT rows and as a float for every other type,
// TYPE_WORLD included. The spinner pairs edit with edit + 1, so ids step by two: turbidity uses
// 102/103, ozone 104/105, photon radius 114/115.
ParamDef spin(ParamID id, const char* name, ParamType2 type, double def, double lo, double hi, int edit,
              EditSpinnerType et, float scale) {
  ParamDef d(id, name, type, A, 0);
  if (type == TYPE_INT)
    d.Default(int(def));
  else
    d.Default(float(def));
  return d.Range(lo, hi).Spinner(et, edit, edit + 1, scale);
}

// Controls are numbered from 100 in the order of the rows; the Exclude button is 116.
ParamBlockDesc2 sunBlockDesc(
    0, "LumoSun parameters", 0, &sunClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
    {
        ParamDef(sun_legacy, "", TYPE_BOOL, P_RESET_DEFAULT, 0).Default(0),
        check(sun_enabled, "enabled", 1, 100),
        check(sun_invisible, "invisible", 0, 101),
        spin(sun_turbidity, "turbidity", TYPE_FLOAT, 3.0, 2.0, 20.0, 102, EDITTYPE_FLOAT, 0.1f),
        spin(sun_ozone, "ozone", TYPE_FLOAT, 0.35, 0.0, 1.0, 104, EDITTYPE_FLOAT, 0.1f),
        ParamDef(sun_water_vapour, "water_vapour", TYPE_FLOAT, A, 0).Default(2.0f).Range(0.0, 100.0),
        spin(sun_intensity_multiplier, "intensity_multiplier", TYPE_FLOAT, 1.0, 0.0, 1e9, 106, EDITTYPE_FLOAT,
             SPIN_AUTOSCALE),
        ParamDef(sun_lighting_units, "lighting units", TYPE_BOOL, 0, 0).Default(1),
        spin(sun_size_multiplier, "size_multiplier", TYPE_FLOAT, 1.0, 0.0, 1e9, 108, EDITTYPE_FLOAT, SPIN_AUTOSCALE),
        spin(sun_shadow_subdivs, "shadow_subdivs", TYPE_INT, 3, 1, 1000, 110, EDITTYPE_INT, SPIN_AUTOSCALE),
        spin(sun_shadow_bias, "shadow_bias", TYPE_FLOAT, 0.2, -1e9, 1e9, 112, EDITTYPE_UNIVERSE, SPIN_AUTOSCALE),
        spin(sun_photon_emit_radius, "photon_emit_radius", TYPE_WORLD, 50.0, 0.0, 1e9, 114, EDITTYPE_UNIVERSE,
             SPIN_AUTOSCALE),
    });

// Declares the two functions, isSun and isSky, both returning a boolean.
FPInterfaceDesc naturalLightDesc{NATURAL_LIGHT_CLASS_INTERFACE_ID,
                                 "NaturalLightClass",
                                 {{NaturalLightClass::kIsSun, "isSun", TYPE_BOOL_FP},
                                  {NaturalLightClass::kIsSky, "isSky", TYPE_BOOL_FP}}};

}  // namespace

FPInterfaceDesc* NaturalLightClass::GetDesc() { return &naturalLightDesc; }

// A negative answer means an unknown id: the method returns -1 and leaves result untouched.
// Otherwise result becomes a boolean holding the answer, and 0 is returned.
int NaturalLightClass::Invoke(FunctionID fid, FPValue& result) {
  const int answer = LUtils::naturalLightCall(fid);
  if (answer < 0) return -1;
  result.type = TYPE_BOOL_FP;
  result.i = answer;
  return 0;
}

BaseInterface* LumoSunClassDesc::GetInterface(Interface_ID id) {
  if (id == NATURAL_LIGHT_CLASS_INTERFACE_ID) return &naturalLight_;
  return ClassDesc2::GetInterface(id);
}

// The module handle comes from the frame's shared module state.
HINSTANCE LumoSunClassDesc::HInstance() { return lumoframe::moduleState().hInstance; }

LumoSunClassDesc* lumoSunClassDesc() { return &sunClassDesc; }
ParamBlockDesc2* lumoSunBlockDesc() { return &sunBlockDesc; }
