// Strands per second from the strand generator, nanoseconds per random draw, and pool
// allocate/release pairs per second against malloc/free, from one thread to twice the cores.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "plugins/fur/block_pool.h"
#include "plugins/fur/fur_random.h"
#include "plugins/fur/generator.h"
#include "plugins/fur/tests/generator_fixture.h"

using LUtils::Vector;

namespace {

// Three corners and three normals per face, 512 faces, stored flat so that face f starts at index
// 3 * f.
struct Mesh {
  std::vector<Vector> corners, normals;
};

const Mesh& mesh() {
  // Built once on the first call and shared read-only by every benchmark thread; the fixed seed
  // gives the same mesh in every run, with normals tilted at most 0.2 away from +z.
  static const Mesh m = [] {
    Mesh r;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < 3 * 512; ++i) {
      r.corners.push_back(Vector(u(rng), u(rng), u(rng)));
      r.normals.push_back(Vector(0.2f * u(rng), 0.2f * u(rng), 1.0f));
    }
    return r;
  }();
  return m;
}

void strands(benchmark::State& state) {
  const int knots = static_cast<int>(state.range(0));
  // With sides off, the generator gets null for both side arrays, so the two rows measure the
  // strand with and without its side vectors.
  const bool sides = state.range(1) != 0;
  TestHairMapper mapper;
  TestFurParams p;
  p.numKnots = knots;
  p.bend = 0.4f;
  p.lengthVar = 0.3f;
  p.directionVar = 0.4f;
  p.gravityVar = 0.2f;
  p.thicknessVar = 0.2f;
  p.taper = 0.5f;
  const TestHairGenerator gen(mapper, p);
  const Mesh& m = mesh();
  std::vector<Vector> k(knots), a(knots), b(knots);
  // Threads start at different faces so that they do not generate the same strands in step.
  int face = state.thread_index() * 61, hair = 0;
  int64_t accepted = 0;
  for (auto _ : state) {
    const bool ok = gen.generateStrand(face, hair, &m.corners[3 * face], &m.normals[3 * face],
                                       k.data(), sides ? a.data() : nullptr,
                                       sides ? b.data() : nullptr);
    accepted += ok;
    benchmark::DoNotOptimize(k.data());
    // After face 511 the walk wraps to face 0 and moves to the next hair index, so no (face, hair)
    // pair repeats until the hair index itself wraps.
    if (++face == 512) {
      face = 0;
      ++hair;
    }
  }
  state.SetItemsProcessed(state.iterations());
  // Averaged over iterations, this is the fraction of strands the generator accepted.
  state.counters["accepted"] = benchmark::Counter(static_cast<double>(accepted),
                                                  benchmark::Counter::kAvgIterations);
}

void strandArgs(benchmark::internal::Benchmark* b) {
  // Eight argument pairs: each knot count in {4, 8, 16, 32}, once without side vectors and once
  // with them.
  for (int sides : {0, 1})
    for (int knots : {4, 8, 16, 32}) b->Args({knots, sides});
  b->ArgNames({"knots", "sides"});
}
BENCHMARK(strands)->Apply(strandArgs)->UseRealTime();
BENCHMARK(strands)->Apply(strandArgs)->UseRealTime()->Threads(
    static_cast<int>(std::thread::hardware_concurrency()));

void randomDraw(benchmark::State& state) {
  FurRandom r;
  r.seed(5, 3, FurRandom::kShapeStream);
  float sum = 0.0f;
  // Summing the draws keeps the generator's work from being optimised away.
  for (auto _ : state) sum += r.next();
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(randomDraw);

// Each thread keeps 512 elements alive (as expanded strands are) and each iteration
// allocates a batch of 64 elements and releases them again: 64 pairs.
constexpr int kBatch = 64;
constexpr int kResident = 512;
FixedBlockPool& benchPool() {
  // One pool shared by every thread of the pool benchmark, so the multi-thread rows measure
  // contention on it.
  static FixedBlockPool pool(48);
  return pool;
}

void poolPairs(benchmark::State& state) {
  FixedBlockPool& pool = benchPool();
  void* held[kBatch];
  std::vector<void*> resident(kResident);
  for (void*& r : resident) r = pool.allocate();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) held[i] = pool.allocate();
    benchmark::DoNotOptimize(held);
    // Blocks go back in the reverse of their allocation order.
    for (int i = kBatch - 1; i >= 0; --i) FixedBlockPool::release(held[i]);
  }
  for (void* r : resident) FixedBlockPool::release(r);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void mallocPairs(benchmark::State& state) {
  void* held[kBatch];
  std::vector<void*> resident(kResident);
  for (void*& r : resident) r = std::malloc(40);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) held[i] = std::malloc(40);
    benchmark::DoNotOptimize(held);
    for (int i = kBatch - 1; i >= 0; --i) std::free(held[i]);
  }
  for (void* r : resident) std::free(r);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Powers of two from 1 up to twice the cores, then twice the cores itself if it is not one; for 6
// cores that gives 1, 2, 4, 8 and 12 threads.
void threadCounts(benchmark::internal::Benchmark* b) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  for (int t = 1; t <= 2 * cores; t *= 2) b->Threads(t);
  if ((2 * cores & (2 * cores - 1)) != 0) b->Threads(2 * cores);
  b->UseRealTime();
}
BENCHMARK(poolPairs)->Apply(threadCounts);
BENCHMARK(mallocPairs)->Apply(threadCounts);

}  // namespace

BENCHMARK_MAIN();
