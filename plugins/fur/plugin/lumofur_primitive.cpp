/*
 * Builds the render-time fur primitives: a block allocator of fixed-size knot records, the
 * generator part shared by static and moving fur, and the two primitives themselves. Each setup
 * builds every face with hair once into a scratch face to form the bounding box, then drops
 * anything still expanded and sizes the knot records. Expand builds an array of the candidate
 * faces and registers each with the server as a child; collapse removes and frees them and
 * releases all knot records at once. Filling a shade record writes the shading pointers, the face
 * index and root barycentrics, then the hit point and normals. The moving primitive answers
 * object-space queries itself by blending its two mesh samples linearly at the context's time.
 */
#include "plugins/fur/plugin/lumofur_primitive.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plugins/fur/plugin/lumofur_instance.h"
#include "plugins/fur/plugin/lumofur_mapper.h"
#include "plugins/fur/segment_line.h"

using LUtils::Vector;

// ---------------------------------------------------------------------------------------
// Knot records

void KnotDataAllocator::setup(int recordBytes, int recordsPerBlock) {
  // releaseAll takes the lock itself and std::mutex is not recursive, so it runs before the guard.
  // Every block is freed here, so any record handed out before setup no longer points into live
  // memory.
  releaseAll();
  std::lock_guard<std::mutex> g(lock_);
  // A non-positive size makes every alloc return null; a non-positive count becomes one record per
  // block.
  recordSize_ = recordBytes > 0 ? recordBytes : 0;
  perBlock_ = recordsPerBlock > 0 ? recordsPerBlock : 1;
}

void* KnotDataAllocator::alloc() {
  std::lock_guard<std::mutex> g(lock_);
  if (recordSize_ <= 0) return nullptr;
  // Freed records are handed out first, the last freed going out first. A free record's first
  // pointer-sized bytes hold the link to the next free one, so a record must be at least that
  // large.
  if (freeList_) {
    unsigned char* r = freeList_;
    std::memcpy(&freeList_, r, sizeof(freeList_));  // records may be only 4-byte aligned
    return r;
  }
  // A block is added only when there is none or the newest is full; space in older blocks comes
  // back only through the free list. With 1000 records per block and an empty free list, the
  // 1001st alloc mallocs a second block.
  if (!newest_ || newest_->used >= perBlock_) {
    // One malloc holds the header followed directly by perBlock_ records.
    auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + static_cast<size_t>(recordSize_) * size_t(perBlock_)));
    if (!b) return nullptr;
    b->older = newest_;
    b->used = 0;
    newest_ = b;
  }
  // Records are packed past the header at used * recordSize_; with 72-byte records and used = 3
  // the record starts 216 bytes after the header.
  unsigned char* r = reinterpret_cast<unsigned char*>(newest_ + 1) + static_cast<size_t>(recordSize_) * size_t(newest_->used);
  ++newest_->used;
  return r;
}

void KnotDataAllocator::free(void* record) {
  if (!record) return;
  std::lock_guard<std::mutex> g(lock_);
  // The record is not checked against any block; its first bytes are overwritten with the old list
  // head, so its contents are lost once freed.
  std::memcpy(record, &freeList_, sizeof(freeList_));
  freeList_ = static_cast<unsigned char*>(record);
}

// Frees every block, newest to oldest, in one pass. The free list is cleared because its links
// point into the freed blocks; the record size and block size stay, so alloc keeps working
// afterwards with fresh blocks.
void KnotDataAllocator::releaseAll() {
  std::lock_guard<std::mutex> g(lock_);
  while (newest_) {
    Block* older = newest_->older;
    std::free(newest_);
    newest_ = older;
  }
  freeList_ = nullptr;
}

int KnotDataAllocator::blocks() const {
  std::lock_guard<std::mutex> g(lock_);
  int n = 0;
  // The count is taken by walking the chain under the lock.
  for (const Block* b = newest_; b; b = b->older) ++n;
  return n;
}

// ---------------------------------------------------------------------------------------
// Shared generator part

