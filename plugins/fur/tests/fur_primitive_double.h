// Test doubles for the fur primitive that owns faces: a knot-record allocator, a small
// static and moving fur primitive over a triangle mesh (one face primitive per mesh face,
// a fixed hair count per face, the strand generator of the fur), an icosphere mesh, and a
// geometry server that only records the calls made to it.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "plugins/fur/block_pool.h"
#include "plugins/fur/fur_face.h"
#include "plugins/fur/tests/generator_fixture.h"

namespace furtest {

using LUtils::Vector;

// Knot records handed out from blocks of `perBlock` records, with a last-in first-out free
// list. A freed record links to the next through its first 8 bytes; records are only 4-byte
// aligned when the knot count is odd, so the link is read and written with memcpy.
class KnotAllocator {
 public:
  // Frees every block, so any record still held by a caller is invalid once the allocator is
  // destroyed.
  ~KnotAllocator() { releaseAll(); }

  // Releases everything first, so records from an earlier setup must not be used afterwards. A
  // record must hold at least a pointer, because `free` writes the free-list link into its first
  // bytes.
  void setup(int recordBytes, int recordsPerBlock) {
    releaseAll();
    recordSize_ = recordBytes;
    perBlock_ = recordsPerBlock;
  }

  // Before setup the record size is 0, so this returns nullptr and does not count a live record.
  // Otherwise it takes the most recently freed record first, then carves the next slot from the
  // newest block.
  void* alloc() {
    if (recordSize_ <= 0) return nullptr;
    ++live_;
    if (freeList_) {
      unsigned char* r = freeList_;
      std::memcpy(&freeList_, r, sizeof(freeList_));
      return r;
    }
    // A new block starts when there is none or the newest is full. With 1000 records per block,
    // the 1001st allocation (with nothing freed) mallocs the second block. Older blocks are never
    // searched for space, since their freed records are reached through the free list.
    if (!newest_ || newest_->used == perBlock_) {
      // One malloc holds the header followed directly by `perBlock_` records.
      auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + static_cast<size_t>(recordSize_) * perBlock_));
      if (!b) {
        // Undoes the count taken above, so a failed allocation leaves `liveRecords()` unchanged.
        --live_;
        return nullptr;
      }
      b->older = newest_;
      b->used = 0;
      newest_ = b;
      ++blocks_;
    }
    // Records start right after the header. With 180-byte records and `used` = 2, the record lies
    // 360 bytes past the header.
    unsigned char* r = reinterpret_cast<unsigned char*>(newest_ + 1) + static_cast<size_t>(recordSize_) * newest_->used;
    ++newest_->used;
    return r;
  }

  // Null is ignored. The record's first bytes are overwritten by the old list head, so its
  // contents are lost. Nothing checks that the record came from this allocator or was not already
  // freed.
  void free(void* record) {
    if (!record) return;
    --live_;
    std::memcpy(record, &freeList_, sizeof(freeList_));
    freeList_ = static_cast<unsigned char*>(record);
  }

  // Walks the `older` links from newest to oldest. The record size and per-block count are kept,
  // so `alloc` works again without another setup.
  void releaseAll() {
    while (newest_) {
      Block* older = newest_->older;
      std::free(newest_);
      newest_ = older;
    }
    freeList_ = nullptr;
    live_ = 0;
    blocks_ = 0;
  }

  // Count of `alloc` calls minus `free` calls since the last release; it returns to zero when
  // every record has been given back.
  int64_t liveRecords() const { return live_; }
  int blocks() const { return blocks_; }
  int recordSize() const { return recordSize_; }

 private:
  struct Block {
    Block* older;
    int64_t used;  // the header takes 16 bytes
  };
  int recordSize_ = 0;
  int perBlock_ = 1000;
  Block* newest_ = nullptr;
  unsigned char* freeList_ = nullptr;
  int64_t live_ = 0;
  int blocks_ = 0;
};

// `vertices` and `normals` are parallel arrays, and each face entry indexes both.
struct Mesh {
  std::vector<Vector> vertices;
  std::vector<Vector> normals;  // per vertex
  std::vector<std::array<int, 3>> faces;
};

