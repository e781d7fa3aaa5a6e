// Parameter-block descriptors and parameter blocks of the host SDK stand-in.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/int_round.h"
#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/float_control.h"
#include "platform/maxsdk/inode.h"
#include "platform/maxsdk/iparamb2.h"
#include "platform/maxsdk/key_track.h"
#include "platform/maxsdk/texmap.h"

// ---- ParamDef ----

ParamDef::ParamDef(ParamID i, const char* name, ParamType2 t, int f, int local)
    : id(i), intName(name ? name : ""), type(t), flags(f), localName(local) {}

// Sets both defaults so the parameter reads the same whether it is an int or a float type:
// Default(3) gives defInt 3 and defFloat 3.0.
ParamDef& ParamDef::Default(int v) {
  defInt = v;
  defFloat = float(v);
  return *this;
}
// The int default is truncated toward zero by int(v): Default(2.7f) gives defInt 2, and
// Default(-2.7f) gives -2.
ParamDef& ParamDef::Default(float v) {
  defFloat = v;
  defInt = int(v);
  return *this;
}
ParamDef& ParamDef::Default(const Point3& v) {
  defPoint = v;
  return *this;
}
// A colour default is kept in defPoint as (r, g, b), so POINT3 and RGBA parameters share one
// default slot and one value slot.
ParamDef& ParamDef::Default(const Color& v) {
  defPoint = Point3(v.r, v.g, v.b);
  return *this;
}
ParamDef& ParamDef::Default(const char* v) {
  defString = v ? v : "";
  return *this;
}
// The bounds are sorted, so Range(10, 0) gives the same range as Range(0, 10). Only float and int
// parameters are clamped to it, in clampFloat and clampInt.
ParamDef& ParamDef::Range(double lo, double hi) {
  hasRange = true;
  rangeLo = std::min(lo, hi);
  rangeHi = std::max(lo, hi);
  return *this;
}
// ctrlIds holds the edit box id first and the spinner id second.
ParamDef& ParamDef::Spinner(EditSpinnerType edit, int editId, int spinnerId, float s) {
  ctrl = TYPE_SPINNER;
  editType = edit;
  ctrlIds = {editId, spinnerId};
  scale = s;
  return *this;
}
// Each button gets the value at its position. When the counts differ, the values fall back to the
// button positions: three buttons with two values give 0, 1, 2.
ParamDef& ParamDef::Radio(std::initializer_list<int> buttonIds, std::initializer_list<int> vals) {
  ctrl = TYPE_RADIO;
  ctrlIds = buttonIds;
  radioValues = vals;
  if (radioValues.size() != ctrlIds.size()) {
    radioValues.clear();
    for (size_t k = 0; k < ctrlIds.size(); ++k) radioValues.push_back(int(k));
  }
  return *this;
}

namespace {

// A control of one dialog item.
ParamDef& singleControl(ParamDef& d, ControlType2 type, int id) {
  // Replaces any earlier control kind and ids with this single dialog item.
  d.ctrl = type;
  d.ctrlIds = {id};
  return d;
}

}  // namespace

ParamDef& ParamDef::CheckBox(int i) { return singleControl(*this, TYPE_SINGLECHEKBOX, i); }
ParamDef& ParamDef::MapButton(int i) { return singleControl(*this, TYPE_MAPBUTTON, i); }
ParamDef& ParamDef::NodePickButton(int i) { return singleControl(*this, TYPE_PICKNODEBUTTON, i); }
ParamDef& ParamDef::ColorSwatch(int i) { return singleControl(*this, TYPE_COLORSWATCH, i); }
ParamDef& ParamDef::EditBox(int i) { return singleControl(*this, TYPE_EDITBOX, i); }
ParamDef& ParamDef::FileButton(int i) { return singleControl(*this, TYPE_FILEOPENBUTTON, i); }
ParamDef& ParamDef::CreatedDisabled() {
  createdDisabled = true;
  return *this;
}
ParamDef& ParamDef::Map(MapID m) {
  mapId = m;
  return *this;
}
// Replaces any list given by an earlier call rather than adding to it.
ParamDef& ParamDef::EnableCtrls(std::initializer_list<ParamID> ids) {
  enableCtrls.assign(ids.begin(), ids.end());
  return *this;
}

