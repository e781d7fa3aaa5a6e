// SDTree: the ray-acceleration tree that a proxy-mesh voxel can carry. An axis-aligned binary
// space partition over the voxel's triangles: inner nodes cut their cell by a plane
// perpendicular to x, y or z, leaves list the faces that reach into their cell. A face that
// straddles a plane is clipped, so that each side keeps the tight box of its own part.
//
// The tree is built top-down; each cut is chosen by a surface-area cost among three
// candidates per axis (trim the empty space below the faces, trim it above them, cut at the
// faces' middle). A threaded build hands the upper side of large cells to build jobs that a
// worker pool runs, while the calling thread goes on with the lower side.
//
// buildSDTree makes a tree over a triangle mesh (parameters, root, worker pool, the wait for
// the jobs); SDTree::intersect finds the nearest hit of a ray in a finished tree.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "base/sequence.h"
#include "base/sync.h"

struct MeshVoxel;
class SDTree;

// A node: two words. In an inner node the value is the split position and the link's two
// low bits (0, 1, 2) the axis, the rest the address of its two children (lower first). In a
// leaf the value is the number of faces and the tag is 3, the address that of its run of
// face references. A new node is an empty leaf (value 0, link 3).
struct SDNode {
  union {
    float split;
    int32_t count;
  } value;
  uintptr_t link;

  static const uintptr_t kLeafTag = 3;
  void makeEmptyLeaf() {
    value.count = 0;
    link = kLeafTag;
  }
  int tag() const { return static_cast<int>(link & 3); }
  bool isLeaf() const { return tag() == 3; }
  SDNode* children() const { return reinterpret_cast<SDNode*>(link & ~uintptr_t(3)); }
  struct SDFace* const* faces() const {
    return reinterpret_cast<struct SDFace* const*>(link & ~uintptr_t(3));
  }
};

// Children are taken from the node pool two at a time, side by side; a pair keeps to one
// half of a cache line.
struct alignas(32) SDNodePair {
  SDNode child[2];
};

// A face descriptor: the face's index in the mesh's face array first, then what the ray test
// needs (first corner and the two edges from it), worked out once when the tree is made.
struct SDFace {
  int32_t index;
  float v0[3];
  float e1[3];
  float e2[3];
};

// An entry of a build list: a face and the box of its part inside the current cell
// (min x, y, z, max x, y, z).
struct SDFaceRecord {
  SDFace* face;
  float box[6];
};

typedef _SequenceBlock<SDFaceRecord> SDFaceList;

// The triangles a tree is made over: three floats per vertex, three vertex indices per face.
// The tree keeps these pointers; the arrays must outlive it.
struct SDMesh {
  const float* vertices = nullptr;
  int numVertices = 0;
  const int32_t* faces = nullptr;
  int numFaces = 0;
};

// The log a build reports to. Build jobs call it from several threads at once, so it takes
// every call under one lock before passing it on to the caller's log, raises the total in
// one locked step, and answers stop requests without making threads queue up for them.
class SDTreeLog : public ProgressLog {
 public:
  explicit SDTreeLog(ProgressLog* target) : target_(target) {}
  virtual ~SDTreeLog() = default;
  SDTreeLog(const SDTreeLog&) = delete;
  SDTreeLog& operator=(const SDTreeLog&) = delete;

  // total := total + delta, as one step.
  void addToTotal(int delta);

  int reservedQuery1() override;
  int hide() override;
  void setTotal(int total) override;
  int getTotal() override;
  void setProgress(int current) override;
  int getProgress() override;
  void setWindowTitle(const char* text) override;
  void setTitle(const char* text) override;
  // Once the caller's log has asked for a stop, every later call answers 1. A thread that
  // finds another one asking at this moment answers what is known so far.
  int stopRequested() override;
  int log(int, int level, const char* format, ...) override LUMO_PRINTF(4, 5);
  void disable() override;
  void enable() override;
  void indent() override;
  void unindent() override;
  void beginProgress() override;
  int endProgress() override;

 private:
  ProgressLog* target_;
  std::mutex lock_;
  std::atomic<int> stopped_{0};
};

