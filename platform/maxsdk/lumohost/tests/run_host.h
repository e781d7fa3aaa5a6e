// lumohost's tests: the plug-in folder and a run of the command in-process with its output.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/maxsdk/lumohost/lumohost.h"

namespace lumohost_test {

inline std::string pluginDir() {
  const char* d = std::getenv("LUMO_PLUGIN_DIR");
  return d ? d : LUMO_TEST_PLUGIN_DIR;
}

struct Result {
  int code;
  std::string out, err;
};

// Runs `lumohost <args>` in-process, capturing what it prints.
inline Result runHost(std::vector<std::string> args) {
  args.insert(args.begin(), "lumohost");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = run(static_cast<int>(args.size()), argv.data());
  std::string out = testing::internal::GetCapturedStdout();
  return Result{code, out, testing::internal::GetCapturedStderr()};
}

}  // namespace lumohost_test
