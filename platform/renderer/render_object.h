// Render objects, render instances, mesh snapshots and the shading interfaces of the renderer
// SDK, over the host stand-in's scene (platform/maxsdk). A scene object hands out its render
// object through GetInterface(I_RENDER_OBJECT); the renderer asks it for one render instance
// per node and drives both through render begin, frame begin, compile geometry, frame end and
// render end.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/maxsdk/inode.h"
#include "platform/maxsdk/object.h"
#include "platform/maxsdk/render_instance.h"
#include "platform/renderer/core.h"
#include "platform/renderer/plugin_base.h"

class Mtl;

namespace LUtils {

inline Vector toVector(const Point3& p) { return Vector(p.x, p.y, p.z); }
inline Point3 toPoint3(const Vector& v) { return Point3(v.x, v.y, v.z); }
Matrix3 toMatrix(const ::Matrix3& m);
// Inverse of an affine transform (a singular 3x3 part gives the identity 3x3 part).
Matrix3 inverse(const Matrix3& m);
// The transpose of the inverse of the 3x3 part, without translation: takes normals.
Matrix3 normalMatrix(const Matrix3& m);
Matrix3 multiply(const Matrix3& a, const Matrix3& b);  // a then b

// A snapshot of a node's mesh in object space at one time, with per-corner vertex normals.
class StaticMeshInfo {
 public:
  void init();
  // Copies the mesh of `object` (converted to a triangle mesh) at t. `flags` is kept.
  void update(INode* node, Object* object, TimeValue t, LumoCore* core, int flags);
  void freeMem();

  const Mesh& mesh() const { return mesh_; }
  int numFaces() const { return mesh_.getNumFaces(); }
  bool valid() const { return valid_; }
  Vector vertex(int v) const { return toVector(mesh_.verts[size_t(v)]); }
  // The normal at corner k of face f: the mean of the normals of the faces around that vertex
  // (unit length unless every such face is degenerate).
  Vector getVertexNormal(int face, int corner) const;
  // The three corner coordinates of face f in map channel `channel`; 0 when the mesh has no
  // coordinates there (out untouched). `flags` is accepted and not used.
  int getTexCoords(Vector out[3], int channel, int face, int flags) const;

 private:
  Mesh mesh_;
  std::vector<Vector> normals_;
  bool valid_ = false;
  int flags_ = 0;
};

// A mesh snapshot placed in render space: object-to-render transform, its inverse and the
// normal matrix, at a fraction of the motion interval.
class StaticTransformedMesh {
 public:
  void init(const Matrix3& tm, StaticMeshInfo* mesh, const Matrix3& tmA, Mtl* mtl,
            const Matrix3& tmB, float time);
  StaticMeshInfo* meshInfo = nullptr;
  Matrix3 forward;
  Matrix3 inverseTm;
  Matrix3 normalTm;
  float time = 0.0f;
  // Velocity of the surface point; the snapshot holds no motion, so zero here. Moving
  // geometry answers from its two samples.
  Vector getVelocity(int /*face*/, const Vector& /*bary*/) const { return Vector(); }
};

class LRenderInstance;
class Shadeable;

// The render-object part of a scene object.
class LRenderObject {
 public:
  virtual ~LRenderObject();
  virtual int init(const ObjectState& os, INode* node, LumoCore* core);
  virtual LRenderInstance* newRenderInstance(INode* node, LumoCore* core, int index) = 0;
  virtual void deleteRenderInstance(LRenderInstance* instance) = 0;
  virtual void renderBegin(TimeValue t, LumoCore* core);
  virtual void renderEnd(LumoCore* core);
  virtual void frameBegin(TimeValue t, LumoCore* core);
  virtual void frameEnd(LumoCore* core);
  virtual void reserved9() {}

  static int getNumGeometrySamples(LumoCore* core, int which);
  INode* initNode = nullptr;
};

class LumoContext;

// The render-instance part: one node of a render object for one render. It is the host's
// render instance too; the renderer answers the list, node, object, light and material
// queries, the render object the mesh queries.
class LRenderInstance : public ::RenderInstance {
 public:
  ~LRenderInstance() override;
  RenderInstance* Next() override { return next; }
  // The renderer stand-in hands no host lights to instances: its one light is its own.
  int NumLights() override { return 0; }
  LightDesc* Light(int) override { return nullptr; }
  BOOL CastsShadowsFrom(LightDesc*) override { return TRUE; }
  INode* GetINode() override { return node; }
  Object* GetEvalObject() override;
  // The stand-in's nodes carry no material: no requirements, no material.
  ULONG MtlRequirements(int, int) override { return 0; }
  Mtl* GetMtl(int) override { return nullptr; }

  void init(LRenderObject* object, INode* node, LumoCore* core, int index);
  virtual void renderBegin(TimeValue t, LumoCore* core);
  virtual void frameBegin(TimeValue t, LumoCore* core);
  virtual void compileGeometry(LumoCore* core) = 0;
  virtual void frameEnd(LumoCore* core);
  virtual void renderEnd(LumoCore* core);

