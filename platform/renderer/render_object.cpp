/*
 * Provides the renderer's matrix helpers, a per-node mesh snapshot with averaged vertex normals
 * and texture lookups, and the default behaviour of render objects, render instances and shade
 * data. Matrices use rows for the three axes plus a translation row, with points and vectors
 * multiplied from the left; inverse and normalMatrix share one cofactor routine.
 * StaticMeshInfo::update must run before the normal and texture queries, since it both fills the
 * mesh and builds normals_. The UVW queries of DefaultShadeData all start from the subclass's
 * getTexCoords and read the hit's barycentric coordinates and edges from the context's shade
 * record.
 */
#include "platform/renderer/render_object.h"

#include <cmath>

namespace LUtils {

Matrix3 toMatrix(const ::Matrix3& m) {
  Matrix3 r;
  // Copies all four rows: three axes and the translation.
  for (int i = 0; i < 4; ++i) r.row[i] = toVector(m.GetRow(i));
  return r;
}

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 r;
  // Row-vector order: a is applied first, so a's axes go through b as directions and its
  // translation as a point.
  for (int i = 0; i < 3; ++i) r.row[i] = b.vectorTransform(a.row[i]);
  r.row[3] = b.pointTransform(a.row[3]);
  return r;
}

namespace {
// Inverse of the 3x3 part (rows are the axes); false when singular.
bool invert3(const Matrix3& m, Vector out[3]) {
  const Vector& a = m.row[0];
  const Vector& b = m.row[1];
  const Vector& c = m.row[2];
  // Worked in double to limit cancellation; det is the triple product a . (b x c).
  const double det = static_cast<double>(a.x) * (static_cast<double>(b.y) * c.z - static_cast<double>(b.z) * c.y) -
                     static_cast<double>(a.y) * (static_cast<double>(b.x) * c.z - static_cast<double>(b.z) * c.x) +
                     static_cast<double>(a.z) * (static_cast<double>(b.x) * c.y - static_cast<double>(b.y) * c.x);
  if (det == 0.0 || !std::isfinite(det)) return false;
  const double id = 1.0 / det;
  auto f = [&](double v) { return static_cast<float>(v * id); };
  // Each out[i] is row i of the adjugate divided by det, whose columns are b x c, c x a and a x b,
  // so out holds the rows of the inverse.
  out[0] = Vector(f(static_cast<double>(b.y) * c.z - static_cast<double>(b.z) * c.y),
                  f(static_cast<double>(a.z) * c.y - static_cast<double>(a.y) * c.z),
                  f(static_cast<double>(a.y) * b.z - static_cast<double>(a.z) * b.y));
  out[1] = Vector(f(static_cast<double>(b.z) * c.x - static_cast<double>(b.x) * c.z),
                  f(static_cast<double>(a.x) * c.z - static_cast<double>(a.z) * c.x),
                  f(static_cast<double>(a.z) * b.x - static_cast<double>(a.x) * b.z));
  out[2] = Vector(f(static_cast<double>(b.x) * c.y - static_cast<double>(b.y) * c.x),
                  f(static_cast<double>(a.y) * c.x - static_cast<double>(a.x) * c.y),
                  f(static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x));
  return true;
}
}  // namespace

Matrix3 inverse(const Matrix3& m) {
  Matrix3 r;
  if (!invert3(m, r.row)) return r;
  // Chosen so that p * m * r gives back p: the original translation, undone through the inverse
  // axes, is negated.
  r.row[3] = -r.vectorTransform(m.row[3]);
  return r;
}

Matrix3 normalMatrix(const Matrix3& m) {
  Vector inv[3];
  Matrix3 r;
  if (!invert3(m, inv)) return r;
  // Normals transform by the inverse transpose: in row-vector form n' = n * inv^T.
  for (int i = 0; i < 3; ++i) r.row[i] = Vector(inv[0][i], inv[1][i], inv[2][i]);
  return r;
}

// ---------------------------------------------------------------------------------------

void StaticMeshInfo::init() {
  // Also the reset that update and freeMem rely on: the snapshot stays invalid until update
  // finishes.
  mesh_ = Mesh();
  normals_.clear();
  valid_ = false;
  flags_ = 0;
}

