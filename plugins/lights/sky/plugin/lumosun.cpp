/*
 * Implements the sun light on the shared light skeleton. Create, NewLight and the creation mode
 * all make suns through newLumoSun, which registers the parameter block description on its first
 * call and then builds each sun's automatic blocks. For light-state queries and for rendering,
 * getSunSkyParams collects the node's transform, the target's position if there is one, the
 * block's values and the renderer flags into one record. EvalLightState turns that record into the
 * model it keeps, and the render descriptor's Update feeds it to its own render part. Icon drawing
 * and bounds share iconRadius, and afterLoad repairs an older scene's block from the saved value.
 */
#include "plugins/lights/sky/plugin/lumosun.h"

#include <cmath>

#include "platform/renderer/host_services.h"

namespace {

// The skeleton's settings for the sun. The target-distance and targeted parameters are -1 because
// the sun's block defines neither. The initial saved value of 1 is what a new sun starts with.
lumolight::LightClassInfo sunInfo() {
  lumolight::LightClassInfo info;
  info.className = "LumoSun";
  info.subAnimName = "LumoSun Parameters";
  info.rollupTitle = "LumoSun Parameters";
  info.rollupWidth = 108;
  info.excludeButtonId = kSunExcludeButtonId;
  info.initialSavedValue = 1;
  info.enabledParam = sun_enabled;
  info.biasParam = sun_shadow_bias;
  info.targetDistanceParam = -1;
  info.targetedParam = -1;
  info.createUndoName = "Create LumoSun";
  info.createModeId = kSunCreateModeId;
  info.classDesc = lumoSunClassDesc();
  info.blockDesc = lumoSunBlockDesc();
  return info;
}

// Component-wise copies between the host's point and the daylight code's vector: transform rows go
// in this way, icon line ends come back out.
LUtils::Vector toVector(const Point3& p) { return LUtils::Vector(p.x, p.y, p.z); }

Point3 toPoint(const LUtils::Vector& v) { return Point3(v.x, v.y, v.z); }

// The exposure control's physical scaling of one value, for the sun's render part.
class ToneScale : public LUtils::ToneOperatorScale {
 public:
  // scalePhysical divides by the unit, so with a unit of 2 a value of 10 becomes 5. Update passes
  // this scale on only when the unit is positive.
  explicit ToneScale(float unit) : unit_(unit) {}
  float scalePhysical(float value) const override { return value / unit_; }

 private:
  float unit_;
};

}  // namespace

LumoSun::LumoSun() : LightSkeleton(sunInfo()) {}
LumoSun::~LumoSun() = default;

// Makes a bare LumoSun and lets the skeleton's cloneInto copy state under remap. Clone does not go
// through newLumoSun, so MakeAutoParamBlocks is not called here.
ReferenceTarget* LumoSun::Clone(RemapDir& remap) {
  auto* copy = new LumoSun;
  cloneInto(copy, remap);
  return copy;
}

LumoSun* newLumoSun() {
  // The static flag makes initPBlockDesc run on the first call only, before any sun's blocks are
  // built from that description.
  static bool registered = false;
  if (!registered) {
    registered = true;
    initPBlockDesc(*lumoSunBlockDesc());
  }
  auto* sun = new LumoSun;
  lumoSunClassDesc()->MakeAutoParamBlocks(sun);
  return sun;
}

// Casts through Object to reach Animatable; the renderer test casts the result back along the same
// path.
void* LumoSunClassDesc::Create(BOOL) { return static_cast<Animatable*>(static_cast<Object*>(newLumoSun())); }

// BeginCreate and EndCreate start and end the same static creation mode.
int LumoSunClassDesc::BeginCreate(Interface* ip) {
  lumoSunCreateMode().Begin(ip);
  return TRUE;
}

int LumoSunClassDesc::EndCreate(Interface* ip) {
  lumoSunCreateMode().End(ip);
  return TRUE;
}

GenLight* LumoSun::NewLight(int) { return newLumoSun(); }

// Reads the switch at time 0, whereas EvalLightState reads it at t.
bool LumoSun::sunEnabled() { return pblock && pblock->GetInt(sun_enabled, 0) != 0; }

