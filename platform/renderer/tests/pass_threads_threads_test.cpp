// Threads kept from pass to pass: every pass runs on every thread index exactly once, the
// calling thread is index 0, and what a pass wrote is complete when run returns.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/renderer/pass_threads.h"

TEST(PassThreads, EveryPassRunsEachIndexOnceAndIsFinishedOnReturn) {
  for (int threads : {1, 2, 5}) {
    lrender::PassThreads pool(threads);
    ASSERT_EQ(pool.count(), threads);
    // Plain (not atomic) slots: a pass that returned early or ran an index twice shows here,
    // and the thread sanitizer sees any write not ordered before the read after run.
    std::vector<int> runs(static_cast<size_t>(threads), 0);
    std::vector<std::thread::id> ids(static_cast<size_t>(threads));
    for (int pass = 1; pass <= 200; ++pass) {
      pool.run([&](int index) {
        ++runs[static_cast<size_t>(index)];
        ids[static_cast<size_t>(index)] = std::this_thread::get_id();
      });
      for (int i = 0; i < threads; ++i)
        ASSERT_EQ(runs[static_cast<size_t>(i)], pass) << threads << " threads, index " << i;
      EXPECT_EQ(ids[0], std::this_thread::get_id());
    }
    // Each index stayed on a thread of its own.
    for (int i = 1; i < threads; ++i) EXPECT_NE(ids[static_cast<size_t>(i)], ids[0]);
  }
}
