/*
 * Turns a fur object into render geometry for a frame. FurInstance reads the source node and
 * parameters; LumoFurInstance builds one static primitive over the source mesh, and
 * MovingLumoFurInstance one moving primitive per pair of consecutive mesh samples across the
 * shutter. The calls go in order: frameBegin sets transforms and meshes, compileGeometry builds
 * and registers primitives, renderEnd frees them. Both give the instance an empty mesh, so the
 * hairs exist only as primitives. FurShadeInstance answers shading queries through two interface
 * objects that forward to its LumoFurInstance's transformed mesh.
 */
#include "plugins/fur/plugin/lumofur_instance.h"

#include <algorithm>
#include <cmath>

#include "plugins/fur/plugin/lumofur_object.h"
#include "plugins/fur/segment_line.h"

using LUtils::Vector;

// W is read from the hit's v value for both segment-line kinds; no hit or any other primitive
// gives 0.
float hitHairW(const LUtils::ShadeRecord& r) {
  const LUtils::GenericPrimitive* hit = r.hitPrimitive;
  if (!hit) return 0.0f;
  if (hit->getPrimitiveType() == LUtils::kStaticSegmentType)
    return static_cast<const LUtils::StaticHairSegmentLine*>(hit)->getW(r.v);
  if (hit->getPrimitiveType() == LUtils::kMovingSegmentType)
    return static_cast<const LUtils::MovingHairSegmentLine*>(hit)->getW(r.v);
  return 0.0f;
}

// Only static segments give a point on the hair axis; moving segments and any other hit fall back
// to the recorded hit point.
LUtils::Vector hitSegmentPoint(const LUtils::ShadeRecord& r) {
  const LUtils::GenericPrimitive* hit = r.hitPrimitive;
  if (hit && hit->getPrimitiveType() == LUtils::kStaticSegmentType)
    return static_cast<const LUtils::StaticHairSegmentLine*>(hit)->axisPoint(r.v);
  return r.hitPoint;
}

// ---------------------------------------------------------------------------------------

FurInstance::FurInstance(LumoFur* f, INode* node, LUtils::LumoCore* core, int index) : fur(f) {
  init(f ? static_cast<LUtils::LRenderObject*>(f) : nullptr, node, core, index);
}

// Null when there is no fur object, no parameter block or no picked node; callers then build no
// geometry.
INode* FurInstance::sourceNodeAt(TimeValue t) const {
  IParamBlock2* pb = fur ? fur->GetParamBlock(lumofur_params) : nullptr;
  return pb ? pb->GetINode(pb_sourceNode, t) : nullptr;
}

// Needs a fur object with its parameter block; all values are read at frameTime, the time set by
// frameBegin.
void FurInstance::fillParams(FurParams& params, int& generateWcoord, int& wChannel) const {
  IParamBlock2* pb = fur->GetParamBlock(lumofur_params);
  generateWcoord = pb->GetInt(pb_generateWcoord, frameTime);
  wChannel = pb->GetInt(pb_wChannel, frameTime);
  fur->getFurParams(params, frameTime);
}

// ---------------------------------------------------------------------------------------

class FurShadeInstance::HitQueries final : public LUtils::DefaultLumoShadeInstance {
 public:
  explicit HitQueries(FurShadeInstance* o) : owner(o) {}
  PluginBase* getPlugin() override { return owner; }
  Vector getHitPoint(const LUtils::LumoContext& c, int mode) override { return owner->hitPointQuery(c, mode); }
  Vector getShadingNormal(const LUtils::LumoContext& c, int mode) override { return owner->normalQuery(c.normal, mode); }
  Vector getThirdNormal(const LUtils::LumoContext& c, int mode) override { return owner->normalQuery(c.normal, mode); }
  Vector getGeomNormal(const LUtils::LumoContext& c, int mode) override { return owner->normalQuery(c.gNormal, mode); }
  FurShadeInstance* owner;
};

class FurShadeInstance::ObjectQueries final : public LUtils::ObjectShadeInstance {
 public:
  explicit ObjectQueries(FurShadeInstance* o) : owner(o) {}
  PluginBase* getPlugin() override { return owner; }
  Vector hitPointToObject(const LUtils::LumoContext& c) override { return owner->hitPointToObject(c); }
  Vector vectorToObject(const LUtils::LumoContext&, const Vector& v) override { return owner->vectorToObject(v); }
  Vector pointToObject(const LUtils::LumoContext&, const Vector& p) override { return owner->pointToObject(p); }
  Vector vectorToWorld(const LUtils::LumoContext&, const Vector& v) override { return owner->vectorToWorld(v); }
  Vector pointToWorld(const LUtils::LumoContext&, const Vector& p) override { return owner->pointToWorld(p); }
  Vector hitVelocity(const LUtils::LumoContext& c) override { return owner->hitVelocity(c); }
  Vector hitPoint(const LUtils::LumoContext& c) override { return c.point; }
  FurShadeInstance* owner;
};

