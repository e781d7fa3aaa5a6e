/*
 * Builds the inputs for the map-file tests. It makes seeded random source records and samples, and
 * writes byte-exact files of versions 1 to 10 and 11 by hand rather than through the map's writer.
 * It also gives the exact sample each old record should load as, using the library's packColor and
 * encodeDirection. Bytes a layout leaves unused hold kSentinel, so a reader that took them would
 * change a sample. It further provides a per-process scratch folder removed at exit, raw file
 * reading and writing, and samplesOf, which copies a map's samples out through a visitor.
 */
#include "irradmap/tests/map_fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "irradmap/sample_streams.h"

namespace fixtures {

using LUtils::IrradianceSample;
using LUtils::PackedColor;

namespace {

float uniform(std::mt19937& rng, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

// Draws points in the cube until one lies in the unit ball with length above 0.1, then scales it
// to length 1. Rejecting short vectors avoids dividing by a near-zero length.
void randomUnit(std::mt19937& rng, float v[3]) {
  for (;;) {
    for (int a = 0; a < 3; ++a) v[a] = uniform(rng, -1.0f, 1.0f);
    float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0.1f && l <= 1.0f) {
      for (int a = 0; a < 3; ++a) v[a] /= l;
      return;
    }
  }
}

// Any 32-bit pattern, so packed fields get arbitrary bits.
PackedColor randomPacked(std::mt19937& rng) {
  PackedColor c;
  uint32_t bits = rng();
  std::memcpy(&c, &bits, 4);
  return c;
}

// Writes nothing when the range does not fit in rec.
void put(std::vector<uint8_t>& rec, int offset, const void* src, int n) {
  if (offset < 0 || static_cast<size_t>(offset) + static_cast<size_t>(n) > rec.size()) return;
  std::memcpy(&rec[static_cast<size_t>(offset)], src, static_cast<size_t>(n));
}

void putF3(std::vector<uint8_t>& rec, int offset, const float v[3]) { put(rec, offset, v, 12); }

void appendU32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}

}  // namespace

// The ranges include negative irradiance, and colours of a few hundredths scaled by their index i
// + 1. The level is in 0..5.
SourceRecord randomRecord(std::mt19937& rng) {
  SourceRecord r;
  for (int a = 0; a < 3; ++a) r.position[a] = uniform(rng, -10.0f, 10.0f);
  randomUnit(rng, r.normal);
  r.radius = uniform(rng, 0.0f, 2.0f);
  for (int a = 0; a < 3; ++a) {
    r.irradiance[a] = uniform(rng, -1.0f, 5.0f);
    r.second[a] = uniform(rng, 0.0f, 100.0f);
  }
  randomUnit(rng, r.direction);
  for (int i = 0; i < 6; ++i)
    for (int a = 0; a < 3; ++a) r.colors[i][a] = uniform(rng, -0.01f, 0.02f) * static_cast<float>(i + 1);
  r.level = static_cast<int32_t>(rng() % 6);
  r.distance = uniform(rng, 0.0f, 50.0f);
  r.packedIrradiance = randomPacked(rng);
  r.packedSecond = randomPacked(rng);
  for (int i = 0; i < 6; ++i) r.packed[i] = randomPacked(rng);
  r.dirZ = static_cast<uint16_t>(rng());
  r.dirPhi = static_cast<uint16_t>(rng());
  return r;
}

int legacyRecordSize(int version) {
  // Index 0 is unused; version 8, for example, has 76-byte records. Any other version gives 0.
  static const int sizes[11] = {0, 56, 92, 96, 100, 112, 148, 148, 76, 80, 84};
  return (version >= 1 && version <= 10) ? sizes[version] : 0;
}

