// Ordinary triangle meshes as the renderer traces them beside the plug-ins' geometry: a mesh
// primitive that expands into one triangle per face, still or moving linearly over the
// shutter.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/renderer/core.h"
#include "platform/renderer/primitive.h"

namespace lrender {

// The type code that every triangle of this file reports through getPrimitiveType.
constexpr int kTriangleType = 0x7001;

// One triangle of an ordinary mesh in render space; with motion it moves linearly from its
// corners at time 0 by `velocity` per unit of shutter time.
struct TriangleData {
  // The corners at shutter time 0.
  LUtils::Vector p[3];
  // Per-corner velocity; all zero for a still triangle.
  LUtils::Vector v[3];
  int objectId = 0;    // the node's G-buffer id
  int materialId = 0;  // the face's material id, from 1
};

template <class Box>
class TrianglePrimitive final : public LUtils::DynamicPrimitive<Box> {
 public:
  // Borrows d without owning it, so the TriangleData must outlive the primitive.
  TrianglePrimitive(const TriangleData* d, int triangleId) : data(d), id(triangleId) {}
  const TriangleData* data;
  int id;

  // Linear motion: a corner at (0,0,0) with velocity (2,0,0) sits at (1,0,0) when t is 0.5.
  void corners(float t, LUtils::Vector c[3]) const {
    for (int k = 0; k < 3; ++k) c[k] = data->p[k] + data->v[k] * t;
  }
  // Solves origin + d * direction = c0 + u * e1 + v * e2; corners (0,0,0), (1,0,0), (0,1,0) and a
  // ray from (0.25,0.25,1) along (0,0,-1) give det 1, u 0.25, v 0.25 and d 1.
  int intersect(LUtils::RayHitRecord& ray) const override {
    if (static_cast<int64_t>(id) == ray.skipId) return 0;  // a flat triangle cannot shade itself
    LUtils::Vector c[3];
    corners(ray.time, c);
    const LUtils::Vector e1 = c[1] - c[0], e2 = c[2] - c[0];
    const LUtils::Vector pv = LUtils::cross(ray.direction, e2);
    const float det = LUtils::dot(e1, pv);
    // A zero det means the ray runs parallel to the plane, and a non-finite det catches infinite
    // or NaN input; det of either sign is accepted, so both faces are hit.
    if (det == 0.0f || !std::isfinite(det)) return 0;
    const float inv = 1.0f / det;
    const LUtils::Vector tv = ray.origin - c[0];
    const float u = LUtils::dot(tv, pv) * inv;
    if (u < 0.0f || u > 1.0f) return 0;
    const LUtils::Vector qv = LUtils::cross(tv, e1);
    const float v = LUtils::dot(ray.direction, qv) * inv;
    if (v < 0.0f || u + v > 1.0f) return 0;
    // d counts lengths of ray.direction, the same scale as rangeStart, rangeEnd and distance.
    const double d = static_cast<double>(LUtils::dot(e2, qv) * inv);
    const double lo = std::min(ray.rangeStart, ray.rangeEnd), hi = std::max(ray.rangeStart, ray.rangeEnd);
    // A hit at exactly the current distance is rejected, so the primitive found first keeps a tie.
    if (d < lo || d > hi || d >= ray.distance) return 0;
    // Narrowing distance to this hit forces every later primitive to come nearer still.
    ray.distance = d;
    ray.hitPrimitive = this;
    ray.hitId = id;
    ray.u = u;
    ray.v = v;
    return 1;
  }
  // Recomputed at the ray's time so a moving triangle's normal follows its corners; the winding
  // c0, c1, c2 decides which side it faces.
  LUtils::Vector getGNormal(const LUtils::RayHitRecord& ray) const override {
    LUtils::Vector c[3];
    corners(ray.time, c);
    LUtils::Vector n = LUtils::cross(c[1] - c[0], c[2] - c[0]);
    const float len = LUtils::length(n);
    // A degenerate triangle has a zero cross product, which is returned as it is.
    return len > 0 ? n / len : n;
  }
  int getPrimitiveType() const override { return kTriangleType; }
  void getBBox(Box& box) const override;
  int getBoxFlag() const override { return 1; }
  void splitBBox(int axis, float position, Box& left, Box& right) const override {
    Box b;
    getBBox(b);
    b.split(axis, position, left, right);
  }
};

template <>
inline void TrianglePrimitive<LUtils::StaticBox>::getBBox(LUtils::StaticBox& box) const {
  box.init();
  for (const LUtils::Vector& p : data->p) box.add(p);
}
template <>
inline void TrianglePrimitive<LUtils::MovingBox>::getBBox(LUtils::MovingBox& box) const {
  box.init();
  box.addTime(0.0f, 1.0f);
  for (int k = 0; k < 3; ++k) box.add(data->p[k], data->v[k]);
}

// An ordinary mesh: expands into one triangle per face.
template <class Box>
class MeshPrimitive final : public LUtils::DynamicPrimitive<Box> {
 public:
  std::vector<TriangleData> tris;
  // Owns the triangles that expand creates; their data pointers point into tris, so tris must not
  // be resized while children exist.
  std::vector<std::unique_ptr<TrianglePrimitive<Box>>> children;
  // Stays -1 until the first expand; ids are reserved once, so later expansions reuse the same
  // range.
  int firstId = -1;

