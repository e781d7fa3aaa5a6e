// The fur's render side from the plug-in's own objects linked into the test: the fur object's
// snapshots, samples and area table, the render instances, the static and moving primitives,
// the knot records and the texture lookups, checked through the strands they generate.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <thread>
#include <vector>

#include "base/tests/watchdog.h"
#include "platform/maxsdk/max.h"
#include "platform/renderer/geometry_server.h"
#include "plugins/common/frame.h"
#include "plugins/fur/plugin/lumofur_classdesc.h"
#include "plugins/fur/plugin/lumofur_instance.h"
#include "plugins/fur/plugin/lumofur_mapper.h"
#include "plugins/fur/plugin/lumofur_object.h"

namespace {

using LUtils::Vector;

// A server that records children and hands out ids from 100 on.
class RecordingServer final : public LUtils::DynamicGeometryServer, public LUtils::GeometryRegistry {
 public:
  std::vector<int> ids;
  int removed = 0;
  int nextId = 100;
  std::vector<LUtils::StaticPrimitive*> statics;
  std::vector<LUtils::MovingPrimitive*> movings;
  void notifyCollapse(int, LUtils::Resource*) override {}
  void addChildPrimitive(int, LUtils::GenericPrimitive* child, LUtils::GenericPrimitive* owner, int id) override {
    child->setOwner(owner);
    ids.push_back(id);
  }
  void removeChildPrimitive(int, LUtils::GenericPrimitive*) override { ++removed; }
  int64_t getMemoryBudget() override { return INT64_MAX; }
  int reservePrimitiveIds(int count) override {
    const int first = nextId;
    nextId += count;
    return first;
  }
  int registrationKey() override { return 1; }
  void addStaticPrimitive(LUtils::StaticPrimitive* p, int, int) override { statics.push_back(p); }
  void addMovingPrimitive(LUtils::MovingPrimitive* p, int, int) override { movings.push_back(p); }
};

class TestCore final : public LUtils::LumoCore {
 public:
  RecordingServer server;
  LUtils::GeometryRegistry* getGeometryRegistry() override { return &server; }
};

// A grid of n x n squares in the xy plane (normal +z), two triangles each, side `size`, with
// UV channel 1 running 0..1 over x and y.
TriObject* grid(int n, float size) {
  TriObject* t = CreateNewTriObject();
  Mesh& m = t->GetMesh();
  m.setNumVerts((n + 1) * (n + 1));
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) m.setVert(y * (n + 1) + x, Point3(x * size / n, y * size / n, 0.0f));
  m.setNumFaces(2 * n * n);
  m.setMapSupport(1, true);
  m.setNumMapVerts(1, (n + 1) * (n + 1));
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) m.mapVerts(1)[y * (n + 1) + x] = Point3(float(x) / n, float(y) / n, 0.0f);
  int f = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const DWORD a = DWORD(y * (n + 1) + x), b = a + 1, c = a + DWORD(n + 1), d = c + 1;
      m.faces[size_t(f)].setVerts(a, b, d);
      m.mapFaces(1)[f].setTVerts(a, b, d);
      ++f;
      m.faces[size_t(f)].setVerts(a, d, c);
      m.mapFaces(1)[f].setTVerts(a, d, c);
      ++f;
    }
  return t;
}

class FurRender : public testing::Test {
 protected:
  void SetUp() override {
    lumoframe::standardDllMain(lumoModuleOf(lumoFurClassDesc()), DLL_PROCESS_ATTACH);
    SetCOREInterface(&ip);
    fur = static_cast<LumoFur*>(lumoFurClassDesc()->Create(FALSE));
    furNode = ip.CreateObjectNode(fur);
  }
  void TearDown() override { SetCOREInterface(nullptr); }
  IParamBlock2* pb() { return fur->GetParamBlock(0); }
  IParamBlock2* maps() { return fur->GetParamBlock(1); }
  INode* addSource(TriObject* obj) {
    INode* n = ip.CreateObjectNode(obj);
    pb()->SetValue(pb_sourceNode, 0, n);
    return n;
  }
  // Straight hairs of fixed length: no gravity, bend or variation.
  void straightHairs(int perFace) {
    pb()->SetValue(pb_distribution, 0, 0);
    pb()->SetValue(pb_perFace, 0, perFace);
    pb()->SetValue(pb_gravity, 0, 0.0f);
    pb()->SetValue(pb_bend, 0, 0.0f);
    pb()->SetValue(pb_lengthVar, 0, 0.0f);
    pb()->SetValue(pb_directionVar, 0, 0.0f);
    pb()->SetValue(pb_gravityVar, 0, 0.0f);
    pb()->SetValue(pb_thicknessVar, 0, 0.0f);
    pb()->SetValue(pb_length, 0, 2.0f);
    pb()->SetValue(pb_numKnots, 0, 4);
  }
  // Renders a frame's static primitive and returns it (owned by the instance).
  StaticFurPrimitive* compileStatic(LumoFurInstance*& inst) {
    fur->init(ObjectState(fur), furNode, &core);
    fur->renderBegin(0, &core);
    fur->frameBegin(0, &core);
    inst = static_cast<LumoFurInstance*>(fur->newRenderInstance(furNode, &core, 0));
    inst->renderBegin(0, &core);
    inst->frameBegin(0, &core);
    inst->compileGeometry(&core);
    return inst->primitive;
  }
  void endRender(LUtils::LRenderInstance* inst) {
    inst->frameEnd(&core);
    fur->frameEnd(&core);
    inst->renderEnd(&core);
    fur->deleteRenderInstance(inst);
    fur->renderEnd(&core);
  }
  // A grid moving from the origin to (4, 1, 2) over the first frame with bent hairs, and its
  // moving instance compiled for that frame with two samples (one primitive).
  MovingLumoFurInstance* compileMovingGrid(LUtils::LumoCore& c) {
    INode* src = addSource(grid(2, 2.0f));
    straightHairs(3);
    pb()->SetValue(pb_gravity, 0, -1.0f);
    pb()->SetValue(pb_bend, 0, 0.5f);
    pb()->SetValue(pb_thickness, 0, 0.2f);
    src->SetTMKeys({{0, TransMatrix(Point3(0, 0, 0))}, {160, TransMatrix(Point3(4, 1, 2))}});
    c.motionBlur = true;
    c.shutterOpen = 0;
    c.shutterClose = 160;
    c.geometrySamples = 2;
    fur->init(ObjectState(fur), furNode, &c);
    fur->renderBegin(0, &c);
    fur->frameBegin(0, &c);
    auto* inst = static_cast<MovingLumoFurInstance*>(fur->newRenderInstance(furNode, &c, 0));
    inst->renderBegin(0, &c);
    inst->frameBegin(0, &c);
    inst->compileGeometry(&c);
    return inst;
  }
  // Knots of every accepted hair of every face.
  template <class Prim>
  static std::vector<std::vector<Vector>> strands(const Prim& p, int faces, int perFace, bool moving = false) {
    std::vector<std::vector<Vector>> out;
    (void)moving;
    for (int f = 0; f < faces; ++f) {
      LUtils::StaticFurFace face;
      p.buildFace(f, face);
      for (int h = 0; h < perFace; ++h) {
        std::vector<Vector> k(size_t(p.getNumKnots()));
        if (p.generateStrand(face.id, h, face.corners, face.cornerNormals, k.data(), nullptr, nullptr))
          out.push_back(k);
      }
    }
    return out;
  }

