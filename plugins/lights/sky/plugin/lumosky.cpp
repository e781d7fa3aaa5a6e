/*
 * Implements the LumoSky texture map and its parameter block. Create initialises the block
 * description on first use and builds the block. Load reads one saved value and registers a
 * post-load callback, whose proc then adjusts the manual-sun and legacy flags. Update builds the
 * sky model record either from the block's own settings or from an enabled sun found in the scene,
 * and hands it to sky_. EvalColor reads only sky_, so its result reflects the last Update.
 */
#include "plugins/lights/sky/plugin/lumosky.h"

#include <cmath>

#include "platform/renderer/host_services.h"
#include "platform/renderer/host_shade_context.h"
#include "plugins/common/frame.h"

namespace {

LumoSkyClassDesc skyClassDesc;

// An animatable float with default, range and an autoscaling spinner, created disabled so that the
// manual-sun checkbox decides whether it can be edited.
ParamDef floatSpin(ParamID id, const char* name, float def, double lo, double hi, int label,
                   int edit, int spinner) {
  return ParamDef(id, name, TYPE_FLOAT, P_ANIMATABLE, label)
      .Default(def)
      .Range(lo, hi)
      .Spinner(EDITTYPE_FLOAT, edit, spinner, SPIN_AUTOSCALE)
      .CreatedDisabled();
}

// sun_water, legacy_model and param_9 get no control here; legacy_model also carries
// P_RESET_DEFAULT.
ParamBlockDesc2 skyBlockDesc(
    0, "LumoSky parameters", 1, &skyClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
    {
        // While on, the box enables the sky's own settings.
        ParamDef(sky_manual_sun_node, "manual_sun_node", TYPE_BOOL, 0, 5)
            .Default(0)
            .CheckBox(100)
            .EnableCtrls({sky_sun_node, sky_sun_turbidity, sky_sun_ozone, sky_sun_intensity_multiplier,
                          sky_sun_size_multiplier, sky_sun_water, sky_sun_invisible, sky_legacy_model,
                          sky_param_9}),
        ParamDef(sky_sun_node, "sun_node", TYPE_INODE, 0, 2).NodePickButton(101).CreatedDisabled(),
        ParamDef(sky_legacy_model, "", TYPE_BOOL, P_RESET_DEFAULT, 8).Default(0),
        floatSpin(sky_sun_turbidity, "sun_turbidity", 3.0f, 2.0, 20.0, 3, 102, 103),
        floatSpin(sky_sun_ozone, "sun_ozone", 0.35f, 0.0, 1.0, 6, 104, 105),
        ParamDef(sky_sun_water, "sun_water", TYPE_FLOAT, P_ANIMATABLE, 7).Default(2.0f).Range(0.0, 100.0),
        floatSpin(sky_sun_intensity_multiplier, "sun_intensity_multiplier", 1.0f, 0.0, 1e9, 0, 106, 107),
        ParamDef(sky_param_9, "", TYPE_BOOL, 0, 0).Default(1),
        floatSpin(sky_sun_size_multiplier, "sun_size_multiplier", 1.0f, 0.0, 1e9, 0, 108, 109),
        ParamDef(sky_sun_invisible, "sun_invisible", TYPE_BOOL, P_ANIMATABLE, 0)
            .Default(0).CheckBox(110).CreatedDisabled(),
    });

LUtils::Vector toVector(const Point3& p) { return LUtils::Vector(p.x, p.y, p.z); }

// Returns null when either the node or its object reference is null.
Object* baseObjectOf(INode* node) {
  Object* obj = node ? node->GetObjectRef() : nullptr;
  return obj ? obj->FindBaseObject() : nullptr;
}

bool isSun(INode* node) {
  Object* base = baseObjectOf(node);
  return base && base->ClassID() == LUMOSUN_CLASS_ID;
}

LumoSunParamsSource* sunSource(INode* node) {
  // The class id is checked first, and the cast then also needs the sun's params interface; either
  // failing gives null.
  return isSun(node) ? dynamic_cast<LumoSunParamsSource*>(baseObjectOf(node)) : nullptr;
}

// The scene through the sun search's eyes.
struct NodeView : LUtils::SunSearchNode {
  INode* node;
  // Filled recursively in the constructor, so one search mirrors the whole subtree once.
  std::vector<NodeView> kids;
  explicit NodeView(INode* n) : node(n) {
    for (int i = 0; i < n->NumberOfChildren(); ++i)
      if (INode* c = n->GetChildNode(i)) kids.emplace_back(c);
  }
  int childCount() const override { return static_cast<int>(kids.size()); }
  // The returned pointer stays valid because kids is never changed after construction.
  const SunSearchNode* child(int i) const override { return &kids[i]; }
  bool isSun() const override { return ::isSun(node); }
  bool sunEnabled() const override {
    LumoSunParamsSource* s = sunSource(node);
    return s && s->sunEnabled();
  }
};

}  // namespace