  int isExpandable() const override { return 1; }
  void getBBox(Box& box) const override {
    box.init();
    for (const auto& d : tris) {
      Box b;
      // A temporary triangle with id -1 supplies each face's box; the mesh box is their union.
      TrianglePrimitive<Box>(&d, -1).getBBox(b);
      box.add(b);
    }
  }
  int getBoxFlag() const override { return 1; }
  void splitBBox(int axis, float position, Box& left, Box& right) const override {
    Box b;
    getBBox(b);
    b.split(axis, position, left, right);
  }
  int64_t expand(LUtils::DynamicGeometryServer* server, int thread) override {
    // Reserves tris.size() ids; 4 faces and a returned first id of 100 give triangles 100 to 103.
    if (firstId < 0) firstId = server->reservePrimitiveIds(static_cast<int>(tris.size()));
    // Frees any children left from an earlier expand before rebuilding them.
    children.clear();
    for (size_t i = 0; i < tris.size(); ++i) {
      children.emplace_back(new TrianglePrimitive<Box>(&tris[i], firstId + static_cast<int>(i)));
      server->addChildPrimitive(thread, children.back().get(), this, firstId + static_cast<int>(i));
    }
    // Counts only the triangle objects; the memory of tris itself is not included.
    return static_cast<int64_t>(tris.size() * sizeof(TrianglePrimitive<Box>));
  }
  int64_t collapse(LUtils::DynamicGeometryServer* server, int thread) override {
    // Each child is unregistered before clear destroys it, since the server relies on the child's
    // memory until its removal.
    for (auto& c : children) server->removeChildPrimitive(thread, c.get());
    // Measured before clear, which empties children.
    const int64_t bytes = static_cast<int64_t>(children.size() * sizeof(TrianglePrimitive<Box>));
    children.clear();
    return bytes;
  }
  void fillShadeRecord(const LUtils::RayHitRecord& ray, LUtils::ShadeRecord& rec) const override {
    rec.hitPrimitive = ray.hitPrimitive;
    rec.hitId = ray.hitId;
    rec.distance = ray.distance;
    // Asks whichever triangle was hit, at the ray's time; a record with no hit gets a zero normal.
    rec.gNormal = ray.hitPrimitive ? ray.hitPrimitive->getGNormal(ray) : LUtils::Vector();
    // No smoothing: the shading normal equals the geometric one.
    rec.normal = rec.gNormal;
    // Because direction need not be unit length, a direction of length 2 and a distance of 1 put
    // the point 2 units from the origin.
    rec.hitPoint = ray.origin + ray.direction * static_cast<float>(ray.distance);
  }
};

}  // namespace lrender
