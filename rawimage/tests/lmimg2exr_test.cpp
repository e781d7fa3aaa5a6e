/*
 * End-to-end tests of the lmimg2exr converter. Each test builds an input, either with synth
 * (writeSynthImage over the default channel set) or byte by byte with RawBytes. It runs the tool
 * through runTool and reads the EXR back through OpenEXR with readExr into an Exr of doubles. The
 * fixture gives every test its own temporary folder. The tests cover channel naming, bands under
 * -bufsize, the tag index, colour options, compression and data windows. They also cover damaged
 * and oversized inputs with their exact messages and exit codes, refused outputs, wildcards,
 * links, descriptor limits, option parsing and the half conversion.
 */
#include "rawimage/lmimg2exr/lmimg2exr.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <half.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "base/tests/descriptor_limit.h"
#include "base/tests/folder_entries.h"
#include "base/tests/ordinary_user.h"
#include "base/tests/shared_folder.h"
#include "base/tests/watchdog.h"
#include "base/tests/work_count.h"
#include "rawimage/tests/rawbytes.h"
#include "rawimage/tests/run_lmimg2exr.h"
#include "rawimage/tests/synth.h"

namespace {

// An EXR file read back through OpenEXR: header facts and every channel as floats
// (UINT channels as their values).
struct Exr {
  // Both are inclusive boxes as OpenEXR gives them: data is the data window and display the full
  // image. w() and at() index pixels through data.
  Imath::Box2i data, display;
  Imf::Compression compression = Imf::NO_COMPRESSION;
  // The expected lists in the tests are therefore alphabetical, for example B before G before R,
  // and A before B.
  std::vector<std::string> names;  // in the file's (sorted) order
  std::map<std::string, Imf::PixelType> types;
  // Each vector holds w() × height values. UINT values come through exactly, since every 32-bit
  // integer fits in a double.
  std::map<std::string, std::vector<double>> px;  // data window, row by row
  // Boxes are inclusive, so a window from 0 to 69 is 70 pixels wide.
  int w() const { return data.max.x - data.min.x + 1; }
  // Takes image coordinates, not window ones. For a window of x 5..30 and y 10..19 (w() = 26),
  // at(n, 7, 10) reads element 0 × 26 + 2 = 2. px.at throws for a channel the file lacks.
  double at(const std::string& n, int x, int y) const {
    return px.at(n)[(size_t)(y - data.min.y) * w() + (x - data.min.x)];
  }
};

// Reads the whole data window in one readPixels call. OpenEXR's exceptions for a missing or
// unreadable file pass straight out to the test.
Exr readExr(const std::string& path) {
  Exr e;
  Imf::InputFile in(path.c_str());
  e.data = in.header().dataWindow();
  e.display = in.header().displayWindow();
  e.compression = in.header().compression();
  // h is the data window's height, counted inclusively like w().
  const int w = e.w(), h = e.data.max.y - e.data.min.y + 1;
  std::map<std::string, std::vector<float>> f;
  std::map<std::string, std::vector<uint32_t>> u;
  Imf::FrameBuffer fb;
  for (Imf::ChannelList::ConstIterator it = in.header().channels().begin();
       it != in.header().channels().end(); ++it) {
    std::string n = it.name();
    e.names.push_back(n);
    e.types[n] = it.channel().type;
    // UINT channels get uint32 buffers. Every other type, HALF included, is requested as FLOAT, so
    // OpenEXR converts it while reading.
    if (it.channel().type == Imf::UINT) {
      u[n].assign((size_t)w * h, 0);
      // OpenEXR addresses a slice with absolute pixel coordinates, so the base pointer is moved
      // back by min.x + min.y × w elements. Pixel (min.x, min.y) then lands on element 0, and each
      // row advances w × 4 bytes.
      fb.insert(n, Imf::Slice(Imf::UINT,
                              (char*)(u[n].data() - e.data.min.x - (size_t)e.data.min.y * w), 4,
                              (size_t)w * 4));
    } else {
      f[n].assign((size_t)w * h, 0);
      fb.insert(n, Imf::Slice(Imf::FLOAT,
                              (char*)(f[n].data() - e.data.min.x - (size_t)e.data.min.y * w), 4,
                              (size_t)w * 4));
    }
  }
  in.setFrameBuffer(fb);
  // The frame buffer must be set before this call. Rows from min.y to max.y cover the whole data
  // window.
  in.readPixels(e.data.min.y, e.data.max.y);
  // Both temporary maps merge into px as doubles keyed by channel name, so at() serves either
  // pixel type.
  for (auto& kv : f) e.px[kv.first].assign(kv.second.begin(), kv.second.end());
  for (auto& kv : u) e.px[kv.first].assign(kv.second.begin(), kv.second.end());
  return e;
}

// SetUp gives each test a fresh folder from makeTempDir, and TearDown removes it with everything
// in it. Tests can therefore reuse file names freely.
class Lmimg2exrTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir); }
  void SetUp() override { dir = makeTempDir("lmimg2exr"); }
  std::string path(const std::string& name) { return dir + "/" + name; }
  // writeSynthImage is expected to return an empty string. Any other text fails the test, but the
  // path is returned either way.
  std::string synth(const std::string& name, int w, int h, SynthOptions opt = SynthOptions(),
                    std::vector<SynthChannel> chans = synthDefaultChannels()) {
    std::string p = path(name);
    EXPECT_EQ(writeSynthImage(p, w, h, chans, opt), "");
    return p;
  }
  std::string dir;
};

// Checks every pixel of the default channel set in an EXR written without options.
void expectDefaultChannels(const Exr& e, int width, int height) {
  // The default synth set, in the order that -info lists it (Color, Alpha, ZDepth, Normal,
  // Diffuse, Velocity, ObjectID), becomes these names. The main colour gives bare R, G, B; alpha
  // gives A; depth gives Z. Vectors get .X/.Y/.Z suffixes and Diffuse gets .R/.G/.B.
  const std::vector<std::string> want = {"A", "B", "Diffuse.B", "Diffuse.G", "Diffuse.R",
                                         "G", "Normal.X", "Normal.Y", "Normal.Z", "ObjectID",
                                         "R", "Velocity.X", "Velocity.Y", "Z"};
  ASSERT_EQ(e.names, want);
  // ObjectID is the one integer channel and must stay UINT. All other channels are compared as
  // floats.
  EXPECT_EQ(e.types.at("ObjectID"), Imf::UINT);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // synthFloat's first argument is the channel's place in the synth set and its second the
      // component, so (0, 0) is the colour's red.
      ASSERT_EQ(e.at("R", x, y), synthFloat(0, 0, x, y));
      ASSERT_EQ(e.at("G", x, y), synthFloat(0, 1, x, y));
      ASSERT_EQ(e.at("B", x, y), synthFloat(0, 2, x, y));
      // The stored alpha is an RGB channel, and A is expected to be the mean of its three
      // components. The sum is done in float here so that ASSERT_EQ can compare exactly.
      float a = (synthFloat(1, 0, x, y) + synthFloat(1, 1, x, y) + synthFloat(1, 2, x, y)) / 3;
      ASSERT_EQ(e.at("A", x, y), a);
      ASSERT_EQ(e.at("Z", x, y), synthFloat(2, 0, x, y));
      ASSERT_EQ(e.at("Normal.Z", x, y), synthFloat(3, 2, x, y));
      ASSERT_EQ(e.at("Diffuse.G", x, y), synthFloat(4, 1, x, y));
      ASSERT_EQ(e.at("Velocity.Y", x, y), synthFloat(5, 1, x, y));
      ASSERT_EQ(e.at("ObjectID", x, y), synthInt(6, x, y));
    }
}

// Without options, the output is expected to have FLOAT channels, ZIP compression and a data
// window equal to the full display window, and to announce a single pass.
TEST_F(Lmimg2exrTest, ConvertsEveryChannelKind) {
  std::string in = synth("all.lmimg", 70, 45);
  RunResult r = runTool({in, path("all.exr")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"" + in + "\" -> \"" + path("all.exr") + "\" in 1 pass\n"), std::string::npos);
  Exr e = readExr(path("all.exr"));
  EXPECT_EQ(e.display.max.x, 69);
  EXPECT_EQ(e.display.max.y, 44);
  EXPECT_EQ(e.data.min.x, 0);
  EXPECT_EQ(e.data.max.y, 44);
  EXPECT_EQ(e.compression, Imf::ZIP_COMPRESSION);
  EXPECT_EQ(e.types.at("R"), Imf::FLOAT);
  expectDefaultChannels(e, 70, 45);
}

TEST_F(Lmimg2exrTest, SeveralBandsGiveTheSameImage) {
  // 1 MiB per channel: 87381 / 8738 = 10 rows per band, so 25 rows take 3 passes.
  SynthOptions opt;
  opt.tile = 64;
  std::string in = synth("wide.lmimg", 8738, 25, opt,
                         {{RI_CHAN_RGB, RI_ALIAS_COLOR, "Color"}, {RI_CHAN_FLOAT, 117, "ZDepth"},
                          {RI_CHAN_INT, 116, "ObjectID"}});
  // -bufsize counts MB per channel, as the refusal messages elsewhere say. At 1, an 8738-pixel
  // colour row of 12 bytes leaves 10 rows per band. "zips" selects ZIPS compression.
  RunResult r = runTool({in, path("wide.exr"), "-bufsize", "1", "-compression", "zips"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("in 3 passes\n"), std::string::npos) << r.out;
  // The first band covers 10 of the 25 rows, so the progress line after it reads 40%.
  EXPECT_NE(r.out.find("40% done"), std::string::npos);
  Exr e = readExr(path("wide.exr"));
  EXPECT_EQ(e.compression, Imf::ZIPS_COMPRESSION);
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 8738; x += 7) {
      ASSERT_EQ(e.at("G", x, y), synthFloat(0, 1, x, y));
      ASSERT_EQ(e.at("Z", x, y), synthFloat(1, 0, x, y));
      ASSERT_EQ(e.at("ObjectID", x, y), synthInt(2, x, y));
    }
  // Bands or one pass, plain or bent and halved: the same bytes.
  for (const char* extra : {"-compression", "-half"}) {
    // Each option is run twice: with -bufsize 1 for three bands, and with -bufsize 100 for one
    // band. The files must match byte for byte, so banding cannot change the -sRGB curve, the half
    // conversion or the compression.
    std::vector<std::string> args = {in, path("bands.exr"), "-bufsize", "1", "-sRGB", extra};
    if (std::string(extra) == "-compression") args.push_back("piz");
    ASSERT_EQ(runTool(args).code, 0);
    // args[1] is the output and args[3] the -bufsize value. Replacing them in place keeps all
    // other options the same.
    args[1] = path("single.exr");
    args[3] = "100";
    RunResult one = runTool(args);
    ASSERT_EQ(one.code, 0);
    EXPECT_NE(one.out.find("in 1 pass\n"), std::string::npos);
    EXPECT_EQ(readFileBytes(path("bands.exr")), readFileBytes(path("single.exr"))) << extra;
  }
}

