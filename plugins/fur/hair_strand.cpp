/*
 * Bounds and lazily expands one generated hair, with or without motion. A static strand reads its
 * knots and side vectors straight from its arrays. A moving strand reads them as base plus
 * velocity times time from one six-part record. getBBox and splitBBox cover each knot's
 * cross-section square, so they enclose every ribbon drawn between neighbouring knots. expand
 * builds one pooled segment line per knot pair and registers it with the geometry server; collapse
 * unregisters and frees them all, and a later expand rebuilds them.
 */
#include "plugins/fur/hair_strand.h"

#include <new>

#include "plugins/fur/block_pool.h"
#include "plugins/fur/fur_face.h"
#include "plugins/fur/hair_geometry.h"

namespace LUtils {

// ---------------------------------------------------------------------------------------
// Static

StaticHairStrand::StaticHairStrand(StaticFurFace* owningFace, int strandId,
                                   StaticHairGenerator* generator, Vector* knotArray,
                                   Vector* sideAArray, Vector* sideBArray, int segmentIds)
    : DynamicPrimitive<StaticBox>(owningFace),
      face(owningFace),
      id(strandId),
      primitive(generator),
      knots(knotArray),
      sideA(sideAArray),
      sideB(sideBArray),
      firstSegmentId(segmentIds) {}

// A function-local static, so the pool is created on the first call; each block holds one strand
// plus 8 bytes.
FixedBlockPool& StaticHairStrand::pool() {
  static FixedBlockPool p(static_cast<int>(sizeof(StaticHairStrand)) + 8);
  return p;
}

// A strand never reports a hit itself, so these return the zero vector unless some other primitive
// was hit.
Vector StaticHairStrand::getGNormal(const RayPacket& packet) const {
  return forwardGNormal(this, packet);
}
Vector StaticHairStrand::getGNormal(const RayHitRecord& hit) const {
  return forwardGNormal(this, hit);
}
Vector StaticHairStrand::getNormal(const RayPacket& packet) const {
  return forwardNormal(this, packet);
}
Vector StaticHairStrand::getNormal(const RayHitRecord& hit) const {
  return forwardNormal(this, hit);
}

// With zero knots the box stays as init() left it.
void StaticHairStrand::getBBox(StaticBox& box) const {
  box.init();
  const int n = primitive->getNumKnots();
  for (int k = 0; k < n; ++k) hairgeom::extendSquare(box, knots[k], sideA[k], sideB[k]);
}

void StaticHairStrand::splitBBox(int axis, float position, StaticBox& left,
                                 StaticBox& right) const {
  // For an axis no box has, both halves get the whole box and nothing more is done.
  if (!hairgeom::beginSplit(*this, axis, left, right)) return;
  const int n = primitive->getNumKnots();
  for (int k = 0; k + 1 < n; ++k)
    hairgeom::splitSegmentPrism(knots[k], sideA[k], sideB[k], knots[k + 1], sideA[k + 1],
                                sideB[k + 1], axis, position, left, right);
  // Clamps the halves to the plane so neither reaches past the split position.
  hairgeom::finishSplit(left, right, axis, position);
}

namespace {

// Builds the segment lines of a strand (any class) at the front of its list, from the last
// knot pair to the first, registers them in list order and returns the reported bytes.
template <class Strand, class Segment>
int64_t expandSegments(Strand* strand, DynamicGeometryServer* server, int threadIndex) {
  const int n = strand->primitive->getNumKnots();
  // A strand that is already expanded returns 0, so a second expand adds no duplicate lines; fewer
  // than two knots give no segment.
  if (n < 2 || strand->segments) return 0;
  // Ids are reserved once, n - 1 of them, and survive collapse, so re-expansion reuses them.
  if (strand->firstSegmentId == -1) strand->firstSegmentId = server->reservePrimitiveIds(n - 1);
  // Each new line is pushed on the front of the list: for n = 4 the head is id first+2 and
  // lastSegment, set only by the first push, is id first+0. A pool that runs out stops the loop
  // early, and only the lines built so far are registered and counted.
  for (int k = 0; k + 1 < n; ++k) {
    void* mem = Segment::pool().allocate();
    if (!mem) break;
    Segment* seg = new (mem) Segment(strand, strand->firstSegmentId + k);
    seg->next = strand->segments;
    strand->segments = seg;
    if (!strand->lastSegment) strand->lastSegment = seg;
  }
  int64_t count = 0;
  for (Segment* seg = strand->segments; seg; seg = seg->next) {
    server->addChildPrimitive(threadIndex, seg, strand, seg->id);
    ++count;
  }
  // For example, 3 registered lines report 3 * 32 = 96 bytes.
  return count * kSegmentReportBytes;
}

template <class Strand, class Segment>
int64_t collapseSegments(Strand* strand, DynamicGeometryServer* server, int threadIndex) {
  int64_t count = 0;
  // Lines are unregistered before any is destroyed, and the count matches what expand reported.
  for (Segment* seg = strand->segments; seg; seg = seg->next) {
    server->removeChildPrimitive(threadIndex, seg);
    ++count;
  }
  for (Segment* seg = strand->segments; seg;) {
    // next is read before the destructor runs and the block goes back to the pool.
    Segment* next = seg->next;
    seg->~Segment();
    FixedBlockPool::release(seg);
    seg = next;
  }
  // Clearing both ends lets a later expand rebuild; firstSegmentId is kept.
  strand->segments = nullptr;
  strand->lastSegment = nullptr;
  return count * kSegmentReportBytes;
}

}  // namespace

int64_t StaticHairStrand::expand(DynamicGeometryServer* server, int threadIndex) {
  return expandSegments<StaticHairStrand, StaticHairSegmentLine>(this, server, threadIndex);
}

int64_t StaticHairStrand::collapse(DynamicGeometryServer* server, int threadIndex) {
  return collapseSegments<StaticHairStrand, StaticHairSegmentLine>(this, server, threadIndex);
}

// ---------------------------------------------------------------------------------------
// Moving

MovingHairStrand::MovingHairStrand(MovingFurFace* owningFace, int strandId,
                                   MovingHairGenerator* generator, Vector* record,
                                   int knotCount, float t0, float t1, int segmentIds)
    : DynamicPrimitive<MovingBox>(owningFace),
      face(owningFace),
      id(strandId),
      primitive(generator),
      firstSegmentId(segmentIds),
      time0(t0),
      time1(t1),
      knotBases(record),
      sideABases(record + knotCount),
      sideBBases(record + 2 * knotCount),
      knotVelocities(record + 3 * knotCount),
      sideAVelocities(record + 4 * knotCount),
      sideBVelocities(record + 5 * knotCount) {}

FixedBlockPool& MovingHairStrand::pool() {
  static FixedBlockPool p(static_cast<int>(sizeof(MovingHairStrand)) + 8);
  return p;
}

// Linear motion: at time 0 this is the base, and at time 1 base plus velocity.
void MovingHairStrand::knotAt(int k, float time, Vector& p, Vector& a, Vector& b) const {
  p = knotBases[k] + knotVelocities[k] * time;
  a = sideABases[k] + sideAVelocities[k] * time;
  b = sideBBases[k] + sideBVelocities[k] * time;
}

namespace {

// The four corners of knot k's cross-section square as (base, velocity) pairs.
void movingSquare(const MovingHairStrand& s, int k, Vector base[4], Vector vel[4]) {
  // squareCorners is linear in its inputs, so the corners built from the velocities are exactly
  // the velocities of the corners.
  hairgeom::squareCorners(s.knotBases[k], s.sideABases[k], s.sideBBases[k], base);
  hairgeom::squareCorners(s.knotVelocities[k], s.sideAVelocities[k], s.sideBVelocities[k], vel);
}

}  // namespace

void MovingHairStrand::getBBox(MovingBox& box) const {
  box.init();
  const int n = primitive->getNumKnots();
  for (int k = 0; k < n; ++k) {
    Vector base[4], vel[4];
    movingSquare(*this, k, base, vel);
    // Each corner enters as a (base, velocity) pair; the strand's interval is added once after all
    // knots.
    for (int j = 0; j < 4; ++j) box.add(base[j], vel[j]);
  }
  box.addTime(time0, time1);
}

void MovingHairStrand::splitBBox(int code, float position, MovingBox& left,
                                 MovingBox& right) const {
  int half, axis;
  // code is 4 * half + axis: half 0 compares base coordinates with the position and half 1
  // compares velocities, so code 5 splits velocities along axis 1.
  if (!hairgeom::beginSplit(*this, code, half, axis, left, right)) return;
  const int n = primitive->getNumKnots();
  for (int k = 0; k + 1 < n; ++k) {
    Vector base[8], vel[8];
    movingSquare(*this, k, base, vel);
    movingSquare(*this, k + 1, base + 4, vel + 4);
    // Each segment contributes the eight moving corners of its two knot squares.
    hairgeom::splitMovingHull(base, vel, 8, half, axis, position, time0, time1, left, right);
  }
  hairgeom::finishSplit(left, right, half, axis, position);
}

int64_t MovingHairStrand::expand(DynamicGeometryServer* server, int threadIndex) {
  return expandSegments<MovingHairStrand, MovingHairSegmentLine>(this, server, threadIndex);
}

int64_t MovingHairStrand::collapse(DynamicGeometryServer* server, int threadIndex) {
  return collapseSegments<MovingHairStrand, MovingHairSegmentLine>(this, server, threadIndex);
}

}  // namespace LUtils
