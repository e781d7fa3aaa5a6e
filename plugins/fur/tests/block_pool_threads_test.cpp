/*
 * Eight threads allocate and release elements of two shared pools, of 48 and 104 bytes, in random
 * order. Each held element carries five words derived from its thread and step, checked just
 * before release, so an element given to two holders or overwritten by the pool shows up in
 * corrupted; afterwards both pools must hold no chunk.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "base/tests/watchdog.h"
#include "plugins/fur/block_pool.h"

namespace {

// Threads allocate, stamp, check and release elements of two shared pools in random
// patterns; every element must keep its stamp while held and the pools end empty.
TEST(FixedBlockPoolThreads, ManyThreadsShareThePools) {
  FixedBlockPool pools[2] = {FixedBlockPool(48), FixedBlockPool(104)};
  const int threads = 8;
  std::atomic<int64_t> corrupted{0};
  WatchedThreads pool;
  for (int t = 0; t < threads; ++t)
    pool.start([&, t] {
      std::mt19937 rng(77 + t);
      std::vector<std::pair<uint64_t*, uint64_t>> held;
      for (int step = 0; step < 40000; ++step) {
        // Allocate on about two steps in three, always when nothing is held, and never past 3000
        // held elements per thread.
        if (held.empty() || (rng() % 3 != 0 && held.size() < 3000)) {
          FixedBlockPool& p = pools[rng() % 2];
          auto* e = static_cast<uint64_t*>(p.allocate());
          ASSERT_NE(e, nullptr);
          // Thread in the high 32 bits and step in the low, so no two stamps alive at once are
          // equal.
          const uint64_t stamp = (static_cast<uint64_t>(t) << 32) | static_cast<uint64_t>(step);
          for (int w = 0; w < 5; ++w) e[w] = stamp + w;
          held.push_back({e, stamp});
        } else {
          const size_t i = rng() % held.size();
          for (int w = 0; w < 5; ++w)
            if (held[i].first[w] != held[i].second + w) ++corrupted;
          FixedBlockPool::release(held[i].first);
          held[i] = held.back();
          held.pop_back();
        }
      }
      for (auto& h : held) FixedBlockPool::release(h.first);
    });
  pool.join();
  EXPECT_EQ(corrupted.load(), 0);
  EXPECT_EQ(pools[0].chunkCount(), 0);
  EXPECT_EQ(pools[1].chunkCount(), 0);
}

}  // namespace
