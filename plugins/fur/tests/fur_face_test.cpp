// Faces, strands and segment lines against a recording server and the fur primitive double:
// expansion and collapse, ids, reported bytes, boxes, hits and roots.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "plugins/fur/hair_geometry.h"
#include "plugins/fur/tests/fur_primitive_double.h"

using namespace LUtils;
using furtest::RecordingServer;

namespace furtest {
inline const void* knotRecordOfStrand(const StaticHairStrand& s) { return s.knots; }
inline const void* knotRecordOfStrand(const MovingHairStrand& s) { return s.knotBases; }
}  // namespace furtest


namespace {

furtest::Mesh oneTriangle() {
  furtest::Mesh m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  m.faces = {{0, 1, 2}};
  return m;
}

TestFurParams hairParams(int knots) {
  TestFurParams p;
  p.numKnots = knots;
  p.length = 0.5f;
  p.thickness = 0.01f;
  p.bend = 0.3f;
  p.taper = 0.5f;
  p.thicknessVar = 0.5f;
  p.directionVar = 0.3f;
  return p;
}

// What a strand is made of, for comparisons between expansions.
struct StrandImage {
  int id, firstSegmentId;
  std::vector<unsigned char> record;
  std::vector<int> segmentIds;
  bool operator==(const StrandImage& o) const {
    return id == o.id && firstSegmentId == o.firstSegmentId && record == o.record && segmentIds == o.segmentIds;
  }
};

template <class Face>
std::vector<StrandImage> imageOf(const Face& face, size_t recordBytes) {
  std::vector<StrandImage> out;
  for (auto* s = face.strands; s; s = s->next) {
    StrandImage im{s->id, s->firstSegmentId, {}, {}};
    const auto* rec = reinterpret_cast<const unsigned char*>(furtest::knotRecordOfStrand(*s));
    im.record.assign(rec, rec + recordBytes);
    for (auto* g = s->segments; g; g = g->next) im.segmentIds.push_back(g->id);
    out.push_back(im);
  }
  return out;
}

}  // namespace

TEST(FurFace, PooledObjectsHaveTheirElementSizes) {
  EXPECT_EQ(StaticHairSegmentLine::pool().elementSize(), 48);
  EXPECT_EQ(MovingHairSegmentLine::pool().elementSize(), 48);
  EXPECT_EQ(StaticHairStrand::pool().elementSize(), 104);
  EXPECT_LE(MovingHairStrand::pool().elementSize(), 144);
}

