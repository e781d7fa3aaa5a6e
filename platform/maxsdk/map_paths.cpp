// The host's bitmap search through its map folders.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/maxsdk/bitmap_io.h"

namespace {
std::vector<std::string>& mapDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

bool opens(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}
}  // namespace

BOOL BMMGetFullFilename(BitmapInfo* bi) {
  if (!bi || !*bi->Name()) return FALSE;
  const std::string name = bi->Name();
  if (opens(name)) return TRUE;
  const size_t slash = name.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty()) return FALSE;
  for (const std::string& dir : mapDirs()) {
    const std::string candidate = dir.empty() || dir.back() == '/' ? dir + base : dir + "/" + base;
    if (opens(candidate)) {
      bi->SetName(candidate.c_str());
      return TRUE;
    }
  }
  return FALSE;
}

void SetMapDirs(const std::vector<std::string>& dirs) { mapDirs() = dirs; }
std::vector<std::string> GetMapDirs() { return mapDirs(); }