namespace {

// A server that is told nothing: used when a primitive is deleted while something is still
// expanded, after the renderer has let go of it.
class SilentServer final : public LUtils::DynamicGeometryServer {
 public:
  void notifyCollapse(int, LUtils::Resource*) override {}
  void addChildPrimitive(int, LUtils::GenericPrimitive*, LUtils::GenericPrimitive*, int) override {}
  void removeChildPrimitive(int, LUtils::GenericPrimitive*) override {}
  // An unlimited budget and zero reserved ids, since nothing answers to this server.
  int64_t getMemoryBudget() override { return INT64_MAX; }
  int reservePrimitiveIds(int) override { return 0; }
};

// The shading part of a hit's record, alike for both fur primitives; returns the hit as a hair
// segment of the primitive's kind, or null when it is none.
template <class Segment>
const Segment* fillHitShading(const LUtils::GenericPrimitive* hit, int segmentType, LUtils::Shadeable* shadeable,
                              LUtils::ShadeInstance* instance, LUtils::ShadeData* data,
                              LUtils::SurfaceProperties* surface, LUtils::ShadeRecord& rec) {
  // The pointer fields are written even when the hit is null or of another kind; only the caller's
  // segment-specific part depends on the returned segment.
  rec.hitPrimitive = hit;
  rec.shadeable = shadeable;
  rec.shadeInstance = instance;
  rec.shadeData = data;
  rec.surfaceProperties = surface;
  rec.unused = nullptr;
  // The downcast rests on the primitive's type tag matching segmentType.
  if (!hit || hit->getPrimitiveType() != segmentType) return nullptr;
  return static_cast<const Segment*>(hit);
}

}  // namespace

template <class Base>
template <class Face, class Derived>
int64_t FurGeneratorBase<Base>::expandFaces(Derived& self, const LUtils::StaticMeshInfo* info, Face*& faces,
                                            LUtils::DynamicGeometryServer* server, int thread) {
  // numFaces is cleared first, so an expansion that ends early reports zero faces and zero bytes.
  numFaces = 0;
  if (!info) return 0;
  const Mesh& mesh = info->mesh();
  const int meshFaces = mesh.getNumFaces();
  // Ids are reserved once for all mesh faces, candidates or not, so face i always has id firstId +
  // i; setup sets firstId back to -1, so the next expand reserves anew.
  if (firstId == -1) firstId = server->reservePrimitiveIds(meshFaces);
  const int n = candidateCount(params, mesh);
  // An unknown placement (-1) or no candidates leaves nothing allocated.
  if (n <= 0) return 0;
  // With nothrow a failed allocation returns 0 bytes instead of throwing.
  faces = new (std::nothrow) Face[size_t(n)];
  if (!faces) return 0;
  numFaces = n;
  builtFaces = 0;
  // Faces skipped by the area table still count in n, so the array may be only partly filled;
  // builtFaces, not numFaces, tells how many slots are live. Example: 10 candidates, 3 with zero
  // area, gives builtFaces 7 and numFaces 10.
  for (int i = 0; i < meshFaces && builtFaces < n; ++i) {
    if (!isCandidate(params, mesh, i) || skippedByAreas(i)) continue;
    self.buildFace(i, faces[builtFaces]);
    // The child's id comes from the mesh face index, not the array slot.
    server->addChildPrimitive(thread, &faces[builtFaces], &self, firstId + i);
    ++builtFaces;
  }
  // The bytes cover the whole array, unused slots included; collapse returns the same figure.
  return static_cast<int64_t>(numFaces) * static_cast<int64_t>(sizeof(Face));
}

template <class Base>
template <class Face>
int64_t FurGeneratorBase<Base>::collapseFaces(Face*& faces, LUtils::DynamicGeometryServer* server, int thread) {
  // Only the built faces were registered, so only they are removed; the knot records of every face
  // go with releaseAll in one step.
  for (int k = 0; k < builtFaces; ++k) server->removeChildPrimitive(thread, &faces[k]);
  delete[] faces;
  faces = nullptr;
  knotData.releaseAll();
  // Taken before the counters are cleared so it matches what expand reported.
  const int64_t bytes = static_cast<int64_t>(numFaces) * static_cast<int64_t>(sizeof(Face));
  builtFaces = numFaces = 0;
  return bytes;
}

template <class Base>
void FurGeneratorBase<Base>::makeSideTables() {
  // Freeing first lets setup make the tables again on every call without keeping the old ones.
  freeSideTables();
  sideCos = new float[4];
  sideSin = new float[4];
  for (int i = 0; i < 4; ++i) {
    // Four directions a quarter turn apart: i = 1 gives π/2, cos about 0 and sin 1.
    const float angle = static_cast<float>(i) * 6.2831855f * 0.25f;
    sideCos[i] = std::cos(angle);
    sideSin[i] = std::sin(angle);
  }
}

