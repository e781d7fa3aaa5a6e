// Test helper: what a descriptor gives until the end of its input, waited for within a limit.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

// Reads fd into *text until the end of its input (a pipe's: once every process holding its
// writing end has closed it or ended) or a read that fails, and returns true. A process that
// still holds the writing end after the limit (60 s: a watchdog, which only bounds a hang)
// fails the calling test, and false is returned with what was read so far in *text.
inline bool readToEnd(int fd, std::string* text, int limitSeconds = 60) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::seconds(limitSeconds);
  text->clear();
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      ADD_FAILURE() << "the input of descriptor " << fd << " did not end within " << limitSeconds
                    << " s (a process still holds its writing end); read so far:\n"
                    << *text;
      return false;
    }
    if (ready < 0) return true;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return true;
    text->append(buf, static_cast<size_t>(n));
  }
}
