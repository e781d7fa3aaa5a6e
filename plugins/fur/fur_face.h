// Fur faces: one triangle of the fur's source mesh that grows hair. A face holds no hair
// while collapsed; expanding it generates its strands through the fur primitive's strand
// generator, and a later expansion regenerates them bit for bit with the same ids.
#pragma once

#include <cstdint>

#include "plugins/fur/generator.h"
#include "plugins/fur/hair_strand.h"

namespace LUtils {

// Most knots a strand may have (the top of the knot count's range).
constexpr int kMaxStrandKnots = 100;

// Bytes the faces report per strand to the renderer's memory account.
inline int64_t staticStrandReportBytes(int knots) { return 36 * static_cast<int64_t>(knots) + 88; }
inline int64_t movingStrandReportBytes(int knots) { return 72 * static_cast<int64_t>(knots) + 128; }

class StaticFurFace final : public DynamicPrimitive<StaticBox> {
 public:
  StaticFurFace() = default;
  void init(int hairs, const Vector faceCorners[3], const Vector faceNormals[3],
            StaticHairGenerator* owner, int faceId);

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

  // Barycentric root of the hit hair on this face; writes the hit's v to *v.
  Vector hitRootPoint(const RayPacket& packet, float* v) const;
  Vector hitRootPoint(const RayHitRecord& hit, float* v) const;

  StaticHairGenerator* primitive = nullptr;
  int id = -1;
  StaticHairStrand* strands = nullptr;
  StaticHairStrand* lastStrand = nullptr;
  int firstId = -1;
  int hairCount = 0;
  Vector corners[3];
  Vector cornerNormals[3];
  // Ids of the strands' segment lines, reserved together with the hair ids: hair i's segment
  // lines start at segmentIds + i * (segmentKnots - 1); -1 when they could not be reserved.
  int segmentIds = -1;
  int segmentKnots = 0;

 private:
  int strandSegmentIds(int hair, int knots) const;
};

class MovingFurFace final : public DynamicPrimitive<MovingBox> {
 public:
  MovingFurFace() = default;
  void init(int hairs, const Vector faceCorners0[3], const Vector faceCorners1[3],
            const Vector faceNormals0[3], const Vector faceNormals1[3], float t0, float t1,
            MovingHairGenerator* owner, int faceId);

  int isExpandable() const override { return 1; }
  void getBBox(MovingBox& box) const override;
  int getBoxFlag() const override { return 1; }
  void splitBBox(int code, float position, MovingBox& left, MovingBox& right) const override;
  int64_t expand(DynamicGeometryServer* server, int threadIndex) override;
  int64_t collapse(DynamicGeometryServer* server, int threadIndex) override;

  Vector hitRootPoint(const RayPacket& packet, float* v) const;
  Vector hitRootPoint(const RayHitRecord& hit, float* v) const;
  // The corners at a time, interpolated (or extrapolated) between the two samples.
  void cornersAt(float time, Vector out[3]) const;
  // The moving strand of hair i as bases (in the time0 outputs) and velocities per unit of
  // time (in the time1 outputs). The four side outputs may be null together.
  bool generateMovingStrand(int hair, Vector* knots0, Vector* knots1, Vector* sideA0,
                            Vector* sideB0, Vector* sideA1, Vector* sideB1) const;

  MovingHairGenerator* primitive = nullptr;
  int id = -1;
  MovingHairStrand* strands = nullptr;
  MovingHairStrand* lastStrand = nullptr;
  int firstId = -1;
  int hairCount = 0;
  float time0 = 0.0f, time1 = 1.0f;
  Vector corners0[3], cornerNormals0[3];
  Vector corners1[3], cornerNormals1[3];
  int segmentIds = -1;
  int segmentKnots = 0;

 private:
  int strandSegmentIds(int hair, int knots) const;
};

}  // namespace LUtils
