// A strand must come back bit for bit identical whoever regenerates it, in whatever order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "base/tests/watchdog.h"
#include "plugins/fur/generator.h"
#include "plugins/fur/tests/generator_fixture.h"

using LUtils::Vector;

namespace {

// Unindexed triangles: face f uses corners and normals 3f to 3f + 2.
struct Mesh {
  std::vector<Vector> corners;  // 3 per face
  std::vector<Vector> normals;
  int faces() const { return static_cast<int>(corners.size() / 3); }
};

Mesh randomMesh(unsigned seed, int faces) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  Mesh m;
  for (int f = 0; f < faces; ++f)
    for (int c = 0; c < 3; ++c) {
      m.corners.push_back(Vector(u(rng), u(rng), u(rng)));
      // The z component lies in [1.1, 1.9] while x and y lie in [-2, 2], so no corner normal is
      // zero and all of them lean toward +z.
      m.normals.push_back(Vector(u(rng), u(rng), 1.5f + u(rng) * 0.2f));
    }
  return m;
}

TestFurParams randomParams(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  TestFurParams p;
  // Gives 2 to 16 knots.
  p.numKnots = 2 + static_cast<int>(rng() % 15);
  p.thickness = 0.005f + 0.05f * u(rng);
  p.gravity = Vector(0.1f * u(rng), 0.0f, -2.0f * u(rng));
  p.length = 0.2f + 3.0f * u(rng);
  p.bend = u(rng);
  p.taper = u(rng);
  p.lengthVar = u(rng);
  p.directionVar = 2.0f * u(rng);
  p.thicknessVar = u(rng);
  p.gravityVar = u(rng);
  return p;
}

struct Job {
  int face, hair;
};

// The bytes of one strand (accepted flag, knots, sides) in a fixed-size slot.
void strandBytes(const TestHairGenerator& g, const Mesh& mesh, const Job& j, bool sides,
                 std::vector<unsigned char>& out) {
  const int n = g.getNumKnots();
  std::vector<Vector> k(n), a(n), b(n);
  const bool ok = g.generateStrand(j.face, j.hair, &mesh.corners[3 * j.face],
                                   &mesh.normals[3 * j.face], k.data(),
                                   sides ? a.data() : nullptr, sides ? b.data() : nullptr);
  // One flag byte, then three zero-filled arrays of n Vectors: a rejected strand, or a call
  // without sides, leaves the later bytes zero, so the slots compare byte for byte.
  out.assign(1 + 3 * n * sizeof(Vector), 0);
  out[0] = ok ? 1 : 0;
  if (!ok) return;
  std::memcpy(&out[1], k.data(), n * sizeof(Vector));
  if (sides) {
    std::memcpy(&out[1 + n * sizeof(Vector)], a.data(), n * sizeof(Vector));
    std::memcpy(&out[1 + 2 * n * sizeof(Vector)], b.data(), n * sizeof(Vector));
  }
}

TEST(StrandDeterminism, SameBytesByRepeatOrderAndThread) {
  for (unsigned set = 0; set < 6; ++set) {
    const Mesh mesh = randomMesh(100 + set, 40);
    TestHairMapper mapper;
    mapper.maps = (set % 2) == 1;
    const TestHairGenerator g(mapper, randomParams(7 * set + 1));

    std::vector<Job> jobs;
    for (int f = 0; f < mesh.faces(); ++f)
      for (int h = 0; h < 12; ++h) jobs.push_back({f, h * 37 + (f % 3)});
    std::vector<std::vector<unsigned char>> reference(jobs.size());
    int accepted = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
      strandBytes(g, mesh, jobs[i], true, reference[i]);
      // Byte 0 is 1 for an accepted strand, so this counts accepted strands. At least one per set
      // is required, otherwise the comparisons below would check only flags.
      accepted += reference[i][0];
      if (!reference[i][0]) continue;
      // The random face point is the strand's root.
      const Vector w = g.getRandomPoint(jobs[i].face, jobs[i].hair);
      const Vector* c = &mesh.corners[3 * jobs[i].face];
      // The barycentric weights blend the face corners, and the first knot must equal that point
      // bit for bit, not just nearly.
      const Vector root = c[0] * w.x + c[1] * w.y + c[2] * w.z;
      ASSERT_EQ(0, std::memcmp(&root, &reference[i][1], sizeof root));
    }
    ASSERT_GT(accepted, 0) << "set " << set;

    // A second call, and a knots-only call, give the same bytes.
    std::vector<unsigned char> bytes;
    // The flag plus the knot array: the prefix a call without sides shares with the full
    // reference.
    const size_t knotBytes = 1 + g.getNumKnots() * sizeof(Vector);
    for (size_t i = 0; i < jobs.size(); ++i) {
      strandBytes(g, mesh, jobs[i], true, bytes);
      ASSERT_EQ(bytes, reference[i]);
      strandBytes(g, mesh, jobs[i], false, bytes);
      ASSERT_EQ(0, std::memcmp(bytes.data(), reference[i].data(), knotBytes));
    }

    // A shuffled order on several threads at once, each thread with its own order.
    const int threads = 4;
    std::vector<std::vector<std::vector<unsigned char>>> results(threads);
    WatchedThreads pool;
    for (int t = 0; t < threads; ++t)
      pool.start([&, t] {
        std::vector<size_t> order(jobs.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(1000 + t));
        results[t].resize(jobs.size());
        // A thread passes sides only where i + t is even, so calls alternate between full and
        // knots-only, and neighbouring threads choose the opposite for the same job. Each thread
        // writes only into its own results[t].
        for (size_t i : order) strandBytes(g, mesh, jobs[i], (i + t) % 2 == 0, results[t][i]);
      });
    pool.join();
    for (int t = 0; t < threads; ++t)
      for (size_t i = 0; i < jobs.size(); ++i) {
        // The same parity rule decides whether the whole slot or only the knot prefix is compared.
        if ((i + t) % 2 == 0)
          ASSERT_EQ(results[t][i], reference[i]);
        else
          ASSERT_EQ(0, std::memcmp(results[t][i].data(), reference[i].data(), knotBytes));
      }
  }
}

}  // namespace
