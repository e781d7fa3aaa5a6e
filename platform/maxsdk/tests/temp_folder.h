// Test helper: a fresh temporary folder, removed with everything in it (the loader's tests).
#pragma once

#include <stdlib.h>

#include <filesystem>

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/lumo_loader_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};
