// The bitmap loader's logic on files written by RIFile and on hand-made damaged ones.
#include "rawimage/loader/rawload.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "rawimage/rifile.h"
#include "rawimage/tests/rawbytes.h"
#include "rawimage/tests/synth.h"

// Defined outside the anonymous namespace, beside RawPixel64, so argument-dependent lookup finds
// it for std::vector comparisons.
bool operator==(const RawPixel64& a, const RawPixel64& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// An image that refuses, and reports, every access outside itself.
class TestImage : public RawImageTarget {
 public:
  // Each component starts at a distinct value, so a component the loader should have left alone
  // shows if it changed.
  static constexpr RawPixel64 kInit = {0x1111, 0x2222, 0x3333, 0x4444};

  bool allocate(int w, int h) override {
    // Counted even when the allocation is refused, so the tests can check that the loader asked at
    // most once.
    ++allocations;
    if (failAllocation) return false;
    width = w;
    height = h;
    pixels.assign((size_t)w * (size_t)h, kInit);
    return true;
  }
  void getLine(int x, int y, int n, RawPixel64* line) override {
    // An access outside the image is counted and reported but not performed, so a test keeps
    // running and can check outside afterwards.
    if (!inside(x, y, n)) return;
    for (int i = 0; i < n; ++i) line[i] = at(x + i, y);
  }
  void putLine(int x, int y, int n, const RawPixel64* line) override {
    if (!inside(x, y, n)) return;
    for (int i = 0; i < n; ++i) at(x + i, y) = line[i];
  }
  // Unchecked: tests call it only with coordinates inside the image.
  RawPixel64& at(int x, int y) { return pixels[(size_t)y * (size_t)width + (size_t)x]; }

  int width = 0, height = 0, allocations = 0, outside = 0;
  bool failAllocation = false;
  std::vector<RawPixel64> pixels;

 private:
  bool inside(int x, int y, int n) {
    // x is widened before adding n, so x + n cannot overflow near INT_MAX.
    if (x >= 0 && y >= 0 && y < height && n >= 1 && (int64_t)x + n <= width) return true;
    ++outside;
    ADD_FAILURE() << "access outside the image: x " << x << " y " << y << " n " << n;
    return false;
  }
};

class RawLoadTest : public ::testing::Test {
 protected:
  // Each test gets its own directory; TearDown removes it with the error_code overload, which does
  // not throw.
  void SetUp() override { dir_ = makeTempDir("rawload"); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }

  // A file that cannot be opened is reported as Open without calling the loader, so the target is
  // never allocated.
  RawLoadFault load(const std::string& file, TestImage& img) {
    PFileStream s;
    if (s.openFile(file.c_str(), GENERIC_READ, FILE_SHARE_READ, 0) != 0) return RawLoadFault::Open;
    return rawLoadImage(s, img);
  }
  RawLoadFault loadBytes(const RawBytes& b, TestImage& img) {
    // Every call writes the same name, so each case replaces the previous case's file.
    const std::string p = path("bytes.lmimg");
    EXPECT_TRUE(b.save(p));
    return load(p, img);
  }

  std::string dir_;
};

// Writes an image through RIFile in tiles: colour and alpha as given by functions of
// the pixel, plus a depth channel the loader must ignore.
using PixelFn = std::function<void(int x, int y, float* rgb)>;
// Returns "" on success, else the name of the step that failed, so ASSERT_EQ prints which step
// broke.
std::string writeImage(const std::string& file, int w, int h, int tile, const PixelFn& color,
                       const PixelFn& alpha, bool legacy = false) {
  RIFile f;
  ErrorMsg e = f.Create(file.c_str(), nullptr);
  if (e.failed()) return "create";
  e = f.WriteHeader();
  if (e.failed()) return "header";
  e = f.WTResolution(w, h);
  if (e.failed()) return "resolution";
  BufferChannel col, alp, depth;
  RIRegion region;
  region.addChannel(RI_CHAN_RGB, "Color", legacy ? RI_ALIAS_COLOR_LEGACY : RI_ALIAS_COLOR, &col);
  region.addChannel(RI_CHAN_RGB, "Alpha", legacy ? RI_ALIAS_ALPHA_LEGACY : RI_ALIAS_ALPHA, &alp);
  region.addChannel(RI_CHAN_FLOAT, "ZDepth", legacy ? RI_ALIAS_ZDEPTH_LEGACY : RI_ALIAS_ZDEPTH,
                    &depth);
  // Only current-naming files get channel info; legacy files are written without it.
  if (!legacy && (e = f.WTChannelInfo(&region)).failed()) return "channel info";
  for (int ty = 0; ty < h; ty += tile) {
    for (int tx = 0; tx < w; tx += tile) {
      // Edge tiles are partial: 150 pixels in 64-pixel tiles give 64, 64 and 22.
      const int tw = std::min(tile, w - tx), th = std::min(tile, h - ty);
      // 12 bytes per 3-float colour or alpha element, 4 per depth float.
      if (!col.prepare(tw * th, 12) || !alp.prepare(tw * th, 12) || !depth.prepare(tw * th, 4))
        return "memory";
      for (int j = 0; j < th; ++j) {
        for (int i = 0; i < tw; ++i) {
          color(tx + i, ty + j, static_cast<float*>(col.element(j * tw + i)));
          alpha(tx + i, ty + j, static_cast<float*>(alp.element(j * tw + i)));
          *static_cast<float*>(depth.element(j * tw + i)) = 7.0f;
        }
      }
      region.x = tx;
      region.y = ty;
      region.width = tw;
      region.height = th;
      if ((e = f.WTRegion(&region, 0, tx, ty)).failed()) return "region";
    }
  }
  if ((e = f.Close()).failed()) return "close";
  return "";
}

// Values across the whole range, beyond it, and the special ones.
float sampleValue(int x, int y, int comp) {
  static const float special[] = {kNaN, kInf, -kInf, 1.0f, 0.0f, 1.7f, -0.2f};
  // k runs from 0 to 96; the first 7 are the special values and the rest spread from -0.25 up to
  // 1.25 at k = 96, past both ends of [0, 1].
  const int k = (x * 7 + y * 13 + comp * 5) % 97;
  if (k < 7) return special[k];
  return -0.25f + 1.5f * (float)k / 96.0f;
}

TEST(RawLoadConversion, DocumentedRounding) {
  struct Case {
    float v;
    uint16_t want;
  };
  // Worked: 0.25 × 65535 = 16383.75 floors to 16383; 65534.5 / 65535 scales back to about 65534.5
  // and floors to 65534, not 65535; 1e-6 scales to about 0.07 and floors to 0.
  const Case cases[] = {{0.5f, 32767},  {1.7f, 65535}, {-0.2f, 0}, {kNaN, 0},      {kInf, 65535},
                        {-kInf, 0},     {1.0f, 65535}, {0.0f, 0},  {1e-6f, 0},     {0.25f, 16383},
                        {65534.5f / 65535.0f, 65534}};
  for (const Case& c : cases) EXPECT_EQ(rawColor16(c.v), c.want) << c.v;
  EXPECT_EQ(rawAlpha16(1.0f, 0.5f, 0.0f), 32767);
  EXPECT_EQ(rawAlpha16(1.0f, 1.0f, 1.0f), 65535);
  EXPECT_EQ(rawAlpha16(kNaN, 3.0f, 1.0f), 43690);  // (0 + 1 + 1) / 3
  EXPECT_EQ(rawAlpha16(-1.0f, kNaN, -kInf), 0);
}

TEST_F(RawLoadTest, WriterImageLoadsWithDocumentedRounding) {
  // 150 × 70 in 64-pixel tiles: partial tiles on both edges.
  const std::string file = path("writer.lmimg");
  auto color = [](int x, int y, float* c) {
    for (int k = 0; k < 3; ++k) c[k] = sampleValue(x, y, k);
  };
  auto alpha = [](int x, int y, float* c) {
    // Swapped coordinates and components 3 to 5 make alpha differ from colour at most pixels.
    for (int k = 0; k < 3; ++k) c[k] = sampleValue(y, x, k + 3);
  };
  // The tiles are 64 and 22 wide and 64 and 6 high.
  ASSERT_EQ(writeImage(file, 150, 70, 64, color, alpha), "");
  TestImage img;
  ASSERT_EQ(load(file, img), RawLoadFault::None);
  ASSERT_EQ(img.width, 150);
  ASSERT_EQ(img.height, 70);
  for (int y = 0; y < 70; ++y) {
    for (int x = 0; x < 150; ++x) {
      float c[3], a[3];
      color(x, y, c);
      alpha(x, y, a);
      const RawPixel64& p = img.at(x, y);
      ASSERT_EQ(p.r, rawColor16(c[0])) << x << "," << y;
      ASSERT_EQ(p.g, rawColor16(c[1])) << x << "," << y;
      ASSERT_EQ(p.b, rawColor16(c[2])) << x << "," << y;
      ASSERT_EQ(p.a, rawAlpha16(a[0], a[1], a[2])) << x << "," << y;
    }
  }
}

TEST_F(RawLoadTest, HalfGreyLeavesAlphaAsTheStorageHeldIt) {
  RawBytes b;
  b.header().resolution(640, 480);
  // 640 floats wide fits one read, so this region is read 6 rows per call (4096 / 640).
  b.region(TAG_3FLOAT, RI_ALIAS_COLOR, 0, 0, 640, 480, 0, std::vector<float>(640 * 480 * 3, 0.5f));
  TestImage img;
  ASSERT_EQ(loadBytes(b, img), RawLoadFault::None);
  for (const RawPixel64& p : img.pixels) {
    ASSERT_EQ(p.r, 32767);
    ASSERT_EQ(p.g, 32767);
    ASSERT_EQ(p.b, 32767);
    // No alpha region is written, so every pixel keeps the target's starting alpha.
    ASSERT_EQ(p.a, TestImage::kInit.a);
  }
}

TEST_F(RawLoadTest, LegacyAndCurrentFilesLoadTheSame) {
  auto color = [](int x, int y, float* c) {
    for (int k = 0; k < 3; ++k) c[k] = (float)((x + 2 * y + k) % 17) / 16.0f;
  };
  auto alpha = [](int x, int y, float* c) { c[0] = c[1] = c[2] = (x + y) % 2 ? 1.0f : 0.25f; };
  ASSERT_EQ(writeImage(path("cur.lmimg"), 40, 33, 16, color, alpha, false), "");
  ASSERT_EQ(writeImage(path("leg.lmimg"), 40, 33, 16, color, alpha, true), "");
  TestImage cur, leg;
  ASSERT_EQ(load(path("cur.lmimg"), cur), RawLoadFault::None);
  ASSERT_EQ(load(path("leg.lmimg"), leg), RawLoadFault::None);
  // The legacy aliases must load exactly like the current ones, pixel for pixel.
  ASSERT_TRUE(cur.pixels == leg.pixels);
  // (x + y) odd gives alpha 1.0 and so 65535; even gives 0.25 and so floor(16383.75) = 16383.
  EXPECT_EQ(cur.at(1, 0).a, 65535);
  EXPECT_EQ(cur.at(0, 0).a, 16383);
}

TEST_F(RawLoadTest, OnlyColourAndAlphaThreeFloatRegionsAreLoaded) {
  // Same rectangle in every other kind of region; none may touch the image.
  RawBytes b;
  b.header().resolution(4, 2);
  b.channelInfo({channelRecord(0, RI_CHAN_FLOAT, RI_ALIAS_COLOR, "Color")});
  // A tag of exactly 40 bytes has no payload; the walk skips it.
  b.tag(TAG_AUX, 40, {1, 2, 3});
  b.region(TAG_FLOAT, RI_ALIAS_COLOR, 0, 0, 4, 2, 0, std::vector<float>(8, 1.0f));
  b.region(TAG_2FLOAT, RI_ALIAS_ALPHA, 0, 0, 4, 2, 0, std::vector<float>(16, 1.0f));
  // Alias 101 is neither colour nor alpha, so the region is skipped.
  b.region(TAG_3FLOAT, 101, 0, 0, 4, 2, 0, std::vector<float>(24, 1.0f));
  b.region(TAG_3FLOAT, RI_ALIAS_ZDEPTH, 0, 0, 4, 2, 0, std::vector<float>(24, 1.0f));
  b.resolution(8, 8);  // a second resolution changes nothing
  TestImage img;
  ASSERT_EQ(loadBytes(b, img), RawLoadFault::None);
  // The second resolution neither reallocates nor resizes the image.
  EXPECT_EQ(img.allocations, 1);
  EXPECT_EQ(img.width, 4);
  for (const RawPixel64& p : img.pixels) EXPECT_TRUE(p == TestImage::kInit);
}

TEST_F(RawLoadTest, RegionsReachingOutsideTheImageAreClipped) {
  struct Case {
    int x, y, w, h;
  };
  // The image is 5 × 4; each region is filled with 1.0 and must land only on its
  // intersection with the image.
  const Case cases[] = {
      {-2, -1, 4, 3},        // over the top-left corner
      {3, 2, 5, 5},          // over the bottom-right corner
      {-3, 1, 20, 1},        // wider than the image on both sides
      {5, 0, 2, 2},          // just right of the image
      {0, 4, 2, 2},          // just below
      {-4, -4, 2, 2},        // wholly above-left
      {INT_MAX - 1, 0, 2, 1},  // far right, x + width overflows 32 bits
      {0, INT_MAX - 1, 1, 2},  // far below
      {INT_MIN, 0, 3, 1},      // far left
  };
  for (const Case& c : cases) {
    RawBytes b;
    b.header().resolution(5, 4);
    b.region(TAG_3FLOAT, RI_ALIAS_COLOR, c.x, c.y, c.w, c.h, 0,
             std::vector<float>((size_t)c.w * c.h * 3, 1.0f));
    b.region(TAG_3FLOAT, RI_ALIAS_ALPHA, c.x, c.y, c.w, c.h, 1,
             std::vector<float>((size_t)c.w * c.h * 3, 1.0f));
    TestImage img;
    ASSERT_EQ(loadBytes(b, img), RawLoadFault::None) << c.x << "," << c.y;
    EXPECT_EQ(img.outside, 0);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 5; ++x) {
        // 64-bit sums, as in the loader, so c.x + c.w does not overflow for the cases near
        // INT_MAX.
        const bool in = (int64_t)x >= c.x && (int64_t)x < (int64_t)c.x + c.w &&
                        (int64_t)y >= c.y && (int64_t)y < (int64_t)c.y + c.h;
        // Both regions hold 1.0, so covered pixels get 65535 in all four components, alpha being
        // the mean of three 1.0s.
        const RawPixel64 want = in ? RawPixel64{65535, 65535, 65535, 65535} : TestImage::kInit;
        EXPECT_TRUE(img.at(x, y) == want) << "region " << c.x << "," << c.y << " pixel " << x
                                          << "," << y;
      }
    }
  }
}

