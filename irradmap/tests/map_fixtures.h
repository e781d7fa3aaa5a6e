// Test-only writers of map files of every version, with sentinel bytes in every range a
// reader must skip, and the samples a correct reader makes of them.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "irradmap/default_map.h"
#include "irradmap/irradiance_sample.h"

namespace fixtures {

// Bytes written where a reader must not look.
const uint8_t kSentinel = 0xA5;

// Everything any file version can carry for one sample.
struct SourceRecord {
  float position[3];
  float normal[3];
  float radius;
  float irradiance[3];
  float second[3];
  float direction[3];
  float colors[6][3];
  int32_t level;
  float distance;
  // Versions 8 to 10 store these packed forms as they are.
  LUtils::PackedColor packedIrradiance;
  LUtils::PackedColor packedSecond;
  LUtils::PackedColor packed[6];
  uint16_t dirZ, dirPhi;
};

SourceRecord randomRecord(std::mt19937& rng);
int legacyRecordSize(int version);  // versions 1 to 10
// A file of version 1 to 10. count < 0 writes records.size() as the count.
std::vector<uint8_t> legacyFile(int version, const std::vector<SourceRecord>& records,
                                int64_t count = -1);
// What a reader must make of a record of that version.
LUtils::IrradianceSample expectedSample(int version, const SourceRecord& r);

// A version-11 file: header, paramBytes bytes of parameter words (the first fields of the
// stored block, then sentinel bytes), then the records. count < 0 writes records.size().
std::vector<uint8_t> version11File(const std::vector<LUtils::IrradianceSample>& records,
                                   const std::vector<uint32_t>& storedFields,
                                   uint32_t paramBytes, int64_t count = -1);

// A plausible sample with every field set.
LUtils::IrradianceSample randomSample(std::mt19937& rng);
// Samples on a few surfaces (planes and a sphere), as a renderer leaves them.
std::vector<LUtils::IrradianceSample> clusteredSamples(int n, uint32_t seed);

bool sameBytes(const LUtils::IrradianceSample& a, const LUtils::IrradianceSample& b);

// Files.
std::string tempDir();  // a fresh folder per test process
std::string tempPath(const std::string& name);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::string& path);

// A map that is destroyed through deleteDefaultIrradianceMap.
struct MapDeleter {
  void operator()(LUtils::IrradianceMap* m) const { LUtils::deleteDefaultIrradianceMap(m); }
};
using MapPtr = std::unique_ptr<LUtils::IrradianceMap, MapDeleter>;
inline MapPtr newMap() { return MapPtr(LUtils::newDefaultIrradianceMap()); }

// All samples of a map, in list order.
std::vector<LUtils::IrradianceSample> samplesOf(LUtils::IrradianceMap* map);

}  // namespace fixtures
