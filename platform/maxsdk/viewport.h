// Viewports of the host SDK stand-in: a view (perspective or orthographic), a graphics window
// that records what objects draw into it and tests it against hit regions, and a small software
// rasteriser that turns the record into an image.
//
// Conventions: the view transform takes world space to view space, where the camera looks down
// -z with +y up; screen pixels have their origin at the top left, x to the right, y down.
#pragma once

#include <string>
#include <vector>

#include "platform/maxsdk/max_math.h"
#include "platform/maxsdk/max_types.h"
#include "platform/maxsdk/sdk_export.h"

class INode;

// ---- hit regions ----
constexpr int POINT_RGN = 0x0001;
constexpr int RECT_RGN = 0x0002;
constexpr int CIRCLE_RGN = 0x0004;

// Host hit types.
constexpr int HITTYPE_POINT = 1;
constexpr int HITTYPE_BOX = 2;
constexpr int HITTYPE_CIRCLE = 3;

struct LUMO_SDK_API HitRegion {
  int type = POINT_RGN;
  int crossing = 1;  // box and circle: 1 when touching selects, 0 when all must lie inside
  int epsilon = 0;   // pick margin in pixels
  IPoint2 pt;        // point regions
  int left = 0, top = 0, right = 0, bottom = 0;  // box regions (inclusive)
  IPoint2 center;    // circle regions
  int radius = 0;
};

// Fills hr for a host hit type: a point at p[0]; a box spanned by p[0] and p[1]; a circle around
// p[0] through p[1].
LUMO_SDK_API void MakeHitRegion(HitRegion& hr, int type, int crossing, int epsilon, const IPoint2* p);

// ---- graphics window ----

// Rendering limits.
constexpr unsigned GW_WIREFRAME = 0x0000001;
constexpr unsigned GW_ILLUM = 0x0000002;
constexpr unsigned GW_FLAT = 0x0000004;
constexpr unsigned GW_LIGHTING = 0x0000020;
constexpr unsigned GW_Z_BUFFER = 0x0000080;
constexpr unsigned GW_PICK = 0x0001000;

enum ColorType { LINE_COLOR = 0, FILL_COLOR, TEXT_COLOR };

// Text extents: every character is kGWCharWidth pixels wide, every line kGWCharHeight high.
constexpr int kGWCharWidth = 6;
constexpr int kGWCharHeight = 10;

// Marker types and the marker size in pixels.
constexpr int HOLLOW_BOX_MRKR = 3;
constexpr int CIRCLE_MRKR = 6;
constexpr int kGWMarkerSize = 7;

struct SIZE {
  long cx = 0, cy = 0;
};

// One primitive as drawn: its points in world space (through the transform current when it was
// drawn) and on screen, its colour and, for text, the string.
struct GWPrimitive {
  enum Kind { Line, Triangle, Text } kind = Line;
  Point3 color;
  std::vector<Point3> world;
  std::vector<Point3> screen;  // x, y in pixels, z the view depth (positive in front)
  std::vector<Point3> normals;  // triangles drawn with normals
  std::string text;
  Matrix3 transform;  // the transform current when it was drawn
};

class LUMO_SDK_API GraphicsWindow {
 public:
  GraphicsWindow(class ViewExp* view);
  GraphicsWindow(const GraphicsWindow&) = delete;
  GraphicsWindow& operator=(const GraphicsWindow&) = delete;
  virtual ~GraphicsWindow();

  int getWinSizeX() const;
  int getWinSizeY() const;

  // Object-to-world transform for the following primitives.
  void setTransform(const Matrix3& m) { tm = m; }
  const Matrix3& getTransform() const { return tm; }

  void setColor(ColorType t, float r, float g, float b);
  void setColor(ColorType t, const Point3& c) { setColor(t, c.x, c.y, c.z); }
  Point3 getColor(ColorType t) const { return colors[t]; }

  void setRndLimits(unsigned limits) { rndLimits = limits; }
  unsigned getRndLimits() const { return rndLimits; }

  // Hit testing: while GW_PICK is set, primitives are tested against the hit region instead of
  // being recorded, and a hit sets the hit code.
  void setHitRegion(HitRegion* rgn);
  void clearHitCode() { hitCode = 0; }
  int checkHitCode() const { return hitCode; }

  // Object space to screen: x, y pixels, z depth. Returns false behind the camera.
  bool wTransPoint(const Point3& in, Point3& out) const;
  // World space to screen (ignores the transform).
  bool transPointWorld(const Point3& world, Point3& out) const;

  // Primitives (object space; the current transform applies). polyline with ct points draws
  // ct - 1 segments, one more when closed; rgb per point is ignored (the line colour is used).
  void polyline(int ct, const Point3* xyz, const Point3* rgb, int closed, const int* es);
  void segment(const Point3* xyz, int vis);
  // A filled triangle in the fill colour; nor (may be null) are the corner normals.
  void triangleN(const Point3* xyz, const Point3* nor, const Point3* uvw);
  void triangle(const Point3* xyz, const Point3* rgb);
  // Text at a screen position (x, y pixels: the top left of the text), in the text colour.
  void hText(const IPoint2& xy, const char* s);
  // Text whose top left is the screen point of xyz (object space).
  void text(const Point3* xyz, const char* s);
  void getTextExtents(const char* s, SIZE* sp) const;
  // A marker at the screen point of xyz (object space): HOLLOW_BOX_MRKR draws the outline of a
  // square kGWMarkerSize pixels wide as four lines at the point's depth, CIRCLE_MRKR a circle
  // of that diameter as eight lines.
  void marker(const Point3* xyz, int type);

