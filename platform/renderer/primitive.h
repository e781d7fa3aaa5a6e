// The dynamic primitive protocol: the operations the renderer calls on geometry that is
// created on demand (expanded) and dropped again (collapsed), the ray and hit records it
// hands to them and the calls of its geometry server.
#pragma once

#include <cstdint>

#include "platform/renderer/vector.h"

namespace LUtils {

class Resource;
class GeometryGenerator;
class GenericPrimitive;
class Shadeable;
class ShadeInstance;
class ShadeData;
class SurfaceProperties;

// One ray and its nearest hit so far.
struct RayHitRecord {
  Vector origin;
  Vector direction;            // not necessarily of unit length
  double rangeStart = 0.0;     // the distance interval searched now, ends in either order
  double rangeEnd = 1e30;
  float time = 0.0f;           // on the shutter scale of moving geometry
  double skipDistance = 0.0;   // below this the primitive with skipId is not hit
  double distance = 1e30;      // nearest hit so far; a new hit must be nearer
  const GenericPrimitive* hitPrimitive = nullptr;
  float u = 0.0f, v = 0.0f, w = 0.0f;
  Vector halfWidth0, halfWidth1;
  int64_t hitId = -1;
  int64_t skipId = -1;
};

// Several rays traced together, one array per field of RayHitRecord; `index` names the
// current ray.
struct RayPacket {
  static constexpr int kMaxRays = 16;
  int index = 0;
  int count = 0;
  double distance[kMaxRays] = {};
  const GenericPrimitive* hitPrimitive[kMaxRays] = {};
  float originX[kMaxRays] = {}, originY[kMaxRays] = {}, originZ[kMaxRays] = {};
  float directionX[kMaxRays] = {}, directionY[kMaxRays] = {}, directionZ[kMaxRays] = {};
  int64_t hitId[kMaxRays] = {};
  float u[kMaxRays] = {}, v[kMaxRays] = {}, w[kMaxRays] = {};
  Vector halfWidth0[kMaxRays], halfWidth1[kMaxRays];
  float time[kMaxRays] = {};

  Vector origin(int i) const { return Vector(originX[i], originY[i], originZ[i]); }
  Vector direction(int i) const { return Vector(directionX[i], directionY[i], directionZ[i]); }
  // Stores a record's ray and hit as entry i (and grows the count to cover it).
  void set(int i, const RayHitRecord& r) {
    distance[i] = r.distance;
    hitPrimitive[i] = r.hitPrimitive;
    originX[i] = r.origin.x; originY[i] = r.origin.y; originZ[i] = r.origin.z;
    directionX[i] = r.direction.x; directionY[i] = r.direction.y; directionZ[i] = r.direction.z;
    hitId[i] = r.hitId;
    u[i] = r.u; v[i] = r.v; w[i] = r.w;
    halfWidth0[i] = r.halfWidth0;
    halfWidth1[i] = r.halfWidth1;
    time[i] = r.time;
    if (count <= i) count = i + 1;
  }
};

// The hit as the shading side sees it; filled by the hit geometry's fillShadeRecord.
struct ShadeRecord {
  const GenericPrimitive* hitPrimitive = nullptr;
  Shadeable* shadeable = nullptr;
  ShadeInstance* shadeInstance = nullptr;
  ShadeData* shadeData = nullptr;
  void* unused = nullptr;  // always null
  SurfaceProperties* surfaceProperties = nullptr;
  int64_t hitId = -1;
  double distance = 0.0;
  Vector hitPoint;
  Vector normal;    // shading normal
  Vector gNormal;   // geometric normal
  int faceIndex = -1;
  Vector bary;      // barycentric coordinates of the hit's root on its face
  Vector corner0;   // the face's first corner
  Vector edge1;     // second corner minus first
  Vector edge2;     // third corner minus first
  // Renderer-side fields.
  Vector uvw;
  float v = 0.0f;   // the ray's v, copied
};

// The renderer's server of dynamic geometry, handed to expand and collapse. The thread
// index is the calling render thread's.
class DynamicGeometryServer {
 public:
  // Called by collapseResource before the primitive removes its children.
  virtual void notifyCollapse(int threadIndex, Resource* primitive) = 0;
  // Registers a child of `owner` (the primitive being expanded) under `id`.
  virtual void addChildPrimitive(int threadIndex, GenericPrimitive* child, GenericPrimitive* owner,
                                 int id) = 0;
  // Unregisters a child during its owner's collapse; its memory stays valid until then.
  virtual void removeChildPrimitive(int threadIndex, GenericPrimitive* child) = 0;
  // The bytes of expanded geometry the renderer keeps before it trims (not used by the
  // plug-ins).
  virtual int64_t getMemoryBudget() = 0;
  // Returns the first of `count` consecutive primitive ids, never handed out before.
  virtual int reservePrimitiveIds(int count) = 0;

