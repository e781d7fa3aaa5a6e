// The dome camera in the viewports: the camera icon, a line along the view to (0, 0, -100) with
// a hollow-box marker at its end, hit testing, the boxes and the one-point creation callback.
#include "plugins/cameras/common/camera_display.h"
#include "plugins/cameras/common/create_callback.h"
#include "plugins/cameras/dome/plugin/lumodome_object.h"

namespace lumodome {
namespace {

lumocamobj::OnePointCreateCallback gCreateCallback;

const Point3 kLineEnd(0.0f, 0.0f, -kDomeTargetDistance);

void drawLine(GraphicsWindow* gw) {
  lumocamobj::drawLine(gw, Point3(0, 0, 0), kLineEnd);
  gw->marker(&kLineEnd, HOLLOW_BOX_MRKR);
}

}  // namespace

CreateMouseCallBack* LumoCamera::GetCreateMouseCallBack() { return &gCreateCallback; }

int LumoCamera::Display(TimeValue t, INode* node, ViewExp* vpt, int) {
  if (!node || !vpt) return 0;
  GraphicsWindow* gw = vpt->getGW();
  gw->setColor(LINE_COLOR, lumocamobj::cameraNodeColor(node));
  lumocamobj::drawIcon(gw, t, node, vpt);
  gw->setTransform(node->GetObjectTM(t));
  drawLine(gw);
  return 0;
}

int LumoCamera::HitTest(TimeValue t, INode* node, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  if (!node) return 0;  // hitTestDrawing checks the view and the point
  return lumocamobj::hitTestDrawing(vpt, type, crossing, p,
                                    {[&](GraphicsWindow* gw) { lumocamobj::drawIcon(gw, t, node, vpt); },
                                     [&](GraphicsWindow* gw) {
                                       gw->setTransform(node->GetObjectTM(t));
                                       drawLine(gw);
                                     }});
}

void LumoCamera::GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  box.Init();
  if (!node || !vpt) return;
  box = iconLocalBox(t, node, vpt);
  if (extDispFlags & lumocamobj::kExtDispZoomExt) box += kLineEnd;
}

void LumoCamera::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  box.Init();
  if (!node || !vpt) return;
  addIconToWorldBox(t, node, vpt, box);
  box += node->GetObjectTM(t).PointTransform(kLineEnd);
}

}  // namespace lumodome