template <class Base>
void FurGeneratorBase<Base>::freeSideTables() {
  delete[] sideCos;
  delete[] sideSin;
  sideCos = sideSin = nullptr;
}

template <class Base>
bool FurGeneratorBase<Base>::isCandidate(const FurParams& p, const Mesh& mesh, int i) {
  // 0 takes every face, 1 the selected faces, 2 the faces whose material ID equals materialID; any
  // other value takes none.
  switch (p.placement) {
    case 0: return true;
    case 1: return mesh.faceSel[i];
    case 2: return static_cast<int>(mesh.faces[size_t(i)].getMatID()) == p.materialID;
    default: return false;
  }
}

template <class Base>
int FurGeneratorBase<Base>::candidateCount(const FurParams& p, const Mesh& mesh) {
  // An unknown placement gives -1 rather than 0; expandFaces treats both as no faces.
  if (p.placement < 0 || p.placement > 2) return -1;
  int n = 0;
  for (int i = 0; i < mesh.getNumFaces(); ++i) n += isCandidate(p, mesh, i) ? 1 : 0;
  return n;
}

template <class Base>
int FurGeneratorBase<Base>::hairCount(int i, int meshFaces, const Vector c[3]) const {
  // Distribution 0 gives every face perFace hairs whatever its size.
  if (params.distribution == 0) return params.perFace;
  float area;
  // The area table holds object-space areas at the reference frame; the fallback measures the
  // face in render space. Both are kept as they are: stored scenes' hair counts depend on them.
  if (params.faceAreas && params.numFaceAreas == meshFaces) {
    area = params.faceAreas[i];
  } else {
    const Vector n = LUtils::crossD(c[1] - c[0], c[2] - c[0]);
    area = 0.5f * LUtils::length(n);
  }
  return hairCountPerArea(area, params.perArea);
}


// The template members are defined only in this file, so both generator bases are instantiated
// here.
template class FurGeneratorBase<LUtils::StaticHairGenerator>;
template class FurGeneratorBase<LUtils::MovingHairGenerator>;

// ---------------------------------------------------------------------------------------
// Static fur primitive

StaticFurPrimitive::~StaticFurPrimitive() { freeFaces(); }

void StaticFurPrimitive::freeFaces() {
  if (!faces) return;
  SilentServer silent;
  // Only faces whose strands are still expanded are collapsed, through a server that ignores every
  // call.
  for (int k = 0; k < builtFaces; ++k)
    if (faces[k].strands) faces[k].collapse(&silent, 0);
  delete[] faces;
  faces = nullptr;
  builtFaces = numFaces = 0;
  knotData.releaseAll();
}

void StaticFurPrimitive::setup(LUtils::StaticTransformedMesh* mesh, LUtils::Shadeable* sh,
                               LUtils::SurfaceProperties* sp, LUtils::DefaultShadeData* sd,
                               FurShadeInstance* si) {
  // Cleared so the first expand after this setup reserves a fresh id range.
  firstId = -1;
  meshSample = mesh;
  shadeable = sh;
  surfaceProperties = sp;
  shadeData = sd;
  shadeInstance = si;
  mapMesh = mesh ? mesh->meshInfo : nullptr;
  makeSideTables();
  box.init();
  // The box pass builds each face with hair into one scratch face, placement ignored, so the box
  // covers every such face, candidate or not; empty face boxes are not added.
  const int n = mapMesh ? mapMesh->numFaces() : 0;
  LUtils::StaticFurFace scratch;
  for (int i = 0; i < n; ++i) {
    if (skippedByAreas(i)) continue;
    buildFace(i, scratch);
    LUtils::StaticBox b;
    scratch.getBBox(b);
    if (!b.isEmpty()) box.add(b);
  }
  // Drops any expansion from an earlier setup before the knot records are resized.
  freeFaces();
  // Records of getNumKnots() * 36 bytes, 1000 per block: with 10 knots a record is 360 bytes and a
  // block about 360 KB.
  knotData.setup(getNumKnots() * 36, 1000);
}