// Expand, expand every strand, collapse everything and expand again: the same strands with
// the same ids, knot records and list order, and nothing left in the pools or the allocator
// after the collapses. Hairs rejected by the density keep their ids unused.
template <class Fur>
void expandCollapseExpand(Fur& fur, size_t recordBytes) {
  RecordingServer server;
  fur.mapper.density = 0.6f;
  fur.setup();
  ASSERT_GT(fur.expandResource(nullptr, 0, &server), 0);
  auto& face = fur.faces()[0];
  const int n = fur.getNumKnots();
  std::vector<StrandImage> first;
  for (int round = 0; round < 3; ++round) {
    server.clear();
    const int64_t bytes = face.expandResource(nullptr, 0, &server);
    int strands = 0;
    for (auto* s = face.strands; s; s = s->next) {
      ++strands;
      EXPECT_EQ(s->expandResource(nullptr, 0, &server), 32 * (n - 1));
    }
    ASSERT_GT(strands, 5);
    ASSERT_LT(strands, face.hairCount);  // some hairs were rejected
    const int64_t perStrand = recordBytes == static_cast<size_t>(36 * n) ? 36 * n + 88 : 72 * n + 128;
    EXPECT_EQ(bytes, strands * perStrand);
    // Strands registered from the last accepted hair to the first, each segment line list
    // from the last knot pair to the first.
    int prevId = INT32_MAX;
    for (auto* s = face.strands; s; s = s->next) {
      EXPECT_LT(s->id, prevId);
      prevId = s->id;
      const int hair = s->id - face.firstId;
      EXPECT_GE(hair, 0);
      EXPECT_LT(hair, face.hairCount);
      int k = n - 2;
      for (auto* g = s->segments; g; g = g->next, --k) EXPECT_EQ(g->id, s->firstSegmentId + k);
      EXPECT_EQ(k, -1);
    }
    EXPECT_EQ(static_cast<int>(server.added.size()), strands + strands * (n - 1));
    const auto image = imageOf(face, recordBytes);
    if (round == 0) {
      first = image;
    } else {
      EXPECT_TRUE(image == first) << "round " << round;
    }
    EXPECT_EQ(fur.knots.liveRecords(), strands);
    // Children before owners, as the renderer does.
    int64_t freed = 0;
    for (auto* s = face.strands; s; s = s->next) freed += s->collapseResource(nullptr, 0, &server);
    EXPECT_EQ(freed, strands * 32 * (n - 1));
    EXPECT_EQ(face.collapseResource(nullptr, 0, &server), bytes);
    EXPECT_EQ(face.strands, nullptr);
    EXPECT_EQ(face.lastStrand, nullptr);
    EXPECT_EQ(fur.knots.liveRecords(), 0);
    EXPECT_EQ(furtest::hairPoolElementsInUse(), 0);
    EXPECT_EQ(face.collapseResource(nullptr, 0, &server), 0);  // nothing left to free
  }
  // Ids were reserved once: the face's fur primitive, then hair and segment ids together.
  EXPECT_EQ(server.reservations, 2);
  fur.collapseResource(nullptr, 0, &server);
}

TEST(FurFace, StaticExpandCollapseExpandIsIdentical) {
  furtest::StaticFurDouble fur(oneTriangle(), hairParams(5), 40);
  expandCollapseExpand(fur, 36 * 5);
}

TEST(FurFace, MovingExpandCollapseExpandIsIdentical) {
  furtest::MovingFurDouble fur(oneTriangle(), hairParams(5), 40, Vector(0.1f, 0.05f, 0.2f), 0.2f, 0.8f);
  expandCollapseExpand(fur, 72 * 5);
}

// A face that is collapsed while strands are still expanded collapses them first, so
// neither segment lines nor knot records are left behind.
TEST(FurFace, CollapseTakesDownExpandedStrands) {
  furtest::StaticFurDouble fur(oneTriangle(), hairParams(4), 10);
  RecordingServer server;
  fur.setup();
  fur.expandResource(nullptr, 0, &server);
  auto& face = fur.faces()[0];
  const int64_t faceBytes = face.expandResource(nullptr, 0, &server);
  StaticHairStrand* s = face.strands->next;
  const int64_t segBytes = s->expandResource(nullptr, 0, &server);
  std::vector<GenericPrimitive*> segments;
  for (auto* g = s->segments; g; g = g->next) segments.push_back(g);
  server.clear();
  EXPECT_EQ(face.collapseResource(nullptr, 0, &server), faceBytes + segBytes);
  // The strand was notified and its segment lines removed before the strand itself.
  ASSERT_GE(server.notified.size(), 2u);
  EXPECT_EQ(server.notified[0], static_cast<Resource*>(&face));
  EXPECT_EQ(server.notified[1], static_cast<Resource*>(s));
  EXPECT_EQ(server.removed.size(), 10u + 3u);
  EXPECT_EQ(server.removed[4], s);
  EXPECT_EQ(std::vector<GenericPrimitive*>(server.removed.begin() + 1, server.removed.begin() + 4), segments);
  EXPECT_EQ(furtest::hairPoolElementsInUse(), 0);
  EXPECT_EQ(fur.knots.liveRecords(), 0);
  fur.collapseResource(nullptr, 0, &server);
}

