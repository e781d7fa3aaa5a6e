// The physical camera in the viewports: the shear that shows the vertical shift, the icon, the
// target line and the depth-of-field gizmo, hit testing, the boxes and the one-point creation
// callback.
#include <cmath>

#include "plugins/cameras/common/camera_display.h"
#include "plugins/cameras/common/create_callback.h"
#include "plugins/cameras/physical/lens_model.h"
#include "plugins/cameras/physical/plugin/lumocam_object.h"
#include "plugins/cameras/physical/plugin/lumocam_params.h"

namespace {

// The circle of confusion of the hyperfocal distance: 0.025 mm, in metres.
constexpr double kConfusionMetres = 0.000025;

// The focus point and the near and far limits of the depth of field on the ray through the
// lens centre at film position (a, b), through tm.
struct DofPoints {
  Point3 focus, nearLimit, farLimit;
};

DofPoints dofPoints(const lumocam::CameraRecord& rec, double a, double b, const Matrix3& tm) {
  const LUtils::Vector up(tm.GetRow(1).x, tm.GetRow(1).y, tm.GetRow(1).z);
  const LUtils::Vector z(tm.GetRow(2).x, tm.GetRow(2).y, tm.GetRow(2).z);
  const lumocam::LensRay r = lumocam::sampleLens(a, b, 0.0, 0.0, rec.imageDistance, rec, up, z, false, nullptr, nullptr);
  const Point3 o(r.origin[0], r.origin[1], r.origin[2]);
  const Point3 d(r.direction[0], r.direction[1], r.direction[2]);
  const double f = rec.focalLength, dist = rec.focusDistance;
  // The record's lengths are in scene units: so is the circle of confusion.
  const double confusion = kConfusionMetres / GetMasterScale();
  const double H = f * f / (double(rec.fNumber) * confusion);
  const float nearK = static_cast<float>(H / (H + dist));
  const float farK = H > dist ? static_cast<float>(H / (H - dist)) : nearK;
  DofPoints p;
  p.focus = tm.PointTransform(o + d);
  p.nearLimit = tm.PointTransform(o + d * nearK);
  p.farLimit = tm.PointTransform(o + d * farK);
  return p;
}

lumocamobj::OnePointCreateCallback gCreateCallback;

}  // namespace

CreateMouseCallBack* LumoCamera::GetCreateMouseCallBack() { return &gCreateCallback; }

ObjectState LumoCamera::Eval(TimeValue t) {
  ObjectState os(this);
  Matrix3 tm;
  if (!render.rendering() && pblock) {
    const float s = pblock->GetFloat(pb_lens_shift, t);
    tm.SetRow(1, Point3(0.0f, 1.0f, -s).Normalize());
  }
  os.SetTM(&tm, Interval(t, t));
  return os;
}

void LumoCamera::updateTargetDistance(TimeValue t, INode* node) {
  INode* target = node ? node->GetTarget() : nullptr;
  if (!target || !pblock) return;
  const Point3 a = node->GetObjTMAfterWSM(t).GetTrans();
  const Point3 b = target->GetObjTMAfterWSM(t).GetTrans();
  const Point3 d = b - a;
  const float dist = std::sqrt(DotProd(d, d));
  if (std::fabs(double(dist) - double(pblock->GetFloat(pb_target_distance, t))) > 1e-12) SetTDist(t, dist);
}

void LumoCamera::buildCameraGizmo(TimeValue t, const Matrix3& tm, Box3& box) {
  const lumocam::CameraRecord rec = render.recordAt(t);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      const DofPoints p = dofPoints(rec, -0.5 + 0.25 * i, -0.5 + 0.25 * j, tm);
      box += p.nearLimit;
      box += p.farLimit;
      box += p.focus;
    }
}

int LumoCamera::Display(TimeValue t, INode* node, ViewExp* vpt, int) {
  if (!node || !vpt) return 0;
  updateTargetDistance(t, node);
  GraphicsWindow* gw = vpt->getGW();
  Interface* ip = GetCOREInterface();
  gw->setColor(LINE_COLOR, lumocamobj::cameraNodeColor(node));
  lumocamobj::drawIcon(gw, t, node, vpt);

  gw->setTransform(node->GetObjectTM(t));
  gw->setColor(LINE_COLOR, ip->GetUIColor(COLOR_TARGET_LINE));
  lumocamobj::drawLine(gw, Point3(0, 0, 0), targetLineEnd(t));

  if (node->Selected()) {
    // The depth-of-field gizmo: rays through the lens centre of a 9 x 9 grid of film positions.
    const lumocam::CameraRecord rec = render.recordAt(t);
    const Matrix3 identity;
    DofPoints grid[9][9];
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j) grid[i][j] = dofPoints(rec, -0.5 + 0.125 * j, -0.5 + 0.125 * i, identity);
    gw->setColor(LINE_COLOR, ip->GetUIColor(COLOR_TARGET_LINE));
    const Point3 origin(0, 0, 0);
    for (int i : {0, 8})
      for (int j : {0, 8}) lumocamobj::drawLine(gw, origin, grid[i][j].farLimit);
    gw->setColor(LINE_COLOR, ip->GetUIColor(COLOR_CAMERA_CONE));
    for (Point3 DofPoints::*surface : {&DofPoints::nearLimit, &DofPoints::farLimit}) {
      for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 8; ++j) lumocamobj::drawLine(gw, grid[i][j].*surface, grid[i][j + 1].*surface);
      for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 9; ++j) lumocamobj::drawLine(gw, grid[i][j].*surface, grid[i + 1][j].*surface);
    }
  }
  return 0;
}

int LumoCamera::HitTest(TimeValue t, INode* node, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  if (!node) return 0;  // hitTestDrawing checks the view and the point
  return lumocamobj::hitTestDrawing(
      vpt, type, crossing, p,
      {[&](GraphicsWindow* gw) { lumocamobj::drawIcon(gw, t, node, vpt); },
       [&](GraphicsWindow* gw) {
         gw->setTransform(node->GetObjectTM(t));
         lumocamobj::drawLine(gw, Point3(0, 0, 0), targetLineEnd(t));
       }});
}

void LumoCamera::GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  box.Init();
  if (!node || !vpt) return;
  updateTargetDistance(t, node);
  box = iconLocalBox(t, node, vpt);
  if (extDispFlags & lumocamobj::kExtDispZoomExt) {
    box += targetLineEnd(t);
    if (node->Selected()) buildCameraGizmo(t, Matrix3(), box);
  }
}

void LumoCamera::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  box.Init();
  if (!node || !vpt) return;
  updateTargetDistance(t, node);
  addIconToWorldBox(t, node, vpt, box);
  const Matrix3 objTM = node->GetObjectTM(t);
  box += objTM.PointTransform(targetLineEnd(t));
  if (node->Selected()) buildCameraGizmo(t, objTM, box);
}