TEST_F(RawLoadTest, ClippedRegionReadsTheRightElements) {
  // Each element holds its own index, so a wrong row or column offset shows.
  const int w = 6, h = 3;
  std::vector<float> v;
  for (int i = 0; i < w * h; ++i) {
    // Each element gets a different colour code: element i scales to about i × 1000 / 65535 and so
    // to a distinct 16-bit value.
    const float f = (float)i / 65535.0f * 1000.0f;
    v.insert(v.end(), {f, f, f});
  }
  RawBytes b;
  b.header().resolution(4, 4);
  // A 6 × 3 region at (-1, 2) on a 4 × 4 image: its first column and its last row fall outside,
  // leaving image rows 2 and 3.
  b.region(TAG_3FLOAT, RI_ALIAS_COLOR, -1, 2, w, h, 0, v);
  TestImage img;
  ASSERT_EQ(loadBytes(b, img), RawLoadFault::None);
  for (int y = 2; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(img.at(x, y).r, rawColor16(v[(size_t)((y - 2) * w + (x + 1)) * 3])) << x << "," << y;
  // Rows above the region stay untouched.
  EXPECT_TRUE(img.at(0, 1) == TestImage::kInit);
}

TEST_F(RawLoadTest, RowsWiderThanOneReadArriveWhole) {
  // Rows of 9000 elements are read in several pieces; each element carries its column.
  const int w = 9000;
  // col × 7 + row × 3 stays below 65536 for these columns, so each column's value is distinct.
  auto value = [](int col, int row) { return (float)((col * 7 + row * 3) % 65536) / 65535.0f; };
  std::vector<float> full, clipped;
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < w; ++col) full.insert(full.end(), 3, value(col, row));
  for (int col = 0; col < w; ++col) clipped.insert(clipped.end(), 3, value(col, 5));
  RawBytes b;
  b.header().resolution(8500, 3);
  // Starting 500 columns left gives colBegin 500, so rows go one at a time in chunks of 4096, 4096
  // and 308.
  b.region(TAG_3FLOAT, RI_ALIAS_COLOR, -500, 0, w, 2, 0, full);    // cut on the left only
  // At x = 100, colEnd is 8400, so the chunks are 4096, 4096 and 208.
  b.region(TAG_3FLOAT, RI_ALIAS_ALPHA, 100, 2, w, 1, 1, clipped);   // cut on the right only
  TestImage img;
  ASSERT_EQ(loadBytes(b, img), RawLoadFault::None);
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < 8500; ++x)
      ASSERT_EQ(img.at(x, row).g, rawColor16(value(x + 500, row))) << x << "," << row;
  for (int x = 0; x < 8500; ++x)
    ASSERT_EQ(img.at(x, 2).a, x < 100 ? TestImage::kInit.a : rawAlpha16(value(x - 100, 5), value(x - 100, 5), value(x - 100, 5)))
        << x;
}

