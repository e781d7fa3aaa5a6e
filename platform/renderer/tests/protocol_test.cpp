// Base bodies of the dynamic primitive protocol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/renderer/geometry_server.h"
#include "platform/renderer/ray_caster.h"
#include "platform/renderer/tests/mock_primitives.h"

using LUtils::RayHitRecord;
using LUtils::ShadeRecord;
using LUtils::StaticBox;
using LUtils::Vector;

namespace {

// The top of a hierarchy: fills the shade record itself.
class Top final : public LUtils::DynamicPrimitive<StaticBox> {
 public:
  // Starts with id -1; expand reserves one id on its first call and reuses it afterwards.
  mock::Sphere leaf;
  int isExpandable() const override { return 1; }
  // The box equals the sphere's, so the server has to expand Top to find any hit.
  void getBBox(StaticBox& b) const override { leaf.getBBox(b); }
  int getBoxFlag() const override { return 1; }
  void splitBBox(int axis, float pos, StaticBox& l, StaticBox& r) const override {
    leaf.splitBBox(axis, pos, l, r);
  }
  int64_t expand(LUtils::DynamicGeometryServer* s, int thread) override {
    if (leaf.id < 0) leaf.id = s->reservePrimitiveIds(1);
    s->addChildPrimitive(thread, &leaf, this, leaf.id);
    // The 40 bytes expand reports are matched by the 40 collapse reports.
    return 40;
  }
  int64_t collapse(LUtils::DynamicGeometryServer* s, int thread) override {
    s->removeChildPrimitive(thread, &leaf);
    return 40;
  }
  void fillShadeRecord(const RayHitRecord& hit, ShadeRecord& rec) const override {
    rec.hitPrimitive = hit.hitPrimitive;
    rec.hitId = hit.hitId;
    rec.distance = hit.distance;
    // For the test ray, (0,0,-5) + (0,0,1) * 4 gives (0,0,-1), the sphere's near side.
    rec.hitPoint = hit.origin + hit.direction * static_cast<float>(hit.distance);
    rec.gNormal = hit.hitPrimitive->getGNormal(hit);
    rec.normal = hit.hitPrimitive->getNormal(hit);
    ++filled;
  }
  void fillShadeRecord(const LUtils::RayPacket& p, ShadeRecord& rec) const override {
    rec.hitPrimitive = p.hitPrimitive[p.index];
    rec.hitId = p.hitId[p.index];
    ++filled;
  }
  // mutable because fillShadeRecord is const; counts the calls that reach Top.
  mutable int filled = 0;
};

TEST(Protocol, ShadeRecordsClimbTheOwnerChainAndNormalsDefault) {
  Top top;
  top.leaf.centre = Vector(0, 0, 0);
  top.leaf.radius = 1.0f;
  lrender::GeometryServer server;
  // Registered as a static primitive with id 0, using the key the server hands out.
  server.addStaticPrimitive(&top, 0, server.registrationKey());
  RayHitRecord ray;
  ray.origin = Vector(0, 0, -5);
  ray.direction = Vector(0, 0, 1);
  // The first trace expands Top and then hits the leaf sphere.
  ASSERT_TRUE(server.trace(ray, 0));
  EXPECT_EQ(ray.hitPrimitive, &top.leaf);
  // The quadratic roots are 4 and 6; the nearer one is kept.
  EXPECT_DOUBLE_EQ(ray.distance, 4.0);
  // The server made the top the leaf's owner; the leaf's base body hands the call up.
  EXPECT_EQ(top.leaf.getOwner(), &top);
  ShadeRecord rec;
  ray.hitPrimitive->fillShadeRecord(ray, rec);
  EXPECT_EQ(top.filled, 1);
  EXPECT_EQ(rec.hitPrimitive, &top.leaf);
  EXPECT_EQ(rec.hitId, top.leaf.id);
  EXPECT_EQ(rec.hitPoint, Vector(0, 0, -1));
  // The sphere supplies no normals: zero vectors, and getNormal answers getGNormal.
  EXPECT_EQ(rec.gNormal, Vector());
  EXPECT_EQ(rec.normal, Vector());
  LUtils::RayPacket packet;
  // Filling slot 3 makes the packet four rays long.
  packet.set(3, ray);
  packet.index = 3;
  EXPECT_EQ(packet.count, 4);
  ray.hitPrimitive->fillShadeRecord(packet, rec);
  EXPECT_EQ(top.filled, 2);
  EXPECT_EQ(ray.hitPrimitive->getNormal(packet), Vector());
  EXPECT_EQ(ray.hitPrimitive->getId(), top.leaf.id);
  // Top keeps the base getId, which answers -1.
  EXPECT_EQ(top.getId(), -1);
  EXPECT_EQ(top.getPrimitiveType(), 0);
  EXPECT_EQ(top.leaf.isExpandable(), 0);
  EXPECT_EQ(top.leaf.getMemUsage(), 0);

  // The caster shades hits when asked.
  lrender::TraceOptions opt;
  opt.shade = true;
  lrender::PinholeCamera cam;
  cam.position = Vector(0, -6, 0);
  cam.target = Vector(0, 0, 0);
  cam.width = cam.height = 16;
  // A 16 x 16 image from (0, -6, 0) looking at the origin, where the unit sphere covers part of
  // the view.
  const auto r = lrender::RayCaster(server).traceCamera(cam, opt);
  EXPECT_GT(r.hits, 0);
  // Each hit is shaded exactly once, through the leaf up to Top.
  EXPECT_EQ(top.filled, 2 + r.hits);
  // Top expanded once, so the reported bytes equal its 40.
  EXPECT_EQ(r.server.reportedBytes, 40);
  server.clear();
  // clear collapses Top, whose 40 bytes cancel the 40 from expand.
  EXPECT_EQ(server.stats().reportedBytes, 0);
  EXPECT_EQ(server.stats().protocolErrors, 0);
}

}  // namespace