TEST(FurFace, EmptyAndRejectedFaces) {
  RecordingServer server;
  // No hairs: no ids, an empty box.
  furtest::StaticFurDouble none(oneTriangle(), hairParams(4), 0);
  none.setup();
  none.expandResource(nullptr, 0, &server);
  const int before = server.nextId;
  EXPECT_EQ(none.faces()[0].expandResource(nullptr, 0, &server), 0);
  EXPECT_EQ(server.nextId, before);
  StaticBox box;
  none.faces()[0].getBBox(box);
  EXPECT_TRUE(box.isEmpty());
  EXPECT_EQ(box.min[0], 1e20f);
  EXPECT_EQ(box.max[2], -1e20f);
  // Every hair rejected: no strands, 0 bytes, the ids stay reserved.
  furtest::StaticFurDouble rejected(oneTriangle(), hairParams(4), 7);
  rejected.mapper.density = 0.0f;
  rejected.setup();
  rejected.expandResource(nullptr, 0, &server);
  auto& face = rejected.faces()[0];
  EXPECT_EQ(face.expandResource(nullptr, 0, &server), 0);
  EXPECT_EQ(face.strands, nullptr);
  EXPECT_NE(face.firstId, -1);
  EXPECT_EQ(server.nextId - face.firstId, 7 * 4);  // hair ids and the segment ids after them
  // A degenerate triangle grows nothing.
  furtest::Mesh flat = oneTriangle();
  flat.vertices[2] = flat.vertices[1];
  furtest::StaticFurDouble degenerate(flat, hairParams(4), 5);
  degenerate.setup();
  degenerate.expandResource(nullptr, 0, &server);
  EXPECT_EQ(degenerate.faces()[0].expandResource(nullptr, 0, &server), 0);
  for (auto* f : {&none, &rejected, &degenerate}) f->collapseResource(nullptr, 0, &server);
}

// An infinite length or thickness from a map grows no strand, so nothing infinite reaches the
// boxes the renderer is given: the face and fur boxes stay empty and expansion builds nothing.
TEST(FurFace, InfiniteMapAnswersReachNoBox) {
  const float inf = std::numeric_limits<float>::infinity();
  RecordingServer server;
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "length" : "thickness");
    furtest::StaticFurDouble still(oneTriangle(), hairParams(4), 12);
    furtest::MovingFurDouble moving(oneTriangle(), hairParams(4), 12, Vector(0.1f, 0.0f, 0.2f));
    for (TestHairMapper* m : {&still.mapper, &moving.mapper})
      (which == 0 ? m->lengthMult : m->thicknessMult) = inf;
    still.setup();
    moving.setup();
    StaticBox box;
    still.getBBox(box);
    EXPECT_TRUE(box.isEmpty());
    MovingBox movingBox;
    moving.getBBox(movingBox);
    EXPECT_TRUE(movingBox.isEmpty());
    still.expandResource(nullptr, 0, &server);
    moving.expandResource(nullptr, 0, &server);
    EXPECT_EQ(still.faces()[0].expandResource(nullptr, 0, &server), 0);
    EXPECT_EQ(moving.faces()[0].expandResource(nullptr, 0, &server), 0);
    StaticBox left, right;
    still.faces()[0].splitBBox(0, 0.5f, left, right);
    EXPECT_EQ(left.min[1], 1e20f);
    EXPECT_EQ(right.max[1], -1e20f);
    still.collapseResource(nullptr, 0, &server);
    moving.collapseResource(nullptr, 0, &server);
  }
}

