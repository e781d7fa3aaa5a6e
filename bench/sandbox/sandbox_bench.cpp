// Times the sandbox's file calls by Windows name (GetFileAttributesA, a file created and closed,
// a file replaced, a file deleted) in the default sandbox (no LUMO_WIN32_ROOT: its way from / is
// judged) and in a sandbox named by LUMO_WIN32_ROOT, in one run, and prints the ratio. The default
// sandbox is judged once a process, so it should cost about what the named one does.
// Usage: sandbox_bench [calls per round] [rounds]   (prints the best round of each)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/winsys/winsys.h"

namespace {

double seconds(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

const char* const kCalls[4] = {"sysReplaceFile", "GetFileAttributesA", "sysCreateFile+Close", "sysDeleteFile"};

// One round: each call on `files` files in turn, timed apart (*took[call] seconds); false when a
// call failed.
bool round(int files, double* took) {
  char name[64];
  for (int call = 0; call < 4; ++call) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < files; ++i) {
      std::snprintf(name, sizeof name, "C:\\Bench\\f%d.txt", i);
      bool ok = true;
      if (call == 0) {
        ok = sysReplaceFile(name, "some text\r\n", 11);
      } else if (call == 1) {
        ok = GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
      } else if (call == 2) {
        HANDLE h = sysCreateFile(name, GENERIC_WRITE, 0, CREATE_ALWAYS);
        ok = h != INVALID_HANDLE_VALUE && CloseHandle(h);
      } else {
        ok = sysDeleteFile(name);
      }
      if (!ok) return false;
    }
    took[call] = seconds(t0);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  char homeTemplate[] = "/tmp/sandbox-bench-default-XXXXXX", namedTemplate[] = "/tmp/sandbox-bench-named-XXXXXX";
  if (!mkdtemp(homeTemplate) || !mkdtemp(namedTemplate)) return std::perror("mkdtemp"), 1;
  const std::string temp = homeTemplate, named = namedTemplate;
  unsetenv("HOME");
  setenv("TMPDIR", temp.c_str(), 1);
  double best[2][4];
  for (auto& b : best) std::fill(b, b + 4, 1e30);
  for (int r = 0; r < rounds; ++r) {
    for (int which = 0; which < 2; ++which) {
      if (which == 0)
        unsetenv("LUMO_WIN32_ROOT");
      else
        setenv("LUMO_WIN32_ROOT", named.c_str(), 1);
      if (!CreateDirectoryA("C:\\Bench", nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        std::fprintf(stderr, "cannot make the bench folder (%s): %s\n", which ? "named" : "default",
                     sysRootRefusal().c_str());
        return 1;
      }
      double took[4];
      if (!round(files, took)) {
        std::fprintf(stderr, "a call failed (error %u)\n", GetLastError());
        return 1;
      }
      for (int call = 0; call < 4; ++call) best[which][call] = std::min(best[which][call], took[call]);
    }
  }
  std::printf("sandbox calls, %d files, best of %d rounds (us a call)\n", files, rounds);
  std::printf("  %-22s %10s %10s %8s\n", "call", "default", "named", "ratio");
  double total[2] = {0, 0};
  for (int call = 0; call < 4; ++call) {
    std::printf("  %-22s %10.2f %10.2f %7.2fx\n", kCalls[call], best[0][call] / files * 1e6, best[1][call] / files * 1e6,
                best[0][call] / best[1][call]);
    total[0] += best[0][call];
    total[1] += best[1][call];
  }
  std::printf("  %-22s %10.2f %10.2f %7.2fx\n", "all four", total[0] / files * 1e6, total[1] / files * 1e6,
              total[0] / total[1]);
  const std::string clean = "rm -rf '" + temp + "' '" + named + "'";
  return std::system(clean.c_str()) == 0 ? 0 : 1;
}
