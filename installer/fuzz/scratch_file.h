// A file per fuzzing process that holds the current input, for readers that take a file name.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class ScratchFile {
 public:
  // A name under /tmp made of the tag, the process and the ending.
  ScratchFile(const char* tag, const char* ending)
      : path_(std::string("/tmp/lumo-") + tag + "-" + std::to_string(static_cast<long>(getpid())) + ending) {}
  ~ScratchFile() { std::remove(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Writes the input as the whole file; false when it could not be written.
  bool hold(const uint8_t* data, size_t size) const {
    FILE* f = fopen(path_.c_str(), "wbe");
    if (!f) return false;
    const bool written = size == 0 || fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && written;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
