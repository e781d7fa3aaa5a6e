// Test helper: runs a program with every renameat2 that asks for flags (RENAME_NOREPLACE and the
// like) held at the kernel until this process answers it, through a seccomp user notification:
// refused with EINVAL, as the NFS client and many FUSE file systems refuse rename flags, or
// passed on to the file system. Before it answers, the test is told the name the rename would
// take, and may act then (put a file there, say), at exactly that moment.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/tests/failing_calls.h"
#include "base/tests/watchdog.h"

struct HeldRenamesRun {
  bool held = true;    // false: the machine cannot hold calls (no seccomp user notification, no pidfd_open)
  int exitCode = -1;   // the program's, -1 when it did not exit (within the watchdog's limit)
  int signal = 0;      // the signal that ended it, 0 when it did not end by one
  bool killed = false;  // it was killed outright (SIGKILL) at a rename, as killAt asked
  int renames = 0;     // renames with flags it made
  std::string said;    // what it wrote on its standard output and error
};

// A rename held at the kernel, as the test is told of it: who makes it, and whether it is still
// held (the thread making it has not been interrupted, by a signal say, nor ended).
struct HeldRename {
  pid_t program;  // its process
  pid_t thread;   // the thread making it
  int listener;
  uint64_t id;
  bool stillHeld() const {
    uint64_t asked = id;
    return ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &asked) == 0;
  }
};

namespace held_renames {

// The name at addr in the memory of process pid, up to its end (NUL) or 4096 bytes.
inline std::string nameIn(pid_t pid, uint64_t addr) {
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return std::string();
  std::string name;
  char buf[256];
  while (name.size() < 4096) {
    // Never past the page the next byte is on: the one after it may not be mapped.
    const size_t page = 4096, room = page - static_cast<size_t>(addr % page);
    const ssize_t n = pread(mem, buf, std::min(sizeof buf, room), static_cast<off_t>(addr));
    if (n <= 0) break;
    const char* end = static_cast<const char*>(std::memchr(buf, 0, static_cast<size_t>(n)));
    name.append(buf, end ? static_cast<size_t>(end - buf) : static_cast<size_t>(n));
    if (end) break;
    addr += static_cast<uint64_t>(n);
  }
  close(mem);
  return name;
}

// In the child: the filter that holds renameat2 with flags, its listener's descriptor, or -1 with
// errno.
inline int holdRenameFlags() {
#if defined(__x86_64__)
  const unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  const unsigned arch = AUDIT_ARCH_AARCH64;
#else
  return errno = ENOSYS, -1;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
  const unsigned flagsLow = offsetof(seccomp_data, args) + 4 * sizeof(uint64_t);  // little-endian
  sock_filter prog[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(SYS_renameat2), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagsLow),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
  sock_fprog fprog = {static_cast<unsigned short>(sizeof prog / sizeof prog[0]), prog};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &fprog));
#endif
}

