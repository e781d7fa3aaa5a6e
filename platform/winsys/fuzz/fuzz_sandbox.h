// Shared by the fuzzers that read files of the sandboxed system: a private folder made once
// per process that LUMO_WIN32_ROOT names, emptied before every input and removed at exit.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace winsysfuzz {

inline int removeEntry(const char* path, const struct stat*, int, struct FTW* ftw) {
  if (ftw->level > 0) remove(path);
  return 0;
}

// Removes everything below a folder (links themselves, never what they name).
inline void emptyFolder(const std::string& folder) {
  nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

class Sandbox {
 public:
  Sandbox() {
    char tmpl[] = "/tmp/lumo-winsys-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    base_ = tmpl;
    root_ = base_ + "/root";
    setenv("LUMO_WIN32_ROOT", root_.c_str(), 1);
  }
  ~Sandbox() {
    emptyFolder(base_);
    rmdir(base_.c_str());
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The sandbox's root, emptied, with drive C and the registry folder made.
  const std::string& fresh() {
    emptyFolder(root_);
    mkdir(root_.c_str(), 0700);
    mkdir((root_ + "/c").c_str(), 0700);
    mkdir((root_ + "/registry").c_str(), 0700);
    return root_;
  }
  const std::string& root() const { return root_; }
  // A scratch file beside the sandbox, out of its reach.
  std::string scratch(const char* name) const { return base_ + "/" + name; }

  static bool write(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wbe");
    if (!f) return false;
    bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
  }

 private:
  std::string base_, root_;
};

}  // namespace winsysfuzz
