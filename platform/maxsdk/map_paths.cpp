// The host's bitmap search through its map folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/maxsdk/bitmap_io.h"

namespace {
std::vector<std::string>& mapDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

// A regular file that opens for reading: a FIFO (which would wait for a writer), a device or a
// folder is no bitmap.
bool opens(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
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
