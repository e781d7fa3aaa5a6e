/*
 * Simulates a viewport. ViewExp holds a world-to-view matrix and a perspective or orthographic
 * projection, and its GraphicsWindow turns segment, triangle, marker and text calls into
 * screen-space primitives. In pick mode (GW_PICK in rndLimits) each primitive is tested against
 * the region from setHitRegion and discarded, setting hitCode on a hit; otherwise primitives
 * collect in prims. RasterizeViewport paints collected primitives into an RGB image with a depth
 * buffer, and EncodeViewportPNG writes that image through libpng into a byte vector. DisplayNode
 * draws triangle meshes itself with back-face culling and facing-based shading, while HitTestNode
 * prefilters window selection by the node's world box.
 */
#include "platform/maxsdk/viewport.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "platform/maxsdk/inode.h"
#include "platform/maxsdk/object.h"

// ---- hit regions ----

void MakeHitRegion(HitRegion& hr, int type, int crossing, int epsilon, const IPoint2* p) {
  // Starts from a default region, so a null point array leaves only crossing and epsilon set.
  hr = HitRegion();
  hr.crossing = crossing;
  hr.epsilon = epsilon;
  if (!p) return;
  switch (type) {
    case HITTYPE_BOX:
      hr.type = RECT_RGN;
      // The corners are sorted so either drag direction works: (10, 40) and (30, 5) give left 10,
      // right 30, top 5, bottom 40.
      hr.left = std::min(p[0].x, p[1].x);
      hr.right = std::max(p[0].x, p[1].x);
      hr.top = std::min(p[0].y, p[1].y);
      hr.bottom = std::max(p[0].y, p[1].y);
      break;
    case HITTYPE_CIRCLE: {
      hr.type = CIRCLE_RGN;
      hr.center = p[0];
      // The radius is the distance from p[0] to p[1], computed in doubles so squaring large ints
      // cannot overflow. For example, (0, 0) and (3, 4) give radius 5.
      const double dx = double(p[1].x) - p[0].x, dy = double(p[1].y) - p[0].y;
      hr.radius = int(std::lround(std::sqrt(dx * dx + dy * dy)));
      break;
    }
    default:
      hr.type = POINT_RGN;
      hr.pt = p[0];
      break;
  }
}

namespace {

struct P2 {
  double x, y;
};

// Projects p onto the line ab and clamps the parameter to [0, 1] so the nearest point stays on the
// segment; a zero-length segment measures to a. For example, a (0, 0), b (10, 0), p (15, 3) gives
// s = 1.5, clamped to 1, so the distance is hypot(5, 3).
double distPointSegment(P2 p, P2 a, P2 b) {
  const double vx = b.x - a.x, vy = b.y - a.y;
  const double len2 = vx * vx + vy * vy;
  double s = 0.0;
  if (len2 > 0.0) s = std::clamp(((p.x - a.x) * vx + (p.y - a.y) * vy) / len2, 0.0, 1.0);
  const double dx = a.x + s * vx - p.x, dy = a.y + s * vy - p.y;
  return std::sqrt(dx * dx + dy * dy);
}

bool insideTriangle(P2 p, P2 a, P2 b, P2 c) {
  auto edge = [](P2 u, P2 v, P2 q) { return (v.x - u.x) * (q.y - u.y) - (v.y - u.y) * (q.x - u.x); };
  const double e0 = edge(a, b, p), e1 = edge(b, c, p), e2 = edge(c, a, p);
  // Inside means all three edge cross products share a sign, so either winding works. Points on an
  // edge count as inside.
  return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
}

bool segmentsCross(P2 a, P2 b, P2 c, P2 d) {
  auto orient = [](P2 u, P2 v, P2 q) { return (v.x - u.x) * (q.y - u.y) - (v.y - u.y) * (q.x - u.x); };
  const double o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
  // Counts only a proper crossing: each segment's ends lie strictly on opposite sides of the
  // other. Touching or collinear overlap, where some orientation is zero, does not count.
  return ((o1 > 0) != (o2 > 0)) && ((o3 > 0) != (o4 > 0)) && o1 != 0 && o2 != 0 && o3 != 0 &&
         o4 != 0;
}

// The screen shape of a primitive: its points, and whether it is a closed area.
std::vector<P2> shapeOf(const GWPrimitive& p) {
  std::vector<P2> pts;
  if (p.kind == GWPrimitive::Text) {
    // The text's cell rectangle.
    const double x = p.screen[0].x, y = p.screen[0].y;
    // Text covers its character cells, growing right and down from its anchor: 5 characters span 5
    // * kGWCharWidth.
    const double w = double(p.text.size()) * kGWCharWidth, h = kGWCharHeight;
    pts = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  } else {
    for (const Point3& s : p.screen) pts.push_back({s.x, s.y});
  }
  return pts;
}

}  // namespace

