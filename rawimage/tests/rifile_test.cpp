/*
 * Exercises RIFile writing and reading its raw image files, together with the BufferChannel,
 * error-chain, PList and format-table helpers the files rely on. Files come from three sources:
 * writeSynthImage, RawBytes assembled byte by byte, or RIFile writing into an in-memory MemStream.
 * Reads go through Recorder or a local listener, which capture each callback for later checks.
 * Every RIFile call that returns an ErrorMsg passes it through take or releaseErrorPtr, so each
 * chain is flattened to text once and then released. RIFileTest gives each test a fresh folder and
 * deletes it afterwards.
 */
#include "rawimage/rifile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <map>
#include <string>
#include <vector>

#include "rawimage/rierror.h"
#include "rawimage/tests/rawbytes.h"
#include "rawimage/tests/synth.h"

namespace lumo_testing {
// Only OutOfMemoryNeverReadsAsSuccess sets this, and only around the calls whose error records
// should fail to allocate; it is cleared before any check, so every other test allocates normally.
extern bool failErrorAllocations;
}  // namespace lumo_testing

namespace {

// The fixed 2048-byte buffer is enough for the short chains compared here; the chain itself is
// left alive for the caller to release.
std::string chainText(ErrorMsg& e) {
  char buf[2048];
  errorChainText(&e, buf, sizeof(buf));
  return buf;
}

// Takes a chain's text and releases it.
std::string take(ErrorMsg e) {
  // The text is read before the release, because releasing the chain frees the records the text
  // comes from.
  std::string t = chainText(e);
  releaseErrorPtr(&e);
  return t;
}

// Memory stream whose writes fail once a byte budget is spent and whose close can fail.
class MemStream : public PStream {
 public:
  // Reads and writes go straight to this vector, so tests can set it to a prepared file or inspect
  // the exact bytes a writer produced.
  std::vector<unsigned char> data;
  int64_t pos = 0;
  // Each write takes what it can from the budget and decrements it. With a budget of 10, a 40-byte
  // tag header writes 10 bytes, reports done = 10 and returns 112.
  int64_t writeBudget = -1;  // -1: unlimited
  // A failing close returns 5 and leaves opened untouched, so the stream still counts as open.
  bool failClose = false;
  // Starts at 1 so a stream handed to Create or Open already reports itself open; open() only
  // increments it.
  int opened = 1;

  int open() override { ++opened; return 0; }
  int close() override {
    if (failClose) return 5;
    opened = 0;
    return 0;
  }
  int flush() override { return 1; }
  int write(const void* buf, int n, int* done) override {
    int can = n;
    if (writeBudget >= 0 && can > writeBudget) can = (int)writeBudget;
    if (writeBudget >= 0) writeBudget -= can;
    // Writing past the end grows the vector, and resize zero-fills any gap left by an earlier seek
    // beyond the data.
    if ((int64_t)data.size() < pos + can) data.resize((size_t)(pos + can));
    std::memcpy(data.data() + pos, buf, (size_t)can);
    pos += can;
    *done = can;
    // A short write is the only failure this stream reports, and the 112 reappears as "(112)" in
    // the error chains.
    return can == n ? 0 : 112;  // disk full
  }
  int writeString(const char* s) override {
    int d;
    return write(s, (int)std::strlen(s), &d);
  }
  int read(void* buf, int n, int* done) override {
    // Clamped at zero, so a read at or past the end moves nothing and still returns 0; callers
    // detect the end through done.
    int64_t can = std::max<int64_t>(0, std::min<int64_t>(n, (int64_t)data.size() - pos));
    std::memcpy(buf, data.data() + pos, (size_t)can);
    pos += can;
    *done = (int)can;
    return 0;
  }
  int seek(uint64_t p) override { pos = (int64_t)p; return 0; }
  int seekCur(int64_t d) override { pos += d; return 0; }
  int seekEnd(int64_t d) override { pos = (int64_t)data.size() + d; return 0; }
  int64_t size() override { return (int64_t)data.size(); }
  // Drops every byte after the current position, so truncating at an offset removes whatever
  // followed it.
  int truncate() override { data.resize((size_t)pos); return 0; }
  int64_t tell() override { return pos; }
  int eof() override { return pos >= (int64_t)data.size(); }
  int isOpen() override { return opened; }
};

// Records everything a reader hands to its listener.
struct Recorder : RIReadCallback {
  // id and alias are copied from the last tag header, because onRegion is not passed the tag id or
  // p[0].
  struct Region {
    uint32_t id;
    int alias, channel, x, y, w, h, p5, p6;
    std::vector<unsigned char> bytes;
  };
  std::vector<uint32_t> tags;
  int width = -1, height = -1;
  int channelCount = -1;
  std::vector<CHANNELINFO> channels;
  std::vector<Region> regions;
  // Holds the header from the most recent onTag. onRegion depends on onTag having run for the same
  // tag just before it.
  TAGHEADER last{};
  // -1 never stops the reader; n makes onRegion return false once n regions are stored.
  int stopAfterRegions = -1;

