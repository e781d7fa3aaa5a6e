// Helpers of the installer tests: a sandbox folder, archives written to files, a UI that
// records what the engine asked of it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "installer/pack/pack.h"
#include "installer/ui.h"

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/installer-test-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", path.c_str());
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline PackInput input(const std::string& key, const std::string& data, uint32_t flags = 0) {
  PackInput in;
  in.key = key;
  in.sourceName = key;
  in.data = data;
  in.flags = flags;
  return in;
}

inline std::string buildArchive(const std::vector<PackInput>& inputs) {
  ArchiveWriter w;
  std::string error, out;
  for (const PackInput& in : inputs) EXPECT_TRUE(w.add(in, &error)) << error;
  EXPECT_TRUE(w.finish(&out, &error));
  return out;
}

class RecordingUI : public InstallerUI {
 public:
  int run() override { return calls.push_back("run"), runResult; }
  int endUI(int how) override { return calls.push_back("endUI " + std::to_string(how)), 0; }
  int showPage(int) override { return 0; }
  int createControl(int) override { return 0; }
  int storeFields() override { return 0; }
  int leavePage(int) override { return 0; }
  int confirmCancel() override { return 0; }
  int setHelpButtonText(const char*) override { return 0; }
  int setBackButtonText(const char*) override { return 0; }
  int setNextButtonText(const char*) override { return 0; }
  int setCancelButtonText(const char*) override { return 0; }
  int enableHelpButton(bool) override { return 0; }
  int enableBackButton(bool) override { return 0; }
  int enableNextButton(bool) override { return 0; }
  int enableCancelButton(bool) override { return 0; }
  int showHelpButton(bool) override { return 0; }
  int showBackButton(bool) override { return 0; }
  int showNextButton(bool) override { return 0; }
  int showCancelButton(bool) override { return 0; }
  int setOverallProgress(int) override { return 0; }
  int setCurrentProgress(int) override { return 0; }
  int setStatusText(const char*) override { return 0; }
  int pump(const char*, const char*, int, int) override { return 0; }
  int addListLine(const char*, const char*, const char*, int, int) override { return 0; }
  int ask(const char* text, int type) override {
    return calls.push_back("ask " + std::to_string(type) + " " + text), 1;
  }
  std::vector<std::string> calls;
  int runResult = 0;
};
