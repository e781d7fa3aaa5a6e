// The sun light's class descriptor with its natural-light interface, and the ids of the sun's
// parameter block.
#pragma once

#include "platform/maxsdk/max.h"
#include "plugins/lights/sky/plugin/lumosky.h"

enum LumoSunParamId : ParamID {
  sun_enabled = 0,
  sun_turbidity = 1,
  sun_intensity_multiplier = 2,
  sun_size_multiplier = 3,
  sun_shadow_subdivs = 4,
  sun_ozone = 5,
  sun_shadow_bias = 6,
  sun_photon_emit_radius = 7,
  sun_water_vapour = 8,
  sun_invisible = 9,
  sun_legacy = 10,          // set on scenes older than the saved value; read by nothing
  sun_lighting_units = 11,  // cleared on those scenes; read by nothing
};

constexpr Interface_ID NATURAL_LIGHT_CLASS_INTERFACE_ID(0x75985ea5u, 0x115c2791u);
constexpr int kSunExcludeButtonId = 116;

// What the host asks of a natural light's class: is it a sun, is it a sky.
class NaturalLightClass : public FPInterface {
 public:
  enum : FunctionID { kIsSun = 0, kIsSky = 1 };
  FPInterfaceDesc* GetDesc() override;
  // "isSun" answers 1, "isSky" 0 (as booleans); any other function id -1.
  int Invoke(FunctionID fid, FPValue& result) override;
};

class LumoSunClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL loading = FALSE) override;
  const char* ClassName() override { return "LumoSun"; }
  const char* InternalName() override { return "LumoSun"; }
  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  Class_ID ClassID() override { return LUMOSUN_CLASS_ID; }
  const char* Category() override { return "Lumo"; }
  HINSTANCE HInstance() override;
  // Creation through the sun's creation mode (pushed and removed).
  int BeginCreate(Interface* ip) override;
  int EndCreate(Interface* ip) override;
  // The natural-light interface by its id; every other id as the host's descriptor answers.
  BaseInterface* GetInterface(Interface_ID id) override;

 private:
  NaturalLightClass naturalLight_;
};

LumoSunClassDesc* lumoSunClassDesc();
ParamBlockDesc2* lumoSunBlockDesc();
