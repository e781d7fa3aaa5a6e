/*
 * Tests the irradiance map's file reading and writing from end to end. The fixtures build files of
 * versions 1 to 10 and of version 11 byte by byte, the map loads them, and the loaded samples are
 * compared byte for byte with the samples the fixtures expect. The tests also cover the parameter
 * block, the error codes -1 to -5, damaged and shrinking files, failed saves and merging. Every
 * path comes from fixtures::tempPath, so all tests share one scratch folder. Within a test the
 * same name is often rewritten, so each writeFile replaces the file the previous load read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/stream.h"
#include "irradmap/default_map.h"
#include "irradmap/tests/map_fixtures.h"

using namespace LUtils;
using fixtures::SourceRecord;

namespace {

using fixtures::MapPtr;
using fixtures::newMap;

// A fixed seed gives the same records on every run, so a failure names a reproducible input.
std::vector<SourceRecord> randomRecords(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<SourceRecord> out;
  for (int i = 0; i < n; ++i) out.push_back(fixtures::randomRecord(rng));
  return out;
}

// The ASSERTs here end only this helper on failure, not the calling test, which goes on to its
// next check.
void expectSameSamples(const std::vector<IrradianceSample>& got,
                       const std::vector<IrradianceSample>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_TRUE(fixtures::sameBytes(got[i], want[i])) << what << ": sample " << i;
}

// Builds the 19 words a 76-byte stored block holds by reading the struct as raw 32-bit words:
// words 0 to 16 (68 bytes), then word 19 (perIdBoxes, stored at block bytes 68..71) and word 20
// (animated, at 72..75). Words 17, 18 and 21 are left out.
std::vector<uint32_t> storedFieldsOf(const IrradianceMapParams& p) {
  const uint32_t* w = reinterpret_cast<const uint32_t*>(&p);
  std::vector<uint32_t> out(w, w + 17);
  out.push_back(w[19]);
  out.push_back(w[20]);
  return out;
}

// Compares raw bytes, so a -0.0 against 0.0 or two different NaN payloads count as different.
bool sameParams(const IrradianceMapParams& a, const IrradianceMapParams& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// Every old version loads with the values its layout table gives, defaults for the fields it
// lacks, and sentinels in its skipped ranges never reach a sample.
TEST(MapFile, LoadsEveryOldVersion) {
  const std::vector<SourceRecord> records = randomRecords(7, 11);
  for (int version = 1; version <= 10; ++version) {
    const std::string path = fixtures::tempPath("v" + std::to_string(version) + ".lmmap");
    fixtures::writeFile(path, fixtures::legacyFile(version, records));
    MapPtr map = newMap();
    // The 2.5 time offset is passed on purpose: old versions must still load with time 0, as
    // expectedSample gives.
    ASSERT_EQ(map->load(path.c_str(), 0, 2.5f), 0) << "version " << version;
    std::vector<IrradianceSample> want;
    for (const SourceRecord& r : records) want.push_back(fixtures::expectedSample(version, r));
    expectSameSamples(fixtures::samplesOf(map.get()), want, "version " + std::to_string(version));
    // Old versions carry no parameters: the file block keeps its defaults.
    IrradianceMapParams defaults = defaultIrradianceMapParams();
    EXPECT_TRUE(sameParams(*map->getFileParameters(), defaults));
    EXPECT_EQ(IrradianceMap::isFileAnimated(path.c_str()), 0);
  }
}

TEST(MapFile, FieldDefaultsOfTheOldVersions) {
  const std::vector<SourceRecord> records = randomRecords(1, 5);
  for (int version = 1; version <= 10; ++version) {
    const std::string path = fixtures::tempPath("d" + std::to_string(version) + ".lmmap");
    fixtures::writeFile(path, fixtures::legacyFile(version, records));
    MapPtr map = newMap();
    ASSERT_EQ(map->load(path.c_str(), 0, 0.0f), 0);
    // The checks below for newer versions depend on seed 5 giving a record whose level, second
    // colour and sixth colour are not zero. Another seed could make a present field look like a
    // default.
    const IrradianceSample s = fixtures::samplesOf(map.get()).at(0);
    SCOPED_TRACE(version);
    EXPECT_EQ(s.id, 0);
    EXPECT_EQ(s.time, 0.0f);
    // expectedSample sets the distance from the record only from version 6 on, so versions 1 to 5
    // keep 1e18.
    EXPECT_EQ(s.distance == 1e18f, version <= 5);
    // Version 2 records end at byte 92, before the level field that version 3 places there.
    EXPECT_EQ(s.level == 0, version <= 2);
    uint32_t second;
    std::memcpy(&second, &s.secondColor, 4);
    EXPECT_EQ(second == 0, version <= 4);
    uint32_t sixth;
    std::memcpy(&sixth, &s.packedColors[5], 4);
    EXPECT_EQ(sixth == 0, version <= 5);
  }
}

TEST(MapFile, Version11SavesAndReloadsByteForByte) {
  MapPtr map = newMap();
  IrradianceMapParams params = defaultIrradianceMapParams();
  params.animated = 1;
  params.perIdBoxes = 1;
  params.radiusScale = 33;
  params.param21 = 77;  // not stored
  map->setParameters(1, &params, 1);
  std::vector<IrradianceSample> samples = fixtures::clusteredSamples(45000, 3);  // 3 blocks
  for (const IrradianceSample& s : samples) map->addSample(&s);
  const std::string path = fixtures::tempPath("round.lmmap");
  ASSERT_EQ(map->save(path.c_str()), 0);
  // A 12-byte header plus a 76-byte parameter block, then 84 bytes per sample. For 45000 samples
  // that is 88 + 3780000 = 3780088 bytes.
  EXPECT_EQ(fixtures::readFile(path).size(), 88u + 84u * samples.size());
  EXPECT_EQ(IrradianceMap::isFileAnimated(path.c_str()), 1);

  MapPtr back = newMap();
  ASSERT_EQ(back->load(path.c_str(), 0, 0.0f), 0);
  expectSameSamples(fixtures::samplesOf(back.get()), samples, "reloaded");
  // The file block holds the saved working block (derived param0 to param2 included), but
  // not the fields that are never stored.
  IrradianceMapParams want = *map->getParameters();
  IrradianceMapParams defaults = defaultIrradianceMapParams();
  want.param17 = defaults.param17;
  want.param18 = defaults.param18;
  want.param21 = defaults.param21;
  EXPECT_TRUE(sameParams(*back->getFileParameters(), want));

  // Saving the reloaded map gives the same file.
  back->setParameters(1, &params, 0);
  const std::string again = fixtures::tempPath("round2.lmmap");
  ASSERT_EQ(back->save(again.c_str()), 0);
  EXPECT_EQ(fixtures::readFile(path), fixtures::readFile(again));
}

TEST(MapFile, TimeOffsetAppliesToVersion11Only) {
  std::mt19937 rng(9);
  std::vector<IrradianceSample> samples;
  for (int i = 0; i < 3; ++i) samples.push_back(fixtures::randomSample(rng));
  const std::string v11 = fixtures::tempPath("time11.lmmap");
  // An empty stored list with paramBytes 0 puts the records right after the 12-byte header.
  fixtures::writeFile(v11, fixtures::version11File(samples, {}, 0));
  MapPtr map = newMap();
  ASSERT_EQ(map->load(v11.c_str(), 0, 2.5f), 0);
  std::vector<IrradianceSample> got = fixtures::samplesOf(map.get());
  ASSERT_EQ(got.size(), 3u);
  // Version 11 times are the stored time plus the offset, for example t + 2.5.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i].time, samples[i].time + 2.5f);

  const std::string v9 = fixtures::tempPath("time9.lmmap");
  fixtures::writeFile(v9, fixtures::legacyFile(9, randomRecords(3, 1)));
  ASSERT_EQ(map->load(v9.c_str(), 0, 2.5f), 0);
  // The same offset is ignored for a version 9 file: every time stays 0.
  for (const IrradianceSample& s : fixtures::samplesOf(map.get())) EXPECT_EQ(s.time, 0.0f);
}

TEST(MapFile, ParameterBlockOfAnyStoredLength) {
  std::mt19937 rng(4);
  std::vector<IrradianceSample> samples = {fixtures::randomSample(rng), fixtures::randomSample(rng)};
  IrradianceMapParams stored = defaultIrradianceMapParams();
  stored.param0 = 0.25f;
  stored.param1 = 0.75f;
  stored.param2 = 0.5f;
  stored.neighbourCount = 40;
  stored.perIdBoxes = 1;
  stored.animated = 1;
  const std::vector<uint32_t> fields = storedFieldsOf(stored);
  const IrradianceMapParams defaults = defaultIrradianceMapParams();
  // The lengths cover no whole field (0, 3), partial words (10), exactly the stored block (76) and
  // extra sentinel bytes past it (100). For p = 10 only param0 and param1 are present, and the two
  // trailing bytes are skipped.
  for (uint32_t p : {0u, 3u, 8u, 10u, 72u, 76u, 100u}) {
    SCOPED_TRACE(p);
    const std::string path = fixtures::tempPath("p" + std::to_string(p) + ".lmmap");
    fixtures::writeFile(path, fixtures::version11File(samples, fields, p));
    MapPtr map = newMap();
    ASSERT_EQ(map->load(path.c_str(), 0, 0.0f), 0);
    // The records are found at 12 + P whatever P is.
    expectSameSamples(fixtures::samplesOf(map.get()), samples, "records");
    const IrradianceMapParams& got = *map->getFileParameters();
    // A field counts as present only when its whole word lies within P. param0 needs 4 bytes,
    // param1 8, param2 12 and neighbourCount 28.
    EXPECT_EQ(got.param0, p >= 4 ? 0.25f : defaults.param0);
    EXPECT_EQ(got.param1, p >= 8 ? 0.75f : defaults.param1);
    EXPECT_EQ(got.param2, p >= 12 ? 0.5f : defaults.param2);
    EXPECT_EQ(got.neighbourCount, p >= 28 ? 40 : defaults.neighbourCount);
    // perIdBoxes and animated are expected to be 0 when absent, rather than compared with the
    // defaults.
    EXPECT_EQ(got.perIdBoxes, p >= 72 ? 1 : 0);
    EXPECT_EQ(got.animated, p >= 76 ? 1 : 0);
    // isFileAnimated reads the same stored word, so it agrees with the loaded animated field.
    EXPECT_EQ(IrradianceMap::isFileAnimated(path.c_str()), p >= 76 ? 1 : 0);
  }
}

TEST(MapFile, SavingAnEmptyMapWritesTheHeaderOnly) {
  MapPtr map = newMap();
  const std::string path = fixtures::tempPath("empty.lmmap");
  ASSERT_EQ(map->save(path.c_str()), 0);
  std::vector<uint8_t> bytes = fixtures::readFile(path);
  // 12 header bytes plus the 76-byte block and no records.
  ASSERT_EQ(bytes.size(), 88u);
  uint32_t head[3];
  std::memcpy(head, bytes.data(), 12);
  // The version sits in the high 16 bits (11 << 16), the same form legacyFile writes for old
  // versions. The next two words are the count 0 and the block length 76.
  EXPECT_EQ(head[0], 0x000B0000u);
  EXPECT_EQ(head[1], 0u);
  EXPECT_EQ(head[2], 76u);
  // A new map saves its working block, whose derived fields setParameters has not touched.
  IrradianceMapParams defaults = defaultIrradianceMapParams();
  EXPECT_EQ(0, std::memcmp(bytes.data() + 12, &defaults, 68));
  // File byte 80 is block byte 68, where the two words perIdBoxes and animated, adjacent in the
  // struct, are stored.
  EXPECT_EQ(0, std::memcmp(bytes.data() + 80, &defaults.perIdBoxes, 8));
}

// Damaged files return the reader's codes: truncation at every header field and inside
// records, absurd counts, unknown version words. Nothing large is allocated for a count.
TEST(MapFile, DamagedFilesReturnTheirCodes) {
  std::mt19937 rng(2);
  std::vector<IrradianceSample> samples = {fixtures::randomSample(rng), fixtures::randomSample(rng)};
  IrradianceMapParams p = defaultIrradianceMapParams();
  // Two samples with a full 76-byte block make a 88 + 2 * 84 = 256-byte file.
  const std::vector<uint8_t> good = fixtures::version11File(samples, storedFieldsOf(p), 76);
  MapPtr map = newMap();
  // Truncated anywhere in a version-11 file.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    const std::string path = fixtures::tempPath("cut.lmmap");
    fixtures::writeFile(path, std::vector<uint8_t>(good.begin(), good.begin() + cut));
    // One map is reused for every cut. The count check below shows that each load starts empty.
    int rc = map->load(path.c_str(), 1, 0.0f);
    ASSERT_EQ(rc, -4) << "cut at " << cut;
    // Only whole records that were present are kept.
    int whole = cut >= 88 ? static_cast<int>((cut - 88) / 84) : 0;
    ASSERT_EQ(map->enumSamples(0, nullptr), whole) << "cut at " << cut;
  }
  // Truncated old versions, at the count and inside the records.
  for (int version = 1; version <= 10; ++version) {
    std::vector<uint8_t> file = fixtures::legacyFile(version, randomRecords(2, 3));
    // The cuts fall inside the version word, right before the count, inside the count, and one
    // byte short of the last record.
    for (size_t cut : {size_t(0), size_t(3), size_t(4), size_t(7), file.size() - 1}) {
      const std::string path = fixtures::tempPath("cutold.lmmap");
      fixtures::writeFile(path, std::vector<uint8_t>(file.begin(), file.begin() + cut));
      EXPECT_EQ(map->load(path.c_str(), 0, 0.0f), -4) << version << " cut " << cut;
    }
  }
  // Absurd counts: as many samples as there are whole records, then the read error.
  for (uint32_t count : {3u, 0x7fffffffu, 0xffffffffu}) {
    std::vector<uint8_t> v11 = fixtures::version11File(samples, {}, 0, count);
    const std::string path = fixtures::tempPath("count.lmmap");
    fixtures::writeFile(path, v11);
    EXPECT_EQ(map->load(path.c_str(), 0, 0.0f), -4);
    EXPECT_EQ(map->enumSamples(0, nullptr), 2);
    fixtures::writeFile(path, fixtures::legacyFile(1, randomRecords(1, 4), count));
    EXPECT_EQ(map->load(path.c_str(), 0, 0.0f), -4);
    EXPECT_EQ(map->enumSamples(0, nullptr), 1);
  }
  // A parameter byte count that reaches beyond the file: the fields present are taken, and
  // only counted records that are missing make it a read error.
  IrradianceMapParams stored = defaultIrradianceMapParams();
  stored.param0 = 0.25f;
  stored.param1 = 0.75f;
  stored.animated = 1;
  const std::vector<uint8_t> twoFields =
      fixtures::version11File({}, storedFieldsOf(stored), 8, 0);  // 12 + 8 bytes
  for (uint32_t paramBytes : {76u, 200u, 0x7fffffffu, 0xfffffff0u}) {
    for (uint32_t count : {0u, 1u}) {
      SCOPED_TRACE(std::to_string(paramBytes) + " bytes, count " + std::to_string(count));
      std::vector<uint8_t> v11 = twoFields;
      std::memcpy(&v11[4], &count, 4);
      std::memcpy(&v11[8], &paramBytes, 4);
      const std::string path = fixtures::tempPath("pbytes.lmmap");
      fixtures::writeFile(path, v11);
      // A sample is added before each load, so the zero count below shows the load emptied the map
      // even when it fails.
      map->addSample(&samples[0]);
      // With count 0 no record is missing, so a block length past the end alone is not an error.
      EXPECT_EQ(map->load(path.c_str(), 1, 0.0f), count == 0 ? 0 : -4);
      EXPECT_EQ(map->enumSamples(0, nullptr), 0);
      const IrradianceMapParams& got = *map->getFileParameters();
      EXPECT_EQ(got.param0, 0.25f);
      EXPECT_EQ(got.param1, 0.75f);
      // Only 8 block bytes exist, so param2 stays default and the animated flag set in stored is
      // never reached.
      EXPECT_EQ(got.param2, p.param2);
      EXPECT_EQ(got.animated, 0);
      EXPECT_EQ(IrradianceMap::isFileAnimated(path.c_str()), 0);
    }
  }
}

TEST(MapFile, UnknownVersionWordsLeaveTheMapAlone) {
  MapPtr map = newMap();
  std::mt19937 rng(1);
  IrradianceSample s = fixtures::randomSample(rng);
  map->addSample(&s);
  // The words are version 12, zero, version 1 with a low bit set, version 0xffff, and version 11
  // with a low bit set. The low 16 bits must be zero and the version must be known.
  for (uint32_t word : {0x000C0000u, 0u, 0x00010001u, 0xffff0000u, 0x000B0001u}) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &word, 4);
    // Padding to 200 zero bytes keeps a short read from being the reason the load fails.
    bytes.resize(200, 0);
    const std::string path = fixtures::tempPath("word.lmmap");
    fixtures::writeFile(path, bytes);
    EXPECT_EQ(map->load(path.c_str(), 0, 0.0f), -3) << std::hex << word;
    // A rejected version word leaves the map's existing sample in place.
    EXPECT_EQ(map->enumSamples(0, nullptr), 1);
  }
  const std::string tiny = fixtures::tempPath("tiny.lmmap");
  // Three bytes cannot hold a version word, so this is a read error (-4), not a format error.
  fixtures::writeFile(tiny, {0, 0, 0x0B});
  EXPECT_EQ(map->load(tiny.c_str(), 0, 0.0f), -4);
}

TEST(MapFile, OpenAndNameErrors) {
  MapPtr map = newMap();
  EXPECT_EQ(map->load(nullptr, 0, 0.0f), -1);
  EXPECT_EQ(map->save(nullptr), -1);
  EXPECT_EQ(map->loadAndMerge(nullptr, 0.0f), -1);
  EXPECT_EQ(map->load(fixtures::tempPath("missing.lmmap").c_str(), 0, 0.0f), -2);
  EXPECT_EQ(map->loadAndMerge(fixtures::tempPath("missing.lmmap").c_str(), 0.0f), -2);
  EXPECT_EQ(map->save((fixtures::tempPath("no-such-dir") + "/x.lmmap").c_str()), -2);
  EXPECT_EQ(IrradianceMap::isFileAnimated(nullptr), 0);
  EXPECT_EQ(IrradianceMap::isFileAnimated(fixtures::tempPath("missing.lmmap").c_str()), 0);
  // Names the file layer cannot hold are refused, never cut to another file's name.
  std::string longName = fixtures::tempPath(std::string(300, 'n'));
  // The check below shows that the save made no file under the first 259 characters of the long
  // name.
  const std::string cutName = longName.substr(0, 259);
  EXPECT_EQ(map->save(longName.c_str()), -2);
  struct stat st;
  EXPECT_NE(stat(cutName.c_str(), &st), 0);
  EXPECT_EQ(map->load(longName.c_str(), 0, 0.0f), -2);
  const char* texts[] = {"No error", "Empty file name", "Error opening file",
                         "File format error", "File read error", "File write error"};
  // The text is indexed by the negated code; for example -3 gives texts[3], "File format error".
  for (int code = 0; code >= -5; --code) EXPECT_STREQ(map->getErrorText(code), texts[-code]);
  EXPECT_STREQ(map->getErrorText(7), "Unknown error");
  EXPECT_STREQ(map->getErrorText(-6), "Unknown error");
}

// A save that fails keeps the previous file, and leaves no temporary file behind.
TEST(MapFile, FailedSaveKeepsThePreviousFile) {
  const std::string dir = fixtures::tempPath("ro");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string path = dir + "/keep.lmmap";
  MapPtr map = newMap();
  std::mt19937 rng(3);
  IrradianceSample s = fixtures::randomSample(rng);
  map->addSample(&s);
  ASSERT_EQ(map->save(path.c_str()), 0);
  const std::vector<uint8_t> before = fixtures::readFile(path);
  // A folder that refuses new files: the temporary file cannot be made.
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  map->addSample(&s);
  int rc = map->save(path.c_str());
  // Permissions are restored before any assertion can end the test, so the later saves in this
  // folder can work.
  chmod(dir.c_str(), 0755);
  if (geteuid() != 0) {
    EXPECT_EQ(rc, -2);  // root may write anyway
  }
  // Only a failed save is checked for leaving the old bytes, since root may have succeeded.
  if (rc != 0) {
    EXPECT_EQ(fixtures::readFile(path), before);
  }
  // A target that is a folder or a read-only file cannot be written: -2, and it stays.
  const std::string folder = dir + "/folder.lmmap";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // The folder target is given an entry so it is not empty.
  ASSERT_EQ(mkdir((folder + "/inside").c_str(), 0755), 0);
  EXPECT_EQ(map->save(folder.c_str()), -2);
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // An empty name gives -2 here, while a null name gives -1.
  EXPECT_EQ(map->save(""), -2);
  // A target held open elsewhere without write sharing is not replaced either.
  const std::vector<uint8_t> held = fixtures::readFile(path);
  map->addSample(&s);
  {
    PFileStream reader;
    // The reader is opened with read sharing only and closes at the end of this block, before the
    // file is compared.
    ASSERT_EQ(reader.openFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, 0), 0);
    EXPECT_EQ(map->save(path.c_str()), -2);
  }
  EXPECT_EQ(fixtures::readFile(path), held);
  // Nothing but the two entries remains in the folder.
  std::string listing;
  FILE* ls = popen(("ls -A " + dir).c_str(), "r");
  char buf[256];
  while (ls && fgets(buf, sizeof buf, ls)) listing += buf;
  if (ls) pclose(ls);
  // ls -A lists entries sorted and without . and .., so any leftover temporary file from the
  // failed saves would show up here.
  EXPECT_EQ(listing, "folder.lmmap\nkeep.lmmap\n");
}

TEST(MapFile, LoadEmptiesTheMapAndBuildsTheTreeWhenAsked) {
  MapPtr map = newMap();
  std::vector<IrradianceSample> samples = fixtures::clusteredSamples(50, 8);
  const std::string path = fixtures::tempPath("tree.lmmap");
  fixtures::writeFile(path, fixtures::version11File(samples, {}, 0));
  // The three samples added first must be gone after the load: 50, not 53.
  for (int i = 0; i < 3; ++i) map->addSample(&samples[0]);
  ASSERT_EQ(map->load(path.c_str(), 1, 0.0f), 0);
  EXPECT_EQ(map->enumSamples(0, nullptr), 50);
  // The cast relies on newMap returning the default implementation, whose store exposes the tree
  // root.
  auto* dm = static_cast<DefaultIrradianceMap*>(map.get());
  EXPECT_NE(dm->store().root(), nullptr);
  ASSERT_EQ(map->load(path.c_str(), 0, 0.0f), 0);
  // A reload with the second argument 0 drops the tree that the earlier load built.
  EXPECT_EQ(dm->store().root(), nullptr);
}

TEST(MapFile, LoadAndMergeAppendsTheFile) {
  MapPtr map = newMap();
  std::mt19937 rng(5);
  IrradianceSample first = fixtures::randomSample(rng);
  map->addSample(&first);
  const std::vector<SourceRecord> records = randomRecords(4, 6);
  const std::string path = fixtures::tempPath("lam.lmmap");
  fixtures::writeFile(path, fixtures::legacyFile(6, records));
  // The 1.0 time offset does not touch version 6 samples, whose time stays 0 as expectedSample
  // gives.
  ASSERT_EQ(map->loadAndMerge(path.c_str(), 1.0f), 0);
  std::vector<IrradianceSample> want = {first};
  for (const SourceRecord& r : records) want.push_back(fixtures::expectedSample(6, r));
  expectSameSamples(fixtures::samplesOf(map.get()), want, "merged");
  // A damaged file merges nothing.
  fixtures::writeFile(path, fixtures::legacyFile(6, records, 9));
  EXPECT_EQ(map->loadAndMerge(path.c_str(), 0.0f), -4);
  EXPECT_EQ(map->enumSamples(0, nullptr), 5);
}

// Files of all eleven versions merge into one map that saves as version 11 and reloads
// identically.
TEST(MapFile, MergesEveryVersionAndSavesAsVersion11) {
  MapPtr all = newMap();
  std::vector<IrradianceSample> want;
  for (int version = 1; version <= 11; ++version) {
    const std::string path = fixtures::tempPath("m" + std::to_string(version) + ".lmmap");
    if (version <= 10) {
      const std::vector<SourceRecord> records = randomRecords(3, 100 + version);
      fixtures::writeFile(path, fixtures::legacyFile(version, records));
      for (const SourceRecord& r : records) want.push_back(fixtures::expectedSample(version, r));
    } else {
      std::vector<IrradianceSample> samples = fixtures::clusteredSamples(5, 77);
      fixtures::writeFile(path, fixtures::version11File(samples, {}, 0));
      want.insert(want.end(), samples.begin(), samples.end());
    }
    MapPtr one = newMap();
    ASSERT_EQ(one->load(path.c_str(), 0, 0.0f), 0);
    // Each map is merged in version order, matching the order want is built in.
    EXPECT_EQ(all->merge(one.get(), nullptr), 0);
  }
  const std::string out = fixtures::tempPath("merged.lmmap");
  ASSERT_EQ(all->save(out.c_str()), 0);
  MapPtr back = newMap();
  ASSERT_EQ(back->load(out.c_str(), 0, 0.0f), 0);
  expectSameSamples(fixtures::samplesOf(back.get()), want, "all versions");
}

namespace {

// A stream over bytes that claims to be longer than it is, as a file that shrinks while it
// is read: reads deliver only the bytes present.
class ShrinkingStream : public PStream {
 public:
  // bytes holds the data that can really be read; claimed is the size the stream reports.
  ShrinkingStream(std::vector<uint8_t> bytes, int64_t claimed) : bytes_(std::move(bytes)), claimed_(claimed) {}
  int open() override { return 0; }
  int close() override { return 0; }
  int flush() override { return 1; }
  int write(const void*, int, int*) override { return -1; }
  int writeString(const char*) override { return -1; }
  // A short read returns 0 with *done below n, the case the reader must notice on its own. Past
  // the end it delivers 0 bytes.
  int read(void* buf, int n, int* done) override {
    size_t left = pos_ < bytes_.size() ? bytes_.size() - pos_ : 0;
    size_t take = std::min(left, static_cast<size_t>(n));
    if (take) std::memcpy(buf, bytes_.data() + pos_, take);
    pos_ += take;
    *done = static_cast<int>(take);
    return 0;
  }
  // Any position is accepted, even past the real bytes, and reads from there deliver nothing.
  int seek(uint64_t p) override {
    pos_ = static_cast<size_t>(p);
    return 0;
  }
  int seekCur(int64_t d) override { return seek(static_cast<uint64_t>(static_cast<int64_t>(pos_) + d)); }
  // Offsets from the end use the claimed size, so seeking to the end lands past the real data.
  int seekEnd(int64_t d) override { return seek(static_cast<uint64_t>(claimed_ + d)); }
  int64_t size() override { return claimed_; }
  int64_t tell() override { return static_cast<int64_t>(pos_); }
  // The end is judged by the real bytes, not by the claimed size.
  int eof() override { return pos_ >= bytes_.size(); }
  int isOpen() override { return 1; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t claimed_;
  // Can exceed bytes_.size() after a seek; read guards against that.
  size_t pos_ = 0;
};

}  // namespace

// Records that the size promised but the read did not deliver never stay in the map.
TEST(MapFile, RecordsMissingFromAShrinkingFileAreNotKept) {
  std::vector<IrradianceSample> samples = fixtures::clusteredSamples(25000, 12);  // two blocks
  std::vector<uint8_t> file = fixtures::version11File(samples, {}, 0);
  const int64_t fullSize = static_cast<int64_t>(file.size());
  for (size_t keep : {size_t(0), size_t(1), size_t(20000), size_t(24999)}) {
    // The cut keeps the 12-byte header, keep whole records, and 40 bytes of the next record. For
    // keep = 1 that is 12 + 84 + 40 = 136 bytes.
    std::vector<uint8_t> cut(file.begin(), file.begin() + 12 + 84 * keep + 40);
    ShrinkingStream in(cut, fullSize);
    MapPtr map = newMap();
    auto* dm = static_cast<DefaultIrradianceMap*>(map.get());
    // readIrradianceMap is called directly so the stream's size can differ from its readable
    // bytes.
    ASSERT_EQ(readIrradianceMap(dm, &in, 0, 0.0f), -4) << keep;
    std::vector<IrradianceSample> got = fixtures::samplesOf(map.get());
    ASSERT_EQ(got.size(), keep);
    for (size_t i = 0; i < keep; ++i) ASSERT_TRUE(fixtures::sameBytes(got[i], samples[i])) << i;
  }
  // Old versions too.
  const std::vector<SourceRecord> records = randomRecords(5, 13);
  std::vector<uint8_t> old = fixtures::legacyFile(3, records);
  // The version 3 header is 8 bytes and each record is 96 bytes. Two whole records plus 10 bytes
  // of a third leave 2 samples.
  std::vector<uint8_t> cut(old.begin(), old.begin() + 8 + 96 * 2 + 10);
  ShrinkingStream in(cut, static_cast<int64_t>(old.size()));
  MapPtr map = newMap();
  EXPECT_EQ(readIrradianceMap(static_cast<DefaultIrradianceMap*>(map.get()), &in, 0, 0.0f), -4);
  EXPECT_EQ(map->enumSamples(0, nullptr), 2);
}

// Loading without a time offset keeps every stored byte, negative zero and NaN times too.
TEST(MapFile, ZeroTimeOffsetKeepsStoredTimes) {
  std::vector<IrradianceSample> samples = fixtures::clusteredSamples(3, 14);
  // Under IEEE rounding, -0.0 + 0.0 gives +0.0, and arithmetic can quiet a signalling NaN. A zero
  // offset must therefore leave the stored bits untouched.
  samples[0].time = -0.0f;
  uint32_t nanBits = 0x7fa00001u;  // a signalling NaN with a payload
  std::memcpy(&samples[1].time, &nanBits, 4);
  const std::string path = fixtures::tempPath("times.lmmap");
  fixtures::writeFile(path, fixtures::version11File(samples, {}, 0));
  MapPtr map = newMap();
  ASSERT_EQ(map->load(path.c_str(), 0, 0.0f), 0);
  expectSameSamples(fixtures::samplesOf(map.get()), samples, "times");
}
