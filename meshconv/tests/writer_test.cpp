// The proxy-mesh writer: blocks, checksums, the voxel table, append mode and write failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "base/stream.h"
#include "meshconv/mesh.h"
#include "meshconv/tests/lmmesh_reader.h"
#include "meshconv/tests/test_util.h"

namespace {

// A source of fixed voxels; each voxel's channels own copies of the given data.
class FixedSource : public MeshInterface {
 public:
  struct Def {
    std::vector<MeshChannel> channels;  // data pointers into the byte vectors below
    std::vector<std::vector<uint8_t>> bytes;
    float box[6];
    uint32_t flags;
  };
  std::vector<Def> defs;
  MeshVoxel voxel;

  int getNumFrames() override { return 1; }
  void setFrame(float) override {}
  int getNumVoxels() override { return int(defs.size()); }
  float* getVoxelBBox(float box[6], int i) override {
    std::memcpy(box, defs[size_t(i)].box, 24);
    return box;
  }
  uint32_t getVoxelFlags(int i) override { return defs[size_t(i)].flags; }
  MeshVoxel* getVoxel(int i, int) override {
    const Def& d = defs[size_t(i)];
    voxel.setChannelCount(int(d.channels.size()));
    for (size_t k = 0; k < d.channels.size(); ++k) {
      voxel.channels[k] = d.channels[k];
      voxel.channels[k].data = const_cast<uint8_t*>(d.bytes[k].data());
    }
    return &voxel;
  }
  void releaseVoxel(MeshVoxel* v, int) override {
    for (int k = 0; k < v->numChannels; ++k) v->channels[k].data = nullptr;
    v->release();
  }
};

MeshChannel channel(uint32_t es, uint32_t n, uint16_t id, uint16_t link, uint32_t flags) {
  MeshChannel c;
  MeshVoxel::setChannel(&c, es, n, id, link, flags, nullptr);
  return c;
}

FixedSource::Def triangleVoxel(float z, uint32_t flags) {
  FixedSource::Def d;
  float pos[9] = {0, 0, z, 1, 0, z, 0, 1, z};
  int32_t tri[3] = {0, 1, 2};
  d.channels = {channel(12, 3, 0, 1, 1), channel(12, 1, 1, 0, 2)};
  d.bytes.emplace_back(reinterpret_cast<uint8_t*>(pos), reinterpret_cast<uint8_t*>(pos) + 36);
  d.bytes.emplace_back(reinterpret_cast<uint8_t*>(tri), reinterpret_cast<uint8_t*>(tri) + 12);
  float box[6] = {0, 0, z, 1, 1, z};
  std::memcpy(d.box, box, sizeof box);
  d.flags = flags;
  return d;
}

// A stream that accepts a number of bytes and then fails every write (a full disk).
class FullDisk : public PStream {
 public:
  explicit FullDisk(int64_t room) : room_(room) {}
  std::vector<uint8_t> bytes;
  int open() override { return 0; }
  int close() override { return 0; }
  int flush() override { return 1; }
  int write(const void* buf, int n, int* done) override {
    *done = 0;
    if (pos_ + n > room_) return 112;  // ERROR_DISK_FULL
    if (size_t(pos_ + n) > bytes.size()) bytes.resize(size_t(pos_ + n));
    std::memcpy(&bytes[size_t(pos_)], buf, size_t(n));
    pos_ += n;
    *done = n;
    return 0;
  }
  int writeString(const char* s) override {
    int d;
    return write(s, int(std::strlen(s)), &d);
  }
  int read(void*, int, int* done) override {
    *done = 0;
    return -1;
  }
  int seek(uint64_t p) override {
    pos_ = int64_t(p);
    return 0;
  }
  int seekCur(int64_t d) override {
    pos_ += d;
    return 0;
  }
  int seekEnd(int64_t d) override {
    pos_ = int64_t(bytes.size()) + d;
    return 0;
  }
  int64_t size() override { return int64_t(bytes.size()); }
  int64_t tell() override { return pos_; }
  int eof() override { return pos_ >= int64_t(bytes.size()); }
  int isOpen() override { return 1; }

