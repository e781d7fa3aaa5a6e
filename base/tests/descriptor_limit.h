// Test helper: runs a program with few descriptors allowed (RLIMIT_NOFILE), to see what it says
// when it runs out of them.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/tests/watchdog.h"

// Does this build carry the sanitizers (the project's sanitizer build has AddressSanitizer and
// UndefinedBehaviorSanitizer together)? Their own checks need descriptors (UBSan's check of an
// object's type opens a pipe to probe memory), so a program out of them ends in a false report
// of theirs before it can say anything: the runs below mean something only without them.
inline bool sanitizersNeedDescriptors() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// Runs program with args, allowed `limit` open descriptors and holding none but its standard
// input (/dev/null), output and error (both into one pipe); puts what it wrote in *output and
// answers its wait status (-1 when it could not be started or did not end within the
// watchdog's limit, which fails the calling test).
inline int runWithDescriptorLimit(const std::string& program, const std::vector<std::string>& args, int limit,
                                  std::string* output) {
  output->clear();
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  const rlimit few = {rlim_t(limit), rlim_t(limit)};
  const auto end = watchdog::deadline(kWatchdogSeconds);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int none = open("/dev/null", O_RDONLY);
    if (none < 0 || dup2(none, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
        dup2(out[1], STDERR_FILENO) < 0)
      _exit(127);
    // Nothing else of this process stays open in the program.
    const long most = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (most > 0 ? most : 1024); ++fd) close(fd);
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return -1;
  }
  setpgid(pid, pid);
  const bool read = watchdog::readAllBefore(out[0], output, end);
  close(out[0]);
  if (!read) kill(-pid, SIGKILL);
  int status = 0;
  const watchdog::End e = watchdog::endBefore(pid, &status, read ? end : watchdog::Clock::now());
  if (e == watchdog::End::killed || !read)
    ADD_FAILURE() << program << " did not end within " << kWatchdogSeconds << " s; it was killed";
  return e == watchdog::End::ended && read ? status : -1;
}