// An icosphere of 20 * 4^subdivisions faces.
inline Mesh icosphere(int subdivisions, float radius, Vector center = Vector()) {
  // The golden ratio; the twelve points below are the corners of an icosahedron before
  // normalisation.
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  std::vector<Vector> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                           {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11},
                                       {1, 5, 9}, {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                       {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8}, {3, 8, 9},
                                       {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
  // Normalises each corner onto the unit sphere, so unit positions double as outward normals.
  for (Vector& p : v) p = p / LUtils::length(p);
  for (int s = 0; s < subdivisions; ++s) {
    // Midpoints are keyed on the ordered vertex pair, so the two triangles sharing an edge get the
    // same new vertex. One subdivision turns 12 vertices and 30 edges into 42 vertices.
    std::map<std::pair<int, int>, int> mids;
    auto mid = [&](int a, int b) {
      const auto key = std::make_pair(std::min(a, b), std::max(a, b));
      auto it = mids.find(key);
      if (it != mids.end()) return it->second;
      Vector m = (v[a] + v[b]) * 0.5f;
      // The midpoint is pushed back out to the unit sphere before it is stored.
      v.push_back(m / LUtils::length(m));
      mids[key] = static_cast<int>(v.size()) - 1;
      return static_cast<int>(v.size()) - 1;
    };
    std::vector<std::array<int, 3>> next;
    for (const auto& tri : f) {
      const int a = mid(tri[0], tri[1]), b = mid(tri[1], tri[2]), c = mid(tri[2], tri[0]);
      // Each triangle becomes three corner triangles plus the middle one, all kept in the winding
      // order of the parent.
      next.push_back({tri[0], a, c});
      next.push_back({tri[1], b, a});
      next.push_back({tri[2], c, b});
      next.push_back({a, b, c});
    }
    f.swap(next);
  }
  Mesh m;
  for (const Vector& p : v) {
    m.vertices.push_back(center + p * radius);
    // Normals are the unit positions taken before scaling and offset, so they stay outward for any
    // positive radius.
    m.normals.push_back(p);
  }
  m.faces = f;
  return m;
}

// Elements a pool has handed out and not taken back.
inline int64_t poolElementsInUse(const FixedBlockPool& pool) {
  int64_t used = 0;
  // Sums `used` over the whole chunk chain.
  for (const FixedBlockChunk* c = pool.firstChunk(); c; c = c->next) used += c->used;
  return used;
}

// Sum of the static and moving strand and segment-line pools, for tests that compare counts before
// and after a primitive's work.
inline int64_t hairPoolElementsInUse() {
  return poolElementsInUse(LUtils::StaticHairStrand::pool()) +
         poolElementsInUse(LUtils::MovingHairStrand::pool()) +
         poolElementsInUse(LUtils::StaticHairSegmentLine::pool()) +
         poolElementsInUse(LUtils::MovingHairSegmentLine::pool());
}

// The part of a fur primitive that both box types share: parameters, mapper, knot records,
// the mesh and one face primitive per mesh face.
template <class Derived, class Generator, class Face, class Box>
class FurPrimitiveDouble : public Generator {
 public:
  using Vector = LUtils::Vector;

  // The mesh is copied. `gen_` keeps a pointer to the `mapper` member, which is declared earlier
  // and so is already constructed here.
  FurPrimitiveDouble(const Mesh& mesh, const TestFurParams& params, int hairsPerFace)
      : mesh_(mesh), hairsPerFace_(hairsPerFace), gen_(mapper, params) {}

  TestHairMapper mapper;
  KnotAllocator knots;

  // Changes reach strands generated later. The knot record size is fixed at `setup`, so changing
  // `numKnots` needs another `setup`.
  TestFurParams& params() { return gen_.p; }
  int firstId() const { return firstId_; }
  Face* faces() const { return faces_.get(); }
  // Zero before the first expand and after a collapse, otherwise the mesh's face count.
  int faceCount() const { return faces_ ? static_cast<int>(mesh_.faces.size()) : 0; }
  const Mesh& mesh() const { return mesh_; }

  // HairGenerator
  int getNumSides() const override { return 4; }
  int getNumKnots() const override { return gen_.getNumKnots(); }
  void getSideTables(const float** c, const float** s) const override { gen_.getSideTables(c, s); }
  float getThickness() const override { return gen_.getThickness(); }
  Vector getGravity() const override { return gen_.getGravity(); }
  float getLength() const override { return gen_.getLength(); }
  float getBend() const override { return gen_.getBend(); }
  float getTaper() const override { return gen_.getTaper(); }
  float getLengthVar() const override { return gen_.getLengthVar(); }
  float getDirectionVar() const override { return gen_.getDirectionVar(); }
  float getThicknessVar() const override { return gen_.getThicknessVar(); }
  float getGravityVar() const override { return gen_.getGravityVar(); }
  int getFlatNormals() const override { return gen_.getFlatNormals(); }
  // The face arrives as a global primitive id and is turned into a mesh-local index. With
  // `firstId_` = 100, id 103 becomes face 3, so the generator and mapper only see 0..n-1.
  bool generateStrand(int face, int hair, const Vector corners[3], const Vector normals[3],
                      Vector* k, Vector* a, Vector* b) const override {
    return gen_.generateStrand(face - firstId_, hair, corners, normals, k, a, b);
  }
  Vector getRandomPoint(int face, int hair) const override {
    return gen_.getRandomPoint(face - firstId_, hair);
  }

  // The size argument is ignored; every record has the size chosen at `setup`.
  void* allocKnotData(int) override { return knots.alloc(); }
  void freeKnotData(void* record, int) override { knots.free(record); }

  // DynamicPrimitive
  int isExpandable() const override { return 1; }
  int getBoxFlag() const override { return 1; }
  // Returns the bounds gathered by `setup`; before setup it is whatever `box_` was
  // default-constructed as.
  void getBBox(Box& box) const override { box = box_; }
  void splitBBox(int axis, float position, Box& left, Box& right) const override {
    box_.split(axis, position, left, right);
  }
  // Normals come from the leaf primitive that was hit; with no hit the result is the zero vector.
  Vector getGNormal(const LUtils::RayHitRecord& hit) const override {
    return hit.hitPrimitive ? hit.hitPrimitive->getGNormal(hit) : Vector();
  }
  Vector getNormal(const LUtils::RayHitRecord& hit) const override {
    return hit.hitPrimitive ? hit.hitPrimitive->getNormal(hit) : Vector();
  }
  Vector getGNormal(const LUtils::RayPacket& p) const override {
    const auto* h = p.hitPrimitive[p.index];
    return h ? h->getGNormal(p) : Vector();
  }
  Vector getNormal(const LUtils::RayPacket& p) const override {
    const auto* h = p.hitPrimitive[p.index];
    return h ? h->getNormal(p) : Vector();
  }

  int64_t expand(LUtils::DynamicGeometryServer* server, int) override;

  // Removes each face from the server, drops the face array and every knot record, and reports the
  // same byte count that `expand` returned. `firstId_` is kept, so the next expand reuses the same
  // ids.
  int64_t collapse(LUtils::DynamicGeometryServer* server, int threadIndex) override {
    if (!faces_) return 0;
    const int n = static_cast<int>(mesh_.faces.size());
    for (int i = 0; i < n; ++i) server->removeChildPrimitive(threadIndex, &faces_[i]);
    faces_.reset();
    knots.releaseAll();
    return static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(Face));
  }

 protected:
  Mesh mesh_;
  int hairsPerFace_;
  TestHairGenerator gen_;
  std::unique_ptr<Face[]> faces_;
  Box box_;
  // -1 means no ids are reserved yet.
  int firstId_ = -1;
};

template <class Derived, class Generator, class Face, class Box>
int64_t FurPrimitiveDouble<Derived, Generator, Face, Box>::expand(LUtils::DynamicGeometryServer* server,
                                                         int threadIndex) {
  const int n = static_cast<int>(mesh_.faces.size());
  // Ids are reserved only on the first expand after `setup`. This must come before `buildFace`,
  // which stamps each face with `firstId_ + i`.
  if (firstId_ == -1) firstId_ = server->reservePrimitiveIds(n);
  faces_.reset(new Face[n]);
  for (int i = 0; i < n; ++i) {
    // The derived class builds face `i`, which receives id `firstId_ + i`. With 20 faces and a
    // first id of 100, the ids run 100 to 119.
    static_cast<Derived*>(this)->buildFace(i, faces_[i]);
    server->addChildPrimitive(threadIndex, &faces_[i], this, firstId_ + i);
  }
  // The reported memory is the face array alone: n times the face size.
  return static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(Face));
}