  bool onTag(const TAGHEADER& h, void*) override {
    tags.push_back(h.id);
    last = h;
    return true;
  }
  bool onResolution(int w, int h, float one) override {
    EXPECT_EQ(one, 1.0f);
    width = w;
    height = h;
    return true;
  }
  bool onChannelCount(int n) override {
    channelCount = n;
    return true;
  }
  bool onChannelInfo(int index, int type, int alias, const char* name) override {
    channels.push_back(channelRecord(index, type, alias, name));
    return true;
  }
  bool onRegion(BufferChannel* data, int elements, int channel, int x, int y, int w, int h, int p5,
                int p6) override {
    Region r{last.id, last.p[0], channel, x, y, w, h, p5, p6, {}};
    // Copied one element at a time through element(i), since a buffer split into several blocks
    // has no single contiguous span.
    for (int i = 0; i < elements; ++i) {
      const unsigned char* e = static_cast<const unsigned char*>(data->element(i));
      r.bytes.insert(r.bytes.end(), e, e + data->elementSize());
    }
    regions.push_back(std::move(r));
    // With stopAfterRegions = 1 the first region makes the size 1, and 1 < 1 is false, so the
    // reader is told to stop.
    return stopAfterRegions < 0 || (int)regions.size() < stopAfterRegions;
  }
};

class RIFileTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir); }
  // A fresh folder per test keeps files from one test out of the next; TearDown deletes the whole
  // folder.
  void SetUp() override { dir = makeTempDir("rifile"); }
  std::string path(const char* name) { return dir + "/" + name; }
  std::string dir;
};

// Every pixel of every region equals the synthetic value of its channel.
void expectSynthPixels(const Recorder& r, const std::vector<SynthChannel>& chans) {
  for (const Recorder::Region& reg : r.regions) {
    ASSERT_GE(reg.channel, 0);
    ASSERT_LT(reg.channel, (int)chans.size());
    const SynthChannel& c = chans[reg.channel];
    EXPECT_EQ(reg.alias, c.alias);
    // The tag id comes from the channel's type, so a region written under the wrong kind of tag
    // fails this check even if its bytes match.
    EXPECT_EQ(reg.id, riTypeTag(c.type));
    EXPECT_EQ(reg.p5, reg.x);  // the synthetic writer passes x, y as p5, p6
    EXPECT_EQ(reg.p6, reg.y);
    const int esize = riTypeElementSize(c.type);
    // Example: a 16 x 16 tile of a 12-byte colour type must hold 16 * 16 * 12 = 3072 bytes.
    ASSERT_EQ(reg.bytes.size(), (size_t)reg.w * reg.h * esize);
    for (int j = 0; j < reg.h; ++j)
      for (int i = 0; i < reg.w; ++i) {
        // Elements are row-major within the tile, and the expected value uses absolute image
        // coordinates (reg.x + i, reg.y + j), so a tile placed at the wrong spot fails.
        const unsigned char* e = reg.bytes.data() + (size_t)(j * reg.w + i) * esize;
        if (c.type == RI_CHAN_INT) {
          uint32_t v;
          std::memcpy(&v, e, 4);
          ASSERT_EQ(v, synthInt(reg.channel, reg.x + i, reg.y + j));
        } else {
          // Float types are checked component by component, esize / 4 of them; a 12-byte element
          // has components k = 0, 1, 2.
          for (int k = 0; k < esize / 4; ++k) {
            float v;
            std::memcpy(&v, e + 4 * k, 4);
            ASSERT_EQ(v, synthFloat(reg.channel, k, reg.x + i, reg.y + j));
          }
        }
      }
  }
}

TEST_F(RIFileTest, EmptyFileHasHeaderAndEmptyIndex) {
  RIFile f;
  EXPECT_EQ(take(f.Create(path("empty.lmimg").c_str(), nullptr)), "No error");
  EXPECT_EQ(take(f.WriteHeader()), "No error");
  EXPECT_EQ(take(f.Close()), "No error");
  std::vector<unsigned char> b = readFileBytes(path("empty.lmimg"));
  // 72 bytes: the 32-byte header plus the 40-byte index tag, which holds no records.
  ASSERT_EQ(b.size(), 72u);
  RIHEADER h;
  std::memcpy(&h, b.data(), 32);
  EXPECT_EQ(std::memcmp(b.data(), "PMLM", 4), 0);
  EXPECT_EQ(h.one, 1u);
  EXPECT_EQ(h.two, 2u);
  // The index sits directly after the header because no other tag was written.
  EXPECT_EQ((int64_t)h.indexOffset, 32);
  TAGHEADER t;
  std::memcpy(&t, b.data() + 32, 40);
  EXPECT_EQ(t.id, TAG_INFOTAGS);
  EXPECT_EQ(t.size, 40u);
  EXPECT_EQ(t.p[0], 0);

  // A 32-byte file without index is a valid empty file.
  RawBytes().header().save(path("bare.lmimg"));
  // This header has indexOffset 0 and nothing follows it, so there is no index to load and no tag
  // to scan.
  RIFile r;
  EXPECT_EQ(take(r.Open(path("bare.lmimg").c_str(), nullptr)), "No error");
  EXPECT_EQ(r.ReadInfoTags(nullptr), 0);
  EXPECT_EQ(r.indexCount(), 0);
  Recorder rec;
  EXPECT_EQ(r.Read(rec), 0);
  EXPECT_TRUE(rec.tags.empty());
  take(r.Close());
}