// Without a node or a block, the record is reset to the defaults and valid is left as it was.
// Otherwise each GetNodeTM call narrows valid, first for the node and then for its target. All
// four rows of the node's transform are copied, and the block's values are read at t.
void LumoSun::getSunSkyParams(INode* node, TimeValue t, LUtils::SunSkyParams& params, Interval& valid) {
  if (!node || !pblock) {
    params = LUtils::SunSkyParams();
    return;
  }
  LUtils::SunNodeState state;
  const Matrix3 tm = node->GetNodeTM(t, &valid);
  for (int r = 0; r < 4; ++r) state.row[r] = toVector(tm.GetRow(r));
  if (INode* target = targetOf(node)) {
    state.hasTarget = true;
    state.targetPosition = toVector(target->GetNodeTM(t, &valid).GetTrans());
  }
  LUtils::SunBlockValues block;
  block.enabled = pblock->GetInt(sun_enabled, t) != 0;
  block.invisible = pblock->GetInt(sun_invisible, t) != 0;
  block.turbidity = pblock->GetFloat(sun_turbidity, t);
  block.ozone = pblock->GetFloat(sun_ozone, t);
  block.waterVapour = pblock->GetFloat(sun_water_vapour, t);
  block.intensityMultiplier = pblock->GetFloat(sun_intensity_multiplier, t);
  block.sizeMultiplier = pblock->GetFloat(sun_size_multiplier, t);
  block.shadowSubdivs = pblock->GetInt(sun_shadow_subdivs, t);
  block.shadowBias = pblock->GetFloat(sun_shadow_bias, t);
  block.photonEmitRadius = pblock->GetFloat(sun_photon_emit_radius, t);
  const lrender::RendererFlags f = lrender::currentRendererFlags();
  LUtils::RendererFlags flags;
  flags.present = true;  // the lookup already answers the defaults for a missing interface
  flags.flagA = f.rendererFlagA;
  flags.flagB = f.rendererFlagB;
  params = LUtils::sunSkyParamsFromNode(&state, block, flags);
}

// The on flag is read at t. The first of lightNodes is the node the sun is seen through; with no
// nodes the record holds the defaults. stateParams_ and stateModel_ are overwritten on every call,
// and stateModel() then reports the latest ones.
RefResult LumoSun::EvalLightState(TimeValue t, Interval& valid, LightState* ls) {
  const bool on = pblock && pblock->GetInt(sun_enabled, t) != 0;
  const std::vector<INode*> nodes = lightNodes();
  getSunSkyParams(nodes.empty() ? nullptr : nodes.front(), t, stateParams_, valid);
  LUtils::SunSkyModel::update(stateModel_, stateParams_);
  *ls = LightState();
  ls->type = 2;  // directional
  ls->tm = Matrix3(1);
  ls->on = on ? TRUE : FALSE;
  // The colour comes from the model just updated, together with the on flag. Intensity stays at 1,
  // so the colour alone carries the brightness.
  const LUtils::Color3 c = LUtils::sunLightStateColor(*stateModel_.get(), on);
  ls->color = Color(c.r, c.g, c.b);
  ls->intens = 1.0f;
  ls->hotsize = ls->fallsize = 1000000.0f;
  ls->useNearAtten = 0;
  ls->nearAttenStart = ls->nearAttenEnd = 0.0f;
  ls->useAtten = 0;
  ls->attenStart = 1.0f;
  ls->attenEnd = 1e20f;
  ls->shape = 1;
  ls->overshoot = TRUE;
  ls->shadow = TRUE;
  ls->affectDiffuse = ls->affectSpecular = TRUE;
  ls->ambientOnly = FALSE;
  return REF_SUCCEED;
}

ObjLightDesc* LumoSun::CreateLightDesc(INode* n, BOOL) { return new LumoSunObjLightDesc(n, this); }

// With no core interface the box has no parent window. Only Yes installs the sky, and
// addSkyEnvironmentMap may still ask before replacing a map already in the slot.
void LumoSun::offerSkyEnvironmentMap() {
  Interface* ip = GetCOREInterface();
  if (MessageBoxA(ip ? ip->GetMAXHWnd() : nullptr, LUtils::kSunSkyOfferText, LUtils::kSunSkyOfferCaption,
                  MB_YESNO) == IDYES)
    addSkyEnvironmentMap();
}

// savedValue must be reset before the skeleton loads. Resetting it after the call would overwrite
// a value read from the file.
IOResult LumoSun::Load(ILoad* iload) {
  savedValue = 0;
  return LightSkeleton::Load(iload);
}

// Takes a snapshot of both flags and lets sunAfterLoad adjust them and the saved value. A flag is
// written back, at time 0, only if it changed. Without a block nothing happens, and the saved
// value keeps whatever Load left.
void LumoSun::afterLoad() {
  if (!pblock) return;
  LUtils::SunLoadState s;
  s.savedValue = savedValue;
  s.legacy = pblock->GetInt(sun_legacy, 0) != 0;
  s.lightingUnits = pblock->GetInt(sun_lighting_units, 0) != 0;
  const LUtils::SunLoadState before = s;
  LUtils::sunAfterLoad(s);
  if (s.legacy != before.legacy) pblock->SetValue(sun_legacy, 0, s.legacy ? 1 : 0);
  if (s.lightingUnits != before.lightingUnits) pblock->SetValue(sun_lighting_units, 0, s.lightingUnits ? 1 : 0);
  savedValue = s.savedValue;
}

