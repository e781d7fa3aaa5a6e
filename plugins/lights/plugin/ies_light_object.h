// The IES light's host object: its parameter block (reference 0), exclusion list and saved
// value (save chunks), the profile loaded from `ies_file`, reactions to parameter changes, and
// the render part updated from the block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/max.h"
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

constexpr USHORT kIESNameTableChunk = 0x100;
constexpr USHORT kIESExclusionChunk = 0x200;
constexpr USHORT kIESSavedValueChunk = 0x300;

// The nodes a light leaves out (or lights alone), by name, with the list's flags.
struct IESExclusionList {
  int flags = 6;
  std::vector<std::string> names;
};

class LumoIES : public Object, public PostLoadCallback {
 public:
  LumoIES();
  ~LumoIES() override;

  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  Class_ID ClassID() override;
  void GetClassName(TSTR& s) override { s = "LumoIES"; }
  void GetObjectName(TSTR& s) override { s = "LumoIES"; }

  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  TSTR SubAnimName(int i) override { return i == 0 ? TSTR("LumoIES Parameters") : TSTR(); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(short id) override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle target) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  // Copies the block and the saved value; the exclusion list is not copied.
  ReferenceTarget* Clone(RemapDir& remap) override;

  // The rollup: a template generated from the block with the Exclude button (117).
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
  void openRollup(Interface* ip);
  void closeRollup();
  IParamMap2* rollup() const { return paramMap; }
  // The file button reads the file label; the colour or the temperature is enabled by mode.
  void refreshFileLabel();
  void refreshColorEnables(IParamMap2* map = nullptr);
  // The host's exclusion-list dialog, opened by the Exclude button (the host stand-in has
  // none: a hook the embedding program or a test sets).
  static std::function<void(IESExclusionList&)>& exclusionDialog();

  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  // After a scene is loaded: the profile is read again (the power stays as saved).
  void proc(ILoad* iload) override;

  // Loads the profile of `ies_file` unless it is loaded; with setPower a successful load with
  // positive lumens sets `power` at time 0.
  void loadProfile(bool setPower);
  std::shared_ptr<const IESProfile> profile() const { return profile_.profile(); }
  // The profile file for the host's auxiliary-file enumeration (the stand-in host has no
  // path search, so a path that does not open counts as missing).
  void enumAuxFiles(unsigned flags, const std::function<void(const std::string&)>& recordName,
                    const std::function<void(const std::string&)>& declareAccessor) const;
  // The file accessor's retargeting: the new path goes into `ies_file` at time 0.
  void retargetProfile(const char* path);
  // The rollup's label of the profile file.
  std::string fileLabel() const;
  // The render part, updated for time t and the node's transform (master scale in metres per
  // scene unit; the stand-in has no exposure control).
  IESLightRender& updateRender(TimeValue t, const IESMatrix43& lightToWorld, float masterScale);
  IESLightState lightState(TimeValue t, float masterScale) const;
  IESLightParams paramsAt(TimeValue t) const;

  IESExclusionList exclusion;
  int32_t savedValue = 0;
  IParamBlock2* pblock = nullptr;

 private:
  void onParamChanged(ParamID p);
  IParamMap2* paramMap = nullptr;
  IESLightProfile profile_;
  IESLightRender render_;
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
};

LumoIESClassDesc* lumoIESClassDesc();
ParamBlockDesc2* lumoIESBlockDesc();