TEST_F(RIFileTest, RoundTripEveryTypeWithAndWithoutIndex) {
  std::vector<SynthChannel> chans = synthDefaultChannels();
  // The false pass stops the writer before Close, so no index is stored and the reader has to
  // rebuild it by scanning the tags.
  for (bool closeFile : {true, false}) {
    SCOPED_TRACE(closeFile ? "indexed" : "stopped before close");
    std::string p = path(closeFile ? "idx.lmimg" : "noidx.lmimg");
    SynthOptions opt;
    opt.tile = 16;
    opt.close = closeFile;
    ASSERT_EQ(writeSynthImage(p, 50, 37, chans, opt), "");
    RIFile f;
    ASSERT_EQ(take(f.Open(p.c_str(), nullptr)), "No error");
    Recorder r;
    ASSERT_EQ(f.Read(r), 0);
    EXPECT_EQ(r.width, 50);
    EXPECT_EQ(r.height, 37);
    ASSERT_EQ(r.channelCount, (int)chans.size());
    for (size_t i = 0; i < chans.size(); ++i) {
      EXPECT_EQ(r.channels[i].index, (int)i);
      EXPECT_EQ(r.channels[i].type, chans[i].type);
      EXPECT_EQ(r.channels[i].alias, chans[i].alias);
      EXPECT_STREQ(r.channels[i].name, chans[i].name);
    }
    // 4 × 3 tiles of 16, every channel.
    ASSERT_EQ(r.regions.size(), 12 * chans.size());
    expectSynthPixels(r, chans);
    // Tiles come in shuffled order.
    bool ordered = true;
    // This compares the first region of each tile group by the key y * 1000 + x. It assumes a
    // tile's channels arrive together, in groups of chans.size().
    for (size_t i = chans.size(); i < r.regions.size(); i += chans.size())
      ordered = ordered && r.regions[i].y * 1000 + r.regions[i].x >=
                               r.regions[i - chans.size()].y * 1000 + r.regions[i - chans.size()].x;
    EXPECT_FALSE(ordered);

    // The index: loaded from the file or rebuilt by scanning, the same records.
    int legacy = 12345;
    ASSERT_EQ(f.ReadInfoTags(&legacy), 0);
    // One record for the resolution tag, one for the channel info tag, and one for each region.
    ASSERT_EQ(f.indexCount(), 2 + (int)r.regions.size());
    EXPECT_EQ(f.indexRecord(0).header.id, TAG_RESOLUTION);
    EXPECT_EQ(f.indexRecord(1).header.id, TAG_CHANNELINFO);
    // Tags follow one another without gaps: the first starts at 32, and each later one starts
    // where the previous size ends.
    int64_t offset = 32;
    for (int i = 0; i < f.indexCount(); ++i) {
      EXPECT_EQ(f.indexRecord(i).offset, offset);
      offset += f.indexRecord(i).header.size;
    }
    if (!closeFile) {
      int all = 0;
      // A scan reports the OR of every alias it met in the region tags.
      for (const SynthChannel& c : chans) all |= c.alias;
      EXPECT_EQ(legacy, all);
    } else {
      EXPECT_EQ(legacy, 12345);  // only a scan sets the flags
      // The file ends with the index: a 40-byte tag header and 48 bytes for each record.
      EXPECT_EQ(offset, (int64_t)readFileBytes(p).size() - 40 - 48 * f.indexCount());
    }
    EXPECT_EQ(f.FindTag(TAG_RESOLUTION, 0), 0);
    // FindTag searches from the given record onward and returns -1 when nothing matches, also for
    // a start at or past the end or a negative start.
    EXPECT_EQ(f.FindTag(TAG_RESOLUTION, 1), -1);
    EXPECT_EQ(f.FindTag(TAG_RESOLUTION, f.indexCount()), -1);
    EXPECT_EQ(f.FindTag(TAG_RESOLUTION, -1), -1);
    EXPECT_EQ(f.FindTag(TAG_INT, 0), 2);  // the last channel is written first
    take(f.Close());
  }
}

TEST_F(RIFileTest, IndexOrderAndChannelInfoForms) {
  MemStream s;
  RIFile f;
  take(f.Create("mem", &s));
  take(f.WriteHeader());
  take(f.WTResolution(2, 1));
  BufferChannel b0, b1;
  // Two 4-byte elements fill the 2 x 1 region; b1 below holds two 12-byte colour elements.
  ASSERT_TRUE(b0.prepare(2, 4));
  ASSERT_TRUE(b1.prepare(2, 12));
  RIRegion region(0, 0, 2, 1);
  region.addChannel(RI_CHAN_FLOAT, "Depth", 117, &b0);
  // The name is 70 characters, longer than the stored field, and 77 goes into the record's extra
  // field.
  region.addChannel(RI_CHAN_RGB, std::string(70, 'n').c_str(), 126, &b1, 77);
  EXPECT_EQ(take(f.WTChannelInfo(&region)), "No error");
  EXPECT_EQ(take(f.WTRegion(&region, 0, 5, 6)), "No error");
  ASSERT_EQ(f.indexCount(), 4);
  EXPECT_EQ(f.indexRecord(0).header.id, TAG_RESOLUTION);
  EXPECT_EQ(f.indexRecord(1).header.id, TAG_CHANNELINFO);
  // 40 for the tag header plus two 80-byte channel records.
  EXPECT_EQ(f.indexRecord(1).header.size, 40u + 160u);
  EXPECT_EQ(f.indexRecord(2).header.p[7], 1);  // channel 1 first
  // Channel 1's payload is 2 elements of 12 bytes, which is 24.
  EXPECT_EQ(f.indexRecord(2).header.size, 40u + 24u);
  EXPECT_EQ(f.indexRecord(3).header.p[7], 0);

  // A channel list built from objects exercises the second WTChannelInfo form, which reads type,
  // alias, name and extra through these overrides.
  struct Obj : RIChannelObject {
    int type() const override { return RI_CHAN_VECTOR2; }
    int alias() const override { return 1001; }
    const char* name() const override { return "uv"; }
    int extra() const override { return 9; }
  } obj;
  const RIChannelObject* objs[] = {&obj};
  RIChannelList list;
  list.count = 1;
  list.objects = objs;
  EXPECT_EQ(take(f.WTChannelInfo(&list)), "No error");
  EXPECT_EQ(f.indexCount(), 4);  // the list form adds no record

  // The channel records: the 70-character name is stored as its first 63.
  CHANNELINFO c;
  // Skips the 32-byte header, the 40-byte resolution tag, the channel info tag header and the
  // first 80-byte record, landing on record 1.
  std::memcpy(&c, s.data.data() + 32 + 40 + 40 + 80, 80);
  EXPECT_EQ(c.index, 1);
  EXPECT_EQ(c.extra, 77);
  EXPECT_EQ(std::string(c.name), std::string(63, 'n'));
  EXPECT_EQ(c.name[63], 0);
  take(f.Close());
}

