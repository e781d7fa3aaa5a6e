// Test helpers: waits for another process, for a descriptor's input, for a command or for
// threads, each within a limit. The limit is a watchdog that only bounds a hang
// (kWatchdogSeconds unless the caller gives another; far beyond what any one wait takes, in
// every build): a wait that reaches it fails the calling test, and only it, and returns; a
// process still running then is killed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr int kWatchdogSeconds = 300;

namespace watchdog {

using Clock = std::chrono::steady_clock;

inline Clock::time_point deadline(int limitSeconds) { return Clock::now() + std::chrono::seconds(limitSeconds); }

// Milliseconds left until end, 0 once it has passed.
inline int left(Clock::time_point end) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return ms > 0 ? static_cast<int>(ms) : 0;
}

// Waits until fd has input, or the end of its input, or end passes: true for the former.
inline bool inputBefore(int fd, Clock::time_point end) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ms = left(end);
    const int ready = ms > 0 ? poll(&p, 1, ms) : 0;
    if (ready < 0 && errno == EINTR) continue;
    // A descriptor that cannot be polled is left to the read, which says what is wrong.
    return ready != 0;
  }
}

// Reads fd into *text until the end of its input or a read that fails (true), or until end
// passes (false).
inline bool readAllBefore(int fd, std::string* text, Clock::time_point end) {
  text->clear();
  char buf[4096];
  for (;;) {
    if (!inputBefore(fd, end)) return false;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return true;
    text->append(buf, static_cast<size_t>(n));
  }
}

enum class End { ended, killed, unknown };

// Waits for the end of the child process pid, its wait status into *status and, when usage is
// given, what it used into *usage. One still running when end passes is killed (SIGKILL, with
// the process group it leads, if any) and reaped. unknown: the wait failed (pid is no child of
// this process, or was already waited for).
inline End endBefore(pid_t pid, int* status, Clock::time_point end, rusage* usage = nullptr) {
  int ignored = 0;
  if (!status) status = &ignored;
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (auto pause = std::chrono::milliseconds(1);;) {
    const pid_t got = wait4(pid, status, WNOHANG, usage);
    if (got < 0 && errno == EINTR) continue;
    if (got != 0 || left(end) == 0) {
      if (fd >= 0) close(fd);
      if (got == pid) return End::ended;
      if (got < 0) return End::unknown;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      while (wait4(pid, status, 0, usage) < 0 && errno == EINTR) {
      }
      return End::killed;
    }
    // A descriptor of the process becomes readable when it ends; where the kernel gives none,
    // the status is looked at again after a pause.
    if (fd >= 0) {
      inputBefore(fd, end);
    } else {
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
  }
}

// Starts command with /bin/sh in a process group of its own (so that a kill ends whatever it
// started too), its standard output into out when that is 0 or more: its process id, or -1.
inline pid_t startCommand(const std::string& command, int out) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (out >= 0 && dup2(out, STDOUT_FILENO) < 0) _exit(127);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

}  // namespace watchdog

// Whether fd has input, or the end of its input, within the limit. Reports no failure: for a
// forked child, whose failures the test does not see (it says them in its exit code).
inline bool inputWithin(int fd, int limitSeconds = kWatchdogSeconds) {
  return watchdog::inputBefore(fd, watchdog::deadline(limitSeconds));
}

