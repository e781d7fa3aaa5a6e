// The render-time fur of one render instance: the static fur primitive of a frame and the
// moving fur primitive of one motion segment. Both are hair generators and hair mappers for
// their faces and strands, hand out knot records and fill the shade record of a hit.
#pragma once

#include <mutex>

#include "platform/renderer/render_object.h"
#include "plugins/fur/fur_face.h"
#include "plugins/fur/generator.h"
#include "plugins/fur/plugin/lumofur_mapper.h"
#include "plugins/fur/plugin/lumofur_params.h"

class FurShadeInstance;
class MovingLumoFurInstance;

// Knot records from blocks, with a last-in first-out free list. Faces of one primitive may be
// expanded and collapsed on several threads at once, so every call takes the allocator's lock.
class KnotDataAllocator {
 public:
  KnotDataAllocator() = default;
  ~KnotDataAllocator() { releaseAll(); }
  KnotDataAllocator(const KnotDataAllocator&) = delete;
  KnotDataAllocator& operator=(const KnotDataAllocator&) = delete;

  void setup(int recordBytes, int recordsPerBlock);
  void* alloc();
  void free(void* record);
  void releaseAll();
  int recordSize() const { return recordSize_; }
  int blocks() const;

 private:
  struct Block {
    Block* older;
    int64_t used;  // the header takes 16 bytes
  };
  mutable std::mutex lock_;
  int recordSize_ = 0;
  int perBlock_ = 1000;
  Block* newest_ = nullptr;
  unsigned char* freeList_ = nullptr;
};

// The generator parameters, side tables, texture lookups and knot records both primitives
// share; Base is StaticHairGenerator or MovingHairGenerator.
template <class Base>
class FurGeneratorBase : public FurParamsGenerator<Base> {
 public:
  using Vector = LUtils::Vector;
  using FurParamsGenerator<Base>::params;
  int firstId = -1;

  ~FurGeneratorBase() { freeSideTables(); }

  void getSideTables(const float** c, const float** s) const override {
    *c = sideCos;
    *s = sideSin;
  }
  bool generateStrand(int face, int hair, const Vector corners[3], const Vector normals[3], Vector* knots,
                      Vector* sideA, Vector* sideB) const override {
    return ::generateStrand(*this, *this, face - firstId, hair, corners, normals, knots, sideA, sideB);
  }
  Vector getRandomPoint(int face, int hair) const override {
    return ::randomFacePoint(*this, *this, face - firstId, hair);
  }
  void* allocKnotData(int) override { return knotData.alloc(); }
  void freeKnotData(void* record, int) override { knotData.free(record); }

  int isExpandable() const override { return 1; }
  int getBoxFlag() const override { return 1; }
  // The normals of the hit leaf.
  Vector getGNormal(const LUtils::RayPacket& p) const override {
    const auto* h = p.hitPrimitive[p.index];
    return h ? h->getGNormal(p) : Vector();
  }
  Vector getGNormal(const LUtils::RayHitRecord& r) const override {
    return r.hitPrimitive ? r.hitPrimitive->getGNormal(r) : Vector();
  }
  Vector getNormal(const LUtils::RayPacket& p) const override {
    const auto* h = p.hitPrimitive[p.index];
    return h ? h->getNormal(p) : Vector();
  }
  Vector getNormal(const LUtils::RayHitRecord& r) const override {
    return r.hitPrimitive ? r.hitPrimitive->getNormal(r) : Vector();
  }
  // The hit's id, distance, normals and point, from a packet's current ray or a hit record.
  void fillHitPoint(const LUtils::RayPacket& p, LUtils::ShadeRecord& rec) const {
    const int i = p.index;
    rec.hitId = p.hitId[i];
    rec.distance = p.distance[i];
    rec.gNormal = getGNormal(p);
    rec.normal = getNormal(p);
    rec.hitPoint = p.origin(i) + p.direction(i) * static_cast<float>(p.distance[i]);
  }
  void fillHitPoint(const LUtils::RayHitRecord& r, LUtils::ShadeRecord& rec) const {
    rec.hitId = r.hitId;
    rec.distance = r.distance;
    rec.gNormal = getGNormal(r);
    rec.normal = getNormal(r);
    rec.hitPoint = r.origin + r.direction * static_cast<float>(r.distance);
  }

  KnotDataAllocator knotData;
  int builtFaces = 0;
  int numFaces = 0;

 protected:
  using FurParamsGenerator<Base>::mapMesh;
  float* sideCos = nullptr;
  float* sideSin = nullptr;
  void makeSideTables();
  void freeSideTables();
  // Whether face i is a candidate of the placement, and the number of candidates (-1 for an
  // unknown placement).
  static bool isCandidate(const FurParams& p, const Mesh& mesh, int i);
  static int candidateCount(const FurParams& p, const Mesh& mesh);
  // The area table says the face carries no hair.
  bool skippedByAreas(int i) const {
    return params.faceAreas && i < params.numFaceAreas && !(params.faceAreas[i] > 0.0f);
  }
  // Expansion: an array of the candidate faces of `info`'s mesh, each built by self and
  // registered as a child; the bytes the faces take. Collapse: the faces removed and freed,
  // the knot records released; the bytes freed.
  template <class Face, class Derived>
  int64_t expandFaces(Derived& self, const LUtils::StaticMeshInfo* info, Face*& faces,
                      LUtils::DynamicGeometryServer* server, int thread);
  template <class Face>
  int64_t collapseFaces(Face*& faces, LUtils::DynamicGeometryServer* server, int thread);
  // Hair count of a face with corners c (render space).
  int hairCount(int i, int meshFaces, const Vector c[3]) const;
};