  IObjParam ip;
  LumoFur* fur = nullptr;
  INode* furNode = nullptr;
  TestCore core;
};

TEST_F(FurRender, MeshSampleAtTakesTheNearestSampleAndMidpointsGoLater) {
  EXPECT_EQ(fur->meshSampleAt(50), &fur->meshInfo) << "no samples: the current snapshot";
  auto setTimes = [&](std::vector<TimeValue> t) {
    fur->numMeshSamples = static_cast<int>(t.size());
    fur->meshSampleTimes.reset(new TimeValue[t.size()]);
    fur->meshSamples.reset(new LUtils::StaticMeshInfo[t.size()]);
    for (size_t i = 0; i < t.size(); ++i) fur->meshSampleTimes[i] = t[i];
  };
  setTimes({0, 80, 160});
  const struct {
    TimeValue t;
    int sample;
  } cases[] = {{-500, 0}, {0, 0}, {39, 0}, {40, 1}, {119, 1}, {120, 2}, {160, 2}, {9999, 2}};
  for (const auto& c : cases) EXPECT_EQ(fur->meshSampleAt(c.t), &fur->meshSamples[c.sample]) << c.t;
  // Late in a long animation the sum of two sample times passes 2^31.
  setTimes({2000000000, 2100000000});
  EXPECT_EQ(fur->meshSampleAt(2040000000), &fur->meshSamples[0]);
  EXPECT_EQ(fur->meshSampleAt(2060000000), &fur->meshSamples[1]);
}

TEST_F(FurRender, RenderBeginSnapshotsTheMeshAndObjectSpaceAreas) {
  INode* src = addSource(grid(1, 2.0f));  // two triangles of area 2
  src->SetNodeTM(0, ScaleMatrix(Point3(3, 3, 3)));
  fur->init(ObjectState(fur), furNode, &core);
  fur->renderBegin(0, &core);
  ASSERT_EQ(fur->faceAreaCount(), 2);
  EXPECT_FLOAT_EQ(fur->faceAreaTable()[0], 2.0f) << "areas are in the source mesh's own space";
  EXPECT_FLOAT_EQ(fur->faceAreaTable()[1], 2.0f);
  EXPECT_EQ(fur->meshInfo.numFaces(), 2);
  EXPECT_EQ(fur->meshValidity, FOREVER);
  FurParams p;
  fur->getFurParams(p, 0);
  EXPECT_EQ(p.numFaceAreas, 2);
  fur->renderEnd(&core);
  EXPECT_EQ(fur->faceAreaCount(), 0);
  EXPECT_EQ(fur->meshInfo.numFaces(), 0);
}

TEST_F(FurRender, WithoutASourceNodeNothingIsBuilt) {
  for (bool blur : {false, true}) {
    core.motionBlur = blur;
    core.shutterClose = blur ? 160 : 0;
    fur->init(ObjectState(fur), furNode, &core);
    fur->renderBegin(0, &core);
    fur->frameBegin(0, &core);
    EXPECT_EQ(fur->faceAreaCount(), 0);
    EXPECT_EQ(fur->numMeshSamples, 0);
    LUtils::LRenderInstance* inst = fur->newRenderInstance(furNode, &core, 0);
    inst->renderBegin(0, &core);
    inst->frameBegin(0, &core);
    inst->compileGeometry(&core);
    EXPECT_EQ(inst->mesh, blur ? &static_cast<MovingLumoFurInstance*>(inst)->emptyMesh
                               : &static_cast<LumoFurInstance*>(inst)->emptyMesh);
    endRender(inst);
  }
  EXPECT_TRUE(core.server.statics.empty());
  EXPECT_TRUE(core.server.movings.empty());
}

