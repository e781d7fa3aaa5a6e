// Test helper: the read system calls and bytes read of the whole process, from the kernel's I/O
// accounting.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

struct ReadCount {
  uint64_t calls = 0;  // read system calls
  uint64_t bytes = 0;  // bytes they read
};

// The reads of this process so far (syscr and rchar of /proc/self/io; the reads that tell them
// count too, the same number each time); false where the kernel keeps no such accounting (or
// does not show it). A file that is there and cannot be opened fails the calling test.
inline bool processReads(ReadCount* c) {
  FILE* f = std::fopen("/proc/self/io", "re");
  if (!f) {
    if (errno != ENOENT && errno != EACCES) ADD_FAILURE() << "/proc/self/io: " << std::strerror(errno);
    return false;
  }
  bool calls = false, bytes = false;
  char line[128];
  unsigned long long v = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "syscr: %llu", &v) == 1) c->calls = v, calls = true;
    if (std::sscanf(line, "rchar: %llu", &v) == 1) c->bytes = v, bytes = true;
  }
  std::fclose(f);
  return calls && bytes;
}