void StaticMeshInfo::update(INode*, Object* object, TimeValue t, LumoCore*, int flags) {
  init();
  flags_ = flags;
  if (!object || !object->CanConvertToType(triObjectClassID)) return;
  Object* converted = object->ConvertToType(t, triObjectClassID);
  auto* tri = static_cast<TriObject*>(converted);
  if (!tri) return;
  mesh_ = tri->GetMesh(t);
  // The mesh is copied before the temporary object is deleted; deleting first would leave nothing
  // to copy.
  if (converted != object) converted->DeleteThis();
  // Drop faces naming vertices the mesh does not have: they cannot be placed.
  const int nv = mesh_.getNumVerts();
  for (const Face& f : mesh_.faces)
    for (DWORD v : f.v)
      if (v >= static_cast<DWORD>(nv)) {
        // A single bad index clears the whole snapshot, leaving it invalid with flags_ reset as
        // well.
        init();
        return;
      }
  std::vector<double> acc(static_cast<size_t>(nv) * 3, 0.0);
  for (int f = 0; f < mesh_.getNumFaces(); ++f) {
    const Point3 n = mesh_.FaceNormal(f);
    // Each face normal is brought to unit length before it is summed, so every face counts equally
    // whatever its area; zero or non-finite normals are skipped.
    const double len = std::sqrt(static_cast<double>(n.x) * n.x + static_cast<double>(n.y) * n.y +
                                 static_cast<double>(n.z) * n.z);
    if (len == 0.0 || !std::isfinite(len)) continue;
    for (DWORD v : mesh_.faces[size_t(f)].v) {
      acc[v * 3] += n.x / len;
      acc[v * 3 + 1] += n.y / len;
      acc[v * 3 + 2] += n.z / len;
    }
  }
  normals_.resize(size_t(nv));
  for (int v = 0; v < nv; ++v) {
    const double* a = &acc[size_t(v) * 3];
    const double len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    // Example: a vertex on two faces with normals (0,0,1) and (1,0,0) sums to (1,0,1) and gets
    // about (0.707, 0, 0.707); a vertex with no usable face gets the zero vector.
    normals_[size_t(v)] = len > 0 ? Vector(static_cast<float>(a[0] / len), static_cast<float>(a[1] / len),
                                           static_cast<float>(a[2] / len))
                                  : Vector();
  }
  valid_ = true;
}

void StaticMeshInfo::freeMem() { init(); }

Vector StaticMeshInfo::getVertexNormal(int face, int corner) const {
  // Out-of-range face or corner gives the zero vector instead of an index into normals_.
  if (face < 0 || face >= numFaces() || corner < 0 || corner > 2) return Vector();
  return normals_[mesh_.faces[size_t(face)].v[corner]];
}

int StaticMeshInfo::getTexCoords(Vector out[3], int channel, int face, int) const {
  if (face < 0 || face >= numFaces() || !mesh_.mapSupport(channel)) return 0;
  const MeshMap& map = mesh_.Map(channel);
  if (size_t(face) >= map.tf.size()) return 0;
  // Coordinates go into a local array first so that out is written only once all three indices
  // have been checked.
  Vector c[3];
  for (int k = 0; k < 3; ++k) {
    const DWORD i = map.tf[size_t(face)].t[k];
    if (i >= map.tv.size()) return 0;
    c[k] = toVector(map.tv[i]);
  }
  for (int k = 0; k < 3; ++k) out[k] = c[k];
  return 1;
}

void StaticTransformedMesh::init(const Matrix3& tm, StaticMeshInfo* mesh, const Matrix3&, Mtl*,
                                 const Matrix3&, float t) {
  meshInfo = mesh;
  forward = tm;
  // The inverse and the normal matrix are derived once here rather than on every query; the other
  // transforms and the material are ignored.
  inverseTm = inverse(tm);
  normalTm = normalMatrix(tm);
  time = t;
}

// ---------------------------------------------------------------------------------------

LRenderObject::~LRenderObject() = default;

int LRenderObject::init(const ObjectState&, INode* node, LumoCore*) {
  initNode = node;
  return 1;
}
void LRenderObject::renderBegin(TimeValue, LumoCore*) {}
void LRenderObject::renderEnd(LumoCore*) {}
void LRenderObject::frameBegin(TimeValue, LumoCore*) {}
void LRenderObject::frameEnd(LumoCore*) {}