// ---- graphics window ----

GraphicsWindow::GraphicsWindow(ViewExp* v) : view(v) {}
GraphicsWindow::~GraphicsWindow() = default;

int GraphicsWindow::getWinSizeX() const { return view->Width(); }
int GraphicsWindow::getWinSizeY() const { return view->Height(); }

void GraphicsWindow::setColor(ColorType t, float r, float g, float b) {
  if (t >= LINE_COLOR && t <= TEXT_COLOR) colors[t] = Point3(r, g, b);
}

void GraphicsWindow::setHitRegion(HitRegion* rgn) {
  regionSet = rgn != nullptr;
  if (rgn) region = *rgn;
}

bool GraphicsWindow::transPointWorld(const Point3& world, Point3& out) const {
  return view->MapWorldToScreen(world, out);
}

bool GraphicsWindow::wTransPoint(const Point3& in, Point3& out) const {
  return view->MapWorldToScreen(tm.PointTransform(in), out);
}

void GraphicsWindow::getTextExtents(const char* s, SIZE* sp) const {
  if (!sp) return;
  sp->cx = s ? long(std::strlen(s)) * kGWCharWidth : 0;
  sp->cy = kGWCharHeight;
}

bool GraphicsWindow::hits(const GWPrimitive& p) const {
  if (p.screen.empty()) return false;
  // Primitives reaching behind the camera are not tested.
  for (const Point3& s : p.screen)
    if (!(s.z > 0.0f)) return false;
  const std::vector<P2> pts = shapeOf(p);
  // Lines are open polylines; triangles and text are closed, with an extra edge from the last
  // point back to the first.
  const bool area = p.kind != GWPrimitive::Line;
  const size_t n = pts.size();
  auto edges = [&](auto&& f) {
    // A single point becomes a zero-length edge, so distance tests still apply to it. The loop
    // stops at the first edge f accepts.
    if (n == 1) return f(pts[0], pts[0]);
    bool any = false;
    for (size_t i = 0; i + 1 < n && !any; ++i) any = f(pts[i], pts[i + 1]);
    if (area && !any) any = f(pts[n - 1], pts[0]);
    return any;
  };
  auto insideArea = [&](P2 q) {
    if (!area) return false;
    if (n == 3) return insideTriangle(q, pts[0], pts[1], pts[2]);
    // Any area other than a triangle is split along the pts[2]-pts[0] diagonal into two triangles.
    return insideTriangle(q, pts[0], pts[1], pts[2]) || insideTriangle(q, pts[2], pts[3], pts[0]);
  };
  if (region.type == POINT_RGN || region.type == CIRCLE_RGN) {
    const P2 c = region.type == POINT_RGN ? P2{double(region.pt.x), double(region.pt.y)}
                                          : P2{double(region.center.x), double(region.center.y)};
    // A point region behaves as a circle whose radius is its epsilon.
    const double r = region.type == POINT_RGN ? double(region.epsilon) : double(region.radius);
    // A circle window (not crossing) needs every point within the radius.
    if (region.type == CIRCLE_RGN && !region.crossing) {
      for (const P2& q : pts)
        if (std::hypot(q.x - c.x, q.y - c.y) > r) return false;
      return true;
    }
    // Otherwise a hit needs the centre inside the area, or some edge within r of the centre.
    if (insideArea(c)) return true;
    return edges([&](P2 a, P2 b) { return distPointSegment(c, a, b) <= r; });
  }
  // Box: the margin widens it.
  const double l = region.left - region.epsilon, r = region.right + region.epsilon;
  const double t = region.top - region.epsilon, b = region.bottom + region.epsilon;
  auto in = [&](P2 q) { return q.x >= l && q.x <= r && q.y >= t && q.y <= b; };
  // Window mode: every point must lie in the widened box.
  if (!region.crossing) {
    for (const P2& q : pts)
      if (!in(q)) return false;
    return true;
  }
  // Crossing mode hits in any of three cases: a point lies in the box; a box corner lies inside
  // the area, as when the box sits within a large triangle; or an edge properly crosses a box
  // side.
  for (const P2& q : pts)
    if (in(q)) return true;
  const P2 corners[4] = {{l, t}, {r, t}, {r, b}, {l, b}};
  for (const P2& q : corners)
    if (insideArea(q)) return true;
  return edges([&](P2 a, P2 e) {
    for (int k = 0; k < 4; ++k)
      if (segmentsCross(a, e, corners[k], corners[(k + 1) % 4])) return true;
    return false;
  });
}

