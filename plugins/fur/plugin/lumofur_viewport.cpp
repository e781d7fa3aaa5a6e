// The fur in the viewports: the icon (a square base with a mast and an arrow head), the label
// "LumoFur" and the preview hairs; hit testing through the same drawing; the boxes.
#include <algorithm>

#include "platform/maxsdk/inode.h"
#include "platform/maxsdk/interface.h"
#include "platform/maxsdk/viewport.h"
#include "plugins/fur/plugin/lumofur_object.h"

namespace {

// Both the drawing and the world box use this text: the box is widened by its measured extent, so
// a longer label also grows the box.
const char kLabel[] = "LumoFur";
// Pick margin of hit testing, in pixels.
constexpr int kPickMargin = 4;

// Points 0 to 3 are the corners of the base square at z 0, point 4 is the base centre and point 5
// is the top of the mast. These are local units before iconTransform scales them.
const Point3 kIcon[6] = {Point3(-40.0f, -40.0f, 0.0f), Point3(40.0f, -40.0f, 0.0f),
                         Point3(40.0f, 40.0f, 0.0f),   Point3(-40.0f, 40.0f, 0.0f),
                         Point3(0.0f, 0.0f, 0.0f),     Point3(0.0f, 0.0f, 40.0f)};

// Encloses kIcon exactly: x and y from -40 to 40, z from 0 to 40. The local box, the world box and
// the deform box all use it.
const Box3 kLocalBox(Point3(-40.0f, -40.0f, 0.0f), Point3(40.0f, 40.0f, 40.0f));

// Scales each 0 to 255 colour byte into 0 to 1, e.g. 255 gives 1.0 and 128 about 0.502.
Point3 wireColor(DWORD c) {
  return Point3(float(GetRValue(c)) / 255.0f, float(GetGValue(c)) / 255.0f,
                float(GetBValue(c)) / 255.0f);
}

}  // namespace

// Drops the node's scale, then multiplies the three axis rows by f, leaving the translation alone,
// so the icon keeps about the same size on screen. E.g. a size of 1 and a world width of 720 at
// the icon give f = 2, and the base spans ±80 world units.
Matrix3 LumoFur::iconTransform(TimeValue t, INode* node, ViewExp* vpt) {
  Matrix3 tm = node->GetObjectTM(t);
  tm.NoScale();
  const float f = vpt->NonScalingObjectSize() * vpt->GetVPWorldWidth(tm.GetTrans()) / 360.0f;
  for (int i = 0; i < 3; ++i) tm.SetRow(i, tm.GetRow(i) * f);
  return tm;
}

int LumoFur::drawInViewport(TimeValue t, INode* node, ViewExp* vpt, int) {
  if (!node || !vpt) return 0;
  // The cache is refreshed before drawing so that the hair lines drawn below belong to time t.
  updatePreviewCache(previewCache, this, t, false);
  drawIconAndHairs(t, node, vpt);
  return 0;
}

