// The stand-in renderer's geometry server: it keeps the registered top-level dynamic
// primitives, expands a primitive when a ray reaches its box (on the tracing thread), and
// collapses primitives again at safe points, children before owners, to keep the memory the
// primitives report under a budget.
//
// Promises to the primitives:
// - two children of one primitive are never expanded or collapsed at the same time (their
//   owner's child lock is held around expandResource and collapseResource); the boxes of the
//   children an expansion registered are asked for after the lock is let go, by the expanding
//   thread and by the threads that wait for the same expansion;
// - a primitive is expanded only when collapsed and collapsed only when expanded;
// - every expanded child is collapsed before its owner;
// - collapses happen only at safe points, when no thread traces.
// A registered primitive must stay alive until it is removed (removeRegistration, clear) or
// the server is destroyed; both collapse what is still expanded.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/renderer/core.h"
#include "platform/renderer/primitive.h"

namespace lrender {

struct RaySlabs;

struct ServerOptions {
  // Bytes (as the primitives report them) that may stay expanded after a safe point.
  int64_t memoryBudget = INT64_MAX;
  // Hostile mode: at every safe point collapse a random part of everything expanded, to
  // prove that regenerated geometry is exact.
  bool hostile = false;
  double hostileFraction = 0.5;
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  // Threads that build the flat hierarchies at safe points (0: one per core).
  int buildThreads = 0;
};

struct ServerStats {
  int64_t expansions = 0;
  int64_t collapses = 0;
  int64_t reportedBytes = 0;      // sum of expand results minus collapse results
  int64_t peakReportedBytes = 0;  // highest reportedBytes seen
  int64_t serverBytes = 0;        // the server's own records and hierarchies
  int64_t liveChildren = 0;       // children registered and not yet removed
  int64_t accountingMismatches = 0;  // collapses that freed other than their expand added
  int64_t protocolErrors = 0;
  // Seconds summed over the threads: inside the primitives' expand calls (one sibling at a
  // time), in the rest of the expansions (children's boxes and hierarchies), waiting for a
  // sibling's expansion or for another thread finishing the same one; and the wall-clock
  // seconds of the flat hierarchies built at safe points.
  double expandSeconds = 0.0;
  double childBoxSeconds = 0.0;
  double waitSeconds = 0.0;
  double flatSeconds = 0.0;
};

class GeometryServer final : public LUtils::DynamicGeometryServer,
                             public LUtils::GeometryRegistry {
 public:
  explicit GeometryServer(const ServerOptions& options = ServerOptions());
  ~GeometryServer();  // collapses everything still expanded
  GeometryServer(const GeometryServer&) = delete;
  GeometryServer& operator=(const GeometryServer&) = delete;

  // Geometry registry. Register and remove only while no thread traces.
  int registrationKey() override;
  void addStaticPrimitive(LUtils::DynamicPrimitive<LUtils::StaticBox>* primitive, int flags,
                          int key) override;
  void addMovingPrimitive(LUtils::DynamicPrimitive<LUtils::MovingBox>* primitive, int flags,
                          int key) override;
  // Collapses and forgets the primitives registered under a key.
  void removeRegistration(int key);
  // Collapses and forgets every registered primitive.
  void clear();

  // Dynamic geometry server calls.
  void notifyCollapse(int threadIndex, LUtils::Resource* primitive) override;
  void addChildPrimitive(int threadIndex, LUtils::GenericPrimitive* child,
                         LUtils::GenericPrimitive* owner, int id) override;
  void removeChildPrimitive(int threadIndex, LUtils::GenericPrimitive* child) override;
  int64_t getMemoryBudget() override { return options_.memoryBudget; }
  // Fails loudly (message and abort) when the 32-bit id space would run out.
  int reservePrimitiveIds(int count) override;

  // Finds the nearest hit of the ray (in ray.rangeStart..rangeEnd and nearer than
  // ray.distance), expanding what it reaches; fills the record and returns true on a hit.
  // Any number of threads may trace at once, each with its own thread index.
  bool trace(LUtils::RayHitRecord& ray, int threadIndex);

  // Call only while no thread traces: trims memory to the budget and, in hostile mode,
  // collapses a random part of what is expanded; then lets levels whose expanded children
  // hold only leaves trace those leaves directly.
  void safePoint();
  // Collapses every expanded primitive (children first).
  void collapseAll();

  // Box of everything registered at a time on the shutter scale.
  LUtils::StaticBox sceneBox(float time) const;
  ServerStats stats() const;
  std::vector<std::string> protocolErrorMessages() const;
  // Where id reservation continues (tests of the id space).
  void setNextPrimitiveId(int64_t next);

  struct Node;
  struct Expansion;

 private:
  void addTopLevel(LUtils::GenericPrimitive* primitive, bool moving, int key);
  void ensureRoot();
  Expansion* ensureExpanded(Node& node, Expansion& parent, int threadIndex);
  bool traverse(Expansion& level, LUtils::RayHitRecord& ray, const RaySlabs& slabs,
                int threadIndex);
  // Builds the flat hierarchies of `level` and the expanded levels below it where there is
  // none or many children expanded since; only at safe points.
  void flatten(Expansion& root);
  // Adds to `levels` the levels at and below `level` whose flat hierarchy is to be built.
  void findFlatLevels(Expansion& level, std::vector<Expansion*>& levels);
  void buildFlat(Expansion& level, int threads);
  int buildThreads() const;
  void dropFlat(Expansion& level);
  int64_t collapseNode(Node& node, Expansion& parent, int threadIndex);
  void collapseSubtree(Node& node, Expansion& parent, int threadIndex);
  void hostileWalk(Node& node, Expansion& parent, bool force);
  void trimToBudget();
  void protocolError(const std::string& message);

  ServerOptions options_;
  const bool stampUse_;          // whether tracing keeps lastUse (a budget is to be kept)
  std::unique_ptr<Expansion> root_;
  std::vector<std::unique_ptr<Node>> topLevel_;
  std::mutex rootMutex_;
  std::atomic<bool> rootDirty_{false};
  std::atomic<int64_t> nextId_{0};
  std::atomic<int> nextKey_{1};
  std::atomic<uint64_t> pass_{1};
  uint64_t rng_;

  std::atomic<int64_t> expansions_{0}, collapses_{0}, reportedBytes_{0}, peakBytes_{0},
      serverBytes_{0}, liveChildren_{0}, mismatches_{0}, errors_{0};
  std::atomic<int64_t> expandNanos_{0}, childBoxNanos_{0}, waitNanos_{0}, flatNanos_{0};
  mutable std::mutex errorMutex_;
  std::vector<std::string> errorMessages_;
};

}  // namespace lrender
