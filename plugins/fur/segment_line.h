// Hair segment lines: the piece of one strand between two neighbouring knots, the leaf that
// rays hit. A segment line holds only its strand, its id and its list link; all geometry is
// read from the strand's knot record. It is intersected as a flat ribbon through the hair's
// axis that turns to face the ray, and shaded like a round hair.
#pragma once

#include <cstddef>

#include "platform/renderer/primitive.h"

class FixedBlockPool;

namespace LUtils {

class StaticHairStrand;
class MovingHairStrand;

// Primitive type codes the renderer knows the two leaves by.
constexpr int kStaticSegmentType = 0x920;
constexpr int kMovingSegmentType = 0x1020;

class StaticHairSegmentLine final : public DynamicPrimitive<StaticBox> {
 public:
  StaticHairSegmentLine(StaticHairStrand* owningStrand, int segmentId);

  int isExpandable() const override { return 0; }
  Vector getGNormal(const RayPacket& packet) const override;
  Vector getGNormal(const RayHitRecord& hit) const override;
  Vector getNormal(const RayHitRecord& hit) const override;
  int intersect(RayHitRecord& hit) const override;
  int getPrimitiveType() const override { return kStaticSegmentType; }
  void getBBox(StaticBox& box) const override;
  int getBoxFlag() const override { return 1; }
  void splitBBox(int axis, float position, StaticBox& left, StaticBox& right) const override;

  // Coordinate along the hair of the point at fraction v of this segment.
  float getW(float v) const;
  // The point at fraction v on the segment's axis.
  Vector axisPoint(float v) const;
  // Index of the segment's first knot.
  int knotIndex() const;

  // The pool the strands take their segment lines from.
  static FixedBlockPool& pool();

  StaticHairStrand* strand;
  int id;
  StaticHairSegmentLine* next = nullptr;
};

class MovingHairSegmentLine final : public DynamicPrimitive<MovingBox> {
 public:
  MovingHairSegmentLine(MovingHairStrand* owningStrand, int segmentId);

  int isExpandable() const override { return 0; }
  Vector getGNormal(const RayPacket& packet) const override;
  Vector getGNormal(const RayHitRecord& hit) const override;
  Vector getNormal(const RayHitRecord& hit) const override;
  int intersect(RayHitRecord& hit) const override;
  int getPrimitiveType() const override { return kMovingSegmentType; }
  void getBBox(MovingBox& box) const override;
  int getBoxFlag() const override { return 1; }
  void splitBBox(int code, float position, MovingBox& left, MovingBox& right) const override;

  float getW(float v) const;
  Vector axisPoint(float v, float time) const;
  int knotIndex() const;

  static FixedBlockPool& pool();

  MovingHairStrand* strand;
  int id;
  MovingHairSegmentLine* next = nullptr;
};

}  // namespace LUtils