void StaticFurPrimitive::buildFace(int i, LUtils::StaticFurFace& face) const {
  const LUtils::StaticMeshInfo& m = *meshSample->meshInfo;
  Vector c[3], nrm[3];
  for (int k = 0; k < 3; ++k) {
    // Corners go through the forward transform and normals through normalTm, so the face, and
    // hairCount's fallback area, are in render space.
    c[k] = meshSample->forward.pointTransform(m.vertex(static_cast<int>(m.mesh().faces[size_t(i)].v[k])));
    nrm[k] = meshSample->normalTm.vectorTransform(m.getVertexNormal(i, k));
  }
  // The face keeps a non-const pointer to its generator, hence the const_cast.
  face.init(hairCount(i, m.numFaces(), c), c, nrm, const_cast<StaticFurPrimitive*>(this), firstId + i);
}

void StaticFurPrimitive::splitBBox(int axis, float position, LUtils::StaticBox& left, LUtils::StaticBox& right) const {
  left = box;
  right = box;
  // For an invalid axis both halves stay the whole box.
  if (!LUtils::StaticBox::validSplitAxis(axis)) return;
  left.max[axis] = position;
  right.min[axis] = position;
}

int64_t StaticFurPrimitive::expand(LUtils::DynamicGeometryServer* server, int thread) {
  // With no mesh sample nothing is expanded and 0 bytes are reported.
  return expandFaces(*this, meshSample ? meshSample->meshInfo : nullptr, faces, server, thread);
}

int64_t StaticFurPrimitive::collapse(LUtils::DynamicGeometryServer* server, int thread) {
  return collapseFaces(faces, server, thread);
}

template <class Q>
void StaticFurPrimitive::fill(const Q& q, const LUtils::GenericPrimitive* hit, LUtils::ShadeRecord& rec) const {
  const auto* seg = fillHitShading<LUtils::StaticHairSegmentLine>(hit, LUtils::kStaticSegmentType, shadeable,
                                                                  shadeInstance, shadeData, surfaceProperties, rec);
  if (!seg) return;
  const LUtils::StaticFurFace* face = seg->strand->face;
  // Face ids are firstId + mesh index, so this gives back the mesh face index.
  rec.faceIndex = face->id - firstId;
  // hitRootPoint also writes the position along the hair into rec.v.
  rec.bary = face->hitRootPoint(q, &rec.v);
  rec.corner0 = face->corners[0];
  rec.edge1 = face->corners[1] - face->corners[0];
  rec.edge2 = face->corners[2] - face->corners[0];
}

void StaticFurPrimitive::fillShadeRecord(const LUtils::RayPacket& p, LUtils::ShadeRecord& rec) const {
  const int i = p.index;
  fill(p, p.hitPrimitive[i], rec);
  fillHitPoint(p, rec);
}

void StaticFurPrimitive::fillShadeRecord(const LUtils::RayHitRecord& r, LUtils::ShadeRecord& rec) const {
  fill(r, r.hitPrimitive, rec);
  fillHitPoint(r, rec);
}

// ---------------------------------------------------------------------------------------
// Moving fur primitive

// The moving fur's shade instance: its hit queries and object-space answers.
class MovingFurPrimitive::ShadeInstancePart final : public LUtils::ShadeInstance {
 public:
  // Both interface parts point back to this part, and through owner to the primitive.
  explicit ShadeInstancePart(MovingFurPrimitive* p) : owner(p), hits(this), objects(this) {}
  PluginInterface* getInterface(uint32_t id) override {
    if (id == LUtils::I_SHADE_INSTANCE) return &hits;
    if (id == LUtils::I_OBJECT_SHADE_INSTANCE) return &objects;
    // Ids other than the two shade-instance interfaces go to the base.
    return ShadeInstance::getInterface(id);
  }
  MovingFurPrimitive* owner;