// One piece of a threaded build: the upper side of a large cell, built on a worker thread.
class SDTreeBuildJob {
 public:
  explicit SDTreeBuildJob(int recordsPerBlock) : faceList(recordsPerBlock) {}
  virtual ~SDTreeBuildJob() = default;
  SDTreeBuildJob(const SDTreeBuildJob&) = delete;
  SDTreeBuildJob& operator=(const SDTreeBuildJob&) = delete;

  // Builds the job's subtree (its face list doubles as the scratch stack), then gives the
  // job back: the list is emptied, the job freed and the tree's pending count lowered.
  virtual void run();

  SDTree* tree = nullptr;  // null: run does nothing
  int busy = 0;            // 1 while claimed or running; changed under the tree's job lock
  SDTreeLog* log = nullptr;
  SDFaceList faceList;
  float cell[6] = {0, 0, 0, 0, 0, 0};
  SDNode* node = nullptr;
  int depth = 0;
  int level = 0;
};

// Runs submitted build jobs on its own threads, first come first served.
class SDTreeWorkerPool {
 public:
  // Starts up to `threads` workers; fewer when the system refuses to start more.
  explicit SDTreeWorkerPool(int threads);
  // Lets the workers finish what was submitted, then joins them.
  ~SDTreeWorkerPool();
  SDTreeWorkerPool(const SDTreeWorkerPool&) = delete;
  SDTreeWorkerPool& operator=(const SDTreeWorkerPool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()); }
  // Queues the job for the next free worker. The builds pass 0 for the flags.
  void submit(SDTreeBuildJob* job, int flags);

 private:
  void work();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<SDTreeBuildJob*> queue_;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

// How a tree is made.
struct SDTreeParams {
  float leafSizeFactor = 1.0f;  // leaf size = depth * factor * g + 1 (see SDTree::leafSize)
  float minCellSize = 0.0f;     // cells whose diagonal is shorter are not cut (at least 1e-6)
  int maxLevel = 0;             // cuts on the way to a leaf; 0 or less: chosen from the faces
  int threads = 1;              // worker threads; 1 or less builds on the caller's thread
  int jobCount = 0;             // build jobs of a threaded build; 0 or less: 4 per thread
  int nodesPerBlock = 8192;     // nodes per block of the node pool (taken in pairs)
  int facesPerBlock = 65536;    // records per block of the face-reference pool and the lists
};

// The nearest hit of a ray: distance along the ray (in units of the direction's length),
// face index and the barycentric coordinates of the hit on the face (weights of its second
// and third corner).
struct SDHit {
  float t;
  int face;
  float u, v;
};

// The ray test of one face (shared by the traversal and by whoever checks it): true when the
// ray org + t * dir meets the face at some t with tmin <= t < tmax; hit gets t, u and v.
bool intersectSDFace(const SDFace& f, const float org[3], const float dir[3], float tmin,
                     float tmax, SDHit* hit);

class SDTree {
 public:
  SDTree(const SDTreeParams& params, const SDMesh& mesh);
  ~SDTree();
  SDTree(const SDTree&) = delete;
  SDTree& operator=(const SDTree&) = delete;

  // Builds the subtree of `node` in `cell` over the first `count` records of `list`.
  // `scratch` holds the records of upper sides as a stack and is left as it was found.
  void build(SDNode* node, const float cell[6], SDFaceList* list, int count, int depth,
             SDTreeLog* log, SDFaceList* scratch, int level);
  // Makes the node a leaf over the first `count` records of the list.
  void makeLeaf(SDNode* node, SDFaceList* list, int count, int depth);
  // The boxes of the parts of the face on either side of the plane at `position` on `axis`
  // (empty when the face has no part there).
  void clipFace(const SDFace* face, int axis, float position, float lower[6],
                float upper[6]) const;
  // The largest face count that a cell at this depth keeps as a leaf.
  int leafSize(int depth) const;

  // The nearest hit of the ray org + t * dir with max(tmin, 0) <= t < tmax. False when the
  // ray meets no face. Reads the traversal copy that buildSDTree makes of the finished tree.
  bool intersect(const float org[3], const float dir[3], float tmin, float tmax,
                 SDHit* hit) const;

