// The preview's rebuild: a world-space copy of the source mesh, a generator answering from the
// fur's parameters at the time, and one try per chosen face.
#include "plugins/fur/plugin/lumofur_preview.h"

#include <algorithm>
#include <cmath>

#include "platform/maxsdk/inode.h"
#include "platform/maxsdk/object.h"
#include "platform/maxsdk/texmap.h"
#include "platform/renderer/render_object.h"
#include "plugins/fur/generator.h"
#include "plugins/fur/plugin/lumofur_mapper.h"
#include "plugins/fur/plugin/lumofur_object.h"

namespace {

using LUtils::toVector;
using LUtils::Vector;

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
};

// The generator and mapper of one rebuild: no side tables, the maps looked up in the
// object-space snapshot of the source mesh.
class TempHairGen : public FurParamsGenerator<LUtils::HairGenerator> {
 public:
  TempHairGen(const FurParams& p, const LUtils::StaticMeshInfo& maps) {
    params = p;
    mapMesh = &maps;
  }
  void getSideTables(const float** c, const float** s) const override {
    *c = nullptr;
    *s = nullptr;
  }
  bool generateStrand(int face, int hair, const Vector corners[3], const Vector normals[3],
                      Vector* knots, Vector* sideA, Vector* sideB) const override {
    return ::generateStrand(*this, *this, face, hair, corners, normals, knots, sideA, sideB);
  }
  Vector getRandomPoint(int face, int hair) const override {
    return randomFacePoint(*this, *this, face, hair);
  }
};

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

  // The same object-space snapshot the render side takes; the preview grows its hairs on a
  // world-space copy and looks the maps up in the snapshot.
  LUtils::StaticMeshInfo snapshot;
  snapshot.init();
  const ObjectState os = node->EvalWorldState(t);
  snapshot.update(node, os.obj, t, nullptr, 0);
  const bool haveMesh = snapshot.valid();
  PreviewMesh mesh;
  if (haveMesh) mesh.build(snapshot.mesh(), node->GetObjectTM(t));
  FurParams fp;
  fur->getFurParams(fp, t);
  for (Texmap* map : {fp.map_length, fp.map_direction, fp.map_initialDirection, fp.map_bend,
                      fp.map_gravity, fp.map_density, fp.map_thickness}) {
    if (!map) continue;
    Interval valid = FOREVER;
    map->Update(t, valid);
  }
  TempHairGen gen(fp, snapshot);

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