int LRenderObject::getNumGeometrySamples(LumoCore* core, int) {
  return core ? core->geometrySamples : 1;
}

LRenderInstance::~LRenderInstance() = default;

Object* LRenderInstance::GetEvalObject() { return node ? node->EvalWorldState(frameTime).obj : nullptr; }

void LRenderInstance::init(LRenderObject* object, INode* n, LumoCore* c, int i) {
  renderObject = object;
  node = n;
  core = c;
  index = i;
  // Both id fields start as the index; getInstanceIdField and getInstanceId read fields 0 and 1.
  idFields[0] = i;
  idFields[1] = i;
}

void LRenderInstance::renderBegin(TimeValue t, LumoCore*) { frameTime = t; }

void LRenderInstance::frameBegin(TimeValue t, LumoCore* c) {
  frameTime = t;
  // Each transform keeps its earlier value when the node or core is null.
  if (node) transformA = toMatrix(node->GetObjectTM(t));
  if (c) transformB = c->worldToCamera;
}

void LRenderInstance::frameEnd(LumoCore*) {}
void LRenderInstance::renderEnd(LumoCore*) {}

PluginBase* DefaultLumoShadeData::getPlugin() { return owner_; }
int DefaultLumoShadeData::getInstanceId() { return owner_->getInstanceIdField(0); }

Vector DefaultShadeData::getUVWcoords(const LumoContext& context, int channel) {
  Vector c[3];
  if (!getTexCoords(c, channel, context)) return Vector();
  const Vector& b = context.shadeRecord.bary;
  // Example: barycentric (0.2, 0.3, 0.5) gives 0.2 of corner 0, 0.3 of corner 1 and 0.5 of corner
  // 2.
  return c[0] * b.x + c[1] * b.y + c[2] * b.z;
}

void DefaultShadeData::getUVWderivs(const LumoContext&, int, Vector derivs[2]) {
  derivs[0] = derivs[1] = Vector();
}

void DefaultShadeData::getUVWbases(const LumoContext& context, int channel, Vector bases[2]) {
  bases[0] = bases[1] = Vector();
  Vector c[3];
  if (!getTexCoords(c, channel, context)) return;
  // Solve e1 = du1 U + dv1 V, e2 = du2 U + dv2 V for the directions U and V.
  const Vector& e1 = context.shadeRecord.edge1;
  const Vector& e2 = context.shadeRecord.edge2;
  const float du1 = c[1].x - c[0].x, dv1 = c[1].y - c[0].y;
  const float du2 = c[2].x - c[0].x, dv2 = c[2].y - c[0].y;
  const float det = du1 * dv2 - du2 * dv1;
  // Also rejects NaN; the bases then stay zero. With corner coordinates (0,0), (1,0) and (0,1),
  // det is 1, so U is e1 and V is e2.
  if (!(std::fabs(det) > 1e-12f)) return;
  Vector u = (e1 * dv2 - e2 * dv1) / det, v = (e2 * du1 - e1 * du2) / det;
  const float lu = length(u), lv = length(v);
  // Each base is normalised on its own and left zero when its length is zero or not finite.
  if (lu > 0.0f && std::isfinite(lu)) bases[0] = u / lu;
  if (lv > 0.0f && std::isfinite(lv)) bases[1] = v / lv;
}

Vector DefaultShadeData::getUVWnormal(const LumoContext& context, int channel) {
  Vector c[3];
  if (!getTexCoords(c, channel, context)) return Vector();
  const Vector n = crossD(c[1] - c[0], c[2] - c[0]);
  const float l = length(n);
  // Zero or non-finite length gives the zero vector instead of dividing by it.
  return l > 0.0f && std::isfinite(l) ? n / l : Vector();
}

PluginInterface* DefaultShadeData::getInterface(uint32_t id) {
  // The identity queries are a member object, so the pointer stays valid for as long as this shade
  // data exists.
  if (id == I_SHADE_DATA) return &lumoShadeData_;
  return ShadeData::getInterface(id);
}

int LRenderInstance::getNumGeometrySamples(LumoCore* core) { return core ? core->geometrySamples : 1; }

void LRenderInstance::fullShade(LumoContext& context, int flags) {
  // Cleared first, so when there is no shader the hit comes back black.
  context.color = Vector();
  if (context.shader) context.shader->shadeHit(context, *this, flags);
}

}  // namespace LUtils
