/*
 * Ray-tracing primitives for the segment between two consecutive knots of a hair strand, in a
 * static and a moving form. A segment stores only its strand and its id. Each query turns the id
 * into a local knot index and rebuilds the segment's geometry from the strand's arrays: a knot
 * point plus two side vectors at each end. That geometry goes to hairgeom routines for
 * intersection, normals, bounds and splitting. `intersect` writes u, v and both half widths into
 * the hit record, and the shading-normal queries read them back, so they need a record that
 * `intersect` filled. Moving segments evaluate the knots at the ray's time.
 */
#include "plugins/fur/segment_line.h"

#include "plugins/fur/block_pool.h"
#include "plugins/fur/hair_geometry.h"
#include "plugins/fur/hair_strand.h"

namespace LUtils {

namespace {

using hairgeom::Segment;

// Segment k spans knots k and k + 1, so k + 1 must be a valid index into the strand's knot and
// side arrays.
Segment staticSegment(const StaticHairStrand& s, int k) {
  return Segment{s.knots[k], s.sideA[k], s.sideB[k], s.knots[k + 1], s.sideA[k + 1], s.sideB[k + 1]};
}

// `knotAt` fills the point and both side vectors of a knot at `time`. Both ends are evaluated at
// the same instant.
Segment movingSegment(const MovingHairStrand& s, int k, float time) {
  Segment g;
  s.knotAt(k, time, g.p0, g.a0, g.b0);
  s.knotAt(k + 1, time, g.p1, g.a1, g.b1);
  return g;
}

hairgeom::RibbonRay ribbonRay(const RayHitRecord& hit) {
  return hairgeom::RibbonRay{hit.origin, hit.direction, hit.rangeStart, hit.rangeEnd, hit.distance};
}

// `w` is always cleared here. `e0` and `e1` are kept as the half widths at the two ends because
// the shading-normal functions read them back from the record.
void recordHit(RayHitRecord& record, const hairgeom::RibbonHit& h, const GenericPrimitive* prim,
               int id) {
  record.distance = h.distance;
  record.hitPrimitive = prim;
  record.u = h.u;
  record.v = h.v;
  record.w = 0.0f;
  record.halfWidth0 = h.e0;
  record.halfWidth1 = h.e1;
  record.hitId = id;
}

// Reads only lane `p.index` of the packet, so the caller must set the index to the ray being
// shaded first.
Vector packetShadingNormal(const Segment& g, const RayPacket& p, bool flat) {
  const int i = p.index;
  return hairgeom::shadingNormal(g, p.direction(i), p.u[i], p.v[i], p.halfWidth0[i],
                                 p.halfWidth1[i], flat);
}

Vector recordShadingNormal(const Segment& g, const RayHitRecord& r, bool flat) {
  return hairgeom::shadingNormal(g, r.direction, r.u, r.v, r.halfWidth0, r.halfWidth1, flat);
}

// The box is the union of the two end squares, each spanned by a knot point and its side vectors,
// so it holds the whole prism between the knots.
void prismBox(const Segment& g, StaticBox& box) {
  box.init();
  hairgeom::extendSquare(box, g.p0, g.a0, g.b0);
  hairgeom::extendSquare(box, g.p1, g.a1, g.b1);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Static

StaticHairSegmentLine::StaticHairSegmentLine(StaticHairStrand* owningStrand, int segmentId)
    : DynamicPrimitive<StaticBox>(owningStrand),
      strand(owningStrand),
      id(segmentId) {}

// The pool is a function-local static, built on the first call and shared by every static segment.
// Each block is 8 bytes larger than the object.
FixedBlockPool& StaticHairSegmentLine::pool() {
  static FixedBlockPool p(static_cast<int>(sizeof(StaticHairSegmentLine)) + 8);
  return p;
}

// Segment ids are numbered per strand from `firstSegmentId`. For example, with firstSegmentId 40
// and id 42 this returns knot index 2.
int StaticHairSegmentLine::knotIndex() const { return id - strand->firstSegmentId; }

int StaticHairSegmentLine::intersect(RayHitRecord& hit) const {
  const Segment g = staticSegment(*strand, knotIndex());
  hairgeom::RibbonHit h;
  // A hit on the segment named by `skipId` is not dropped here. The flag and `skipDistance` go to
  // the ribbon test, which decides.
  const bool self = static_cast<int64_t>(id) == hit.skipId;
  if (!hairgeom::intersectStaticRibbon(g, ribbonRay(hit), self, hit.skipDistance, h)) return 0;
  recordHit(hit, h, this, id);
  return 1;
}

Vector StaticHairSegmentLine::getGNormal(const RayPacket& packet) const {
  return packetShadingNormal(staticSegment(*strand, knotIndex()), packet,
                             strand->primitive->getFlatNormals() != 0);
}

Vector StaticHairSegmentLine::getGNormal(const RayHitRecord& hit) const {
  // Uses only the two knot points and the ray direction, not the side vectors or the hit's u and
  // v.
  const int k = knotIndex();
  return hairgeom::geometricNormal(strand->knots[k], strand->knots[k + 1], hit.direction);
}

Vector StaticHairSegmentLine::getNormal(const RayHitRecord& hit) const {
  return recordShadingNormal(staticSegment(*strand, knotIndex()), hit,
                             strand->primitive->getFlatNormals() != 0);
}

void StaticHairSegmentLine::getBBox(StaticBox& box) const {
  prismBox(staticSegment(*strand, knotIndex()), box);
}

void StaticHairSegmentLine::splitBBox(int axis, float position, StaticBox& left,
                                      StaticBox& right) const {
  // Returns early when `beginSplit` declines the split; `left` and `right` are then whatever
  // `beginSplit` left in them.
  if (!hairgeom::beginSplit(*this, axis, left, right)) return;
  const Segment g = staticSegment(*strand, knotIndex());
  hairgeom::splitSegmentPrism(g.p0, g.a0, g.b0, g.p1, g.a1, g.b1, axis, position, left, right);
  hairgeom::finishSplit(left, right, axis, position);
}

float StaticHairSegmentLine::getW(float v) const {
  return hairgeom::hairW(knotIndex(), strand->primitive->getNumKnots(), v);
}

Vector StaticHairSegmentLine::axisPoint(float v) const {
  const int k = knotIndex();
  return hairgeom::axisPoint(strand->knots[k], strand->knots[k + 1], v);
}

// ---------------------------------------------------------------------------------------
// Moving

MovingHairSegmentLine::MovingHairSegmentLine(MovingHairStrand* owningStrand, int segmentId)
    : DynamicPrimitive<MovingBox>(owningStrand),
      strand(owningStrand),
      id(segmentId) {}

FixedBlockPool& MovingHairSegmentLine::pool() {
  static FixedBlockPool p(static_cast<int>(sizeof(MovingHairSegmentLine)) + 8);
  return p;
}

int MovingHairSegmentLine::knotIndex() const { return id - strand->firstSegmentId; }

int MovingHairSegmentLine::intersect(RayHitRecord& hit) const {
  // Unlike the static form, a moving segment named by `skipId` is rejected outright.
  if (static_cast<int64_t>(id) == hit.skipId) return 0;
  const float tau = hit.time;
  // The product is positive only when tau lies outside the strand's time span. With time0 0 and
  // time1 1, tau 1.5 gives 1.5 × 0.5 > 0 and is rejected, while tau 0.5 gives a negative product
  // and goes on. Either endpoint gives 0 and is kept, and the test works whichever of time0 and
  // time1 is larger.
  if ((tau - strand->time0) * (tau - strand->time1) > 0) return 0;
  const Segment g = movingSegment(*strand, knotIndex(), tau);
  hairgeom::RibbonHit h;
  if (!hairgeom::intersectMovingRibbon(g, ribbonRay(hit), h)) return 0;
  recordHit(hit, h, this, id);
  return 1;
}

Vector MovingHairSegmentLine::getGNormal(const RayPacket& packet) const {
  // The time comes from the packet's current lane, matching the lane used for u, v and the widths.
  const float tau = packet.time[packet.index];
  return packetShadingNormal(movingSegment(*strand, knotIndex(), tau), packet,
                             strand->primitive->getFlatNormals() != 0);
}

Vector MovingHairSegmentLine::getGNormal(const RayHitRecord& hit) const {
  const Segment g = movingSegment(*strand, knotIndex(), hit.time);
  return hairgeom::geometricNormal(g.p0, g.p1, hit.direction);
}

Vector MovingHairSegmentLine::getNormal(const RayHitRecord& hit) const {
  return recordShadingNormal(movingSegment(*strand, knotIndex(), hit.time), hit,
                             strand->primitive->getFlatNormals() != 0);
}

namespace {

// The eight corners of the segment's prism as (base, velocity) pairs.
void movingPrismCorners(const MovingHairStrand& s, int k, Vector base[8], Vector vel[8]) {
  for (int end = 0; end < 2; ++end) {
    const int i = k + end;
    hairgeom::squareCorners(s.knotBases[i], s.sideABases[i], s.sideBBases[i], base + 4 * end);
    hairgeom::squareCorners(s.knotVelocities[i], s.sideAVelocities[i], s.sideBVelocities[i],
                            vel + 4 * end);
  }
}

}  // namespace

// Each of the eight corners is added with its velocity, and the strand's time span bounds how far
// they move.
void MovingHairSegmentLine::getBBox(MovingBox& box) const {
  Vector base[8], vel[8];
  movingPrismCorners(*strand, knotIndex(), base, vel);
  box.init();
  for (int i = 0; i < 8; ++i) box.add(base[i], vel[i]);
  box.addTime(strand->time0, strand->time1);
}

void MovingHairSegmentLine::splitBBox(int code, float position, MovingBox& left,
                                      MovingBox& right) const {
  // `code` holds both which half of the moving box to split and the axis, and `beginSplit`
  // separates them.
  int half, axis;
  if (!hairgeom::beginSplit(*this, code, half, axis, left, right)) return;
  Vector base[8], vel[8];
  movingPrismCorners(*strand, knotIndex(), base, vel);
  hairgeom::splitMovingHull(base, vel, 8, half, axis, position, strand->time0, strand->time1,
                            left, right);
  hairgeom::finishSplit(left, right, half, axis, position);
}

float MovingHairSegmentLine::getW(float v) const {
  return hairgeom::hairW(knotIndex(), strand->primitive->getNumKnots(), v);
}

// The point on the axis is taken between the knots as they stand at `time`.
Vector MovingHairSegmentLine::axisPoint(float v, float time) const {
  const Segment g = movingSegment(*strand, knotIndex(), time);
  return hairgeom::axisPoint(g.p0, g.p1, v);
}

}  // namespace LUtils