void GraphicsWindow::emit(GWPrimitive&& p) {
  // Pick mode tests and discards the primitive without storing it. hitCode is only ever set to 1
  // here and never cleared. With no region set, nothing hits.
  if (rndLimits & GW_PICK) {
    if (regionSet && hits(p)) hitCode = 1;
    return;
  }
  prims.push_back(std::move(p));
}

void GraphicsWindow::polyline(int ct, const Point3* xyz, const Point3*, int closed, const int*) {
  if (ct < 2 || !xyz) return;
  // Closing adds the segment from the last point back to the first through the modulo: ct 3 closed
  // gives 0-1, 1-2, 2-0. Fewer than two points draws nothing.
  const int segs = closed ? ct : ct - 1;
  for (int i = 0; i < segs; ++i) {
    const Point3 pts[2] = {xyz[i], xyz[(i + 1) % ct]};
    segment(pts, 1);
  }
}

void GraphicsWindow::segment(const Point3* xyz, int) {
  GWPrimitive p;
  p.kind = GWPrimitive::Line;
  p.color = colors[LINE_COLOR];
  p.transform = tm;
  for (int i = 0; i < 2; ++i) {
    const Point3 w = tm.PointTransform(xyz[i]);
    Point3 s;
    // The projection result is ignored. A point behind a perspective camera keeps its non-positive
    // depth in z, and both hits and RasterizeViewport reject such primitives.
    view->MapWorldToScreen(w, s);
    p.world.push_back(w);
    p.screen.push_back(s);
  }
  emit(std::move(p));
}

void GraphicsWindow::marker(const Point3* xyz, int type) {
  // Only hollow-box and circle markers draw, and a centre that fails to project draws nothing.
  if (!xyz || (type != HOLLOW_BOX_MRKR && type != CIRCLE_MRKR)) return;
  const Point3 w = tm.PointTransform(*xyz);
  Point3 c;
  if (!view->MapWorldToScreen(w, c)) return;
  // The outline is built in screen space around the projected centre, every corner at the centre's
  // depth. Both world points are the centre itself.
  const float h = float(kGWMarkerSize / 2);
  std::vector<Point3> corner;
  if (type == HOLLOW_BOX_MRKR) {
    corner = {Point3(c.x - h, c.y - h, c.z), Point3(c.x + h, c.y - h, c.z), Point3(c.x + h, c.y + h, c.z),
              Point3(c.x - h, c.y + h, c.z)};
  } else {
    // The circle is an octagon of eight points at steps of 0.7853982 radians.
    for (int i = 0; i < 8; ++i) {
      const float a = 0.7853982f * float(i);
      corner.emplace_back(c.x + h * std::cos(a), c.y + h * std::sin(a), c.z);
    }
  }
  for (size_t i = 0; i < corner.size(); ++i) {
    GWPrimitive p;
    p.kind = GWPrimitive::Line;
    p.color = colors[LINE_COLOR];
    p.transform = tm;
    p.world = {w, w};
    p.screen = {corner[i], corner[(i + 1) % corner.size()]};
    emit(std::move(p));
  }
}

