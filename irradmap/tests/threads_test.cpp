// Locks and lookups from several threads at once (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/tests/blocked_thread.h"
#include "base/tests/watchdog.h"
#include "irradmap/default_map.h"
#include "irradmap/multithread_lock.h"
#include "irradmap/tests/map_fixtures.h"
#include "irradmap/tests/reference_search.h"

using namespace LUtils;

namespace {

using blockedthread::currentThreadId;
using blockedthread::waitUntilBlocked;

struct LockFixture {
  LockFixture(int threads) {
    lock.init();
    lock.setThreadCount(threads);
  }
  ~LockFixture() { lock.destroy(); }
  MultiThreadLock lock;
};

}  // namespace

TEST(MultiThreadLock, OneThreadParksAndRestoresItsSharedCount) {
  LockFixture f(1);
  ASSERT_TRUE(f.lock.acquireShared(0));
  ASSERT_TRUE(f.lock.acquireShared(0));
  ASSERT_TRUE(f.lock.lockExclusive(0));
  EXPECT_EQ(f.lock.sharedCount(0), 0);
  EXPECT_EQ(f.lock.owner(), 0);
  f.lock.unlockExclusive(0);
  EXPECT_EQ(f.lock.sharedCount(0), 2);
  EXPECT_EQ(f.lock.owner(), -1);
  f.lock.releaseShared(0);
  f.lock.releaseShared(0);
  EXPECT_FALSE(f.lock.acquireShared(1));
  EXPECT_FALSE(f.lock.lockExclusive(-1));
}

// The reader sleeps on its entry, which the exclusive hold keeps locked until its last unlock.
// Reading the entry's shared count takes the same entry lock: after the first unlock a
// second thread doing so still sleeps there.
TEST(MultiThreadLock, SharedWaitsForExclusive) {
  LockFixture f(2);
  ASSERT_TRUE(f.lock.lockExclusive(0));
  ASSERT_TRUE(f.lock.lockExclusive(0));  // re-entrant
  std::atomic<bool> got{false}, counted{false};
  std::atomic<pid_t> readerId{0}, counterId{0};
  WatchedThreads threads;
  threads.start([&] {
    readerId = currentThreadId();
    f.lock.acquireShared(1);
    got = true;
    f.lock.releaseShared(1);
  });
  EXPECT_TRUE(waitUntilBlocked(readerId, [&] { return got.load(); }));
  EXPECT_FALSE(got.load());
  f.lock.unlockExclusive(0);
  threads.start([&] {
    counterId = currentThreadId();
    f.lock.sharedCount(1);
    counted = true;
  });
  EXPECT_TRUE(waitUntilBlocked(counterId, [&] { return counted.load() || got.load(); }))
      << "the entry was free after the first unlock";
  EXPECT_FALSE(got.load());  // released by the second unlock only
  f.lock.unlockExclusive(0);
  threads.join();
  EXPECT_TRUE(got.load());
}

// The writer (index 0) goes through the other entries in index order and keeps each one it
// has found without searchers locked. A thread that keeps reading entry 1's shared count
// therefore sleeps on that entry once the writer is past it and waits at entry 2, whose
// searcher holds on.
TEST(MultiThreadLock, ExclusiveWaitsForSearchers) {
  LockFixture f(3);
  ASSERT_TRUE(f.lock.acquireShared(2));
  std::atomic<bool> got{false}, stop{false};
  std::atomic<pid_t> counterId{0};
  WatchedThreads threads;
  threads.start([&] {
    f.lock.lockExclusive(0);
    got = true;
    f.lock.unlockExclusive(0);
  });
  threads.start([&] {
    counterId = currentThreadId();
    while (!stop.load()) f.lock.sharedCount(1);
  });
  EXPECT_TRUE(waitUntilBlocked(counterId, [&] { return got.load(); }));
  EXPECT_FALSE(got.load());
  stop = true;
  f.lock.releaseShared(2);
  threads.join();
  EXPECT_TRUE(got.load());
}

// Two searchers that both ask for the lock exclusively do not deadlock: each parks its own
// shared hold first.
TEST(MultiThreadLock, SharedHoldersUpgradeOneAfterTheOther) {
  LockFixture f(2);
  std::atomic<int> done{0};
  auto body = [&](int t) {
    for (int i = 0; i < 200; ++i) {
      f.lock.acquireShared(t);
      f.lock.lockExclusive(t);
      f.lock.unlockExclusive(t);
      f.lock.releaseShared(t);
    }
    ++done;
  };
  WatchedThreads threads;
  threads.start([&] { body(0); });
  threads.start([&] { body(1); });
  threads.join();
  EXPECT_EQ(done.load(), 2);
}

TEST(MultiThreadLock, SetThreadCountReplacesEntries) {
  LockFixture f(4);
  f.lock.acquireShared(3);
  f.lock.releaseShared(3);
  f.lock.setThreadCount(2);
  EXPECT_EQ(f.lock.threadCount(), 2);
  EXPECT_EQ(f.lock.sharedCount(0), 0);
  EXPECT_EQ(f.lock.sharedCount(1), 0);
  EXPECT_FALSE(f.lock.acquireShared(3));
  f.lock.setThreadCount(0);
  EXPECT_EQ(f.lock.threadCount(), 1);
}