// These types keep their value in Value::f. They are the only ones that can be clamped as floats,
// keyed, or given a controller.
bool ParamDef::IsFloatType() const {
  return type == TYPE_FLOAT || type == TYPE_WORLD || type == TYPE_ANGLE || type == TYPE_PCNT_FRAC;
}
// These types keep their value in Value::i. TYPE_BOOL is normalised to 0 or 1 by clampInt.
bool ParamDef::IsIntType() const {
  return type == TYPE_INT || type == TYPE_BOOL || type == TYPE_TIMEVALUE;
}
// Only map and node parameters hold a ReferenceTarget in Value::r and take a reference slot at
// their own index.
bool ParamDef::IsRefType() const { return type == TYPE_TEXMAP || type == TYPE_INODE; }

// ---- ParamBlockDesc2 ----

ParamBlockDesc2::ParamBlockDesc2(BlockID id, const char* name, int local, ClassDesc2* c, int f,
                                 int ref, std::vector<ParamDef> p)
    : ID(id), intName(name ? name : ""), localName(local), cd(c), flags(f), refNo(ref),
      params(std::move(p)) {
  // The descriptor registers with its class descriptor here and unregisters in the destructor.
  // With a null class descriptor neither happens.
  if (cd) cd->AddParamBlockDesc(this);
}

ParamBlockDesc2::~ParamBlockDesc2() {
  if (cd) cd->RemoveParamBlockDesc(this);
}

// A descriptor keeps one rollup per map id. A second call with the same map id overwrites the
// first instead of adding another.
ParamBlockDesc2& ParamBlockDesc2::Rollup(int dialogId, int titleStringId, int rollupFlags,
                                         ParamMap2UserDlgProc* proc, MapID mapId) {
  for (auto& r : rollups)
    if (r.mapId == mapId) {
      r = ParamRollup{mapId, dialogId, titleStringId, rollupFlags, proc};
      return *this;
    }
  rollups.push_back(ParamRollup{mapId, dialogId, titleStringId, rollupFlags, proc});
  return *this;
}

// Does nothing when no rollup exists for mapId, so Rollup must be called first.
void ParamBlockDesc2::SetUserDlgProc(ParamMap2UserDlgProc* proc, MapID mapId) {
  for (auto& r : rollups)
    if (r.mapId == mapId) r.dlgProc = proc;
}

ParamMap2UserDlgProc* ParamBlockDesc2::GetUserDlgProc(MapID mapId) const {
  for (auto& r : rollups)
    if (r.mapId == mapId) return r.dlgProc;
  return nullptr;
}

// Linear search by id. Returns -1 for an unknown id, and the first match if ids repeat.
int ParamBlockDesc2::IDtoIndex(ParamID id) const {
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i].id == id) return int(i);
  return -1;
}

const ParamDef* ParamBlockDesc2::GetParamDef(ParamID id) const {
  int i = IDtoIndex(id);
  return i < 0 ? nullptr : &params[size_t(i)];
}

// UI invalidation goes through the class descriptor, so a descriptor without one invalidates
// nothing.
void ParamBlockDesc2::InvalidateUI(ParamID id) {
  if (cd) cd->InvalidateUI(this, id);
}

// ---- animation mode ----

namespace {
// Process-wide animate mode: a switch plus a suspension depth. setFloat consults it through
// Animating().
std::atomic<int> animateOn{0};
std::atomic<int> animateSuspended{0};
}  // namespace

void AnimateOn() { animateOn = 1; }
void AnimateOff() { animateOn = 0; }
// Animate mode counts only while it is on and not suspended. Suspensions nest: two SuspendAnimate
// calls need two ResumeAnimate calls.
BOOL Animating() { return animateOn.load() && animateSuspended.load() == 0; }
void SuspendAnimate() { ++animateSuspended; }
// The depth is floored at zero. An unmatched resume cannot drive it negative, which would keep
// Animating() false until enough extra suspends came along.
void ResumeAnimate() {
  if (animateSuspended.load() > 0) --animateSuspended;
}

// ---- IParamBlock2 ----

IParamBlock2::IParamBlock2(ParamBlockDesc2* d, ReferenceMaker* o) : desc(d), owner(o) {
  // Values are indexed like the descriptor's parameters, and each starts from its definition's
  // defaults with no keys and no reference.
  values.resize(size_t(desc->Count()));
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamDef& def = desc->GetParamDefByIndex(i);
    Value& v = values[size_t(i)];
    v.i = def.defInt;
    v.f = def.defFloat;
    v.p = def.defPoint;
    v.s = def.defString;
  }
}