class StaticFurPrimitive final : public FurGeneratorBase<LUtils::StaticHairGenerator> {
 public:
  StaticFurPrimitive() = default;
  // Frees what is still expanded (faces, strands, segments back to their pools) without
  // telling the server: the server has let go of the primitive before it is deleted.
  ~StaticFurPrimitive();

  void setup(LUtils::StaticTransformedMesh* mesh, LUtils::Shadeable* shadeable,
             LUtils::SurfaceProperties* surfaceProperties, LUtils::DefaultShadeData* shadeData,
             FurShadeInstance* shadeInstance);
  void buildFace(int i, LUtils::StaticFurFace& face) const;
  int getMemUsage() const override { return static_cast<int>(sizeof(StaticFurPrimitive)); }

  void fillShadeRecord(const LUtils::RayPacket& packet, LUtils::ShadeRecord& record) const override;
  void fillShadeRecord(const LUtils::RayHitRecord& hit, LUtils::ShadeRecord& record) const override;
  void getBBox(LUtils::StaticBox& b) const override { b = box; }
  void splitBBox(int axis, float position, LUtils::StaticBox& left, LUtils::StaticBox& right) const override;
  int64_t expand(LUtils::DynamicGeometryServer* server, int threadIndex) override;
  int64_t collapse(LUtils::DynamicGeometryServer* server, int threadIndex) override;

  LUtils::StaticTransformedMesh* meshSample = nullptr;
  LUtils::SurfaceProperties* surfaceProperties = nullptr;
  LUtils::Shadeable* shadeable = nullptr;
  LUtils::DefaultShadeData* shadeData = nullptr;
  FurShadeInstance* shadeInstance = nullptr;
  LUtils::StaticBox box;
  LUtils::StaticFurFace* faces = nullptr;

 private:
  template <class Q>
  void fill(const Q& q, const LUtils::GenericPrimitive* hit, LUtils::ShadeRecord& record) const;
  void freeFaces();
};

// The moving fur between two mesh samples; it answers the shading queries itself, blending
// the two samples at the ray's time.
class MovingFurPrimitive final : public FurGeneratorBase<LUtils::MovingHairGenerator>,
                                 public LUtils::DefaultShadeData {
 public:
  MovingFurPrimitive();
  ~MovingFurPrimitive();

  void setup(MovingLumoFurInstance* instance, LUtils::StaticTransformedMesh* sample0,
             LUtils::StaticTransformedMesh* sample1, float t0, float t1, LUtils::Shadeable* shadeable,
             LUtils::SurfaceProperties* surfaceProperties, LUtils::StaticTransformedMesh* sampleMeshes);
  void buildFace(int i, LUtils::MovingFurFace& face) const;
  int getMemUsage() const override { return static_cast<int>(sizeof(MovingFurPrimitive)); }

  void fillShadeRecord(const LUtils::RayPacket& packet, LUtils::ShadeRecord& record) const override;
  void fillShadeRecord(const LUtils::RayHitRecord& hit, LUtils::ShadeRecord& record) const override;
  void getBBox(LUtils::MovingBox& b) const override { b = box; }
  void splitBBox(int code, float position, LUtils::MovingBox& left, LUtils::MovingBox& right) const override;
  int64_t expand(LUtils::DynamicGeometryServer* server, int threadIndex) override;
  int64_t collapse(LUtils::DynamicGeometryServer* server, int threadIndex) override;

  // Shade data.
  int getTexCoords(Vector out[3], int channel, const LUtils::LumoContext& context) override;
  int getInstanceIdField(int which) override;
  // Object-space answers, blended between the two samples at the context's time.
  float blendFraction(const LUtils::LumoContext& context) const;
  Vector pointToObject(const LUtils::LumoContext& context, const Vector& p) const;
  Vector vectorToObject(const LUtils::LumoContext& context, const Vector& v) const;
  Vector pointToWorld(const LUtils::LumoContext& context, const Vector& p) const;
  Vector vectorToWorld(const LUtils::LumoContext& context, const Vector& v) const;
  Vector hitVelocity(const LUtils::LumoContext& context) const;

  MovingLumoFurInstance* instance = nullptr;
  LUtils::StaticTransformedMesh* meshSample0 = nullptr;
  LUtils::StaticTransformedMesh* meshSample1 = nullptr;
  LUtils::StaticTransformedMesh* sampleMeshes = nullptr;
  LUtils::SurfaceProperties* surfaceProperties = nullptr;
  LUtils::Shadeable* shadeable = nullptr;
  LUtils::MovingBox box;
  LUtils::MovingFurFace* faces = nullptr;
  float time0 = 0.0f, time1 = 1.0f;

  class ShadeInstancePart;
  LUtils::ShadeInstance* shadeInstancePart = nullptr;  // a ShadeInstancePart

 private:
  template <class Q>
  void fill(const Q& q, const LUtils::GenericPrimitive* hit, LUtils::ShadeRecord& record) const;
  void freeFaces();
  // Corner k of face i in sample s's mesh placed by its transform; the start values when the
  // end sample lacks the face or vertex.
  void corner(int i, int k, Vector& p0, Vector& p1, Vector& n0, Vector& n1) const;
};