INode* findSunNode(INode* root) {
  // A null root gives no sun and skips building a view.
  if (!root) return nullptr;
  const NodeView view(root);
  // The cast holds because every node handed to the search is a NodeView built above.
  const auto* found = static_cast<const NodeView*>(LUtils::findSunNode(&view));
  return found ? found->node : nullptr;
}

void getSunSkyParamsForSky(INode* node, TimeValue t, LUtils::SunSkyParams& params, Interval& valid) {
  // Reset to defaults first, so a node that is not a sun yields the defaults and leaves valid
  // untouched.
  params = LUtils::SunSkyParams();
  if (LumoSunParamsSource* s = sunSource(node)) s->getSunSkyParams(node, t, params, valid);
}

LumoSky::LumoSky() = default;
LumoSky::~LumoSky() = default;

RefResult LumoSky::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                    RefMessage message, BOOL) {
  // Every change message drops the cached validity; only block changes refresh the UI, for the
  // parameter last changed.
  if (message == REFMSG_CHANGE) {
    ivalid_ = Interval();
    if (target == pblock && pblock) skyClassDesc.InvalidateUI(&skyBlockDesc, pblock->LastNotifyParamID());
  }
  return REF_SUCCEED;
}

ReferenceTarget* LumoSky::Clone(RemapDir& remap) {
  auto* copy = new LumoSky;
  copy->SetName(GetName());  // the host's texture-map data
  copy->SetGBufID(GetGBufID());
  BaseClone(this, copy, remap);
  // The block is cloned through remap so that shared references are mapped consistently.
  copy->ReplaceReference(0, remap.CloneRef(pblock));
  copy->saved_ = saved_;
  return copy;
}

IOResult LumoSky::Save(ISave* isave) {
  // An empty chunk comes first, then the version chunk holding saved_ as 32 bits; the write's
  // result is returned.
  isave->BeginChunk(LUMOSKY_MTLBASE_CHUNK);  // the host's texture-map data (none in the stand-in)
  isave->EndChunk();
  isave->BeginChunk(LUMOSKY_VERSION_CHUNK);
  ULONG written = 0;
  const int32_t value = saved_;
  const IOResult r = isave->Write(&value, sizeof(value), &written);
  isave->EndChunk();
  return r;
}

IOResult LumoSky::Load(ILoad* iload) {
  // Zero rather than the default 2, so a scene without a version chunk reads as 0.
  saved_ = 0;
  // proc runs after the whole scene is read, when the block's loaded values are available.
  iload->RegisterPostLoadCallback(this);
  IOResult r;
  // Chunks other than the version chunk are closed unread.
  while ((r = iload->OpenChunk()) == IO_OK) {
    if (iload->CurChunkID() == LUMOSKY_VERSION_CHUNK) {
      int32_t value = 0;
      ULONG got = 0;
      r = iload->Read(&value, sizeof(value), &got);
      if (r != IO_OK) return r;
      saved_ = value;
    }
    iload->CloseChunk();
  }
  // IO_END only means the chunks ran out, which is success.
  return r == IO_END ? IO_OK : r;
}