TEST_F(FurRender, MotionBlurTakesTwoSamplesAtLeastAndOnePrimitivePerInterval) {
  addSource(grid(2, 2.0f));
  straightHairs(2);
  core.motionBlur = true;
  core.shutterOpen = 0;
  core.shutterClose = 160;
  for (int asked : {1, 3}) {
    core.geometrySamples = asked;
    fur->init(ObjectState(fur), furNode, &core);
    fur->renderBegin(0, &core);
    fur->frameBegin(0, &core);
    const int n = asked < 2 ? 2 : asked;
    ASSERT_EQ(fur->numMeshSamples, n);
    EXPECT_EQ(fur->meshSampleTimes[0], 0);
    EXPECT_EQ(fur->meshSampleTimes[n - 1], 160);
    auto* inst = static_cast<MovingLumoFurInstance*>(fur->newRenderInstance(furNode, &core, 0));
    inst->renderBegin(0, &core);
    inst->frameBegin(0, &core);
    inst->compileGeometry(&core);
    ASSERT_EQ(inst->numPrimitives, n - 1);
    EXPECT_EQ(inst->primitives[0]->time0, 0.0f);
    EXPECT_EQ(inst->primitives[n - 2]->time1, 1.0f);
    // A second frame begin drops the primitives before the samples they point to.
    inst->frameBegin(0, &core);
    EXPECT_EQ(inst->numPrimitives, 0);
    inst->compileGeometry(&core);
    endRender(inst);
  }
}

TEST_F(FurRender, PlacementsAndAreaTableChooseTheFaces) {
  TriObject* obj = grid(2, 2.0f);  // 8 faces
  Mesh& m = obj->GetMesh();
  m.FaceSel().Set(1);
  m.FaceSel().Set(6);
  m.setFaceMtlIndex(3, 4);
  m.setVert(8, m.getVert(4));  // faces 7 (4, 8, 7)... some faces become degenerate
  addSource(obj);
  straightHairs(1);
  LumoFurInstance* inst = nullptr;
  StaticFurPrimitive* prim = compileStatic(inst);
  ASSERT_NE(prim, nullptr);
  ASSERT_EQ(core.server.statics.size(), 1u);
  std::vector<int> zeroArea;
  for (int f = 0; f < 8; ++f)
    if (!(fur->faceAreaTable()[f] > 0)) zeroArea.push_back(f);
  ASSERT_FALSE(zeroArea.empty());
  const struct {
    int placement, materialID;
    std::vector<int> faces;
  } cases[] = {{1, 1, {1, 6}}, {2, 5, {3}}, {2, 9, {}}, {3, 1, {}}};
  // Placement 0: every face with area, under firstId + its own index.
  RecordingServer& s = core.server;
  prim->expand(&s, 0);
  std::vector<int> expect;
  for (int f = 0; f < 8; ++f)
    if (std::find(zeroArea.begin(), zeroArea.end(), f) == zeroArea.end()) expect.push_back(100 + f);
  EXPECT_EQ(s.ids, expect);
  EXPECT_EQ(prim->numFaces, 8) << "one slot per mesh face with placement 0";
  prim->collapse(&s, 0);
  s.ids.clear();
  prim->expand(&s, 0);
  EXPECT_EQ(s.ids, expect) << "a second expansion reuses the ids";
  prim->collapse(&s, 0);
  for (const auto& c : cases) {
    s.ids.clear();
    prim->params.placement = c.placement;
    prim->params.materialID = c.materialID - 1;
    const int64_t bytes = prim->expand(&s, 0);
    std::vector<int> want;
    for (int f : c.faces)
      if (std::find(zeroArea.begin(), zeroArea.end(), f) == zeroArea.end()) want.push_back(100 + f);
    EXPECT_EQ(s.ids, want) << c.placement;
    // The array has a slot per candidate, built or passed over.
    EXPECT_EQ(bytes, static_cast<int64_t>(c.faces.size() * sizeof(LUtils::StaticFurFace)));
    prim->collapse(&s, 0);
  }
  endRender(inst);
}

TEST_F(FurRender, KnotRecordsAreReusedLastInFirstOutAndComeInBlocks) {
  KnotDataAllocator k;
  EXPECT_EQ(k.alloc(), nullptr) << "not set up";
  k.setup(5 * 36, 1000);
  std::vector<void*> r;
  for (int i = 0; i < 1001; ++i) r.push_back(k.alloc());
  EXPECT_EQ(k.blocks(), 2);
  k.free(r[10]);
  k.free(r[20]);
  k.free(nullptr);
  EXPECT_EQ(k.alloc(), r[20]);
  EXPECT_EQ(k.alloc(), r[10]);
  k.releaseAll();
  EXPECT_EQ(k.blocks(), 0);
  EXPECT_NE(k.alloc(), nullptr) << "the record size stays after releaseAll";
}