TEST_F(RawLoadTest, DamagedAndHostileFilesFail) {
  struct Case {
    const char* what;
    std::function<void(RawBytes&)> build;
    RawLoadFault want;
  };
  // Twelve floats: four 3-float elements.
  const std::vector<float> one(12, 0.5f);  // a 2 × 2 region
  const Case cases[] = {
      {"wrong magic", [](RawBytes& b) { b.header(0, 0x12345678).resolution(2, 2); },
       RawLoadFault::NotRawImage},
      {"short header", [](RawBytes& b) { b.put("PMLM", 4); }, RawLoadFault::NotRawImage},
      {"no resolution", [](RawBytes& b) { b.header(); }, RawLoadFault::NoResolution},
      {"colour before resolution",
       [&](RawBytes& b) { b.header().region(TAG_3FLOAT, RI_ALIAS_COLOR, 0, 0, 2, 2, 0, one).resolution(2, 2); },
       RawLoadFault::RegionBeforeResolution},
      {"legacy alpha before resolution",
       [&](RawBytes& b) { b.header().region(TAG_3FLOAT, RI_ALIAS_ALPHA_LEGACY, 0, 0, 2, 2, 0, one).resolution(2, 2); },
       RawLoadFault::RegionBeforeResolution},
      {"width 0", [](RawBytes& b) { b.header().resolution(0, 5); }, RawLoadFault::BadResolution},
      {"height 0", [](RawBytes& b) { b.header().resolution(5, 0); }, RawLoadFault::BadResolution},
      {"negative width", [](RawBytes& b) { b.header().resolution(-3, 5); }, RawLoadFault::BadResolution},
      {"negative height", [](RawBytes& b) { b.header().resolution(3, INT_MIN); }, RawLoadFault::BadResolution},
      {"width 65536", [](RawBytes& b) { b.header().resolution(65536, 1); }, RawLoadFault::BadResolution},
      {"height 65536", [](RawBytes& b) { b.header().resolution(1, 65536); }, RawLoadFault::BadResolution},
      {"tag size 0", [](RawBytes& b) { b.header().resolution(2, 2).tag(TAG_AUX, 0); }, RawLoadFault::TagTooSmall},
      {"tag size 39", [](RawBytes& b) { b.header().resolution(2, 2).tag(TAG_3FLOAT, 39, {RI_ALIAS_COLOR}); },
       RawLoadFault::TagTooSmall},
      {"negative region width",
       [](RawBytes& b) { b.header().resolution(2, 2).tag(TAG_3FLOAT, 40, {RI_ALIAS_COLOR, 0, 0, -1, 2}); },
       RawLoadFault::BadRegion},
      {"region larger than its tag",
       [&](RawBytes& b) {
         // A tag of 64 bytes leaves a 24-byte payload, but a 2 × 2 region needs 48.
         b.header().resolution(2, 2).tag(TAG_3FLOAT, 40 + 24, {RI_ALIAS_COLOR, 0, 0, 2, 2}).put(one.data(), 48);
       },
       RawLoadFault::BadRegion},
      {"element count wraps in 32 bits",  // 65536 × 65536 elements: 0 in 32 bits
       [](RawBytes& b) { b.header().resolution(2, 2).tag(TAG_3FLOAT, 40, {RI_ALIAS_ALPHA, 0, 0, 65536, 65536}); },
       RawLoadFault::BadRegion},
      {"byte count wraps in 32 bits",  // 0x15555556 elements × 12 = 8 in 32 bits
       [](RawBytes& b) {
         // Computed in 64 bits, the region needs 4294967304 bytes against an 8-byte payload.
         b.header().resolution(2, 2).tag(TAG_3FLOAT, 48, {RI_ALIAS_COLOR, 0, 0, 0x15555556, 1});
         b.put("12345678", 8);
       },
       RawLoadFault::BadRegion},
      {"region beyond the file",
       [&](RawBytes& b) {
         // The region's 12000000 bytes fit the nearly 4 GB payload, so only the check against the
         // file's size stops it, as ShortPayload.
         b.header().resolution(2, 2).tag(TAG_3FLOAT, 0xFFFFFFF0u, {RI_ALIAS_COLOR, 0, 0, 1000, 1000}).put(one.data(), 48);
       },
       RawLoadFault::ShortPayload},
      {"last payload cut",
       [&](RawBytes& b) {
         b.header().resolution(2, 2).region(TAG_3FLOAT, RI_ALIAS_COLOR, 0, 0, 2, 2, 0, one);
         // The tag still claims its full payload, which now runs 5 bytes past the end.
         b.bytes.resize(b.bytes.size() - 5);
       },
       RawLoadFault::ShortPayload},
  };
  for (const Case& c : cases) {
    RawBytes b;
    c.build(b);
    TestImage img;
    EXPECT_EQ(loadBytes(b, img), c.want) << c.what;
    EXPECT_EQ(img.outside, 0) << c.what;
    // Whatever the damage, the loader asks for storage at most once.
    EXPECT_LE(img.allocations, 1) << c.what;
  }
}

