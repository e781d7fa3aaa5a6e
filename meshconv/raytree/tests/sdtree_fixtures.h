// Fixtures of the tree's tests: meshes made here, a log that records what reaches it, a
// walk over a finished tree, and the brute-force ray test over every face.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "meshconv/raytree/sdtree.h"

namespace sdtest {

struct Mesh {
  std::vector<float> vertices;
  std::vector<int32_t> faces;

  int addVertex(float x, float y, float z) {
    vertices.push_back(x);
    vertices.push_back(y);
    vertices.push_back(z);
    return static_cast<int>(vertices.size() / 3 - 1);
  }
  int addFace(const float a[3], const float b[3], const float c[3]) {
    faces.push_back(addVertex(a[0], a[1], a[2]));
    faces.push_back(addVertex(b[0], b[1], b[2]));
    faces.push_back(addVertex(c[0], c[1], c[2]));
    return static_cast<int>(faces.size() / 3 - 1);
  }
  SDMesh view() const {
    SDMesh m;
    m.vertices = vertices.data();
    m.numVertices = static_cast<int>(vertices.size() / 3);
    m.faces = faces.data();
    m.numFaces = static_cast<int>(faces.size() / 3);
    return m;
  }
};

// Random triangles of mixed sizes in a box, a share of them degenerate.
inline Mesh randomSoup(uint32_t seed, int n) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-10.0f, 10.0f), unit(-1.0f, 1.0f);
  std::uniform_real_distribution<float> scale(0.01f, 4.0f);
  Mesh m;
  for (int i = 0; i < n; ++i) {
    const float c[3] = {pos(rng), pos(rng), pos(rng)};
    const float s = (i % 17 == 0) ? 12.0f : scale(rng);
    float p[3][3];
    for (auto& v : p)
      for (int k = 0; k < 3; ++k) v[k] = c[k] + s * unit(rng);
    if (i % 23 == 0) std::copy(p[0], p[0] + 3, p[1]);  // a degenerate face
    m.addFace(p[0], p[1], p[2]);
  }
  return m;
}

// Triangles with corners on an integer grid: many faces lie in the planes that cells are cut
// at, share edges and corners, and meet axis-parallel rays exactly on cell walls.
inline Mesh gridMesh(uint32_t seed, int n) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> cellPos(0, 8), step(0, 2), pick(0, 2);
  Mesh m;
  for (int i = 0; i < n; ++i) {
    const int x = cellPos(rng), y = cellPos(rng), z = cellPos(rng);
    const int flat = pick(rng);
    float p[3][3];
    for (auto& v : p) {
      v[0] = float(x + step(rng));
      v[1] = float(y + step(rng));
      v[2] = float(z + step(rng));
      v[flat] = float(flat == 0 ? x : flat == 1 ? y : z);  // lies in a grid plane
    }
    m.addFace(p[0], p[1], p[2]);
  }
  return m;
}

// A closed surface of about n triangles (a torus), as a scanned mesh would be: small
// triangles sharing every edge.
inline Mesh torus(int n) {
  Mesh m;
  int nu = std::max(3, static_cast<int>(std::sqrt(n * 2.0)));
  int nv = std::max(3, n / 2 / nu);
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const float u = 6.2831853f * i / nu, v = 6.2831853f * j / nv;
      m.addVertex((3 + std::cos(v)) * std::cos(u), (3 + std::cos(v)) * std::sin(u), std::sin(v));
    }
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const int a = i * nv + j, b = ((i + 1) % nu) * nv + j, c = ((i + 1) % nu) * nv + (j + 1) % nv,
                d = i * nv + (j + 1) % nv;
      m.faces.insert(m.faces.end(), {a, b, c, a, c, d});
    }
  return m;
}

// A log that keeps its total, can ask for a stop after a number of questions, and notes the
// threads that called it. Its own state is unguarded on purpose: SDTreeLog must serialise the
// calls (ThreadSanitizer reports a race otherwise).
class RecordingLog : public ProgressLog {
 public:
  explicit RecordingLog(long stopAfter = -1) : stopAfter_(stopAfter) {}
  virtual ~RecordingLog() = default;

  int reservedQuery1() override { return 0; }
  int hide() override { return 1; }
  void setTotal(int total) override {
    total_ = total;
    noteThread();
  }
  int getTotal() override { return total_; }
  void setProgress(int current) override { current_ = current; }
  int getProgress() override { return current_; }
  void setWindowTitle(const char*) override {}
  void setTitle(const char*) override {}
  int stopRequested() override {
    noteThread();
    ++questions_;
    return stopAfter_ >= 0 && questions_ > stopAfter_;
  }
  int log(int, int, const char*, ...) override { return 0; }
  void disable() override {}
  void enable() override {}
  void indent() override {}
  void unindent() override {}
  void beginProgress() override {}
  int endProgress() override { return 0; }

  int total() const { return total_; }
  long questions() const { return questions_; }
  size_t threadCount() const { return threads_.size(); }

 private:
  void noteThread() {
    std::ostringstream id;
    id << std::this_thread::get_id();
    threads_.insert(id.str());
  }
  long stopAfter_;
  int total_ = 0;
  int current_ = 0;
  long questions_ = 0;
  std::set<std::string> threads_;
};

// The tree as text: per node in depth-first order, "L" and the sorted face indices of a leaf
// or the axis and the split position's bits of an inner node.
inline void describe(const SDNode* node, std::string* out) {
  if (node->isLeaf()) {
    std::vector<int> f;
    for (int i = 0; i < node->value.count; ++i) f.push_back(node->faces()[i]->index);
    std::sort(f.begin(), f.end());
    *out += "L";
    for (int i : f) *out += " " + std::to_string(i);
    *out += "\n";
    return;
  }
  uint32_t bits;
  std::memcpy(&bits, &node->value.split, 4);
  *out += "N" + std::to_string(node->tag()) + " " + std::to_string(bits) + "\n";
  describe(node->children(), out);
  describe(node->children() + 1, out);
}

inline std::string describe(const SDTree& tree) {
  std::string s;
  describe(tree.root(), &s);
  return s;
}

// Sum of the face references of all leaves.
inline long leafReferences(const SDNode* node) {
  if (node->isLeaf()) return node->value.count;
  return leafReferences(node->children()) + leafReferences(node->children() + 1);
}

// The nearest hit over every face of the tree, by the same face test.
inline bool bruteForce(const SDTree& tree, const float org[3], const float dir[3], float tmin,
                       float tmax, SDHit* hit) {
  bool found = false;
  float best = tmax;
  for (const SDFace& f : tree.faces())
    if (intersectSDFace(f, org, dir, tmin, best, hit)) {
      best = hit->t;
      found = true;
    }
  return found;
}

inline SDTree* build(const Mesh& m, SDTreeParams p, ProgressLog* log = nullptr) {
  SDTree* tree = nullptr;
  ErrorMsg err = buildSDTree(m.view(), p, log, &tree);
  if (err.failed()) {
    char text[512];
    errorChainText(&err, text, sizeof text);
    ADD_FAILURE() << text;
    releaseErrorPtr(&err);
  }
  return tree;
}

}  // namespace sdtest
