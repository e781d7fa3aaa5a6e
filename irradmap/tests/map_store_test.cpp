/*
 * Drives the default irradiance map through its public interface and checks fresh defaults,
 * derived parameters, sample enumeration, merging, the reader and writer registries, and the byte
 * streams. The byte streams expose samples as 84-byte records. Every test builds maps with newMap
 * so they are destroyed through deleteDefaultIrradianceMap. It fills them with fixture samples in
 * vector order, then compares results byte for byte through sameBytes or memcmp. Streams must be
 * opened before use. Opening a writer empties its map, and buffered records reach the map only on
 * a later write, flush or close.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/progress.h"
#include "irradmap/default_map.h"
#include "irradmap/sample_streams.h"
#include "irradmap/tests/map_fixtures.h"

using namespace LUtils;

namespace {

using fixtures::MapPtr;
using fixtures::newMap;

// Adds samples in vector order, so the map's list order matches the vector's indices; later checks
// such as got[i] against samples[i] rely on that.
void fill(IrradianceMap* map, const std::vector<IrradianceSample>& samples) {
  for (const IrradianceSample& s : samples) map->addSample(&s);
}

// Copies each sample it is shown and tells enumSamples to go on while left_ stays positive after
// the decrement. With n = 3 it returns 1, 1, 0, so the walk ends after the third visit; with n of
// 1 or less it ends after the first.
class StopAfter : public SampleVisitor {
 public:
  explicit StopAfter(int n) : left_(n) {}
  // The visit that returns 0 still counts, as the expected results of enumSamples show
  // (StopAfter(1) gives 1).
  int visit(const IrradianceSample* s) override {
    seen.push_back(*s);
    return --left_ > 0 ? 1 : 0;
  }
  std::vector<IrradianceSample> seen;

 private:
  // Visits left before the visitor asks to stop; it is never reset, so a reused visitor keeps
  // counting down.
  int left_;
};

// Records what a merge reports.
class RecordingLog : public ProgressLog {
 public:
  int reservedQuery1() override { return 0; }
  int hide() override { return 0; }
  // Kept so the test can compare the reported total with the number of merged samples.
  void setTotal(int t) override { total = t; }
  int getTotal() override { return total; }
  // Every call is appended, so the test sees the whole sequence and not just the last value.
  void setProgress(int c) override { progress.push_back(c); }
  // Reports 0 before any progress has been set.
  int getProgress() override { return progress.empty() ? 0 : progress.back(); }
  void setWindowTitle(const char*) override {}
  void setTitle(const char*) override {}
  int stopRequested() override { return 0; }
  int log(int, int, const char*, ...) override { return 0; }
  void disable() override {}
  void enable() override {}
  void indent() override {}
  void unindent() override {}
  // Counted so the test can require exactly one begin and one end per merge.
  void beginProgress() override { ++begun; }
  int endProgress() override {
    ++ended;
    return 0;
  }

  // Starts at -1 so a merge that never calls setTotal is told apart from one that reports 0.
  int total = -1;
  std::vector<int> progress;
  int begun = 0, ended = 0;
};

}  // namespace

// A fresh map is empty, and both its working and file parameters equal the defaults byte for byte.
TEST(MapStore, NewMapHasDefaults) {
  MapPtr map = newMap();
  EXPECT_EQ(map->enumSamples(0, nullptr), 0);
  IrradianceMapParams d = defaultIrradianceMapParams();
  EXPECT_EQ(0, std::memcmp(map->getParameters(), &d, sizeof d));
  EXPECT_EQ(0, std::memcmp(map->getFileParameters(), &d, sizeof d));
  EXPECT_EQ(d.param0, 0.16f);
  EXPECT_EQ(d.neighbourCount, 15);
  EXPECT_EQ(d.radiusMode, 3);
  EXPECT_EQ(d.param13, -3);
  float v[3] = {1, 2, 3};
  // The pointer passed in comes back, and the components must end up summing to 0 (1 + 2 + 3
  // before).
  EXPECT_EQ(map->reservedVector1(v), v);
  EXPECT_EQ(v[0] + v[1] + v[2], 0.0f);
  v[1] = 5;
  EXPECT_EQ(map->reservedVector2(v), v);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_TRUE(static_cast<DefaultIrradianceMap*>(map.get())->multithreaded());
  // A null map must be accepted by the deleter.
  deleteDefaultIrradianceMap(nullptr);
}

// The first argument of setParameters is the thread count: 1 makes the map single-threaded and 3
// multithreaded. The last argument chooses between keeping and clearing the samples.
TEST(MapStore, SetParametersDerivesFields) {
  MapPtr map = newMap();
  IrradianceMapParams p = defaultIrradianceMapParams();
  map->setParameters(1, &p, 0);
  const IrradianceMapParams& w = *map->getParameters();
  // Stored param0 is the given one raised to 3.4: the default 0.16 becomes about 0.00197.
  EXPECT_NEAR(w.param0, std::pow(0.16, 3.4), 1e-6);
  EXPECT_EQ(w.param1, 0.5f);
  // param2 comes out as 0.1^0.09, about 0.813.
  EXPECT_NEAR(w.param2, std::pow(0.1, 0.09), 1e-6);
  // param17 is 2^-param13: the default -3 gives 8. param18 follows param14 in the same way.
  EXPECT_EQ(w.param17, 8.0f);
  EXPECT_EQ(w.param18, 1.0f);
  EXPECT_FALSE(static_cast<DefaultIrradianceMap*>(map.get())->multithreaded());
  // 2^-k for any k, as shifts give it where they can, and without undefined shifts beyond.
  struct {
    int k;
    float want;
  } cases[] = {{30, std::ldexp(1.0f, -30)}, {-30, 1073741824.0f}, {5, 1.0f / 32}, {-1, 2.0f},
               {40, std::ldexp(1.0f, -40)}, {-40, std::ldexp(1.0f, 40)}, {200, 0.0f},
               {-200, INFINITY}, {INT32_MIN, INFINITY}, {INT32_MAX, 0.0f}};
  // Each k goes into both param13 and param14. k = 200 underflows to 0, k = -200 overflows to
  // infinity, and the int extremes give the same limits.
  for (auto c : cases) {
    p.param13 = c.k;
    p.param14 = c.k;
    map->setParameters(3, &p, 0);
    EXPECT_EQ(map->getParameters()->param17, c.want) << c.k;
    EXPECT_EQ(map->getParameters()->param18, c.want) << c.k;
    EXPECT_TRUE(static_cast<DefaultIrradianceMap*>(map.get())->multithreaded());
  }
  // Clearing drops the samples; keeping does not.
  std::mt19937 rng(1);
  // A fixed seed makes the sample the same on every run.
  IrradianceSample s = fixtures::randomSample(rng);
  map->addSample(&s);
  map->setParameters(1, &p, 0);
  EXPECT_EQ(map->enumSamples(0, nullptr), 1);
  map->setParameters(1, &p, 1);
  EXPECT_EQ(map->enumSamples(0, nullptr), 0);
}

// With a null visitor, enumSamples returns how many samples lie from the start to the end. 20003
// samples put three past the block boundary at 20000.
TEST(MapStore, EnumSamplesCountsAndStops) {
  MapPtr map = newMap();
  std::vector<IrradianceSample> samples = fixtures::clusteredSamples(20003, 2);
  fill(map.get(), samples);
  EXPECT_EQ(map->enumSamples(0, nullptr), 20003);
  // A start past the count (20005 > 20003) gives -2, while a start equal to the count gives 0
  // visits.
  EXPECT_EQ(map->enumSamples(20005, nullptr), -2);
  EXPECT_EQ(map->enumSamples(-5, nullptr), 20003);  // a negative start counts from 0
  StopAfter once(1);
  EXPECT_EQ(map->enumSamples(0, &once), 1);
  StopAfter three(3);
  EXPECT_EQ(map->enumSamples(19999, &three), 3);  // across the block boundary
  ASSERT_EQ(three.seen.size(), 3u);
  // Visits follow list order across the boundary: samples 19999, 20000 and 20001.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fixtures::sameBytes(three.seen[i], samples[19999 + i]));
  StopAfter many(100000);
  // Only three samples remain from 20000, so the visitor never asks to stop and the result is 3.
  EXPECT_EQ(map->enumSamples(20000, &many), 3);
  EXPECT_EQ(map->enumSamples(20003, &many), 0);
  StopAfter neg(2);
  // A negative start with a visitor also begins at sample 0.
  EXPECT_EQ(map->enumSamples(-3, &neg), 2);
  EXPECT_TRUE(fixtures::sameBytes(neg.seen[0], samples[0]));
  map->freeMem();
  EXPECT_EQ(map->enumSamples(0, nullptr), 0);
}

// Merge appends the source's samples after the target's own, in source order, so got[2] is sb[0].
// It reports the source's sample count as the total inside one begin/end pair.
TEST(MapStore, MergeCopiesAndReportsProgress) {
  MapPtr a = newMap(), b = newMap();
  std::vector<IrradianceSample> sa = fixtures::clusteredSamples(2, 4), sb = fixtures::clusteredSamples(3, 5);
  fill(a.get(), sa);
  fill(b.get(), sb);
  RecordingLog log;
  EXPECT_EQ(a->merge(b.get(), &log), 0);
  EXPECT_EQ(log.total, 3);
  // Progress is set once before copying and once after each sample: three samples give 0, 1, 2, 3.
  EXPECT_EQ(log.progress, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(log.begun, 1);
  EXPECT_EQ(log.ended, 1);
  std::vector<IrradianceSample> got = fixtures::samplesOf(a.get());
  ASSERT_EQ(got.size(), 5u);
  EXPECT_TRUE(fixtures::sameBytes(got[2], sb[0]));
  EXPECT_TRUE(fixtures::sameBytes(got[4], sb[2]));
  // The source keeps its samples.
  EXPECT_EQ(b->enumSamples(0, nullptr), 3);
  // An empty map merges nothing and reports a total of 0.
  MapPtr empty = newMap();
  RecordingLog none;
  EXPECT_EQ(a->merge(empty.get(), &none), 0);
  EXPECT_EQ(none.total, 0);
  EXPECT_EQ(a->enumSamples(0, nullptr), 5);
  // A null source with a null log returns 0 and changes nothing.
  EXPECT_EQ(a->merge(nullptr, nullptr), 0);
}

// Merging a map into itself doubles it once and ends.
TEST(MapStore, MergeIntoItselfEnds) {
  MapPtr map = newMap();
  std::vector<IrradianceSample> samples = fixtures::clusteredSamples(30000, 6);
  fill(map.get(), samples);
  // Only the 30000 samples present when the merge began are copied, so the result is the originals
  // followed by one copy in the same order.
  EXPECT_EQ(map->merge(map.get(), nullptr), 0);
  std::vector<IrradianceSample> got = fixtures::samplesOf(map.get());
  ASSERT_EQ(got.size(), 60000u);
  // The 997 step samples both halves and the block boundaries without comparing all 60000.
  for (size_t i = 0; i < got.size(); i += 997)
    ASSERT_TRUE(fixtures::sameBytes(got[i], samples[i % 30000])) << i;
}

// Reader capacity grows in steps of 100: the 101st reader lifts it from 100 to 200, while the
// count tracks live readers.
TEST(MapStore, ReaderRegistryGrowsInSteps) {
  MapPtr map = newMap();
  auto* dm = static_cast<DefaultIrradianceMap*>(map.get());
  std::vector<SampleStream*> readers;
  for (int i = 0; i < 100; ++i) readers.push_back(map->newSampleReader());
  EXPECT_EQ(dm->readerCapacity(), 100);
  readers.push_back(map->newSampleReader());
  EXPECT_EQ(dm->readerCapacity(), 200);
  EXPECT_EQ(dm->readerCount(), 101);
  // A stream that is not this map's is neither unregistered nor deleted.
  MapPtr other = newMap();
  SampleStream* foreign = other->newSampleReader();
  map->deleteSampleReader(foreign);
  EXPECT_EQ(static_cast<DefaultIrradianceMap*>(other.get())->readerCount(), 1);
  // open still succeeding shows the foreign reader was not freed.
  EXPECT_EQ(foreign->open(), 0);  // still alive
  map->deleteSampleReader(nullptr);
  for (SampleStream* r : readers) map->deleteSampleReader(r);
  EXPECT_EQ(dm->readerCount(), 0);
  // One writer at a time; deleting someone else's writer does nothing.
  SampleStream* w = map->newSampleWriter();
  ASSERT_NE(w, nullptr);
  // A map allows one writer at a time; a second request gives null while the first lives.
  EXPECT_EQ(map->newSampleWriter(), nullptr);
  SampleStream* ow = other->newSampleWriter();
  map->deleteSampleWriter(ow);
  // other still refuses a writer, so its writer stayed registered.
  EXPECT_EQ(other->newSampleWriter(), nullptr);
  map->deleteSampleWriter(w);
  SampleStream* w2 = map->newSampleWriter();
  EXPECT_NE(w2, nullptr);
  map->deleteSampleWriter(w2);
  // Foreign streams must be deleted through the map that made them.
  other->deleteSampleReader(foreign);
  other->deleteSampleWriter(ow);
}

// Two samples read as 168 bytes, 84 per record. The bytes equal the samples' memory in the vector.
TEST(SampleStreams, ReaderDeliversRecordsInPieces) {
  MapPtr map = newMap();
  std::vector<IrradianceSample> samples = fixtures::clusteredSamples(2, 7);
  fill(map.get(), samples);
  SampleStream* r = map->newSampleReader();
  // Before open, read fails with -1 even with a null buffer and a null count.
  EXPECT_EQ(r->read(nullptr, 1, nullptr), -1);  // not open
  ASSERT_EQ(r->open(), 0);
  EXPECT_EQ(r->size(), 168);
  std::vector<uint8_t> all;
  uint8_t buf[100];
  std::vector<int> pieces;
  for (;;) {
    int done = -1;
    ASSERT_EQ(r->read(buf, 50, &done), 0);
    pieces.push_back(done);
    all.insert(all.end(), buf, buf + done);
    // A piece shorter than asked ends the data: 168 = 3 * 50 + 18.
    if (done < 50) break;
  }
  EXPECT_EQ(pieces, (std::vector<int>{50, 50, 50, 18}));
  EXPECT_EQ(r->eof(), 1);
  EXPECT_EQ(r->tell(), 168);
  ASSERT_EQ(all.size(), 168u);
  EXPECT_EQ(0, std::memcmp(all.data(), samples.data(), 168));
  // Whole records: the end shows only with the read that delivers nothing.
  ASSERT_EQ(r->open(), 0);
  int done = 0;
  EXPECT_EQ(r->read(buf, 84, &done), 0);
  EXPECT_EQ(done, 84);
  EXPECT_EQ(r->read(buf, 84, &done), 0);
  EXPECT_EQ(done, 84);
  // Delivering the last byte exactly does not set eof; only the following empty read does.
  EXPECT_EQ(r->eof(), 0);
  EXPECT_EQ(r->read(buf, 84, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(r->eof(), 1);
  // A reader cannot seek, write or truncate; all of these return -1.
  EXPECT_EQ(r->seek(0), -1);
  EXPECT_EQ(r->seekCur(0), -1);
  EXPECT_EQ(r->seekEnd(0), -1);
  EXPECT_EQ(r->write(buf, 1, &done), -1);
  EXPECT_EQ(r->truncate(), -1);
  EXPECT_EQ(r->close(), 0);
  // A second close fails with -1.
  EXPECT_EQ(r->close(), -1);
  map->deleteSampleReader(r);

  // A map with no samples reports eof right after open.
  MapPtr empty = newMap();
  SampleStream* e = empty->newSampleReader();
  ASSERT_EQ(e->open(), 0);
  EXPECT_EQ(e->eof(), 1);
  done = -1;
  EXPECT_EQ(e->read(buf, 10, &done), 0);
  EXPECT_EQ(done, 0);
  empty->deleteSampleReader(e);
}

TEST(SampleStreams, WriterTurnsBytesIntoSamples) {
  MapPtr map = newMap();
  std::vector<IrradianceSample> samples = fixtures::clusteredSamples(3, 8);
  fill(map.get(), samples);
  SampleStream* w = map->newSampleWriter();
  // Writing before open fails with -1.
  EXPECT_EQ(w->write(samples.data(), 84, nullptr), -1);  // not open
  ASSERT_EQ(w->open(), 0);
  // Opening the writer drops the three samples added by fill.
  EXPECT_EQ(map->enumSamples(0, nullptr), 0);  // opening empties the map
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(samples.data());
  int done = 0;
  ASSERT_EQ(w->write(bytes, 84, &done), 0);
  EXPECT_EQ(done, 84);
  EXPECT_EQ(map->enumSamples(0, nullptr), 0);  // a whole record waits for more
  ASSERT_EQ(w->flush(), 0);
  EXPECT_EQ(map->enumSamples(0, nullptr), 1);
  ASSERT_EQ(w->close(), 0);
  EXPECT_EQ(map->enumSamples(0, nullptr), 1);  // flush then close adds exactly one
  // 100 bytes: one record and 16 dropped at close.
  ASSERT_EQ(w->open(), 0);
  ASSERT_EQ(w->write(bytes, 60, &done), 0);
  ASSERT_EQ(w->write(bytes + 60, 40, &done), 0);
  // tell counts every byte written since open, including the unfinished record.
  EXPECT_EQ(w->tell(), 100);
  ASSERT_EQ(w->close(), 0);
  std::vector<IrradianceSample> got = fixtures::samplesOf(map.get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(fixtures::sameBytes(got[0], samples[0]));
  // Byte by byte, three records.
  ASSERT_EQ(w->open(), 0);
  // 252 single-byte writes are reassembled into three whole records.
  for (int i = 0; i < 3 * 84; ++i) ASSERT_EQ(w->write(bytes + i, 1, &done), 0);
  // A zero-length write succeeds and reports 0 bytes.
  EXPECT_EQ(w->write(bytes, 0, &done), 0);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(w->close(), 0);
  got = fixtures::samplesOf(map.get());
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fixtures::sameBytes(got[i], samples[i]));
  uint8_t buf[4];
  EXPECT_EQ(w->read(buf, 4, &done), -1);
  EXPECT_EQ(w->seek(0), -1);
  // A writer always reports eof; reading and seeking fail with -1.
  EXPECT_EQ(w->eof(), 1);
  map->deleteSampleWriter(w);
}

// Streams keep working objects after their map is deleted, but every call that needs the map
// fails.
TEST(SampleStreams, StreamsOutliveTheirMap) {
  IrradianceMap* map = newDefaultIrradianceMap();
  std::vector<IrradianceSample> samples = fixtures::clusteredSamples(2, 9);
  fill(map, samples);
  SampleStream* r = map->newSampleReader();
  SampleStream* w = map->newSampleWriter();
  ASSERT_EQ(r->open(), 0);
  ASSERT_EQ(w->open(), 0);
  deleteDefaultIrradianceMap(map);
  uint8_t buf[84];
  int done = 7;
  EXPECT_EQ(r->read(buf, 10, &done), -1);
  // A failed read leaves the caller's count as it was.
  EXPECT_EQ(done, 7);
  EXPECT_EQ(r->size(), 0);
  EXPECT_EQ(r->open(), -1);
  EXPECT_EQ(w->write(buf, 10, &done), -1);
  EXPECT_EQ(w->flush(), -1);
  EXPECT_EQ(w->open(), -1);
  // With no map left, the streams are freed with plain delete.
  delete r;
  delete w;
}

// A reader's bytes written into another map's writer copy the map.
TEST(SampleStreams, ReaderToWriterCopiesAMap) {
  // 25000 samples cross the block boundary at 20000.
  MapPtr a = newMap(), b = newMap();
  std::vector<IrradianceSample> samples = fixtures::clusteredSamples(25000, 10);
  fill(a.get(), samples);
  SampleStream* r = a->newSampleReader();
  SampleStream* w = b->newSampleWriter();
  ASSERT_EQ(r->open(), 0);
  ASSERT_EQ(w->open(), 0);
  // 1000 is not a multiple of 84, so records arrive at the writer split across writes.
  std::vector<uint8_t> buf(1000);
  for (;;) {
    int done = 0;
    ASSERT_EQ(r->read(buf.data(), 1000, &done), 0);
    // The reader signals the end only with an empty read, so the loop stops on done == 0.
    if (done == 0) break;
    int wrote = 0;
    ASSERT_EQ(w->write(buf.data(), done, &wrote), 0);
  }
  // The last record is committed at close.
  ASSERT_EQ(w->close(), 0);
  std::vector<IrradianceSample> got = fixtures::samplesOf(b.get());
  ASSERT_EQ(got.size(), samples.size());
  EXPECT_EQ(0, std::memcmp(got.data(), samples.data(), samples.size() * 84));
  a->deleteSampleReader(r);
  b->deleteSampleWriter(w);
}
