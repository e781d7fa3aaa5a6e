// The host's search for the files a scene names: beside the scene file, where the name leads as
// given and in the map folders.
#include <algorithm>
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

// A relative name beside the scene file first, so that a scene finds the same files from any
// current folder: the name as it is in the scene's folder, then its last component there (a file
// moved with its scene, or named by a path of another machine); then the name as given (relative
// to the current folder); then the last component in each map folder. An absolute name is
// looked for where it says first, then by its last component beside the scene file and in the
// map folders.
std::vector<std::string> lumoSceneFilePlaces(const std::string& name, const std::string& sceneFile) {
  std::vector<std::string> places;
  if (name.empty()) return places;
  auto add = [&places](const std::string& place) {
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  };
  const bool absolute = name[0] == '/';
  const size_t slash = name.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t sceneSlash = sceneFile.find_last_of('/');
  const std::string folder = sceneSlash == std::string::npos ? std::string() : sceneFile.substr(0, sceneSlash + 1);
  if (absolute) add(name);
  if (!folder.empty()) {
    if (!absolute) add(folder + name);
    if (!base.empty() && base != name) add(folder + base);
  }
  if (!absolute) add(name);
  if (!base.empty())
    for (const std::string& dir : mapDirs()) add(inFolder(dir, base));
  return places;
}

// The first of those places that holds a regular file (links followed) that may be read: a
// FIFO would wait for a writer, and a device or a folder is none.
BOOL BMMGetFullFilename(BitmapInfo* bi) {
  if (!bi || !*bi->Name()) return FALSE;
  for (const std::string& place : lumoSceneFilePlaces(bi->Name(), GetCOREInterface()->GetCurFilePath())) {
    if (!readableFile(place.c_str())) continue;
    bi->SetName(place.c_str());
    return TRUE;
  }
  return FALSE;
}

void SetMapDirs(const std::vector<std::string>& dirs) { mapDirs() = dirs; }
std::vector<std::string> GetMapDirs() { return mapDirs(); }
