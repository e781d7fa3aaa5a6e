// The one-point creation callback of the camera objects, for creation without the creation
// mode: the object is placed at the snapped point of the first click. Header only.
#pragma once

#include "platform/maxsdk/max.h"

namespace lumocamobj {

class OnePointCreateCallback : public CreateMouseCallBack {
 public:
  int proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) override {
    if (!vpt) return CREATE_ABORT;
    IPoint2 snapped;
    switch (msg) {
      case MOUSE_FREEMOVE:
        vpt->SnapPreview(m, snapped, nullptr, SNAP_IN_3D);
        return CREATE_CONTINUE;
      case MOUSE_POINT:
      case MOUSE_MOVE:
        mat.SetTrans(vpt->SnapPoint(m, snapped, nullptr, SNAP_IN_3D));
        return (msg == MOUSE_POINT && point == 0) ? CREATE_STOP : CREATE_CONTINUE;
      case MOUSE_ABORT:
        return CREATE_ABORT;
      default:
        return CREATE_CONTINUE;
    }
  }
};

}  // namespace lumocamobj