 private:
  int64_t room_;
  int64_t pos_ = 0;
};

TEST(MeshChecksum, HeaderFieldsWordsAndTrailingBytes) {
  // An empty vertex channel: 12 + 0 + 0 + 1 + 0x11.
  EXPECT_EQ(channelChecksum(12, 0, 0, 1, 0x11, nullptr, 0), 30u);
  const uint8_t five[5] = {0x01, 0x02, 0x03, 0x04, 0xFF};
  EXPECT_EQ(channelChecksum(1, 5, 3, 0, 0x18, five, 5), 1u + 5 + 3 + 0x18 + 0x04030201u + 0xFFu);
  // The sum wraps modulo 2^32.
  const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(channelChecksum(0, 0, 0, 0, 0, ones, 8), 0xFFFFFFFEu);
}

TEST(MeshVoxel, FindChannelSortedAndUnsorted) {
  MeshVoxel v;
  EXPECT_EQ(v.findChannel(0), nullptr);
  v.setChannelCount(4);
  const uint16_t ids[4] = {0, 1, 4, 4};
  for (int i = 0; i < 4; ++i) MeshVoxel::setChannel(&v.channels[i], 12, uint32_t(i), ids[i], 0, 1, nullptr);
  EXPECT_EQ(v.findChannel(4), &v.channels[2]);  // the first match
  EXPECT_EQ(v.findChannel(5), nullptr);
  v.sorted = true;
  EXPECT_EQ(v.findChannel(4), &v.channels[3]);  // binary search: the last not above
  EXPECT_EQ(v.findChannel(1), &v.channels[1]);
  EXPECT_EQ(v.findChannel(2), nullptr);
  v.release();
  EXPECT_EQ(v.numChannels, 0);
  EXPECT_FALSE(v.sorted);
}

TEST(MeshWriter, EmptySourceBoxAndEmptyVoxelBlock) {
  FixedSource src;
  float box[6];
  src.getBBox(box);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(box[a], 1e20f);
    EXPECT_EQ(box[a + 3], -1e20f);
  }
  MeshVoxel none;
  FullDisk s(1 << 20);
  EXPECT_EQ(writeVoxelBlock(&none, &s), 1);
  EXPECT_EQ(s.bytes, std::vector<uint8_t>({0, 0, 0, 0}));
}

TEST(MeshWriter, ChannelsAreZlibStreamsOfZlibsSizeOnAnyThread) {
  // Channels of no data, of a few bytes, and of a mesh's worth of coordinates.
  std::vector<std::vector<uint8_t>> data(3);
  data[1] = {1, 2, 3, 4, 5};
  for (int i = 0; i < 100000; ++i) {  // points of a torus, as a scanned surface gives them
    const double u = 6.283185307179586 * (i / 317) / 316.0, v = 6.283185307179586 * (i % 317) / 317.0;
    float p[3] = {float((1 + 0.3 * std::cos(v)) * std::cos(u)), float((1 + 0.3 * std::cos(v)) * std::sin(u)),
                  float(0.3 * std::sin(v))};
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
    data[2].insert(data[2].end(), b, b + 12);
  }
  MeshVoxel v;
  v.setChannelCount(3);
  const uint32_t sizes[3][2] = {{12, 0}, {1, 5}, {12, 100000}};
  for (int k = 0; k < 3; ++k)
    MeshVoxel::setChannel(&v.channels[k], sizes[k][0], sizes[k][1], uint16_t(k), 0, 1, data[size_t(k)].data());
  std::vector<uint8_t> block;
  ASSERT_TRUE(encodeVoxelBlock(v, &block));

  // zlib's own uncompress reads every channel back.
  size_t q = 4 + 16 * 3;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_LE(q + 4, block.size());
    const uint32_t packed = lmtest::le32(&block[q]);
    q += 4;
    ASSERT_LE(q + packed, block.size());
    std::vector<uint8_t> back(data[size_t(k)].size() + 1);
    uLongf size = uLongf(back.size());
    ASSERT_EQ(uncompress(back.data(), &size, &block[q], packed), Z_OK);
    back.resize(size);
    EXPECT_EQ(back, data[size_t(k)]);
    if (k == 2) {
      // About the size that zlib's compress gives at its default level.
      std::vector<uint8_t> z(compressBound(uLong(data[2].size())));
      uLongf zsize = uLongf(z.size());
      ASSERT_EQ(compress(z.data(), &zsize, data[2].data(), uLong(data[2].size())), Z_OK);
      EXPECT_LT(double(packed), 1.05 * double(zsize));
    }
    q += packed;
  }
  EXPECT_EQ(q + 4 * 3, block.size());

  // The same bytes from threads that compress at the same time.
  std::vector<std::vector<uint8_t>> others(4);
  std::vector<std::thread> threads;
  for (auto& o : others) threads.emplace_back([&v, &o] { encodeVoxelBlock(v, &o); });
  for (auto& t : threads) t.join();
  for (const auto& o : others) EXPECT_TRUE(o == block);
  for (int k = 0; k < 3; ++k) v.channels[k].data = nullptr;
}