  // The traversal copy: the nodes in depth-first order, eight bytes each (the lower child of
  // an inner node follows it; its link holds the upper child's index), and every leaf's faces
  // side by side in groups of four, laid out for a four-wide face test. Made once from the
  // finished tree; the tree itself is left as built.
  struct FlatNode {
    union {
      float split;
      int32_t count;
    } value;
    uint32_t link;  // low two bits: axis, or 3 for a leaf; the rest: upper child or first group
  };
  struct alignas(16) FaceGroup {
    float v0[3][4];  // per coordinate, one lane per face
    float e1[3][4];
    float e2[3][4];
    int32_t index[4];  // a lane beyond the leaf's faces has zero edges and never meets a ray
  };
  const std::vector<FlatNode>& flatNodes() const { return flatNodes_; }
  const FaceGroup* faceGroups() const { return faceGroups_.get(); }
  size_t faceGroupCount() const { return faceGroupCount_; }

  // ---- what a build leaves ----
  const SDNode* root() const { return root_; }
  const float* rootCell() const { return rootCell_; }
  const std::vector<SDFace>& faces() const { return faces_; }
  const SDMesh& mesh() const { return mesh_; }
  int greatestDepth() const { return greatestDepth_.load(); }
  int leafCount() const { return leafCount_.load(); }
  int depthSum() const { return depthSum_.load(); }
  int maxLevel() const { return maxLevel_; }
  bool stopped() const { return stopped_.load(); }
  int workerThreads() const { return workerThreads_; }

  float leafSizeFactor_;
  float minCellSize_;
  int maxLevel_;
  int threaded_;

 private:
  friend class SDTreeBuildJob;
  friend ErrorMsg buildSDTree(const SDMesh&, const SDTreeParams&, ProgressLog*, SDTree**);

  // Takes two new empty leaves side by side from the node pool.
  SDNode* newChildPair();
  // Claims a free job, or null.
  SDTreeBuildJob* claimJob();
  // Hands a claimed job back unused.
  void releaseJob(SDTreeBuildJob* job);
  // A job is done: pending count down, job free, waiters woken at 0.
  void jobFinished(SDTreeBuildJob* job);
  void noteDepth(int depth);
  void noteFailure(const char* what);
  // Makes the traversal copy of the tree below root_, the faces copied on up to `threads`
  // threads.
  void makeTraversalCopy(int threads);

  _SequenceBlock<SDNodePair> nodePool_;
  _SequenceBlock<SDFace*> facePool_;
  std::atomic<int> greatestDepth_{0};
  std::atomic<int> leafCount_{0};
  std::atomic<int> depthSum_{0};
  // The job lock guards the pending count and the busy flags; the build's starter waits on
  // `done_` until the pending count is 0.
  std::mutex jobLock_;
  std::condition_variable done_;
  std::atomic<int> pending_{0};
  int jobCount_ = 0;
  std::vector<SDTreeBuildJob*> jobs_;
  SDTreeWorkerPool* pool_ = nullptr;
  SDMesh mesh_;

  std::vector<SDFace> faces_;
  std::vector<FlatNode> flatNodes_;
  std::unique_ptr<FaceGroup[]> faceGroups_;
  size_t faceGroupCount_ = 0;
  SDNode* root_ = nullptr;
  float rootCell_[6];
  std::atomic<bool> stopped_{false};
  std::atomic<const char*> failure_{nullptr};
  int workerThreads_ = 0;
};

// Makes a tree over the mesh: one face descriptor and one root record per face (faces with a
// corner that is not a finite number are left out: no ray can be said to meet them), the
// root cell is the box of those faces, and a threaded build runs its jobs on a pool of
// params.threads workers and returns when every job has ended. The log (may be null) is
// reached through an SDTreeLog, from every thread of the build; its stop request ends the
// build where it stands (*out then holds the partial tree, stopped() true).
// Fails, with *out null, on a face whose vertex index is outside the vertex array, on
// negative counts, or when memory runs out.
ErrorMsg buildSDTree(const SDMesh& mesh, const SDTreeParams& params, ProgressLog* log,
                     SDTree** out);

// Builds a tree over a voxel's positions (channel 0) and geometry faces (channel 1) and
// attaches it to the voxel, which frees it when it is released. The tree reads the voxel's
// arrays. Fails when the voxel lacks either channel or the build fails.
ErrorMsg attachSDTree(MeshVoxel* voxel, const SDTreeParams& params, ProgressLog* log);
