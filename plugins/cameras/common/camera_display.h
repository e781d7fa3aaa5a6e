// What both camera host objects draw in the viewports: the camera icon (a box with a hood in
// front of it, kept at one size on screen), the colour of a camera node, and the hit test that
// runs the drawing against a hit region. Header only, compiled into each plug-in.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "platform/maxsdk/inode.h"
#include "platform/maxsdk/interface.h"
#include "platform/maxsdk/viewport.h"

namespace lumocamobj {

// The icon: 16 vertices and 24 faces, each pair of faces a quadrilateral (every face shows its
// first two edges and hides the third). The box spans z 5 to -5 and the hood runs from z -5 to
// -11.4, in front of the camera (which looks down -z).
struct CameraIcon {
  Point3 verts[16];
  int faces[24][3];
  DWORD smGroups[24];
  // The visible edges, two per face, as vertex pairs.
  std::vector<std::pair<int, int>> edges;
  Box3 box;
};

inline CameraIcon buildCameraIcon() {
  CameraIcon m;
  const float box = 6.4f, hood = 3.2f, mouth = 5.12f;
  const float corner[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    m.verts[i] = Point3(corner[i][0] * box, corner[i][1] * box, -5.0f);
    m.verts[4 + i] = Point3(corner[i][0] * box, corner[i][1] * box, 5.0f);
    m.verts[8 + i] = Point3(corner[i][0] * hood, corner[i][1] * hood, 5.0f);
    m.verts[12 + i] = Point3(corner[i][0] * mouth, corner[i][1] * mouth, 11.4f);
  }
  // The six sides of a box over the vertices b..b+7: (bottom four, top four).
  static const int side[12][3] = {{0, 2, 3}, {3, 1, 0}, {2, 0, 4}, {4, 6, 2}, {3, 2, 6}, {6, 7, 3},
                                  {1, 3, 7}, {7, 5, 1}, {0, 1, 5}, {5, 4, 0}, {4, 5, 7}, {7, 6, 4}};
  for (int part = 0; part < 2; ++part)
    for (int f = 0; f < 12; ++f) {
      int* face = m.faces[part * 12 + f];
      for (int k = 0; k < 3; ++k) face[k] = side[f][k] + part * 8;
      m.smGroups[part * 12 + f] = DWORD(1) << (f / 2);
    }
  // Half a turn about x: (x, y, z) -> (x, -y, -z).
  for (Point3& v : m.verts) {
    v.y = -v.y;
    v.z = -v.z;
  }
  for (const auto& f : m.faces) {
    m.edges.emplace_back(f[0], f[1]);
    m.edges.emplace_back(f[1], f[2]);
  }
  for (const Point3& v : m.verts) m.box += v;
  return m;
}

// The plug-in's icon, built by the first camera constructed.
inline const CameraIcon& cameraIcon() {
  static const CameraIcon icon = buildCameraIcon();
  return icon;
}

// The factor that keeps the icon at one size on screen at the node's position.
inline float iconScale(const Point3& position, ViewExp* vpt) {
  return vpt->NonScalingObjectSize() * vpt->GetVPWorldWidth(position) / 360.0f;
}

// The icon's transform: the node's object transform without its scale, scaled uniformly by
// iconScale.
inline Matrix3 iconTransform(TimeValue t, INode* node, ViewExp* vpt) {
  Matrix3 tm = node->GetObjectTM(t);
  tm.NoScale();
  const float f = iconScale(tm.GetTrans(), vpt);
  for (int i = 0; i < 3; ++i) tm.SetRow(i, tm.GetRow(i) * f);
  return tm;
}

inline Point3 colorOfWire(DWORD c) {
  return Point3(float(GetRValue(c)) / 255.0f, float(GetGValue(c)) / 255.0f, float(GetBValue(c)) / 255.0f);
}

// The colour a camera node is drawn in: the selection colour when selected, the freeze colour
// when frozen, else its wire colour.
inline Point3 cameraNodeColor(INode* node) {
  Interface* ip = GetCOREInterface();
  if (node->Selected()) return ip->GetUIColor(COLOR_SELECTION);
  if (node->IsFrozen()) return ip->GetUIColor(COLOR_FREEZE);
  return colorOfWire(node->GetWireColor());
}

// The icon's visible edges in the graphics window's current transform.
inline void drawIconEdges(GraphicsWindow* gw) {
  const CameraIcon& icon = cameraIcon();
  for (const auto& e : icon.edges) {
    const Point3 pts[2] = {icon.verts[e.first], icon.verts[e.second]};
    gw->segment(pts, 1);
  }
}

inline void drawLine(GraphicsWindow* gw, const Point3& a, const Point3& b) {
  const Point3 pts[2] = {a, b};
  gw->segment(pts, 1);
}

// Runs the drawing steps in order against the hit region of the host's hit type (4-pixel pick
// margin) with picking on, until one hits. A window selection (no crossing) reaches the object
// only once the host found its box inside the window, so it hits.
inline int hitTestDrawing(ViewExp* vpt, int type, int crossing, IPoint2* p,
                          const std::vector<std::function<void(GraphicsWindow*)>>& steps) {
  if (!vpt || !p) return 0;
  HitRegion hr;
  MakeHitRegion(hr, type, crossing, 4, p);
  GraphicsWindow* gw = vpt->getGW();
  const unsigned saved = gw->getRndLimits();
  gw->setRndLimits((saved | GW_PICK) & ~GW_ILLUM);
  gw->setHitRegion(&hr);
  gw->clearHitCode();
  for (const auto& step : steps) {
    step(gw);
    if (gw->checkHitCode()) break;
  }
  const int hit = gw->checkHitCode();
  gw->setRndLimits(saved);
  if (type != HITTYPE_POINT && !crossing) return 1;
  return hit;
}

}  // namespace lumocamobj