// Faces of one primitive expanded on several threads at once share its knot records.
TEST_F(FurRender, KnotRecordsTakeConcurrentAllocationsAndReleases) {
  KnotDataAllocator k;
  k.setup(7 * 36, 50);
  WatchedThreads threads;
  std::vector<std::vector<unsigned char*>> got(4);
  for (int t = 0; t < 4; ++t)
    threads.start([&, t] {
      for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 20; ++i) {
          auto* p = static_cast<unsigned char*>(k.alloc());
          std::fill(p, p + 7 * 36, static_cast<unsigned char>(t));
          got[size_t(t)].push_back(p);
        }
        for (unsigned char* p : got[size_t(t)]) {
          EXPECT_EQ(p[7 * 36 - 1], static_cast<unsigned char>(t)) << "a record handed out twice";
          k.free(p);
        }
        got[size_t(t)].clear();
      }
    });
  threads.join();
}

TEST_F(FurRender, ScalarMapsScaleTheHairsUnclamped) {
  addSource(grid(2, 2.0f));
  straightHairs(3);
  LumoFurInstance* inst = nullptr;
  StaticFurPrimitive* prim = compileStatic(inst);
  ASSERT_NE(prim, nullptr);
  const auto plain = strands(*prim, 8, 3);
  ASSERT_EQ(plain.size(), 24u);
  for (float mult : {2.5f, 0.5f}) {
    ConstantTexmap tex(AColor(0, 0, 0, 1), mult);
    prim->params.map_length = &tex;
    const auto longer = strands(*prim, 8, 3);
    ASSERT_EQ(longer.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
      const float a = LUtils::length(plain[i].back() - plain[i].front());
      const float b = LUtils::length(longer[i].back() - longer[i].front());
      EXPECT_NEAR(b / a, mult, 1e-4f);
    }
  }
  prim->params.map_length = nullptr;
  endRender(inst);
}

// The context a map sees: time 0 and the root's texture coordinates, whatever the frame.
TEST_F(FurRender, MapsSeeTimeZeroAndTheRootsCoordinates) {
  addSource(grid(1, 2.0f));
  straightHairs(5);
  LumoFurInstance* inst = nullptr;
  StaticFurPrimitive* prim = compileStatic(inst);
  ASSERT_NE(prim, nullptr);
  ProbeTexmap probe(AColor(1, 1, 1, 1), 1.0f, 1);
  ProbeTexmap absent(AColor(1, 1, 1, 1), 1.0f, 9);
  prim->params.map_length = &probe;
  prim->params.map_thickness = &absent;
  const auto s = strands(*prim, 2, 5);
  EXPECT_EQ(s.size(), 10u);
  ASSERT_FALSE(probe.Calls().empty());
  for (const auto& c : probe.Calls()) {
    EXPECT_EQ(c.t, 0);
    EXPECT_TRUE(c.uvw.x >= 0 && c.uvw.x <= 1 && c.uvw.y >= 0 && c.uvw.y <= 1 && c.uvw.z == 0) << c.uvw.x;
  }
  for (const auto& c : absent.Calls()) EXPECT_EQ(c.uvw, Point3()) << "a channel the mesh lacks reads 0";
  prim->params.map_length = prim->params.map_thickness = nullptr;
  endRender(inst);
}

// The renderer's shading as a test sees it: which instance asked, with which flags; it
// writes a colour that names the call.
class RecordingShader final : public LUtils::HitShader {
 public:
  void shadeHit(LUtils::LumoContext& context, LUtils::LRenderInstance& instance, int f) const override {
    ++calls;
    shaded = &instance;
    flags = f;
    context.color = Vector(0.25f, 0.5f, float(calls));
  }
  mutable int calls = 0;
  mutable LUtils::LRenderInstance* shaded = nullptr;
  mutable int flags = -1;
};

// A hit's shading part hands the hit to the renderer's full shading of the fur's instance with
// flags 0; without a shader in the context the hit is black.
void expectShadedByRenderer(LUtils::LumoContext& ctx, LUtils::LRenderInstance* instance) {
  ASSERT_NE(ctx.shadeRecord.shadeable, nullptr);
  RecordingShader shader;
  ctx.shader = &shader;
  ctx.shadeRecord.shadeable->shade(ctx);
  EXPECT_EQ(shader.calls, 1);
  EXPECT_EQ(shader.shaded, instance);
  EXPECT_EQ(shader.flags, 0);
  EXPECT_EQ(ctx.color, Vector(0.25f, 0.5f, 1.0f));
  ctx.shader = nullptr;
  ctx.shadeRecord.shadeable->shade(ctx);
  EXPECT_EQ(ctx.color, Vector()) << "no shader: black, not the last colour";
}

