// Transform controllers and the target object.
#include "platform/maxsdk/control.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "platform/maxsdk/inode.h"
#include "platform/maxsdk/key_track.h"

// ---- TMTrack ----

Matrix3 TMTrack::Eval(TimeValue t, Interval* valid) const {
  if (keys.empty()) return constant;
  Interval iv = FOREVER;
  const Matrix3 m = lumokeys::keyedValue(keys, &Key::tm, t, iv, [](const Matrix3& a, const Matrix3& b, double u) {
    const float f = float(u);
    Matrix3 r;
    for (int row = 0; row < 4; ++row) r.SetRow(row, a.GetRow(row) * (1.0f - f) + b.GetRow(row) * f);
    return r;
  });
  if (valid) *valid &= iv;
  return m;
}

void TMTrack::Set(TimeValue t, const Matrix3& tm, bool animating) {
  if (keys.empty() && !animating) {
    constant = tm;
    return;
  }
  if (keys.empty() && t != 0) keys.push_back(Key{0, constant});
  lumokeys::setKey(keys, Key{t, tm});
}

// ---- Control ----

Control::~Control() = default;

void Control::SetWorldTM(TimeValue t, const Matrix3& tm, const Matrix3& parentTM, bool animating) {
  track.Set(t, tm * Inverse(parentTM), animating);
}

void Control::Copy(Control* from) {
  if (from && from != this) track = from->track;
}

Matrix3Control::~Matrix3Control() = default;

Matrix3 Matrix3Control::Evaluate(TimeValue t, const Matrix3& parentTM, Interval* valid) {
  return track.Eval(t, valid) * parentTM;
}

// ---- LookAtControl ----

namespace {
// The look-at controllers being evaluated on this thread, to cut loops (a node aimed at a
// target whose transform depends on the node). A set: a chain of targets asks at every level.
thread_local std::unordered_set<const LookAtControl*> evaluating;

Point3 normalized(const Point3& v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return len > 0.0f ? v * (1.0f / len) : Point3(0, 0, 0);
}
}  // namespace

LookAtControl::LookAtControl() = default;

LookAtControl::~LookAtControl() { DeleteAllRefsFromMe(); }

RefTargetHandle LookAtControl::GetReference(int i) { return i == 0 ? target : nullptr; }

void LookAtControl::SetReference(int i, RefTargetHandle t) {
  if (i == 0) target = dynamic_cast<INode*>(t);
}

BOOL LookAtControl::SetTarget(INode* node) {
  if (node && node == owner) return FALSE;
  return ReplaceReference(0, node) == REF_SUCCEED ? TRUE : FALSE;
}

RefResult LookAtControl::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message,
                                          BOOL) {
  // The target moved: so did the node's orientation, as part of the same change (whose
  // dependents it has told already do not hear it again). Once: two nodes aimed at each other
  // would pass the change back and forth.
  if (message == REFMSG_CHANGE && owner && !notifying) {
    notifying = true;
    owner->passOnChange(FOREVER, PART_TM, REFMSG_CHANGE);
    notifying = false;
  }
  return REF_STOP;
}

Matrix3 LookAtControl::Evaluate(TimeValue t, const Matrix3& parentTM, Interval* valid) {
  const Matrix3 own = track.Eval(t, valid) * parentTM;
  if (!target || !evaluating.insert(this).second) return own;
  const Point3 aim = target->GetNodeTM(t, valid).GetTrans();
  evaluating.erase(this);
  const Point3 pos = own.GetTrans();
  const Point3 z = normalized(pos - aim);  // the node looks down its -z axis
  if (z == Point3(0, 0, 0)) return own;
  Point3 x = normalized(Point3(0, 0, 1) ^ z);
  if (x == Point3(0, 0, 0)) x = normalized(Point3(0, 1, 0) ^ z);
  const Point3 y = z ^ x;
  Matrix3 m;
  m.SetRow(0, x);
  m.SetRow(1, y);
  m.SetRow(2, z);
  m.SetRow(3, pos);
  return m;
}

Control* NewDefaultMatrix3Controller() { return new Matrix3Control(); }

Control* CreateLookatControl() { return new LookAtControl(); }

// ---- TargetObject ----

TargetObject::~TargetObject() = default;

ReferenceTarget* TargetObject::Clone(RemapDir& remap) {
  auto* copy = new TargetObject();
  BaseClone(this, copy, remap);
  return copy;
}