 protected:
  ~DynamicGeometryServer() = default;
};

// Operations are declared in the order of the renderer's table of operations.
class Resource {
 public:
  // Nonzero when the primitive has children to expand.
  virtual int isExpandable() const { return 0; }
  // Expands; returns the bytes added.
  virtual int64_t expandResource(void* /*ignored*/, int /*threadIndex*/,
                                 DynamicGeometryServer* /*server*/) {
    return 0;
  }
  // Collapses; returns the bytes freed.
  virtual int64_t collapseResource(void* /*ignored*/, int /*threadIndex*/,
                                   DynamicGeometryServer* /*server*/) {
    return 0;
  }
  // Bytes the primitive holds itself.
  virtual int getMemUsage() const { return 0; }

 protected:
  Resource() = default;
  ~Resource() = default;
};

class GeometryGenerator : public Resource {
 public:
  virtual Vector getGNormal(const RayPacket& /*packet*/) const { return Vector(); }
  virtual Vector getGNormal(const RayHitRecord& /*hit*/) const { return Vector(); }
  virtual Vector getNormal(const RayPacket& packet) const { return getGNormal(packet); }
  virtual Vector getNormal(const RayHitRecord& hit) const { return getGNormal(hit); }
  // Hands the call up to the owner, one level up, which fills the record.
  virtual void fillShadeRecord(const RayPacket& packet, ShadeRecord& record) const {
    if (owner) owner->fillShadeRecord(packet, record);
  }
  virtual void fillShadeRecord(const RayHitRecord& hit, ShadeRecord& record) const {
    if (owner) owner->fillShadeRecord(hit, record);
  }
  virtual int getId() const { return -1; }

  GeometryGenerator* getOwner() const { return owner; }
  void setOwner(GeometryGenerator* o) { owner = o; }

 protected:
  GeometryGenerator() = default;
  explicit GeometryGenerator(GeometryGenerator* o) : owner(o) {}
  ~GeometryGenerator() = default;

  // The primitive one level up; the server also sets it when the child is registered.
  GeometryGenerator* owner = nullptr;
};

class GenericPrimitive : public GeometryGenerator {
 public:
  // Nonzero on a hit nearer than hit.distance, which it records in the hit record.
  virtual int intersect(RayHitRecord& /*hit*/) const { return 0; }
  virtual int getPrimitiveType() const { return 0; }

 protected:
  GenericPrimitive() = default;
  using GeometryGenerator::GeometryGenerator;
  ~GenericPrimitive() = default;
};

// Dynamic primitive over a box type (StaticBox or MovingBox).
template <class Box>
class DynamicPrimitive : public GenericPrimitive {
 public:
  using BoxType = Box;

  int64_t expandResource(void*, int threadIndex, DynamicGeometryServer* server) override {
    return expand(server, threadIndex);
  }
  int64_t collapseResource(void*, int threadIndex, DynamicGeometryServer* server) override {
    server->notifyCollapse(threadIndex, this);
    return collapse(server, threadIndex);
  }

  // Encloses everything the primitive produces when expanded.
  virtual void getBBox(Box& box) const = 0;
  virtual int getBoxFlag() const = 0;
  // Boxes of the parts on either side of the plane at `position` on `axis` (for a moving
  // box a split code 4 * half + axis).
  virtual void splitBBox(int axis, float position, Box& left, Box& right) const = 0;
  // Registers the children with the server; returns the bytes allocated for them.
  virtual int64_t expand(DynamicGeometryServer* /*server*/, int /*threadIndex*/) { return 0; }
  // Removes and frees the children; returns the bytes freed.
  virtual int64_t collapse(DynamicGeometryServer* /*server*/, int /*threadIndex*/) { return 0; }

 protected:
  DynamicPrimitive() = default;
  using GenericPrimitive::GenericPrimitive;
  ~DynamicPrimitive() = default;
};

using StaticPrimitive = DynamicPrimitive<StaticBox>;
using MovingPrimitive = DynamicPrimitive<MovingBox>;

}  // namespace LUtils