void LumoSky::proc(ILoad*) {
  if (!pblock) return;
  LUtils::SkyLoadState s;
  s.savedValue = saved_;
  s.manualSunNode = pblock->GetInt(sky_manual_sun_node, 0) != 0;
  s.legacyModel = pblock->GetInt(sky_legacy_model, 0) != 0;
  const LUtils::SkyLoadState before = s;
  LUtils::skyAfterLoad(s);
  // Only flags skyAfterLoad actually changed are written back.
  if (s.manualSunNode != before.manualSunNode) pblock->SetValue(sky_manual_sun_node, 0, s.manualSunNode ? 1 : 0);
  if (s.legacyModel != before.legacyModel) pblock->SetValue(sky_legacy_model, 0, s.legacyModel ? 1 : 0);
  saved_ = s.savedValue;
}

void LumoSky::Update(TimeValue t, Interval& valid) {
  // Validity starts as the instant t and can only shrink, for example through the sun node's
  // transform.
  ivalid_.Set(t, t);
  params_ = LUtils::SunSkyParams();
  const lrender::RendererFlags flags = lrender::currentRendererFlags();
  if (pblock && pblock->GetInt(sky_manual_sun_node, 0)) {
    sunNode_ = pblock->GetINode(sky_sun_node, 0);
    LUtils::SkyManualSettings m;
    // Turbidity, ozone and water are read at time 0, while the multipliers and invisibility are
    // read at t.
    m.turbidity = pblock->GetFloat(sky_sun_turbidity, 0);
    m.ozone = pblock->GetFloat(sky_sun_ozone, 0);
    m.waterVapour = pblock->GetFloat(sky_sun_water, 0);
    m.intensityMultiplier = pblock->GetFloat(sky_sun_intensity_multiplier, t);
    m.sizeMultiplier = pblock->GetFloat(sky_sun_size_multiplier, t);
    m.invisible = pblock->GetInt(sky_sun_invisible, t) != 0;
    m.rendererFlagA = flags.rendererFlagA;
    m.rendererFlagB = flags.rendererFlagB;
    if (sunNode_) {
      m.hasSunNode = true;
      const Matrix3 tm = sunNode_->GetNodeTM(t, &ivalid_);
      // Row 2 of the node transform is its local z axis in world space.
      m.sunNodeZ = toVector(tm.GetRow(2));
    }
    params_ = LUtils::manualSkyParams(m);
  } else {
    Interface* ip = GetCOREInterface();
    // Without a manual choice, the sun is searched from the scene root each update.
    sunNode_ = ip ? findSunNode(ip->GetRootNode()) : nullptr;
    if (sunNode_) getSunSkyParamsForSky(sunNode_, t, params_, ivalid_);
  }
  // The caller's interval is narrowed, never widened.
  valid &= ivalid_;
  // The stand-in host has no exposure control: the physical unit is the default one.
  LUtils::scaleSkyIntensity(params_, 0.0f);
  sky_.update(params_);
}

void LumoSky::Reset() {
  ivalid_ = Interval();
  if (pblock) pblock->ResetAll();
}

Interval LumoSky::Validity(TimeValue t) {
  Interval v;
  // A full Update runs just to compute the interval.
  Update(t, v);
  return ivalid_;
}

AColor LumoSky::EvalColor(ShadeContext& sc) {
  const Point3 view = sc.VectorTo(sc.V(), REF_WORLD);
  const Class_ID id = sc.ClassID();
  // Only the renderer's own shade context carries a disc weight; any other context gets weight 0
  // and own false.
  const bool own = id == Class_ID(LUtils::HOST_SHADE_CONTEXT_CLASS_ID[0], LUtils::HOST_SHADE_CONTEXT_CLASS_ID[1]);
  float weight = 0.0f;
  if (own) {
    const LUtils::ShadeContextEx* ctx = static_cast<LUtils::RendererHostShadeContext&>(sc).renderer;
    if (ctx) weight = ctx->discWeight;
  }
  const LUtils::SkyColor c = sky_.evalColor(toVector(view), own, weight);
  return AColor(c.rgb.r, c.rgb.g, c.rgb.b, c.alpha);
}

