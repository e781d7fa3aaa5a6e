/*
 * Registers the IES light with the host and connects it to its render part. The class descriptor
 * registers the parameter block description on its first Create and then builds the light with
 * automatic blocks; the block maps each parameter to a dialog control, and the creation mode is
 * built from the class info. LumoIES responds to parameter edits: a new file reloads the profile,
 * a temperature in colour mode 1 is written into the colour, and the targeted switch adds or
 * removes the target. At render time each node's descriptor reloads the profile if needed and
 * passes the frame's transform, parameters, profile and scales to an IESLightRender, which does
 * the lighting.
 */
#include "plugins/lights/plugin/ies_light_object.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "platform/maxsdk/bitmap_io.h"
#include "platform/renderer/host_services.h"
#include "plugins/cameras/colour/color_temperature.h"
#include "plugins/common/frame.h"

namespace {

// Returned by both LumoIES::ClassID and the descriptor's ClassID, so a light and the descriptor
// that made it report the same class.
constexpr Class_ID LUMOIES_CLASS_ID(0x2eaf2f07, 0x7ec44f31);
constexpr short kIESBlockId = 0;

// The constructor of the file-level object below runs at static initialisation and sets up the
// colour spaces that the temperature-to-colour conversion uses.
struct ColorSetup {
  ColorSetup() { LUtils::initColorSpaces(); }
} colorSetup;

// A single static descriptor; lumoIESClassDesc, the creation mode and the block description all
// refer to its address.
LumoIESClassDesc iesClassDesc;

constexpr int A = P_ANIMATABLE;

// Builds a spinner parameter whose default is stored as int for TYPE_INT and as float otherwise.
// For example, shape_subdivs gets the int 8 and the range 1..1000 on edit 109 and spinner 110.
ParamDef spin(ParamID id, const char* name, ParamType2 type, int flags, double def, double lo,
              double hi, int edit, int spinner, EditSpinnerType et, float scale) {
  ParamDef d(id, name, type, flags, 0);
  if (type == TYPE_INT)
    d.Default(int(def));
  else
    d.Default(float(def));
  d.Range(lo, hi);
  d.Spinner(et, edit, spinner, scale);
  return d;
}

// A boolean parameter shown as the checkbox with control id box.
ParamDef check(ParamID id, const char* name, int flags, int def, int box) {
  return ParamDef(id, name, TYPE_BOOL, flags, 0).Default(def).CheckBox(box);
}

// Controls are numbered from 100 in the order of the definitions; the Exclude button is 117.
ParamBlockDesc2 iesBlockDesc(
    kIESBlockId, "LumoIES parameters", 0, &iesClassDesc, P_AUTO_CONSTRUCT, 0,
    {
        check(ies_enabled, "enabled", A, 1, 100),
        check(ies_targeted, "targeted", 0, 1, 101),
        ParamDef(ies_target_distance, "target_distance", TYPE_WORLD, A, 0).Default(200.0f).Range(1e-6, 1e9),
        // The file button (102) shows the file label, not the path: the light keeps its text.
        ParamDef(ies_file, "ies_file", TYPE_FILENAME, 0, 0).Default(""),
        spin(ies_cutoff, "cutoff", TYPE_FLOAT, 0, 0.001, 0, 1e9, 103, 104, EDITTYPE_FLOAT, 0.01f),
        spin(ies_shadow_bias, "shadow_bias", TYPE_WORLD, 0, 0.2, -1e9, 1e9, 105, 106, EDITTYPE_UNIVERSE, SPIN_AUTOSCALE),
        check(ies_cast_shadows, "cast_shadows", 0, 1, 107),
        check(ies_use_light_shape, "use_light_shape", 0, 1, 108),
        spin(ies_shape_subdivs, "shape_subdivs", TYPE_INT, 0, 8, 1, 1000, 109, 110, EDITTYPE_INT, 1.0f),
        ParamDef(ies_color_mode, "color_mode", TYPE_INT, 0, 0).Default(0).Range(0, 1),  // combo box 111
        ParamDef(ies_color, "color", TYPE_RGBA, 0, 0).Default(Color(1, 1, 1)).ColorSwatch(112),
        spin(ies_color_temperature, "color_temperature", TYPE_FLOAT, A, 6500.0, 0, 30000, 113, 114, EDITTYPE_FLOAT, SPIN_AUTOSCALE),
        spin(ies_power, "power", TYPE_FLOAT, A, 1700.0, 0, 1e9, 115, 116, EDITTYPE_FLOAT, SPIN_AUTOSCALE),
    });

// Must match the ids the block gives its controls: the file button is 102, and the Exclude button
// follows the last spinner, 116.
constexpr int kExcludeButtonId = 117;
constexpr int kFileButtonId = 102;
// The creation command mode's ID; the host tests expect the mode to report 116608.
constexpr int kCreateModeId = 116608;

// Built once by an immediately invoked lambda. Besides the names, it passes the skeleton the
// parameter ids it reads for enable, shadow bias, target distance and the targeted switch.
const lumolight::LightClassInfo iesInfo = [] {
  lumolight::LightClassInfo i;
  i.className = "LumoIES";
  i.subAnimName = "LumoIES Parameters";
  i.rollupTitle = "LumoIES Parameters";
  i.rollupWidth = 108;
  i.excludeButtonId = kExcludeButtonId;
  i.initialSavedValue = 0;
  i.enabledParam = ies_enabled;
  i.biasParam = ies_shadow_bias;
  i.targetDistanceParam = ies_target_distance;
  i.targetedParam = ies_targeted;
  i.createUndoName = "Create Lumo IES light";
  i.createModeId = kCreateModeId;
  i.classDesc = &iesClassDesc;
  i.blockDesc = &iesBlockDesc;
  return i;
}();

// Create returns a LumoIES converted to Object* and then to Animatable*. Undoing those casts in
// reverse order recovers the correct LumoIES pointer under multiple inheritance before the upcast
// to LightSkeleton.
lumolight::LightCreateMode iesCreateMode(iesInfo, [] {
  return static_cast<lumolight::LightSkeleton*>(static_cast<LumoIES*>(
      static_cast<Object*>(static_cast<Animatable*>(iesClassDesc.Create(FALSE)))));
});

// The host's search for a profile (beside the scene file, as named, then in the map folders),
// which opens the file it finds.
int hostSearch(const std::string& path, std::string* found, std::string* why) {
  // The profile loader and the auxiliary-file enumeration take this as their search callback.
  return lumoOpenSceneFile(path, found, why);
}

}  // namespace

