// The host's bitmap search through its map folders.
#include <unistd.h>

#include <string>
#include <vector>

#include "base/file_replace.h"
#include "platform/maxsdk/bitmap_io.h"

namespace {
std::vector<std::string>& mapDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

// A regular file (links followed) that may be read: a FIFO (which would wait for a writer), a
// device or a folder is no bitmap.
bool opens(const std::string& path) {
  return inputFileProblem(path.c_str()) == kFileOk && ::access(path.c_str(), R_OK) == 0;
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