  // Mode 1: through the forward transform of the first sample of the motion interval; other
  // modes through the instance's transform B. Normals are normalised unless shorter than 1e-6.
  struct Hits final : LUtils::DefaultLumoShadeInstance {
    explicit Hits(ShadeInstancePart* o) : part(o) {}
    PluginBase* getPlugin() override { return part; }
    const LUtils::Matrix3& frame(int mode) const {
      const MovingFurPrimitive* p = part->owner;
      return mode == 1 ? p->sampleMeshes[0].forward : p->instance->transformB;
    }
    Vector getHitPoint(const LUtils::LumoContext& c, int mode) override {
      const MovingFurPrimitive* p = part->owner;
      Vector at = c.shadeRecord.hitPoint;
      const LUtils::GenericPrimitive* hit = c.shadeRecord.hitPrimitive;
      // On a moving hair segment the point is replaced by the segment's axisPoint at the record's
      // v and the context's time, instead of the surface hit point.
      if (hit && hit->getPrimitiveType() == LUtils::kMovingSegmentType)
        at = static_cast<const LUtils::MovingHairSegmentLine*>(hit)->axisPoint(c.shadeRecord.v, static_cast<float>(c.time));
      // The point is first blended into object space, then placed by the mode's frame.
      return frame(mode).pointTransform(p->pointToObject(c, at));
    }
    Vector normal(const LUtils::LumoContext& c, const Vector& n, int mode) const {
      const Vector r = frame(mode).vectorTransform(part->owner->vectorToObject(c, n));
      const float len = LUtils::length(r);
      return len >= 1e-6f ? r / len : r;
    }
    Vector getShadingNormal(const LUtils::LumoContext& c, int mode) override { return normal(c, c.normal, mode); }
    Vector getThirdNormal(const LUtils::LumoContext& c, int mode) override { return normal(c, c.normal, mode); }
    Vector getGeomNormal(const LUtils::LumoContext& c, int mode) override { return normal(c, c.gNormal, mode); }
    ShadeInstancePart* part;
  } hits;

  struct Objects final : LUtils::ObjectShadeInstance {
    explicit Objects(ShadeInstancePart* o) : part(o) {}
    PluginBase* getPlugin() override { return part; }
    // Unlike getHitPoint, this uses c.point as it stands, without moving it onto the hair's axis.
    Vector hitPointToObject(const LUtils::LumoContext& c) override { return part->owner->pointToObject(c, c.point); }
    Vector vectorToObject(const LUtils::LumoContext& c, const Vector& v) override { return part->owner->vectorToObject(c, v); }
    Vector pointToObject(const LUtils::LumoContext& c, const Vector& p) override { return part->owner->pointToObject(c, p); }
    Vector vectorToWorld(const LUtils::LumoContext& c, const Vector& v) override { return part->owner->vectorToWorld(c, v); }
    Vector pointToWorld(const LUtils::LumoContext& c, const Vector& p) override { return part->owner->pointToWorld(c, p); }
    Vector hitVelocity(const LUtils::LumoContext& c) override { return part->owner->hitVelocity(c); }
    Vector hitPoint(const LUtils::LumoContext& c) override { return c.point; }
    ShadeInstancePart* part;
  } objects;
};

// The part is owned by the primitive and deleted in the destructor after the faces are freed.
MovingFurPrimitive::MovingFurPrimitive() : shadeInstancePart(new ShadeInstancePart(this)) {}

MovingFurPrimitive::~MovingFurPrimitive() {
  freeFaces();
  delete shadeInstancePart;
}

void MovingFurPrimitive::freeFaces() {
  if (!faces) return;
  SilentServer silent;
  // Only faces whose strands are still expanded are collapsed, through a server that ignores every
  // call.
  for (int k = 0; k < builtFaces; ++k)
    if (faces[k].strands) faces[k].collapse(&silent, 0);
  delete[] faces;
  faces = nullptr;
  builtFaces = numFaces = 0;
  knotData.releaseAll();
}