static std::vector<uint8_t> legacyRecord(int version, const SourceRecord& r) {
  // The record starts as all kSentinel, so the gaps keep it. Version 4 leaves bytes 96..99,
  // versions 8 and 9 leave bytes 40..43, and version 10 leaves bytes 36..39 and 44..47.
  std::vector<uint8_t> rec(static_cast<size_t>(legacyRecordSize(version)), kSentinel);
  putF3(rec, 0, r.position);
  putF3(rec, 12, r.normal);
  put(rec, 24, &r.radius, 4);
  if (version <= 4) {
    putF3(rec, 28, r.irradiance);
    putF3(rec, 40, r.direction);
    if (version >= 2)
      for (int i = 0; i < 3; ++i) putF3(rec, 56 + 12 * i, r.colors[i]);
    if (version >= 3) put(rec, 92, &r.level, 4);
  } else if (version <= 7) {
    putF3(rec, 28, r.irradiance);
    putF3(rec, 40, r.second);
    putF3(rec, 52, r.direction);
    // Version 5 holds three colours (bytes 68..103) and its level at 104. Versions 6 and 7 hold
    // six colours, the level at 140 and the distance at 144, filling all 148 bytes.
    const int colours = version == 5 ? 3 : 6;
    for (int i = 0; i < colours; ++i) putF3(rec, 68 + 12 * i, r.colors[i]);
    if (version == 5) {
      put(rec, 104, &r.level, 4);
    } else {
      put(rec, 140, &r.level, 4);
      put(rec, 144, &r.distance, 4);
    }
  } else if (version <= 9) {
    put(rec, 28, &r.packedIrradiance, 4);
    put(rec, 32, &r.packedSecond, 4);
    put(rec, 36, &r.dirZ, 2);
    put(rec, 38, &r.dirPhi, 2);
    put(rec, 44, r.packed, 24);
    put(rec, 68, &r.level, 4);
    put(rec, 72, &r.distance, 4);
  } else {
    // Version 10: the 84-byte layout; the normal codes, id and time it stores are not taken.
    put(rec, 28, &r.packedIrradiance, 4);
    put(rec, 32, &r.packedSecond, 4);
    put(rec, 40, &r.dirZ, 2);
    put(rec, 42, &r.dirPhi, 2);
    put(rec, 48, r.packed, 24);
    put(rec, 72, &r.level, 4);
    put(rec, 76, &r.distance, 4);
  }
  return rec;
}

std::vector<uint8_t> legacyFile(int version, const std::vector<SourceRecord>& records,
                                int64_t count) {
  std::vector<uint8_t> out;
  // The version goes in the high 16 bits; version 6 gives 0x00060000.
  appendU32(out, static_cast<uint32_t>(version) << 16);
  // A negative count writes the real number of records. Any other value is written as given, so a
  // count can disagree with the records.
  appendU32(out, static_cast<uint32_t>(count < 0 ? static_cast<int64_t>(records.size()) : count));
  for (const SourceRecord& r : records) {
    std::vector<uint8_t> rec = legacyRecord(version, r);
    out.insert(out.end(), rec.begin(), rec.end());
  }
  return out;
}

IrradianceSample expectedSample(int version, const SourceRecord& r) {
  IrradianceSample s;
  // Zeroing the whole struct makes unset fields and padding match what sameBytes compares.
  std::memset(&s, 0, sizeof s);
  std::memcpy(s.position, r.position, 12);
  std::memcpy(s.normal, r.normal, 12);
  s.radius = r.radius;
  s.distance = 1e18f;
  // The normal codes are always derived from the normal, including for version 10, whose stored
  // codes the reader does not take.
  LUtils::encodeDirection(r.normal, &s.normalZCode, &s.normalPhiCode);
  if (version <= 7) {
    s.irradiance = LUtils::packColor(r.irradiance);
    LUtils::encodeDirection(r.direction, &s.dirZCode, &s.dirPhiCode);
    // Version 1 records hold no colours, versions 2 to 5 hold three, and versions 6 and 7 hold
    // six.
    int colours = version == 1 ? 0 : (version <= 5 ? 3 : 6);
    for (int i = 0; i < colours; ++i) s.packedColors[i] = LUtils::packColor(r.colors[i]);
    if (version >= 5) s.secondColor = LUtils::packColor(r.second);
    if (version >= 3) s.level = r.level;
    if (version >= 6) s.distance = r.distance;
  } else {
    s.irradiance = r.packedIrradiance;
    s.secondColor = r.packedSecond;
    s.dirZCode = r.dirZ;
    s.dirPhiCode = r.dirPhi;
    std::memcpy(s.packedColors, r.packed, 24);
    s.level = r.level;
    s.distance = r.distance;
  }
  return s;
}