  static int getNumGeometrySamples(LumoCore* core);
  // The part that shades this instance's hits (ShadeRecord::shadeable), null when its hits
  // carry none: the renderer tells by it whose node a hit belongs to.
  virtual Shadeable* shadeablePart() { return nullptr; }
  // The renderer's full shading of a hit on this instance's geometry: the context's shader with
  // this instance, or black when the context has none. `flags` is handed on unchanged.
  void fullShade(LumoContext& context, int flags);

  LRenderObject* renderObject = nullptr;
  LRenderInstance* next = nullptr;  // the renderer's list of instances
  INode* node = nullptr;
  LumoCore* core = nullptr;
  int index = 0;
  TimeValue frameTime = 0;
  Matrix3 transformA;  // object to world at the frame time
  Matrix3 transformB;  // world to camera
  Matrix3 objToWorld;
  Matrix3 objToCam;
  Mesh* mesh = nullptr;
  int idFields[2] = {0, 0};
  uint32_t flags = 0;
  uint32_t instanceData = 0;
};

// Shading interfaces.
class Shadeable : public PluginBase {
 public:
  virtual void shade(LumoContext& context) = 0;
};

class ShadeData : public PluginBase {
 public:
  // The hit face's three corner texture coordinates of a channel; nonzero when set.
  virtual int getTexCoords(Vector out[3], int channel, const LumoContext& context) = 0;
};

class DefaultShadeData;

// The identity queries of a shade data part (interface 0xffff0002).
class DefaultLumoShadeData final : public PluginInterface {
 public:
  explicit DefaultLumoShadeData(DefaultShadeData* owner) : owner_(owner) {}
  uint32_t getInterfaceID() override { return I_SHADE_DATA; }
  PluginBase* getPlugin() override;
  // The render instance's first id field.
  int getInstanceId();
  int query6() { return 0; }
  int query7() { return 1; }

 private:
  DefaultShadeData* owner_;
};

// The shade data part the renderer's texture queries reach; it hands out its identity queries
// under 0xffff0002.
class DefaultShadeData : public ShadeData {
 public:
  DefaultShadeData() : lumoShadeData_(this) {}
  PluginInterface* getInterface(uint32_t id) override;

  // The renderer's UVW queries over getTexCoords, at the context's hit: the corners' coordinates
  // blended with the hit's barycentric coordinates (0 when the channel has none); their screen
  // derivatives (the stand-in traces no ray differentials: zero); the face's texture bases, the
  // render-space directions in which u and v grow (zero when the mapping is degenerate); and
  // the unit normal of the face in texture space (zero when degenerate).
  virtual Vector getUVWcoords(const LumoContext& context, int channel);
  virtual void getUVWderivs(const LumoContext& context, int channel, Vector derivs[2]);
  virtual void getUVWbases(const LumoContext& context, int channel, Vector bases[2]);
  virtual Vector getUVWnormal(const LumoContext& context, int channel);
  virtual int query9() { return 0; }
  // The second id field of the render instance the data belongs to.
  virtual int getInstanceId() { return getInstanceIdField(1); }
  // Further renderer queries a shade data answers with nothing to add.
  virtual int query11() { return 0; }
  virtual int query12() { return 0; }
  virtual int query13() { return 0; }
  virtual int query14() { return 0; }
  // Id field 0 or 1 of the render instance the data belongs to.
  virtual int getInstanceIdField(int /*which*/) { return 0; }

 private:
  DefaultLumoShadeData lumoShadeData_;
};

class ShadeInstance : public PluginBase {};

class SurfaceProperties : public PluginInterface {
 public:
  uint32_t getInterfaceID() override { return I_SURFACE_PROPERTIES; }
  PluginBase* getPlugin() override { return nullptr; }
};

// Hit queries: mode 1 answers in the space the renderer shades in (render space).
class DefaultLumoShadeInstance : public PluginInterface {
 public:
  uint32_t getInterfaceID() override { return I_SHADE_INSTANCE; }
  virtual Vector getHitPoint(const LumoContext& context, int mode) = 0;
  virtual Vector getShadingNormal(const LumoContext& context, int mode) = 0;
  virtual Vector getThirdNormal(const LumoContext& context, int mode) = 0;
  virtual Vector getGeomNormal(const LumoContext& context, int mode) = 0;
};

class ObjectShadeInstance : public PluginInterface {
 public:
  uint32_t getInterfaceID() override { return I_OBJECT_SHADE_INSTANCE; }
  virtual Vector hitPointToObject(const LumoContext& context) = 0;
  virtual Vector vectorToObject(const LumoContext& context, const Vector& v) = 0;
  virtual Vector pointToObject(const LumoContext& context, const Vector& p) = 0;
  virtual Vector vectorToWorld(const LumoContext& context, const Vector& v) = 0;
  virtual Vector pointToWorld(const LumoContext& context, const Vector& p) = 0;
  virtual Vector hitVelocity(const LumoContext& context) = 0;
  virtual Vector hitPoint(const LumoContext& context) = 0;
};

}  // namespace LUtils
