// Writes map files of every version with the project's own writers: the fuzzer's seed
// corpus and the main job's sample input.
// Usage: irradmap_sample_files <folder> [samples per version-11 file, default 12]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "irradmap/default_map.h"
#include "irradmap/tests/map_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: irradmap_sample_files <folder> [samples per version-11 file]\n");
    return 1;
  }
  const std::string dir = argv[1];
  const int count = argc == 3 ? std::atoi(argv[2]) : 12;
  if (count < 0) return 1;
  std::mt19937 rng(2026);
  for (int version = 1; version <= 10; ++version) {
    std::vector<fixtures::SourceRecord> records;
    for (int i = 0; i < 3; ++i) records.push_back(fixtures::randomRecord(rng));
    fixtures::writeFile(dir + "/v" + std::to_string(version) + ".lmmap",
                        fixtures::legacyFile(version, records));
  }
  // Version 11 as the map writes it, with parameters that switch on every rule.
  LUtils::IrradianceMap* map = LUtils::newDefaultIrradianceMap();
  LUtils::IrradianceMapParams params = LUtils::defaultIrradianceMapParams();
  params.neighbourCount = 4;
  params.perIdBoxes = 1;
  params.animated = 1;
  for (int mode : {2, 3}) {
    params.radiusMode = mode;
    map->setParameters(1, &params, 1);
    for (const LUtils::IrradianceSample& s : fixtures::clusteredSamples(count, static_cast<uint32_t>(mode)))
      map->addSample(&s);
    const std::string name = dir + "/v11-mode" + std::to_string(mode) + ".lmmap";
    if (map->save(name.c_str()) != 0) return 1;
  }
  LUtils::deleteDefaultIrradianceMap(map);
  // A short parameter block.
  fixtures::writeFile(dir + "/v11-short-params.lmmap",
                      fixtures::version11File(fixtures::clusteredSamples(2, 9), {0x3e23d70au, 0x3f000000u}, 8));
  return 0;
}
