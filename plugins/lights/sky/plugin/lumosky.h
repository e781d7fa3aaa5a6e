// The sky texture map LumoSky: its parameter block (reference 0), save chunks and the repair of
// older scenes, the update from its own settings or from a sun light of the scene, and the
// evaluation for rays that leave the scene.
#pragma once

#include "platform/maxsdk/max.h"
#include "plugins/common/one_block_owner.h"
#include "plugins/lights/sky/sky_texture.h"

constexpr Class_ID LUMOSKY_CLASS_ID(0x48480b4eu, 0x62ff5a90u);
constexpr Class_ID LUMOSUN_CLASS_ID(0x732c0383u, 0x7d993776u);
constexpr ULONG LUMOSKY_MTLBASE_CHUNK = 0x4000;
constexpr ULONG LUMOSKY_VERSION_CHUNK = 0x4001;

enum LumoSkyParamId {
  sky_sun_node = 0,
  sky_sun_turbidity = 1,
  sky_manual_sun_node = 2,
  sky_sun_intensity_multiplier = 3,
  sky_sun_size_multiplier = 4,
  sky_sun_ozone = 5,
  sky_sun_water = 6,
  sky_sun_invisible = 7,
  sky_legacy_model = 8,
  sky_param_9 = 9,
};

// What a sun light object offers the sky: its model record from its node at a time.
class LumoSunParamsSource {
 public:
  virtual ~LumoSunParamsSource() = default;
  virtual void getSunSkyParams(INode* node, TimeValue t, LUtils::SunSkyParams& params,
                               Interval& valid) = 0;
  virtual bool sunEnabled() = 0;  // "enabled" at time 0
};

class LumoSky : public lumoplugin::OneBlockOwner<Texmap>, public PostLoadCallback {
 public:
  LumoSky();
  ~LumoSky() override;

  Class_ID ClassID() override { return LUMOSKY_CLASS_ID; }
  void GetClassName(TSTR& s) override { s = "LumoSky"; }
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void proc(ILoad* iload) override;  // afterLoad

  void Update(TimeValue t, Interval& valid) override;
  void Reset() override;
  Interval Validity(TimeValue t) override;
  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext& sc) override;
  // The material editor's dialog: a rollup generated from the block ("LumoSky Parameters").
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;

  const LUtils::SunSkyParams& params() const { return params_; }
  INode* sunNode() const { return sunNode_; }
  int savedValue() const { return saved_; }
  const LUtils::SkyTexture& sky() const { return sky_; }

 protected:
  TSTR blockSubAnimName() override { return TSTR("Params"); }

 private:
  int saved_ = 2;
  Interval ivalid_;
  INode* sunNode_ = nullptr;
  LUtils::SunSkyParams params_;
  LUtils::SkyTexture sky_;
};

// The sky's dialog in the material editor: the map's rollup, pointed at the block of whichever
// sky the editor shows.
class SkelTexParamDlg : public ParamDlg {
 public:
  SkelTexParamDlg(LumoSky* sky, IMtlParams* imp, IParamMap2* map);
  ~SkelTexParamDlg() override;
  Class_ID ClassID() override { return LUMOSKY_CLASS_ID; }
  void SetThing(ReferenceTarget* m) override;
  ReferenceTarget* GetThing() override { return sky_; }
  void DeleteThis() override { delete this; }
  IParamMap2* map() const { return map_; }

 private:
  LumoSky* sky_;
  IParamMap2* map_;
};

// The first enabled LumoSun of the scene (the last child's subtree first), else the first met.
INode* findSunNode(INode* root);
// The model record of a sun node (the defaults when its base object is not a sun).
void getSunSkyParamsForSky(INode* node, TimeValue t, LUtils::SunSkyParams& params, Interval& valid);

// Installs a new LumoSky named "DefaultLumoSky" as the scene's environment map and turns the
// map on; when a map is already there, only if the user agrees to replace it.
void addSkyEnvironmentMap();

class LumoSkyClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL loading = FALSE) override;
  const char* ClassName() override { return "LumoSky"; }
  const char* InternalName() override { return "LumoSky"; }
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  Class_ID ClassID() override { return LUMOSKY_CLASS_ID; }
  const char* Category() override { return ""; }
  HINSTANCE HInstance() override;
};

LumoSkyClassDesc* lumoSkyClassDesc();
ParamBlockDesc2* lumoSkyBlockDesc();