// The tags must end at the end of the file: trailing bytes that are no whole tag, and a tag
// (a region's or any other) whose size runs past the end, are damage.
TEST_F(RawLoadTest, TagsThatDoNotEndAtTheEndOfTheFileAndAnUnreadableFileFail) {
  const std::vector<float> one(12, 0.5f);  // a 2 × 2 region
  const struct {
    const char* what;
    std::function<void(RawBytes&)> build;
    RawLoadFault want;
  } cases[] = {
      {"three trailing bytes", [](RawBytes& b) { b.header().resolution(2, 1).put("\x01\x02\x03", 3); },
       RawLoadFault::NotAtEnd},
      {"a region's tag running past the end",
       [&](RawBytes& b) {
         // The region fits its 148-byte payload, but the payload runs 100 bytes past the end, so
         // region fails first with ShortPayload.
         b.header().resolution(2, 2).tag(TAG_3FLOAT, 40 + 48 + 100, {RI_ALIAS_COLOR, 0, 0, 2, 2}).put(one.data(), 48);
       },
       RawLoadFault::ShortPayload},
      {"another tag running past the end",
       [](RawBytes& b) { b.header().resolution(2, 2).tag(TAG_AUX, 40 + 8).put("1234", 4); }, RawLoadFault::NotAtEnd},
      {"a resolution running past the end", [](RawBytes& b) { b.header().tag(TAG_RESOLUTION, 60, {2, 2}); },
       RawLoadFault::NotAtEnd},
  };
  for (const auto& c : cases) {
    RawBytes b;
    c.build(b);
    TestImage img;
    EXPECT_EQ(loadBytes(b, img), c.want) << c.what;
    EXPECT_EQ(img.outside, 0) << c.what;
  }
  // The same shape without damage loads, so each failure above comes from its damage alone.
  RawBytes whole;
  whole.header().resolution(2, 1);
  TestImage img;
  EXPECT_EQ(loadBytes(whole, img), RawLoadFault::None);
  TestImage none;
  EXPECT_EQ(load(path("missing.lmimg"), none), RawLoadFault::Open);
  // The open failed, so the loader never ran and nothing was allocated.
  EXPECT_EQ(none.allocations, 0);
}