TEST(MeshWriter, ChannelTooLargeForTheFormatFailsTheBlock) {
  // 65536 x 65536 bytes do not fit the format's 32-bit sizes; nothing is read or written.
  uint8_t few[16] = {};
  MeshVoxel v;
  v.setChannelCount(1);
  MeshVoxel::setChannel(&v.channels[0], 65536, 65536, 1000, 2000, 1, few);
  FullDisk s(1 << 20);
  EXPECT_EQ(writeVoxelBlock(&v, &s), 0);
  EXPECT_TRUE(s.bytes.empty());
  v.channels[0].data = nullptr;
}

TEST(MeshWriter, OneFrameTableAndHeader) {
  lmtest::ScratchDir dir;
  FixedSource src;
  src.defs = {triangleVoxel(0, 1), triangleVoxel(5, 1), triangleVoxel(9, 2)};
  PFileStream f;
  ASSERT_EQ(f.openWrite(dir.file("a.lmmesh").c_str(), 0), 0);
  VoxelTable* t = src.beginWrite(&f, 0);
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 3; ++i) {
    float box[6];
    src.getVoxelBBox(box, i);
    MeshVoxel* v = src.getVoxel(i, 0);
    ASSERT_EQ(src.writeVoxel(v, box, src.getVoxelFlags(i), t), 1);
    EXPECT_EQ(v->channels[0].flags, 0x11u);  // the writer marks its channels compressed
    src.releaseVoxel(v, 0);
  }
  ASSERT_EQ(src.finishWrite(t), 1);
  ASSERT_EQ(f.close(), 0);

  lmtest::File file;
  ASSERT_EQ(lmtest::read(dir.file("a.lmmesh"), &file), "");
  EXPECT_EQ(file.version, 4096u);
  EXPECT_TRUE(file.terminated);
  ASSERT_EQ(file.frames.size(), 1u);
  ASSERT_EQ(file.frames[0].size(), 3u);
  EXPECT_EQ(file.tableBytes, 4u + 36 * 3 + 4);
  EXPECT_EQ(file.tableOffset, file.fileSize - file.tableBytes);
  EXPECT_EQ(file.frames[0][0].offset, 19u);
  EXPECT_EQ(file.frames[0][2].flags, 2u);
  EXPECT_EQ(file.frames[0][1].box[2], 5.0f);
  const lmtest::Channel* faces = file.frames[0][1].find(1);
  ASSERT_NE(faces, nullptr);
  EXPECT_EQ(faces->flags, 0x12u);
  EXPECT_EQ(faces->linkId, 0);
  EXPECT_EQ(file.frames[0][1].find(0)->floats()[2], 5.0f);
}

// Appends the source's voxel i with the given flags to a file in append mode.
bool appendVoxel(FixedSource* src, const std::string& name, int i, uint32_t flags) {
  PFileStream f;
  if (f.openWrite(name.c_str(), 1) != 0) return false;
  VoxelTable* t = src->beginWrite(&f, 1);
  if (!t) return false;
  MeshVoxel* v = src->getVoxel(i, 0);
  float box[6] = {0, 0, 0, 1, 1, 0};
  int written = src->writeVoxel(v, box, flags, t);
  src->releaseVoxel(v, 0);
  int finished = src->finishWrite(t);
  return written && finished && f.close() == 0;
}