// The tag index is only a shortcut. Every way of breaking it must give the same EXR as the intact
// file, because the tags can still be walked one by one.
TEST_F(Lmimg2exrTest, TagIndexAndScanGiveTheSameFile) {
  SynthOptions opt;
  opt.tile = 8;
  std::string in = synth("idx.lmimg", 30, 20, opt);
  ASSERT_EQ(runTool({in, path("idx.exr"), "-bufsize", "1"}).code, 0);
  const std::vector<unsigned char> want = readFileBytes(path("idx.exr"));
  std::vector<unsigned char> b = readFileBytes(in);
  int64_t at;
  // Bytes 12..19 of the file header are indexOffset, after the 4-byte magic and the two 4-byte
  // words. A value above 32 means an index exists after the header.
  std::memcpy(&at, &b[12], 8);
  ASSERT_GT(at, 32);
  struct Variant {
    const char* name;
    size_t offset;  // byte to change
    int64_t value;
  };
  // at is where the TAG_INFOTAGS header starts. at + 8 is its p0, the record count. at + 40 is the
  // first INFOTAG, whose 8-byte offset follows its 40-byte header copy, hence at + 80.
  const Variant variants[] = {
      {"no index", 12, 0},
      {"index offset past the file", 12, (int64_t)b.size()},
      {"index offset inside a tag", 12, 100},
      {"index record pointing elsewhere", (size_t)at + 40 + 40, 36},
      {"index count too large", (size_t)at + 8, 0x7fffffff},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    std::vector<unsigned char> c = b;
    // The record count is an int32 and gets 4 bytes; every other variant writes a full int64
    // offset.
    std::memcpy(&c[v.offset], &v.value, v.offset == (size_t)at + 8 ? 4 : 8);
    RawBytes r;
    r.bytes = c;
    r.save(path("var.lmimg"));
    RunResult res = runTool({path("var.lmimg"), path("var.exr"), "-bufsize", "1"});
    ASSERT_EQ(res.code, 0) << res.err;
    // A broken index must neither fail the run nor change a single byte of the output.
    EXPECT_EQ(readFileBytes(path("var.exr")), want);
  }

  // Tags after the index (a region appended later) are read like any other, and
  // damage after the index is found.
  RawBytes appended;
  appended.bytes = b;
  // This appends a 1 × 1 float region with alias 117 at (0, 0) on channel 2, the synth depth. Only
  // Z at (0, 0) changes, to 42, so a later region overwrites the earlier data.
  appended.region(TAG_FLOAT, 117, 0, 0, 1, 1, 2, {42.0f}).save(path("app.lmimg"));
  RunResult res = runTool({path("app.lmimg"), path("app.exr")});
  ASSERT_EQ(res.code, 0) << res.err;
  Exr e = readExr(path("app.exr"));
  EXPECT_EQ(e.at("Z", 0, 0), 42.0);
  EXPECT_EQ(e.at("Z", 1, 0), synthFloat(2, 0, 1, 0));
  // A TAG_AUX tag with total size 12 is shorter than its own 40-byte header. Even after the index
  // it must fail the run with exit 2.
  appended.tag(TAG_AUX, 12).save(path("app.lmimg"));
  res = runTool({path("app.lmimg"), path("app.exr")});
  EXPECT_EQ(res.code, 2);
  EXPECT_EQ(res.err, "Error opening file \"" + path("app.lmimg") + "\": it is damaged.\n");

  // An index that covers the file but whose copy of a header differs from the
  // tag itself (width 40 where the resolution tag says 30) is damage.
  std::vector<unsigned char> c = b;
  const int32_t wrongWidth = 40;
  TAGHEADER first;
  std::memcpy(&first, &c[(size_t)at + 40], sizeof(first));
  // This guards the offsets: the first index record must copy the resolution tag for the width
  // patch to mean anything.
  ASSERT_EQ(first.id, TAG_RESOLUTION);
  // at + 48 is p0 of that header copy, the width. The real resolution tag still says 30, so only
  // the disagreement makes the file damaged.
  std::memcpy(&c[(size_t)at + 40 + 8], &wrongWidth, 4);
  RawBytes disagreeing;
  disagreeing.bytes = c;
  disagreeing.save(path("dis.lmimg"));
  res = runTool({path("dis.lmimg"), path("dis.exr")});
  EXPECT_EQ(res.code, 2);
  EXPECT_EQ(res.err, "Error opening file \"" + path("dis.lmimg") + "\": it is damaged.\n");
}

