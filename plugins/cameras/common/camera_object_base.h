// What the camera plug-ins' host objects share: the parameter block at reference 0 as their one
// sub-animatable (and its clone), the render part handed out for interface 0x2072003, the
// extended-display flags and the icon's part of the boxes, clip distances and environment
// ranges of 0 and 1e6. The setters without effect and the queries that answer 0 are the host
// stand-in's GenCamera defaults. Compiled into each plug-in (header only), so nothing of one
// camera plug-in binds to another.
#pragma once

#include <string>

#include "platform/maxsdk/max.h"
#include "platform/renderer/lumo_camera.h"
#include "plugins/cameras/common/camera_display.h"
#include "plugins/common/one_block_owner.h"

namespace lumocamobj {

constexpr float kCameraFar = 1e6f;
// Extended-display flags: zoom extents take the target (and the gizmo) in; the world box holds
// only the node's position.
constexpr int kExtDispZoomExt = 8;
constexpr int kExtDispPositionOnly = 0x20;

class CameraObjectBase : public lumoplugin::OneBlockOwner<GenCamera> {
 public:
  // subAnimName: the block's name as a sub-animatable.
  // The first camera constructed builds the icon.
  explicit CameraObjectBase(const char* subAnimName) : subName(subAnimName) { cameraIcon(); }

  Interval ObjectValidity(TimeValue) override { return FOREVER; }

  // Interface 0x2072003: the render part.
  using Object::GetInterface;
  void* GetInterface(ULONG id) override {
    if (id == LUtils::I_LUMO_CAMERA) return renderCamera();
    return Object::GetInterface(id);
  }
  void ReleaseInterface(ULONG, void*) override {}

  void SetExtendedDisplay(int flags) override { extDispFlags = flags; }

  float GetClipDist(TimeValue, int which, Interval&) override { return which == 0 ? 0.0f : kCameraFar; }
  float GetEnvRange(TimeValue, int which, Interval&) override { return which == 0 ? 0.0f : kCameraFar; }

  virtual LUtils::LumoCamera* renderCamera() = 0;

 protected:
  // A new camera of the class cd describes.
  static GenCamera* newCameraOf(ClassDesc* cd) {
    return static_cast<GenCamera*>(static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE))));
  }
  // The clone's base part and its copy of the block.
  void cloneInto(CameraObjectBase* copy, RemapDir& remap) {
    BaseClone(this, copy, remap);
    copy->ReplaceReference(0, remap.CloneRef(pblock));
  }
  // The icon's box in the node's object space, at its on-screen size.
  static Box3 iconLocalBox(TimeValue t, INode* node, ViewExp* vpt) {
    const float f = iconScale(node->GetObjectTM(t).GetTrans(), vpt);
    const Box3& icon = cameraIcon().box;
    return Box3(icon.pmin * f, icon.pmax * f);
  }
  // Adds the icon's world points to box: its vertices, or only the node's position when the
  // extended display asks for the position alone.
  void addIconToWorldBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) const {
    const Matrix3 iconTM = iconTransform(t, node, vpt);
    if (extDispFlags & kExtDispPositionOnly) {
      box += iconTM.GetTrans();
    } else {
      for (const Point3& v : cameraIcon().verts) box += iconTM.PointTransform(v);
    }
  }

  TSTR blockSubAnimName() override { return TSTR(subName); }

  int extDispFlags = 0;

 private:
  std::string subName;
};

}  // namespace lumocamobj
