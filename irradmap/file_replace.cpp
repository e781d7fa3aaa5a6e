#include "irradmap/file_replace.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/stream.h"

namespace LUtils {

namespace {
std::atomic<unsigned> tempCounter{0};
}

std::string temporaryNameFor(const char* target) {
  char tag[48];
  std::snprintf(tag, sizeof tag, ".~%ld-%u", static_cast<long>(getpid()), ++tempCounter);
  std::string name = std::string(target) + tag;
  if (name.size() <= static_cast<size_t>(PFileStream::kMaxName)) return name;
  // A shorter name in the same folder.
  std::string dir(target);
  size_t slash = dir.find_last_of("/\\");
  dir = (slash == std::string::npos) ? std::string() : dir.substr(0, slash + 1);
  name = dir + "~lmmap" + tag;
  if (name.size() <= static_cast<size_t>(PFileStream::kMaxName)) return name;
  return std::string();
}

bool replaceFile(const char* temp, const char* target) {
  // The file layer's names are mapped to host paths the same way for both files.
  const std::string from = lumoWin32Path(temp);
  const std::string to = lumoWin32Path(target);
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace LUtils
