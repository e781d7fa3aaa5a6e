// Scene nodes of the host SDK stand-in.
#pragma once

#include <string>
#include <vector>

#include "platform/maxsdk/control.h"
#include "platform/maxsdk/max_math.h"
#include "platform/maxsdk/object.h"
#include "platform/maxsdk/ref.h"

// A node of the scene: a name, a place in the hierarchy, a transform (constant or keyed), an
// object offset, a wire colour, selection and freeze state, and one reference: its object.
//
// The transform comes from the node's transform controller (a default matrix controller unless
// another is installed), which keeps a track relative to the parent. Setting the node
// transform while animating (or once the node has transform keys) sets a key at that time;
// keyed transforms are interpolated row by row, linearly, and held outside the keys. Nodes are
// owned by the scene (Interface): they are never auto-deleted when their last dependent drops
// them.
class LUMO_SDK_API INode : public ReferenceTarget {
 public:
  INode();
  ~INode() override;
  Class_ID ClassID() override { return Class_ID(1, 0); }
  SClass_ID SuperClassID() override { return BASENODE_CLASS_ID; }
  void GetClassName(TSTR& s) override { s = "Node"; }
  bool AutoDelete() override { return false; }

  const char* GetName() const { return name.c_str(); }
  void SetName(const char* n);
  ULONG GetHandle() const { return handle; }

  // ---- hierarchy ----
  INode* GetParentNode() const { return parent; }
  int NumberOfChildren() const { return int(children.size()); }
  INode* GetChildNode(int i) const;
  BOOL IsRootNode() const { return isRoot; }
  // Makes child a child of this node (detaching it from its old parent). With keepPos the
  // child's world transform stays as it was (its keys are converted at their times).
  // Refused (nothing changes) when child is this node or one of its ancestors.
  void AttachChild(INode* child, int keepPos = 1);
  // Moves this node under the root (keepPos as above).
  void Detach(TimeValue t, int keepPos = 1);

  // ---- object ----
  Object* GetObjectRef() { return object; }
  void SetObjectRef(Object* obj);  // references obj (the old object may be auto-deleted)
  // The object at t: the object's own evaluation (null object: an empty state).
  ObjectState EvalWorldState(TimeValue t);

  // ---- transforms ----
  // The transform controller (never null). Installing one deletes the old controller (take
  // what it holds first, Control::Copy); null installs a new default matrix controller.
  Control* GetTMController() { return tmControl; }
  void SetTMController(Control* c);
  // The node a look-at controller aims this node at, null when none.
  INode* GetTarget() { return tmControl->GetTarget(); }
  // The node's world transform at t, evaluated through its controller; valid is intersected
  // with its validity.
  Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr);
  void SetNodeTM(TimeValue t, const Matrix3& tm);
  // The transform relative to the parent: the controller's track.
  Matrix3 GetLocalTM(TimeValue t, Interval* valid = nullptr);
  void SetLocalTM(TimeValue t, const Matrix3& tm);
  // The object offset (object space relative to the node's pivot).
  Matrix3 GetObjOffsetTM() const { return objectOffset; }
  void SetObjOffsetTM(const Matrix3& tm);
  Point3 GetObjOffsetPos() const { return objectOffset.GetTrans(); }
  void SetObjOffsetPos(const Point3& p);
  // Object offset times node transform: object space to world space.
  Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr);
  // The object transform with the evaluated object's own transform (ObjectState::GetTM) in
  // front of it.
  Matrix3 GetObjTMAfterWSM(TimeValue t, Interval* valid = nullptr);
  Matrix3 GetObjTMBeforeWSM(TimeValue t, Interval* valid = nullptr) { return GetObjectTM(t, valid); }
  using TMKey = TMTrack::Key;  // tm relative to the parent
  BOOL IsTMAnimated() const { return !tmControl->Track().keys.empty(); }
  const std::vector<TMKey>& TMKeys() const { return tmControl->Track().keys; }
  void SetTMKeys(std::vector<TMKey> k);  // ascending times; empty: constant transform
  Matrix3 ConstantLocalTM() const { return tmControl->Track().constant; }

  // ---- rendering ----
  // The G-buffer object id: the object channel renderers write per sample (0 by default).
  ULONG GetGBufID() const { return gbufID; }
  void SetGBufID(ULONG id) { gbufID = id; }

  // ---- display state ----
  DWORD GetWireColor() const { return wireColor; }
  void SetWireColor(DWORD rgb) { wireColor = rgb; }
  int Selected() { return TestAFlag(A_LUMO_NODE_SELECTED) ? 1 : 0; }
  int IsFrozen() { return TestAFlag(A_LUMO_NODE_FROZEN) ? 1 : 0; }
  void Freeze(int onOff);
  // Target nodes (of targeted cameras and lights).
  void SetIsTarget(BOOL b) { isTarget = b != 0; }
  BOOL IsTarget() const { return isTarget; }

  // ---- references: 0 the object ----
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                             RefMessage message, BOOL propagate) override;

  // Used by the scene (Interface) only.
  void MakeRoot() { isRoot = true; }
  void RemoveChildLink(INode* child);

 private:
  std::string name;
  ULONG handle;
  INode* parent = nullptr;
  std::vector<INode*> children;
  bool listed = false;  // among the parent's children (the scene unlinks a node it deletes first)
  bool isRoot = false;
  bool isTarget = false;
  Object* object = nullptr;
  Control* tmControl;  // owned
  Matrix3 objectOffset;
  DWORD wireColor = 0x00808080;
  ULONG gbufID = 0;
  Matrix3 parentTM(TimeValue t, Interval* valid);
};

// Colours are 0x00BBGGRR as the host stores them.
inline DWORD RGB(int r, int g, int b) {
  return DWORD(r & 0xFF) | (DWORD(g & 0xFF) << 8) | (DWORD(b & 0xFF) << 16);
}
inline int GetRValue(DWORD c) { return int(c & 0xFF); }
inline int GetGValue(DWORD c) { return int((c >> 8) & 0xFF); }
inline int GetBValue(DWORD c) { return int((c >> 16) & 0xFF); }
