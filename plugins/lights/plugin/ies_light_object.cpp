#include "plugins/lights/plugin/ies_light_object.h"

#include <iterator>

#include "platform/renderer/host_services.h"
#include "plugins/cameras/colour/color_temperature.h"
#include "plugins/common/frame.h"

namespace {

constexpr Class_ID LUMOIES_CLASS_ID(0x2eaf2f07, 0x7ec44f31);
constexpr short kIESBlockId = 0;

struct ColorSetup {
  ColorSetup() { LUtils::initColorSpaces(); }
} colorSetup;

LumoIESClassDesc iesClassDesc;

constexpr int A = P_ANIMATABLE;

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

IOResult writeNames(ISave* isave, const std::vector<std::string>& names) {
  ULONG written = 0;
  const int32_t count = static_cast<int32_t>(names.size());
  IOResult r = isave->Write(&count, sizeof(count), &written);
  for (const std::string& n : names) {
    if (r != IO_OK) break;
    r = isave->WriteCString(n.c_str());
  }
  return r;
}

IOResult readNames(ILoad* iload, std::vector<std::string>* names) {
  int32_t count = 0;
  ULONG got = 0;
  IOResult r = iload->Read(&count, sizeof(count), &got);
  if (r != IO_OK) return r;
  if (count < 0) return IO_ERROR;
  names->clear();
  for (int32_t k = 0; k < count; ++k) {
    std::string s;
    r = iload->ReadCString(s);
    if (r != IO_OK) return r;  // a count beyond the chunk ends at its end
    names->push_back(std::move(s));
  }
  return IO_OK;
}

constexpr int kExcludeButtonId = 117;
constexpr int kFileButtonId = 102;

// Extra push buttons of the generated rollup: the Exclude button, and the file button whose
// text the light sets itself.
class PushButton : public lrender::Pb2ExtraControl {
 public:
  PushButton(const char* caption, int id) : caption_(caption), id_(id) {}
  int kind() override { return 1; }
  const char* caption() override { return caption_; }
  int controlId() override { return id_; }

 private:
  const char* caption_;
  int id_;
};

class LumoIESDlgProc : public ParamMap2UserDlgProc {
 public:
  explicit LumoIESDlgProc(LumoIES* l) : light(l) {}
  INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM w, LPARAM) override {
    if (msg == WM_INITDIALOG) {
      SetDlgItemTextA(hWnd, kFileButtonId, light->fileLabel().c_str());
      light->refreshColorEnables(map);
    } else if (msg == WM_COMMAND && LOWORD(w) == kExcludeButtonId) {
      if (LumoIES::exclusionDialog()) LumoIES::exclusionDialog()(light->exclusion);
    }
    return 0;
  }
  void DeleteThis() override { delete this; }

 private:
  LumoIES* light;
};

}  // namespace

LumoIES::LumoIES() = default;
LumoIES::~LumoIES() = default;

std::function<void(IESExclusionList&)>& LumoIES::exclusionDialog() {
  static std::function<void(IESExclusionList&)> dialog;
  return dialog;
}

void LumoIES::BeginEditParams(IObjParam* ip, ULONG, Animatable*) { openRollup(ip); }

void LumoIES::EndEditParams(IObjParam*, ULONG, Animatable*) { closeRollup(); }

void LumoIES::openRollup(Interface* ip) {
  if (paramMap || !pblock) return;
  PushButton file("ies_file", kFileButtonId), exclude("Exclude...", kExcludeButtonId);
  lrender::Pb2ExtraControl* extra[] = {&file, &exclude};
  DialogTemplate* t = lrender::Pb2TemplateGenerator::GenerateTemplateEx(pblock, "LumoIES Parameters", 108, extra, 2);
  const HINSTANCE module = iesClassDesc.HInstance();
  t->id = 0;
  lumoRegisterDialogTemplates(module, t, 1);
  paramMap = CreateCPParamMap2(0, pblock, ip, module, 0, "LumoIES Parameters", 0, new LumoIESDlgProc(this));
  // The map has built its controls: the template goes at once.
  lumoUnregisterDialogTemplates(module);
  lrender::Pb2TemplateGenerator::ReleaseDlgTemplate(t);
}

void LumoIES::closeRollup() {
  if (!paramMap) return;
  ParamMap2UserDlgProc* proc = paramMap->GetUserDlgProc();
  DestroyCPParamMap2(paramMap);
  paramMap = nullptr;
  if (proc) proc->DeleteThis();
}

void LumoIES::refreshFileLabel() {
  if (paramMap && paramMap->GetHWnd()) SetDlgItemTextA(paramMap->GetHWnd(), kFileButtonId, fileLabel().c_str());
}

void LumoIES::refreshColorEnables(IParamMap2* map) {
  if (!map) map = paramMap;
  if (!map || !pblock) return;
  const TimeValue now = GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
  const int mode = pblock->GetInt(ies_color_mode, now);
  map->Enable(ies_color_temperature, mode == 1);
  map->Enable(ies_color, mode == 0);
}

Class_ID LumoIES::ClassID() { return LUMOIES_CLASS_ID; }

IParamBlock2* LumoIES::GetParamBlockByID(short id) {
  return (pblock && pblock->ID() == id) ? pblock : nullptr;
}

