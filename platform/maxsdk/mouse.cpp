/*
 * Pairs each view with a made-up window handle and back, counts the views handed out, and routes
 * mouse events to the current command mode. It also finds the point under a pixel on the world
 * plane z = 0 and runs the host's standard creation of an object from a list of mouse events. One
 * registry, guarded by a mutex, holds both directions of the view-window pairing and the held
 * count. Each lumoGetViewport that succeeds is meant to be followed by a lumoReleaseViewport, so
 * that lumoViewportsHeld returns to zero.
 */
#include "platform/maxsdk/mouse.h"

#include <cmath>
#include <map>
#include <mutex>

#include "platform/maxsdk/classdesc.h"

namespace {

// windows and views are kept as inverses of each other; next numbers the handles, and held counts
// the lookups not yet released.
struct Registry {
  std::mutex lock;
  std::map<ViewExp*, HWND> windows;
  std::map<HWND, ViewExp*> views;
  long next = 0x7000;
  int held = 0;
};

Registry& registry() {
  static Registry r;
  return r;
}

int sysCursor = 0;
MacroRecorder recorder;

}  // namespace

MacroRecorder* macroRecorder = &recorder;

HWND lumoViewportWindow(ViewExp* vp) {
  if (!vp) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.windows.find(vp);
  if (it != r.windows.end()) return it->second;
  // Handles are next times 16, starting at 0x7000 * 16, so they are nonzero, distinct and not
  // addresses of any object.
  HWND h = reinterpret_cast<HWND>(r.next++ * 16);
  r.windows[vp] = h;
  r.views[h] = vp;
  return h;
}

// Both directions of the pairing are erased; the held count is left as it is.
void lumoForgetViewport(ViewExp* vp) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.windows.find(vp);
  if (it == r.windows.end()) return;
  r.views.erase(it->second);
  r.windows.erase(it);
}

ViewExp* lumoGetViewport(HWND hwnd) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.views.find(hwnd);
  if (it == r.views.end()) return nullptr;
  // Each successful lookup counts once.
  ++r.held;
  return it->second;
}

void lumoReleaseViewport(ViewExp* vp) {
  if (!vp) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  // The release does not check which view it is given; it only lowers the count, and never below
  // zero.
  if (r.held > 0) --r.held;
}

int lumoViewportsHeld() {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  return r.held;
}

// The mode's own point count is asked for but not used. The answer is 0 when ip, the mode or its
// procedure is missing.
int lumoMouse(Interface* ip, ViewExp* vp, int msg, int point, IPoint2 m, int flags) {
  CommandMode* mode = ip ? ip->GetCommandMode() : nullptr;
  if (!mode) return 0;
  int points = 0;
  MouseCallBack* proc = mode->MouseProc(&points);
  if (!proc) return 0;
  return proc->proc(lumoViewportWindow(vp), msg, point, flags, m);
}

void lumoSetSysCursor(int id) { sysCursor = id; }
int lumoCurrentSysCursor() { return sysCursor; }

// The view looks down -z. In perspective, with width 400 and fov 90 degrees, perPixel is 2 *
// tan(45°) / 400 = 0.005, so pixel x 300 gives a ray x of (300 - 200) * 0.005 = 0.5. Pixel y grows
// downward, so it is flipped.
Point3 ViewExp::GetPointOnCP(const IPoint2& ps) const {
  // The ray under the pixel, in view space, then in world space.
  const Matrix3 toWorld = Inverse(viewTM);
  Point3 origin, dir;
  if (persp) {
    const float perPixel = 2.0f * std::tan(fov * 0.5f) / float(width);  // at depth 1
    origin = Point3(0, 0, 0);
    dir = Point3((float(ps.x) - float(width) * 0.5f) * perPixel, (float(height) * 0.5f - float(ps.y)) * perPixel,
                 -1.0f);
  } else {
    const float perPixel = orthoWidth / float(width);
    origin = Point3((float(ps.x) - float(width) * 0.5f) * perPixel, (float(height) * 0.5f - float(ps.y)) * perPixel,
                    0.0f);
    dir = Point3(0, 0, -1.0f);
  }
  const Point3 o = toWorld.PointTransform(origin);
  const Point3 d = toWorld.VectorTransform(dir);
  // Only a hit in front of the ray origin (s > 0) is taken.
  if (std::fabs(d.z) > 1e-9f) {
    const float s = -o.z / d.z;
    if (s > 0.0f) return o + d * s;
  }
  // Looking along the plane (or away from it): the point at the depth of the world origin.
  const float depth = std::fabs(viewTM.PointTransform(Point3(0, 0, 0)).z);
  return o + d * (depth > 0.0f ? depth : 1.0f);
}

// There is no snapping: the pixel comes back as given and the point is the one on the plane.
Point3 ViewExp::SnapPoint(const IPoint2& in, IPoint2& out, Matrix3*, DWORD) {
  out = in;
  return GetPointOnCP(in);
}

// It only counts its calls.
void ViewExp::SnapPreview(const IPoint2& in, IPoint2& out, Matrix3*, DWORD) {
  out = in;
  ++snapPreviews;
}

INode* lumoStandardCreate(Interface* ip, ViewExp* vp, ClassDesc* cd, const std::vector<LumoMouseEvent>& events) {
  if (!ip || !vp || !cd) return nullptr;
  auto* obj = static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE)));
  if (!obj) return nullptr;
  CreateMouseCallBack* cb = obj->GetCreateMouseCallBack();
  if (!cb) {
    // The object is deleted here because no node has been made to own it.
    obj->DeleteMe();
    return nullptr;
  }
  theHold.Begin();
  INode* node = ip->CreateObjectNode(obj);
  ip->SelectNode(node, 1);
  Matrix3 mat;
  for (const LumoMouseEvent& e : events) {
    // mat carries over from one event to the next, and the node's transform is set after every
    // event, including the one that stops.
    const int r = cb->proc(vp, e.msg, e.point, 0, e.m, mat);
    node->SetNodeTM(ip->GetTime(), mat);
    if (r == CREATE_STOP) {
      TSTR name;
      obj->GetClassName(name);
      theHold.Accept(("Create " + name).c_str());
      return node;
    }
    if (r == CREATE_ABORT) break;
  }
  // This is reached both on CREATE_ABORT and when the events run out before CREATE_STOP.
  theHold.Cancel();
  ip->DeleteNode(node, FALSE);
  return nullptr;
}
