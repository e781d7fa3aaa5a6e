// The preview's rebuild: a world-space copy of the source mesh, a generator answering from the
// fur's parameters at the time, and one try per chosen face.
#include "plugins/fur/plugin/lumofur_preview.h"

#include <algorithm>
#include <cmath>

#include "platform/maxsdk/inode.h"
#include "platform/maxsdk/object.h"
#include "platform/maxsdk/texmap.h"
#include "plugins/fur/generator.h"
#include "plugins/fur/plugin/lumofur_object.h"

namespace {

using LUtils::Vector;

Vector toVector(const Point3& p) { return Vector(p.x, p.y, p.z); }

// The source mesh in world space with one normal per vertex (the normalised sum of the
// adjacent faces' normals).
struct PreviewMesh {
  Mesh mesh;
  std::vector<Point3> normals;

  void build(const Mesh& source, const Matrix3& objToWorld) {
    mesh = source;
    for (Point3& v : mesh.verts) v = objToWorld.PointTransform(v);
    normals.assign(mesh.verts.size(), Point3());
    const int nv = mesh.getNumVerts();
    for (int f = 0; f < mesh.getNumFaces(); ++f) {
      const Face& face = mesh.faces[size_t(f)];
      if (face.v[0] >= DWORD(nv) || face.v[1] >= DWORD(nv) || face.v[2] >= DWORD(nv)) continue;
      const Point3 n = mesh.FaceNormal(f);
      for (int j = 0; j < 3; ++j) normals[face.v[j]] += n;
    }
    for (Point3& n : normals) {
      const float len = std::sqrt(DotProd(n, n));
      if (len > 0.0f) n = n / len;
    }
  }
  bool faceValid(int f) const {
    const DWORD nv = DWORD(mesh.getNumVerts());
    const Face& face = mesh.faces[size_t(f)];
    return face.v[0] < nv && face.v[1] < nv && face.v[2] < nv;
  }
  // The three corner coordinates of face f in a channel; false when the channel has none.
  bool texCoords(int channel, int f, Point3 out[3]) {
    if (channel < 0 || channel >= Mesh::MAX_MESHMAPS || !mesh.mapSupport(channel)) return false;
    const Point3* tv = mesh.mapVerts(channel);
    const TVFace* tf = mesh.mapFaces(channel);
    const int ntv = mesh.getNumMapVerts(channel);
    if (!tv || !tf) return false;
    for (int j = 0; j < 3; ++j) {
      const DWORD k = tf[f].t[j];
      if (k >= DWORD(ntv)) return false;
      out[j] = tv[k];
    }
    return true;
  }
};

// Where a fur map is evaluated: only the texture coordinates depend on the root.
class PreviewShadeContext : public ShadeContext {
 public:
  PreviewShadeContext(PreviewMesh& m, int f, const Vector& b) : mesh(m), face(f), bary(b) {
    out.Reset();
  }
  BOOL InMtlEditor() override { return TRUE; }
  int ProjType() override { return 1; }
  TimeValue CurTime() override { return 0; }
  int FaceNumber() override { return 0; }
  Point3 Normal() override { return normal; }
  void SetNormal(Point3 n) override { normal = n; }
  Point3 GNormal() override { return normal; }
  Point3 V() override { return view; }
  void SetView(Point3 v) override { view = v; }
  Point3 PObjRelBox() override { return Point3(-1.0f, -1.0f, -1.0f); }
  Point3 UVW(int channel) override {
    Point3 c[3];
    if (!mesh.texCoords(channel, face, c)) return Point3();
    return c[0] * bary.x + c[1] * bary.y + c[2] * bary.z;
  }
  Point3 DUVW(int) override { return Point3(0.001f, 0.001f, 0.001f); }

