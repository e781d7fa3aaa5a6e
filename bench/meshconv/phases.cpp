// phases: times the stages of one conversion for the benchmark's report: the source's
// parse, the face reading (PLY chunks), the split, and the leaves (built, compressed and
// written), each with its wall time and the cores it kept busy (process CPU time / wall time).
//   phases <input.obj|input.ply> <output.lmmesh> [smooth]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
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

double cpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Sums wall and CPU time per stage; a stage begins at each title the writer sets.
class StageLog : public ProgressLog {
 public:
  struct Stage {
    std::string name;
    double wall = 0, cpu = 0;
  };
  void begin(const char* name) {
    close();
    open_ = find(name);
    wall0_ = now();
    cpu0_ = cpuSeconds();
  }
  void close() {
    if (open_ < 0) return;
    stages_[size_t(open_)].wall += now() - wall0_;
    stages_[size_t(open_)].cpu += cpuSeconds() - cpu0_;
    open_ = -1;
  }
  void print() {
    close();
    double wall = 0, cpu = 0;
    for (const Stage& s : stages_) {
      std::printf("  %-22s %6.2f s wall  %6.2f s cpu  %4.1f cores\n", s.name.c_str(), s.wall,
                  s.cpu, s.wall > 0 ? s.cpu / s.wall : 0.0);
      wall += s.wall;
      cpu += s.cpu;
    }
    std::printf("  %-22s %6.2f s wall  %6.2f s cpu  %4.1f cores, peak %ld MB\n", "total", wall,
                cpu, wall > 0 ? cpu / wall : 0.0, peakMB());
  }

  int reservedQuery1() override { return 0; }
  int hide() override { return 0; }
  void setTotal(int) override {}
  int getTotal() override { return 0; }
  void setProgress(int) override {}
  int getProgress() override { return 0; }
  void setWindowTitle(const char*) override {}
  void setTitle(const char* text) override {
    // The writer's titles, by what the time goes to.
    if (std::strcmp(text, "Reading voxel") == 0) return begin("read faces");
    if (std::strcmp(text, "Reading ply faces") == 0) return begin("read faces");
    if (std::strcmp(text, "Subdividing voxel") == 0) return begin("split");
    if (std::strcmp(text, "Saving voxel") == 0) return begin("leaves+compress+write");
    begin(text);
  }
  int stopRequested() override { return 0; }
  int log(int, int, const char*, ...) override { return 0; }
  void disable() override {}
  void enable() override {}
  void indent() override {}
  void unindent() override {}
  void beginProgress() override {}
  int endProgress() override { return 0; }

 private:
  int find(const char* name) {
    for (size_t i = 0; i < stages_.size(); ++i)
      if (stages_[i].name == name) return int(i);
    stages_.push_back(Stage{name});
    return int(stages_.size()) - 1;
  }
  std::vector<Stage> stages_;
  int open_ = -1;
  double wall0_ = 0, cpu0_ = 0;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: phases <input> <output> [smooth]\n");
    return 2;
  }
  const std::string in = argv[1];
  const bool obj = in.size() > 4 && in.compare(in.size() - 4, 4, ".obj") == 0;
  StageLog log;
  MeshInterface* source = nullptr;
  LUtils::ObjInterface objSource(&log);
  PlyInterface plySource(&log);
  log.begin("parse");
  if (obj) {
    ErrorMsg err = objSource.init(argv[1], 1.0f, argc > 3, 0, 1);
    if (err.failed()) return 1;
    source = &objSource;
  } else {
    if (plySource.init(argv[1], 1.0f) != 0) return 1;
    source = &plySource;
  }
  int ok = saveSubdivided(source, argv[2], 10000, &log, 0);
  log.close();
  std::printf("%s\n", ok ? "ok" : "failed");
  log.print();
  return ok ? 0 : 1;
}