// Fills the shade record the way the fur primitive does: the leaf that was hit, the face's
// index and corners, and the root of the hit hair.
template <class Face, class Segment, class Query>
void fillShade(const Face* faces, int firstId, int faceCount, const Query& q,
               const LUtils::GenericPrimitive* hit, LUtils::ShadeRecord& rec) {
  // `hitPrimitive` is set even when nothing was hit; on a miss every other field is left
  // unchanged.
  rec.hitPrimitive = hit;
  if (!hit) return;
  // The hit leaf is taken to be a segment line of this fur kind; the cast is unchecked.
  const auto* seg = static_cast<const Segment*>(hit);
  const Face* face = seg->strand->face;
  // With `firstId` 100 and face id 107, the index is 7. It is accepted only if 7 is below
  // `faceCount` and the face is `&faces[7]`, which rejects faces of another primitive or a
  // replaced array.
  const int index = face->id - firstId;
  if (index < 0 || index >= faceCount || face != &faces[index]) return;
  rec.faceIndex = index;
  // Writes the hit hair's root into `rec.v` and stores the barycentric coordinates it returns.
  rec.bary = face->hitRootPoint(q, &rec.v);
}

class StaticFurDouble final
    : public FurPrimitiveDouble<StaticFurDouble, LUtils::StaticHairGenerator, LUtils::StaticFurFace,
                                LUtils::StaticBox> {
 public:
  StaticFurDouble(const Mesh& mesh, const TestFurParams& params, int hairsPerFace)
      : FurPrimitiveDouble(mesh, params, hairsPerFace) {}

  // Bounds every face and sets up the knot records; ids are reserved anew at the next expand.
  void setup() {
    // Resets the ids, so the next expand reserves a fresh block. The scratch faces built below
    // carry ids from -1 upward and are only used for their bounds.
    firstId_ = -1;
    box_.init();
    LUtils::StaticFurFace scratch;
    for (size_t i = 0; i < mesh_.faces.size(); ++i) {
      buildFace(static_cast<int>(i), scratch);
      LUtils::StaticBox b;
      scratch.getBBox(b);
      // Faces with empty bounds add nothing to the primitive's box.
      if (!b.isEmpty()) box_.add(b);
    }
    // The record size scales with the knot count: the default 5 knots give 180-byte records.
    knots.setup(36 * getNumKnots(), 1000);
  }

  // Called both by `setup` on a scratch face and by `expand` on the real array; corners and
  // normals are looked up through the face's vertex indices.
  void buildFace(int i, LUtils::StaticFurFace& face) {
    Vector c[3], nrm[3];
    for (int k = 0; k < 3; ++k) {
      c[k] = mesh_.vertices[mesh_.faces[i][k]];
      nrm[k] = mesh_.normals[mesh_.faces[i][k]];
    }
    face.init(hairsPerFace_, c, nrm, this, firstId_ + i);
  }

  // Both overloads pass the leaf that was hit (the record's or the packet's current ray) to
  // `fillShade`.
  void fillShadeRecord(const LUtils::RayHitRecord& hit, LUtils::ShadeRecord& rec) const override {
    fillShade<LUtils::StaticFurFace, LUtils::StaticHairSegmentLine>(faces_.get(), firstId_, faceCount(),
                                                                     hit, hit.hitPrimitive, rec);
  }
  void fillShadeRecord(const LUtils::RayPacket& p, LUtils::ShadeRecord& rec) const override {
    fillShade<LUtils::StaticFurFace, LUtils::StaticHairSegmentLine>(faces_.get(), firstId_, faceCount(),
                                                                     p, p.hitPrimitive[p.index], rec);
  }
};

