// The host's search for the files a scene names: beside the scene file and in the map folders.
#include <string>
#include <vector>

#include "base/file_replace.h"
#include "platform/maxsdk/bitmap_io.h"
#include "platform/maxsdk/interface.h"

namespace {
std::vector<std::string>& mapDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

std::string inFolder(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}
}  // namespace

// Only a regular file (links followed) that may be read is found: a FIFO would wait for a
// writer, and a device or a folder is none. The name as given first (absolute, or relative to
// the current folder); then, beside the scene file, a relative name as it is and the last
// component of any name (a file moved with its scene, or named by a path of another machine);
// then the last component in each map folder. Empty when none opens.
std::string lumoFindSceneFile(const std::string& name, const std::string& sceneFile) {
  if (name.empty()) return std::string();
  if (readableFile(name.c_str())) return name;
  const size_t slash = name.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t sceneSlash = sceneFile.find_last_of('/');
  if (sceneSlash != std::string::npos) {
    const std::string folder = sceneFile.substr(0, sceneSlash + 1);
    if (name[0] != '/' && readableFile((folder + name).c_str())) return folder + name;
    if (!base.empty() && base != name && readableFile((folder + base).c_str())) return folder + base;
  }
  if (base.empty()) return std::string();
  for (const std::string& dir : mapDirs()) {
    const std::string candidate = inFolder(dir, base);
    if (readableFile(candidate.c_str())) return candidate;
  }
  return std::string();
}

BOOL BMMGetFullFilename(BitmapInfo* bi) {
  if (!bi || !*bi->Name()) return FALSE;
  const std::string found = lumoFindSceneFile(bi->Name(), GetCOREInterface()->GetCurFilePath());
  if (found.empty()) return FALSE;
  bi->SetName(found.c_str());
  return TRUE;
}

void SetMapDirs(const std::vector<std::string>& dirs) { mapDirs() = dirs; }
std::vector<std::string> GetMapDirs() { return mapDirs(); }