TEST_F(RIFileTest, RegionWritesOnlyChannelsWithData) {
  MemStream s;
  RIFile f;
  take(f.Create("mem", &s));
  take(f.WriteHeader());
  BufferChannel b0, b2;
  b0.prepare(4, 4);
  b2.prepare(4, 4);
  RIRegion region(0, 0, 2, 2);
  region.addChannel(RI_CHAN_FLOAT, "a", 1000, &b0);
  // A channel with no buffer gets no tag, so only channels 0 and 2 produce records.
  region.addChannel(RI_CHAN_FLOAT, "b", 1001, nullptr);
  region.addChannel(RI_CHAN_INT, "c", 1002, &b2);
  EXPECT_EQ(take(f.WTRegion(&region, 0, 0, 0)), "No error");
  ASSERT_EQ(f.indexCount(), 2);
  // Channels are written from last to first; p[7] holds the channel number.
  EXPECT_EQ(f.indexRecord(0).header.id, TAG_INT);
  EXPECT_EQ(f.indexRecord(0).header.p[7], 2);
  EXPECT_EQ(f.indexRecord(1).header.id, TAG_FLOAT);
  EXPECT_EQ(f.indexRecord(1).header.p[7], 0);
}

TEST_F(RIFileTest, WTChanRefusesUnfitBuffers) {
  MemStream s;
  RIFile f;
  BufferChannel empty, small, wrongSize, good;
  // No buffer beats every other check, even a missing stream.
  EXPECT_EQ(take(f.WTChan(&empty, 0, 0, "x", 0, RI_CHAN_FLOAT, 0, 0, 1, 1, 0, 0)),
            "[RIFile::WTChan] No buffer channel.");
  EXPECT_EQ(f.lastError(), -1);
  good.prepare(4, 4);
  // With type 6 the call returns No error and lastError 0 even though no stream exists yet.
  EXPECT_EQ(take(f.WTChan(&good, 0, 0, "x", 0, 6, 0, 0, 2, 2, 0, 0)), "No error");
  EXPECT_EQ(f.lastError(), 0);
  EXPECT_EQ(take(f.WTChan(&good, 0, 0, "x", 0, RI_CHAN_FLOAT, 0, 0, 2, 2, 0, 0)),
            "[RIFile::WTFloat] No file stream");
  take(f.Create("mem", &s));
  take(f.WriteHeader());
  // Three 12-byte elements cannot fill a 2 x 2 region, which needs four.
  small.prepare(3, 12);
  // Enough elements, but 4 bytes each where the colour vector type uses 12.
  wrongSize.prepare(100, 4);
  EXPECT_EQ(take(f.WTChan(&small, 0, 0, "x", 0, RI_CHAN_RGB, 0, 0, 2, 2, 0, 0)),
            "[RIFile::WT3Float] Buffer holds 3 elements, the region needs 4.");
  EXPECT_EQ(f.lastError(), -1);
  EXPECT_EQ(take(f.WTChan(&wrongSize, 0, 0, "x", 0, RI_CHAN_VECTOR3, 0, 0, 2, 2, 0, 0)),
            "[RIFile::WT3Float] Buffer element size 4 differs from the tag's 12.");
  EXPECT_EQ(take(f.WTChan(&good, 0, 0, "x", 0, RI_CHAN_INT, 0, 0, -2, 2, 0, 0)),
            "[RIFile::WTInt] Invalid region size -2 x 2.");
  EXPECT_EQ(f.indexCount(), 0);
  // Every refusal happens before any byte is written, so only the 32-byte header is in the stream.
  EXPECT_EQ(s.data.size(), 32u);  // nothing written for refused regions
  EXPECT_EQ(take(f.WTChan(&good, 0, 3, "x", 9, RI_CHAN_INT, 1, 2, 2, 2, 0, 0)), "No error");
  EXPECT_EQ(f.lastError(), 0);
  // 40 bytes of tag header plus 2 * 2 four-byte integers.
  EXPECT_EQ(s.data.size(), 32u + 40u + 16u);
}