TEST_F(RawLoadTest, AllocationFailureIsReported) {
  RawBytes b;
  b.header().resolution(3, 3);
  TestImage img;
  img.failAllocation = true;
  EXPECT_EQ(loadBytes(b, img), RawLoadFault::NoMemory);
  EXPECT_EQ(rawLoadReport(RawLoadFault::NoMemory), RawLoadReport::Memory);
}

TEST(RawLoadReports, FaultsMapToTheHostsThreeReports) {
  EXPECT_EQ(rawLoadReport(RawLoadFault::None), RawLoadReport::None);
  // Faults of reading and walking get the generic message; faults about the content get the
  // bad-file code.
  for (RawLoadFault f : {RawLoadFault::Open, RawLoadFault::ShortPayload, RawLoadFault::SkipFailed,
                         RawLoadFault::NotAtEnd})
    EXPECT_EQ(rawLoadReport(f), RawLoadReport::Generic) << rawLoadFaultText(f);
  for (RawLoadFault f : {RawLoadFault::NotRawImage, RawLoadFault::NoIndex, RawLoadFault::NoResolution,
                         RawLoadFault::BadResolution, RawLoadFault::RegionBeforeResolution,
                         RawLoadFault::TagTooSmall, RawLoadFault::BadRegion})
    EXPECT_EQ(rawLoadReport(f), RawLoadReport::Format) << rawLoadFaultText(f);
}

