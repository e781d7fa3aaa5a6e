// The window tests' wait for a child process's end where the kernel gives no process
// descriptors: pidfd_open refused by a seccomp filter, as older kernels and some sandboxes do.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "base/tests/blocked_thread.h"
#include "base/tests/failing_calls.h"
#include "platform/gui/testing/x_session.h"

namespace {

// A child that ends with code 7 once every writing end of its pipe is closed.
pid_t startEndingOnPipe(int fds[2]) {
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) != 0) {
    }
    _exit(7);
  }
  close(fds[0]);
  return pid;
}

// The steps, in a process where pidfd_open fails; its exit code: 0, or the step that failed.
int waitWithoutProcessDescriptors() {
  // From here on pidfd_open fails with ENOSYS here and in the processes started, as on a kernel
  // without it.
  failSystemCallsOrExit({SYS_pidfd_open}, ENOSYS);
  if (syscall(SYS_pidfd_open, getpid(), 0) >= 0 || errno != ENOSYS) return 11;

  // The limit holds: a child that does not end is reported as such, and left running.
  int hold[2];
  const pid_t stays = startEndingOnPipe(hold);
  if (stays < 0) return 12;
  const int early = guitest::waitChild(stays, 200);
  const bool running = waitpid(stays, nullptr, WNOHANG) == 0;
  close(hold[1]);
  int status = 0;
  if (waitpid(stays, &status, 0) != stays) return 13;
  if (early != -1) return 1;
  if (!running) return 2;

  // The wait sleeps until the child ends: the child is let go only once this thread sleeps
  // in the wait, and its exit code is the answer.
  int release[2];
  const pid_t ends = startEndingOnPipe(release);
  if (ends < 0) return 14;
  std::atomic<pid_t> waiter{blockedthread::currentThreadId()};
  std::atomic<bool> returned{false};
  std::thread releaser([&] {
    blockedthread::waitUntilBlocked(waiter, [&] { return returned.load(); });
    close(release[1]);
  });
  const int code = guitest::waitChild(ends, 60000);
  returned = true;
  releaser.join();
  if (code == -1) {
    kill(ends, SIGKILL);
    waitpid(ends, nullptr, 0);
    return 3;
  }
  return code == 7 ? 0 : 4;
}

}  // namespace

TEST(WaitChild, WaitsForTheEndWithoutProcessDescriptors) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(waitWithoutProcessDescriptors());
  const int code = guitest::waitChild(child, 120000);
  if (code == -1) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  ASSERT_NE(code, -1) << "the steps did not end within 120 s";
  if (code == kNoSeccompFilters) GTEST_SKIP() << "this kernel cannot make pidfd_open fail (no seccomp filters)";
  EXPECT_EQ(code, 0) << "1: a child that runs on was not reported as running (-1), 2: it was collected, "
                        "3: the wait did not see the end, 4: a wrong exit code; 11: pidfd_open passed the filter, "
                        "12-14: the set-up failed, "
                     << kSeccompFilterNotSet << ": the filter was not set";
}