TEST_F(RIFileTest, WriteFailuresGiveChains) {
  BufferChannel b;
  ASSERT_TRUE(b.prepare(16, 12));
  {
    // Fails inside the data: the data message and a last error code of -1.
    MemStream s;
    RIFile f;
    take(f.Create("mem", &s));
    take(f.WriteHeader());
    // 103 bytes lets the 40-byte tag header through plus 63 of the 192 payload bytes (16 elements
    // of 12), so the failure lands inside the data.
    s.writeBudget = 40 + 12 * 5 + 3;
    EXPECT_EQ(take(f.WTChan(&b, 0, 0, "x", 126, RI_CHAN_RGB, 0, 0, 4, 4, 0, 0)),
              "[RIFile::WT3Float] Error writing data buffer.");
    EXPECT_EQ(f.lastError(), -1);
  }
  {
    // Fails in the tag header: wrapped under the kind's name.
    MemStream s;
    RIFile f;
    take(f.Create("mem", &s));
    take(f.WriteHeader());
    // 10 bytes fail inside the 40-byte tag header, and the stream's 112 appears as the inner link
    // of the chain.
    s.writeBudget = 10;
    EXPECT_EQ(take(f.WTChan(&b, 0, 0, "x", 126, RI_CHAN_RGB, 0, 0, 4, 4, 0, 0)),
              "[RIFile::WT3Float] Error writing tag header.\n"
              "[RIFile::WriteTagHeader] Error writing to stream (112).");
  }
  {
    // WTRegion closes the file at the first failing channel.
    MemStream s;
    RIFile f;
    take(f.Create("mem", &s));
    take(f.WriteHeader());
    RIRegion region(0, 0, 4, 4);
    region.addChannel(RI_CHAN_RGB, "c", 126, &b);
    // 41 bytes fit the tag header and one payload byte.
    s.writeBudget = 41;
    EXPECT_EQ(take(f.WTRegion(&region, 0, 0, 0)),
              "[RIFile::WTRegion] Error writing channel buffer.\n"
              "[RIFile::WT3Float] Error writing data buffer.");
    // Once a channel fails, WTRegion closes the file and drops the stream, so any later write
    // reports that there is no stream.
    EXPECT_EQ(f.stream(), nullptr);
    EXPECT_EQ(take(f.WTResolution(1, 1)), "[RIFile::WTResolution] No file stream");
  }
  {
    // Close gathers its failures, the closing failure at the head.
    MemStream s;
    RIFile f;
    take(f.Create("mem", &s));
    take(f.WriteHeader());
    s.writeBudget = 40;  // the index tag header fits, its records do not
    // The 40-byte resolution tag uses up the whole first budget.
    take(f.WTResolution(1, 1));
    s.writeBudget = 40;
    s.failClose = true;
    EXPECT_EQ(take(f.Close()),
              "[RIFile::Close] Error closing stream.\n[RIFile::Close] Error writing info tags buffer.");
    // The index is cleared even though Close failed.
    EXPECT_EQ(f.indexCount(), 0);
    // A second Close finds no stream; unlike the other messages, this text ends in a newline.
    EXPECT_EQ(take(f.Close()), "[RIFile::Close] No file stream.\n");
  }
  {
    RIFile f;
    EXPECT_EQ(take(f.WTChannelInfo((RIRegion*)nullptr)), "[RIFile::WTChannelInfo] No region data.");
    EXPECT_EQ(take(f.WTChannelInfo((RIChannelList*)nullptr)), "[RIFile::WTChannelInfo] No channel list.");
    ErrorMsg e = f.Open((dir + "/missing.lmimg").c_str(), nullptr);
    EXPECT_EQ(chainText(e), "[RIFile::Open] Error creating file \"" + dir + "/missing.lmimg\" (2)");
    // Level 0 is the head of the chain and carries the same code that appears in the message.
    EXPECT_EQ(getErrorCode(&e, 0), 2);
    releaseErrorPtr(&e);
  }
}

TEST_F(RIFileTest, ContinuingAFileReplacesItsIndex) {
  std::string p = path("cont.lmimg");
  std::vector<SynthChannel> chans = {{RI_CHAN_FLOAT, 117, "Z"}};
  SynthOptions opt;
  opt.tile = 4;
  // 8 x 4 pixels in 4 x 4 tiles make 2 regions, so the index holds resolution, channel info and 2
  // regions.
  ASSERT_EQ(writeSynthImage(p, 8, 4, chans, opt), "");  // 2 regions
  {
    PFileStream s;
    ASSERT_EQ(s.openWrite(p.c_str(), 1), 0);
    RIFile f;
    // Passing the stream of an existing file to Create continues that file instead of starting a
    // new one.
    take(f.Create(p.c_str(), &s));
    ASSERT_EQ(f.ReadInfoTags(nullptr), 0);
    ASSERT_EQ(f.indexCount(), 4);
    // The old index is cut off and the header no longer points at it, so the
    // file scans even if the writer stops here.
    std::vector<unsigned char> b = readFileBytes(p);
    RIHEADER h;
    std::memcpy(&h, b.data(), 32);
    EXPECT_EQ((int64_t)h.indexOffset, 0);
    MemStream copy;  // the writer keeps the file from other openers
    copy.data = b;
    RIFile r;
    take(r.Open("copy", &copy));
    // The copy has no usable index offset, so ReadInfoTags scans it and still finds all 4 records.
    EXPECT_EQ(r.ReadInfoTags(nullptr), 0);
    EXPECT_EQ(r.indexCount(), 4);

    take(f.WTAux(1, 2, 3));
    EXPECT_EQ(take(f.Close()), "No error");
  }
  RIFile r;
  take(r.Open(p.c_str(), nullptr));
  ASSERT_EQ(r.ReadInfoTags(nullptr), 0);
  // The continued file's new index lists the 4 old records plus the aux tag.
  ASSERT_EQ(r.indexCount(), 5);
  EXPECT_EQ(r.indexRecord(4).header.id, TAG_AUX);
  EXPECT_EQ(r.indexRecord(4).header.p[2], 3);
  Recorder rec;
  EXPECT_EQ(r.Read(rec), 0);
  // Read goes through every tag in turn, including the index tag written by Close.
  EXPECT_EQ(rec.tags.size(), 6u);  // 5 tags and the new index
}

