// Test helper: what a descriptor gives until the end of its input.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>

// Everything read from fd until the end of its input (a pipe's: once every writing end is
// closed) or a read that fails.
inline std::string readToEnd(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}
