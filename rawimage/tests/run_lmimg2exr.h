// lmimg2exr's tests: a run of the command in-process with its exit code and what it printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rawimage/lmimg2exr/lmimg2exr.h"

struct RunResult {
  int code;
  std::string out, err;
};

// Runs `lmimg2exr <args>` through run(), capturing its output.
inline RunResult runTool(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"lmimg2exr"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = run((int)all.size(), argv.data());
  std::fflush(stdout);
  RunResult r;
  r.code = code;
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}