TEST_F(RIFileTest, DamagedFilesAreRejected) {
  const std::vector<float> px4(4, 1.0f);
  struct Case {
    const char* name;
    RawBytes file;
    // -2 marks a bad file header, -3 a tag size found unusable during a scan, and -5 an index that
    // cannot be loaded; Read returns -1 on damage.
    int infoTags;  // ReadInfoTags result
    int read;      // Read result
  };
  std::vector<Case> cases;
  cases.push_back({"short header", RawBytes().put("PMLM", 4), -2, -1});
  cases.push_back({"wrong magic", RawBytes().header(0, 0x12345678), -2, -1});
  cases.push_back({"tag smaller than its header",
                   RawBytes().header().resolution(2, 2).tag(TAG_AUX, 8).resolution(2, 2), -3, -1});
  cases.push_back({"tag of size zero", RawBytes().header().tag(TAG_AUX, 0).resolution(2, 2), -3, -1});
  cases.push_back({"region larger than its tag",
                   RawBytes().header().resolution(2, 2).tag(TAG_FLOAT, 40 + 4, {0, 0, 0, 2, 2}).put(px4.data(), 4),
                   0, -1});
  cases.push_back({"region count past the file",
                   RawBytes().header().resolution(2, 2).tag(TAG_3FLOAT, 40 + 1200000, {0, 0, 0, 1000, 100}),
                   0, -1});
  cases.push_back({"negative region size",
                   RawBytes().header().resolution(2, 2).tag(TAG_FLOAT, 40, {0, 0, 0, -2, 2}), 0, -1});
  cases.push_back({"cut in the last payload",
                   RawBytes().header().resolution(2, 2).tag(TAG_FLOAT, 56, {0, 0, 0, 2, 2}).put(px4.data(), 8),
                   0, -1});
  cases.push_back({"channel count past the tag",
                   RawBytes().header().resolution(2, 2).tag(TAG_CHANNELINFO, 40 + 80, {1000000, 80}),
                   0, -1});
  cases.push_back({"index offset not at an index",
                   RawBytes().header(32).resolution(2, 2), -5, 0});
  cases.push_back({"index offset past the file", RawBytes().header(4096).resolution(2, 2), -5, 0});
  cases.push_back({"index count past the file",
                   RawBytes().header(72).resolution(2, 2).tag(TAG_INFOTAGS, 40 + 48 * 1000, {1000}), -5, 0});
  // A trailing header cut short is listed as read, its missing bytes zero; the
  // scan ends there.
  cases.push_back({"partial trailing header",
                   RawBytes().header().resolution(2, 2).put("\x00\x01\x00\x00\x28", 5), 0, 0});

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = path("damaged.lmimg");
    ASSERT_TRUE(c.file.save(p));
    RIFile f;
    take(f.Open(p.c_str(), nullptr));
    EXPECT_EQ(f.ReadInfoTags(nullptr), c.infoTags);
    if (std::string(c.name) == "partial trailing header") {
      ASSERT_EQ(f.indexCount(), 2);
      const INFOTAG& cut = f.indexRecord(1);
      // 72 is the 32-byte header plus the 40-byte resolution tag, where the partial header starts.
      EXPECT_EQ(cut.offset, 72);
      EXPECT_EQ(cut.header.id, TAG_RESOLUTION);
      EXPECT_EQ(cut.header.size, 0x28u);  // the fifth byte only
      EXPECT_EQ(cut.header.p[0], 0);
      EXPECT_EQ(f.FindTag(TAG_RESOLUTION, 1), 1);
    }
    take(f.Close());
    // A fresh RIFile reads the file, so the index state left by ReadInfoTags cannot affect Read.
    RIFile g;
    take(g.Open(p.c_str(), nullptr));
    Recorder r;
    EXPECT_EQ(g.Read(r), c.read);
    take(g.Close());
  }
}

TEST_F(RIFileTest, IndexLargerThanTheFileIsRejected) {
  // An index that announces two records where the file holds one and a half.
  RawBytes b;
  // 40 + 96 announces two 48-byte records.
  b.header(72).resolution(2, 2).tag(TAG_INFOTAGS, 40 + 96, {2});
  INFOTAG rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.header.id = TAG_RESOLUTION;
  rec.offset = 32;
  // One full record and the first 24 bytes of a second.
  b.put(&rec, 48).put(&rec, 24);
  MemStream s;
  s.data = b.bytes;
  RIFile f;
  take(f.Open("mem", &s));
  // The tag's announced size is checked first, so the read never starts.
  EXPECT_EQ(f.ReadInfoTags(nullptr), -5);
  EXPECT_EQ(f.indexCount(), 0);
}

TEST_F(RIFileTest, ListenerStopsTheReader) {
  std::string p = path("stop.lmimg");
  SynthOptions opt;
  // 16 x 16 in 8 x 8 tiles gives 4 tiles per channel, but the listener stops after the first
  // region.
  opt.tile = 8;
  ASSERT_EQ(writeSynthImage(p, 16, 16, synthDefaultChannels(), opt), "");
  RIFile f;
  take(f.Open(p.c_str(), nullptr));
  Recorder r;
  r.stopAfterRegions = 1;
  // A listener returning false makes Read return -1.
  EXPECT_EQ(f.Read(r), -1);
  EXPECT_EQ(r.regions.size(), 1u);

  // ReadTag decodes one tag with the stream at its payload.
  PStream* s = f.stream();
  // 32 skips the file header, so the stream sits on the resolution tag.
  ASSERT_EQ(s->seek(32), 0);
  TAGHEADER h;
  int done = 0;
  ASSERT_EQ(s->read(&h, 40, &done), 0);
  Recorder one;
  EXPECT_EQ(f.ReadTag(h, one), 0);
  EXPECT_EQ(one.width, 16);
  ASSERT_EQ(s->read(&h, 40, &done), 0);
  EXPECT_EQ(f.ReadTag(h, one), 0);
  EXPECT_EQ(one.channelCount, 7);
  ASSERT_EQ(s->read(&h, 40, &done), 0);
  EXPECT_EQ(f.ReadTag(h, one), 0);
  ASSERT_EQ(one.regions.size(), 1u);
  // A size of 12 is smaller than the 40-byte tag header, and ReadTag returns -1 for it.
  h.size = 12;
  EXPECT_EQ(f.ReadTag(h, one), -1);
  take(f.Close());
}

