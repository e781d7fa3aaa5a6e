// Scene nodes of the host SDK stand-in.
#include "platform/maxsdk/inode.h"

#include <algorithm>
#include <atomic>

#include "platform/maxsdk/iparamb2.h"

namespace {
std::atomic<ULONG> nextHandle{1};

// Row-by-row linear interpolation of keyed transforms; held outside the keys.
Matrix3 keyedTM(const std::vector<INode::TMKey>& keys, TimeValue t, Interval* valid) {
  if (t <= keys.front().t) {
    if (valid) *valid &= Interval(TIME_NegInfinity, keys.front().t);
    return keys.front().tm;
  }
  if (t >= keys.back().t) {
    if (valid) *valid &= Interval(keys.back().t, TIME_PosInfinity);
    return keys.back().tm;
  }
  auto it = std::upper_bound(keys.begin(), keys.end(), t,
                             [](TimeValue tt, const INode::TMKey& k) { return tt < k.t; });
  const INode::TMKey& b = *it;
  const INode::TMKey& a = *(it - 1);
  if (a.tm == b.tm) {
    if (valid) *valid &= Interval(a.t, b.t);
    return a.tm;
  }
  if (valid) *valid &= Interval(t, t);
  float u = float(double(t - a.t) / double(b.t - a.t));
  Matrix3 m;
  for (int r = 0; r < 4; ++r) m.SetRow(r, a.tm.GetRow(r) * (1.0f - u) + b.tm.GetRow(r) * u);
  return m;
}
}  // namespace

INode::INode() : handle(nextHandle++) {}

INode::~INode() {
  // The scene detaches nodes before deleting them; a node deleted directly still leaves the
  // hierarchy consistent.
  if (parent) parent->RemoveChildLink(this);
  for (INode* c : children) c->parent = nullptr;
}

void INode::SetName(const char* n) {
  name = n ? n : "";
  NotifyDependents(FOREVER, PART_ALL, REFMSG_NODE_NAMECHANGE);
}

INode* INode::GetChildNode(int i) const {
  return (i >= 0 && i < int(children.size())) ? children[size_t(i)] : nullptr;
}

void INode::RemoveChildLink(INode* child) {
  children.erase(std::remove(children.begin(), children.end(), child), children.end());
}

void INode::AttachChild(INode* child, int keepPos) {
  if (!child || child == this || child->isRoot) return;
  for (INode* a = this; a; a = a->parent)
    if (a == child) return;  // would make a cycle
  // World transforms before the move, at every key time (or once for a constant transform).
  std::vector<TMKey> world;
  Matrix3 constantWorld;
  if (keepPos) {
    if (child->keys.empty()) {
      constantWorld = child->GetNodeTM(0);
    } else {
      for (const TMKey& k : child->keys) world.push_back(TMKey{k.t, child->GetNodeTM(k.t)});
    }
  }
  if (child->parent) child->parent->RemoveChildLink(child);
  child->parent = this;
  children.push_back(child);
  if (keepPos) {
    if (world.empty()) {
      child->local = constantWorld * Inverse(GetNodeTM(0));
    } else {
      for (size_t i = 0; i < world.size(); ++i)
        child->keys[i].tm = world[i].tm * Inverse(GetNodeTM(world[i].t));
    }
  }
  child->NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
}

void INode::Detach(TimeValue, int keepPos) {
  INode* root = parent;
  while (root && !root->isRoot) root = root->parent;
  if (root && root != parent) root->AttachChild(this, keepPos);
}

void INode::SetObjectRef(Object* obj) { ReplaceReference(0, obj); }

ObjectState INode::EvalWorldState(TimeValue t) {
  if (!object) return ObjectState();
  return object->Eval(t);
}

Matrix3 INode::GetObjTMAfterWSM(TimeValue t, Interval* valid) {
  const Matrix3 tm = GetObjectTM(t, valid);
  const ObjectState os = EvalWorldState(t);
  if (const Matrix3* own = os.GetTM()) {
    if (valid) *valid &= os.tmValidity();
    return *own * tm;
  }
  return tm;
}

Matrix3 INode::parentTM(TimeValue t, Interval* valid) {
  return parent ? parent->GetNodeTM(t, valid) : Matrix3();
}

Matrix3 INode::GetLocalTM(TimeValue t, Interval* valid) {
  return keys.empty() ? local : keyedTM(keys, t, valid);
}

Matrix3 INode::GetNodeTM(TimeValue t, Interval* valid) {
  return GetLocalTM(t, valid) * parentTM(t, valid);
}

void INode::SetLocalTM(TimeValue t, const Matrix3& tm) {
  if (!keys.empty() || Animating()) {
    if (keys.empty() && t != 0) keys.push_back(TMKey{0, local});
    auto it = std::lower_bound(keys.begin(), keys.end(), t,
                               [](const TMKey& k, TimeValue tt) { return k.t < tt; });
    if (it != keys.end() && it->t == t)
      it->tm = tm;
    else
      keys.insert(it, TMKey{t, tm});
  } else {
    local = tm;
  }
  NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
}

void INode::SetNodeTM(TimeValue t, const Matrix3& tm) {
  SetLocalTM(t, tm * Inverse(parentTM(t, nullptr)));
}

void INode::SetTMKeys(std::vector<TMKey> k) {
  std::sort(k.begin(), k.end(), [](const TMKey& a, const TMKey& b) { return a.t < b.t; });
  keys = std::move(k);
  NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
}

void INode::SetObjOffsetTM(const Matrix3& tm) {
  objectOffset = tm;
  NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
}

void INode::SetObjOffsetPos(const Point3& p) {
  objectOffset.SetTrans(p);
  NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
}

Matrix3 INode::GetObjectTM(TimeValue t, Interval* valid) {
  return objectOffset * GetNodeTM(t, valid);
}

void INode::Freeze(int onOff) {
  if (onOff)
    SetAFlag(A_LUMO_NODE_FROZEN);
  else
    ClearAFlag(A_LUMO_NODE_FROZEN);
  NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
}

RefTargetHandle INode::GetReference(int i) { return i == 0 ? object : nullptr; }

void INode::SetReference(int i, RefTargetHandle target) {
  if (i == 0) object = dynamic_cast<Object*>(target);
}

RefResult INode::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) {
  // Changes of the object travel on to the node's dependents.
  return REF_SUCCEED;
}