LumoIES::LumoIES() : LightSkeleton(iesInfo) {}
LumoIES::~LumoIES() = default;

std::vector<lumolight::LightSkeleton::ExtraButton> LumoIES::extraButtons() {
  // The file button shows the file label, which the light sets itself.
  return {{"ies_file", kFileButtonId}};
}

void LumoIES::initDialog(HWND hWnd, IParamMap2* map) {
  // The file button shows the label of the file rather than its path.
  SetDlgItemTextA(hWnd, kFileButtonId, fileLabel().c_str());
  refreshColorEnables(map);
}

void LumoIES::refreshFileLabel() {
  // Does nothing while the rollup is closed or has no window.
  if (rollup() && rollup()->GetHWnd()) SetDlgItemTextA(rollup()->GetHWnd(), kFileButtonId, fileLabel().c_str());
}

void LumoIES::refreshColorEnables(IParamMap2* map) {
  // Without an explicit map it uses the open rollup; with no map or no block there is nothing to
  // enable.
  if (!map) map = rollup();
  if (!map || !pblock) return;
  // Uses the host's current time, or 0 when there is no interface.
  const TimeValue now = GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
  const int mode = pblock->GetInt(ies_color_mode, now);
  // Mode 1 (temperature) enables only the temperature spinner and mode 0 only the colour swatch,
  // so exactly one of them is editable.
  map->Enable(ies_color_temperature, mode == 1);
  map->Enable(ies_color, mode == 0);
}

Class_ID LumoIES::ClassID() { return LUMOIES_CLASS_ID; }

void LumoIES::onParamChanged(ParamID p) {
  const TimeValue now = GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
  if (p == ies_file) {
    // Marks the path as changed before loading, so the loader reads the new file instead of
    // keeping the loaded profile.
    profile_.pathChanged();
    // setPower true: a newly chosen profile with positive lumens replaces the power, for example
    // 1700 becomes 1000 for a 1000 lm file.
    loadProfile(true);
  }
  // In temperature mode the derived colour is written into ies_color at the current time, so
  // paramsAt and the light state read only the colour and never the mode.
  if ((p == ies_color_temperature || p == ies_color_mode) && pblock->GetInt(ies_color_mode, now) == 1) {
    float c[3];
    iesTemperatureColor(pblock->GetFloat(ies_color_temperature, now), c);
    pblock->SetValue(ies_color, now, Color(c[0], c[1], c[2]));
  }
  // Turning the switch on creates a target and turning it off removes it.
  if (p == ies_targeted) applyTargeted(now, pblock->GetInt(ies_targeted, now) != 0);
  // Updated after the reload above so the label reflects the new file.
  if (p == ies_file) refreshFileLabel();
  if (p == ies_color_mode) refreshColorEnables();
}