void MovingFurPrimitive::setup(MovingLumoFurInstance* inst, LUtils::StaticTransformedMesh* s0,
                               LUtils::StaticTransformedMesh* s1, float t0, float t1, LUtils::Shadeable* sh,
                               LUtils::SurfaceProperties* sp, LUtils::StaticTransformedMesh* all) {
  instance = inst;
  meshSample0 = s0;
  meshSample1 = s1;
  sampleMeshes = all;
  shadeable = sh;
  surfaceProperties = sp;
  time0 = t0;
  time1 = t1;
  // Cleared so the first expand after this setup reserves a fresh id range.
  firstId = -1;
  mapMesh = s0 ? s0->meshInfo : nullptr;
  makeSideTables();
  box.init();
  const int n = mapMesh ? mapMesh->numFaces() : 0;
  LUtils::MovingFurFace scratch;
  for (int i = 0; i < n; ++i) {
    if (skippedByAreas(i)) continue;
    buildFace(i, scratch);
    LUtils::MovingBox b;
    scratch.getBBox(b);
    // A face box with an empty or reversed time span, or empty at both ends, is left out; the
    // others widen the time range and each end's box.
    if (!(b.time[0] < b.time[1]) || (b.half[0].isEmpty() && b.half[1].isEmpty())) continue;
    if (b.time[0] < box.time[0]) box.time[0] = b.time[0];
    if (b.time[1] > box.time[1]) box.time[1] = b.time[1];
    box.half[0].add(b.half[0]);
    box.half[1].add(b.half[1]);
  }
  freeFaces();
  // Records of getNumKnots() * 72 bytes, twice the static size: with 10 knots a record is 720
  // bytes.
  knotData.setup(getNumKnots() * 72, 1000);
}

void MovingFurPrimitive::corner(int i, int k, Vector& p0, Vector& p1, Vector& n0, Vector& n1) const {
  const LUtils::StaticMeshInfo& m0 = *meshSample0->meshInfo;
  const int v = static_cast<int>(m0.mesh().faces[size_t(i)].v[k]);
  p0 = meshSample0->forward.pointTransform(m0.vertex(v));
  n0 = meshSample0->normalTm.vectorTransform(m0.getVertexNormal(i, k));
  const LUtils::StaticMeshInfo* m1 = meshSample1 ? meshSample1->meshInfo : nullptr;
  // The end sample may have another topology: a face or vertex it lacks, or a face that names
  // other vertices, keeps its start values so that its hairs do not move.
  if (m1 && i < m1->numFaces() && v < m1->mesh().getNumVerts() &&
      static_cast<int>(m1->mesh().faces[size_t(i)].v[k]) == v) {
    p1 = meshSample1->forward.pointTransform(m1->vertex(v));
    n1 = meshSample1->normalTm.vectorTransform(m1->getVertexNormal(i, k));
  } else {
    p1 = p0;
    n1 = n0;
  }
}

void MovingFurPrimitive::buildFace(int i, LUtils::MovingFurFace& face) const {
  Vector c0[3], c1[3], n0[3], n1[3];
  for (int k = 0; k < 3; ++k) corner(i, k, c0[k], c1[k], n0[k], n1[k]);
  // The hair count is taken from the start corners c0 only.
  face.init(hairCount(i, meshSample0->meshInfo->numFaces(), c0), c0, c1, n0, n1, time0, time1,
            const_cast<MovingFurPrimitive*>(this), firstId + i);
}

void MovingFurPrimitive::splitBBox(int code, float position, LUtils::MovingBox& left, LUtils::MovingBox& right) const {
  box.split(code, position, left, right);
}

int64_t MovingFurPrimitive::expand(LUtils::DynamicGeometryServer* server, int thread) {
  return expandFaces(*this, meshSample0 ? meshSample0->meshInfo : nullptr, faces, server, thread);
}

int64_t MovingFurPrimitive::collapse(LUtils::DynamicGeometryServer* server, int thread) {
  return collapseFaces(faces, server, thread);
}

template <class Q>
void MovingFurPrimitive::fill(const Q& q, const LUtils::GenericPrimitive* hit, LUtils::ShadeRecord& rec) const {
  // The primitive is its own shade data, and its shade instance is the owned part.
  const auto* seg = fillHitShading<LUtils::MovingHairSegmentLine>(hit, LUtils::kMovingSegmentType, shadeable,
                                                                  shadeInstancePart, const_cast<MovingFurPrimitive*>(this),
                                                                  surfaceProperties, rec);
  if (!seg) return;
  const LUtils::MovingFurFace* face = seg->strand->face;
  rec.faceIndex = face->id - firstId;
  // The corners are left to fillMovingCorners, which needs the ray's time.
  rec.bary = face->hitRootPoint(q, &rec.v);
}

namespace {

// The corners of the hit segment's face at the ray's time, when the hit is a moving hair segment.
void fillMovingCorners(const LUtils::GenericPrimitive* hit, float time, LUtils::ShadeRecord& rec) {
  if (!hit || hit->getPrimitiveType() != LUtils::kMovingSegmentType) return;
  Vector c[3];
  // The corners are taken at the ray's time, so corner0 and the edges match the face where the ray
  // met it.
  static_cast<const LUtils::MovingHairSegmentLine*>(hit)->strand->face->cornersAt(time, c);
  rec.corner0 = c[0];
  rec.edge1 = c[1] - c[0];
  rec.edge2 = c[2] - c[0];
}

}  // namespace