TEST_F(RIFileTest, RegionsOfSeveralBlocksRoundTrip) {
  // Two channels of one region whose pixels span several 32 MiB blocks: 2000 x
  // 3000 colour elements (72 MB, three blocks, the last one in part) and 4-byte
  // integers (24 MB, one block). Every element carries its own number, so a block
  // written or read out of place or cut short shows.
  const int w = 2000, h = 3000, n = w * h;
  BufferChannel colour, ids;
  ASSERT_TRUE(colour.prepare(n, 12));
  ASSERT_TRUE(ids.prepare(n, 4));
  // 6,000,000 elements at 2,796,202 per block need 3 blocks; the integer channel's 24,000,000
  // bytes fit in one block.
  ASSERT_EQ(colour.blockCount(), 3);
  for (int i = 0; i < n; ++i) {
    // All three words are derived from i, so an element moved to another position no longer
    // matches.
    const uint32_t v[3] = {(uint32_t)i, (uint32_t)i ^ 0xA5A5A5A5u, ~(uint32_t)i};
    std::memcpy(colour.element(i), v, 12);
    const uint32_t id = (uint32_t)i * 2654435761u;
    std::memcpy(ids.element(i), &id, 4);
  }
  const std::string p = path("blocks.lmimg");
  {
    RIFile f;
    ASSERT_EQ(take(f.Create(p.c_str(), nullptr)), "No error");
    ASSERT_EQ(take(f.WriteHeader()), "No error");
    // The image is wider and taller than the region by the region's origin (5, 7), so the region
    // fits inside it.
    ASSERT_EQ(take(f.WTResolution(w + 5, h + 7)), "No error");
    RIRegion region(5, 7, w, h);
    region.addChannel(RI_CHAN_RGB, "Color", RI_ALIAS_COLOR, &colour, 0);
    region.addChannel(RI_CHAN_INT, "ObjectID", 116, &ids, 0);
    ASSERT_EQ(take(f.WTChannelInfo(&region)), "No error");
    ASSERT_EQ(take(f.WTRegion(&region, 0, 11, 13)), "No error");
    ASSERT_EQ(take(f.Close()), "No error");
  }
  struct Check : RIReadCallback {
    int regions = 0, bad = 0, blocks[2] = {0, 0};
    bool onRegion(BufferChannel* data, int elements, int channel, int x, int y, int rw, int rh,
                  int p5, int p6) override {
      ++regions;
      // A region with the wrong geometry counts once as bad, but reading continues because the
      // listener still returns true.
      if (x != 5 || y != 7 || rw != 2000 || rh != 3000 || p5 != 11 || p6 != 13 ||
          elements != rw * rh || channel < 0 || channel > 1)
        return ++bad, true;
      // Records how many blocks the reader's buffer used, which must match the layout on the
      // writing side.
      blocks[channel] = data->blockCount();
      for (int i = 0; i < elements; ++i) {
        const void* e = data->element(i);
        if (channel == 0) {
          const uint32_t v[3] = {(uint32_t)i, (uint32_t)i ^ 0xA5A5A5A5u, ~(uint32_t)i};
          if (std::memcmp(e, v, 12) != 0) ++bad;
        } else {
          const uint32_t id = (uint32_t)i * 2654435761u;
          if (std::memcmp(e, &id, 4) != 0) ++bad;
        }
      }
      return true;
    }
  };
  RIFile r;
  take(r.Open(p.c_str(), nullptr));
  ASSERT_EQ(r.ReadInfoTags(nullptr), 0);
  ASSERT_EQ(r.indexCount(), 4);
  EXPECT_EQ(r.indexRecord(2).header.size, 40u + 4u * n);  // channel 1 is written first
  EXPECT_EQ(r.indexRecord(3).header.size, 40u + 12u * n);
  Check check;
  EXPECT_EQ(r.Read(check), 0);
  EXPECT_EQ(check.regions, 2);
  EXPECT_EQ(check.bad, 0);
  EXPECT_EQ(check.blocks[0], 3);
  EXPECT_EQ(check.blocks[1], 1);
  take(r.Close());
  // Header 32, resolution tag 40, channel info 40 + 2 * 80, the two region tags, and an index with
  // 4 records of 48 bytes.
  EXPECT_EQ(std::filesystem::file_size(p), 32u + 40u + (40u + 160u) + (40u + 12u * n) +
                                               (40u + 4u * n) + (40u + 4u * 48u));
}

TEST(BufferChannelTest, BlocksOfAtMost32MiB) {
  BufferChannel b;
  ASSERT_TRUE(b.prepare(3000000, 12));
  EXPECT_EQ(b.blockCount(), 2);
  // 33,554,432 rounded down to a multiple of 12 is 33,554,424 bytes, which is 2,796,202 elements.
  EXPECT_EQ(b.blockBytes(), 33554432 - 33554432 % 12);
  EXPECT_EQ(b.elementsPerBlock(), 33554432 / 12);
  EXPECT_EQ(b.elementCount(), 3000000);
  EXPECT_EQ(b.allocatedElements(), 2 * (33554432 / 12));
  // Element 2,796,202 is the first element of block 1.
  EXPECT_EQ(b.element(2796202), b.block(1));
  // An index at or past the allocated elements returns nullptr instead of an address.
  EXPECT_EQ(b.element(b.allocatedElements()), nullptr);
  // One 12-byte element gets a 64-byte block rounded down to 60, a whole number of elements.
  ASSERT_TRUE(b.prepare(1, 12));  // small: 64 bytes rounded down to elements
  EXPECT_EQ(b.blockBytes(), 60);
  ASSERT_TRUE(b.prepare(0, 4));
  EXPECT_EQ(b.blockCount(), 0);
  EXPECT_EQ(b.elementCount(), 0);
  b.release();
  // release also clears the element size, so a released buffer reports 0.
  EXPECT_EQ(b.elementSize(), 0);
}