void LumoIES::loadProfile(bool setPower, std::string* why) {
  if (!pblock) return;
  // Path and power are read at time 0. The loader may change power, and it is written back only if
  // it did, which avoids a redundant block change when nothing moved.
  const char* path = pblock->GetStr(ies_file, 0);
  float power = pblock->GetFloat(ies_power, 0);
  const float before = power;
  profile_.load(path ? path : "", hostSearch, setPower, &power, why);
  if (power != before) pblock->SetValue(ies_power, 0, power);
}

void LumoIES::afterLoad() {
  // The profile may have been deleted, replaced or written over since the scene was written:
  // the light then shines without it, which the user is told.
  std::string why;
  // setPower false: loading a saved scene keeps the power that was stored with it.
  loadProfile(false, &why);
  if (!why.empty())
    std::fprintf(stderr, "LumoIES: cannot read the IES profile \"%s\": %s; the light shines without it.\n",
                 pblock->GetStr(ies_file, 0), why.c_str());
}

void LumoIES::enumAuxFiles(unsigned flags, const std::function<void(const std::string&)>& recordName,
                           const std::function<void(const std::string&)>& declareAccessor) const {
  // With no block an empty path is passed.
  const char* path = pblock ? pblock->GetStr(ies_file, 0) : nullptr;
  iesEnumAuxFiles(path ? path : "", flags, hostSearch, recordName, declareAccessor);
}

void LumoIES::retargetProfile(const char* path) {
  if (pblock) pblock->SetValue(ies_file, 0, path ? path : "");
}

std::string LumoIES::fileLabel() const {
  return iesFileLabel(pblock ? pblock->GetStr(ies_file, 0) : nullptr);
}

ReferenceTarget* LumoIES::Clone(RemapDir& remap) {
  auto* copy = new LumoIES;
  // cloneInto copies the skeleton's state into the new light; its profile is not transferred here.
  cloneInto(copy, remap);
  return copy;
}

GenLight* LumoIES::NewLight(int) {
  // Goes through the descriptor so the new light gets its automatic block with default values
  // (power 1700).
  return static_cast<LumoIES*>(static_cast<Object*>(static_cast<Animatable*>(iesClassDesc.Create(FALSE))));
}

IESLightParams LumoIES::paramsAt(TimeValue t) const {
  IESLightParams p;
  IParamBlock2* pb = pblock;
  // With no block the defaults of IESLightParams are returned.
  if (!pb) return p;
  p.enabled = pb->GetInt(ies_enabled, t);
  // Only the colour is read. In temperature mode onParamChanged has already written the
  // temperature's colour here, so color_mode is not needed.
  const Color c = pb->GetColor(ies_color, t);
  p.color[0] = c.r;
  p.color[1] = c.g;
  p.color[2] = c.b;
  p.power = pb->GetFloat(ies_power, t);
  p.cutoff = pb->GetFloat(ies_cutoff, t);
  p.shadowBias = pb->GetFloat(ies_shadow_bias, t);
  p.castShadows = pb->GetInt(ies_cast_shadows, t);
  p.useLightShape = pb->GetInt(ies_use_light_shape, t);
  p.shapeSubdivs = pb->GetInt(ies_shape_subdivs, t);
  return p;
}

IESLightState LumoIES::lightState(TimeValue t, float masterScale) const {
  // Passes a physical scale of 0, meaning no exposure control. With power 2000 and a 1000 lm
  // profile the resulting state intensity is 2 pi / 1500.
  return iesLightState(paramsAt(t), profile()->getTotalLumens(), masterScale, 0.0f);
}

void* LumoIESClassDesc::Create(BOOL) {
  static bool registered = false;
  // The block description is registered once, on the first Create, before any light's automatic
  // blocks are built from it.
  if (!registered) {
    registered = true;
    initPBlockDesc(iesBlockDesc);
  }
  auto* light = new LumoIES;
  MakeAutoParamBlocks(light);
  // Cast through Object and then Animatable; every caller casts back in the reverse order.
  return static_cast<Animatable*>(static_cast<Object*>(light));
}

Class_ID LumoIESClassDesc::ClassID() { return LUMOIES_CLASS_ID; }

int LumoIESClassDesc::BeginCreate(Interface* ip) {
  // Pushes the IES creation mode, which EndCreate removes.
  iesCreateMode.Begin(ip);
  return TRUE;
}

int LumoIESClassDesc::EndCreate(Interface* ip) {
  iesCreateMode.End(ip);
  return TRUE;
}

HINSTANCE LumoIESClassDesc::HInstance() { return lumoframe::moduleState().hInstance; }

LumoIESClassDesc* lumoIESClassDesc() { return &iesClassDesc; }
ParamBlockDesc2* lumoIESBlockDesc() { return &iesBlockDesc; }
lumolight::LightCreateMode* lumoIESCreateMode() { return &iesCreateMode; }
const lumolight::LightClassInfo& lumoIESClassInfo() { return iesInfo; }