void GraphicsWindow::triangleN(const Point3* xyz, const Point3* nor, const Point3*) {
  GWPrimitive p;
  p.kind = GWPrimitive::Triangle;
  p.color = colors[FILL_COLOR];
  p.transform = tm;
  for (int i = 0; i < 3; ++i) {
    const Point3 w = tm.PointTransform(xyz[i]);
    Point3 s;
    view->MapWorldToScreen(w, s);
    p.world.push_back(w);
    p.screen.push_back(s);
    // Normals are stored only when given, so p.normals is either empty or holds three.
    if (nor) p.normals.push_back(nor[i]);
  }
  emit(std::move(p));
}

void GraphicsWindow::triangle(const Point3* xyz, const Point3*) { triangleN(xyz, nullptr, nullptr); }

void GraphicsWindow::hText(const IPoint2& xy, const char* s) {
  GWPrimitive p;
  p.kind = GWPrimitive::Text;
  p.color = colors[TEXT_COLOR];
  p.transform = tm;
  p.text = s ? s : "";
  // The position is taken as screen pixels with depth 1, which passes the z > 0 checks in hits and
  // RasterizeViewport. Null text becomes empty.
  p.screen.push_back(Point3(float(xy.x), float(xy.y), 1.0f));
  emit(std::move(p));
}

void GraphicsWindow::text(const Point3* xyz, const char* s) {
  Point3 sc;
  // Goes through the current transform, then floors to a pixel. A point that does not project
  // draws nothing.
  if (!xyz || !wTransPoint(*xyz, sc)) return;
  hText(IPoint2{int(std::floor(sc.x)), int(std::floor(sc.y))}, s);
}

// ---- the view ----

ViewExp::ViewExp(int w, int h) : width(std::max(1, w)), height(std::max(1, h)), gw(this) {
  viewTM = LookAt(Point3(0.0f, -200.0f, 100.0f), Point3(0.0f, 0.0f, 0.0f));
}
void lumoForgetViewport(ViewExp* vp);  // mouse.cpp

ViewExp::~ViewExp() { lumoForgetViewport(this); }

void ViewExp::SetPerspective(const Matrix3& worldToView, float f) {
  viewTM = worldToView;
  persp = true;
  // The field of view is kept between 0.001 and 3.1 radians, so tan(fov / 2) stays finite and
  // positive.
  fov = std::clamp(f, 0.001f, 3.1f);
}

void ViewExp::SetOrtho(const Matrix3& worldToView, float worldWidth) {
  viewTM = worldToView;
  persp = false;
  // A non-positive width becomes 1, keeping perPixel positive.
  orthoWidth = worldWidth > 0.0f ? worldWidth : 1.0f;
}

Matrix3 ViewExp::LookAt(const Point3& eye, const Point3& target) {
  Point3 back = (eye - target).Normalize();  // view +z points away from the target
  Point3 up(0.0f, 0.0f, 1.0f);
  // When the view direction is within about 2.6 degrees of vertical (|dot| > 0.999), world z is
  // nearly parallel to back and the cross product would vanish, so world y serves as up.
  if (std::fabs(DotProd(back, up)) > 0.999f) up = Point3(0.0f, 1.0f, 0.0f);
  const Point3 right = CrossProd(up, back).Normalize();
  const Point3 trueUp = CrossProd(back, right);
  // Camera to world: rows are the camera axes, the last the eye; its inverse maps world to
  // view.
  Matrix3 camToWorld(right, trueUp, back, eye);
  // Points in front of the camera therefore have negative view z.
  return Inverse(camToWorld);
}

float ViewExp::GetVPWorldWidth(const Point3& wPoint) const {
  if (!persp) return orthoWidth;
  const float depth = -viewTM.PointTransform(wPoint).z;
  // The visible width at the point's depth. For example, depth 100 with fov 1.5708 (tan 0.785 ≈ 1)
  // gives about 200.
  return 2.0f * std::fabs(depth) * std::tan(fov * 0.5f);
}

float ViewExp::GetScreenScaleFactor(const Point3& worldPoint) const {
  return GetVPWorldWidth(worldPoint) * 360.0f / float(width);
}