TEST_F(Lmimg2exrTest, BandHeightFollowsTheBufferSize) {
  // One pixel of data: the resolution alone decides the bands.
  RawBytes().header().resolution(1920, 1080).region(TAG_FLOAT, 4, 0, 0, 1, 1, 0, {1}).save(path("hd.lmimg"));
  // A single 1 × 1 region keeps the file tiny, so the band heights come from the resolution and
  // the buffer size alone.
  RunResult r = runTool({path("hd.lmimg"), path("hd.exr")});
  EXPECT_EQ(r.code, 0) << r.err;
  // 455 matches 10 MiB divided by 1920 pixels of 12 bytes (10485760 / 23040 = 455.1), and 455 +
  // 455 + 170 = 1080.
  EXPECT_NE(r.out.find("in 3 passes\n"), std::string::npos) << r.out;  // 455, 455, 170
  // After two bands, 910 of 1080 rows are done, which prints as 84%.
  EXPECT_NE(r.out.find("\": 84% done"), std::string::npos);
  RawBytes().header().resolution(100000, 3).region(TAG_FLOAT, 4, 0, 0, 1, 1, 0, {1}).save(path("long.lmimg"));
  r = runTool({path("long.lmimg"), path("long.exr"), "-bufsize", "1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("in 3 passes\n"), std::string::npos) << r.out;  // one row each
  // A band never exceeds the image: a short image with a big buffer is one pass.
  RawBytes().header().resolution(4, 2).region(TAG_FLOAT, 4, 0, 0, 1, 1, 0, {1}).save(path("tiny.lmimg"));
  r = runTool({path("tiny.lmimg"), path("tiny.exr"), "-bufsize", "2000"});
  EXPECT_EQ(r.code, 0) << r.err;
  // With -bufsize 2000, 2 rows still give one pass, because a band stops at the image's height.
  EXPECT_NE(r.out.find("in 1 pass\n"), std::string::npos) << r.out;
}

TEST_F(Lmimg2exrTest, LegacyNamesAndDuplicateNames) {
  // Legacy file: colour (0x1) and atmosphere (0x2000).
  std::vector<float> rgb(12, 0.25f);
  // With no channel list, every alias is read as a legacy bit: 0x1 becomes bare R, G, B and 0x2000
  // becomes the Atmosphere channel.
  RawBytes()
      .header()
      .resolution(2, 2)
      .region(TAG_3FLOAT, 0x1, 0, 0, 2, 2, 0, rgb)
      .region(TAG_3FLOAT, 0x2000, 0, 0, 2, 2, 1, rgb)
      .region(TAG_FLOAT, 4, 0, 0, 2, 2, 2, std::vector<float>(4, 2.0f))
      .save(path("legacy.lmimg"));
  // Current file: two descriptions named Diffuse, two undescribed region channels.
  RawBytes()
      .header()
      .resolution(2, 2)
      .channelInfo({channelRecord(0, RI_CHAN_RGB, 101, "Diffuse"),
                    channelRecord(1, RI_CHAN_RGB, 102, "Diffuse")})
      .region(TAG_3FLOAT, 101, 0, 0, 2, 2, 0, rgb)
      .region(TAG_3FLOAT, 102, 0, 0, 2, 2, 1, rgb)
      .region(TAG_FLOAT, 50, 0, 0, 2, 2, 2, std::vector<float>(4, 1.0f))
      .region(TAG_FLOAT, 51, 0, 0, 2, 2, 3, std::vector<float>(4, 1.0f))
      .region(TAG_FLOAT, 117, 0, 0, 2, 2, 4, std::vector<float>(4, 3.0f))
      .save(path("current.lmimg"));
  // A batch: the current file first, then the legacy one, which must still get
  // legacy names.
  RunResult r = runTool({path("*.lmimg")});
  // current.lmimg sorts before legacy.lmimg, so the batch meets the file with a channel list
  // first. The legacy names below show that nothing from that file carries over to the next one.
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("2 file(s) converted."), std::string::npos) << r.out << r.err;
  Exr cur = readExr(path("current.exr"));
  // Duplicate described names get a numbered suffix (Diffuse, Diffuse_01). The undescribed aliases
  // 50 and 51 are both named unknown, the second as unknown_02, and alias 117 keeps Z.
  EXPECT_EQ(cur.names, (std::vector<std::string>{"Diffuse.B", "Diffuse.G", "Diffuse.R",
                                                 "Diffuse_01.B", "Diffuse_01.G", "Diffuse_01.R",
                                                 "Z", "unknown", "unknown_02"}));
  EXPECT_EQ(cur.at("Z", 1, 1), 3.0);
  Exr leg = readExr(path("legacy.exr"));
  EXPECT_EQ(leg.names, (std::vector<std::string>{"Atmosphere.B", "Atmosphere.G", "Atmosphere.R",
                                                 "B", "G", "R", "Z"}));
  EXPECT_EQ(leg.at("Atmosphere.G", 1, 0), 0.25);
  EXPECT_EQ(leg.at("Z", 1, 0), 2.0);
}

TEST_F(Lmimg2exrTest, SameOutputNamesAreMadeUnique) {
  // Two main colour channels and a user float channel named "Z" beside the depth.
  std::vector<float> one(3, 1.0f), two(3, 2.0f);
  // Both colour channels carry alias 126, and both Z-named channels collide. The first in channel
  // order keeps the plain name: the user channel "Z" (index 2, value 5) is Z, and ZDepth (index 3,
  // value 6) is Z_01.
  RawBytes()
      .header()
      .resolution(1, 1)
      .channelInfo({channelRecord(0, RI_CHAN_RGB, 126, "Color"),
                    channelRecord(1, RI_CHAN_RGB, 126, "Color2"),
                    channelRecord(2, RI_CHAN_FLOAT, 1000, "Z"),
                    channelRecord(3, RI_CHAN_FLOAT, 117, "ZDepth")})
      .region(TAG_3FLOAT, 126, 0, 0, 1, 1, 0, one)
      .region(TAG_3FLOAT, 126, 0, 0, 1, 1, 1, two)
      .region(TAG_FLOAT, 1000, 0, 0, 1, 1, 2, {5.0f})
      .region(TAG_FLOAT, 117, 0, 0, 1, 1, 3, {6.0f})
      .save(path("same.lmimg"));
  RunResult r = runTool({path("same.lmimg"), path("same.exr")});
  ASSERT_EQ(r.code, 0) << r.err;
  Exr e = readExr(path("same.exr"));
  // Each component of the second colour gets _01 on its own: B_01, G_01 and R_01.
  EXPECT_EQ(e.names, (std::vector<std::string>{"B", "B_01", "G", "G_01", "R", "R_01", "Z", "Z_01"}));
  EXPECT_EQ(e.at("R", 0, 0), 1.0);
  EXPECT_EQ(e.at("R_01", 0, 0), 2.0);
  EXPECT_EQ(e.at("Z", 0, 0), 5.0);
  EXPECT_EQ(e.at("Z_01", 0, 0), 6.0);
}

// -channel writes one chosen channel of any type as R, G and B only. The names in the cases differ
// in case from the stored names, so matching ignores case.
TEST_F(Lmimg2exrTest, ChannelOptionSpreadsAnyTypeOverRGB) {
  RawBytes()
      .header()
      .resolution(2, 1)
      .channelInfo({channelRecord(0, RI_CHAN_INT, 116, "ObjectID"),
                    channelRecord(1, RI_CHAN_VECTOR3, 123, "Normal"),
                    channelRecord(2, RI_CHAN_VECTOR2, 1000, "UV"),
                    channelRecord(3, RI_CHAN_FLOAT, 117, "ZDepth"),
                    channelRecord(4, RI_CHAN_RGB, 125, "Alpha")})
      .region(TAG_INT, 116, 0, 0, 2, 1, 0, {0, 0})
      .region(TAG_3FLOAT, 123, 0, 0, 2, 1, 1, {-1, 0, 1, 0.5f, 0.5f, 0.5f})
      .region(TAG_2FLOAT, 1000, 0, 0, 2, 1, 2, {0.25f, -0.5f, 1, 2})
      .region(TAG_FLOAT, 117, 0, 0, 2, 1, 3, {7, 8})
      .region(TAG_3FLOAT, 125, 0, 0, 2, 1, 4, {0.25f, 0.25f, 0.25f, 1, 1, 1})
      .save(path("multi.lmimg"));
  // The integer pattern is spread over three bytes: 1 gives red 0.5, 2 green 0.5.
  std::vector<unsigned char> b = readFileBytes(path("multi.lmimg"));
  uint32_t v1 = 1, v2 = 2;
  // Start of the TAG_INT payload: the 32-byte file header, the 40-byte resolution tag with no
  // payload, the 40-byte channel list header and five 80-byte records, then the region's own
  // 40-byte header.
  size_t intPayload = 32 + 40 + 40 + 5 * 80 + 40;
  // The region was written from zeros; patching raw bytes turns its two elements into the integers
  // 1 and 2.
  std::memcpy(&b[intPayload], &v1, 4);
  std::memcpy(&b[intPayload + 4], &v2, 4);
  RawBytes fixed;
  fixed.bytes = b;
  fixed.save(path("multi.lmimg"));

  struct Case {
    const char* channel;
    float px0[3], px1[3];
  };
  // For the 3D vector, each component v is expected as v / 2 + 0.5 (-1 → 0, 1 → 1, 0.5 → 0.75).
  // The 2D vector gets 0.5 added to each component with blue 0 (-0.5 → 0, 2 → 2.5). A float fills
  // all three, and an RGB channel passes unchanged.
  const Case cases[] = {
      {"objectid", {0.5f, 0, 0}, {0, 0.5f, 0}},
      {"Normal", {0, 0.5f, 1}, {0.75f, 0.75f, 0.75f}},
      {"UV", {0.75f, 0, 0}, {1.5f, 2.5f, 0}},
      {"ZDEPTH", {7, 7, 7}, {8, 8, 8}},
      {"alpha", {0.25f, 0.25f, 0.25f}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    RunResult r = runTool({path("multi.lmimg"), path("ch.exr"), "-channel", c.channel});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    Exr e = readExr(path("ch.exr"));
    ASSERT_EQ(e.names, (std::vector<std::string>{"B", "G", "R"}));
    const char* comp[3] = {"R", "G", "B"};
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(e.at(comp[k], 0, 0), c.px0[k]) << comp[k];
      EXPECT_EQ(e.at(comp[k], 1, 0), c.px1[k]) << comp[k];
    }
  }
  // A channel the file lacks fails with exit 1. The explanation goes to standard output rather
  // than standard error, with no success line and no output file.
  RunResult r = runTool({path("multi.lmimg"), path("none.exr"), "-channel", "Specular"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Specified channel name \"Specular\" not found or channel is not a RGB "
                       "channel in file \"" + path("multi.lmimg") + "\".\n"
                       "Use the -info option to list the available channels in this file.\n"),
            std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("->"), std::string::npos);
  EXPECT_NE(access(path("none.exr").c_str(), F_OK), 0);
}

TEST_F(Lmimg2exrTest, SRGBGammaAndHalf) {
  std::vector<float> col = {0.01f, 0.5f, 1.0f, 0.2f, 0.0f, -0.5f};
  std::vector<float> alpha = {0.5f, 0.5f, 0.5f, 0.04f, 0.04f, 0.04f};
  RawBytes()
      .header()
      .resolution(2, 1)
      .channelInfo({channelRecord(0, RI_CHAN_RGB, 126, "Color"),
                    channelRecord(1, RI_CHAN_RGB, 125, "Alpha"),
                    channelRecord(2, RI_CHAN_FLOAT, 117, "ZDepth")})
      .region(TAG_3FLOAT, 126, 0, 0, 2, 1, 0, col)
      .region(TAG_3FLOAT, 125, 0, 0, 2, 1, 1, alpha)
      .region(TAG_FLOAT, 117, 0, 0, 2, 1, 2, {0.3f, 100000.0f})
      .save(path("c.lmimg"));
  // The sRGB-to-linear curve that -sRGB is expected to apply. For example, 0.01 is below the
  // 0.03928 threshold and becomes 0.01 / 12.92, while 1.0 stays 1.0.
  auto srgb = [](float c) {
    return c > 0.03928f ? std::pow((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f;
  };
  const char* comp[3] = {"R", "G", "B"};

  RunResult r = runTool({path("c.lmimg"), path("s.exr"), "-sRGB"});
  ASSERT_EQ(r.code, 0) << r.err;
  Exr e = readExr(path("s.exr"));
  // i / 3 is the pixel and i % 3 the component, walking col in its stored R, G, B order per pixel.
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(e.at(comp[i % 3], i / 3, 0), srgb(col[i]));
  EXPECT_EQ(e.at("A", 0, 0), 0.5);  // alpha is not bent
  // Depth is not bent either: 0.3 comes through as stored.
  EXPECT_FLOAT_EQ(e.at("Z", 0, 0), 0.3f);

  r = runTool({path("c.lmimg"), path("g.exr"), "-gamma", "2.2"});
  ASSERT_EQ(r.code, 0) << r.err;
  e = readExr(path("g.exr"));
  // Gamma raises positive values only. 0 and -0.5 pass unchanged, and 0.5 becomes 0.5^2.2.
  for (int i = 0; i < 6; ++i)
    EXPECT_FLOAT_EQ(e.at(comp[i % 3], i / 3, 0), col[i] > 0 ? std::pow(col[i], 2.2f) : col[i]);
  EXPECT_EQ(e.at("A", 0, 0), 0.5);

  // Chosen by -channel, alpha is bent like any colour.
  r = runTool({path("c.lmimg"), path("ga.exr"), "-gamma", "2", "-channel", "alpha"});
  ASSERT_EQ(r.code, 0) << r.err;
  e = readExr(path("ga.exr"));
  // Alpha at pixel 0 is 0.5 in each component, and 0.5² = 0.25.
  EXPECT_FLOAT_EQ(e.at("G", 0, 0), 0.25f);

  r = runTool({path("c.lmimg"), path("h.exr"), "-half", "-sRGB", "-compression", "pxr24"});
  ASSERT_EQ(r.code, 0) << r.err;
  e = readExr(path("h.exr"));
  EXPECT_EQ(e.compression, Imf::PXR24_COMPRESSION);
  EXPECT_EQ(e.types.at("R"), Imf::HALF);
  EXPECT_EQ(e.types.at("Z"), Imf::HALF);
  // The half is taken after the sRGB curve, so each expected value rounds the already linearised
  // float.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(e.at(comp[i % 3], i / 3, 0), (float)half(srgb(col[i])));
  EXPECT_EQ(e.at("Z", 1, 0), (float)half(100000.0f));  // beyond half: infinity
  EXPECT_EQ(e.at("A", 1, 0), (float)half(0.04f));
}

TEST_F(Lmimg2exrTest, CompressionMethods) {
  std::string in = synth("c.lmimg", 20, 20);
  // Method names are matched ignoring case ("ZIPS", "Piz"), and each must be stored as that
  // OpenEXR method.
  const std::pair<const char*, Imf::Compression> methods[] = {
      {"none", Imf::NO_COMPRESSION}, {"ZIPS", Imf::ZIPS_COMPRESSION}, {"zip", Imf::ZIP_COMPRESSION},
      {"Piz", Imf::PIZ_COMPRESSION}, {"pxr24", Imf::PXR24_COMPRESSION}};
  for (const auto& m : methods) {
    SCOPED_TRACE(m.first);
    RunResult r = runTool({in, path("c.exr"), "-compression", m.first});
    ASSERT_EQ(r.code, 0) << r.err;
    Exr e = readExr(path("c.exr"));
    EXPECT_EQ(e.compression, m.second);
    if (m.second != Imf::PXR24_COMPRESSION) expectDefaultChannels(e, 20, 20);  // pxr24 is lossy
  }
}

TEST_F(Lmimg2exrTest, DataWindowFromAlpha) {
  SynthOptions opt;
  opt.tile = 16;
  opt.alphaMinX = 5;
  opt.alphaMaxX = 30;
  opt.alphaMinY = 10;
  opt.alphaMaxY = 19;
  std::string in = synth("dw.lmimg", 40, 40, opt);
  // The data window is expected to equal the alpha bounds given to synth, while the display window
  // stays the full 40 × 40 image.
  RunResult r = runTool({in, path("dw.exr"), "-dataWindow", "-sRGB"});
  ASSERT_EQ(r.code, 0) << r.err;
  Exr e = readExr(path("dw.exr"));
  EXPECT_EQ(e.data.min.x, 5);
  EXPECT_EQ(e.data.max.x, 30);
  EXPECT_EQ(e.data.min.y, 10);
  EXPECT_EQ(e.data.max.y, 19);
  EXPECT_EQ(e.display.max.x, 39);
  for (int y = 10; y <= 19; ++y) {
    // (7, y) lies inside the window, so its red is checked after the same sRGB curve as in
    // SRGBGammaAndHalf.
    float c = synthFloat(0, 0, 7, y);
    float want = c > 0.03928f ? std::pow((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f;
    EXPECT_FLOAT_EQ(e.at("R", 7, y), want);
  }

  // Images that are not square, in both orientations: each corner of the window
  // comes from its own axis.
  struct Box {
    int w, h, minX, minY, maxX, maxY;
  };
  // Width and height differ, and the box is off-centre on each axis, so swapping x and y anywhere
  // would move a corner.
  for (const Box& b : {Box{100, 20, 60, 5, 70, 8}, Box{20, 100, 5, 60, 8, 70}}) {
    SCOPED_TRACE(std::to_string(b.w) + "x" + std::to_string(b.h));
    opt.alphaMinX = b.minX;
    opt.alphaMinY = b.minY;
    opt.alphaMaxX = b.maxX;
    opt.alphaMaxY = b.maxY;
    in = synth("rect.lmimg", b.w, b.h, opt);
    r = runTool({in, path("rect.exr"), "-dataWindow"});
    ASSERT_EQ(r.code, 0) << r.err;
    e = readExr(path("rect.exr"));
    EXPECT_EQ(e.data.min.x, b.minX);
    EXPECT_EQ(e.data.min.y, b.minY);
    EXPECT_EQ(e.data.max.x, b.maxX);
    EXPECT_EQ(e.data.max.y, b.maxY);
    // The window's top-right pixel must hold the input's own value, unbent because no colour
    // option is given.
    EXPECT_EQ(e.at("R", b.maxX, b.minY), synthFloat(0, 0, b.maxX, b.minY));
  }

  // Alpha zero everywhere: the window (0, 0) to (1, 1); on a one-pixel image it
  // stays inside the image.
  opt.alphaMinX = opt.alphaMaxX = opt.alphaMinY = opt.alphaMaxY = 1000;
  in = synth("zero.lmimg", 8, 8, opt);
  // Bounds of 1000 put all alpha outside the image, leaving it zero everywhere.
  r = runTool({in, path("zero.exr"), "-dataWindow"});
  ASSERT_EQ(r.code, 0) << r.err;
  e = readExr(path("zero.exr"));
  EXPECT_EQ(e.data.min.x, 0);
  EXPECT_EQ(e.data.max.x, 1);
  EXPECT_EQ(e.data.max.y, 1);
  for (auto dims : {std::make_pair(1, 1), std::make_pair(1, 5), std::make_pair(5, 1)}) {
    in = synth("one.lmimg", dims.first, dims.second, opt);
    r = runTool({in, path("one.exr"), "-dataWindow", "-half"});
    ASSERT_EQ(r.code, 0) << r.err;
    e = readExr(path("one.exr"));
    // The fallback window 0..1 is clipped to the image: a width of 1 gives max x 0, and a height
    // of 5 gives max y 1.
    EXPECT_EQ(e.data.max.x, std::min(1, dims.first - 1));
    EXPECT_EQ(e.data.max.y, std::min(1, dims.second - 1));
  }

  // More than one pass: refused.
  in = synth("big.lmimg", 8738, 12, SynthOptions(), {{RI_CHAN_RGB, 125, "Alpha"}});
  // At 1 MB, 8738 pixels of 12 bytes give 10 rows per band, so 12 rows need two passes.
  // -dataWindow requires one pass and is refused with exit 1.
  r = runTool({in, path("big.exr"), "-dataWindow", "-bufsize", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "-useDataWindow specified but file could not be read in one pass.\n"
            "Use -bufsize to increase buffer size.\n");
}

TEST_F(Lmimg2exrTest, RegionsOutsideTheImageAreClipped) {
  std::vector<float> v(16);
  // The values are 1..16 in row order, so region element (rx, ry) holds ry × 4 + rx + 1.
  for (int i = 0; i < 16; ++i) v[i] = (float)i + 1;
  RawBytes()
      .header()
      .resolution(3, 3)
      .region(TAG_FLOAT, 4, -2, -2, 4, 4, 0, v)  // top-left corner: only (0..1, 0..1)
      .region(TAG_FLOAT, 4, 2, 2, 4, 4, 0, v)    // bottom-right: only (2, 2)
      .region(TAG_FLOAT, 4, 7, 0, 4, 4, 0, v)    // fully outside
      .region(TAG_FLOAT, 4, 0, -9, 4, 4, 0, v)   // fully above
      .region(TAG_FLOAT, 4, -9, 0, 4, 4, 0, v)   // fully left, further than its width
      .save(path("clip.lmimg"));
  // A region whose elements do not fit its channel's type is skipped.
  RawBytes()
      .header()
      .resolution(1, 1)
      .channelInfo({channelRecord(0, RI_CHAN_FLOAT, 1000, "F")})
      .region(TAG_3FLOAT, 1000, 0, 0, 1, 1, 0, {9, 9, 9})
      .region(TAG_FLOAT, 1000, 0, 0, 1, 1, 0, {4})
      .save(path("mismatch.lmimg"));
  RunResult r = runTool({path("clip.lmimg"), path("clip.exr")});
  ASSERT_EQ(r.code, 0) << r.err;
  Exr e = readExr(path("clip.exr"));
  // (0, 0) is element (2, 2) of the region at (-2, -2): 2 × 4 + 2 + 1 = 11. (1, 1) is element (3,
  // 3), which holds 16.
  EXPECT_EQ(e.at("Z", 0, 0), 11.0);
  EXPECT_EQ(e.at("Z", 1, 1), 16.0);
  EXPECT_EQ(e.at("Z", 2, 0), 0.0);
  // (2, 2) is element (0, 0) of the region at (2, 2) and holds 1. No region reaching the image
  // covers (2, 0), so it stays 0.
  EXPECT_EQ(e.at("Z", 2, 2), 1.0);
  r = runTool({path("mismatch.lmimg"), path("mismatch.exr")});
  ASSERT_EQ(r.code, 0) << r.err;
  e = readExr(path("mismatch.exr"));
  // The TAG_3FLOAT region does not fit the channel's float type and is skipped, so F holds only
  // the TAG_FLOAT value 4.
  EXPECT_EQ(e.names, std::vector<std::string>{"F"});
  EXPECT_EQ(e.at("F", 0, 0), 4.0);
}

TEST_F(Lmimg2exrTest, ChannelFirstSeenBelowTheFirstBandKeepsItsOutput) {
  // Legacy file, 8738 wide: 10 rows per band with 1 MiB. The atmosphere region
  // lies in rows 20 to 21 only.
  std::vector<float> col((size_t)8738 * 2 * 3, 0.5f), atm((size_t)8738 * 2 * 3, 0.75f);
  RawBytes()
      .header()
      .resolution(8738, 22)
      .region(TAG_3FLOAT, 0x1, 0, 0, 8738, 2, 0, col)
      .region(TAG_3FLOAT, 0x2000, 0, 20, 8738, 2, 1, atm)
      .save(path("late.lmimg"));
  RunResult r = runTool({path("late.lmimg"), path("late.exr"), "-bufsize", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("in 3 passes"), std::string::npos);
  Exr e = readExr(path("late.exr"));
  // The Atmosphere output exists although its region first appears in the third band. Rows above
  // that region read 0, as the checks below show.
  EXPECT_EQ(e.names, (std::vector<std::string>{"Atmosphere.B", "Atmosphere.G", "Atmosphere.R",
                                               "B", "G", "R"}));
  EXPECT_EQ(e.at("Atmosphere.R", 100, 21), 0.75);
  EXPECT_EQ(e.at("Atmosphere.R", 100, 19), 0.0);
  EXPECT_EQ(e.at("R", 100, 1), 0.5);
}

// The words for an input that cannot be converted, one row per kind of input, with one name and
// with two: the first line on standard error (the only one) and the exit code. "Error opening
// file" keeps its words and says why beside them.
TEST_F(Lmimg2exrTest, WordsForInputsThatCannotBeConverted) {
  const std::vector<unsigned char> whole = readFileBytes(synth("whole.lmimg", 16, 8));
  ASSERT_GT(whole.size(), 200u);
  ASSERT_TRUE(RawBytes().put(whole.data(), whole.size() / 2).save(path("cut.lmimg")));  // within its pixels
  ASSERT_TRUE(RawBytes().put(whole.data(), 20).save(path("header-cut.lmimg")));
  ASSERT_TRUE(RawBytes().save(path("empty.lmimg")));
  ASSERT_TRUE(RawBytes().put("hello world\n", 12).save(path("text.lmimg")));
  ASSERT_EQ(mkdir(path("folder.lmimg").c_str(), 0777), 0);
  // Every expected line starts with "Error opening file" and the quoted path, then gives the
  // reason after a colon.
  const auto opening = [&](const std::string& name, const std::string& why) {
    return "Error opening file \"" + path(name) + "\": " + why + ".";
  };
  // The exit codes differ by kind: 1 for a missing file or a folder, 3 for an empty file or
  // another format, 2 for a file cut short, and 10 when the one-name form finds nothing to read.
  struct Row {
    const char* kind;
    std::vector<std::string> args;
    std::string line;
    int code;
  } rows[] = {
      {"missing", {path("none.lmimg"), path("out.exr")}, opening("none.lmimg", "it does not exist"), 1},
      {"in a missing folder", {path("none/a.lmimg"), path("out.exr")},
       opening("none/a.lmimg", "the folder " + path("none") + " does not exist"), 1},
      {"folder", {path("folder.lmimg"), path("out.exr")}, opening("folder.lmimg", "it is a folder"), 1},
      {"empty", {path("empty.lmimg"), path("out.exr")}, opening("empty.lmimg", "it is empty"), 3},
      {"not its format", {path("text.lmimg"), path("out.exr")}, opening("text.lmimg", "it is not a raw image file"), 3},
      {"cut short in its header", {path("header-cut.lmimg"), path("out.exr")},
       opening("header-cut.lmimg", "it is cut short"), 2},
      {"cut short in its data", {path("cut.lmimg"), path("out.exr")}, opening("cut.lmimg", "it is cut short"), 2},
      // One name: a file that is not there matches nothing.
      {"missing, one name", {path("none.lmimg")}, "No files match \"" + path("none.lmimg") + "\"", 10},
      {"folder, one name", {path("folder.lmimg")}, "Cannot read \"" + path("folder.lmimg") + "\": it is a folder.", 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    RunResult r = runTool(row.args);
    EXPECT_EQ(r.code, row.code) << r.out << r.err;
    // The line must be the whole of standard error.
    EXPECT_EQ(r.err, row.line + "\n");
    // No output may appear under any of the names these rows could produce.
    EXPECT_FALSE(std::filesystem::exists(path("out.exr")));
    EXPECT_FALSE(std::filesystem::exists(path("none.exr")));
    EXPECT_FALSE(std::filesystem::exists(path("folder.exr")));
  }
}

// Damaged files fail with bounded work, whatever sizes and counts they claim: nothing is
// allocated by a claimed size (the conversion asks at most 1 MiB of memory, and asks beyond
// that fail, so that a walk that never advances stops), and the file is read a bounded number
// of times, not once per record that a count claims.
TEST_F(Lmimg2exrTest, DamagedFilesFailWithBoundedWork) {
  const std::vector<float> px(4, 1.0f);
  const std::string notRaw = "it is not a raw image file", cut = "it is cut short", damaged = "it is damaged";
  struct Case {
    const char* name;
    RawBytes file;
    int code;
    std::string why;  // said beside "Error opening file"; empty where another message says more
  };
  std::vector<Case> cases;
  // A magic one above RI_MAGIC means the file is not this format, which gives exit 3.
  cases.push_back({"wrong magic", RawBytes().header(0, 0x4D4C4D51).resolution(2, 2), 3, notRaw});
  // Three bytes cannot hold a magic, so they are not this format either. Eight bytes with the
  // right magic count as a header cut short instead.
  cases.push_back({"three bytes", RawBytes().put("PML", 3), 3, notRaw});
  cases.push_back({"short header", RawBytes().put("PMLM\1\0\0\0", 8), 2, cut});
  // Total sizes of 39 and 0 are below the 40-byte tag header, where riTagPayload gives -1. Both
  // count as damage, exit 2.
  cases.push_back({"tag below header size", RawBytes().header().resolution(2, 2).tag(TAG_AUX, 39), 2, damaged});
  cases.push_back({"tag of size zero", RawBytes().header().tag(TAG_AUX, 0).resolution(2, 2), 2, damaged});
  cases.push_back({"width zero", RawBytes().header().resolution(0, 2), 2, damaged});
  cases.push_back({"negative height", RawBytes().header().resolution(2, -1), 2, damaged});
  cases.push_back({"second resolution differs",
                   RawBytes().header().resolution(2, 2).resolution(4, 4).region(TAG_FLOAT, 117, 2, 2, 2, 2, 0, px),
                   2, damaged});
  cases.push_back({"no resolution", RawBytes().header().region(TAG_FLOAT, 117, 0, 0, 2, 2, 0, px), 2, damaged});
  // Size 44 leaves a 4-byte payload, but a 2 × 2 float region announces 16 bytes. riRegionFits
  // fails on the tag itself, so the file is damaged.
  cases.push_back({"region past its tag",
                   RawBytes().header().resolution(2, 2).tag(TAG_FLOAT, 44, {117, 0, 0, 2, 2}).put(px.data(), 4),
                   2, damaged});
  // Size 56 gives the 16 bytes the region announces, but only 8 follow, so the file is cut short
  // rather than damaged.
  cases.push_back({"region payload cut",
                   RawBytes().header().resolution(2, 2).tag(TAG_FLOAT, 56, {117, 0, 0, 2, 2}).put(px.data(), 8),
                   2, cut});
  // The claim is 60000 × 60000 × 12 = 43200000000 bytes, far beyond the file. It must be reported
  // as cut without allocating anything of that size.
  cases.push_back({"huge region",
                   RawBytes().header().resolution(2, 2).tag(TAG_3FLOAT, 0xFFFFFFF0u, {117, 0, 0, 60000, 60000}),
                   2, cut});
  // A negative width makes riRegionPayloadBytes return -1, so the file is damaged.
  cases.push_back({"negative region width",
                   RawBytes().header().resolution(2, 2).tag(TAG_FLOAT, 40, {117, 0, 0, -2, -2}), 2, damaged});
  // 50000000 records of 80 bytes claim 4000000000 bytes, while the tag's payload is 80 bytes. This
  // is expected to be reported as cut.
  cases.push_back({"channel count past the file",
                   RawBytes().header().resolution(2, 2).tag(TAG_CHANNELINFO, 40 + 80, {50000000, 80}), 2, cut});
  cases.push_back({"negative channel count",
                   RawBytes().header().resolution(2, 2).tag(TAG_CHANNELINFO, 40, {-5, 80}), 2, damaged});
  // A described channel gets its band buffer as the channel list is read, before the damage
  // behind it is found: the buffer's size must follow the image (a band of a 2 x 2 image is
  // 48 bytes, not the whole -bufsize) and stay within -bufsize (one row of the wide image
  // takes 100 MiB: refused, never allocated, and the refusal is what the message says).
  for (int width : {2, 8738134})
    cases.push_back({width == 2 ? "a described channel, then damage" : "a described channel of rows of 100 MiB, then damage",
                     RawBytes().header().resolution(width, 2)
                         .channelInfo({channelRecord(0, RI_CHAN_RGB, 1, "RGB")})
                         .tag(TAG_FLOAT, 44, {117, 0, 0, 2, 2}).put(px.data(), 4),
                     2, width == 2 ? damaged : ""});
  ReadCount reads;
  // The read counts come from this process's own I/O accounting. Without that accounting the whole
  // test is skipped rather than run unchecked.
  if (!processReads(&reads)) GTEST_SKIP() << "the kernel keeps no I/O accounting (/proc/self/io)";
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.file.save(path("bad.lmimg")));
    ReadCount before, after;
    ASSERT_TRUE(processReads(&before));
    RunResult r;
    const BudgetedRun memory = withinBudget(1 << 20, [&] { r = runTool({path("bad.lmimg"), path("bad.exr")}); });
    ASSERT_TRUE(processReads(&after));
    // If the 1 MiB budget ran out, r is rebuilt from the captured output with code -1, so the code
    // check below then fails.
    if (memory.ranOut) r = {-1, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    EXPECT_FALSE(memory.exceeded) << memory.said();
    // At most 100 read calls and 64 KiB read per file, however large the sizes and counts the file
    // claims.
    EXPECT_LE(after.calls - before.calls, 100u) << "read calls";
    EXPECT_LE(after.bytes - before.bytes, 64u << 10) << "bytes read";
    EXPECT_EQ(r.code, c.code);
    // The wide case leaves why empty because its Cannot convert message has another form, so only
    // its exit code is checked.
    if (!c.why.empty()) {
      EXPECT_EQ(r.err, "Error opening file \"" + path("bad.lmimg") + "\": " + c.why + ".\n");
    }
  }
  RunResult r = runTool({path("missing.lmimg"), path("x.exr")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error opening file \"" + path("missing.lmimg") + "\": it does not exist.\n");

  // A batch: a good file, then one without a resolution, must not reuse the
  // good file's size.
  synth("a_good.lmimg", 4, 4);
  // b_nores has a region but no resolution. If the previous file's 4 × 4 size carried over, it
  // would convert.
  RawBytes().header().region(TAG_FLOAT, 117, 0, 0, 2, 2, 0, px).save(path("b_nores.lmimg"));
  // The capitalised pattern still matches the lower-case names. The batch ends with exit 0 and one
  // file converted, and the failure is only reported on standard error.
  r = runTool({path("?_*.LMIMG")});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\n1 file(s) converted.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Error opening file \"" + path("b_nores.lmimg") + "\""), std::string::npos);
}

// A channel list that the writer cannot have written (records of another size, a type that
// does not exist) is damage of the input: said so, naming the input, exit 2, no output made.
TEST_F(Lmimg2exrTest, DamagedChannelListIsTheInputsFault) {
  const std::vector<float> px(4, 1.0f);
  const std::string sixty(60, '\0');
  struct Case {
    const char* name;
    RawBytes file;
    std::string why;
  };
  std::vector<Case> cases;
  // Records of 60 bytes are refused with the size found, whether or not a region follows.
  cases.push_back({"records of 60 bytes",
                   RawBytes().header().resolution(2, 2).tag(TAG_CHANNELINFO, 40 + 60, {1, 60}).put(sixty.data(), 60),
                   "its channel list has records of 60 bytes, not 80"});
  cases.push_back({"records of 60 bytes before a region",
                   RawBytes().header().resolution(2, 2).tag(TAG_CHANNELINFO, 40 + 60, {1, 60})
                       .put(sixty.data(), 60).region(TAG_FLOAT, 117, 0, 0, 2, 2, 0, px),
                   "its channel list has records of 60 bytes, not 80"});
  // Types 99 and 0 lie outside the five channel types, and the message names the record's place in
  // the list.
  cases.push_back({"the only channel of type 99",
                   RawBytes().header().resolution(2, 2).channelInfo({channelRecord(0, 99, 117, "Z")})
                       .region(TAG_FLOAT, 117, 0, 0, 2, 2, 0, px),
                   "channel 0 of its channel list has the unknown type 99"});
  cases.push_back({"a second channel of type 0",
                   RawBytes().header().resolution(2, 2)
                       .channelInfo({channelRecord(0, RI_CHAN_FLOAT, 117, "Z"), channelRecord(1, 0, 1000, "X")})
                       .region(TAG_FLOAT, 117, 0, 0, 2, 2, 0, px),
                   "channel 1 of its channel list has the unknown type 0"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.file.save(path("bad.lmimg")));
    RunResult r = runTool({path("bad.lmimg"), path("bad.exr")});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "Cannot convert \"" + path("bad.lmimg") + "\": the file is damaged (" + c.why + ").\n");
    EXPECT_EQ(r.out.find("->"), std::string::npos);
    // The output must read back empty.
    EXPECT_TRUE(readFileBytes(path("bad.exr")).empty());
  }
}

TEST_F(Lmimg2exrTest, SizesBeyondTheBufferOrTheFormatAreRefused) {
  // Small files declaring huge images: refused before any buffer is allocated,
  // with the size and the cap in the message.
  struct Case {
    const char* name;
    RawBytes file;
    std::vector<std::string> options;
    std::string why;  // after "Cannot convert \"<file>\": "
  };
  std::vector<Case> cases;
  // 100000000 pixels × 12 bytes = 1200000000 bytes for one colour row, over the default 10 MB. In
  // the next case, ZDepth's row of 200000 × 4 = 800000 bytes fits 1 MB (1048576), but UV's row of
  // 200000 × 8 = 1600000 does not, so UV is the channel named.
  cases.push_back({"a row wider than the default buffer",
                   RawBytes().header().resolution(100000000, 4)
                       .region(TAG_3FLOAT, RI_ALIAS_COLOR_LEGACY, 0, 0, 1, 1, 0, {1, 1, 1}),
                   {},
                   "one row of channel \"Color\" takes 1200000000 bytes (100000000 pixels of 12 "
                   "bytes), more than the buffer size of 10 MB per channel (-bufsize)."});
  // Described channels get buffers even without regions.
  cases.push_back({"a described channel without data",
                   RawBytes().header().resolution(200000, 3)
                       .channelInfo({channelRecord(0, RI_CHAN_FLOAT, 117, "ZDepth"),
                                     channelRecord(1, RI_CHAN_VECTOR2, 1000, "UV")}),
                   {"-bufsize", "1", "-half"},
                   "one row of channel \"UV\" takes 1600000 bytes (200000 pixels of 8 bytes), more "
                   "than the buffer size of 1 MB per channel (-bufsize)."});
  // 2000000000 per side passes the buffer check at the largest accepted -bufsize, but exceeds
  // OpenEXR's limit per side.
  cases.push_back({"beyond OpenEXR's limit",
                   RawBytes().header().resolution(2000000000, 2000000000)
                       .region(TAG_FLOAT, 117, 0, 0, 1, 1, 0, {1}),
                   {"-bufsize", "2147483647"},
                   "an image of 2000000000 x 2000000000 pixels is larger than the OpenEXR "
                   "format's limit of 1073741823 pixels per side."});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.file.save(path("huge.lmimg")));
    std::vector<std::string> args = {path("huge.lmimg"), path("huge.exr")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = runTool(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Cannot convert \"" + path("huge.lmimg") + "\": " + c.why + "\n");
    EXPECT_EQ(r.out.find("->"), std::string::npos);
  }
  // The cap is per channel and by its own element size: a float row of 400000
  // bytes fits 1 MB where a colour row of 1200000 bytes does not.
  RawBytes().header().resolution(100000, 3).region(TAG_FLOAT, 117, 0, 0, 1, 1, 0, {1}).save(path("f.lmimg"));
  EXPECT_EQ(runTool({path("f.lmimg"), path("f.exr"), "-bufsize", "1"}).code, 0);
  RawBytes().header().resolution(100000, 3)
      .region(TAG_3FLOAT, RI_ALIAS_COLOR, 0, 0, 1, 1, 0, {1, 1, 1}).save(path("c.lmimg"));
  EXPECT_EQ(runTool({path("c.lmimg"), path("c.exr"), "-bufsize", "1"}).code, 1);
  // 2 MB (2097152 bytes) holds one 1200000-byte colour row but not two, so the 3 rows take 3
  // passes.
  RunResult r = runTool({path("c.lmimg"), path("c.exr"), "-bufsize", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("in 3 passes"), std::string::npos) << r.out;  // one row each
}

TEST_F(Lmimg2exrTest, OutputThatIsARawImageIsRefused) {
  std::string in = synth("in.lmimg", 4, 4);
  std::string other = synth("other.lmimg", 4, 4);
  std::vector<unsigned char> before = readFileBytes(other);
  // An output that is already a raw image is refused and left byte for byte as it was.
  RunResult r = runTool({in, other});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is a raw image file"), std::string::npos) << r.err;
  EXPECT_EQ(readFileBytes(other), before);
  // When input and output are the same file, the run is refused before anything is printed.
  r = runTool({in, in});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // A wildcard over a file whose output name is itself.
  RawBytes().header().resolution(1, 1).save(path("self.exr"));
  // self.exr is a raw image whose derived output name is itself. The wildcard form skips it,
  // converts nothing and still exits 0.
  r = runTool({path("self.exr")});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("0 file(s) converted"), std::string::npos);
  // An output in a missing folder: OpenEXR's message, result 1, no success line.
  r = runTool({in, path("nowhere/x.exr")});
  // The message here comes from OpenEXR, so only its presence is checked.
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(r.out.find("->"), std::string::npos);
}

// A file the user may not write is refused before any work, though its folder is open to all:
// a run as another user than the owner of a read-only file leaves it as it was, with its owner.
TEST_F(Lmimg2exrTest, OutputTheUserMayNotWriteIsRefused) {
  // The folder must be traversable and the input readable for the other user, so only the output's
  // own mode can stop the write.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const std::string in = synth("in.lmimg", 4, 4), open = path("open"), out = open + "/out.exr";
  ASSERT_EQ(chmod(in.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  ASSERT_TRUE(RawBytes().put("previous", 8).save(out));
  // The file is read-only for everyone, though the folder above lets anyone create files.
  ASSERT_EQ(chmod(out.c_str(), 0444), 0);
  const char* bin = std::getenv("LUMO_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string program = std::string(bin) + "/lmimg2exr", log = path("log.txt");
  const int rc = runAsOrdinaryUser(program, {in, out}, STDERR_FILENO, log);
  // Some root setups cannot switch user ids, and then the test is skipped.
  if (rc == kCannotBecomeOrdinaryUser) GTEST_SKIP() << "this root may not change its user ids";
  const std::vector<unsigned char> text = readFileBytes(log);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(std::string(text.begin(), text.end()), "Cannot write \"" + out + "\": permission denied.\n");
  EXPECT_EQ(readFileBytes(out), std::vector<unsigned char>({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // An unchanged owner and mode show the file was not replaced by a new one.
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(std::filesystem::directory_iterator(open)->path(), out);
}

// In a folder open to all (as /tmp), another user's link at the output, or their own file there,
// is refused before any work: the file of root's the link names keeps its contents, and so does
// theirs.
TEST_F(Lmimg2exrTest, AnotherUsersLinkOrFileInAFolderOpenToAllIsRefused) {
  // The SharedFolder is declared before the root check, but the links and files are only made
  // after it.
  SharedFolder shared;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link and a file to another user";
  ASSERT_TRUE(shared.make(dir));
  const std::string in = synth("tiny.lmimg", 4, 4);
  for (const SharedFolder::Refused& c : shared.refused()) {
    SCOPED_TRACE(c.target);
    RunResult r = runTool({in, c.target});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Cannot write \"" + c.target + "\": " + c.why + ".\n");
  }
  EXPECT_TRUE(shared.untouched());
  // Only the two arranged entries remain, so no output or leftover was created beside them.
  EXPECT_EQ(folderEntries(shared.folder), (std::vector<std::string>{"link.out", "theirs.out"}));
}

TEST_F(Lmimg2exrTest, WildcardBatchAndInfo) {
  SynthOptions opt;
  synth("shot_b.lmimg", 4, 3, opt);
  // The second file gets no channel list, which -info reports as such.
  opt.channelInfo = false;
  synth("SHOT_a.LMIMG", 5, 2, opt);
  // A folder that matches the pattern is skipped without a message.
  mkdir(path("shot_dir.lmimg").c_str(), 0777);  // folders are skipped
  synth("other.lmimg", 4, 3);
  RunResult r = runTool({path("shot_*.lmimg"), "-info"});
  EXPECT_EQ(r.code, 0);
  // SHOT_a.LMIMG matches the lower-case pattern. Type names follow riTypeName and aliases follow
  // riAliasName, so Velocity's user alias prints as REG_CHAN_USER. -info converts nothing, hence 0
  // file(s).
  const std::string want =
      "File \"" + path("SHOT_a.LMIMG") + "\":\n"
      "  Resolution: 5 x 2\n"
      "  No channel information present.\n"
      "\n"
      "File \"" + path("shot_b.lmimg") + "\":\n"
      "  Resolution: 4 x 3\n"
      "  Number of channels: 7\n"
      "    \"Color\"; type: RGB color; alias: Color\n"
      "    \"Alpha\"; type: RGB color; alias: Alpha\n"
      "    \"ZDepth\"; type: float; alias: ZDepth\n"
      "    \"Normal\"; type: 3D vector; alias: Normal\n"
      "    \"Diffuse\"; type: RGB color; alias: Diffuse\n"
      "    \"Velocity\"; type: 2D vector; alias: REG_CHAN_USER\n"
      "    \"ObjectID\"; type: integer; alias: ObjectID\n"
      "\n"
      "\n0 file(s) converted.\n";
  EXPECT_EQ(r.out, want);

  r = runTool({path("shot_?.lmimg"), "-half"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\n2 file(s) converted.\n"), std::string::npos) << r.out;
  // The files are handled in order: SHOT_a first, then shot_b.
  EXPECT_LT(r.out.find("SHOT_a"), r.out.find("shot_b"));
  EXPECT_EQ(readExr(path("SHOT_a.exr")).types.at("R"), Imf::HALF);
  // other.lmimg does not match shot_? and gets no output.
  EXPECT_EQ(access(path("other.exr").c_str(), F_OK), -1);

  r = runTool({path("nothing*.lmimg")});
  // A pattern that matches nothing gives exit 10 and one line on standard error.
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.err, "No files match \"" + path("nothing*.lmimg") + "\"\n");
}

// Symbolic links to inputs. A name without wildcards is the file it names, read through the
// link, its .exr written beside the name as given; a file in the link's target folder that
// happens to bear the link's own name is never converted. A pattern lists the folder it names;
// its matches that are links are read through and converted beside the links.
TEST_F(Lmimg2exrTest, InputsReachedThroughSymbolicLinks) {
  namespace fs = std::filesystem;
  ASSERT_EQ(mkdir(path("renders").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(path("latest").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(path("renders/dir.lmimg").c_str(), 0777), 0);
  synth("renders/frame0100.lmimg", 4, 3);
  synth("renders/frame0101.lmimg", 6, 2);
  synth("renders/shot.lmimg", 5, 7);  // bears the name of the link to frame0100, nothing more
  const std::vector<std::string> renders = folderEntries(path("renders"));
  ASSERT_EQ(symlink("../renders/frame0100.lmimg", path("latest/shot.lmimg").c_str()), 0);
  ASSERT_EQ(symlink("../renders/frame0101.lmimg", path("latest/take.lmimg").c_str()), 0);
  ASSERT_EQ(symlink("../renders/gone.lmimg", path("latest/gone.lmimg").c_str()), 0);
  ASSERT_EQ(symlink("../renders/dir.lmimg", path("latest/dir.lmimg").c_str()), 0);
  // current is a link to the folder latest, so names through it reach the same links.
  ASSERT_EQ(symlink("latest", path("current").c_str()), 0);
  struct Made {
    std::string name;
    int width, height;
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::vector<Made> made;  // in latest/
    std::string err;         // checked when not empty
  };
  // Outputs go beside the name as given, in latest/, and never beside the target in renders/. In
  // the one-name form, a dangling link matches nothing and a link to a folder is refused as a
  // folder, both with exit 10.
  const Case cases[] = {
      {"one name", {path("latest/shot.lmimg")}, 0, {{"shot.exr", 4, 3}}, ""},
      {"one name, nothing of its name beside its target", {path("latest/take.lmimg")}, 0, {{"take.exr", 6, 2}}, ""},
      {"one name through a link to its folder", {path("current/shot.lmimg")}, 0, {{"shot.exr", 4, 3}}, ""},
      {"a pattern through a link to its folder", {path("current/t*.lmimg")}, 0, {{"take.exr", 6, 2}}, ""},
      {"a pattern", {path("latest/*.lmimg")}, 0, {{"shot.exr", 4, 3}, {"take.exr", 6, 2}}, ""},
      {"a pattern of one", {path("latest/sh?t.lmimg")}, 0, {{"shot.exr", 4, 3}}, ""},
      {"two names", {path("latest/shot.lmimg"), path("latest/out.exr")}, 0, {{"out.exr", 4, 3}}, ""},
      {"one name, a link that leads nowhere", {path("latest/gone.lmimg")}, 10, {},
       "No files match \"" + path("latest/gone.lmimg") + "\"\n"},
      {"one name, a link to a folder", {path("latest/dir.lmimg")}, 10, {},
       "Cannot read \"" + path("latest/dir.lmimg") + "\": it is a folder.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = runTool(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    // These are the links always present in latest/. The outputs this case makes are added, and
    // the list is sorted to compare with the folder's listing.
    std::vector<std::string> latest = {"dir.lmimg", "gone.lmimg", "shot.lmimg", "take.lmimg"};
    for (const Made& m : c.made) {
      latest.push_back(m.name);
      if (access(path("latest/" + m.name).c_str(), F_OK) != 0) {
        ADD_FAILURE() << m.name << " was not made";
        continue;
      }
      const Exr e = readExr(path("latest/" + m.name));
      EXPECT_EQ(e.w(), m.width) << m.name;
      EXPECT_EQ(e.data.max.y - e.data.min.y + 1, m.height) << m.name;
    }
    std::sort(latest.begin(), latest.end());
    EXPECT_EQ(folderEntries(path("latest")), latest);
    EXPECT_EQ(folderEntries(path("renders")), renders) << "nothing is written beside the targets";
    // Every .exr is removed after each case, so the next case's listing starts from the links
    // alone.
    for (const char* folder : {"latest/", "renders/"})
      for (const std::string& name : folderEntries(path(folder)))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exr") == 0) fs::remove(path(folder + name));
  }

  // -info of one name tells of the file the link leads to.
  const RunResult r = runTool({path("latest/shot.lmimg"), "-info"});
  EXPECT_EQ(r.code, 0);
  // 4 × 3 is frame0100 reached through the link. 5 × 7 would be renders/shot.lmimg, the file that
  // only shares the link's name.
  EXPECT_NE(r.out.find("Resolution: 4 x 3"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Resolution: 5 x 7"), std::string::npos) << r.out;
}

// Run with ever fewer descriptors allowed, the program fails where it runs out, and the input
// it could not open is said with the cause: never "Error opening file" without it, nor "No files
// match" for a file that is there.
TEST_F(Lmimg2exrTest, TooFewDescriptorsAreSaidAsTheCause) {
  if (sanitizersNeedDescriptors()) GTEST_SKIP() << "the sanitizers' own checks fail without descriptors";
  const char* bin = std::getenv("LUMO_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string in = synth("few.lmimg", 8, 4);
  const std::string opening = "Error opening file \"" + in + "\"";
  int saidOpening = 0, saidReading = 0;
  // Up to the first limit at which the file converts.
  for (bool twoNames : {true, false}) {
    // The limit rises from 3 until a run succeeds. Each form breaks at its first success, so later
    // limits are not tried.
    for (int limit = 3; limit <= 64; ++limit) {
      SCOPED_TRACE("ulimit -n " + std::to_string(limit) + (twoNames ? ", two names" : ", one name"));
      std::string out;
      std::vector<std::string> args = {in};
      if (twoNames) args.push_back(path("few_out.exr"));
      // out carries the run's messages, which are searched below for the error lines.
      const int status = runWithDescriptorLimit(std::string(bin) + "/lmimg2exr", args, limit, &out);
      ASSERT_TRUE(WIFEXITED(status)) << out;
      EXPECT_EQ(out.find("No files match"), std::string::npos) << out;
      const size_t at = out.find(opening);
      if (at != std::string::npos) {
        ++saidOpening;
        // Whenever the opening line appears, it must name too many open files as its reason and
        // end the line there.
        EXPECT_EQ(out.substr(at, out.find('\n', at) + 1 - at), opening + ": too many open files.\n");
      }
      if (out.find("Cannot read \"" + in + "\": too many open files.\n") != std::string::npos) ++saidReading;
      if (WEXITSTATUS(status) == 0 && out.find("1 file(s) converted") != std::string::npos) break;
      // With two names, a success exit is enough, since the batch count line belongs to the
      // one-name form.
      if (WEXITSTATUS(status) == 0 && twoNames) break;
    }
  }
  // Each message must have appeared at some limit, showing that the loop crossed the failures it
  // checks.
  EXPECT_GT(saidOpening, 0) << "no limit left the input unopened in a pass";
  EXPECT_GT(saidReading, 0) << "no limit stopped the one name's walk";
}

TEST_F(Lmimg2exrTest, InfoOfOddFiles) {
  // Alias 7 matches no row of the alias table in current naming, so it lists as unknown.
  const CHANNELINFO kOneRecord = channelRecord(0, RI_CHAN_FLOAT, 7, "x");
  struct Case {
    const char* name;
    RawBytes file;
    std::string tail;  // what follows the "File ..." prefix
  };
  std::vector<Case> cases;
  // A wrong magic and a file of two bytes both read as an invalid magic number.
  cases.push_back({"wrong magic", RawBytes().header(0, 7), " Invalid magic number.\n"});
  cases.push_back({"two bytes", RawBytes().put("PM", 2), " Invalid magic number.\n"});
  // A record size of 64 instead of 80 is reported after the resolution as a wrong structure size.
  cases.push_back({"bad record size",
                   RawBytes().header().resolution(3, 3).tag(TAG_CHANNELINFO, 40, {1, 64}),
                   "\n  Resolution: 3 x 3\n  Incorrect channel info structure size.\n\n"});
  // A tag of size 20 stops the listing at "Error reading tag.", before the second resolution is
  // reached.
  cases.push_back({"tag below header size",
                   RawBytes().header().resolution(3, 3).tag(TAG_AUX, 20).resolution(4, 4),
                   "\n  Resolution: 3 x 3\n  Error reading tag.\n"});
  // A channel list that runs past the end of the file lists the records it can
  // read, then the error line.
  cases.push_back({"channel count past the file",
                   RawBytes().header().resolution(3, 3).tag(TAG_CHANNELINFO, 120, {100000, 80}),
                   "\n  Resolution: 3 x 3\n  Number of channels: 100000\n"
                   "    Error reading channel info.\n\n"});
  {
    RawBytes cut;
    cut.header().resolution(3, 3).channelInfo({channelRecord(0, RI_CHAN_RGB, 126, "Color"),
                                              channelRecord(1, RI_CHAN_FLOAT, 117, "ZDepth"),
                                              channelRecord(2, RI_CHAN_INT, 116, "ObjectID")});
    // Three records take 240 bytes, so cutting 120 leaves the first whole and half of the second.
    // One record prints before the error.
    cut.bytes.resize(cut.bytes.size() - 120);  // one and a half records left
    cases.push_back({"channel list cut by the end of the file", cut,
                     "\n  Resolution: 3 x 3\n  Number of channels: 3\n"
                     "    \"Color\"; type: RGB color; alias: Color\n"
                     "    Error reading channel info.\n\n"});
  }
  // Records beyond the tag's own size are not channel records.
  cases.push_back({"channel count past the tag",
                   RawBytes().header().resolution(3, 3)
                       .tag(TAG_CHANNELINFO, 120, {2, 80}).put(&kOneRecord, 80).resolution(3, 3),
                   "\n  Resolution: 3 x 3\n  Number of channels: 2\n"
                   "    \"x\"; type: float; alias: unknown\n"
                   "    Error reading channel info.\n\n"});
  // The dump stops after the channel list: damage behind it is not read.
  cases.push_back({"stops after the channel list",
                   RawBytes().header().resolution(3, 3).channelInfo({channelRecord(0, 9, 1500, "x")}).tag(TAG_AUX, 1),
                   "\n  Resolution: 3 x 3\n  Number of channels: 1\n"
                   "    \"x\"; type: unknown; alias: REG_CHAN_USER\n\n"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.file.save(path("odd.lmimg"));
    RunResult r = runTool({path("odd.lmimg"), "-info"});
    EXPECT_EQ(r.code, 0);
    // -info never fails the run: each fault prints inline, the exit code stays 0, and the batch
    // count is 0.
    EXPECT_EQ(r.out, "File \"" + path("odd.lmimg") + "\":" + c.tail + "\n0 file(s) converted.\n");
  }
}

TEST(Lmimg2exrCommandLine, OptionErrors) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Each refusal goes to standard error with nothing on standard output, and option names are
  // matched ignoring case. 0x10, 010, 2.2e0 and 2147483647 pass parsing and reach the file match,
  // which fails with exit 10. -info with two names exits with -1.
  const Case cases[] = {
      {{"a", "b", "c"}, 1, "Too many arguments (\"c\")\n"},
      {{"a", "-bogus"}, 1, "Unknown option \"-bogus\"\n"},
      {{"a", "-compression"}, 1, "Compression method expected.\n"},
      {{"a", "-compression", "rle"}, 1, "Invalid compression method specified \"rle\"\n"},
      {{"a", "-channel"}, 1, "Channel name expected.\n"},
      {{"a", "-bufsize"}, 1, "Buffer size expected.\n"},
      {{"a", "-bufsize", "x"}, 1, "Invalid buffer size number format.\n"},
      {{"a", "-bufsize", "0"}, 1, "Invalid buffer size"},
      // Beyond 32 bits: refused, never wrapped (4294967297 would read as 1).
      {{"a", "-bufsize", "4294967297"}, 1, "Invalid buffer size"},
      {{"a", "-bufsize", "100000000000"}, 1, "Invalid buffer size"},
      {{"a", "-bufsize", "2147483648"}, 1, "Invalid buffer size"},
      {{"a", "-bufsize", "99999999999999999999999"}, 1, "Invalid buffer size"},
      // The whole text is the number: not its first digits.
      {{"a", "-bufsize", "3abc"}, 1, "Invalid buffer size number format.\n"},
      {{"a", "-bufsize", "1.5"}, 1, "Invalid buffer size number format.\n"},
      {{"a", "-bufsize", "1e3"}, 1, "Invalid buffer size number format.\n"},
      {{"a", "-bufsize", " 5"}, 1, "Invalid buffer size number format.\n"},
      {{"/nonexistent-dir/x*.lmimg", "-bufsize", "2147483647"}, 10,
       "No files match \"/nonexistent-dir/x*.lmimg\"\n"},
      {{"a", "-gamma"}, 1, "Gamma value.\n"},
      {{"a", "-gamma", "g"}, 1, "Invalid gamma format.\n"},
      {{"a", "-gamma", "2abc"}, 1, "Invalid gamma format.\n"},
      {{"a", "-gamma", "2.2 "}, 1, "Invalid gamma format.\n"},
      {{"a", "-gamma", "1e39"}, 1, "Invalid gamma value"},
      {{"a", "-gamma", "-1"}, 1, "Invalid gamma value"},
      {{"a", "-gamma", "0"}, 1, "Invalid gamma value"},
      {{"a", "-gamma", "inf"}, 1, "Invalid gamma value"},
      {{"a", "-gamma", "nan"}, 1, "Invalid gamma value"},
      {{"a", "b", "-INFO"}, -1, "Option -info not supported in this mode\n"},
      {{"/nonexistent-dir/x*.lmimg", "-HALF", "-bufsize", "0x10", "-SRGB", "-compression", "ZIP"},
       10, "No files match \"/nonexistent-dir/x*.lmimg\"\n"},
      {{"/nonexistent-dir/x*.lmimg", "-gamma", "2.2e0", "-bufsize", "010"}, 10,
       "No files match \"/nonexistent-dir/x*.lmimg\"\n"},
  };
  for (const Case& c : cases) {
    // The last argument tells the cases apart in the trace.
    SCOPED_TRACE(c.args.back());
    RunResult r = runTool(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Lmimg2exrCommandLine, UsageAndTheBuiltProgram) {
  // A lone option with no file name prints the usage on standard output and exits 1.
  RunResult r = runTool({"-half"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.rfind("Converter of .lmimg files to .exr files, version 1.4.7\n", 0), 0u);
  EXPECT_NE(r.out.find("Legacy channel names (Lumo 1.47.xx-1.48.xx):\n  Atmosphere, Background, "),
            std::string::npos);
  EXPECT_NE(r.out.find(", Normal, ZDepth\n\nCompression methods:\n  none, zips, zip, piz, pxr24\n\n"),
            std::string::npos);
  // The program's own words: no line of ours between the forms and the options,
  // and the wildcard example as it has always read.
  EXPECT_NE(r.out.find("    In this form <lmimg file> can contain wildcards.\n\nOptions:\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n\n  lmimg2exr test*.lmimg -half -bufsize 5\n"
                       "    Converts all .lmimg files in the current directory to .exr files\n"),
            std::string::npos);
  size_t lines = 0;
  for (char c : r.out.substr(0, r.out.find("Legacy channel names"))) lines += c == '\n';
  // The usage text is fixed at 61 lines before the legacy name list.
  EXPECT_EQ(lines, 61u);

  const char* bin = std::getenv("LUMO_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  std::string tool = std::string(bin) + "/lmimg2exr";
  EXPECT_EQ(WEXITSTATUS(systemWithin(tool + " >/dev/null")), 1);
  // This test has no fixture, so it makes and removes its own folder.
  std::string dir = makeTempDir("bin");
  ASSERT_EQ(writeSynthImage(dir + "/t.lmimg", 9, 7, synthDefaultChannels(), SynthOptions()), "");
  EXPECT_EQ(WEXITSTATUS(systemWithin(tool + " " + dir + "/t.lmimg " + dir + "/t.exr >/dev/null")), 0);
  expectDefaultChannels(readExr(dir + "/t.exr"), 9, 7);
  // The built program is run directly here. Its exit of -1 for -info with two names reaches the
  // shell as 255.
  EXPECT_EQ(WEXITSTATUS(systemWithin(tool + " a b -info 2>/dev/null")), 255);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {
TEST(HalfConversion, FastPathGivesHalfsBits) {
  // Every float whose bits step by a prime, plus the edges of the half range.
  std::vector<float> values;
  // b is 64-bit, so stepping past 0xFFFFFFFF ends the loop instead of wrapping. The step of 65521
  // gives about 65551 floats spread over every sign, exponent and NaN pattern.
  for (uint64_t b = 0; b <= 0xFFFFFFFFull; b += 65521) {
    uint32_t u = (uint32_t)b;
    float f;
    std::memcpy(&f, &u, 4);
    values.push_back(f);
  }
  // 65504 is the largest half; 65519.99 rounds down to it and 65520 rounds up to infinity. 5.96e-8
  // is the smallest half subnormal and 2.98e-8 half of it, while 6.1e-5 sits near the smallest
  // normal.
  for (float f : {0.0f, -0.0f, 65504.0f, 65519.99f, 65520.0f, 1e-8f, 5.96e-8f, 2.98e-8f, 6.1e-5f,
                  -6.1e-5f, 1.0f / 3, INFINITY, -INFINITY, NAN})
    values.push_back(f);
  std::vector<float> a = values, b = values;
  // Both copies are converted in place with a 4-byte stride, once with the flag true and once
  // false. Each half is read from the first two bytes of its element's own slot.
  floatRowToHalf(reinterpret_cast<char*>(a.data()), (int)a.size(), 4, true);
  floatRowToHalf(reinterpret_cast<char*>(b.data()), (int)b.size(), 4, false);
  for (size_t i = 0; i < values.size(); ++i) {
    uint16_t x, y;
    std::memcpy(&x, &a[i], 2);
    std::memcpy(&y, &b[i], 2);
    // Bits are compared rather than values, so NaN and signed zeros are checked too.
    ASSERT_EQ(x, y) << values[i];
    // Both results must also equal the bits of the half type's own conversion.
    ASSERT_EQ(y, half(values[i]).bits());
  }
}
}  // namespace
