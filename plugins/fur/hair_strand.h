// Hair strands: one generated hair, its knots and two cross-section vectors per knot, kept
// in a knot record that its face owns. A strand expands on demand into one segment line per
// pair of neighbouring knots.
#pragma once

#include <cstdint>

#include "plugins/fur/generator.h"
#include "plugins/fur/segment_line.h"

class FixedBlockPool;

namespace LUtils {

class StaticFurFace;
class MovingFurFace;

inline const GenericPrimitive* hitPrimitiveOf(const RayPacket& p) {
  return p.index >= 0 && p.index < RayPacket::kMaxRays ? p.hitPrimitive[p.index] : nullptr;
}
inline const GenericPrimitive* hitPrimitiveOf(const RayHitRecord& r) { return r.hitPrimitive; }

// Bytes a strand reports per segment line to the renderer's memory account.
constexpr int kSegmentReportBytes = 32;

// Faces and strands never report a hit themselves: asked for a normal they hand the
// question to the leaf that was hit.
template <class Query>
Vector forwardGNormal(const GenericPrimitive* self, const Query& q) {
  const GenericPrimitive* hit = hitPrimitiveOf(q);
  return hit && hit != self ? hit->getGNormal(q) : Vector();
}

template <class Query>
Vector forwardNormal(const GenericPrimitive* self, const Query& q) {
  const GenericPrimitive* hit = hitPrimitiveOf(q);
  return hit && hit != self ? hit->getNormal(q) : Vector();
}

class StaticHairStrand final : public DynamicPrimitive<StaticBox> {
 public:
  StaticHairStrand(StaticFurFace* owningFace, int strandId, StaticHairGenerator* generator,
                   Vector* knotArray, Vector* sideAArray, Vector* sideBArray, int segmentIds);

  int isExpandable() const override { return 1; }
  Vector getGNormal(const RayPacket& packet) const override;
  Vector getGNormal(const RayHitRecord& hit) const override;
  Vector getNormal(const RayPacket& packet) const override;
  Vector getNormal(const RayHitRecord& hit) const override;
  void getBBox(StaticBox& box) const override;
  int getBoxFlag() const override { return 1; }
  void splitBBox(int axis, float position, StaticBox& left, StaticBox& right) const override;
  int64_t expand(DynamicGeometryServer* server, int threadIndex) override;
  int64_t collapse(DynamicGeometryServer* server, int threadIndex) override;

  static FixedBlockPool& pool();

  StaticFurFace* face;
  int id;
  StaticHairSegmentLine* segments = nullptr;
  StaticHairSegmentLine* lastSegment = nullptr;
  StaticHairGenerator* primitive;
  Vector* knots;
  Vector* sideA;
  Vector* sideB;
  int firstSegmentId;
  StaticHairStrand* next = nullptr;
};

class MovingHairStrand final : public DynamicPrimitive<MovingBox> {
 public:
  // `record` holds six arrays of n entries: knot bases, side A bases, side B bases, knot
  // velocities, side A velocities, side B velocities.
  MovingHairStrand(MovingFurFace* owningFace, int strandId, MovingHairGenerator* generator,
                   Vector* record, int knotCount, float t0, float t1, int segmentIds);

  int isExpandable() const override { return 1; }
  void getBBox(MovingBox& box) const override;
  int getBoxFlag() const override { return 1; }
  void splitBBox(int code, float position, MovingBox& left, MovingBox& right) const override;
  int64_t expand(DynamicGeometryServer* server, int threadIndex) override;
  int64_t collapse(DynamicGeometryServer* server, int threadIndex) override;

  // Knot k's position and side vectors at a time.
  void knotAt(int k, float time, Vector& p, Vector& a, Vector& b) const;

  static FixedBlockPool& pool();

  MovingFurFace* face;
  int id;
  MovingHairSegmentLine* segments = nullptr;
  MovingHairSegmentLine* lastSegment = nullptr;
  MovingHairGenerator* primitive;
  int firstSegmentId;
  MovingHairStrand* next = nullptr;
  float time0, time1;
  Vector* knotBases;
  Vector* sideABases;
  Vector* sideBBases;
  Vector* knotVelocities;
  Vector* sideAVelocities;
  Vector* sideBVelocities;
};

}  // namespace LUtils
