// Fuzzes the map-file reader: any bytes as a .lmmap file, loaded with the tree and radius
// rules, with the file's own parameters applied, then saved and reloaded.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "irradmap/default_map.h"

namespace {

std::string scratchPath(const char* tag) {
  return "/tmp/lumo-irradmap-fuzz-" + std::to_string(static_cast<long>(getpid())) + tag;
}

// The two scratch files are removed when the fuzzer ends.
struct Scratch {
  std::string in = scratchPath(".in.lmmap");
  std::string out = scratchPath(".out.lmmap");
  ~Scratch() {
    std::remove(in.c_str());
    std::remove(out.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  const std::string& in = scratch.in;
  const std::string& out = scratch.out;
  FILE* f = std::fopen(in.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  LUtils::IrradianceMap* map = LUtils::newDefaultIrradianceMap();
  LUtils::IrradianceMap::isFileAnimated(in.c_str());
  int rc = map->load(in.c_str(), 1, 0.5f);
  if (rc == 0) {
    // The stored parameters drive the radius rules and the per-id boxes.
    LUtils::IrradianceMapParams params = *map->getFileParameters();
    map->setParameters(1 + static_cast<int>(size % 3), &params, 0);
    map->prepare(LUtils::IrradianceMap::kPrepareFull);
    if (map->save(out.c_str()) == 0) {
      LUtils::IrradianceMap* back = LUtils::newDefaultIrradianceMap();
      if (back->load(out.c_str(), 0, 0.0f) != 0 ||
          back->enumSamples(0, nullptr) != map->enumSamples(0, nullptr))
        __builtin_trap();
      LUtils::deleteDefaultIrradianceMap(back);
    }
  }
  LUtils::deleteDefaultIrradianceMap(map);
  return 0;
}
