// The dome camera's host object: its parameter block (reference 0), generated rollup, camera
// queries, and its render part.
#pragma once

#include "platform/maxsdk/max.h"
#include "plugins/cameras/common/camera_object_base.h"
#include "plugins/cameras/dome/dome_render.h"

namespace lumodome {

constexpr Class_ID LUMODOME_CLASS_ID(0x1d04418d, 0x4e486c84);
enum DomeParamId : short { pb_flip_x = 0, pb_flip_y = 1, pb_fov = 2 };
constexpr float kDomeTargetDistance = 100.0f;

class LumoCamera : public lumocamobj::CameraObjectBase, public DomeParamSource {
 public:
  LumoCamera();
  ~LumoCamera() override;

  Class_ID ClassID() override { return LUMODOME_CLASS_ID; }
  void GetClassName(TSTR& s) override { s = "LumoDomeCamera"; }
  void GetObjectName(TSTR& s) override { s = "LumoDomeCamera"; }

  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

  // Camera queries.
  GenCamera* NewCamera(int type) override;
  int Type() override { return 0; }
  RefResult EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) override;
  void SetFOV(TimeValue t, float f) override;
  float GetFOV(TimeValue t, Interval& valid) override;
  void SetTDist(TimeValue, float) override {}
  float GetTDist(TimeValue, Interval&) override { return kDomeTargetDistance; }
  // The controller of `fov` / assigns c as the controller of `fov`.
  BOOL SetFOVControl(Control* c) override;
  Control* GetFOVControl() override;

  LUtils::LumoCamera* renderCamera() override { return &render; }

  // The viewport: the icon, the line to (0, 0, -100) with its marker, hit testing, boxes and the
  // one-point creation callback.
  int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p,
              ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  CreateMouseCallBack* GetCreateMouseCallBack() override;
  DomeValues valuesAt(int tick) const override;
  DomeCameraRender& renderPart() { return render; }
  IParamMap2* rollup() const { return map; }

 private:
  IParamMap2* map = nullptr;
  DomeCameraRender render{this};
};

}  // namespace lumodome
