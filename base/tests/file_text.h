// Test helper: a file's whole text.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

// The bytes of a file ("" where it cannot be read).
inline std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