IParamBlock2::~IParamBlock2() {
  // Open maps point at this block: they lose it.
  for (IParamMap2* m : maps)
    if (m && m->GetParamBlock() == this) m->SetParamBlock(nullptr);
  // The controller list is moved out first, and each controller's block pointer is cleared before
  // DeleteMe. Deleting a controller therefore cannot reach the list being walked through this
  // block.
  std::vector<FloatControl*> owned;
  owned.swap(controllers);
  for (FloatControl* c : owned) {
    c->block = nullptr;
    c->DeleteMe();
  }
}

// Only animatable float parameters get a controller. It is created on the first request and
// cached, so later calls for the same id return the same object.
Control* IParamBlock2::GetControllerByID(ParamID id) {
  int i;
  const ParamDef* d = defFor(id, i);
  if (!d || !d->IsFloatType() || !(d->flags & P_ANIMATABLE)) return nullptr;
  for (FloatControl* c : controllers)
    if (c->param == id) return c;
  auto* c = static_cast<FloatControl*>(NewDefaultFloatController());
  c->block = this;
  c->param = id;
  controllers.push_back(c);
  return c;
}

// Adopts a float controller for an animatable float parameter. Its value and keys are copied into
// the block, clamped, and its own keys are emptied, so the block stays the one store of the
// animation.
BOOL IParamBlock2::SetControllerByID(ParamID id, Control* control) {
  int i;
  const ParamDef* d = defFor(id, i);
  if (!d || !d->IsFloatType() || !(d->flags & P_ANIMATABLE) || !control ||
      control->SuperClassID() != CTRL_FLOAT_CLASS_ID)
    return FALSE;
  auto* c = static_cast<FloatControl*>(control);
  // A controller already bound to a block is not moved. The call reports TRUE only when it is
  // already bound to this block and this parameter.
  if (c->block) return c->block == this && c->param == id;
  Value& v = values[size_t(i)];
  v.f = clampFloat(*d, c->value);
  v.keys.clear();
  for (const Key& k : c->keys) v.keys.push_back(Key{k.t, clampFloat(*d, k.v)});
  c->keys.clear();
  // The parameter's previous controller, if any, is unbound and deleted before the new one is
  // bound.
  for (auto it = controllers.begin(); it != controllers.end(); ++it)
    if ((*it)->param == id) {
      FloatControl* old = *it;
      controllers.erase(it);
      old->block = nullptr;
      old->DeleteMe();
      break;
    }
  c->block = this;
  c->param = id;
  controllers.push_back(c);
  NotifyParamChanged(id);
  return TRUE;
}

// Drops every entry for c. This only forgets the pointer; it does not delete the controller.
void IParamBlock2::forgetController(FloatControl* c) {
  controllers.erase(std::remove(controllers.begin(), controllers.end(), c), controllers.end());
}

// Returns the stored owner while it still depends on this block. Otherwise it adopts the first
// dependent with the class descriptor's class and superclass ids. Failing both, the stale stored
// owner is returned.
ReferenceMaker* IParamBlock2::GetOwner() {
  const auto& deps = GetDependents();
  if (owner && std::find(deps.begin(), deps.end(), owner) != deps.end()) return owner;
  if (desc->cd) {
    for (ReferenceMaker* d : deps)
      if (d->ClassID() == desc->cd->ClassID() && d->SuperClassID() == desc->cd->SuperClassID()) {
        owner = d;
        return owner;
      }
  }
  return owner;
}

// Sets index to -1 and returns null for an unknown id. Callers index values with it only after
// checking the result is not null.
const ParamDef* IParamBlock2::defFor(ParamID id, int& index) const {
  index = desc->IDtoIndex(id);
  return index < 0 ? nullptr : &desc->GetParamDefByIndex(index);
}

// ParamType2(-1) marks an unknown id. No real type compares equal to it in the typed getters
// below.
ParamType2 IParamBlock2::GetParameterType(ParamID id) const {
  int i;
  const ParamDef* d = defFor(id, i);
  return d ? d->type : ParamType2(-1);
}

float IParamBlock2::clampFloat(const ParamDef& d, float v) const {
  if (std::isnan(v)) v = d.defFloat;
  if (!d.hasRange) return v;
  return float(std::min(std::max(double(v), d.rangeLo), d.rangeHi));
}