bool ViewExp::MapWorldToScreen(const Point3& world, Point3& screen) const {
  const Point3 v = viewTM.PointTransform(world);
  const float depth = -v.z;
  float perPixel;  // world units per pixel at that depth
  if (persp) {
    // Perspective rejects points at or behind 1e-6 in depth, and NaN depths. Only the depth is
    // written to screen.
    if (!(depth > 1e-6f)) {
      screen = Point3(0.0f, 0.0f, depth);
      return false;
    }
    perPixel = 2.0f * depth * std::tan(fov * 0.5f) / float(width);
  } else {
    perPixel = orthoWidth / float(width);
  }
  // The viewport centre is at (width / 2, height / 2), and y is flipped so it grows downward. For
  // example, orthographic width 400 in a 200 x 100 view gives perPixel 2, so view point (20, 10,
  // -5) maps to (110, 45, 5).
  screen.x = float(width) * 0.5f + v.x / perPixel;
  screen.y = float(height) * 0.5f - v.y / perPixel;
  screen.z = depth;
  // Orthographic points behind the camera still get coordinates, but the call reports false.
  return persp || depth > 0.0f;
}

int ViewExp::HitTestNode(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p) {
  if (!node || !p) return 0;
  Object* obj = node->GetObjectRef();
  if (!obj) return 0;
  // For window selection, each of the 8 corners of the world box must project and lie within the
  // region, with epsilon 0. Otherwise the node misses without the object being asked. Crossing and
  // point picks go straight to the object.
  if ((type == HITTYPE_BOX || type == HITTYPE_CIRCLE) && !crossing) {
    // Window selection: the whole world box must lie inside the region.
    Box3 box;
    obj->GetWorldBoundBox(t, node, this, box);
    if (box.IsEmpty()) return 0;
    HitRegion hr;
    MakeHitRegion(hr, type, crossing, 0, p);
    for (int c = 0; c < 8; ++c) {
      Point3 s;
      if (!MapWorldToScreen(box[c], s)) return 0;
      if (hr.type == CIRCLE_RGN) {
        if (std::hypot(double(s.x) - hr.center.x, double(s.y) - hr.center.y) > hr.radius) return 0;
      } else if (s.x < hr.left || s.x > hr.right || s.y < hr.top || s.y > hr.bottom) {
        return 0;
      }
    }
  }
  return obj->HitTest(t, node, type, crossing, flags, p, this);
}

int ViewExp::DisplayNode(TimeValue t, INode* node, int flags) {
  if (!node || !node->GetObjectRef()) return 0;
  Object* obj = node->GetObjectRef();
  // Non-mesh objects draw themselves; triangle meshes are drawn below, and that path always
  // returns 0.
  if (obj->ClassID() != triObjectClassID) return obj->Display(t, node, this, flags);
  const Mesh& mesh = static_cast<TriObject*>(obj)->GetMesh(t);
  const Matrix3 tm = node->GetObjectTM(t);
  const DWORD wc = node->GetWireColor();
  const Point3 base(float(GetRValue(wc)) / 255.0f, float(GetGValue(wc)) / 255.0f,
                    float(GetBValue(wc)) / 255.0f);
  Matrix3 toWorldView = tm * viewTM;
  // The inverse of object-to-view carries the view origin, that is the eye, into object space,
  // where the faces are tested.
  const Point3 eyeInObject = Inverse(toWorldView).GetTrans();
  gw.setTransform(tm);
  const DWORD nv = DWORD(mesh.getNumVerts());
  for (int f = 0; f < mesh.getNumFaces(); ++f) {
    const Face& face = mesh.faces[size_t(f)];
    // Faces with out-of-range vertex indices are skipped, never read.
    if (face.v[0] >= nv || face.v[1] >= nv || face.v[2] >= nv) continue;
    const Point3 pts[3] = {mesh.verts[face.v[0]], mesh.verts[face.v[1]], mesh.verts[face.v[2]]};
    const Point3 n = mesh.FaceNormal(f);
    // Faces turned away from the view are not drawn.
    const Point3 toEye = persp ? eyeInObject - pts[0] : Inverse(toWorldView).VectorTransform(Point3(0, 0, 1));
    const float facing = DotProd(n, toEye);
    if (!(facing > 0.0f)) continue;
    // Brightness runs from 35% of the wire colour at grazing angles to 100% when facing the view
    // head-on. The edges follow at half brightness and, through the line depth offset in the
    // rasterizer, show over their own face.
    const float shade = 0.35f + 0.65f * facing / std::sqrt(DotProd(n, n) * DotProd(toEye, toEye));
    gw.setColor(FILL_COLOR, base * shade);
    const Point3 nn[3] = {n, n, n};
    gw.triangleN(pts, nn, nullptr);
    gw.setColor(LINE_COLOR, base * 0.5f);
    gw.polyline(3, pts, nullptr, TRUE, nullptr);
  }
  return 0;
}