// Shading queries of the static instance: W on wChannel, other channels unchanged, the
// interfaces by id and the object-space transforms of the transformed mesh.
TEST_F(FurRender, StaticInstanceAnswersTexCoordsWithWAndItsInterfaces) {
  INode* src = addSource(grid(1, 2.0f));
  src->SetNodeTM(0, TransMatrix(Point3(10, 0, 0)));
  straightHairs(50);
  pb()->SetValue(pb_wChannel, 0, 3);
  lrender::GeometryServer server;
  class Core final : public LUtils::LumoCore {
   public:
    explicit Core(lrender::GeometryServer& s) : srv(s) {}
    LUtils::GeometryRegistry* getGeometryRegistry() override { return &srv; }
    lrender::GeometryServer& srv;
  } core2(server);
  fur->init(ObjectState(fur), furNode, &core2);
  fur->renderBegin(0, &core2);
  fur->frameBegin(0, &core2);
  auto* inst = static_cast<LumoFurInstance*>(fur->newRenderInstance(furNode, &core2, 7));
  inst->renderBegin(0, &core2);
  inst->frameBegin(0, &core2);
  inst->compileGeometry(&core2);
  // A ray straight down onto the hairs.
  LUtils::RayHitRecord ray;
  ray.origin = Vector(11.0f, 1.0f, 5.0f);
  ray.direction = Vector(0.001f, 0.002f, -1.0f);
  int hits = 0;
  for (int i = 0; i < 20 && !hits; ++i) {
    ray.origin = Vector(10.2f + 0.08f * i, 0.4f + 0.06f * i, 5.0f);
    ray.distance = 1e30;
    ray.hitPrimitive = nullptr;
    hits = server.trace(ray, 0) ? 1 : 0;
  }
  ASSERT_EQ(hits, 1);
  LUtils::LumoContext ctx;
  ray.hitPrimitive->fillShadeRecord(ray, ctx.shadeRecord);
  ctx.point = ctx.shadeRecord.hitPoint;
  ASSERT_EQ(ctx.shadeRecord.shadeData, static_cast<LUtils::ShadeData*>(static_cast<LUtils::DefaultShadeData*>(inst)));
  ASSERT_GE(ctx.shadeRecord.faceIndex, 0);
  expectShadedByRenderer(ctx, inst);
  Vector out[3];
  EXPECT_EQ(ctx.shadeRecord.shadeData->getTexCoords(out, 3, ctx), 1) << "channel 3 has no coordinates, W is set";
  EXPECT_EQ(out[0].x, 0.0f);
  EXPECT_GT(out[0].z, 0.0f);
  EXPECT_EQ(out[0].z, out[2].z);
  Vector uv[3];
  EXPECT_EQ(ctx.shadeRecord.shadeData->getTexCoords(uv, 1, ctx), 1);
  EXPECT_EQ(uv[0].z, 0.0f) << "other channels are the face's own";
  EXPECT_EQ(ctx.shadeRecord.shadeData->getTexCoords(uv, 2, ctx), 0);
  // The renderer's UVW queries at the hit: W along the hair on the W channel; on channel 1 the
  // grid's coordinates at the hair's root (u = x / 2, v = y / 2 in object space), the bases
  // along x and y and the texture-space normal +z.
  LUtils::DefaultShadeData* sd = inst;
  EXPECT_NEAR(sd->getUVWcoords(ctx, 3).z, out[0].z, 1e-6f);
  const LUtils::ShadeRecord& rec = ctx.shadeRecord;
  const Vector root = rec.corner0 + rec.edge1 * rec.bary.y + rec.edge2 * rec.bary.z;
  const Vector at = sd->getUVWcoords(ctx, 1);
  EXPECT_NEAR(at.x, (root.x - 10.0f) / 2.0f, 1e-5f);
  EXPECT_NEAR(at.y, root.y / 2.0f, 1e-5f);
  EXPECT_EQ(sd->getUVWcoords(ctx, 2), Vector()) << "no coordinates there";
  Vector bases[2];
  sd->getUVWbases(ctx, 1, bases);
  EXPECT_NEAR(bases[0].x, 1.0f, 1e-5f);
  EXPECT_NEAR(bases[0].y, 0.0f, 1e-5f);
  EXPECT_NEAR(bases[1].y, 1.0f, 1e-5f);
  EXPECT_NEAR(bases[1].x, 0.0f, 1e-5f);
  const Vector tn = sd->getUVWnormal(ctx, 1);
  EXPECT_NEAR(tn.z, 1.0f, 1e-6f);
  Vector derivs[2] = {Vector(1, 1, 1), Vector(1, 1, 1)};
  sd->getUVWderivs(ctx, 1, derivs);
  EXPECT_EQ(derivs[0], Vector());
  EXPECT_EQ(derivs[1], Vector());
  EXPECT_EQ(sd->query9(), 0);
  inst->idFields[1] = 9;
  EXPECT_EQ(sd->getInstanceId(), 9) << "the second id field";
  inst->idFields[1] = 7;
  auto* ids = static_cast<LUtils::DefaultLumoShadeData*>(ctx.shadeRecord.shadeData->getInterface(LUtils::I_SHADE_DATA));
  ASSERT_NE(ids, nullptr);
  EXPECT_EQ(ids->getInstanceId(), 7);
  auto* objects = static_cast<LUtils::ObjectShadeInstance*>(
      ctx.shadeRecord.shadeInstance->getInterface(LUtils::I_OBJECT_SHADE_INSTANCE));
  ASSERT_NE(objects, nullptr);
  const Vector o = objects->hitPointToObject(ctx);
  EXPECT_NEAR(o.x, ctx.point.x - 10.0f, 1e-5f);
  EXPECT_EQ(objects->pointToWorld(ctx, Vector(1, 2, 3)), Vector(11, 2, 3));
  EXPECT_NE(ctx.shadeRecord.shadeInstance->getInterface(LUtils::I_SHADE_INSTANCE), nullptr);
  server.clear();
  inst->frameEnd(&core2);
  fur->frameEnd(&core2);
  inst->renderEnd(&core2);
  fur->deleteRenderInstance(inst);
  fur->renderEnd(&core2);
}