TEST(ErrorOpsTest, WrapAddAndCodes) {
  ErrorMsg inner;
  formatError(&inner, "inner", 7, "first");
  ErrorMsg outer;
  wrapError(&outer, &inner, "outer", 9, "second %d", 2);
  // wrapError takes the inner chain, so inner no longer counts as failed.
  EXPECT_FALSE(inner.failed());
  EXPECT_EQ(chainText(outer), "[outer] second 2\n[inner] first");
  EXPECT_EQ(getErrorCode(&outer, 0), 9);
  EXPECT_EQ(getErrorCode(&outer, 1), 7);
  // Asking for a level past the end of the chain returns 0.
  EXPECT_EQ(getErrorCode(&outer, 2), 0);
  addErrorContext(&outer, nullptr, 3, "third");
  // A null prefix leaves out the bracketed name, and the context goes to the head of the chain.
  EXPECT_EQ(chainText(outer), "third\n[outer] second 2\n[inner] first");
  releaseErrorPtr(&outer);
  ErrorMsg empty;
  addErrorContext(&empty, "w", -1, "only");
  EXPECT_EQ(chainText(empty), "[w] only");
  releaseErrorPtr(&empty);
}

TEST(ErrorOpsTest, OutOfMemoryNeverReadsAsSuccess) {
  // With no record to be had, an operation that failed must still report it.
  ErrorMsg inner;
  formatError(&inner, "inner", 7, "first");
  lumo_testing::failErrorAllocations = true;
  ErrorMsg none, wrapped, kept, context;
  // Wrapping a chain with no error, while no record can be allocated, yields the shared
  // out-of-memory record rather than success.
  wrapError(&wrapped, &none, "outer", -1, "wrapped");
  wrapError(&kept, &inner, "outer", -1, "wrapped");
  addErrorContext(&context, "w", -1, "context");
  MemStream s;
  s.failClose = true;
  RIFile f;
  ErrorMsg opened = f.Open("mem", &s);
  ErrorMsg closed = f.Close();
  lumo_testing::failErrorAllocations = false;
  // Open with a working stream needs no error record, so it succeeds even while allocations fail.
  EXPECT_FALSE(opened.failed());
  EXPECT_EQ(chainText(wrapped), "[formatError] Out of memory while reporting an error");
  EXPECT_EQ(chainText(kept), "[inner] first");
  EXPECT_EQ(chainText(context), "[formatError] Out of memory while reporting an error");
  // Close still reports failure from the failing close, even though no message could be allocated.
  EXPECT_TRUE(closed.failed());
  // The shared record survives being wrapped and released.
  wrapError(&wrapped, &wrapped, "outer", 1, "again");
  EXPECT_EQ(chainText(wrapped), "[outer] again\n[formatError] Out of memory while reporting an error");
  for (ErrorMsg* e : {&wrapped, &kept, &context, &closed}) releaseErrorPtr(e);
}

TEST(PListTest, GrowsByStepAndReserves) {
  PList<int> l(5);
  for (int i = 0; i < 6; ++i) l.append(i);
  EXPECT_EQ(l.count(), 6);
  // Grows in steps of 5, so the sixth item raises capacity from 5 to 10.
  EXPECT_EQ(l.capacity(), 10);
  EXPECT_EQ(l.items()[5], 5);
  EXPECT_TRUE(l.reserve(12));
  // reserve sets the capacity to exactly 12 and keeps the existing items.
  EXPECT_EQ(l.capacity(), 12);
  EXPECT_EQ(l.items()[0], 0);
  l.clear();
  EXPECT_EQ(l.count(), 0);
  // clear frees the storage as well as emptying the list.
  EXPECT_EQ(l.capacity(), 0);
}

TEST(FormatTest, AliasTableAndSizes) {
  ASSERT_EQ(riAliasCount, 26);
  EXPECT_STREQ(riAliasTable[0].name, "Atmosphere");
  EXPECT_STREQ(riAliasTable[25].name, "ZDepth");
  EXPECT_STREQ(riAliasName(126, false), "Color");
  // With true, the value is matched against the legacy bits instead of the role id.
  EXPECT_STREQ(riAliasName(0x1, true), "Color");
  EXPECT_STREQ(riAliasName(0x2000, true), "Atmosphere");
  EXPECT_STREQ(riAliasName(0, true), "unknown");  // roles without legacy bits never match
  EXPECT_STREQ(riAliasName(1000, false), "REG_CHAN_USER");
  EXPECT_STREQ(riAliasName(999, false), "unknown");
  TAGHEADER h{};
  h.id = TAG_3FLOAT;
  h.p[3] = 16;
  h.p[4] = 16;
  h.size = 40 + 3072;
  // The payload is the size minus 40, here 16 * 16 * 12 = 3072 bytes.
  EXPECT_EQ(riRegionPayloadBytes(h), 3072);
  EXPECT_TRUE(riRegionFits(h, 3072));
  // 3071 available bytes are one short, so the region does not fit.
  EXPECT_FALSE(riRegionFits(h, 3071));
  h.p[3] = 0x7fffffff;
  h.p[4] = 0x7fffffff;
  // 0x7fffffff squared times 12 is far larger than INT64_MAX, so the size must be rejected rather
  // than allowed to wrap into a small value.
  EXPECT_FALSE(riRegionFits(h, INT64_MAX));
  char name[64];
  CHANNELINFO c;
  std::memset(c.name, 'x', 64);  // unterminated in the file
  riCopyName(name, sizeof(name), c.name);
  // A 64-byte name with no terminator is copied as its first 63 bytes followed by a terminator.
  EXPECT_EQ(std::strlen(name), 63u);
}

}  // namespace