// The strand of hair i has id firstId + i, so the root found for a hit is that hair's root.
// Boxes of faces and strands hold every segment line's box; split boxes of a strand are the
// union of its segment lines' split boxes.
TEST(FurFace, IdsRootsAndNestedBoxes) {
  furtest::StaticFurDouble fur(oneTriangle(), hairParams(6), 30);
  fur.mapper.density = 0.5f;
  RecordingServer server;
  fur.setup();
  fur.expandResource(nullptr, 0, &server);
  auto& face = fur.faces()[0];
  face.expandResource(nullptr, 0, &server);
  StaticBox faceBox, furBox;
  face.getBBox(faceBox);
  fur.getBBox(furBox);
  std::mt19937 rng(1);
  for (auto* s = face.strands; s; s = s->next) {
    s->expandResource(nullptr, 0, &server);
    const int hair = s->id - face.firstId;
    // The root of that hair is the strand's first knot.
    const Vector w = randomFacePoint(fur, fur.mapper, 0, hair);
    const Vector root = face.corners[0] * w.x + face.corners[1] * w.y + face.corners[2] * w.z;
    EXPECT_EQ(root, s->knots[0]);
    StaticBox strandBox;
    s->getBBox(strandBox);
    for (auto* g = s->segments; g; g = g->next) {
      StaticBox segBox;
      g->getBBox(segBox);
      for (int a = 0; a < 3; ++a) {
        EXPECT_GE(segBox.min[a], strandBox.min[a]);
        EXPECT_LE(segBox.max[a], strandBox.max[a]);
        EXPECT_GE(segBox.min[a], faceBox.min[a]);
        EXPECT_LE(segBox.max[a], faceBox.max[a]);
        EXPECT_GE(segBox.min[a], furBox.min[a]);
        EXPECT_LE(segBox.max[a], furBox.max[a]);
      }
      // A ray through the middle of the segment hits it and finds this hair's root.
      RayHitRecord ray;
      const Vector mid = g->axisPoint(0.4f);
      ray.direction = Vector(0.3f, -0.2f, -1.0f);
      ray.origin = mid - ray.direction * 3.0f;
      ASSERT_TRUE(g->intersect(ray));
      EXPECT_EQ(ray.hitPrimitive, g);
      EXPECT_EQ(ray.hitId, g->id);
      float v = -1;
      EXPECT_EQ(face.hitRootPoint(ray, &v), w);
      EXPECT_EQ(v, ray.v);
      ShadeRecord rec;
      g->fillShadeRecord(ray, rec);  // handed up to the fur primitive
      EXPECT_EQ(rec.hitPrimitive, g);
      EXPECT_EQ(rec.faceIndex, 0);
      EXPECT_EQ(rec.bary, w);
      RayPacket packet;
      packet.set(3, ray);
      packet.index = 3;
      EXPECT_EQ(face.hitRootPoint(packet, &v), w);
      // The face and the strand hand normals to the leaf.
      EXPECT_EQ(face.getNormal(ray), g->getNormal(ray));
      EXPECT_EQ(s->getGNormal(ray), g->getGNormal(ray));
      EXPECT_EQ(fur.getNormal(packet), g->getGNormal(packet));
    }
    const int axis = hair % 3;
    const float pos = (strandBox.min[axis] + strandBox.max[axis]) * 0.5f;
    StaticBox l, r, ul, ur;
    s->splitBBox(axis, pos, l, r);
    for (auto* g = s->segments; g; g = g->next) {
      StaticBox gl, gr;
      g->splitBBox(axis, pos, gl, gr);
      if (!gl.isEmpty()) ul.add(gl);
      if (!gr.isEmpty()) ur.add(gr);
    }
    ul.max[axis] = pos;
    ur.min[axis] = pos;
    EXPECT_EQ(l, ul);
    EXPECT_EQ(r, ur);
    // An axis no box has gives the whole box to both halves.
    s->splitBBox(5, pos, l, r);
    EXPECT_EQ(l, strandBox);
    EXPECT_EQ(r, strandBox);
  }
  EXPECT_EQ(face.getPrimitiveType(), 0);
  EXPECT_EQ(face.strands->getPrimitiveType(), 0);
  EXPECT_EQ(face.strands->segments->getPrimitiveType(), 2336);
  EXPECT_EQ(face.strands->segments->isExpandable(), 0);
  EXPECT_EQ(face.strands->segments->getW(1.0f), 5.0f / 6.0f);
  // Children before owners.
  for (auto* s = face.strands; s; s = s->next) s->collapseResource(nullptr, 0, &server);
  face.collapseResource(nullptr, 0, &server);
  fur.collapseResource(nullptr, 0, &server);
  EXPECT_EQ(furtest::hairPoolElementsInUse(), 0);
}