// A bool ignores any range: 5 gives 1. Otherwise, with range 0..10, an input of 15 gives 10.
int IParamBlock2::clampInt(const ParamDef& d, int v) const {
  if (d.type == TYPE_BOOL) return v != 0 ? 1 : 0;
  if (!d.hasRange) return v;
  double c = std::min(std::max(double(v), d.rangeLo), d.rangeHi);
  return int(c);
}

// lastNotify is set before dependents are told, so they can ask which parameter changed. Then the
// descriptor's UI and every open map of this block are invalidated for that id.
void IParamBlock2::NotifyParamChanged(ParamID id) {
  lastNotify = id;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  desc->InvalidateUI(id);
  for (IParamMap2* m : maps)
    if (m && m->GetParamBlock() == this) m->Invalidate(id);
}

// Null for an unknown id. This is unchecked access to the stored value, with no type test.
IParamBlock2::Value* IParamBlock2::RawValue(ParamID id) {
  int i = desc->IDtoIndex(id);
  return i < 0 ? nullptr : &values[size_t(i)];
}

// A set becomes a key when the value already has keys, or when animate mode is on and the
// parameter is animatable. Otherwise only the constant f changes.
BOOL IParamBlock2::setFloat(ParamID id, TimeValue t, float v) {
  int i;
  const ParamDef* d = defFor(id, i);
  if (!d || !d->IsFloatType()) return FALSE;
  v = clampFloat(*d, v);
  Value& val = values[size_t(i)];
  bool keyed = !val.keys.empty() || (Animating() && (d->flags & P_ANIMATABLE));
  if (keyed) {
    // On the first key at a time other than 0, the current constant is pinned as a key at 0.
    // Setting 5 at t=100 over a constant 2 yields keys (0, 2) and (100, 5), so earlier times keep
    // 2.
    if (val.keys.empty() && t != 0) val.keys.push_back(Key{0, val.f});
    lumokeys::setKey(val.keys, Key{t, v});
  } else {
    val.f = v;
  }
  NotifyParamChanged(id);
  return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, float v, int) {
  int i;
  const ParamDef* d = defFor(id, i);
  if (!d) return FALSE;
  // An int-type parameter given a float is routed through the int setter after roundToInt.
  if (d->IsIntType()) return SetValue(id, t, roundToInt(v));
  return setFloat(id, t, v);
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, int v, int) {
  int i;
  const ParamDef* d = defFor(id, i);
  if (!d) return FALSE;
  // A float-type parameter given an int is stored and keyed like any float, so float(v) is also
  // clamped by the float range.
  if (d->IsFloatType()) return setFloat(id, t, float(v));
  if (!d->IsIntType()) return FALSE;
  values[size_t(i)].i = clampInt(*d, v);
  NotifyParamChanged(id);
  return TRUE;
}

// The time is ignored: point and colour values have no keys and no clamping.
BOOL IParamBlock2::SetValue(ParamID id, TimeValue, const Point3& v, int) {
  int i;
  const ParamDef* d = defFor(id, i);
  if (!d || (d->type != TYPE_POINT3 && d->type != TYPE_RGBA)) return FALSE;
  values[size_t(i)].p = v;
  NotifyParamChanged(id);
  return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const Color& v, int tab) {
  return SetValue(id, t, Point3(v.r, v.g, v.b), tab);
}

// A null string is stored as empty. The text is copied into the block.
BOOL IParamBlock2::SetValue(ParamID id, TimeValue, const char* v, int) {
  int i;
  const ParamDef* d = defFor(id, i);
  if (!d || (d->type != TYPE_STRING && d->type != TYPE_FILENAME)) return FALSE;
  values[size_t(i)].s = v ? v : "";
  NotifyParamChanged(id);
  return TRUE;
}

