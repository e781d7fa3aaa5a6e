// Test helper: a fresh temporary folder that is also the drive root of the Win32 layer
// (LUMO_WIN32_ROOT), removed again afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

class TempRoot {
 public:
  TempRoot() {
    char tmpl[] = "/tmp/lumo-test-XXXXXX";
    const char* d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    dir_ = d ? d : "/tmp";
    const char* old = getenv("LUMO_WIN32_ROOT");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("LUMO_WIN32_ROOT", dir_.c_str(), 1);
    // Drive c: is there, as on any Windows machine.
    mkdir((dir_ + "/c").c_str(), 0777);
  }
  ~TempRoot() {
    if (hadOld_)
      setenv("LUMO_WIN32_ROOT", old_.c_str(), 1);
    else
      unsetenv("LUMO_WIN32_ROOT");
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
  }
  const std::string& dir() const { return dir_; }
  // A POSIX path inside the folder.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  static void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

 private:
  std::string dir_;
  std::string old_;
  bool hadOld_ = false;
};