// A moving hair hit at the ray's time is hit where the static hair placed at that time is,
// at the same u and v, and in front of it by no more than the hair's half-width. Boxes at
// the ray's time hold the hair.
TEST(FurFace, MovingHairMatchesTheStaticHairAtTheRaysTime) {
  TestFurParams p = hairParams(5);
  furtest::MovingFurDouble fur(oneTriangle(), p, 20, Vector(0.3f, -0.1f, 0.2f), 0.0f, 1.0f);
  RecordingServer server;
  fur.setup();
  fur.expandResource(nullptr, 0, &server);
  auto& face = fur.faces()[0];
  face.expandResource(nullptr, 0, &server);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  int hits = 0;
  const int n = fur.getNumKnots();
  for (auto* s = face.strands; s; s = s->next) {
    s->expandResource(nullptr, 0, &server);
    MovingBox strandBox;
    s->getBBox(strandBox);
    EXPECT_EQ(strandBox.time[0], 0.0f);
    EXPECT_EQ(strandBox.time[1], 1.0f);
    for (int trial = 0; trial < 20; ++trial) {
      const float tau = uni(rng);
      // The static hair at tau.
      std::vector<Vector> k(n), a(n), b(n);
      for (int i = 0; i < n; ++i) s->knotAt(i, tau, k[i], a[i], b[i]);
      StaticHairStrand frozen(nullptr, s->id, nullptr, k.data(), a.data(), b.data(), s->firstSegmentId);
      const StaticBox atTau = strandBox.at(tau);
      for (int i = 0; i < n; ++i)
        for (int sa = -1; sa <= 1; sa += 2)
          for (int sb = -1; sb <= 1; sb += 2)
            EXPECT_TRUE(hairgeom::contains(atTau, k[i] + a[i] * static_cast<float>(sa) + b[i] * static_cast<float>(sb), 1e-5f));
      for (auto* g = s->segments; g; g = g->next) {
        const int ki = g->knotIndex();
        StaticHairSegmentLine still(&frozen, g->id);
        RayHitRecord ray;
        ray.time = tau;
        ray.direction = Vector(uni(rng) - 0.5f, uni(rng) - 0.5f, -1.0f);
        const Vector target = hairgeom::axisPoint(k[ki], k[ki + 1], 0.1f + 0.8f * uni(rng)) +
                              a[ki] * (1.6f * uni(rng) - 0.8f);
        ray.origin = target - ray.direction * 2.0f;
        RayHitRecord r2 = ray;
        const bool mh = g->intersect(ray) != 0;
        const bool sh = still.intersect(r2) != 0;
        if (!mh && !sh) continue;
        ASSERT_EQ(mh, sh);
        ++hits;
        EXPECT_EQ(ray.u, r2.u);
        EXPECT_EQ(ray.v, r2.v);
        const float hw = std::sqrt((LUtils::lengthSquared(a[ki]) + LUtils::lengthSquared(b[ki])) * 0.5f);
        EXPECT_LE(ray.distance, r2.distance + 1e-6);
        EXPECT_GE(ray.distance, r2.distance - hw / LUtils::length(ray.direction) - 1e-6);
        const Vector at = g->axisPoint(ray.v, tau);
        const Vector expect = still.axisPoint(ray.v);
        EXPECT_NEAR(at.x, expect.x, 1e-5f);
      }
    }
    // Outside the strand's interval nothing is hit.
    RayHitRecord late;
    late.time = 1.5f;
    late.direction = Vector(0, 0, -1);
    late.origin = s->segments->axisPoint(0.5f, 1.5f) + Vector(0, 0, 2);
    EXPECT_EQ(s->segments->intersect(late), 0);
    // A ray that skips the segment's id never hits it.
    RayHitRecord skip;
    skip.time = 0.5f;
    skip.direction = Vector(0, 0, -1);
    skip.origin = s->segments->axisPoint(0.5f, 0.5f) + Vector(0, 0, 2);
    skip.skipId = s->segments->id;
    EXPECT_EQ(s->segments->intersect(skip), 0);
  }
  EXPECT_GT(hits, 200);
  EXPECT_EQ(face.strands->segments->getPrimitiveType(), 4128);
  // Corners at the sample times and beyond.
  Vector c[3];
  face.cornersAt(0.0f, c);
  EXPECT_EQ(c[1], face.corners0[1]);
  face.cornersAt(1.0f, c);
  EXPECT_EQ(c[1], face.corners1[1]);
  face.cornersAt(2.0f, c);
  EXPECT_NEAR(c[1].x, 1.6f, 1e-6f);
  for (auto* s = face.strands; s; s = s->next) s->collapseResource(nullptr, 0, &server);
  face.collapseResource(nullptr, 0, &server);
  fur.collapseResource(nullptr, 0, &server);
  EXPECT_EQ(furtest::hairPoolElementsInUse(), 0);
}