// A null target is always accepted and clears the parameter. A non-null target must match the
// type, checked by dynamic_cast: a node for TYPE_INODE, a map for TYPE_TEXMAP.
BOOL IParamBlock2::setRef(ParamID id, ReferenceTarget* v) {
  int i;
  const ParamDef* d = defFor(id, i);
  if (!d || !d->IsRefType()) return FALSE;
  if (v) {
    bool isNode = dynamic_cast<INode*>(v) != nullptr;
    bool isMap = dynamic_cast<Texmap*>(v) != nullptr;
    if ((d->type == TYPE_INODE && !isNode) || (d->type == TYPE_TEXMAP && !isMap)) return FALSE;
  }
  // P_NO_REF parameters keep a bare pointer with no reference slot. Others go through
  // ReplaceReference at the parameter's index, and a failed replace returns before any
  // notification.
  if (d->flags & P_NO_REF) {
    values[size_t(i)].r = v;
  } else if (ReplaceReference(i, v) != REF_SUCCEED) {
    return FALSE;
  }
  NotifyParamChanged(id);
  return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue, Texmap* v, int) { return setRef(id, v); }
BOOL IParamBlock2::SetValue(ParamID id, TimeValue, INode* v, int) { return setRef(id, v); }
BOOL IParamBlock2::SetValue(ParamID id, TimeValue, ReferenceTarget* v, int) {
  return setRef(id, v);
}

namespace {
// The value of a keyed float at t and the interval over which it stays that value.
float keyedValue(const std::vector<IParamBlock2::Key>& keys, TimeValue t, Interval& valid) {
  // Interpolates linearly between keys and narrows valid to the span over which the value at t
  // holds.
  return lumokeys::keyedValue(keys, &IParamBlock2::Key::v, t, valid, lumokeys::lerpFloat);
}
}  // namespace

// An int-type parameter answers with its int as a float. An unkeyed float leaves valid untouched;
// only keyed floats narrow it.
BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, float& v, Interval& valid, int) {
  int i;
  const ParamDef* d = defFor(id, i);
  if (!d) return FALSE;
  const Value& val = values[size_t(i)];
  if (d->IsIntType()) {
    v = float(val.i);
    return TRUE;
  }
  if (!d->IsFloatType()) return FALSE;
  v = val.keys.empty() ? val.f : keyedValue(val.keys, t, valid);
  return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, int& v, Interval& valid, int) {
  int i;
  const ParamDef* d = defFor(id, i);
  if (!d) return FALSE;
  if (d->IsFloatType()) {
    float f;
    GetValue(id, t, f, valid);
    // Truncates toward zero: a float value of 2.9 reads as 2, and -2.9 reads as -2.
    v = int(f);
    return TRUE;
  }
  if (!d->IsIntType()) return FALSE;
  v = values[size_t(i)].i;
  return TRUE;
}

// Time and validity are ignored, since these values are never keyed.
BOOL IParamBlock2::GetValue(ParamID id, TimeValue, Point3& v, Interval&, int) {
  int i;
  const ParamDef* d = defFor(id, i);
  if (!d || (d->type != TYPE_POINT3 && d->type != TYPE_RGBA)) return FALSE;
  v = values[size_t(i)].p;
  return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, Color& v, Interval& valid, int tab) {
  Point3 p;
  if (!GetValue(id, t, p, valid, tab)) return FALSE;
  v = Color(p.x, p.y, p.z);
  return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue, const char*& v, Interval&, int) {
  int i;
  const ParamDef* d = defFor(id, i);
  if (!d || (d->type != TYPE_STRING && d->type != TYPE_FILENAME)) return FALSE;
  // The pointer is into the block's own string. It is valid only until this parameter's string is
  // set again or the block is reset or destroyed.
  v = values[size_t(i)].s.c_str();
  return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, ReferenceTarget*& v, Interval&, int) {
  (void)t;
  int i;
  const ParamDef* d = defFor(id, i);
  if (!d || !d->IsRefType()) return FALSE;
  v = values[size_t(i)].r;
  return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, Texmap*& v, Interval& valid, int tab) {
  ReferenceTarget* r = nullptr;
  // The type is checked first, so a node parameter is never returned as a Texmap, and the reverse
  // in the INode overload below.
  if (GetParameterType(id) != TYPE_TEXMAP || !GetValue(id, t, r, valid, tab)) return FALSE;
  v = static_cast<Texmap*>(r);
  return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, INode*& v, Interval& valid, int tab) {
  ReferenceTarget* r = nullptr;
  if (GetParameterType(id) != TYPE_INODE || !GetValue(id, t, r, valid, tab)) return FALSE;
  v = static_cast<INode*>(r);
  return TRUE;
}

