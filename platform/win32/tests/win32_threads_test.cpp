#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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
  EXPECT_EQ(otherEnters(), 0);
  LeaveCriticalSection(&cs);
  EXPECT_EQ(otherEnters(), 0) << "still held once";
  LeaveCriticalSection(&cs);
  EXPECT_EQ(otherEnters(), 1);
  DeleteCriticalSection(&cs);
}

TEST(Win32CriticalSection, CountsUnderContention) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  DeleteCriticalSection(&cs);
}

// Handles are opened and closed from several threads; the share table stays consistent.
TEST(Win32Files, ConcurrentOpensOfOneFile) {
  TempRoot root;
  std::string name = root.path("shared.bin");
  TempRoot::writeFile(name, "data");
  std::atomic<int> writersHeld{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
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
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(TempRoot::readFile(name), "data");
}

TEST(Win32System, DebugOutputFromThreads) {
  std::atomic<int> lines{0};
  lumoSetDebugSink([](const char*, void* u) { ++*static_cast<std::atomic<int>*>(u); }, &lines);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) OutputDebugStringA("x");
    });
  for (auto& t : threads) t.join();
  lumoSetDebugSink(nullptr, nullptr);
  EXPECT_EQ(lines, 2000);
}

}  // namespace
