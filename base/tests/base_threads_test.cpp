#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/file_replace.h"
#include "base/sequence.h"
#include "base/sync.h"
#include "base/tests/blocked_thread.h"
#include "base/tests/folder_entries.h"
#include "base/tests/watchdog.h"
#include "platform/win32/tests/temp_root.h"

namespace {

struct Rec {
  int thread;
  int index;
};

// Threads append under the list's lock and fill their records afterwards, as the map and
// the tree builder do; every record arrives once and none moves.
TEST(SequenceBlockThreads, AppendFromSeveralThreads) {
  const int kThreads = 8, kEach = 5000;
  _SequenceBlock<Rec> list(1000);
  WatchedThreads threads;
  for (int t = 0; t < kThreads; ++t)
    threads.start([&, t] {
      for (int i = 0; i < kEach; ++i) {
        list.lock().enter();
        Rec* r = list.append();
        list.lock().leave();
        r->thread = t;
        r->index = i;
      }
    });
  threads.join();
  ASSERT_EQ(list.count(), kThreads * kEach);
  std::vector<int> next(kThreads, 0);
  list.rewind();
  while (Rec* r = list.next()) {
    ASSERT_GE(r->thread, 0);
    ASSERT_LT(r->thread, kThreads);
    EXPECT_EQ(r->index, next[static_cast<size_t>(r->thread)]++) << "a thread's records keep their order";
  }
  for (int n : next) EXPECT_EQ(n, kEach);
}

// Readers walk with their own iterators while a writer appends under the lock.
TEST(SequenceBlockThreads, ReadersWhileAppending) {
  _SequenceBlock<int> list(64);
  for (int i = 0; i < 1000; ++i) *list.append() = i;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  WatchedThreads readers;
  for (int t = 0; t < 3; ++t)
    readers.start([&] {
      while (!stop) {
        list.lock().enter();
        int n = list.count();
        int* last = list.at(n - 1);
        if (!last || *last != n - 1) ++bad;
        list.lock().leave();
      }
    });
  for (int i = 1000; i < 20000; ++i) {
    list.lock().enter();
    *list.append() = i;
    list.lock().leave();
  }
  stop = true;
  readers.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(list.count(), 20000);
}

TEST(SpinCriticalSectionThreads, ExclusiveUnderContention) {
  SpinCriticalSection lock;
  lock.init();
  long counter = 0;
  int inside = 0, overlaps = 0;
  WatchedThreads threads;
  for (int t = 0; t < 8; ++t)
    threads.start([&] {
      for (int i = 0; i < 20000; ++i) {
        lock.enter();
        if (++inside != 1) ++overlaps;
        ++counter;
        --inside;
        lock.leave();
      }
    });
  threads.join();
  lock.free();
  EXPECT_EQ(counter, 160000);
  EXPECT_EQ(overlaps, 0);
}

// A holder that keeps the lock until every waiter has run through spinning and yielding and
// sleeps in the blocking enter; they all get in once it leaves.
TEST(SpinCriticalSectionThreads, WaitersReachTheBlockingEnter) {
  SpinCriticalSection lock;
  lock.init();
  lock.enter();
  std::atomic<int> entered{0};
  std::atomic<pid_t> ids[3] = {};
  WatchedThreads waiters;
  for (int t = 0; t < 3; ++t)
    waiters.start([&, t] {
      ids[t] = blockedthread::currentThreadId();
      lock.enter();
      ++entered;
      lock.leave();
    });
  bool asleep = true;
  for (const auto& id : ids)
    asleep = asleep && blockedthread::waitUntilBlocked(id, [&] { return entered > 0; }, &lock.cs.lockWord);
  EXPECT_TRUE(asleep);
  EXPECT_EQ(entered, 0);
  lock.leave();
  waiters.join();
  EXPECT_EQ(entered, 3);
  lock.free();
}

// Threads that write their own files into one folder at once (as the installer's do) each
// remove what killed runs left beside their targets, found by whichever write looked first.
TEST(FileBesideThreads, WritersInOneFolderRemoveWhatKilledRunsLeftBesideTheirTargets) {
  const int kThreads = 8, kEach = 25;
  TempRoot root;
  const std::string dir = root.path("out");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::vector<std::string> targets;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      targets.push_back("f" + std::to_string(t) + "-" + std::to_string(i));
      TempRoot::writeFile(dir + "/" + targets.back() + ".~42-" + std::to_string(i), "left");
    }
  std::sort(targets.begin(), targets.end());
  std::atomic<int> failed{0};
  WatchedThreads writers;
  for (int t = 0; t < kThreads; ++t)
    writers.start([&, t] {
      for (int i = 0; i < kEach; ++i) {
        FileReplacer f;
        const std::string target = dir + "/f" + std::to_string(t) + "-" + std::to_string(i);
        int done = 0;
        if (f.begin(target.c_str()) != 0 || f.stream().write("x", 1, &done) != 0 || done != 1 || f.commit() != 0)
          ++failed;
      }
    });
  writers.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(folderEntries(dir), targets);
}

}  // namespace
