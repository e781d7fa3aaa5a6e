// What the camera plug-ins' host objects share: the parameter block at reference 0 as their one
// sub-animatable, the render part handed out for interface 0x2072003, the extended-display
// flags, clip distances and environment ranges of 0 and 1e6, the setters without effect and
// the queries that answer 0. Compiled into each plug-in (header only), so nothing of one
// camera plug-in binds to another.
#pragma once

#include <string>

#include "platform/maxsdk/max.h"
#include "platform/renderer/lumo_camera.h"
#include "plugins/cameras/common/camera_display.h"

namespace lumocamobj {

constexpr float kCameraFar = 1e6f;
// Extended-display flags: zoom extents take the target (and the gizmo) in; the world box holds
// only the node's position.
constexpr int kExtDispZoomExt = 8;
constexpr int kExtDispPositionOnly = 0x20;

// The node a camera node is aimed at, null when none.
inline INode* targetNodeOf(INode* node) { return node ? node->GetTarget() : nullptr; }

class CameraObjectBase : public GenCamera {
 public:
  // subAnimName: the block's name as a sub-animatable.
  // The first camera constructed builds the icon.
  explicit CameraObjectBase(const char* subAnimName) : subName(subAnimName) { cameraIcon(); }

  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  TSTR SubAnimName(int i) override { return i == 0 ? TSTR(subName) : TSTR(); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(short id) override {
    return (pblock && pblock->ID() == id) ? pblock : nullptr;
  }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle target) override {
    if (i == 0) pblock = static_cast<IParamBlock2*>(target);
  }
  Interval ObjectValidity(TimeValue) override { return FOREVER; }

  // Interface 0x2072003: the render part.
  using Object::GetInterface;
  void* GetInterface(ULONG id) override {
    if (id == LUtils::I_LUMO_CAMERA) return renderCamera();
    return Object::GetInterface(id);
  }
  void ReleaseInterface(ULONG, void*) override {}

  void SetExtendedDisplay(int flags) override { extDispFlags = flags; }
  int extendedDisplay() const { return extDispFlags; }

  float GetClipDist(TimeValue, int which, Interval&) override { return which == 0 ? 0.0f : kCameraFar; }
  float GetEnvRange(TimeValue, int which, Interval&) override { return which == 0 ? 0.0f : kCameraFar; }

  virtual LUtils::LumoCamera* renderCamera() = 0;

  IParamBlock2* pblock = nullptr;

 protected:
  int extDispFlags = 0;

 private:
  std::string subName;
};

}  // namespace lumocamobj