// Normal drawing and hit testing both call this. Under GW_PICK the same primitive calls are tested
// against the hit region instead of being drawn.
void LumoFur::drawIconAndHairs(TimeValue t, INode* node, ViewExp* vpt) {
  GraphicsWindow* gw = vpt->getGW();
  const Matrix3 tm = iconTransform(t, node, vpt);
  gw->setTransform(tm);

  Point3 color;
  if (node->IsFrozen())
    color = GetCOREInterface()->GetUIColor(COLOR_FREEZE);
  else if (node->Selected())
    color = GetCOREInterface()->GetUIColor(COLOR_SELECTION);
  else
    color = wireColor(node->GetWireColor());

  // Filled base.
  gw->setColor(FILL_COLOR, color);
  // Both base triangles lie in z 0, so one +z normal serves every vertex.
  const Point3 up(0.0f, 0.0f, 1.0f);
  const Point3 normals[3] = {up, up, up};
  const Point3 base0[3] = {kIcon[0], kIcon[1], kIcon[2]};
  const Point3 base1[3] = {kIcon[2], kIcon[3], kIcon[0]};
  gw->triangleN(base0, normals, nullptr);
  gw->triangleN(base1, normals, nullptr);

  // Outline, diagonals, mast and arrow head.
  gw->setColor(LINE_COLOR, color);
  auto line = [&](const Point3& a, const Point3& b) {
    const Point3 pts[2] = {a, b};
    gw->polyline(2, pts, nullptr, FALSE, nullptr);
  };
  line(kIcon[0], kIcon[1]);
  line(kIcon[1], kIcon[2]);
  line(kIcon[2], kIcon[3]);
  line(kIcon[3], kIcon[0]);
  line(kIcon[0], kIcon[2]);
  line(kIcon[1], kIcon[3]);
  line(kIcon[4], kIcon[5]);
  // The arrow head is four lines from the mast top to points 20% of the way toward each corner.
  // E.g. corner (-40,-40,0) gives (-8,-8,32).
  for (int k = 0; k < 4; ++k) line(kIcon[5], kIcon[5] * 0.8f + kIcon[k] * 0.2f);

  // The label, centred on the icon's base point: black, then white one pixel up and left.
  Point3 screen;
  gw->wTransPoint(kIcon[4], screen);
  SIZE extent;
  gw->getTextExtents(kLabel, &extent);
  // Subtracting half the text extent centres the label on the projected base point.
  const IPoint2 at{int(screen.x) - int(extent.cx / 2), int(screen.y) - int(extent.cy / 2)};
  gw->setColor(TEXT_COLOR, 0.0f, 0.0f, 0.0f);
  gw->hText(at, kLabel);
  gw->setColor(TEXT_COLOR, 1.0f, 1.0f, 1.0f);
  gw->hText(IPoint2{at.x - 1, at.y - 1}, kLabel);

  // The preview hairs, in world space.
  gw->setTransform(Matrix3());
  gw->setColor(LINE_COLOR, color);
  for (int i = 0; i < previewCache.count; ++i) {
    const PreviewHair& h = previewCache.hairs[size_t(i)];
    for (int k = 0; k + 1 < h.numKnots(); ++k) {
      const LUtils::Vector& a = h.knots[size_t(k)];
      const LUtils::Vector& b = h.knots[size_t(k + 1)];
      line(Point3(a.x, a.y, a.z), Point3(b.x, b.y, b.z));
    }
  }
}

int LumoFur::hitTestIcon(TimeValue t, INode* node, int type, int crossing, int, IPoint2* p,
                         ViewExp* vpt) {
  if (!node || !vpt || !p) return 0;
  HitRegion hr;
  MakeHitRegion(hr, type, crossing, kPickMargin, p);
  GraphicsWindow* gw = vpt->getGW();
  const unsigned saved = gw->getRndLimits();
  // The limits are restored after drawing so that later normal drawing does not stay in pick mode.
  // Lighting is off while picking.
  gw->setRndLimits((saved | GW_PICK) & ~GW_LIGHTING);
  gw->setHitRegion(&hr);
  // Clearing first means only a hit from this drawing is reported.
  gw->clearHitCode();
  drawIconAndHairs(t, node, vpt);
  gw->setRndLimits(saved);
  // A window selection reaches the object only once the host found its world box inside the
  // window.
  if (type == HITTYPE_POINT || crossing) return gw->checkHitCode();
  return 1;
}

void LumoFur::localBoundBox(TimeValue, INode*, ViewExp*, Box3& box) { box = kLocalBox; }

void LumoFur::worldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  box.Init();
  if (!node || !vpt) return;
  const Matrix3 tm = iconTransform(t, node, vpt);
  // All eight corners are transformed because, under rotation, the box of only the min and max
  // corners would be too small.
  for (int c = 0; c < 8; ++c) box += tm.PointTransform(kLocalBox[c]);
  const Point3 p = tm.GetTrans();
  SIZE extent;
  vpt->getGW()->getTextExtents(kLabel, &extent);
  const float half = float(std::max(extent.cx, extent.cy) / 2);
  // Half the larger text extent, in pixels, becomes world units through the screen scale factor
  // over 360. A cube of that half-size around the icon origin then covers the label.
  const float c = vpt->GetScreenScaleFactor(p) / 360.0f * half;
  box += p + Point3(c, c, c);
  box += p - Point3(c, c, c);
  box += previewCache.box;
}

void LumoFur::GetDeformBBox(TimeValue, Box3& box, Matrix3* tm, BOOL) {
  // Uses the unscaled local icon box, not the viewport-sized one from iconTransform, moved only by
  // the given matrix.
  box = tm ? kLocalBox * *tm : kLocalBox;
}
