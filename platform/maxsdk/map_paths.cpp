// The host's search for the files a scene names: beside the scene file, where the name leads as
// given and in the map folders.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_way.h"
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
// moved with its scene, or named by a path of another machine), then the same beside the file a
// link at the scene's name leads to; then the name as given (relative to the current folder);
// then the last component in each map folder. An absolute name is looked for where it says first,
// then by its last component beside the scene file, beside the file it leads to and in the map
// folders.
std::vector<std::string> lumoSceneFilePlaces(const std::string& name, const std::string& sceneFile,
                                             const std::string& sceneTarget) {
  std::vector<std::string> places;
  if (name.empty()) return places;
  auto add = [&places](const std::string& place) {
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  };
  const bool absolute = name[0] == '/';
  const size_t slash = name.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  auto beside = [&](const std::string& file) {
    const size_t sceneSlash = file.find_last_of('/');
    const std::string folder = sceneSlash == std::string::npos ? std::string() : file.substr(0, sceneSlash + 1);
    if (folder.empty()) return;
    if (!absolute) add(folder + name);
    if (!base.empty() && base != name) add(folder + base);
  };
  if (absolute) add(name);
  beside(sceneFile);
  beside(sceneTarget);
  if (!absolute) add(name);
  if (!base.empty())
    for (const std::string& dir : mapDirs()) add(inFolder(dir, base));
  return places;
}

namespace {
thread_local SceneFileSearch lastSearch;
}  // namespace

// Each place walked once and opened through its walk: a FIFO put at a place since it was looked
// at is refused by the open itself (it never waits), and nothing is opened by the name again.
int lumoOpenSceneFile(const std::string& name, std::string* found, std::string* why) {
  SceneFileSearch search;
  search.name = name;
  std::string firstWhy, heldWhy;
  int fd = -1;
  if (!name.empty()) {
    Interface* ip = GetCOREInterface();
    const std::vector<std::string> places = ip ? lumoSceneFilePlaces(name, ip->GetCurFilePath(), ip->GetCurFileTarget())
                                               : lumoSceneFilePlaces(name, std::string());
    for (const std::string& place : places) {
      FileWay way;
      if (way.walk(place, FileUse::kRead)) fd = way.openToRead();
      if (fd >= 0) {
        struct stat st;
        search.found = place;
        search.size = fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
        break;
      }
      // Nothing there: a missing folder on the way, or no file at the end.
      const bool nothing = way.problem() == kFileFolderMissing ||
                           way.problem() == kFileMissing;
      if (firstWhy.empty()) firstWhy = way.why();
      if (!nothing && heldWhy.empty()) heldWhy = way.why();
    }
  }
  if (fd < 0) search.why = !heldWhy.empty() ? heldWhy : !firstWhy.empty() ? firstWhy : std::strerror(ENOENT);
  if (found) *found = search.found;
  if (why) *why = search.why;
  lastSearch = search;
  return fd;
}

SceneFileSearch lumoLastSceneFileSearch() { return lastSearch; }

BOOL BMMGetFullFilename(BitmapInfo* bi) {
  if (!bi || !*bi->Name()) return FALSE;
  std::string found;
  const int fd = lumoOpenSceneFile(bi->Name(), &found);
  if (fd < 0) return FALSE;
  ::close(fd);
  bi->SetName(found.c_str());
  return TRUE;
}

void SetMapDirs(const std::vector<std::string>& dirs) { mapDirs() = dirs; }
std::vector<std::string> GetMapDirs() { return mapDirs(); }
