#include "plugins/fur/fur_face.h"

#include <climits>
#include <cstring>
#include <new>
#include <type_traits>

#include "plugins/fur/block_pool.h"
#include "plugins/fur/hair_geometry.h"

namespace LUtils {

void* knotRecordOf(const StaticHairStrand& s);
void* knotRecordOf(const MovingHairStrand& s);

namespace {

// Scratch arrays of one strand; they live on the stack for one strand at a time.
struct StrandScratch {
  Vector knots[kMaxStrandKnots];
  Vector sideA[kMaxStrandKnots];
  Vector sideB[kMaxStrandKnots];
};

struct MovingScratch {
  StrandScratch at0, at1;
};

bool knotCountUsable(int n) { return n >= 2 && n <= kMaxStrandKnots; }

// Reserves the face's ids at its first expansion: the hairCount hair ids, followed by the
// ids of every hair's segment lines, so that strands regenerated after a collapse get the
// same segment ids again instead of reserving new ones each time.
template <class Face>
void reserveFaceIds(Face& face, DynamicGeometryServer* server, int knots) {
  if (face.firstId != -1) return;
  const int64_t total = static_cast<int64_t>(face.hairCount) * knots;
  if (total <= INT_MAX) {
    face.firstId = server->reservePrimitiveIds(static_cast<int>(total));
    face.segmentIds = face.firstId + face.hairCount;
    face.segmentKnots = knots;
  } else {
    face.firstId = server->reservePrimitiveIds(face.hairCount);
  }
}

template <class Face>
int segmentIdsOf(const Face& face, int hair, int knots) {
  if (face.segmentIds == -1 || knots != face.segmentKnots) return -1;
  return face.segmentIds + hair * (knots - 1);
}

// Registers the face's strands in list order; returns how many.
template <class Face>
int64_t registerStrands(Face& face, DynamicGeometryServer* server, int threadIndex) {
  int64_t count = 0;
  for (auto* s = face.strands; s; s = s->next) {
    server->addChildPrimitive(threadIndex, s, &face, s->id);
    ++count;
  }
  return count;
}

template <class Face, class Strand>
void pushStrand(Face& face, Strand* s) {
  s->next = face.strands;
  face.strands = s;
  if (!face.lastStrand) face.lastStrand = s;
}

// Collapses the face: a strand that is still expanded is collapsed first (its segment lines
// read the knot record), then every strand is removed from the server, its knot record goes
// back to the fur primitive and the strand to its pool. Returns the bytes freed, those of
// the segment lines collapsed here included.
template <class Face>
int64_t collapseFace(Face& face, DynamicGeometryServer* server, int threadIndex,
                     int64_t bytesPerStrand) {
  int64_t freed = 0, count = 0;
  for (auto* s = face.strands; s; s = s->next) {
    if (s->segments) freed += s->collapseResource(nullptr, threadIndex, server);
    server->removeChildPrimitive(threadIndex, s);
    ++count;
  }
  for (auto* s = face.strands; s;) {
    auto* next = s->next;
    face.primitive->freeKnotData(knotRecordOf(*s), threadIndex);
    using Strand = std::remove_pointer_t<decltype(s)>;
    s->~Strand();
    FixedBlockPool::release(s);
    s = next;
  }
  face.strands = nullptr;
  face.lastStrand = nullptr;
  return freed + count * bytesPerStrand;
}

template <class Packet>
const GenericPrimitive* hitOf(const Packet& p) {
  return hitPrimitiveOf(p);
}

float hitV(const RayPacket& p) { return p.index >= 0 && p.index < RayPacket::kMaxRays ? p.v[p.index] : 0.0f; }
float hitV(const RayHitRecord& r) { return r.v; }

// Root of the hit hair: the hit is a segment line of one of the face's strands; its hair
// index is the strand's id minus the face's first id.
template <class Segment, class Face, class Query>
Vector rootOfHit(const Face& face, const Query& q, int segmentType, float* v) {
  if (v) *v = hitV(q);
  const GenericPrimitive* hit = hitOf(q);
  if (!hit || hit->getPrimitiveType() != segmentType) return Vector();
  const auto* seg = static_cast<const Segment*>(hit);
  return face.primitive->getRandomPoint(face.id, seg->strand->id - face.firstId);
}

}  // namespace

void* knotRecordOf(const StaticHairStrand& s) { return s.knots; }
void* knotRecordOf(const MovingHairStrand& s) { return s.knotBases; }

// ---------------------------------------------------------------------------------------
// Static

void StaticFurFace::init(int hairs, const Vector faceCorners[3], const Vector faceNormals[3],
                         StaticHairGenerator* owner, int faceId) {
  hairCount = hairs;
  for (int k = 0; k < 3; ++k) {
    corners[k] = faceCorners[k];
    cornerNormals[k] = faceNormals[k];
  }
  primitive = owner;
  setOwner(owner);
  id = faceId;
  firstId = -1;
  segmentIds = -1;
  segmentKnots = 0;
}

Vector StaticFurFace::getGNormal(const RayPacket& packet) const { return forwardGNormal(this, packet); }
Vector StaticFurFace::getGNormal(const RayHitRecord& hit) const { return forwardGNormal(this, hit); }
Vector StaticFurFace::getNormal(const RayPacket& packet) const { return forwardNormal(this, packet); }
Vector StaticFurFace::getNormal(const RayHitRecord& hit) const { return forwardNormal(this, hit); }

int StaticFurFace::strandSegmentIds(int hair, int knots) const { return segmentIdsOf(*this, hair, knots); }

// The hairs are generated with their side vectors so that the box holds the corners of every
// cross-section, whatever thickness each hair got from its variation and thickness map.
void StaticFurFace::getBBox(StaticBox& box) const {
  box.init();
  const int n = primitive->getNumKnots();
  if (!knotCountUsable(n)) return;
  StrandScratch sc;
  for (int i = 0; i < hairCount; ++i) {
    if (!primitive->generateStrand(id, i, corners, cornerNormals, sc.knots, sc.sideA, sc.sideB)) continue;
    for (int k = 0; k < n; ++k) hairgeom::extendSquare(box, sc.knots[k], sc.sideA[k], sc.sideB[k]);
  }
}

void StaticFurFace::splitBBox(int axis, float position, StaticBox& left, StaticBox& right) const {
  if (!hairgeom::beginSplit(*this, axis, left, right)) return;
  const int n = primitive->getNumKnots();
  if (knotCountUsable(n)) {
    StrandScratch sc;
    for (int i = 0; i < hairCount; ++i) {
      if (!primitive->generateStrand(id, i, corners, cornerNormals, sc.knots, sc.sideA, sc.sideB)) continue;
      for (int k = 0; k + 1 < n; ++k)
        hairgeom::splitSegmentPrism(sc.knots[k], sc.sideA[k], sc.sideB[k], sc.knots[k + 1],
                                    sc.sideA[k + 1], sc.sideB[k + 1], axis, position, left, right);
    }
  }
  hairgeom::finishSplit(left, right, axis, position);
}

int64_t StaticFurFace::expand(DynamicGeometryServer* server, int threadIndex) {
  const int n = primitive->getNumKnots();
  if (hairCount <= 0 || !knotCountUsable(n) || strands) return 0;
  reserveFaceIds(*this, server, n);
  const size_t arrayBytes = sizeof(Vector) * static_cast<size_t>(n);
  StrandScratch sc;
  // Hair 0's two random streams are seeded alike (the seed is hair * K + face), so its root
  // and shape draws coincide; strands made so far depend on that, so it stays.
  for (int i = 0; i < hairCount; ++i) {
    if (!primitive->generateStrand(id, i, corners, cornerNormals, sc.knots, sc.sideA, sc.sideB)) continue;
    auto* record = static_cast<unsigned char*>(primitive->allocKnotData(threadIndex));
    if (!record) continue;
    std::memcpy(record, sc.knots, arrayBytes);
    std::memcpy(record + arrayBytes, sc.sideA, arrayBytes);
    std::memcpy(record + 2 * arrayBytes, sc.sideB, arrayBytes);
    void* mem = StaticHairStrand::pool().allocate();
    if (!mem) {
      primitive->freeKnotData(record, threadIndex);
      continue;
    }
    auto* arrays = reinterpret_cast<Vector*>(record);
    pushStrand(*this, new (mem) StaticHairStrand(this, firstId + i, primitive, arrays, arrays + n,
                                                 arrays + 2 * n, strandSegmentIds(i, n)));
  }
  return registerStrands(*this, server, threadIndex) * staticStrandReportBytes(n);
}

int64_t StaticFurFace::collapse(DynamicGeometryServer* server, int threadIndex) {
  return collapseFace(*this, server, threadIndex, staticStrandReportBytes(primitive->getNumKnots()));
}

Vector StaticFurFace::hitRootPoint(const RayPacket& packet, float* v) const {
  return rootOfHit<StaticHairSegmentLine>(*this, packet, kStaticSegmentType, v);
}
Vector StaticFurFace::hitRootPoint(const RayHitRecord& hit, float* v) const {
  return rootOfHit<StaticHairSegmentLine>(*this, hit, kStaticSegmentType, v);
}

// ---------------------------------------------------------------------------------------
// Moving

void MovingFurFace::init(int hairs, const Vector faceCorners0[3], const Vector faceCorners1[3],
                         const Vector faceNormals0[3], const Vector faceNormals1[3], float t0,
                         float t1, MovingHairGenerator* owner, int faceId) {
  hairCount = hairs;
  for (int k = 0; k < 3; ++k) {
    corners0[k] = faceCorners0[k];
    corners1[k] = faceCorners1[k];
    cornerNormals0[k] = faceNormals0[k];
    cornerNormals1[k] = faceNormals1[k];
  }
  time0 = t0;
  time1 = t1;
  primitive = owner;
  setOwner(owner);
  id = faceId;
  firstId = -1;
  segmentIds = -1;
  segmentKnots = 0;
}

int MovingFurFace::strandSegmentIds(int hair, int knots) const { return segmentIdsOf(*this, hair, knots); }

void MovingFurFace::cornersAt(float time, Vector out[3]) const {
  const float span = time1 - time0;
  const float f = span != 0.0f ? (time - time0) / span : 0.0f;
  for (int k = 0; k < 3; ++k) out[k] = corners0[k] * (1.0f - f) + corners1[k] * f;
}

namespace {

// Turns the samples at t0 (in x0) and t1 (in x1) into base (x0) and velocity (x1), so that
// the value at time t is base + velocity * t. Samples at one and the same time do not move.
void toBaseAndVelocity(Vector* x0, Vector* x1, int n, float t0, float t1) {
  const float span = t1 - t0;
  for (int k = 0; k < n; ++k) {
    const Vector velocity = span != 0.0f ? (x1[k] - x0[k]) / span : Vector();
    x1[k] = velocity;
    x0[k] = x0[k] - velocity * t0;
  }
}

}  // namespace

bool MovingFurFace::generateMovingStrand(int hair, Vector* knots0, Vector* knots1, Vector* sideA0,
                                         Vector* sideB0, Vector* sideA1, Vector* sideB1) const {
  if (!primitive->generateStrand(id, hair, corners0, cornerNormals0, knots0, sideA0, sideB0)) return false;
  if (!primitive->generateStrand(id, hair, corners1, cornerNormals1, knots1, sideA1, sideB1)) return false;
  const int n = primitive->getNumKnots();
  toBaseAndVelocity(knots0, knots1, n, time0, time1);
  if (sideA0 && sideB0 && sideA1 && sideB1) {
    toBaseAndVelocity(sideA0, sideA1, n, time0, time1);
    toBaseAndVelocity(sideB0, sideB1, n, time0, time1);
  }
  return true;
}

namespace {

bool generateMoving(const MovingFurFace& face, int hair, MovingScratch& sc) {
  return face.generateMovingStrand(hair, sc.at0.knots, sc.at1.knots, sc.at0.sideA, sc.at0.sideB,
                                   sc.at1.sideA, sc.at1.sideB);
}

void movingSquareOf(const MovingScratch& sc, int k, Vector base[4], Vector vel[4]) {
  hairgeom::squareCorners(sc.at0.knots[k], sc.at0.sideA[k], sc.at0.sideB[k], base);
  hairgeom::squareCorners(sc.at1.knots[k], sc.at1.sideA[k], sc.at1.sideB[k], vel);
}

}  // namespace

void MovingFurFace::getBBox(MovingBox& box) const {
  box.init();
  const int n = primitive->getNumKnots();
  if (knotCountUsable(n)) {
    MovingScratch sc;
    for (int i = 0; i < hairCount; ++i) {
      if (!generateMoving(*this, i, sc)) continue;
      for (int k = 0; k < n; ++k) {
        Vector base[4], vel[4];
        movingSquareOf(sc, k, base, vel);
        for (int j = 0; j < 4; ++j) box.add(base[j], vel[j]);
      }
    }
  }
  box.time[0] = time0 < time1 ? time0 : time1;
  box.time[1] = time0 < time1 ? time1 : time0;
}

void MovingFurFace::splitBBox(int code, float position, MovingBox& left, MovingBox& right) const {
  int half, axis;
  if (!hairgeom::beginSplit(*this, code, half, axis, left, right)) return;
  const int n = primitive->getNumKnots();
  if (knotCountUsable(n)) {
    MovingScratch sc;
    for (int i = 0; i < hairCount; ++i) {
      if (!generateMoving(*this, i, sc)) continue;
      for (int k = 0; k + 1 < n; ++k) {
        Vector base[8], vel[8];
        movingSquareOf(sc, k, base, vel);
        movingSquareOf(sc, k + 1, base + 4, vel + 4);
        hairgeom::splitMovingHull(base, vel, 8, half, axis, position, time0, time1, left, right);
      }
    }
  }
  hairgeom::finishSplit(left, right, half, axis, position);
}

int64_t MovingFurFace::expand(DynamicGeometryServer* server, int threadIndex) {
  const int n = primitive->getNumKnots();
  if (hairCount <= 0 || !knotCountUsable(n) || strands) return 0;
  reserveFaceIds(*this, server, n);
  const size_t arrayBytes = sizeof(Vector) * static_cast<size_t>(n);
  MovingScratch sc;
  for (int i = 0; i < hairCount; ++i) {
    if (!generateMoving(*this, i, sc)) continue;
    auto* record = static_cast<unsigned char*>(primitive->allocKnotData(threadIndex));
    if (!record) continue;
    const Vector* arrays[6] = {sc.at0.knots, sc.at0.sideA, sc.at0.sideB,
                               sc.at1.knots, sc.at1.sideA, sc.at1.sideB};
    for (int a = 0; a < 6; ++a) std::memcpy(record + a * arrayBytes, arrays[a], arrayBytes);
    void* mem = MovingHairStrand::pool().allocate();
    if (!mem) {
      primitive->freeKnotData(record, threadIndex);
      continue;
    }
    pushStrand(*this, new (mem) MovingHairStrand(this, firstId + i, primitive,
                                                 reinterpret_cast<Vector*>(record), n, time0,
                                                 time1, strandSegmentIds(i, n)));
  }
  return registerStrands(*this, server, threadIndex) * movingStrandReportBytes(n);
}

int64_t MovingFurFace::collapse(DynamicGeometryServer* server, int threadIndex) {
  return collapseFace(*this, server, threadIndex, movingStrandReportBytes(primitive->getNumKnots()));
}

Vector MovingFurFace::hitRootPoint(const RayPacket& packet, float* v) const {
  return rootOfHit<MovingHairSegmentLine>(*this, packet, kMovingSegmentType, v);
}
Vector MovingFurFace::hitRootPoint(const RayHitRecord& hit, float* v) const {
  return rootOfHit<MovingHairSegmentLine>(*this, hit, kMovingSegmentType, v);
}

}  // namespace LUtils