// One byte that carries a descriptor (SCM_RIGHTS) across a socket.
struct FdMessage {
  char byte = 0;
  iovec iov = {&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg = {};
  FdMessage() {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  FdMessage(const FdMessage&) = delete;
  FdMessage& operator=(const FdMessage&) = delete;
};

inline bool sendFd(int socket, int fd) {
  FdMessage m;
  cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  return sendmsg(socket, &m.msg, 0) == 1;
}

inline int receiveFd(int socket) {
  FdMessage m;
  if (!inputWithin(socket) || recvmsg(socket, &m.msg, MSG_CMSG_CLOEXEC) != 1) return -1;
  cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
  if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return fd;
}

}  // namespace held_renames

// Runs program with its arguments (and NAME=VALUE settings added to the environment); each of
// its renames with flags is refused with EINVAL (refuse) or passed on to the file system, after
// atRename was told the name it would take, as the program gave it, and the rename held. Where
// killAt, told that name too, answers true, the program is instead killed outright (SIGKILL) while
// that rename is held, as the out-of-memory killer or kill -9 ends a run: it ends there, its rename
// never made. inChild, when given, runs in the child before the program starts (to set its
// signals, say). Where the machine cannot hold calls the program is not run (held false); where it
// can and the run could not be set up all the same, the calling test fails.
inline HeldRenamesRun runHoldingRenames(const std::string& program, const std::vector<std::string>& args,
                                        const std::vector<std::string>& settings, bool refuse,
                                        const std::function<void(const std::string& to, const HeldRename& held)>& atRename,
                                        const std::function<void()>& inChild = nullptr,
                                        const std::function<bool(const std::string& to)>& killAt = nullptr) {
  HeldRenamesRun run;
  int ends[2];
  const int out = memfd_create("said", MFD_CLOEXEC);
  if (out < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    ADD_FAILURE() << "no descriptors for the run: " << std::strerror(errno);
    return run;
  }
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    if (dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) _exit(126);
    for (const std::string& s : settings) putenv(strdup(s.c_str()));
    if (inChild) inChild();
    // No descriptor comes where the filter is not set: the parent finds none, and the exit says why.
    const int listener = held_renames::holdRenameFlags();
    if (listener < 0) _exit(lacksSeccompFilters(errno, SECCOMP_RET_USER_NOTIF) ? kNoSeccompFilters : kSeccompFilterNotSet);
    if (!held_renames::sendFd(ends[1], listener)) _exit(126);
    close(listener);
    close(ends[1]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    close(out);
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return run;
  }
  const int listener = held_renames::receiveFd(ends[0]);
  close(ends[0]);
  seccomp_notif_sizes sizes = {};
  if (listener >= 0 && syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) sizes = {};
  std::vector<char> req(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
  std::vector<char> resp(std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const int endedError = errno;
  const auto end = watchdog::deadline(kWatchdogSeconds);
  if (listener < 0 || ended < 0) {
    // Nothing is held: where the machine lacks what it takes (the child's filter was not set for
    // want of seccomp user notifications, or there is no pidfd_open), the run is not made; any
    // other failure is the run's, which fails the test.
    if (listener >= 0) kill(pid, SIGKILL);  // its program would wait at its first rename
    int status = 0;
    const watchdog::End how = watchdog::endBefore(pid, &status, end);
    for (int fd : {listener, ended, out})
      if (fd >= 0) close(fd);
    const bool childLacks = listener < 0 && how == watchdog::End::ended && WIFEXITED(status) &&
                            WEXITSTATUS(status) == kNoSeccompFilters;
    if (childLacks || (listener >= 0 && endedError == ENOSYS)) {
      run.held = false;
    } else {
      ADD_FAILURE() << "renames could not be held for " << program << ": "
                    << (listener < 0 ? "no listener came from the child (" +
                                           (how == watchdog::End::ended && WIFEXITED(status)
                                                ? "it exited with " + std::to_string(WEXITSTATUS(status)) + ")"
                                                : std::string("it did not exit)"))
                                     : std::string("pidfd_open: ") + std::strerror(endedError));
    }
    return run;
  }
  for (;;) {
    pollfd p[2] = {{listener, POLLIN, 0}, {ended, POLLIN, 0}};
    const int ms = watchdog::left(end);
    const int ready = ms > 0 ? poll(p, 2, ms) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p[1].revents & POLLIN)) break;
    if (!(p[0].revents & POLLIN)) {
      if (p[0].revents & (POLLHUP | POLLERR)) break;
      continue;
    }
    std::fill(req.begin(), req.end(), 0);
    auto* n = reinterpret_cast<seccomp_notif*>(req.data());
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, n) != 0) continue;  // it went away meanwhile
    ++run.renames;
    std::string to = held_renames::nameIn(static_cast<pid_t>(n->pid), n->data.args[3]);
    uint64_t id = n->id;
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0) continue;
    if (atRename) atRename(to, HeldRename{pid, static_cast<pid_t>(n->pid), listener, n->id});
    if (killAt && killAt(to)) {
      run.killed = kill(pid, SIGKILL) == 0;
      continue;  // its end wakes the poll
    }
    std::fill(resp.begin(), resp.end(), 0);
    auto* r = reinterpret_cast<seccomp_notif_resp*>(resp.data());
    r->id = n->id;
    if (refuse)
      r->error = -EINVAL;
    else
      r->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, r);
  }
  close(ended);
  int status = 0;
  const watchdog::End how = watchdog::endBefore(pid, &status, end);
  close(listener);
  if (how == watchdog::End::ended && WIFEXITED(status))
    run.exitCode = WEXITSTATUS(status);
  else if (how == watchdog::End::ended && WIFSIGNALED(status))
    run.signal = WTERMSIG(status);
  else
    ADD_FAILURE() << program << " did not end within " << kWatchdogSeconds << " s";
  char buf[4096];
  ssize_t got;
  off_t at = 0;
  while ((got = pread(out, buf, sizeof buf, at)) > 0) {
    run.said.append(buf, static_cast<size_t>(got));
    at += got;
  }
  close(out);
  return run;
}
