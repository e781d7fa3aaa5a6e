// Scene nodes of the host SDK stand-in.
#include "platform/maxsdk/inode.h"

#include <algorithm>
#include <atomic>
#include <iterator>

#include "platform/maxsdk/iparamb2.h"

namespace {
// Handles start at 1 and are shared by every node in the process. The counter is atomic, so nodes
// made on different threads still get distinct handles.
std::atomic<ULONG> nextHandle{1};

}  // namespace

// The node owns its transform controller from construction on. SetOwner tells the controller which
// node it serves.
INode::INode() : handle(nextHandle++), tmControl(NewDefaultMatrix3Controller()) {
  tmControl->SetOwner(this);
}

INode::~INode() {
  tmControl->SetOwner(nullptr);
  // The controller is released from this node before it is deleted.
  tmControl->DeleteMe();
  // The scene detaches nodes before deleting them; a node deleted directly still leaves the
  // hierarchy consistent.
  if (parent && listed) parent->RemoveChildLink(this);
  // Children are not deleted here. They are only left parentless and unlisted.
  for (INode* c : children) {
    c->parent = nullptr;
    c->listed = false;
  }
}

void INode::SetName(const char* n) {
  name = n ? n : "";
  NotifyDependents(FOREVER, PART_ALL, REFMSG_NODE_NAMECHANGE);
}

INode* INode::GetChildNode(int i) const {
  return (i >= 0 && i < int(children.size())) ? children[size_t(i)] : nullptr;
}

void INode::RemoveChildLink(INode* child) {
  // A node is listed once; the scene takes children off from the newest end.
  auto c = std::find(children.rbegin(), children.rend(), child);
  if (c == children.rend()) return;
  // std::next(c).base() converts the reverse iterator into the forward iterator for the same
  // element, which is what erase needs.
  children.erase(std::next(c).base());
  child->listed = false;
}

void INode::AttachChild(INode* child, int keepPos) {
  // The root can never become a child. Walking up from this node refuses a child that is already
  // one of its ancestors.
  if (!child || child == this || child->isRoot) return;
  for (INode* a = this; a; a = a->parent)
    if (a == child) return;  // would make a cycle
  // World transforms before the move, at every key time (or once for a constant transform).
  std::vector<TMKey> world;
  Matrix3 constantWorld;
  TMTrack& track = child->tmControl->Track();
  // World transforms are sampled before reparenting, because after the move GetNodeTM would
  // already include the new parent.
  if (keepPos) {
    if (track.keys.empty()) {
      constantWorld = child->GetNodeTM(0);
    } else {
      for (const TMKey& k : track.keys) world.push_back(TMKey{k.t, child->GetNodeTM(k.t)});
    }
  }
  if (child->parent) child->parent->RemoveChildLink(child);
  child->parent = this;
  children.push_back(child);
  child->listed = true;
  if (keepPos) {
    if (world.empty()) {
      // The new local transform is the old world transform times the inverse of the new parent's
      // world transform, so local times parent reproduces the old world. world was filled in key
      // order, so index i matches track.keys[i].
      track.constant = constantWorld * Inverse(GetNodeTM(0));
    } else {
      for (size_t i = 0; i < world.size(); ++i)
        track.keys[i].tm = world[i].tm * Inverse(GetNodeTM(world[i].t));
    }
  }
  child->NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
}

void INode::Detach(TimeValue, int keepPos) {
  INode* root = parent;
  while (root && !root->isRoot) root = root->parent;
  // The walk stops at the root. A node that is already directly under the root, or has no parent,
  // is left alone.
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

Matrix3 INode::GetLocalTM(TimeValue t, Interval* valid) { return tmControl->Track().Eval(t, valid); }

// valid is narrowed first by the parent chain and then by this node's controller.
Matrix3 INode::GetNodeTM(TimeValue t, Interval* valid) {
  const Matrix3 p = parentTM(t, valid);
  return tmControl->Evaluate(t, p, valid);
}

void INode::SetLocalTM(TimeValue t, const Matrix3& tm) {
  // Animating() decides whether Set writes a key or the constant.
  tmControl->Track().Set(t, tm, Animating() != 0);
  NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
}

void INode::SetNodeTM(TimeValue t, const Matrix3& tm) {
  tmControl->SetWorldTM(t, tm, parentTM(t, nullptr), Animating() != 0);
  NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
}

void INode::SetTMController(Control* c) {
  if (c == tmControl) return;
  if (!c) c = NewDefaultMatrix3Controller();
  Control* old = tmControl;
  tmControl = c;
  c->SetOwner(this);
  old->SetOwner(nullptr);
  old->DeleteMe();
  NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
}

void INode::SetTMKeys(std::vector<TMKey> k) {
  // Callers may pass keys in any order. Keys with equal times end up in an unspecified order,
  // since std::sort is not stable.
  std::sort(k.begin(), k.end(), [](const TMKey& a, const TMKey& b) { return a.t < b.t; });
  tmControl->Track().keys = std::move(k);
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
  // A target that is not an Object is stored as null.
  if (i == 0) object = dynamic_cast<Object*>(target);
}

RefResult INode::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) {
  // Changes of the object travel on to the node's dependents.
  return REF_SUCCEED;
}
