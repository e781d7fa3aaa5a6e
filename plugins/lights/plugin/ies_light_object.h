// The IES light's host object on the light skeleton, its class descriptor and block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/max.h"
#include "plugins/lights/common/light_skeleton.h"
#include "plugins/lights/ies_display.h"
#include "plugins/lights/ies_light.h"
#include "plugins/lights/ies_render.h"

enum LumoIESParam : ParamID {
  ies_enabled = 0,
  ies_file = 1,
  ies_shadow_bias = 2,
  ies_cutoff = 3,
  ies_cast_shadows = 4,
  ies_use_light_shape = 5,
  ies_shape_subdivs = 6,
  ies_color_temperature = 7,
  ies_color = 8,
  ies_color_mode = 9,
  ies_power = 10,
  ies_targeted = 11,
  ies_target_distance = 12,
};

// The IES light on the light skeleton: its block, its profile loaded from `ies_file`, the
// reactions to its parameters, the drawing of its luminous shape and its render part.
class LumoIES : public lumolight::LightSkeleton {
 public:
  LumoIES();
  ~LumoIES() override;

  Class_ID ClassID() override;
  // Copies the block and the saved value; the exclusion list is not copied.
  ReferenceTarget* Clone(RemapDir& remap) override;
  GenLight* NewLight(int type) override;
  RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) override;
  ObjLightDesc* CreateLightDesc(INode* n, BOOL forceShadowBuf = FALSE) override;

  // The file button reads the file label; the colour or the temperature is enabled by mode.
  void refreshFileLabel();
  void refreshColorEnables(IParamMap2* map = nullptr);

  // Loads the profile of `ies_file` unless it is loaded; with setPower a successful load with
  // positive lumens sets `power` at time 0. When no file could be read, or the file read is no
  // profile, why goes to *why.
  void loadProfile(bool setPower, std::string* why = nullptr);
  std::shared_ptr<const IESProfile> profile() const { return profile_.profile(); }
  // The profile file for the host's auxiliary-file enumeration (a path is missing when neither
  // it nor the host's bitmap search opens).
  void enumAuxFiles(unsigned flags, const std::function<void(const std::string&)>& recordName,
                    const std::function<void(const std::string&)>& declareAccessor) const;
  // The file accessor's retargeting: the new path goes into `ies_file` at time 0.
  void retargetProfile(const char* path);
  // The rollup's label of the profile file.
  std::string fileLabel() const;
  IESLightState lightState(TimeValue t, float masterScale) const;
  IESLightParams paramsAt(TimeValue t) const;
  // The exclusion-list dialog of every light (a hook; see LightSkeleton).
  static std::function<void(ExclList&)>& exclusionDialog() { return LightSkeleton::exclusionDialog(); }

 protected:
  void onParamChanged(ParamID p) override;
  // Loads the profile; one that cannot be read, or is no profile, is said on stderr.
  void afterLoad() override;
  void initDialog(HWND hWnd, IParamMap2* map) override;
  std::vector<ExtraButton> extraButtons() override;
  void drawIcon(TimeValue t, INode* node, GraphicsWindow* gw, bool hitTesting) override;
  Box3 iconBox(TimeValue t, INode* node) override;

 private:
  IESLightProfile profile_;
};

class LumoIESClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL loading = FALSE) override;
  const char* ClassName() override { return "LumoIES"; }
  const char* InternalName() override { return "LumoIES"; }
  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  Class_ID ClassID() override;
  const char* Category() override { return "Lumo"; }
  HINSTANCE HInstance() override;
  // The creation: the IES light's creation mode pushed and removed.
  int BeginCreate(Interface* ip) override;
  int EndCreate(Interface* ip) override;
};

LumoIESClassDesc* lumoIESClassDesc();
ParamBlockDesc2* lumoIESBlockDesc();
lumolight::LightCreateMode* lumoIESCreateMode();
const lumolight::LightClassInfo& lumoIESClassInfo();