TEST(MeshWriter, SaveToFileHasNoTerminatorAndAppendAddsAFrame) {
  lmtest::ScratchDir dir;
  const std::string name = dir.file("s.lmmesh");
  FixedSource src;
  src.defs = {triangleVoxel(0, 1), triangleVoxel(1, 2)};
  ASSERT_EQ(src.saveToFile(name.c_str()), 1);
  lmtest::File file;
  ASSERT_EQ(lmtest::read(name, &file), "");
  EXPECT_FALSE(file.terminated);
  EXPECT_EQ(file.tableBytes, 4u + 36 * 2);
  EXPECT_EQ(file.tableOffset, file.fileSize - file.tableBytes);

  // Appending to a table without terminator adds to its last frame.
  ASSERT_TRUE(appendVoxel(&src, name, 0, 1));
  ASSERT_EQ(lmtest::read(name, &file), "");
  ASSERT_EQ(file.frames.size(), 1u);
  EXPECT_EQ(file.frames[0].size(), 3u);

  // Appending to a terminated table starts a new frame.
  ASSERT_TRUE(appendVoxel(&src, name, 1, 2));
  ASSERT_EQ(lmtest::read(name, &file), "");
  ASSERT_EQ(file.frames.size(), 2u);
  EXPECT_EQ(file.frames[0].size(), 3u);
  EXPECT_EQ(file.frames[1].size(), 1u);
  EXPECT_EQ(file.frames[1][0].flags, 2u);
}

TEST(MeshWriter, AppendChecksHeaderAndTable) {
  lmtest::ScratchDir dir;
  FixedSource src;
  src.defs = {triangleVoxel(0, 1)};
  const std::string name = dir.file("v.lmmesh");
  ASSERT_EQ(src.saveToFile(name.c_str()), 1);
  std::vector<uint8_t> bytes = lmtest::fileBytes(name);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool accepted;
  };
  std::vector<Case> cases;
  std::vector<uint8_t> newer = bytes;
  newer[7] = 0x01, newer[8] = 0x10;  // version 4097
  cases.push_back({"newer version", newer, false});
  std::vector<uint8_t> wrong = bytes;
  wrong[0] = 'x';
  cases.push_back({"wrong magic", wrong, false});
  std::vector<uint8_t> hugeTable = bytes;
  size_t tableAt = size_t(lmtest::le64(&bytes[11]));
  hugeTable[tableAt + 3] = 0x7F;  // a count far beyond the file
  cases.push_back({"table count beyond the file", hugeTable, false});
  // An old file: "lumo" and the table offset at 4, the blocks behind it.
  std::vector<uint8_t> old = {'l', 'u', 'm', 'o', 0, 0, 0, 0, 0, 0, 0, 0};
  uint64_t oldTable = 12;
  for (int i = 0; i < 8; ++i) old[size_t(4 + i)] = uint8_t(oldTable >> (8 * i));
  old.insert(old.end(), {1, 0, 0, 0});  // one frame with one voxel
  old.insert(old.end(), {12, 0, 0, 0, 0, 0, 0, 0});  // its block: where the new one will go
  old.insert(old.end(), 28, 0);
  old.insert(old.end(), {0, 0, 0, 0});
  cases.push_back({"old header", old, true});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("case.lmmesh");
    lmtest::writeFile(path, std::string(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(appendVoxel(&src, path, 0, 1), c.accepted);
    if (c.accepted) {
      lmtest::File file;
      ASSERT_EQ(lmtest::read(path, &file), "");
      EXPECT_TRUE(file.oldHeader);
      ASSERT_EQ(file.frames.size(), 2u);
      EXPECT_EQ(file.frames[1].size(), 1u);
      EXPECT_EQ(file.frames[1][0].offset, 12u);  // the new block replaced the old table
    }
  }
}

TEST(MeshWriter, FailedWritesFailTheSave) {
  FixedSource src;
  src.defs = {triangleVoxel(0, 1)};
  FullDisk roomy(1 << 20);
  EXPECT_EQ(src.saveToStream(&roomy), 1);
  const int64_t full = int64_t(roomy.bytes.size()) + 4;  // with the table's terminator
  // Room for part of the header, the header, part of the block, all but the table's last
  // bytes: each save fails.
  for (int64_t room : {int64_t(10), int64_t(19), int64_t(19 + 60), full - 1, full - 8}) {
    SCOPED_TRACE(room);
    FullDisk s(room);
    VoxelTable* t = src.beginWrite(&s, 0);
    int ok = t != nullptr;
    if (t) {
      MeshVoxel* v = src.getVoxel(0, 0);
      float box[6] = {0, 0, 0, 1, 1, 0};
      ok = src.writeVoxel(v, box, 1, t);
      src.releaseVoxel(v, 0);
      int finished = src.finishWrite(t);
      ok = ok && finished;
    }
    EXPECT_EQ(ok, 0);
    FullDisk s2(room - 4);
    EXPECT_EQ(src.saveToStream(&s2), 0);
  }
}

}  // namespace