  // What was drawn since the last reset.
  const std::vector<GWPrimitive>& primitives() const { return prims; }
  void resetPrimitives() { prims.clear(); }

 private:
  ViewExp* view;
  Matrix3 tm;
  Point3 colors[3];
  unsigned rndLimits = GW_WIREFRAME | GW_Z_BUFFER;
  HitRegion region;
  bool regionSet = false;
  int hitCode = 0;
  std::vector<GWPrimitive> prims;
  void emit(GWPrimitive&& p);
  bool hits(const GWPrimitive& p) const;
};

// ---- the view ----
class LUMO_SDK_API ViewExp {
 public:
  ViewExp(int width = 640, int height = 480);
  ViewExp(const ViewExp&) = delete;
  ViewExp& operator=(const ViewExp&) = delete;
  virtual ~ViewExp();

  // A perspective view with the horizontal field of view fov (radians).
  void SetPerspective(const Matrix3& worldToView, float fov);
  // An orthographic view showing worldWidth world units across the window.
  void SetOrtho(const Matrix3& worldToView, float worldWidth);
  // Points the view from eye at target with +z world up (a view from above when the two lie
  // on a vertical).
  static Matrix3 LookAt(const Point3& eye, const Point3& target);

  BOOL IsPerspView() const { return persp; }
  float GetFOV() const { return fov; }
  const Matrix3& GetAffineTM() const { return viewTM; }  // world to view
  int Width() const { return width; }
  int Height() const { return height; }
  GraphicsWindow* getGW() { return &gw; }

  // The size factor of objects that keep their size on screen (the host's preference; 1 by
  // default).
  float NonScalingObjectSize() const { return nonScalingSize; }
  void SetNonScalingObjectSize(float s) { nonScalingSize = s; }
  // The width of the view in world units at the depth of the world point.
  float GetVPWorldWidth(const Point3& wPoint) const;
  // World units per 360 pixels at the depth of the world point: the scale that turns screen
  // sizes into world sizes there.
  float GetScreenScaleFactor(const Point3& worldPoint) const;

  // World space to screen: x, y pixels, z the depth (positive in front). False behind the
  // camera.
  bool MapWorldToScreen(const Point3& world, Point3& screen) const;

  // The host's node hit test: for a window selection (a box or circle without crossing) the
  // node's world box must lie inside the region on screen before the object is asked; then the object's
  // HitTest decides. Returns the object's answer (0 when not hit).
  int HitTestNode(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p);
  // The host's display of a node: a mesh object is drawn by the host (shaded faces turned to
  // the view, in the node's wire colour, and their edges); any other object draws itself
  // (its Display with this view).
  int DisplayNode(TimeValue t, INode* node, int flags = 0);

  // ---- mouse input of creation (platform/maxsdk/mouse.cpp) ----
  // The point of the construction plane (the world's z = 0 plane) under a screen point; with
  // the view along the plane, the point at the view's centre depth.
  Point3 GetPointOnCP(const IPoint2& ps) const;
  // The snapped point on the construction plane (the stand-in does not snap: the point under
  // the cursor).
  Point3 SnapPoint(const IPoint2& in, IPoint2& out, Matrix3* plane2d = nullptr, DWORD flags = 0);
  void SnapPreview(const IPoint2& in, IPoint2& out, Matrix3* plane2d = nullptr, DWORD flags = 0);
  // The implicit grid of a creation: tracked while moving, committed at a first point, released
  // when the creation ends. Counted.
  void TrackImplicitGrid(const IPoint2&, Matrix3* = nullptr, DWORD = 0) { ++gridTracks; }
  void CommitImplicitGrid(const IPoint2&, int = 0, Matrix3* = nullptr) { ++gridCommits; }
  void ReleaseImplicitGrid() { ++gridReleases; }
  int snapPreviews = 0, gridTracks = 0, gridCommits = 0, gridReleases = 0;

 private:
  int width, height;
  bool persp = true;
  float fov = 0.7853982f;
  float orthoWidth = 100.0f;
  float nonScalingSize = 1.0f;
  Matrix3 viewTM;
  GraphicsWindow gw;
};

// A pixel image drawn from the primitives of a graphics window.
struct LUMO_SDK_API ViewportImage {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // 3 bytes per pixel, rows from the top
  unsigned char* at(int x, int y) { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
  const unsigned char* at(int x, int y) const {
    return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
  }
  // Number of pixels that differ from the background colour.
  size_t countNot(const Point3& background) const;
};

// Draws the recorded primitives in order (triangles filled, lines one pixel wide, text as
// character cells without a font) over a background colour. Triangles and lines are depth
// tested (lines win against triangles at the same depth); text is drawn over everything.
LUMO_SDK_API ViewportImage RasterizeViewport(const ViewExp& view,
                                             const std::vector<GWPrimitive>& prims,
                                             const Point3& background);
// Encodes the image as an 8-bit RGB PNG into out, for the host to write. False with a message
// when the image is empty or cannot be encoded.
LUMO_SDK_API bool EncodeViewportPNG(const ViewportImage& image, std::vector<uint8_t>* out,
                                    std::string* error);