FurShadeInstance::FurShadeInstance(LumoFurInstance* owner)
    : instance(owner), hitQueries(new HitQueries(this)), objectQueries(new ObjectQueries(this)) {}

FurShadeInstance::~FurShadeInstance() {
  delete hitQueries;
  delete objectQueries;
}

PluginInterface* FurShadeInstance::getInterface(uint32_t id) {
  if (id == LUtils::I_SHADE_INSTANCE) return hitQueries;
  if (id == LUtils::I_OBJECT_SHADE_INSTANCE) return objectQueries;
  return ShadeInstance::getInterface(id);
}

// Mode 1 returns the point as found; any other mode takes it into object space with the inverse
// transform and then through transformB.
Vector FurShadeInstance::hitPointQuery(const LUtils::LumoContext& c, int mode) const {
  const Vector p = hitSegmentPoint(c.shadeRecord);
  if (mode == 1) return p;
  return instance->transformB.pointTransform(pointToObject(p));
}

// Mode 1 returns the normal unchanged; otherwise it is transformed and normalized, e.g. (0,0,2)
// becomes (0,0,1), while a result shorter than 1e-6 is returned as is to avoid dividing by near
// zero.
Vector FurShadeInstance::normalQuery(const Vector& n, int mode) const {
  if (mode == 1) return n;
  const Vector r = instance->transformedMesh.normalTm.vectorTransform(n);
  const float len = LUtils::length(r);
  return len < 1e-6f ? r : r / len;
}

Vector FurShadeInstance::hitPointToObject(const LUtils::LumoContext& c) const {
  return instance->transformedMesh.inverseTm.pointTransform(c.point);
}
Vector FurShadeInstance::vectorToObject(const Vector& v) const {
  return instance->transformedMesh.inverseTm.vectorTransform(v);
}
Vector FurShadeInstance::pointToObject(const Vector& p) const {
  return instance->transformedMesh.inverseTm.pointTransform(p);
}
Vector FurShadeInstance::vectorToWorld(const Vector& v) const {
  return instance->transformedMesh.forward.vectorTransform(v);
}
Vector FurShadeInstance::pointToWorld(const Vector& p) const {
  return instance->transformedMesh.forward.pointTransform(p);
}
// Velocity comes from the hit face and its barycentric coordinates on the transformed mesh.
Vector FurShadeInstance::hitVelocity(const LUtils::LumoContext& c) const {
  return instance->transformedMesh.getVelocity(c.shadeRecord.faceIndex, c.shadeRecord.bary);
}

// ---------------------------------------------------------------------------------------

LumoFurInstance::LumoFurInstance(LumoFur* f, INode* node, LUtils::LumoCore* core, int index)
    : FurInstance(f, node, core, index), shadeInstance(this) {
  // instanceData is 0 here and 1 in MovingLumoFurInstance.
  instanceData = 0;
}

LumoFurInstance::~LumoFurInstance() {
  delete primitive;
  primitive = nullptr;
}

// With a source node, its object transform at t becomes objToWorld and places the fur's mesh;
// objToCam uses an identity camera matrix when there is no core. Without a source the transforms
// keep their earlier values.
void LumoFurInstance::frameBegin(TimeValue t, LUtils::LumoCore* c) {
  FurInstance::frameBegin(t, c);
  if (INode* src = sourceNodeAt(t)) {
    objToWorld = LUtils::toMatrix(src->GetObjectTM(t));
    transformedMesh.init(objToWorld, &fur->meshInfo, transformA, nullptr, transformB, 0.0f);
    objToCam = LUtils::multiply(objToWorld, c ? c->worldToCamera : LUtils::Matrix3());
  }
  mesh = &emptyMesh;
}

// The earlier primitive is freed first, so a second compile keeps one; with no source or no mesh
// info none is made.
void LumoFurInstance::compileGeometry(LUtils::LumoCore* c) {
  delete primitive;
  primitive = nullptr;
  if (!sourceNodeAt(frameTime) || !transformedMesh.meshInfo) return;
  primitive = new StaticFurPrimitive;
  fillParams(primitive->params, generateWcoord, wChannel);
  primitive->setup(&transformedMesh, this, this, this, &shadeInstance);
  // Without a registry the primitive stays unregistered but is still freed in renderEnd or the
  // destructor.
  if (!c || !c->getGeometryRegistry()) return;
  LUtils::GeometryRegistry* reg = c->getGeometryRegistry();
  const int key = reg->registrationKey();
  reg->addStaticPrimitive(primitive, 0, key);
}

void LumoFurInstance::renderEnd(LUtils::LumoCore* c) {
  FurInstance::renderEnd(c);
  delete primitive;
  primitive = nullptr;
}

