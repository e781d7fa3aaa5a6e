// Texture lookups at hair roots: the shade context the host maps are evaluated with, the
// scalar lookup and the direction lookup with its tangent frame.
#pragma once

#include "platform/maxsdk/texmap.h"
#include "platform/renderer/render_object.h"

// The shade context of one lookup: only the texture coordinates depend on the root.
class FurSCTex : public ShadeContext {
 public:
  FurSCTex(const LUtils::StaticMeshInfo* mesh, int face, float b0, float b1, float b2);

  BOOL InMtlEditor() override { return TRUE; }
  int ProjType() override { return 1; }
  LightDesc* Light(int) override { return nullptr; }
  TimeValue CurTime() override { return 0; }
  int FaceNumber() override { return 0; }
  Point3 Normal() override { return normal; }
  void SetNormal(Point3 p) override { normal = p; }
  Point3 GNormal() override { return normal; }
  Point3 V() override { return view; }
  void SetView(Point3 p) override { view = p; }
  Point3 ReflectVector() override { return Point3(0, 0, 1); }
  Point3 RefractVector(float) override { return Point3(0, 0, 1); }
  Point3 CamPos() override { return Point3(); }
  Point3 P() override { return point; }
  Point3 PObj() override { return point; }
  Point3 DP() override { return dpoint; }
  Point3 DPObj() override { return dpoint; }
  Box3 ObjectBox() override { return Box3(Point3(0, 0, 0), Point3(1, 1, 1)); }
  Point3 DPObjRelBox() override { return Point3(); }
  void ScreenUV(Point2& uv, Point2& duv) override { uv = duv = Point2(); }
  IPoint2 ScreenCoord() override { return IPoint2(); }
  Point3 UVW(int channel = 1) override;
  Point3 DUVW(int = 1) override { return Point3(0.001f, 0.001f, 0.001f); }
  void DPdUVW(Point3 dP[3], int = 1) override { dP[0] = dP[1] = dP[2] = Point3(); }
  AColor EvalEnvironMap(Texmap*, Point3) override { return AColor(0, 0, 0, 1); }
  void GetBGColor(Color&, Color&, BOOL = TRUE) override {}
  Point3 PointTo(const Point3& p, RefFrame) override { return p; }
  Point3 PointFrom(const Point3& p, RefFrame) override { return p; }
  Point3 VectorTo(const Point3& p, RefFrame) override { return p; }
  Point3 VectorFrom(const Point3& p, RefFrame) override { return p; }

 private:
  const LUtils::StaticMeshInfo* mesh_;
  int face_;
  float b_[3];
  Point3 normal{0.0f, 0.0f, 1.0f};
  Point3 view{0.0f, 0.0f, -1.0f};
  Point3 point, dpoint;
};

// The map's mono value at the root, unclamped; 1 without a map.
float evalScalarMap(Texmap* map, const LUtils::StaticMeshInfo* mesh, int face, const LUtils::Vector& bary);

// u * (red - 0.5) + v * (green - 0.5) + N * blue in the frame of the base channel's texture
// tangents, or of the fallback frame around N; N without a map.
LUtils::Vector evalDirectionMap(Texmap* map, const LUtils::StaticMeshInfo* mesh, int baseChannel, int face,
                                const LUtils::Vector& bary, const LUtils::Vector& normal,
                                const LUtils::Vector corners[3]);

// The fallback frame around a root normal: u = N x z, v = N x u, each normalised. When N is
// parallel to z (or zero) N x z has no direction; u = N x x is used instead.
void fallbackFrame(const LUtils::Vector& normal, LUtils::Vector& u, LUtils::Vector& v);

// Replaces u and v by the face's texture tangents in `channel`; false (u, v unchanged) when
// the mesh has no coordinates there.
bool getTangentFrame(const LUtils::StaticMeshInfo* mesh, int channel, int face, const LUtils::Vector corners[3],
                     LUtils::Vector& u, LUtils::Vector& v);