// Every thread searches with its own index and gets what a brute-force search answers.
TEST(ConcurrentLookups, ManyThreadsAnswerLikeBruteForce) {
  const int threads = 6;
  std::vector<IrradianceSample> samples = fixtures::clusteredSamples(12000, 17);
  IrradianceMap* map = newDefaultIrradianceMap();
  auto* dmap = static_cast<DefaultIrradianceMap*>(map);
  IrradianceMapParams p = defaultIrradianceMapParams();
  map->setParameters(threads, &p, 1);
  for (const IrradianceSample& s : samples) map->addSample(&s);
  map->prepare(0);

  std::vector<const IrradianceSample*> all;
  _SequenceBlock<IrradianceSample>::Iterator it(dmap->store().sampleList());
  for (const IrradianceSample* s = it.next(); s; s = it.next()) all.push_back(s);

  struct Query {
    float p[3];
    int k;
    std::vector<float> want;
    const IrradianceSample* probe;
    reference::QuadrantResult quad;
  };
  std::mt19937 rng(5);
  std::vector<Query> queries(120);
  for (Query& q : queries) {
    q.probe = all[rng() % all.size()];
    for (int a = 0; a < 3; ++a) q.p[a] = q.probe->position[a] + std::uniform_real_distribution<float>(-0.2f, 0.2f)(rng);
    q.k = 1 + static_cast<int>(rng() % 20);
    q.want = reference::nearestDistances(all, q.p, q.k, 1e18f, nullptr);
    QuadrantQuery qq;
    qq.init(q.probe->position, q.probe->normal, 1.0f, 4);
    SampleLookupFilter f;
    f.levelLimit = q.probe->level;
    f.normalRef = q.probe->normal;
    f.normalThreshold = 1e-6f;
    reference::quadrantWalk(dmap->store().root(), false, qq, 4, &f, q.quad);
  }

  std::atomic<int> mismatches{0};
  WatchedThreads pool;
  for (int t = 0; t < threads; ++t) {
    pool.start([&, t] {
      for (size_t i = 0; i < queries.size(); ++i) {
        const Query& q = queries[(i + static_cast<size_t>(t) * 17) % queries.size()];
        NearestQuery nq;
        for (int a = 0; a < 3; ++a) nq.position[a] = q.p[a];
        nq.k = q.k;
        nq.radius2 = 1e18f;
        int found = dmap->store().findNearest(t, nq, nullptr, nullptr, nullptr);
        if (found != static_cast<int>(q.want.size()) ||
            reference::sortedDistances(nq.candidates, found) != q.want)
          ++mismatches;
        QuadrantQuery qq;
        qq.init(q.probe->position, q.probe->normal, 1.0f, 4);
        SampleLookupFilter f;
        f.levelLimit = q.probe->level;
        f.normalRef = q.probe->normal;
        f.normalThreshold = 1e-6f;
        dmap->store().findQuadrantNeighbours(t, qq, &f);
        for (int k = 0; k < 4; ++k)
          if (reference::sortedDistances(qq.candidates[k], qq.found[k]) != reference::heapDistances(q.quad.heap[k]))
            ++mismatches;
      }
    });
  }
  pool.join();
  EXPECT_EQ(mismatches.load(), 0);
  deleteDefaultIrradianceMap(map);
}

// Appends (thread index 0) run while other threads search the prepared tree.
TEST(ConcurrentLookups, AppendsWhileSearching) {
  const int threads = 4;
  std::vector<IrradianceSample> samples = fixtures::clusteredSamples(6000, 23);
  IrradianceMap* map = newDefaultIrradianceMap();
  auto* dmap = static_cast<DefaultIrradianceMap*>(map);
  IrradianceMapParams p = defaultIrradianceMapParams();
  map->setParameters(threads, &p, 1);
  for (int i = 0; i < 3000; ++i) map->addSample(&samples[static_cast<size_t>(i)]);
  map->prepare(0);
  std::vector<const IrradianceSample*> tree;
  _SequenceBlock<IrradianceSample>::Iterator it(dmap->store().sampleList());
  for (const IrradianceSample* s = it.next(); s; s = it.next()) tree.push_back(s);

  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  WatchedThreads searchers;
  for (int t = 1; t < threads; ++t) {
    searchers.start([&, t] {
      std::mt19937 rng(static_cast<uint32_t>(t));
      int rounds = 0;
      while (!stop.load() || rounds < 50) {
        const IrradianceSample* probe = tree[rng() % tree.size()];
        NearestQuery q;
        for (int a = 0; a < 3; ++a) q.position[a] = probe->position[a];
        q.k = 8;
        q.radius2 = 1e18f;
        int found = dmap->store().findNearest(t, q, nullptr, nullptr, nullptr);
        // The tree holds the samples of the last prepare only.
        if (found != 8 || q.candidates[0].sample == nullptr) ++mismatches;
        ++rounds;
      }
    });
  }
  WatchedThreads writer;
  writer.start([&] {
    for (size_t i = 3000; i < samples.size(); ++i) map->addSample(&samples[i]);
    stop = true;
  });
  writer.join();
  searchers.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(map->enumSamples(0, nullptr), 6000);
  deleteDefaultIrradianceMap(map);
}
