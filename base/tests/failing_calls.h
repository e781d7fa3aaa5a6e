// Test helper: makes chosen system calls fail, as a file system or kernel that refuses them
// would, through a seccomp filter.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

// What a child process that was to set a seccomp filter exits with where it could not: the
// machine lacks the filters (a test skips), or it has them and the filter was not set all the
// same (a fault of the test's own: the test fails on it).
constexpr int kNoSeccompFilters = 121;
constexpr int kSeccompFilterNotSet = 123;

// Where a seccomp filter that returns `action` was not set with errno err: does the machine lack
// such filters? Only where its system call numbers are not known here, or where the kernel
// refused the filter as one without them does (EINVAL, ENOSYS) and then sets no filter at all
// (one that lets every call through) or says, asked, that it has no such action (no seccomp(2),
// no SECCOMP_GET_ACTION_AVAIL, or not that action). A filter the kernel found malformed, or any
// other error, is the test's fault. It sets that filter, so call it only in a child process.
inline bool lacksSeccompFilters(int err, unsigned action) {
#if defined(__x86_64__) || defined(__aarch64__)
  if (err != EINVAL && err != ENOSYS) return false;
  sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  sock_fprog all = {1, &allow};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &all) != 0) return true;
  uint32_t asked = action;
  return syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &asked) != 0;
#else
  (void)err;
  (void)action;
  return true;
#endif
}

// From here on, each of the system calls (numbers, SYS_...) made by this process fails with
// err without doing anything; the others go on. The filter stays for the rest of the process
// and what it starts, so call this in a child process. False, with errno, where the filter was
// not set (lacksSeccompFilters tells whether the machine lacks them).
inline bool failSystemCalls(const std::vector<long>& calls, int err) {
#if defined(__x86_64__)
  const unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  const unsigned arch = AUDIT_ARCH_AARCH64;
#else
  (void)calls;
  (void)err;
  return errno = ENOSYS, false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
  std::vector<sock_filter> prog = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (long nr : calls) {
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)));
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog fprog = {static_cast<unsigned short>(prog.size()), prog.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
#endif
}

// In a child process: the calls fail with err from here on (failSystemCalls), or the child exits
// with kNoSeccompFilters where the machine lacks the filters, kSeccompFilterNotSet where the
// filter was not set all the same.
inline void failSystemCallsOrExit(const std::vector<long>& calls, int err) {
  if (failSystemCalls(calls, err)) return;
  _exit(lacksSeccompFilters(errno, SECCOMP_RET_ERRNO) ? kNoSeccompFilters : kSeccompFilterNotSet);
}
