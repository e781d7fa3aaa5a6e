// phases: times the stages of one conversion (parse, split, leaves and compression, file
// write) for the benchmark's report.
//   phases <input.obj|input.ply> <output.lmmesh>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/error.h"
#include "meshconv/obj_source.h"
#include "meshconv/ply_source.h"
#include "meshconv/subdivide.h"

namespace {
// Peak resident memory so far, in MB.
long peakMB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb / 1024;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: phases <input> <output>\n");
    return 2;
  }
  const std::string in = argv[1];
  const bool obj = in.size() > 4 && in.compare(in.size() - 4, 4, ".obj") == 0;
  double t0 = now();
  MeshInterface* source = nullptr;
  LUtils::ObjInterface objSource(nullptr);
  PlyInterface plySource(nullptr);
  if (obj) {
    ErrorMsg err = objSource.init(argv[1], 1.0f, argc > 3, 0, 1);
    if (err.failed()) return 1;
    source = &objSource;
  } else {
    if (plySource.init(argv[1], 1.0f) != 0) return 1;
    source = &plySource;
  }
  double t1 = now();
  std::printf("read: %.2f s, peak %ld MB\n", t1 - t0, peakMB());
  int ok = saveSubdivided(source, argv[2], 10000, nullptr, 0);
  double t2 = now();
  std::printf("split, compress and write: %.2f s (%s), peak %ld MB\n", t2 - t1,
              ok ? "ok" : "failed", peakMB());
  return ok ? 0 : 1;
}