// Reads at most size bytes of what fd gives next: the count read, 0 at the end of its input,
// -1 when the read failed or when nothing came within the limit (which fails the calling test).
inline ssize_t readWithin(int fd, void* buf, size_t size, int limitSeconds = kWatchdogSeconds) {
  if (!inputWithin(fd, limitSeconds)) {
    ADD_FAILURE() << "nothing came from descriptor " << fd << " within " << limitSeconds << " s";
    return -1;
  }
  for (;;) {
    const ssize_t n = read(fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Reads fd into *text until the end of its input (a pipe's: once every process holding its
// writing end has closed it or ended) or a read that fails, and returns true. A process that
// still holds the writing end after the limit fails the calling test, and false is returned
// with what was read so far in *text.
inline bool readToEnd(int fd, std::string* text, int limitSeconds = kWatchdogSeconds) {
  if (watchdog::readAllBefore(fd, text, watchdog::deadline(limitSeconds))) return true;
  ADD_FAILURE() << "the input of descriptor " << fd << " did not end within " << limitSeconds
                << " s (a process still holds its writing end); read so far:\n"
                << *text;
  return false;
}

// Waits for the end of the child process pid and stores its wait status in *status (when
// given) and what it used in *usage (when given, as wait4 does): true once it has ended, false
// when the wait fails. One still running after the limit fails the calling test and is killed
// (SIGKILL, with the process group it leads, if any) and reaped; false is returned, with the
// wait status of the kill.
inline bool endedWithin(pid_t pid, int* status, int limitSeconds = kWatchdogSeconds, rusage* usage = nullptr) {
  const watchdog::End e = watchdog::endBefore(pid, status, watchdog::deadline(limitSeconds), usage);
  if (e == watchdog::End::killed)
    ADD_FAILURE() << "process " << pid << " did not end within " << limitSeconds << " s; it was killed";
  return e == watchdog::End::ended;
}

// system() within a limit: runs command with /bin/sh, in a process group of its own so that
// the watchdog ends whatever it started, and answers the wait status as system() does (-1
// when it could not be started, or did not end within the limit, which fails the calling
// test).
inline int systemWithin(const std::string& command, int limitSeconds = kWatchdogSeconds) {
  const pid_t pid = watchdog::startCommand(command, -1);
  int status = 0;
  const watchdog::End e = pid > 0 ? watchdog::endBefore(pid, &status, watchdog::deadline(limitSeconds))
                                  : watchdog::End::unknown;
  if (e == watchdog::End::killed)
    ADD_FAILURE() << "the command did not end within " << limitSeconds << " s; it was killed: " << command;
  return e == watchdog::End::ended ? status : -1;
}

// popen(), reading to the end and pclose() within a limit: runs command as systemWithin does,
// puts what it writes on its standard output in *output and answers its wait status (-1 as
// systemWithin; *output then holds what it wrote before).
inline int outputWithin(const std::string& command, std::string* output, int limitSeconds = kWatchdogSeconds) {
  const auto end = watchdog::deadline(limitSeconds);
  output->clear();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t pid = watchdog::startCommand(command, out[1]);
  close(out[1]);
  // Its output ends when the command and all it started have ended or closed it.
  const bool read = pid > 0 && watchdog::readAllBefore(out[0], output, end);
  close(out[0]);
  // What still holds the output open is ended, though the command itself may have.
  if (pid > 0 && !read) kill(-pid, SIGKILL);
  int status = 0;
  const watchdog::End e = pid > 0 ? watchdog::endBefore(pid, &status, read ? end : watchdog::Clock::now())
                                  : watchdog::End::unknown;
  if (e == watchdog::End::killed || (pid > 0 && !read))
    ADD_FAILURE() << "the command did not end within " << limitSeconds << " s; it was killed: " << command
                  << "\nits output so far:\n"
                  << *output;
  return e == watchdog::End::ended && read ? status : -1;
}

// Threads of a test, awaited within a limit: each says when its body has returned, and join()
// joins them once all have. When they have not within the limit (a lost wake-up, a deadlock),
// the test fails and the process ends (abort): a thread cannot be taken back, and it would go
// on using what the test is about to free. CTest runs each test in a process of its own, so
// that the one test fails.
class WatchedThreads {
 public:
  WatchedThreads() = default;
  ~WatchedThreads() { join(); }
  WatchedThreads(const WatchedThreads&) = delete;
  WatchedThreads& operator=(const WatchedThreads&) = delete;

  // Starts a thread that runs body().
  template <class Body>
  void start(Body body) {
    threads_.emplace_back([this, body]() mutable {
      body();
      std::lock_guard<std::mutex> hold(m_);
      ++ended_;
      cv_.notify_all();
    });
  }
  // How many bodies have returned so far.
  int ended() {
    std::lock_guard<std::mutex> hold(m_);
    return ended_;
  }
  // Joins every thread started, once all bodies have returned within the limit.
  void join(int limitSeconds = kWatchdogSeconds) {
    {
      std::unique_lock<std::mutex> hold(m_);
      const size_t all = threads_.size();
      if (!cv_.wait_until(hold, watchdog::deadline(limitSeconds), [&] { return size_t(ended_) >= all; })) {
        ADD_FAILURE() << all - size_t(ended_) << " of " << all << " threads still ran after " << limitSeconds
                      << " s (a lost wake-up, or a deadlock); the process is ended";
        std::fflush(stdout);
        std::fprintf(stderr, "threads still ran after %d s\n", limitSeconds);
        std::abort();
      }
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    std::lock_guard<std::mutex> hold(m_);
    ended_ = 0;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int ended_ = 0;
  std::vector<std::thread> threads_;
};
