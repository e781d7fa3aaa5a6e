// The physical camera's host object: its parameter block (reference 0), save chunk, repair of
// old scenes, reactions to parameter changes, and its render part.
#pragma once

#include "platform/maxsdk/max.h"
#include "plugins/cameras/common/camera_object_base.h"
#include "plugins/cameras/physical/camera_record.h"
#include "plugins/cameras/physical/physical_render.h"

class LumoCamera : public lumocamobj::CameraObjectBase,
                   public lumocam::CameraParamSource,
                   public PostLoadCallback {
 public:
  LumoCamera();
  ~LumoCamera() override;

  Class_ID ClassID() override;
  void GetClassName(TSTR& s) override { s = "LumoPhysicalCamera"; }
  void GetObjectName(TSTR& s) override { s = "LumoPhysicalCamera"; }

  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  // The post-load repair (fixOldFileParams).
  void proc(ILoad* iload) override;

  // Camera queries.
  GenCamera* NewCamera(int type) override;
  int Type() override;
  void SetType(int type) override;
  RefResult EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) override;
  void SetFOV(TimeValue, float) override {}
  // The angle between the rays through film positions -0.5 and 0.5, capped at 3.1101768.
  float GetFOV(TimeValue t, Interval& valid) override;
  void SetTDist(TimeValue t, float d) override;
  float GetTDist(TimeValue t, Interval& valid) override;
  Interval ObjectValidity(TimeValue t) override;
  LUtils::LumoCamera* renderCamera() override { return &render; }

  // The viewport: the shear that shows the vertical shift, the icon, target line and depth of
  // field gizmo, hit testing, boxes, and the one-point creation callback.
  ObjectState Eval(TimeValue t) override;
  int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p,
              ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  CreateMouseCallBack* GetCreateMouseCallBack() override;
  // When the node has a target: sets the target distance to the distance between the node and
  // its target (when it differs by more than 1e-12).
  void updateTargetDistance(TimeValue t, INode* node);
  // The depth-of-field gizmo's points of a 5 x 5 grid of film positions through tm.
  void buildCameraGizmo(TimeValue t, const Matrix3& tm, Box3& box);
  float targetDistanceAt(TimeValue t) {
    Interval valid = FOREVER;
    return GetTDist(t, valid);
  }

  // The render part's view of the block.
  lumocam::CameraParamValues valuesAt(int tick) const override;
  lumocam::ExposureEnvironment environmentAt(int tick) const override;
  int ticksPerFrame() const override { return GetTicksPerFrame(); }
  void renderingChanged() const override;

  lumocam::PhysicalCameraRender& renderPart() { return render; }
  int versionFlag() const { return version; }

  // Finishes a construction: fills the preset table on the first one and sets the preset to
  // itself so that the balance colour follows it.
  void afterConstruction();

  // Enables the "Basic parameters" controls that depend on other parameters.
  void updateCameraUIEnables(TimeValue t);

 private:
  void onParamChanged(ParamID p);
  // Makes (on) or removes (off) the target node of every node that shows this camera.
  void onTargetedChanged(TimeValue t);
  int version = 1;
  int reentry = 0;
  lumocam::PhysicalCameraRender render{this};
};

// The plug-in's preset table (filled when the first camera is constructed).
const lumocam::WhiteBalancePresets& lumoCamPresets();

// The procedure of the "Basic parameters" rollup: control enabling and "Guess vertical shift".
class LumoCameraDlgProc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                  LPARAM lParam) override;
  void DeleteThis() override {}
};
LumoCameraDlgProc* lumoCamDlgProc();

// The vertical shift that "Guess vertical shift" sets for a camera node with these axes (rows
// 1 and 2 of its transform); false when there is no finite answer (up axis horizontal).
bool guessVerticalShift(const Point3& upAxis, const Point3& zAxis, float* shift);
