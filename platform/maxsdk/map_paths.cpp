// The host's bitmap search through its map folders.
#include <string>
#include <vector>

#include "base/file_replace.h"
#include "platform/maxsdk/bitmap_io.h"

namespace {
std::vector<std::string>& mapDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}
}  // namespace

// Only a regular file (links followed) that may be read is a bitmap: a FIFO would wait for a
// writer, and a device or a folder is none.
BOOL BMMGetFullFilename(BitmapInfo* bi) {
  if (!bi || !*bi->Name()) return FALSE;
  const std::string name = bi->Name();
  if (readableFile(name.c_str())) return TRUE;
  const size_t slash = name.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty()) return FALSE;
  for (const std::string& dir : mapDirs()) {
    const std::string candidate = dir.empty() || dir.back() == '/' ? dir + base : dir + "/" + base;
    if (readableFile(candidate.c_str())) {
      bi->SetName(candidate.c_str());
      return TRUE;
    }
  }
  return FALSE;
}

void SetMapDirs(const std::vector<std::string>& dirs) { mapDirs() = dirs; }
std::vector<std::string> GetMapDirs() { return mapDirs(); }