// ---- image ----

size_t ViewportImage::countNot(const Point3& bg) const {
  // The background is quantised with the same lround as channel, so an image holding only
  // background counts 0. Pixels differing in any channel are counted.
  const unsigned char b[3] = {static_cast<unsigned char>(std::lround(std::clamp(bg.x, 0.0f, 1.0f) * 255.0f)),
                              static_cast<unsigned char>(std::lround(std::clamp(bg.y, 0.0f, 1.0f) * 255.0f)),
                              static_cast<unsigned char>(std::lround(std::clamp(bg.z, 0.0f, 1.0f) * 255.0f))};
  size_t n = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (rgb[i] != b[0] || rgb[i + 1] != b[1] || rgb[i + 2] != b[2]) ++n;
  return n;
}

namespace {

unsigned char channel(float v) {
  // Non-positive values and NaN become 0, values of 1 or more become 255, and the rest round: 0.5
  // gives lround(127.5) = 128.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<unsigned char>(std::lround(v * 255.0f));
}

// Smaller depth is nearer. test writes the new depth when z <= stored, so at equal depth the later
// primitive wins. Off-image pixels fail.
struct Canvas {
  ViewportImage& img;
  unsigned char c[3];
  std::vector<float> depth;  // per pixel; infinity where nothing was drawn
  bool test(long x, long y, float z) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return false;
    float& d = depth[size_t(y) * size_t(img.width) + size_t(x)];
    if (!(z <= d)) return false;
    d = z;
    return true;
  }
  void set(const Point3& col) { c[0] = channel(col.x); c[1] = channel(col.y); c[2] = channel(col.z); }
  void plot(long x, long y) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    unsigned char* p = img.at(int(x), int(y));
    p[0] = c[0]; p[1] = c[1]; p[2] = c[2];
  }
  void line(double x0, double y0, double z0, double x1, double y1, double z1) {
    // Clip the far ends to a generous frame so that huge coordinates cost nothing.
    const double lim = 1e6;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
    x0 = std::clamp(x0, -lim, lim); x1 = std::clamp(x1, -lim, lim);
    y0 = std::clamp(y0, -lim, lim); y1 = std::clamp(y1, -lim, lim);
    // One sample per pixel of the longer axis: (0, 0) to (10, 3) takes 10 steps, 11 samples.
    // Samples are capped at 4 * (width + height); when n is 0 a single point is drawn.
    const double steps = std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)));
    const long n = long(std::min(steps, 4.0 * (img.width + img.height)));
    for (long i = 0; i <= n; ++i) {
      const double s = n ? double(i) / double(n) : 0.0;
      const long x = long(std::floor(x0 + (x1 - x0) * s)), y = long(std::floor(y0 + (y1 - y0) * s));
      // Lines sit slightly in front of the faces they lie on.
      if (test(x, y, float((z0 + (z1 - z0) * s) * 0.995))) plot(x, y);
    }
  }
  static float depthAt(const Point3* s, double x, double y) {
    // Interpolates z barycentrically at (x, y). A zero-area triangle uses the nearest vertex
    // depth.
    const double d = (s[1].y - s[2].y) * (s[0].x - s[2].x) + (s[2].x - s[1].x) * (s[0].y - s[2].y);
    if (d == 0.0) return std::min({s[0].z, s[1].z, s[2].z});
    const double a = ((s[1].y - s[2].y) * (x - s[2].x) + (s[2].x - s[1].x) * (y - s[2].y)) / d;
    const double b = ((s[2].y - s[0].y) * (x - s[2].x) + (s[0].x - s[2].x) * (y - s[2].y)) / d;
    return float(a * s[0].z + b * s[1].z + (1.0 - a - b) * s[2].z);
  }
  void fill(const Point3* s) {
    double minX = std::min({s[0].x, s[1].x, s[2].x}), maxX = std::max({s[0].x, s[1].x, s[2].x});
    double minY = std::min({s[0].y, s[1].y, s[2].y}), maxY = std::max({s[0].y, s[1].y, s[2].y});
    // The bounding box is clipped to the image, and pixel centres are tested with insideTriangle,
    // so either winding fills.
    const long x0 = std::max(0L, long(std::floor(minX))), x1 = std::min(long(img.width) - 1, long(std::ceil(maxX)));
    const long y0 = std::max(0L, long(std::floor(minY))), y1 = std::min(long(img.height) - 1, long(std::ceil(maxY)));
    for (long y = y0; y <= y1; ++y)
      for (long x = x0; x <= x1; ++x)
        if (insideTriangle({x + 0.5, y + 0.5}, {s[0].x, s[0].y}, {s[1].x, s[1].y}, {s[2].x, s[2].y}) &&
            test(x, y, depthAt(s, x + 0.5, y + 0.5)))
          plot(x, y);
  }
};

}  // namespace

