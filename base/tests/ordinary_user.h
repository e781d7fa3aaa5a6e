// Test helper: a forked child that gives up root's rights, so that file modes bind it as they
// bind any user.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/tests/watchdog.h"

// For a child process: from here on run as the unprivileged user 65534 ("nobody") when the
// process is root; a process that is not root is bound by modes already. False when the
// switch was refused (a root without the right to change its ids).
inline bool becomeOrdinaryUser() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
         setresuid(65534, 65534, 65534) == 0;
}

// The exit code runAsOrdinaryUser answers when the switch to the ordinary user was refused.
constexpr int kCannotBecomeOrdinaryUser = 122;

// Runs a program with its arguments as the ordinary user, one of its streams (STDOUT_FILENO or
// STDERR_FILENO) written into a log file; answers its exit code (kCannotBecomeOrdinaryUser when
// root may not change its ids), or -1 when it did not exit (within the watchdog's limit).
inline int runAsOrdinaryUser(const std::string& program, const std::vector<std::string>& args,
                             int stream, const std::string& log) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, stream) < 0) _exit(120);
    if (!becomeOrdinaryUser()) _exit(kCannotBecomeOrdinaryUser);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(121);
  }
  int status = 0;
  if (!endedWithin(child, &status) || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs a function in a forked child as the ordinary user: answers the value it returns as the
// child's exit code (0 to 255; kCannotBecomeOrdinaryUser when root may not change its ids), or
// -1 when the child did not exit (within the watchdog's limit).
inline int runAsOrdinaryUser(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!becomeOrdinaryUser()) _exit(kCannotBecomeOrdinaryUser);
    _exit(body());
  }
  int status = 0;
  if (!endedWithin(child, &status) || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
