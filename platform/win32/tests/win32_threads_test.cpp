#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/blocked_thread.h"
#include "base/tests/watchdog.h"
#include "platform/win32/tests/temp_root.h"
#include "platform/win32/win32.h"

namespace {

TEST(Win32CriticalSection, ReentrantForItsOwnerExclusiveForOthers) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 2000));
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs)) << "the owner enters again";
  // Whether another thread can enter right now.
  auto otherEnters = [&cs] {
    int got = -1;
    std::thread([&] {
      got = TryEnterCriticalSection(&cs);
      if (got) LeaveCriticalSection(&cs);
    }).join();
    return got;
  };
  EnterCriticalSection(&cs);
  EXPECT_EQ(otherEnters(), 0);
  std::thread([&] { LeaveCriticalSection(&cs); }).join();
  EXPECT_EQ(otherEnters(), 0) << "a leave by another thread is ignored";
  LeaveCriticalSection(&cs);
  EXPECT_EQ(otherEnters(), 0) << "still held twice";
  LeaveCriticalSection(&cs);
  EXPECT_EQ(otherEnters(), 0) << "still held once";
  LeaveCriticalSection(&cs);
  EXPECT_EQ(otherEnters(), 1);
  EXPECT_TRUE(TryEnterCriticalSection(&cs)) << "free again for its former owner";
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

// With no spin count every contended enter goes to sleep; holders that yield inside the
// section make sure many do. Every sleeper must be woken and nobody may get in twice.
TEST(Win32CriticalSection, SleepersAreWokenUnderContention) {
  CRITICAL_SECTION cs;
  InitializeCriticalSectionAndSpinCount(&cs, 0);
  const int kThreads = 8, kEach = 10000;
  long counter = 0;
  int inside = 0, overlaps = 0;
  WatchedThreads threads;
  for (int t = 0; t < kThreads; ++t)
    threads.start([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if ((i + t) % 3 == 0) {
          while (!TryEnterCriticalSection(&cs)) {
          }
        } else {
          EnterCriticalSection(&cs);
        }
        if (++inside != 1) ++overlaps;
        ++counter;
        if (i % 32 == 0) Sleep(0);
        --inside;
        LeaveCriticalSection(&cs);
      }
    });
  threads.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kEach);
  EXPECT_EQ(overlaps, 0);
  DeleteCriticalSection(&cs);
}

double threadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A thread that waits for a held section past its spin count sleeps instead of burning the
// processor, and the leave wakes it.
TEST(Win32CriticalSection, LongWaitsSleep) {
  CRITICAL_SECTION cs;
  InitializeCriticalSectionAndSpinCount(&cs, 2000);
  EnterCriticalSection(&cs);
  std::atomic<bool> entered{false};
  std::atomic<pid_t> waiterId{0};
  double waitCpu = -1;
  WatchedThreads waiter;
  waiter.start([&] {
    waiterId = blockedthread::currentThreadId();
    const double start = threadCpuSeconds();
    EnterCriticalSection(&cs);
    waitCpu = threadCpuSeconds() - start;
    entered = true;
    LeaveCriticalSection(&cs);
  });
  EXPECT_TRUE(blockedthread::waitUntilBlocked(waiterId, [&] { return entered.load(); }, &cs.lockWord));
  EXPECT_FALSE(entered.load());
  LeaveCriticalSection(&cs);
  waiter.join();
  EXPECT_TRUE(entered.load());
  EXPECT_LT(waitCpu, 0.1) << "the waiter used the processor while it waited";
  DeleteCriticalSection(&cs);
}

// A section taken while the process still has one thread and held while a second thread
// starts and goes to sleep waiting for it: the leave must see that sleeper. Runs in a fresh
// process, which has one thread until the test starts the second.
TEST(Win32CriticalSectionDeathTest, HeldAcrossTheStartOfASecondThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CRITICAL_SECTION cs;
        InitializeCriticalSectionAndSpinCount(&cs, 0);
        EnterCriticalSection(&cs);
        EnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);
        int value = 0;
        std::atomic<pid_t> waiterId{0};
        WatchedThreads waiter;
        waiter.start([&] {
          waiterId = blockedthread::currentThreadId();
          EnterCriticalSection(&cs);
          value = 2;
          LeaveCriticalSection(&cs);
        });
        const bool slept = blockedthread::waitUntilBlocked(
            waiterId, [&] { return waiter.ended() > 0; }, &cs.lockWord);
        value = 1;
        LeaveCriticalSection(&cs);
        waiter.join();
        EnterCriticalSection(&cs);
        const bool ok = slept && value == 2;
        LeaveCriticalSection(&cs);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Win32CriticalSection, CountsUnderContention) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long counter = 0;
  WatchedThreads threads;
  for (int t = 0; t < 4; ++t)
    threads.start([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
      }
    });
  threads.join();
  EXPECT_EQ(counter, 80000);
  DeleteCriticalSection(&cs);
}

// Handles are opened and closed from several threads; the share table stays consistent.
TEST(Win32Files, ConcurrentOpensOfOneFile) {
  TempRoot root;
  std::string name = root.path("shared.bin");
  TempRoot::writeFile(name, "data");
  std::atomic<int> writersHeld{0}, failures{0};
  WatchedThreads threads;
  for (int t = 0; t < 4; ++t)
    threads.start([&] {
      for (int i = 0; i < 200; ++i) {
        HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
          if (GetLastError() != ERROR_SHARING_VIOLATION) ++failures;
          continue;
        }
        if (++writersHeld != 1) ++failures;  // never two writers at once
        --writersHeld;
        CloseHandle(h);
      }
    });
  threads.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(TempRoot::readFile(name), "data");
}

TEST(Win32System, DebugOutputFromThreads) {
  std::atomic<int> lines{0};
  lumoSetDebugSink([](const char*, void* u) { ++*static_cast<std::atomic<int>*>(u); }, &lines);
  WatchedThreads threads;
  for (int t = 0; t < 4; ++t)
    threads.start([] {
      for (int i = 0; i < 500; ++i) OutputDebugStringA("x");
    });
  threads.join();
  lumoSetDebugSink(nullptr, nullptr);
  EXPECT_EQ(lines, 2000);
}

}  // namespace
