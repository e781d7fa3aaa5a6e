// Small helpers of the converter's tests: a scratch folder, fixture files, and running the
// program in-process or as the built binary.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/tests/watchdog.h"
#include "meshconv/ply2lmmesh.h"

namespace lmtest {

// A fresh folder per test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/meshconv-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

inline bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

struct RunResult {
  int code;
  std::string out;
};

// Calls run() in this process with the given arguments, capturing standard output.
inline RunResult runInProcess(std::vector<std::string> args) {
  args.insert(args.begin(), "ply2lmmesh");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  int code = run(int(args.size()), argv.data());
  std::fflush(stdout);
  return {code, testing::internal::GetCapturedStdout()};
}

// Runs the built program; code is the exit status as the shell sees it (0 ... 255).
inline RunResult runBinary(const std::vector<std::string>& args) {
  const char* dir = std::getenv("LUMO_BIN_DIR");
  std::string cmd = std::string(dir ? dir : "bin") + "/ply2lmmesh";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>&1";
  std::string out;
  const int status = outputWithin(cmd, &out);
  return {status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1000, out};
}

}  // namespace lmtest