TEST_F(FurRender, AUvRampDrivesTheDensity) {
  addSource(grid(4, 4.0f));
  straightHairs(200);
  auto* ramp = new UVRampTexmap(1);  // mono = u, 0 at x = 0 and 1 at x = 4; the block owns it
  maps()->SetValue(pb_map_density, 0, ramp);
  maps()->SetValue(pb_map_density_on, 0, 1);
  LumoFurInstance* inst = nullptr;
  StaticFurPrimitive* prim = compileStatic(inst);
  ASSERT_NE(prim, nullptr);
  ASSERT_EQ(prim->params.map_density, ramp);
  // Hairs per column of faces, left to right.
  int columns[4] = {0, 0, 0, 0};
  for (int f = 0; f < 32; ++f) {
    LUtils::StaticFurFace face;
    prim->buildFace(f, face);
    std::vector<Vector> k(4);
    for (int h = 0; h < 200; ++h)
      if (prim->generateStrand(face.id, h, face.corners, face.cornerNormals, k.data(), nullptr, nullptr))
        ++columns[(f / 2) % 4];
  }
  for (int c = 0; c < 3; ++c) EXPECT_LT(columns[c], columns[c + 1]) << c;
  endRender(inst);
}

TEST_F(FurRender, DirectionMapsOnAnUpFacingPlaneKeepEveryHair) {
  addSource(grid(2, 2.0f));
  straightHairs(4);
  LumoFurInstance* inst = nullptr;
  StaticFurPrimitive* prim = compileStatic(inst);
  ASSERT_NE(prim, nullptr);
  // Without texture coordinates in the base channel the fallback frame is used; the root
  // normal is +z, where N x z vanishes.
  prim->params.map_base_chan = 7;
  ConstantTexmap tex(AColor(1.0f, 0.5f, 0.0f, 1.0f));  // half the frame's u
  prim->params.map_initialDirection = &tex;
  const auto s = strands(*prim, 8, 4);
  EXPECT_EQ(s.size(), 32u) << "no hair is rejected";
  for (const auto& k : s) {
    const Vector d = k[1] - k[0];
    EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z));
    EXPECT_NEAR(d.z, 0.0f, 1e-5f) << "the hair lies along the frame's u, in the plane";
  }
  prim->params.map_initialDirection = nullptr;
  endRender(inst);

  // Everywhere else the frame is N x z and N x (N x z), exactly.
  for (Vector n : {Vector(0.3f, -0.2f, 0.9f), Vector(1, 0, 0), Vector(0.001f, 0, 1)}) {
    Vector u, v;
    fallbackFrame(n, u, v);
    Vector eu = LUtils::crossD(n, Vector(0, 0, 1));
    eu = eu / LUtils::length(eu);
    Vector ev = LUtils::crossD(n, eu);
    ev = ev / LUtils::length(ev);
    EXPECT_EQ(u, eu);
    EXPECT_EQ(v, ev);
  }
  Vector u, v;
  fallbackFrame(Vector(0, 0, -2), u, v);
  EXPECT_TRUE(std::isfinite(u.x) && std::isfinite(v.y));
  EXPECT_NEAR(LUtils::length(u), 1.0f, 1e-6f);
}

TEST_F(FurRender, TangentFrameFollowsTheTextureAndDegenerateMappingsGiveZero) {
  TriObject* obj = grid(1, 2.0f);
  addSource(obj);
  fur->init(ObjectState(fur), furNode, &core);
  fur->renderBegin(0, &core);
  const Vector c[3] = {Vector(0, 0, 0), Vector(2, 0, 0), Vector(2, 2, 0)};
  Vector u(9, 9, 9), v(9, 9, 9);
  EXPECT_TRUE(getTangentFrame(&fur->meshInfo, 1, 0, c, u, v));
  EXPECT_EQ(u, Vector(1, 0, 0));
  EXPECT_EQ(v, Vector(0, 1, 0));
  Vector u2(9, 9, 9), v2(9, 9, 9);
  EXPECT_FALSE(getTangentFrame(&fur->meshInfo, 5, 0, c, u2, v2));
  EXPECT_EQ(u2, Vector(9, 9, 9));
  fur->renderEnd(&core);
  // All corner coordinates equal: det 0 and no difference, u = v = 0.
  obj->GetMesh().mapVerts(1)[1] = obj->GetMesh().mapVerts(1)[0];
  obj->GetMesh().mapVerts(1)[3] = obj->GetMesh().mapVerts(1)[0];
  fur->renderBegin(0, &core);
  EXPECT_TRUE(getTangentFrame(&fur->meshInfo, 1, 0, c, u, v));
  EXPECT_EQ(u, Vector());
  EXPECT_EQ(v, Vector());
  fur->renderEnd(&core);
}