namespace {

// The value at t, or the type's zero where the block has none; the validity is not kept.
template <class T>
T valueAt(IParamBlock2& pb, ParamID id, TimeValue t, int tab) {
  // Any failed lookup yields a value-initialised T: 0, a zero point, or a null pointer. GetStr on
  // an unknown id therefore returns null.
  T v{};
  Interval iv = FOREVER;
  pb.GetValue(id, t, v, iv, tab);
  return v;
}

}  // namespace

float IParamBlock2::GetFloat(ParamID id, TimeValue t, int tab) { return valueAt<float>(*this, id, t, tab); }
int IParamBlock2::GetInt(ParamID id, TimeValue t, int tab) { return valueAt<int>(*this, id, t, tab); }
Point3 IParamBlock2::GetPoint3(ParamID id, TimeValue t, int tab) { return valueAt<Point3>(*this, id, t, tab); }
Color IParamBlock2::GetColor(ParamID id, TimeValue t, int tab) { return valueAt<Color>(*this, id, t, tab); }
const char* IParamBlock2::GetStr(ParamID id, TimeValue t, int tab) {
  return valueAt<const char*>(*this, id, t, tab);
}
Texmap* IParamBlock2::GetTexmap(ParamID id, TimeValue t, int tab) { return valueAt<Texmap*>(*this, id, t, tab); }
INode* IParamBlock2::GetINode(ParamID id, TimeValue t, int tab) { return valueAt<INode*>(*this, id, t, tab); }
ReferenceTarget* IParamBlock2::GetReferenceTarget(ParamID id, TimeValue t, int tab) {
  return valueAt<ReferenceTarget*>(*this, id, t, tab);
}

// Only keys held in the block count. A controller that was created but never keyed leaves the
// parameter unanimated.
BOOL IParamBlock2::IsAnimated(ParamID id) const { return NumKeys(id) > 0; }

int IParamBlock2::NumKeys(ParamID id) const {
  int i = desc->IDtoIndex(id);
  return i < 0 ? 0 : int(values[size_t(i)].keys.size());
}

// Out-of-range requests return 0, which cannot be told apart from a real key at time 0.
TimeValue IParamBlock2::GetKeyTime(ParamID id, int k) const {
  int i = desc->IDtoIndex(id);
  if (i < 0 || k < 0 || k >= int(values[size_t(i)].keys.size())) return 0;
  return values[size_t(i)].keys[size_t(k)].t;
}

float IParamBlock2::GetKeyValue(ParamID id, int k) const {
  int i = desc->IDtoIndex(id);
  if (i < 0 || k < 0 || k >= int(values[size_t(i)].keys.size())) return 0.0f;
  return values[size_t(i)].keys[size_t(k)].v;
}

// Always keys, whatever the animate mode and whether or not the parameter is animatable. Unlike
// setFloat, it pins no extra key at time 0.
BOOL IParamBlock2::SetKey(ParamID id, TimeValue t, float v) {
  int i;
  const ParamDef* d = defFor(id, i);
  if (!d || !d->IsFloatType()) return FALSE;
  Value& val = values[size_t(i)];
  v = clampFloat(*d, v);
  lumokeys::setKey(val.keys, Key{t, v});
  NotifyParamChanged(id);
  return TRUE;
}

// The value falls back to f, which keyed sets never change. After keying, the parameter returns to
// its last unkeyed value. Nothing is notified when there were no keys.
void IParamBlock2::DeleteKeys(ParamID id) {
  Value* v = RawValue(id);
  if (!v || v->keys.empty()) return;
  v->keys.clear();
  NotifyParamChanged(id);
}

// The intersection of every keyed parameter's validity at t. Unkeyed parameters do not narrow it,
// so a block with no keys reports FOREVER.
Interval IParamBlock2::GetValidity(TimeValue t) {
  Interval valid = FOREVER;
  for (size_t i = 0; i < values.size(); ++i)
    if (!values[i].keys.empty()) keyedValue(values[i].keys, t, valid);
  return valid;
}

// Restores defaults, drops keys and clears references. lastNotify -1 stands for the whole block,
// and open maps are invalidated as a whole. Unlike NotifyParamChanged, the descriptor UI is not
// invalidated here.
void IParamBlock2::ResetAll() {
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamDef& def = desc->GetParamDefByIndex(i);
    Value& v = values[size_t(i)];
    v.i = def.defInt;
    v.f = def.defFloat;
    v.p = def.defPoint;
    v.s = def.defString;
    v.keys.clear();
    if (def.IsRefType()) {
      if (def.flags & P_NO_REF)
        v.r = nullptr;
      else
        ReplaceReference(i, nullptr);
    }
  }
  lastNotify = -1;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  for (IParamMap2* m : maps)
    if (m && m->GetParamBlock() == this) m->Invalidate();
}