// The query: through the stored index when there is one, else by a scan.
TEST_F(RawLoadTest, QueryReadsTheIndexWithoutScanning) {
  const std::string file = path("indexed.lmimg");
  auto grey = [](int, int, float* c) { c[0] = c[1] = c[2] = 0.5f; };
  ASSERT_EQ(writeImage(file, 33, 21, 16, grey, grey), "");
  // Damage the first region tag's size: a scan could not pass it, the index is untouched.
  std::vector<unsigned char> bytes = readFileBytes(file);
  // 32 + 40 + 40 + 240 = 352: the file header, the resolution tag, and the channel info tag with
  // its three records.
  const size_t firstRegion = 32 + 40 + 40 + 3 * 80;  // header, resolution, channel info
  TAGHEADER h;
  std::memcpy(&h, &bytes[firstRegion], sizeof(h));
  ASSERT_TRUE(riIsRegionTag(h.id));
  // A size of 3 is below the tag header's size, so a walk fails there with TagTooSmall.
  h.size = 3;
  std::memcpy(&bytes[firstRegion], &h, sizeof(h));
  RawBytes damaged;
  damaged.bytes = bytes;
  ASSERT_TRUE(damaged.save(file));

  RIFile f;
  int w = 0, hgt = 0;
  EXPECT_EQ(rawQueryInfo(f, file.c_str(), nullptr, &w, &hgt), RawLoadFault::None);
  EXPECT_EQ(w, 33);
  EXPECT_EQ(hgt, 21);
  // The query's Close leaves the RIFile with no stream.
  EXPECT_EQ(f.stream(), nullptr);
  TestImage img;
  EXPECT_EQ(load(file, img), RawLoadFault::TagTooSmall);  // the load walks the tags
}

