// Transform controllers of the host SDK stand-in: the default matrix controller and the look-at
// controller that aims a node at a target node, and the target object that target nodes carry.
#pragma once

#include <vector>

#include "platform/maxsdk/max_math.h"
#include "platform/maxsdk/object.h"
#include "platform/maxsdk/ref.h"

class INode;

// A transform track relative to the parent: constant, or keyed (rows interpolated linearly and
// held outside the keys).
struct LUMO_SDK_API TMTrack {
  struct Key {
    TimeValue t;
    Matrix3 tm;
  };
  Matrix3 constant;
  std::vector<Key> keys;  // ascending times; empty: the constant applies

  Matrix3 Eval(TimeValue t, Interval* valid) const;
  // Sets the value at t: a key when keyed or when animating (a first key elsewhere than time 0
  // keeps the old value at time 0), the constant otherwise.
  void Set(TimeValue t, const Matrix3& tm, bool animating);
};

// A node's transform controller. It owns the node's transform track (relative to the parent)
// and turns it, with the parent's world transform, into the node's world transform.
// The node owns its controller; a controller serves one node.
class LUMO_SDK_API Control : public ReferenceTarget {
 public:
  ~Control() override;
  SClass_ID SuperClassID() override { return CTRL_MATRIX3_CLASS_ID; }

  // The world transform at t of a node whose parent is at parentTM; valid is intersected
  // with the result's validity.
  virtual Matrix3 Evaluate(TimeValue t, const Matrix3& parentTM, Interval* valid) = 0;
  // Sets the transform so that the node's world transform at t becomes tm (as far as the
  // controller is free to: a look-at controller keeps only the position).
  virtual void SetWorldTM(TimeValue t, const Matrix3& tm, const Matrix3& parentTM, bool animating);
  // Takes over the transform track of another controller (null: nothing changes).
  virtual void Copy(Control* from);
  // Look-at controllers: the node aimed at. Others have none and refuse one.
  virtual INode* GetTarget() { return nullptr; }
  virtual BOOL SetTarget(INode* /*target*/) { return FALSE; }

  TMTrack& Track() { return track; }
  const TMTrack& Track() const { return track; }
  // The node this controller drives (set by the node when it installs the controller).
  INode* Owner() const { return owner; }
  void SetOwner(INode* n) { owner = n; }

 protected:
  TMTrack track;
  INode* owner = nullptr;
};

// Class ids of the stand-in's controllers and of the target object.
constexpr Class_ID LUMO_MATRIX3_CONTROL_CLASS_ID(0x2005, 0);
constexpr Class_ID LUMO_LOOKAT_CONTROL_CLASS_ID(0x2012, 0);
constexpr Class_ID LUMO_TARGET_OBJECT_CLASS_ID(0x1020, 0);

// The default matrix controller: the track is the node's transform relative to its parent.
class LUMO_SDK_API Matrix3Control : public Control {
 public:
  ~Matrix3Control() override;
  Class_ID ClassID() override { return LUMO_MATRIX3_CONTROL_CLASS_ID; }
  void GetClassName(TSTR& s) override { s = "Matrix3 Controller"; }
  Matrix3 Evaluate(TimeValue t, const Matrix3& parentTM, Interval* valid) override;
};

// The look-at controller: the node's position comes from the track (its translation, through
// the parent), its orientation from the target: the node's -z axis points at the target's
// position, its x axis stays horizontal (world z up; world y when looking straight up or down).
// The node carries no scale. Without a target, or with the target at the node's position, the
// track's orientation applies. Target nodes whose own transform depends on this node (a loop)
// are evaluated as if absent. The controller references the target node: deleting that node
// leaves the controller without a target.
class LUMO_SDK_API LookAtControl : public Control {
 public:
  LookAtControl();
  ~LookAtControl() override;
  Class_ID ClassID() override { return LUMO_LOOKAT_CONTROL_CLASS_ID; }
  void GetClassName(TSTR& s) override { s = "Look At"; }
  Matrix3 Evaluate(TimeValue t, const Matrix3& parentTM, Interval* valid) override;
  INode* GetTarget() override { return target; }
  // Refuses the node it drives; null removes the target.
  BOOL SetTarget(INode* node) override;

  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle t) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                             RefMessage message, BOOL propagate) override;

 private:
  INode* target = nullptr;
  bool notifying = false;
};

// New controllers, owned by whoever installs them (INode::SetTMController).
LUMO_SDK_API Control* NewDefaultMatrix3Controller();
LUMO_SDK_API Control* CreateLookatControl();

// The object of a target node: a point with no geometry of its own.
class LUMO_SDK_API TargetObject : public GeomObject {
 public:
  ~TargetObject() override;
  Class_ID ClassID() override { return LUMO_TARGET_OBJECT_CLASS_ID; }
  void GetClassName(TSTR& s) override { s = "Target"; }
  void GetObjectName(TSTR& s) override { s = "Target"; }
  ReferenceTarget* Clone(RemapDir& remap) override;
};