// ---- light state, descriptor and drawing ----

RefResult LumoIES::EvalLightState(TimeValue t, Interval&, LightState* ls) {
  // A null state is accepted as success and nothing is written.
  if (!ls) return REF_SUCCEED;
  // The host stand-in has no exposure control: the light's intensity takes the default scale.
  const IESLightState s = lightState(t, GetMasterScale());
  // Type 0 with an identity transform, no cone and no attenuation: the near and far ends at 1e20
  // never limit the light.
  ls->type = 0;
  ls->tm = Matrix3();
  ls->on = s.on;
  ls->color = Color(s.color[0], s.color[1], s.color[2]);
  ls->intens = s.intensity;
  ls->hotsize = ls->fallsize = 0.0f;
  ls->useNearAtten = 0;
  ls->nearAttenStart = 1.0f;
  ls->nearAttenEnd = 1e20f;
  ls->useAtten = 0;
  ls->attenStart = 1.0f;
  ls->attenEnd = 1e20f;
  ls->shape = 1;
  ls->aspect = 1.0f;
  ls->overshoot = FALSE;
  ls->shadow = TRUE;
  ls->affectDiffuse = TRUE;
  ls->affectSpecular = TRUE;
  ls->ambientOnly = FALSE;
  // Only the exact value 0x100 is raised to 0x120; any other value is left as it is, for example
  // 0x101 stays 0x101.
  if (ls->extra == 0x100) ls->extra += 0x20;
  return REF_SUCCEED;
}

namespace {

// The render-time form of one IES light node: its own render part, updated per frame from the
// owning light's block and profile.
class LumoIESObjLightDesc : public lumolight::LightDescBase {
 public:
  // Keeps the owning light so that each Update can read its block and profile.
  LumoIESObjLightDesc(INode* n, LumoIES* owner) : LightDescBase(n, owner), ies(owner) {}
  int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
             BOOL shadowMapChanged) override {
    // The base update runs first and fills lightToWorld, which is used next.
    ObjLightDesc::Update(t, rc, rgc, shadows, shadowMapChanged);
    IESMatrix43 m;
    // Copies the node's light-to-world rows into the render matrix.
    rows(lightToWorld, m.m);
    // setPower false: a render reloads the profile only if it is not loaded and never changes the
    // power.
    ies->loadProfile(false);
    // The per-frame update of the render part, which must happen before any illumination of the
    // frame; it also receives the exposure's physical scale from the render context.
    render.update(m, ies->paramsAt(t), ies->profile(), GetMasterScale(), physicalScale(rgc, t));
    return 1;
  }
  LUtils::LRenderLight* renderLight() override { return &render; }
  int illuminateRenderer(const uint32_t classId[2], LUtils::ShadeContextEx& ctx, LUtils::Color3& color,
                         LUtils::Vector& dir, float& dotNL, float& diffuseCoef) override {
    // Lights only the renderer's own shade context; for any other context it returns 0 and leaves
    // the outputs unchanged.
    return render.illuminateHostShade(classId, ctx, color, dir, dotNL, diffuseCoef);
  }

 private:
  LumoIES* ies;
  IESLightRender render;
};

}  // namespace

ObjLightDesc* LumoIES::CreateLightDesc(INode* n, BOOL) { return new LumoIESObjLightDesc(n, this); }

void LumoIES::drawIcon(TimeValue, INode*, GraphicsWindow* gw, bool) {
  // Remains Point when getShapeSize does not set the kind.
  IESShape kind = IESShape::Point;
  const IESShapeSize size = profile()->getShapeSize(&kind);
  // The shape's polylines are scaled by the master scale and the arrow's lines are added after
  // them, so the shape is drawn first.
  std::vector<IESPolyline> lines = iesShapeLines(kind, size, GetMasterScale());
  for (IESPolyline& l : iesArrowLines()) lines.push_back(std::move(l));
  std::vector<Point3> pts;
  for (const IESPolyline& l : lines) {
    // The point buffer is reused across polylines and cleared before each one.
    pts.clear();
    for (const LUtils::Vector& p : l.points) pts.emplace_back(p.x, p.y, p.z);
    gw->polyline(int(pts.size()), pts.data(), nullptr, l.closed ? 1 : 0, nullptr);
  }
}

// The local box of the luminous shape alone, scaled the same way as the drawing.
Box3 LumoIES::iconBox(TimeValue, INode*) {
  IESShape kind = IESShape::Point;
  const IESShapeSize size = profile()->getShapeSize(&kind);
  const IESBox b = iesLocalBox(kind, size, GetMasterScale());
  return Box3(Point3(b.min.x, b.min.y, b.min.z), Point3(b.max.x, b.max.y, b.max.z));
}