// d is the distance from node to target, or 0 without a node or target. sunIconRadius combines d
// with the size multiplier, read at time 0 or taken as 1 without a block.
float LumoSun::iconRadius(INode* node, TimeValue t) {
  float d = 0.0f;
  if (INode* target = node ? targetOf(node) : nullptr)
    d = Length(target->GetNodeTM(t).GetTrans() - node->GetNodeTM(t).GetTrans());
  return LUtils::sunIconRadius(pblock ? pblock->GetFloat(sun_size_multiplier, 0) : 1.0f, d);
}

// Each icon line is drawn as its own two-point polyline, and hitTesting is ignored. The photon
// cylinder is added only for a selected node whose target is at least 1e-6 away. It is drawn in
// light green, and the previous line colour is restored afterwards so later drawing is unaffected.
void LumoSun::drawIcon(TimeValue t, INode* node, GraphicsWindow* gw, bool) {
  auto draw = [gw](const std::vector<LUtils::IconLine>& lines) {
    for (const LUtils::IconLine& l : lines) {
      const Point3 pts[2] = {toPoint(l.a), toPoint(l.b)};
      gw->polyline(2, pts, nullptr, 0, nullptr);
    }
  };
  draw(LUtils::sunIconLines(iconRadius(node, t)));
  INode* target = node ? targetOf(node) : nullptr;
  if (!target || !node->Selected()) return;
  const float d = Length(target->GetNodeTM(t).GetTrans() - node->GetNodeTM(t).GetTrans());
  if (d < 1e-6f) return;
  const Point3 keep = gw->getColor(LINE_COLOR);
  gw->setColor(LINE_COLOR, 0.5f, 0.8f, 0.5f);
  draw(LUtils::sunPhotonCylinderLines(pblock ? pblock->GetFloat(sun_photon_emit_radius, t) : 0.0f, d));
  gw->setColor(LINE_COLOR, keep);
}

// Bounds the icon's line ends. For a selected node it also spans the photon cylinder, even when
// there is no target: with r 50 and d 200 the box reaches from (-50,-50,-200) to (50,50,0), down
// the negative z axis.
Box3 LumoSun::iconBox(TimeValue t, INode* node) {
  Box3 box;
  for (const LUtils::IconLine& l : LUtils::sunIconLines(iconRadius(node, t))) {
    box += toPoint(l.a);
    box += toPoint(l.b);
  }
  if (node && node->Selected()) {  // the photon cylinder
    const float r = pblock ? pblock->GetFloat(sun_photon_emit_radius, t) : 0.0f;
    const float d = targetLineLength(t, node);
    box += Point3(-r, -r, -d);
    box += Point3(r, r, 0.0f);
  }
  return box;
}

// Runs the base update first, then reads enabled at t and refills params_ through the descriptor's
// own inode. If physicalScale gives 0 or less, the render part gets no tone scale (null). The
// method always returns 1.
int LumoSunObjLightDesc::Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
                                BOOL shadowMapChanged) {
  ObjLightDesc::Update(t, rc, rgc, shadows, shadowMapChanged);
  auto* sun = static_cast<LumoSun*>(light);
  const bool enabled = sun && sun->pblock && sun->pblock->GetInt(sun_enabled, t) != 0;
  Interval valid = FOREVER;
  if (sun) sun->getSunSkyParams(inode, t, params_, valid);
  const float unit = physicalScale(rgc, t);
  const ToneScale tone(unit);
  render_.update(enabled, params_, unit > 0.0f ? &tone : nullptr);
  return 1;
}

int LumoSunObjLightDesc::illuminateRenderer(const uint32_t classId[2], LUtils::ShadeContextEx& ctx,
                                            LUtils::Color3& color, LUtils::Vector& dir, float& dotNL,
                                            float& diffuseCoef) {
  return render_.illuminateHostShade(classId, ctx, color, dir, dotNL, diffuseCoef);
}

// A single static mode, built on first use and shared by BeginCreate and EndCreate. Its factory
// makes suns through newLumoSun. After a placement, the sky is offered only if the node's object
// casts to LumoSun.
lumolight::LightCreateMode& lumoSunCreateMode() {
  static lumolight::LightCreateMode mode(
      sunInfo(), [] { return static_cast<lumolight::LightSkeleton*>(newLumoSun()); },
      [](Interface*, INode* node) {
        if (auto* sun = dynamic_cast<LumoSun*>(node ? node->GetObjectRef() : nullptr)) sun->offerSkyEnvironmentMap();
      });
  return mode;
}