int LumoFurInstance::getTexCoords(Vector out[3], int channel, const LUtils::LumoContext& ctx) {
  const LUtils::StaticMeshInfo* m = transformedMesh.meshInfo;
  const int r = m ? m->getTexCoords(out, channel, ctx.shadeRecord.faceIndex, static_cast<int>(flags & 0x20)) : 0;
  // When W is generated on this channel, all three coordinates get the hair's W as z and 1 is
  // returned even if the mesh had none, zeroed first; e.g. W 0.75 sets each out[k].z to 0.75.
  if (!generateWcoord || channel != wChannel) return r;
  if (!r)
    for (int k = 0; k < 3; ++k) out[k] = Vector();
  const float w = hitHairW(ctx.shadeRecord);
  for (int k = 0; k < 3; ++k) out[k].z = w;
  return 1;
}

// ---------------------------------------------------------------------------------------

MovingLumoFurInstance::MovingLumoFurInstance(LumoFur* f, INode* node, LUtils::LumoCore* core, int index)
    : FurInstance(f, node, core, index) {
  instanceData = 1;
}

MovingLumoFurInstance::~MovingLumoFurInstance() {
  deletePrimitives();
  delete[] sampleMeshes;
}

void MovingLumoFurInstance::deletePrimitives() {
  for (int j = 0; j < numPrimitives; ++j) delete primitives[j];
  delete[] primitives;
  primitives = nullptr;
  numPrimitives = 0;
}

void MovingLumoFurInstance::frameBegin(TimeValue t, LUtils::LumoCore* c) {
  FurInstance::frameBegin(t, c);
  // The core's count is raised to at least 2, and a fur sample count above 1 replaces it: core 1
  // gives 2, fur 5 gives 5.
  int n = std::max(2, getNumGeometrySamples(c));
  if (fur->numMeshSamples > 1) n = fur->numMeshSamples;
  // The previous compilation's primitives point into the sample meshes: they go first.
  deletePrimitives();
  delete[] sampleMeshes;
  sampleMeshes = nullptr;
  numSamples = 0;
  INode* src = sourceNodeAt(t);
  if (src) {
    // Without a core the shutter collapses to t, so every sample falls at the same time.
    const double start = c ? c->shutterOpen : t, end = c ? c->shutterClose : t;
    objToWorld = LUtils::toMatrix(src->GetObjectTM(static_cast<TimeValue>(start)));
    objToCam = LUtils::multiply(objToWorld, c ? c->worldToCamera : LUtils::Matrix3());
    sampleMeshes = new LUtils::StaticTransformedMesh[size_t(n)];
    numSamples = n;
    for (int j = 0; j < n; ++j) {
      // n is at least 2, so n - 1 is never zero; n = 3 gives f = 0, 0.5, 1 across the shutter.
      const float f = static_cast<float>(j) / static_cast<float>(n - 1);
      const TimeValue tj = static_cast<TimeValue>(start + (end - start) * static_cast<double>(f));
      const LUtils::Matrix3 mj = LUtils::toMatrix(src->GetObjectTM(tj));
      sampleMeshes[j].init(mj, fur->meshSampleAt(tj), mj, nullptr, transformB, f);
    }
  }
  mesh = &emptyMesh;
}

void MovingLumoFurInstance::compileGeometry(LUtils::LumoCore* c) {
  deletePrimitives();
  if (!sourceNodeAt(frameTime) || numSamples < 2) return;
  // n samples give n - 1 primitives, each spanning two neighbouring samples: n = 3 gives spans 0
  // to 0.5 and 0.5 to 1.
  numPrimitives = numSamples - 1;
  primitives = new MovingFurPrimitive*[size_t(numPrimitives)]();
  LUtils::GeometryRegistry* reg = c ? c->getGeometryRegistry() : nullptr;
  for (int j = 0; j < numPrimitives; ++j) {
    auto* p = new MovingFurPrimitive;
    primitives[j] = p;
    // Every primitive reads the same parameters, so generateWcoord and wChannel end with the same
    // values each time.
    fillParams(p->params, generateWcoord, wChannel);
    const float n1 = static_cast<float>(numSamples - 1);
    p->setup(this, &sampleMeshes[j], &sampleMeshes[j + 1], static_cast<float>(j) / n1,
             static_cast<float>(j + 1) / n1, this, this, sampleMeshes);
    if (reg) reg->addMovingPrimitive(p, 0, reg->registrationKey());
  }
}

void MovingLumoFurInstance::renderEnd(LUtils::LumoCore* c) {
  FurInstance::renderEnd(c);
  // The primitives go before the sample meshes they point into, the same order as in frameBegin.
  deletePrimitives();
  delete[] sampleMeshes;
  sampleMeshes = nullptr;
  numSamples = 0;
}