void MovingFurPrimitive::fillShadeRecord(const LUtils::RayPacket& p, LUtils::ShadeRecord& rec) const {
  const int i = p.index;
  fill(p, p.hitPrimitive[i], rec);
  fillHitPoint(p, rec);
  // Each ray of the packet has its own time.
  fillMovingCorners(p.hitPrimitive[i], p.time[i], rec);
}

void MovingFurPrimitive::fillShadeRecord(const LUtils::RayHitRecord& r, LUtils::ShadeRecord& rec) const {
  fill(r, r.hitPrimitive, rec);
  fillHitPoint(r, rec);
  fillMovingCorners(r.hitPrimitive, r.time, rec);
}

int MovingFurPrimitive::getTexCoords(Vector out[3], int channel, const LUtils::LumoContext& ctx) {
  // Bit 0x20 of the instance flags is passed on as 0 or 32, or 0 when there is no instance.
  const int r = meshSample0 && meshSample0->meshInfo
                    ? meshSample0->meshInfo->getTexCoords(out, channel, ctx.shadeRecord.faceIndex,
                                                          static_cast<int>(instance ? (instance->flags & 0x20) : 0))
                    : 0;
  // Without W generation, or for another channel, the mesh's answer is returned as it is.
  if (!instance || !instance->generateWcoord || channel != instance->wChannel) return r;
  // When the mesh has no such channel the coordinates start at zero, so the result is (0,0,w) at
  // each corner and 1 is returned.
  if (!r)
    for (int k = 0; k < 3; ++k) out[k] = Vector();
  const float w = hitHairW(ctx.shadeRecord);
  for (int k = 0; k < 3; ++k) out[k].z = w;
  return 1;
}

int MovingFurPrimitive::getInstanceIdField(int which) {
  // which = 1 picks the second field, any other value the first; without an instance the answer is
  // 0.
  return instance ? instance->idFields[which == 1 ? 1 : 0] : 0;
}

float MovingFurPrimitive::blendFraction(const LUtils::LumoContext& ctx) const {
  // The fraction is not clamped: with time0 = 0 and time1 = 0.5, a time of 0.25 gives 0.5 and a
  // time of 1 gives 2.
  const double num = ctx.time - static_cast<double>(time0);
  const double den = static_cast<double>(time1 - time0);
  return static_cast<float>(num / den);
}

namespace {
// f = 0 gives a and f = 1 gives b.
Vector blend(const Vector& a, const Vector& b, float f) { return a * (1.0f - f) + b * f; }
}  // namespace

Vector MovingFurPrimitive::pointToObject(const LUtils::LumoContext& c, const Vector& p) const {
  // Each sample's inverse is applied first and the results are blended.
  return blend(meshSample0->inverseTm.pointTransform(p), meshSample1->inverseTm.pointTransform(p), blendFraction(c));
}
Vector MovingFurPrimitive::vectorToObject(const LUtils::LumoContext& c, const Vector& v) const {
  return blend(meshSample0->inverseTm.vectorTransform(v), meshSample1->inverseTm.vectorTransform(v), blendFraction(c));
}
Vector MovingFurPrimitive::pointToWorld(const LUtils::LumoContext& c, const Vector& p) const {
  return blend(meshSample0->forward.pointTransform(p), meshSample1->forward.pointTransform(p), blendFraction(c));
}
Vector MovingFurPrimitive::vectorToWorld(const LUtils::LumoContext& c, const Vector& v) const {
  return blend(meshSample0->forward.vectorTransform(v), meshSample1->forward.vectorTransform(v), blendFraction(c));
}
Vector MovingFurPrimitive::hitVelocity(const LUtils::LumoContext& c) const {
  const auto& r = c.shadeRecord;
  // Each sample's velocity at the record's face index and barycentrics is blended at the context's
  // time.
  return blend(meshSample0->getVelocity(r.faceIndex, r.bary), meshSample1->getVelocity(r.faceIndex, r.bary),
               blendFraction(c));
}
