// What the tests of every tool share: where the built programs are, a scratch folder of the
// test's that others may reach, and files' text.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/tests/file_text.h"
#include "base/tests/watchdog.h"

// A folder the environment names, or the build's own.
inline std::string folderSetting(const char* name, const char* built) {
  const char* v = std::getenv(name);
  return v && *v ? v : built;
}
inline std::string binDir() { return folderSetting("LUMO_BIN_DIR", LUMO_TEST_BIN_DIR); }
inline std::string pluginDir() { return folderSetting("LUMO_PLUGIN_DIR", LUMO_TEST_PLUGIN_DIR); }

// Gives a file or folder the test made its mode through the file itself, opened without following
// a link at its name (so a link put there takes no change).
inline bool setModeThroughFile(const std::string& path, mode_t mode) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const bool set = fd >= 0 && fchmod(fd, mode) == 0;
  if (fd >= 0) close(fd);
  return set;
}

// Gives a file, folder or symbolic link the test made an owner and group through the entry
// itself, held without following a link at its name.
inline bool setOwnerThroughFile(const std::string& path, uid_t owner, gid_t group) {
  const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  const bool set = fd >= 0 && fchownat(fd, "", owner, group, AT_EMPTY_PATH) == 0;
  if (fd >= 0) close(fd);
  return set;
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder of the test's (/tmp/<prefix>-XXXXXX), which others may reach (a case runs as
// another user, or puts another user's file there), removed afterwards.
class Scratch {
 public:
  explicit Scratch(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    dir_ = mkdtemp(&tmpl[0]) ? tmpl : "";
    EXPECT_FALSE(dir_.empty());
    EXPECT_TRUE(dir_.empty() || setModeThroughFile(dir_, 0755)) << dir_;
  }
  ~Scratch() {
    if (!dir_.empty() && systemWithin("rm -rf '" + dir_ + "'") != 0) ADD_FAILURE() << dir_;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};