// Two samples of a translating mesh: the moving hairs at time tau are the static hairs of the
// mesh placed at tau.
TEST_F(FurRender, MovingHairsAtATimeMatchStaticHairsOfTheMeshThere) {
  MovingLumoFurInstance* inst = compileMovingGrid(core);
  ASSERT_EQ(inst->numPrimitives, 1);
  MovingFurPrimitive* mp = inst->primitives[0];
  for (float tau : {0.0f, 0.25f, 1.0f}) {
    LUtils::StaticTransformedMesh placed;
    LUtils::Matrix3 tm;
    tm.row[3] = Vector(4 * tau, 1 * tau, 2 * tau);
    placed.init(tm, &fur->meshInfo, tm, nullptr, tm, 0.0f);
    StaticFurPrimitive sp;
    fur->getFurParams(sp.params, 0);
    sp.setup(&placed, nullptr, nullptr, nullptr, nullptr);
    for (int f = 0; f < 8; ++f) {
      LUtils::MovingFurFace mf;
      mp->buildFace(f, mf);
      LUtils::StaticFurFace sf;
      sp.buildFace(f, sf);
      for (int h = 0; h < 3; ++h) {
        Vector k0[4], k1[4], ks[4];
        const bool okm = mf.generateMovingStrand(h, k0, k1, nullptr, nullptr, nullptr, nullptr);
        const bool oks = sp.generateStrand(sf.id, h, sf.corners, sf.cornerNormals, ks, nullptr, nullptr);
        ASSERT_EQ(okm, oks);
        for (int k = 0; okm && k < 4; ++k) {
          const Vector at = k0[k] + k1[k] * tau;
          EXPECT_NEAR(at.x, ks[k].x, 1e-4f);
          EXPECT_NEAR(at.y, ks[k].y, 1e-4f);
          EXPECT_NEAR(at.z, ks[k].z, 1e-4f);
        }
      }
    }
  }
  // Object-space answers blend the samples at the context's time.
  LUtils::LumoContext ctx;
  ctx.time = 0.5;
  const Vector o = mp->pointToObject(ctx, Vector(2, 0.5f, 1));
  EXPECT_NEAR(o.x, 0.0f, 1e-6f);
  EXPECT_NEAR(o.y, 0.0f, 1e-6f);
  EXPECT_NEAR(o.z, 0.0f, 1e-6f);
  auto* objects = static_cast<LUtils::ObjectShadeInstance*>(
      mp->shadeInstancePart->getInterface(LUtils::I_OBJECT_SHADE_INSTANCE));
  ASSERT_NE(objects, nullptr);
  ASSERT_NE(mp->shadeInstancePart->getInterface(LUtils::I_SHADE_INSTANCE), nullptr);
  ctx.time = 0.0;
  EXPECT_EQ(objects->pointToObject(ctx, Vector(1, 2, 3)), Vector(1, 2, 3)) << "time0: the first sample exactly";
  ctx.time = 1.0;
  EXPECT_EQ(objects->pointToObject(ctx, Vector(5, 3, 5)), Vector(1, 2, 3)) << "time1: the second sample exactly";
  EXPECT_EQ(objects->vectorToWorld(ctx, Vector(1, 0, 0)), Vector(1, 0, 0));
  endRender(inst);
}

// The host's queries of a fur render instance: the renderer's list, node, object, lights and
// materials; an empty mesh valid over the whole render whose normals answer +z.
TEST_F(FurRender, InstancesAnswerTheHostsRenderInstanceQueries) {
  addSource(grid(1, 2.0f));
  straightHairs(1);
  LumoFurInstance* inst = nullptr;
  compileStatic(inst);
  RenderInstance* ri = inst;
  EXPECT_EQ(ri->Next(), nullptr);
  LumoFurInstance other(fur, furNode, &core, 1);
  inst->next = &other;
  EXPECT_EQ(ri->Next(), &other);
  EXPECT_TRUE(ri->MeshValidity().IsInfinite());
  EXPECT_EQ(ri->GetINode(), furNode);
  EXPECT_EQ(ri->GetEvalObject(), fur);
  EXPECT_EQ(ri->NumLights(), 0);
  EXPECT_EQ(ri->Light(0), nullptr);
  EXPECT_TRUE(ri->CastsShadowsFrom(nullptr));
  EXPECT_EQ(ri->MtlRequirements(0, 0), 0u);
  EXPECT_EQ(ri->GetMtl(0), nullptr);
  EXPECT_EQ(ri->GetFaceNormal(3), Point3(0, 0, 1));
  EXPECT_EQ(ri->GetFaceVertNormal(3, 2), Point3(0, 0, 1));
  EXPECT_EQ(ri->GetCamVert(5), Point3(0, 0, 0));
  EXPECT_EQ(ri->TestFlag(0xffffffffu), 0);
  Point3 c[3] = {Point3(7, 7, 7), Point3(7, 7, 7), Point3(7, 7, 7)};
  ri->GetObjVerts(0, c);
  ri->GetCamVerts(0, c);
  ri->GetFaceVertNormals(0, c);
  EXPECT_EQ(c[0], Point3(7, 7, 7)) << "nothing written";
  EXPECT_EQ(inst->mesh, &inst->emptyMesh);
  EXPECT_EQ(inst->mesh->getNumFaces(), 0);
  inst->next = nullptr;
  endRender(inst);
}

// A core whose registry is the renderer stand-in's geometry server.
class ServerCore final : public LUtils::LumoCore {
 public:
  lrender::GeometryServer server;
  LUtils::GeometryRegistry* getGeometryRegistry() override { return &server; }
};