// Moving fur: the mesh at time 0 and, at time 1, the same mesh displaced by `motion`.
class MovingFurDouble final
    : public FurPrimitiveDouble<MovingFurDouble, LUtils::MovingHairGenerator, LUtils::MovingFurFace,
                                LUtils::MovingBox> {
 public:
  // `t0` and `t1` default to 0 and 1, the times of the unmoved and moved mesh.
  MovingFurDouble(const Mesh& mesh, const TestFurParams& params, int hairsPerFace, Vector motion,
                  float t0 = 0.0f, float t1 = 1.0f)
      : FurPrimitiveDouble(mesh, params, hairsPerFace), motion_(motion), t0_(t0), t1_(t1) {}

  void setup() {
    firstId_ = -1;
    box_.init();
    LUtils::MovingFurFace scratch;
    for (size_t i = 0; i < mesh_.faces.size(); ++i) {
      buildFace(static_cast<int>(i), scratch);
      LUtils::MovingBox b;
      scratch.getBBox(b);
      if (!b.isEmpty()) box_.add(b);
    }
    // Twice the static record size per knot, so 5 knots give 360-byte records.
    knots.setup(72 * getNumKnots(), 1000);
  }

  void buildFace(int i, LUtils::MovingFurFace& face) {
    Vector c0[3], c1[3], nrm[3];
    for (int k = 0; k < 3; ++k) {
      c0[k] = mesh_.vertices[mesh_.faces[i][k]];
      // The mesh is only translated, so the same normals are passed for both times.
      c1[k] = c0[k] + motion_;
      nrm[k] = mesh_.normals[mesh_.faces[i][k]];
    }
    face.init(hairsPerFace_, c0, c1, nrm, nrm, t0_, t1_, this, firstId_ + i);
  }

  void fillShadeRecord(const LUtils::RayHitRecord& hit, LUtils::ShadeRecord& rec) const override {
    fillShade<LUtils::MovingFurFace, LUtils::MovingHairSegmentLine>(faces_.get(), firstId_, faceCount(),
                                                                     hit, hit.hitPrimitive, rec);
  }
  void fillShadeRecord(const LUtils::RayPacket& p, LUtils::ShadeRecord& rec) const override {
    fillShade<LUtils::MovingFurFace, LUtils::MovingHairSegmentLine>(faces_.get(), firstId_, faceCount(),
                                                                     p, p.hitPrimitive[p.index], rec);
  }

 private:
  Vector motion_;
  float t0_, t1_;
};