ViewportImage RasterizeViewport(const ViewExp& view, const std::vector<GWPrimitive>& prims,
                                const Point3& background) {
  ViewportImage img;
  img.width = view.Width();
  img.height = view.Height();
  img.rgb.resize(size_t(img.width) * size_t(img.height) * 3);
  // Every depth starts at infinity, so the first primitive at a pixel always passes the test.
  Canvas cv{img, {0, 0, 0}, std::vector<float>(size_t(img.width) * size_t(img.height), INFINITY)};
  cv.set(background);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) cv.plot(x, y);
  for (const GWPrimitive& p : prims) {
    bool visible = !p.screen.empty();
    // A primitive with any point at or behind depth 0, or with no points, is skipped whole.
    // Drawing follows prims order, decided by the depth test.
    for (const Point3& s : p.screen) visible = visible && s.z > 0.0f;
    if (!visible) continue;
    cv.set(p.color);
    if (p.kind == GWPrimitive::Line && p.screen.size() == 2) {
      cv.line(p.screen[0].x, p.screen[0].y, p.screen[0].z, p.screen[1].x, p.screen[1].y,
              p.screen[1].z);
    } else if (p.kind == GWPrimitive::Triangle && p.screen.size() == 3) {
      cv.fill(p.screen.data());
    } else if (p.kind == GWPrimitive::Text) {
      // Each character is a cell with a block inside it (no font is drawn).
      const long x = long(std::floor(p.screen[0].x)), y = long(std::floor(p.screen[0].y));
      for (size_t i = 0; i < p.text.size(); ++i) {
        if (p.text[i] == ' ') continue;
        const long cx = x + long(i) * kGWCharWidth;
        // Text skips the depth test and lands over everything drawn before it. Each non-space
        // character gets a checkerboard block set inside its cell with a margin.
        for (long yy = y + 2; yy < y + kGWCharHeight - 1; ++yy)
          for (long xx = cx + 1; xx < cx + kGWCharWidth - 1; ++xx)
            if ((xx + yy) % 2 == 0) cv.plot(xx, yy);
      }
    }
  }
  return img;
}

namespace {
void appendPngBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void flushNothing(png_structp) {}
}  // namespace

bool EncodeViewportPNG(const ViewportImage& image, std::vector<uint8_t>* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // Rejects a buffer whose size does not match width * height * 3. out must not be null; error may
  // be.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != size_t(image.width) * size_t(image.height) * 3)
    return fail("the image is empty");
  out->clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by longjmp to the setjmp below. ok is volatile so that its value
  // survives the jump.
  volatile bool ok = png && info;
  if (ok) {
    if (setjmp(png_jmpbuf(png))) {
      ok = false;
    } else {
      png_set_write_fn(png, out, appendPngBytes, flushNothing);
      png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
                   PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      for (int y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(image.at(0, y)));
      png_write_end(png, nullptr);
    }
  }
  // Both structs are released on every path, with null passed for any that was never created.
  // After a failure, out may hold partial bytes.
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  if (!ok) return fail("the image cannot be encoded as PNG");
  return true;
}