// Returns the first map with that id, or null.
IParamMap2* IParamBlock2::GetMap(MapID id) {
  for (IParamMap2* m : maps)
    if (m && m->GetMapID() == id) return m;
  return nullptr;
}

// Keeps at most one map per map id, and sweeps null entries on the way. A null map only removes
// the old one.
void IParamBlock2::SetMap(IParamMap2* map, MapID id) {
  maps.erase(std::remove_if(maps.begin(), maps.end(),
                            [&](IParamMap2* m) { return m == nullptr || m->GetMapID() == id; }),
             maps.end());
  if (map) maps.push_back(map);
}

// Reference index equals parameter index. Non-reference and P_NO_REF parameters expose null, so
// the host sees no reference for them.
RefTargetHandle IParamBlock2::GetReference(int i) {
  if (i < 0 || i >= NumParams()) return nullptr;
  const ParamDef& d = desc->GetParamDefByIndex(i);
  if (!d.IsRefType() || (d.flags & P_NO_REF)) return nullptr;
  return values[size_t(i)].r;
}

// Stores without a type check. setRef has already checked the type before ReplaceReference lands
// here.
void IParamBlock2::SetReference(int i, RefTargetHandle target) {
  if (i < 0 || i >= NumParams()) return;
  values[size_t(i)].r = target;
}

RefResult IParamBlock2::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                         RefMessage message, BOOL) {
  // Each parameter holding the deleted target is cleared and announced separately, with lastNotify
  // naming it. The descriptor UI is not invalidated.
  if (message == REFMSG_TARGET_DELETED) {
    // The node or map of a parameter goes away: the parameter becomes empty (the reference
    // itself is cleared by the target) and the owner hears of it.
    for (int i = 0; i < NumParams(); ++i)
      if (values[size_t(i)].r == target) {
        values[size_t(i)].r = nullptr;
        ParamID id = desc->IndextoID(i);
        lastNotify = id;
        NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        for (IParamMap2* m : maps)
          if (m && m->GetParamBlock() == this) m->Invalidate(id);
      }
    return REF_SUCCEED;
  }
  // Only lastNotify is updated. If several parameters hold the same target, the highest index
  // wins.
  if (message == REFMSG_CHANGE) {
    // A referenced map changed: the owner hears it as a change of that parameter.
    for (int i = 0; i < NumParams(); ++i)
      if (values[size_t(i)].r == target) lastNotify = desc->IndextoID(i);
  }
  return REF_SUCCEED;
}

BOOL IParamBlock2::IsRealDependency(ReferenceTarget* target) {
  // A node parameter names a node; it does not depend on its changes the way a map does, but
  // it still needs to hear of the node's deletion. Both are real dependencies here.
  (void)target;
  return TRUE;
}

// The copy shares the descriptor and owner. Plain values and keys are copied, and controllers are
// not.
ReferenceTarget* IParamBlock2::Clone(RemapDir& remap) {
  auto* copy = new IParamBlock2(desc, owner);
  BaseClone(this, copy, remap);
  for (int i = 0; i < NumParams(); ++i) {
    const ParamDef& d = desc->GetParamDefByIndex(i);
    Value& dst = copy->values[size_t(i)];
    const Value& src = values[size_t(i)];
    dst.i = src.i;
    dst.f = src.f;
    dst.p = src.p;
    dst.s = src.s;
    dst.keys = src.keys;
    if (!d.IsRefType() || !src.r) continue;
    ReferenceTarget* r = src.r;
    // Maps are cloned through remap. A node is swapped for its clone only when remap already has
    // one; otherwise the copy points at the same node.
    if (d.type == TYPE_TEXMAP) {
      r = remap.CloneRef(src.r);
    } else if (ReferenceTarget* mapped = remap.FindMapping(src.r)) {
      r = mapped;
    }
    if (d.flags & P_NO_REF)
      dst.r = r;
    else
      copy->ReplaceReference(i, r);
  }
  return copy;
}
