// The render-time fur of one render instance: the static fur primitive of a frame and the
// moving fur primitive of one motion segment. Both are hair generators and hair mappers for
// their faces and strands, hand out knot records and fill the shade record of a hit.
#pragma once

#include <mutex>

#include "platform/renderer/render_object.h"
#include "plugins/fur/fur_face.h"
#include "plugins/fur/generator.h"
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
class FurGeneratorBase : public Base, public HairMapper {
 public:
  using Vector = LUtils::Vector;
  FurParams params;
  int firstId = -1;

  ~FurGeneratorBase() { freeSideTables(); }

  int getNumSides() const override { return 4; }
  int getNumKnots() const override { return params.numKnots; }
  void getSideTables(const float** c, const float** s) const override {
    *c = sideCos;
    *s = sideSin;
  }
  float getThickness() const override { return params.thickness; }
  Vector getGravity() const override { return LUtils::toVector(params.gravity); }
  float getLength() const override { return params.length; }
  float getBend() const override { return params.bend; }
  float getTaper() const override { return params.taper; }
  float getLengthVar() const override { return params.lengthVar; }
  float getDirectionVar() const override { return params.directionVar; }
  float getThicknessVar() const override { return params.thicknessVar; }
  float getGravityVar() const override { return params.gravityVar; }
  int getFlatNormals() const override { return params.flatNormals; }
  bool generateStrand(int face, int hair, const Vector corners[3], const Vector normals[3], Vector* knots,
                      Vector* sideA, Vector* sideB) const override {
    return ::generateStrand(*this, *this, face - firstId, hair, corners, normals, knots, sideA, sideB);
  }
  Vector getRandomPoint(int face, int hair) const override {
    return ::randomFacePoint(*this, *this, face - firstId, hair);
  }
  void* allocKnotData(int) override { return knotData.alloc(); }
  void freeKnotData(void* record, int) override { knotData.free(record); }

  // Texture lookups (the mesh is the one texture coordinates are read from).
  float getLengthMult(int f, const Vector& b, const Vector&, const Vector&) const override;
  Vector getBendDir(int f, const Vector& b, const Vector&, const Vector& n, const Vector c[3]) const override;
  Vector getInitialDir(int f, const Vector& b, const Vector&, const Vector& n, const Vector c[3]) const override;
  float getBendMult(int f, const Vector& b, const Vector&, const Vector&) const override;
  float getGravityMult(int f, const Vector& b, const Vector&, const Vector&) const override;
  float getDensity(int f, const Vector& b, const Vector&, const Vector&) const override;
  float getThicknessMult(int f, const Vector& b, const Vector&, const Vector&) const override;

  int isExpandable() const override { return 1; }
  int getMemUsage() const override;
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

  KnotDataAllocator knotData;
  int builtFaces = 0;
  int numFaces = 0;

 protected:
  const LUtils::StaticMeshInfo* mapMesh = nullptr;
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

  void fillShadeRecord(const LUtils::RayPacket& packet, LUtils::ShadeRecord& record) const override;
  void fillShadeRecord(const LUtils::RayHitRecord& hit, LUtils::ShadeRecord& record) const override;
  void getBBox(LUtils::MovingBox& b) const override { b = box; }
  void splitBBox(int code, float position, LUtils::MovingBox& left, LUtils::MovingBox& right) const override;
  int64_t expand(LUtils::DynamicGeometryServer* server, int threadIndex) override;
  int64_t collapse(LUtils::DynamicGeometryServer* server, int threadIndex) override;

  // Shade data.
  int getTexCoords(Vector out[3], int channel, const LUtils::LumoContext& context) override;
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
  ShadeInstancePart* shadeInstancePart = nullptr;

 private:
  template <class Q>
  void fill(const Q& q, const LUtils::GenericPrimitive* hit, LUtils::ShadeRecord& record) const;
  void freeFaces();
  // Corner k of face i in sample s's mesh placed by its transform; the start values when the
  // end sample lacks the face or vertex.
  void corner(int i, int k, Vector& p0, Vector& p1, Vector& n0, Vector& n1) const;
};