void LumoIES::SetReference(int i, RefTargetHandle target) {
  if (i == 0) pblock = static_cast<IParamBlock2*>(target);
}

RefResult LumoIES::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                    RefMessage message, BOOL) {
  if (target == pblock && pblock && message == REFMSG_CHANGE) onParamChanged(pblock->LastNotifyParamID());
  return REF_SUCCEED;
}

void LumoIES::onParamChanged(ParamID p) {
  const TimeValue now = GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
  if (paramMap) paramMap->Invalidate(p);
  if (p == ies_file) {
    profile_.pathChanged();
    loadProfile(true);
  }
  if ((p == ies_color_temperature || p == ies_color_mode) && pblock->GetInt(ies_color_mode, now) == 1) {
    float c[3];
    iesTemperatureColor(pblock->GetFloat(ies_color_temperature, now), c);
    pblock->SetValue(ies_color, now, Color(c[0], c[1], c[2]));
  }
  if (p == ies_file) refreshFileLabel();
  if (p == ies_color_mode) refreshColorEnables();
}

void LumoIES::loadProfile(bool setPower) {
  if (!pblock) return;
  const char* path = pblock->GetStr(ies_file, 0);
  float power = pblock->GetFloat(ies_power, 0);
  const float before = power;
  // The stand-in host has no bitmap path search: a path that does not open stays unresolved.
  profile_.load(path ? path : "", nullptr, setPower, &power);
  if (power != before) pblock->SetValue(ies_power, 0, power);
}

void LumoIES::enumAuxFiles(unsigned flags, const std::function<void(const std::string&)>& recordName,
                           const std::function<void(const std::string&)>& declareAccessor) const {
  const char* path = pblock ? pblock->GetStr(ies_file, 0) : nullptr;
  iesEnumAuxFiles(path ? path : "", flags, nullptr, recordName, declareAccessor);
}

void LumoIES::retargetProfile(const char* path) {
  if (pblock) pblock->SetValue(ies_file, 0, path ? path : "");
}

std::string LumoIES::fileLabel() const {
  return iesFileLabel(pblock ? pblock->GetStr(ies_file, 0) : nullptr);
}

ReferenceTarget* LumoIES::Clone(RemapDir& remap) {
  auto* copy = new LumoIES;
  BaseClone(this, copy, remap);
  copy->ReplaceReference(0, remap.CloneRef(pblock));
  copy->savedValue = savedValue;
  return copy;
}

IOResult LumoIES::Save(ISave* isave) {
  isave->BeginChunk(kIESExclusionChunk);
  ULONG written = 0;
  const int32_t flags = exclusion.flags;
  IOResult r = isave->Write(&flags, sizeof(flags), &written);
  if (r == IO_OK) r = writeNames(isave, exclusion.names);
  isave->EndChunk();
  if (r != IO_OK) return r;
  isave->BeginChunk(kIESSavedValueChunk);
  r = isave->Write(&savedValue, sizeof(savedValue), &written);
  isave->EndChunk();
  return r;
}

IOResult LumoIES::Load(ILoad* iload) {
  iload->RegisterPostLoadCallback(this);
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    ULONG got = 0;
    switch (iload->CurChunkID()) {
      case kIESExclusionChunk: {
        int32_t flags = 0;
        r = iload->Read(&flags, sizeof(flags), &got);
        if (r == IO_OK) r = readNames(iload, &exclusion.names);
        if (r != IO_OK) return r;
        exclusion.flags = flags;
        break;
      }
      case kIESNameTableChunk:  // older scenes: the names alone
        r = readNames(iload, &exclusion.names);
        if (r != IO_OK) return r;
        break;
      case kIESSavedValueChunk:
        r = iload->Read(&savedValue, sizeof(savedValue), &got);
        if (r != IO_OK) return r;
        break;
      default:
        break;
    }
    iload->CloseChunk();
  }
  return r == IO_END ? IO_OK : r;
}

void LumoIES::proc(ILoad*) { loadProfile(false); }

IESLightParams LumoIES::paramsAt(TimeValue t) const {
  IESLightParams p;
  IParamBlock2* pb = pblock;
  if (!pb) return p;
  p.enabled = pb->GetInt(ies_enabled, t);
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

IESLightRender& LumoIES::updateRender(TimeValue t, const IESMatrix43& lightToWorld, float masterScale) {
  loadProfile(false);
  render_.update(lightToWorld, paramsAt(t), profile(), masterScale, 0.0f);
  return render_;
}

IESLightState LumoIES::lightState(TimeValue t, float masterScale) const {
  return iesLightState(paramsAt(t), profile()->getTotalLumens(), masterScale, 0.0f);
}

void* LumoIESClassDesc::Create(BOOL) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    initPBlockDesc(iesBlockDesc);
  }
  auto* light = new LumoIES;
  MakeAutoParamBlocks(light);
  return static_cast<Animatable*>(static_cast<Object*>(light));
}

Class_ID LumoIESClassDesc::ClassID() { return LUMOIES_CLASS_ID; }

HINSTANCE LumoIESClassDesc::HInstance() { return lumoframe::moduleState().hInstance; }

LumoIESClassDesc* lumoIESClassDesc() { return &iesClassDesc; }
ParamBlockDesc2* lumoIESBlockDesc() { return &iesBlockDesc; }