// The colour leaves the G-buffer id alone; the mono value and the normal perturbation hand the
// map's id on when it has one.
float LumoSky::EvalMono(ShadeContext& sc) {
  if (GetGBufID() != 0) sc.SetGBufferID(GetGBufID());
  const AColor c = EvalColor(sc);
  // Alpha is ignored; the plain mean of red, green and blue is returned.
  return (c.r + c.g + c.b) / 3.0f;
}

Point3 LumoSky::EvalNormalPerturb(ShadeContext& sc) {
  if (GetGBufID() != 0) sc.SetGBufferID(GetGBufID());
  return Point3(0.0f, 0.0f, 0.0f);
}

namespace {

class LumoSkyDlgProc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue, IParamMap2*, HWND, UINT, WPARAM, LPARAM) override { return 0; }
  void DeleteThis() override { delete this; }
};

}  // namespace

SkelTexParamDlg::SkelTexParamDlg(LumoSky* sky, IMtlParams*, IParamMap2* map) : sky_(sky), map_(map) {}

SkelTexParamDlg::~SkelTexParamDlg() {
  if (!map_) return;
  // The user proc is fetched before the map is destroyed, then deleted after it.
  ParamMap2UserDlgProc* proc = map_->GetUserDlgProc();
  DestroyMParamMap2(map_);
  if (proc) proc->DeleteThis();
}

void SkelTexParamDlg::SetThing(ReferenceTarget* m) {
  auto* other = dynamic_cast<LumoSky*>(m);
  // Anything that is not a LumoSky is ignored, keeping the current sky.
  if (!other) return;
  sky_ = other;
  if (map_) map_->SetParamBlock(other->pblock);
}

ParamDlg* LumoSky::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  if (!pblock) return nullptr;
  // The template only needs to live until the map is created, so it is released right after.
  DialogTemplate* t = lrender::Pb2TemplateGenerator::GenerateTemplate(pblock, "LumoSky Parameters", 217);
  IParamMap2* map = CreateMParamMap2(0, pblock, imp, skyClassDesc.HInstance(), hwMtlEdit, nullptr, nullptr, t,
                                     "LumoSky Parameters", 0, new LumoSkyDlgProc);
  lrender::Pb2TemplateGenerator::ReleaseDlgTemplate(t);
  return new SkelTexParamDlg(this, imp, map);
}

void addSkyEnvironmentMap() {
  Interface* ip = GetCOREInterface();
  if (!ip) return;
  if (ip->GetEnvironmentMap() &&
      MessageBoxA(ip->GetMAXHWnd(),
                  "There already is a map in the Environment slot. Would you like to replace it?",
                  "Lumo Sky", MB_YESNO) != IDYES)
    return;
  // If creation fails, the environment slot is left as it was.
  auto* created = static_cast<Animatable*>(ip->CreateInstance(TEXMAP_CLASS_ID, LUMOSKY_CLASS_ID));
  if (!created) return;
  auto* map = static_cast<Texmap*>(created);
  map->SetName("DefaultLumoSky");
  ip->SetEnvironmentMap(map);
  ip->SetUseEnvironmentMap(TRUE);
}

void* LumoSkyClassDesc::Create(BOOL) {
  static bool registered = false;
  // The block description is initialised on the first create only.
  if (!registered) {
    registered = true;
    initPBlockDesc(skyBlockDesc);
  }
  auto* sky = new LumoSky;
  MakeAutoParamBlocks(sky);
  // LumoSky also derives from PostLoadCallback, so the pointer is cast through Texmap to reach the
  // Animatable base.
  return static_cast<Animatable*>(static_cast<Texmap*>(sky));
}

HINSTANCE LumoSkyClassDesc::HInstance() { return lumoframe::moduleState().hInstance; }

LumoSkyClassDesc* lumoSkyClassDesc() { return &skyClassDesc; }
ParamBlockDesc2* lumoSkyBlockDesc() { return &skyBlockDesc; }
