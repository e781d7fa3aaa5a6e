// The fur's render instances: one per node that carries a fur object, for one render. The
// static instance places the fur object's mesh snapshot in render space and builds one static
// fur primitive per frame; the moving instance takes mesh samples over the shutter and builds
// one moving primitive between each two neighbouring samples.
#pragma once

#include "platform/renderer/render_object.h"
#include "plugins/fur/plugin/lumofur_primitive.h"

class LumoFur;
class LumoFurInstance;

class FurInstance : public LUtils::LRenderInstance, public LUtils::SurfaceProperties {
 public:
  FurInstance(LumoFur* fur, INode* node, LUtils::LumoCore* core, int index);
  LumoFur* fur = nullptr;

  // The host's mesh queries. The host sees an empty mesh, valid over the whole render; the
  // hairs are shaded through the renderer's interfaces: normals answer +z, vertices the origin.
  Interval MeshValidity() override { return Interval(TIME_NegInfinity, TIME_PosInfinity); }
  Point3 GetFaceNormal(int) override { return Point3(0.0f, 0.0f, 1.0f); }
  Point3 GetFaceVertNormal(int, int) override { return Point3(0.0f, 0.0f, 1.0f); }
  void GetFaceVertNormals(int, Point3[3]) override {}
  Point3 GetCamVert(int) override { return Point3(0.0f, 0.0f, 0.0f); }
  void GetObjVerts(int, Point3[3]) override {}
  void GetCamVerts(int, Point3[3]) override {}
  int TestFlag(ULONG) override { return 0; }

 protected:
  // The source node of the fur's parameters at t; null when none is set.
  INode* sourceNodeAt(TimeValue t) const;
  // Fills a primitive's parameters at the frame time and copies the W settings.
  void fillParams(FurParams& params, int& generateWcoord, int& wChannel) const;
};

// The hit queries of the static fur: render-space and object-space answers through the
// instance's transformed mesh.
class FurShadeInstance final : public LUtils::ShadeInstance {
 public:
  explicit FurShadeInstance(LumoFurInstance* owner);
  PluginInterface* getInterface(uint32_t id) override;

  // DefaultLumoShadeInstance answers.
  LUtils::Vector hitPointQuery(const LUtils::LumoContext& context, int mode) const;
  LUtils::Vector normalQuery(const LUtils::Vector& n, int mode) const;
  // ObjectShadeInstance answers.
  LUtils::Vector hitPointToObject(const LUtils::LumoContext& context) const;
  LUtils::Vector vectorToObject(const LUtils::Vector& v) const;
  LUtils::Vector pointToObject(const LUtils::Vector& p) const;
  LUtils::Vector vectorToWorld(const LUtils::Vector& v) const;
  LUtils::Vector pointToWorld(const LUtils::Vector& p) const;
  LUtils::Vector hitVelocity(const LUtils::LumoContext& context) const;

  LumoFurInstance* instance;

 private:
  class HitQueries;
  class ObjectQueries;
  HitQueries* hitQueries;
  ObjectQueries* objectQueries;

 public:
  ~FurShadeInstance() override;
};

class LumoFurInstance final : public FurInstance, public LUtils::Shadeable, public LUtils::DefaultShadeData {
 public:
  LumoFurInstance(LumoFur* fur, INode* node, LUtils::LumoCore* core, int index);
  ~LumoFurInstance() override;

  void frameBegin(TimeValue t, LUtils::LumoCore* core) override;
  void compileGeometry(LUtils::LumoCore* core) override;
  void renderEnd(LUtils::LumoCore* core) override;

  void shade(LUtils::LumoContext&) override {}
  LUtils::Shadeable* shadeablePart() override { return this; }
  int getTexCoords(LUtils::Vector out[3], int channel, const LUtils::LumoContext& context) override;
  int getInstanceIdField(int which) override { return idFields[which == 1 ? 1 : 0]; }

  LUtils::StaticTransformedMesh transformedMesh;
  Mesh emptyMesh;
  StaticFurPrimitive* primitive = nullptr;
  int generateWcoord = 0;
  int wChannel = 0;
  FurShadeInstance shadeInstance;
};

class MovingLumoFurInstance final : public FurInstance, public LUtils::Shadeable {
 public:
  MovingLumoFurInstance(LumoFur* fur, INode* node, LUtils::LumoCore* core, int index);
  ~MovingLumoFurInstance() override;

  void frameBegin(TimeValue t, LUtils::LumoCore* core) override;
  void compileGeometry(LUtils::LumoCore* core) override;
  void renderEnd(LUtils::LumoCore* core) override;
  void shade(LUtils::LumoContext&) override {}
  LUtils::Shadeable* shadeablePart() override { return this; }

  Mesh emptyMesh;
  int numSamples = 0;
  LUtils::StaticTransformedMesh* sampleMeshes = nullptr;
  MovingFurPrimitive** primitives = nullptr;
  int numPrimitives = 0;
  int generateWcoord = 0;
  int wChannel = 0;

 private:
  void deletePrimitives();
};

// The W coordinate (position along the hair) of a hit on a hair segment at the record's v.
float hitHairW(const LUtils::ShadeRecord& record);
// The point of the hit segment's axis at the record's v.
LUtils::Vector hitSegmentPoint(const LUtils::ShadeRecord& record);