// Rays traced at shutter time tau through the moving fur hit what rays hit in the static fur
// grown on the mesh placed where it is at tau: the same rays hit, at the same place across and
// along the hair; the moving hit is brought forward by at most the hair's half-width (a moving
// hair reports the depth of a round hair).
TEST_F(FurRender, RaysAtATimeHitTheMovingFurAsTheStaticFurOfThatPlacement) {
  ServerCore moving;
  MovingLumoFurInstance* inst = compileMovingGrid(moving);
  ASSERT_EQ(inst->numPrimitives, 1);
  for (float tau : {0.0f, 0.3f, 0.75f, 1.0f}) {
    ServerCore still;
    LUtils::StaticTransformedMesh placed;
    LUtils::Matrix3 tm;
    tm.row[3] = Vector(4 * tau, 1 * tau, 2 * tau);
    placed.init(tm, &fur->meshInfo, tm, nullptr, tm, 0.0f);
    StaticFurPrimitive sp;
    fur->getFurParams(sp.params, 0);
    sp.setup(&placed, nullptr, nullptr, nullptr, nullptr);
    still.server.addStaticPrimitive(&sp, 0, still.server.registrationKey());
    // Rays along +y, and down -z, across the fur's volume at tau.
    int hits = 0, onlyOne = 0;
    for (int dir = 0; dir < 2; ++dir)
      for (int i = 0; i < 80; ++i)
        for (int j = 0; j < 80; ++j) {
          const float a = -1.0f + 4.0f * float(i) / 79.0f, b = -1.0f + 4.0f * float(j) / 79.0f;
          LUtils::RayHitRecord r;
          if (dir == 0) {
            r.origin = Vector(a + 4 * tau, -10.0f + tau, b + 2 * tau);
            r.direction = Vector(0, 1, 0);
          } else {
            r.origin = Vector(a + 4 * tau, b + tau, 10.0f + 2 * tau);
            r.direction = Vector(0, 0, -1);
          }
          LUtils::RayHitRecord m = r, s = r;
          m.time = tau;
          const bool hm = moving.server.trace(m, 0);
          const bool hs = still.server.trace(s, 0);
          if (hm != hs) {
            ++onlyOne;
            continue;
          }
          if (!hm) continue;
          ++hits;
          if (hits == 1) {
            LUtils::LumoContext ctx;
            ctx.time = tau;
            m.hitPrimitive->fillShadeRecord(m, ctx.shadeRecord);
            expectShadedByRenderer(ctx, inst);
          }
          // The round hair's depth at the hit: the local half-width times sqrt(1 - u^2).
          const float h = (1.0f - s.v) * LUtils::length(s.halfWidth0) + s.v * LUtils::length(s.halfWidth1);
          const double depth = h * std::sqrt(std::max(0.0f, 1.0f - s.u * s.u));
          EXPECT_NEAR(s.distance - m.distance, depth, 1e-4) << "tau " << tau << " ray " << dir << " " << i << " " << j;
          EXPECT_NEAR(m.u, s.u, 1e-3f);
          EXPECT_NEAR(m.v, s.v, 1e-3f);
        }
    EXPECT_GT(hits, 400) << "tau " << tau;
    // Only rays grazing a hair's edge may differ by rounding.
    EXPECT_LE(onlyOne, hits / 100 + 2) << "tau " << tau;
    still.server.clear();
  }
  moving.server.clear();
  inst->frameEnd(&moving);
  fur->frameEnd(&moving);
  inst->renderEnd(&moving);
  fur->deleteRenderInstance(inst);
  fur->renderEnd(&moving);
}

// The end sample has fewer faces and vertices than the start: those hairs stand still.
TEST_F(FurRender, ATopologyChangeBetweenSamplesKeepsTheStartValues) {
  INode* big = ip.CreateObjectNode(grid(2, 2.0f));
  INode* small = ip.CreateObjectNode(grid(1, 2.0f));
  LUtils::StaticMeshInfo m0, m1;
  m0.update(big, big->EvalWorldState(0).obj, 0, &core, 1);
  m1.update(small, small->EvalWorldState(0).obj, 0, &core, 1);
  LUtils::StaticTransformedMesh s[2];
  LUtils::Matrix3 moved;
  moved.row[3] = Vector(0, 0, 5);
  s[0].init(LUtils::Matrix3(), &m0, LUtils::Matrix3(), nullptr, LUtils::Matrix3(), 0.0f);
  s[1].init(moved, &m1, moved, nullptr, moved, 1.0f);
  straightHairs(2);
  MovingFurPrimitive p;
  fur->getFurParams(p.params, 0);
  p.setup(nullptr, &s[0], &s[1], 0.0f, 1.0f, nullptr, nullptr, s);
  EXPECT_FALSE(p.box.isEmpty());
  RecordingServer server;
  EXPECT_EQ(p.expand(&server, 0), int64_t(8 * sizeof(LUtils::MovingFurFace)));
  for (int f = 0; f < 8; ++f) {
    const LUtils::MovingFurFace& face = p.faces[f];
    for (int k = 0; k < 3; ++k) {
      const int v = static_cast<int>(m0.mesh().faces[size_t(f)].v[k]);
      const bool kept = f >= 2 || v >= 4 || static_cast<int>(m1.mesh().faces[size_t(f)].v[k]) != v;
      if (kept) EXPECT_EQ(face.corners1[k], face.corners0[k]) << f << " " << k;
      else EXPECT_EQ(face.corners1[k], m1.vertex(v) + Vector(0, 0, 5)) << f << " " << k;
    }
  }
  // Deleted while expanded: the faces and strands go back without server calls.
  const int removed = server.removed;
  for (int f = 0; f < 8; ++f) p.faces[f].expand(&server, 0);
  EXPECT_EQ(server.removed, removed);
}

}  // namespace