// A hair that exists at one sample and not at the other gets no strand; a strand that does
// not move has a velocity box of the single point at the origin.
TEST(FurFace, MovingFaceSamples) {
  furtest::Mesh m = oneTriangle();
  TestFurParams p = hairParams(3);
  furtest::MovingFurDouble fur(m, p, 6, Vector(), 0.0f, 1.0f);
  RecordingServer server;
  fur.setup();
  fur.expandResource(nullptr, 0, &server);
  auto& face = fur.faces()[0];
  face.expandResource(nullptr, 0, &server);
  ASSERT_NE(face.strands, nullptr);
  MovingBox b;
  face.strands->getBBox(b);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(b.half[1].min[a], 0.0f);
    EXPECT_EQ(b.half[1].max[a], 0.0f);
  }
  for (auto* s = face.strands; s; s = s->next) s->collapseResource(nullptr, 0, &server);
  face.collapseResource(nullptr, 0, &server);
  // Degenerate at time 1: every hair is rejected there.
  Vector c0[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, c1[3] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}};
  Vector nrm[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  face.init(6, c0, c1, nrm, nrm, 0.0f, 1.0f, &fur, face.id);
  EXPECT_EQ(face.expandResource(nullptr, 0, &server), 0);
  face.getBBox(b);
  EXPECT_TRUE(b.isEmpty());
  fur.collapseResource(nullptr, 0, &server);
}

// Knot records of an odd knot count are only 4-byte aligned; the free list still works (the
// sanitizer build checks the alignment of every access).
TEST(FurFace, KnotRecordsOfOddKnotCounts) {
  furtest::KnotAllocator alloc;
  EXPECT_EQ(alloc.alloc(), nullptr);  // not set up
  alloc.setup(36 * 5, 1000);
  std::vector<void*> recs;
  for (int i = 0; i < 1001; ++i) recs.push_back(alloc.alloc());
  EXPECT_EQ(alloc.blocks(), 2);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(recs[1]) % 8, 4u);
  alloc.free(recs[1]);
  alloc.free(recs[3]);
  EXPECT_EQ(alloc.alloc(), recs[3]);
  EXPECT_EQ(alloc.alloc(), recs[1]);
  EXPECT_EQ(alloc.liveRecords(), 1001);
  alloc.releaseAll();
  EXPECT_EQ(alloc.liveRecords(), 0);
}