// A geometry server that records what it is told and hands out ids from 100 on.
class RecordingServer final : public LUtils::DynamicGeometryServer {
 public:
  // One entry per `addChildPrimitive` call, in call order.
  struct Added {
    LUtils::GenericPrimitive* child;
    LUtils::GenericPrimitive* owner;
    int id;
  };
  std::vector<Added> added;
  std::vector<LUtils::GenericPrimitive*> removed;
  std::vector<LUtils::Resource*> notified;
  int nextId = 100;
  int reservations = 0;

  void notifyCollapse(int, LUtils::Resource* p) override { notified.push_back(p); }
  void addChildPrimitive(int, LUtils::GenericPrimitive* child, LUtils::GenericPrimitive* owner,
                         int id) override {
    // Sets the child's owner before recording it, so tests can check ownership on the child
    // itself.
    child->setOwner(owner);
    added.push_back({child, owner, id});
  }
  void removeChildPrimitive(int, LUtils::GenericPrimitive* child) override { removed.push_back(child); }
  // The budget never limits expansion.
  int64_t getMemoryBudget() override { return INT64_MAX; }
  // Hands out consecutive id ranges: reserving 20 returns 100, and the next call returns 120.
  // `reservations` lets tests check that ids were reserved only once.
  int reservePrimitiveIds(int count) override {
    ++reservations;
    const int first = nextId;
    nextId += count;
    return first;
  }
  // Keeps `nextId` and `reservations`, so ids never restart between phases of a test.
  void clear() {
    added.clear();
    removed.clear();
    notified.clear();
  }
};

}  // namespace furtest
