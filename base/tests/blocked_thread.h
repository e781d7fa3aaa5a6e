// Waiting, without a fixed sleep, until another thread has gone to sleep in the kernel: the
// way the thread tests make sure a waiter has got past spinning and yielding into the
// blocking wait before they go on. Linux only (it reads /proc/self/task).
#pragma once

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace blockedthread {

// The calling thread's id in the kernel, for a waiter to publish before it waits.
inline pid_t currentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The first line of /proc/self/task/<tid>/<what>, empty when it cannot be read.
inline std::string taskFile(pid_t tid, const char* what) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/" + what;
  std::string line;
  if (FILE* f = std::fopen(path.c_str(), "re")) {
    char buf[512];
    if (std::fgets(buf, sizeof buf, f)) line = buf;
    std::fclose(f);
  }
  return line;
}

// Whether thread `tid` of this process sleeps in a futex wait, on `word` when that is given:
// its state is 'S' or 'D' (a thread that spins or yields is 'R') and the system call it sits
// in is futex. Where the kernel does not show the system call, the state alone decides.
inline bool sleepsOnFutex(pid_t tid, const void* word = nullptr) {
  // The state is the field after the parenthesised name, which may itself hold ") ".
  const std::string stat = taskFile(tid, "stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  if (state != 'S' && state != 'D') return false;
  // "<number> <first argument> ..." while it sleeps in a system call, "-1 ..." while it sleeps
  // outside one (a page fault, say), "running" while it runs.
  const std::string call = taskFile(tid, "syscall");
  if (call.empty()) return true;
  long number = -1;
  unsigned long long first = 0;
  if (std::sscanf(call.c_str(), "%ld %llx", &number, &first) != 2) return false;
  bool futex = number == SYS_futex;
#ifdef SYS_futex_time64
  futex = futex || number == SYS_futex_time64;
#endif
  return futex && (!word || first == reinterpret_cast<uintptr_t>(word));
}

// Waits, yielding, until the thread whose id `tid` publishes (0 until it does) sleeps in a
// futex wait (on `word` when given), and returns true then. Returns false at once when
// `finished()` holds, that is when the thread got past the wait it should be sitting in: the
// caller's expectations then show the fault. A thread that never blocks fails the test after
// a generous watchdog, which only bounds a hang, and false is returned.
template <class Finished>
bool waitUntilBlocked(const std::atomic<pid_t>& tid, Finished finished, const void* word = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (finished()) return false;
    const pid_t id = tid.load();
    if (id != 0 && sleepsOnFutex(id, word)) return true;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "thread " << id << " did not block within 60 s";
      return false;
    }
    std::this_thread::yield();
  }
}

}  // namespace blockedthread