std::vector<uint8_t> version11File(const std::vector<IrradianceSample>& records,
                                   const std::vector<uint32_t>& storedFields, uint32_t paramBytes,
                                   int64_t count) {
  std::vector<uint8_t> out;
  appendU32(out, 0x000B0000u);
  appendU32(out, static_cast<uint32_t>(count < 0 ? static_cast<int64_t>(records.size()) : count));
  appendU32(out, paramBytes);
  // The block is prefilled with kSentinel, and only whole stored fields that fit are copied. With
  // paramBytes 10, words 0 and 1 are copied and bytes 8..9 stay sentinel.
  std::vector<uint8_t> block(paramBytes, kSentinel);
  for (size_t k = 0; k < storedFields.size() && 4 * (k + 1) <= paramBytes; ++k)
    std::memcpy(&block[4 * k], &storedFields[k], 4);
  out.insert(out.end(), block.begin(), block.end());
  for (const IrradianceSample& s : records) {
    // Records are the sample structs' bytes in memory order.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&s);
    out.insert(out.end(), p, p + sizeof s);
  }
  return out;
}

IrradianceSample randomSample(std::mt19937& rng) {
  SourceRecord r = randomRecord(rng);
  // Going through the version 10 expectation makes the normal codes agree with the normal.
  IrradianceSample s = expectedSample(10, r);
  s.id = static_cast<int32_t>(rng() % 4);
  s.time = uniform(rng, 0.0f, 1.0f);
  return s;
}

std::vector<IrradianceSample> clusteredSamples(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<IrradianceSample> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    IrradianceSample s = randomSample(rng);
    // Each sample lands on a floor, a wall, a small table-top cluster or a sphere.
    const int surface = static_cast<int>(rng() % 4);
    float u = uniform(rng, -5.0f, 5.0f), v = uniform(rng, -5.0f, 5.0f);
    if (surface == 0) {  // floor
      s.position[0] = u; s.position[1] = v; s.position[2] = 0.0f;
      s.normal[0] = 0.0f; s.normal[1] = 0.0f; s.normal[2] = 1.0f;
    } else if (surface == 1) {  // wall
      s.position[0] = 5.0f; s.position[1] = u; s.position[2] = v + 5.0f;
      s.normal[0] = -1.0f; s.normal[1] = 0.0f; s.normal[2] = 0.0f;
    } else if (surface == 2) {  // small cluster on a table top
      s.position[0] = 1.0f + u * 0.05f; s.position[1] = 1.0f + v * 0.05f; s.position[2] = 0.8f;
      s.normal[0] = 0.0f; s.normal[1] = 0.0f; s.normal[2] = 1.0f;
    } else {  // a sphere
      float d[3];
      randomUnit(rng, d);
      for (int a = 0; a < 3; ++a) {
        s.normal[a] = d[a];
        s.position[a] = d[a] * 1.5f;
      }
      s.position[2] += 2.0f;
    }
    // The normal was overwritten above, so its codes are encoded again to agree with it.
    LUtils::encodeDirection(s.normal, &s.normalZCode, &s.normalPhiCode);
    out.push_back(s);
  }
  return out;
}

bool sameBytes(const IrradianceSample& a, const IrradianceSample& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

namespace {
// The test process's scratch folder, removed with everything in it when the process ends.
struct ScratchFolder {
  std::string path;
  ~ScratchFolder() {
    // Permissions are restored first so remove_all can enter folders a test left without write
    // permission. Errors are ignored.
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
  }
};
}  // namespace

std::string tempDir() {
  // Made on the first call and removed when the process ends.
  static ScratchFolder folder;
  if (folder.path.empty()) {
    char templ[] = "/tmp/lumo-irradmap-XXXXXX";
    const char* made = mkdtemp(templ);
    // If mkdtemp fails, /tmp is used, the path stays empty, and the next call tries again. Nothing
    // is removed at exit in that case.
    if (!made) return "/tmp";
    folder.path = made;
  }
  return folder.path;
}

std::string tempPath(const std::string& name) { return tempDir() + "/" + name; }

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // Fails silently, leaving no file.
  if (!f) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened reads as empty.
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

namespace {
class Collect : public LUtils::SampleVisitor {
 public:
  explicit Collect(std::vector<IrradianceSample>* out) : out_(out) {}
  // Appends a copy of every sample it is given and returns 1.
  int visit(const IrradianceSample* s) override {
    out_->push_back(*s);
    return 1;
  }

 private:
  std::vector<IrradianceSample>* out_;
};
}  // namespace

std::vector<IrradianceSample> samplesOf(LUtils::IrradianceMap* map) {
  std::vector<IrradianceSample> out;
  Collect c(&out);
  // The samples come in the map's enumeration order, which the tests compare with file order.
  map->enumSamples(0, &c);
  return out;
}

}  // namespace fixtures
