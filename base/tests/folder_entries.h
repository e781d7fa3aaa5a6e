// Test helper: the names in a folder, sorted, without "." and "..".
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Empty for a folder that cannot be read.
inline std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code failed;
  for (const auto& e : std::filesystem::directory_iterator(dir, failed)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}
