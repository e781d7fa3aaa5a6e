// The contents of the installer benchmarks' product files: even-numbered files are text that
// compresses about 3:1, odd-numbered ones incompressible bytes, the same for a given number and
// size in every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string productFileContent(int i, size_t size) {
  std::string s;
  s.reserve(size + 16);
  uint32_t x = 2463534242u + static_cast<uint32_t>(i);
  const bool text = i % 2 == 0;
  while (s.size() < size) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    if (text)
      s += "word" + std::to_string(x % 4096) + (x & 64 ? "\n" : " ");
    else
      s.append(reinterpret_cast<const char*>(&x), 4);
  }
  s.resize(size);
  return s;
}