 private:
  PreviewMesh& mesh;
  int face;
  Vector bary;
  Point3 normal{0.0f, 0.0f, 1.0f};
  Point3 view{0.0f, 0.0f, -1.0f};
};

Vector vcross(const Vector& a, const Vector& b) {
  return Vector(float(double(a.y) * b.z - double(a.z) * b.y),
                float(double(a.z) * b.x - double(a.x) * b.z),
                float(double(a.x) * b.y - double(a.y) * b.x));
}
float vlength(const Vector& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
Vector scaled(const Vector& v, float s) { return Vector(v.x * s, v.y * s, v.z * s); }
Vector divided(const Vector& v, float s) { return Vector(v.x / s, v.y / s, v.z / s); }
Vector plus(const Vector& a, const Vector& b) { return Vector(a.x + b.x, a.y + b.y, a.z + b.z); }
Vector minus(const Vector& a, const Vector& b) { return Vector(a.x - b.x, a.y - b.y, a.z - b.z); }

// The generator and mapper of one rebuild.
class TempHairGen : public LUtils::HairGenerator, public HairMapper {
 public:
  using Vector = LUtils::Vector;
  TempHairGen(const FurParams& p, PreviewMesh& m) : params(p), mesh(m) {}

  int getNumSides() const override { return 4; }
  int getNumKnots() const override { return params.numKnots; }
  void getSideTables(const float** c, const float** s) const override {
    *c = nullptr;
    *s = nullptr;
  }
  float getThickness() const override { return params.thickness; }
  Vector getGravity() const override { return toVector(params.gravity); }
  float getLength() const override { return params.length; }
  float getBend() const override { return params.bend; }
  float getTaper() const override { return params.taper; }
  float getLengthVar() const override { return params.lengthVar; }
  float getDirectionVar() const override { return params.directionVar; }
  float getThicknessVar() const override { return params.thicknessVar; }
  float getGravityVar() const override { return params.gravityVar; }
  int getFlatNormals() const override { return params.flatNormals; }
  bool generateStrand(int face, int hair, const Vector corners[3], const Vector normals[3],
                      Vector* knots, Vector* sideA, Vector* sideB) const override {
    return ::generateStrand(*this, *this, face, hair, corners, normals, knots, sideA, sideB);
  }
  Vector getRandomPoint(int face, int hair) const override {
    return randomFacePoint(*this, *this, face, hair);
  }

  float getLengthMult(int f, const Vector& b, const Vector&, const Vector&) const override {
    return scalar(params.map_length, f, b);
  }
  Vector getBendDir(int f, const Vector& b, const Vector&, const Vector& n,
                    const Vector corners[3]) const override {
    return direction(params.map_direction, f, b, n, corners);
  }
  Vector getInitialDir(int f, const Vector& b, const Vector&, const Vector& n,
                       const Vector corners[3]) const override {
    return direction(params.map_initialDirection, f, b, n, corners);
  }
  float getBendMult(int f, const Vector& b, const Vector&, const Vector&) const override {
    return scalar(params.map_bend, f, b);
  }
  float getGravityMult(int f, const Vector& b, const Vector&, const Vector&) const override {
    return scalar(params.map_gravity, f, b);
  }
  float getDensity(int f, const Vector& b, const Vector&, const Vector&) const override {
    return scalar(params.map_density, f, b);
  }
  float getThicknessMult(int f, const Vector& b, const Vector&, const Vector&) const override {
    return scalar(params.map_thickness, f, b);
  }

 private:
  const FurParams& params;
  PreviewMesh& mesh;

  float scalar(Texmap* map, int face, const Vector& b) const {
    if (!map) return 1.0f;
    PreviewShadeContext sc(mesh, face, b);
    return map->EvalMono(sc);
  }

  Vector direction(Texmap* map, int face, const Vector& b, const Vector& n,
                   const Vector corners[3]) const {
    if (!map) return n;
    PreviewShadeContext sc(mesh, face, b);
    const AColor c = map->EvalColor(sc);
    Vector u = vcross(n, Vector(0.0f, 0.0f, 1.0f));
    u = divided(u, vlength(u));
    Vector v = vcross(n, u);
    v = divided(v, vlength(v));
    tangentFrame(face, corners, u, v);
    return plus(plus(scaled(u, c.r - 0.5f), scaled(v, c.g - 0.5f)), scaled(n, c.b));
  }

  // The face's texture tangents in the base channel, when it has coordinates there.
  void tangentFrame(int face, const Vector p[3], Vector& u, Vector& v) const {
    Point3 tc[3];
    if (!mesh.texCoords(params.map_base_chan, face, tc)) return;
    const Vector e1 = minus(p[1], p[0]), e2 = minus(p[2], p[0]);
    const float ds1 = tc[1].x - tc[0].x, dt1 = tc[1].y - tc[0].y;
    const float ds2 = tc[2].x - tc[0].x, dt2 = tc[2].y - tc[0].y;
    const float det = ds1 * dt2 - ds2 * dt1;
    if (std::fabs(det) < 1e-12f) {
      u = std::fabs(ds1) > 1e-6f ? divided(e1, ds1)
                                 : (std::fabs(ds2) > 1e-6f ? divided(e2, ds2) : Vector());
      v = std::fabs(dt1) > 1e-6f ? divided(e1, dt1)
                                 : (std::fabs(dt2) > 1e-6f ? divided(e2, dt2) : Vector());
    } else {
      u = divided(minus(scaled(e1, dt2), scaled(e2, dt1)), det);
      v = divided(minus(scaled(e2, ds1), scaled(e1, ds2)), det);
    }
    if (vlength(u) > 1e-12f) u = divided(u, vlength(u));
    if (vlength(v) > 1e-12f) v = divided(v, vlength(v));
  }
};

// The node's object at t as a mesh; false when it has none.
bool sourceMesh(INode* node, TimeValue t, Mesh& out) {
  ObjectState os = node->EvalWorldState(t);
  Object* obj = os.obj;
  if (!obj || !obj->CanConvertToType(triObjectClassID)) return false;
  Object* converted = obj->ConvertToType(t, triObjectClassID);
  if (!converted) return false;
  out = static_cast<TriObject*>(converted)->GetMesh(t);
  if (converted != obj) converted->DeleteMe();
  return true;
}

}  // namespace

void updatePreviewCache(PreviewCache& cache, LumoFur* fur, TimeValue t, bool forced) {
  if (!fur) return;
  IParamBlock2* display = fur->GetParamBlock(lumofur_display);
  IParamBlock2* params = fur->GetParamBlock(lumofur_params);
  if (!display || !params) return;
  if (!display->GetInt(pb_viewport_preview, 0)) {
    // The box stays: an over-estimate until the next rebuild.
    cache.count = 0;
    cache.hairs.clear();
    cache.hairs.shrink_to_fit();
    return;
  }
  if (!forced) {
    if (t == cache.time) return;
    if (!display->GetInt(pb_viewport_autoUpdate, t)) return;
  }
  cache.count = 0;
  INode* node = params->GetINode(pb_sourceNode, t);
  if (!node) return;

  Mesh source;
  PreviewMesh mesh;
  const bool haveMesh = sourceMesh(node, t, source);
  if (haveMesh) mesh.build(source, node->GetObjectTM(t));
  FurParams fp;
  fur->getFurParams(fp, t);
  for (Texmap* map : {fp.map_length, fp.map_direction, fp.map_initialDirection, fp.map_bend,
                      fp.map_gravity, fp.map_density, fp.map_thickness}) {
    if (!map) continue;
    Interval valid = FOREVER;
    map->Update(t, valid);
  }
  TempHairGen gen(fp, mesh);

  if (haveMesh) {
    const int faces = mesh.mesh.getNumFaces();
    const int target = std::min(display->GetInt(pb_viewport_maxHairs, t), faces);
    // Records beyond the target are freed; those kept keep their knot arrays.
    cache.hairs.resize(size_t(std::max(target, 0)));
    const int n = gen.getNumKnots();
    for (int i = 0; i < faces && cache.count < target; ++i) {
      if (!previewFaceTried(target, faces, i)) continue;
      if (!mesh.faceValid(i)) continue;
      PreviewHair& h = cache.hairs[size_t(cache.count)];
      if (h.numKnots() != n) h.knots.assign(size_t(std::max(n, 0)), Vector());
      Vector corners[3], normals[3];
      const Face& face = mesh.mesh.faces[size_t(i)];
      for (int j = 0; j < 3; ++j) {
        corners[j] = toVector(mesh.mesh.verts[face.v[j]]);
        normals[j] = toVector(mesh.normals[face.v[j]]);
      }
      if (gen.generateStrand(i, 0, corners, normals, h.knots.data(), nullptr, nullptr))
        ++cache.count;
    }
  }
  cache.box = Box3(Point3(1e20f, 1e20f, 1e20f), Point3(-1e20f, -1e20f, -1e20f));
  for (int i = 0; i < cache.count; ++i)
    for (const Vector& k : cache.hairs[size_t(i)].knots) cache.box += Point3(k.x, k.y, k.z);
  cache.time = t;
}