TEST_F(RawLoadTest, QueryFailuresLeaveTheFileClosed) {
  struct Case {
    const char* what;
    std::function<void(RawBytes&)> build;
    RawLoadFault want;
  };
  const Case cases[] = {
      {"scan without resolution", [](RawBytes& b) { b.header().tag(TAG_AUX, 40); }, RawLoadFault::NoResolution},
      {"scan resolution 2 x 0", [](RawBytes& b) { b.header().resolution(2, 0); }, RawLoadFault::BadResolution},
      {"scan resolution -1 x 2", [](RawBytes& b) { b.header().resolution(-1, 2); }, RawLoadFault::BadResolution},
      {"scan resolution 70000 x 2", [](RawBytes& b) { b.header().resolution(70000, 2); },
       RawLoadFault::BadResolution},
      {"scan tag too small", [](RawBytes& b) { b.header().resolution(2, 2).tag(TAG_AUX, 8); }, RawLoadFault::NoIndex},
      {"wrong magic", [](RawBytes& b) { b.header(0, 0).resolution(2, 2); }, RawLoadFault::NoIndex},
      {"index offset at no index", [](RawBytes& b) { b.header(32).resolution(2, 2); }, RawLoadFault::NoIndex},
  };
  for (const Case& c : cases) {
    RawBytes b;
    c.build(b);
    const std::string file = path("query.lmimg");
    ASSERT_TRUE(b.save(file));
    PFileStream s;
    ASSERT_EQ(s.openFile(file.c_str(), GENERIC_READ, FILE_SHARE_READ, 0), 0);
    RIFile f;
    // Outputs start at -1, so the query's zeroing on failure can be seen.
    int w = -1, h = -1;
    EXPECT_EQ(rawQueryInfo(f, file.c_str(), &s, &w, &h), c.want) << c.what;
    // The caller's stream is closed even when the query fails.
    EXPECT_EQ(s.isOpen(), 0) << c.what;
    EXPECT_EQ(w, 0) << c.what;
    EXPECT_EQ(h, 0) << c.what;
  }
  RIFile f;
  int w, h;
  // With no stream given and no file on disk, the open itself fails.
  EXPECT_EQ(rawQueryInfo(f, path("absent.lmimg").c_str(), nullptr, &w, &h), RawLoadFault::Open);
}

}  // namespace
