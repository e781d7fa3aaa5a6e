// The dome camera in the viewports: the camera icon, a line along the view to (0, 0, -100) with
// a hollow-box marker at its end, hit testing, the boxes and the one-point creation callback.
#include "plugins/cameras/common/camera_display.h"
#include "plugins/cameras/common/create_callback.h"
#include "plugins/cameras/dome/plugin/lumodome_object.h"

namespace lumodome {
namespace {

// One instance, handed to every dome camera by GetCreateMouseCallBack.
lumocamobj::OnePointCreateCallback gCreateCallback;

// Object-space line end: kDomeTargetDistance (100) units along the view axis -z.
const Point3 kLineEnd(0.0f, 0.0f, -kDomeTargetDistance);

// Draws in the current transform, so callers set the node's object transform first; Display and
// HitTest share it, so the hit-tested line is the drawn one.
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
  // The icon gets a view-dependent transform that keeps its screen size, while the line uses the
  // plain object transform and stays 100 scene units long.
  gw->setTransform(lumocamobj::iconTransform(t, node, vpt));
  lumocamobj::drawIconEdges(gw);
  gw->setTransform(node->GetObjectTM(t));
  drawLine(gw);
  return 0;
}

int LumoCamera::HitTest(TimeValue t, INode* node, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  if (!node || !vpt) return 0;
  // Two drawings are tested, the icon and then the line with its marker; a hit on either counts
  // for the node.
  return lumocamobj::hitTestDrawing(vpt, type, crossing, p,
                                    {[&](GraphicsWindow* gw) {
                                       gw->setTransform(lumocamobj::iconTransform(t, node, vpt));
                                       lumocamobj::drawIconEdges(gw);
                                     },
                                     [&](GraphicsWindow* gw) {
                                       gw->setTransform(node->GetObjectTM(t));
                                       drawLine(gw);
                                     }});
}

void LumoCamera::GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  box.Init();
  if (!node || !vpt) return;
  // The icon's scale depends on where the node sits in this viewport, so the local box matches the
  // icon's on-screen size.
  const float f = lumocamobj::iconScale(node->GetObjectTM(t).GetTrans(), vpt);
  const Box3& icon = lumocamobj::cameraIcon().box;
  box = Box3(icon.pmin * f, icon.pmax * f);
  // Only with the zoom-extents flag does the local box reach the line end.
  if (extDispFlags & lumocamobj::kExtDispZoomExt) box += kLineEnd;
}

void LumoCamera::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  box.Init();
  if (!node || !vpt) return;
  const Matrix3 iconTM = lumocamobj::iconTransform(t, node, vpt);
  // Position-only takes just the icon's origin; otherwise every icon vertex is transformed. The
  // line end is added in both cases.
  if (extDispFlags & lumocamobj::kExtDispPositionOnly) {
    box += iconTM.GetTrans();
  } else {
    for (const Point3& v : lumocamobj::cameraIcon().verts) box += iconTM.PointTransform(v);
  }
  box += node->GetObjectTM(t).PointTransform(kLineEnd);
}

}  // namespace lumodome
