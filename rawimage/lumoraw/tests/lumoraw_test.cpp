// lumoraw2009 as the host sees it: the real module loaded by the host's plug-in loader, its
// class found by file extension, images queried and loaded through the host's load path.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "base/tests/arranged_names.h"
#include "platform/maxsdk/bitmap_io.h"
#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/custcont.h"
#include "platform/maxsdk/dialog_box.h"
#include "platform/maxsdk/loader.h"
#include "platform/win32/user32.h"
#include "rawimage/loader/rawload.h"
#include "rawimage/rifile.h"
#include "rawimage/tests/rawbytes.h"

namespace {

// The module under test is the built shared library named by this build-time path; the loader and
// the symbol listing both open it from here.
const char* const kPlugin = LUMORAW_PLUGIN;

class LumoRawTest : public ::testing::Test {
 protected:
  // Each test loads the module afresh. A module with exactly one class descriptor is required, and
  // that descriptor is kept as cd_ so load() can check that lookup by extension picks it.
  void SetUp() override {
    dir_ = makeTempDir("lumoraw");
    std::string error;
    plugin_ = loader_.load(kPlugin, &error);
    ASSERT_NE(plugin_, nullptr) << error;
    ASSERT_EQ(plugin_->classes.size(), 1u);
    cd_ = plugin_->classes[0];
  }
  void TearDown() override {
    // Unloading detaches the module, which clears its kept handle. Without this, the next test's
    // attach would be refused, because DllMain answers FALSE while a handle is kept.
    loader_.unloadAll();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  // The default name means repeated saves in one test overwrite the same file. A failed save is
  // only an EXPECT, so the test continues and then fails on the load.
  std::string save(const RawBytes& b, const char* name = "image.lmimg") {
    const std::string p = path(name);
    EXPECT_TRUE(b.save(p));
    return p;
  }
  // Loads through the host's load path; the class is found by the file's extension.
  Bitmap* load(const std::string& file, BMMRES* status, BitmapInfo* info = nullptr) {
    BitmapInfo local(file.c_str());
    if (!info) info = &local;
    info->SetName(file.c_str());
    // The class is looked up by the file's extension among every registered class, as the host
    // would do. It must resolve to this module's descriptor before BMMLoadImage runs.
    ClassDesc* cd = BMMFindIOClass(file.c_str(), ClassDirectory::Get().All());
    EXPECT_EQ(cd, cd_);
    return BMMLoadImage(cd, info, &manager_, status);
  }
  BMMColor64 pixel(Bitmap* bm, int x, int y) {
    // The pixel starts at {1,1,1,1} rather than zeros. A GetPixels that writes nothing therefore
    // cannot pass for the storage's initial 0, which several tests expect.
    BMMColor64 p{1, 1, 1, 1};
    EXPECT_NE(bm->GetPixels(x, y, 1, &p), 0);
    return p;
  }

  PluginLoader loader_;
  LoadedPlugin* plugin_ = nullptr;
  ClassDesc* cd_ = nullptr;
  BitmapManager manager_;
  std::string dir_;
};

// Writes a w × h image through RIFile: colour and alpha from functions of the pixel.
using PixelFn = std::function<void(int, int, float*)>;
// The image is tiled into tile × tile regions, with the last column and row cut to what remains.
// For example, 97 × 45 with tile 32 gives 4 × 2 = 8 regions; the last column is 1 wide and the
// last row is 13 high.
void writeImage(const std::string& file, int w, int h, int tile, const PixelFn& color,
                const PixelFn& alpha, bool legacy) {
  RIFile f;
  ASSERT_FALSE(f.Create(file.c_str(), nullptr).failed());
  ASSERT_FALSE(f.WriteHeader().failed());
  ASSERT_FALSE(f.WTResolution(w, h).failed());
  BufferChannel col, alp;
  RIRegion region;
  // Legacy files use the legacy aliases and carry no channel-info tag, so the loader must
  // recognise colour and alpha by alias alone.
  region.addChannel(RI_CHAN_RGB, "Color", legacy ? RI_ALIAS_COLOR_LEGACY : RI_ALIAS_COLOR, &col);
  region.addChannel(RI_CHAN_RGB, "Alpha", legacy ? RI_ALIAS_ALPHA_LEGACY : RI_ALIAS_ALPHA, &alp);
  if (!legacy) {
    ASSERT_FALSE(f.WTChannelInfo(&region).failed());
  }
  for (int ty = 0; ty < h; ty += tile) {
    for (int tx = 0; tx < w; tx += tile) {
      const int tw = std::min(tile, w - tx), th = std::min(tile, h - ty);
      // Each element is 12 bytes, which is room for the three floats that the colour and alpha
      // functions write through the float pointer.
      ASSERT_TRUE(col.prepare(tw * th, 12) && alp.prepare(tw * th, 12));
      for (int j = 0; j < th; ++j)
        for (int i = 0; i < tw; ++i) {
          color(tx + i, ty + j, static_cast<float*>(col.element(j * tw + i)));
          alpha(tx + i, ty + j, static_cast<float*>(alp.element(j * tw + i)));
        }
      // The region's placement and size must match the tile before WTRegion runs, since the same
      // region object is reused for every tile.
      region.x = tx;
      region.y = ty;
      region.width = tw;
      region.height = th;
      ASSERT_FALSE(f.WTRegion(&region, 0, tx, ty).failed());
    }
  }
  ASSERT_FALSE(f.Close().failed());
}

TEST(LumoRawModule, ExportsOnlyItsEntryPoints) {
  // nm -D --defined-only lists the symbols the library exports and defines itself; each line is
  // parsed as address, type and name.
  const std::string cmd = std::string("nm -D --defined-only '") + kPlugin + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (std::fgets(line, sizeof(line), p)) {
    char addr[64], type[8], name[900];
    if (std::sscanf(line, "%63s %7s %899s", addr, type, name) == 3) names.insert(name);
  }
  ASSERT_EQ(pclose(p), 0);
  // Symbols the toolchain adds to every shared library (sanitizer builds add their own).
  for (auto it = names.begin(); it != names.end();) {
    // Names starting with "__" are dropped by the prefix test, together with the linker's usual
    // start, end and init symbols. Only the module's own exports remain.
    if (*it == "_init" || *it == "_fini" || it->rfind("__", 0) == 0 || *it == "_edata" ||
        *it == "_end" || *it == "__bss_start")
      it = names.erase(it);
    else
      ++it;
  }
  const std::set<std::string> want = {"CanAutoDefer", "DllMain", "LibClassDesc",
                                      "LibDescription", "LibNumberClasses", "LibVersion"};
  EXPECT_EQ(names, want);
}

TEST_F(LumoRawTest, ModuleAndClassIdentity) {
  EXPECT_EQ(plugin_->description, "Lumo image format I/O (Tessary Group)");
  // The loader records LibVersion's answer, and whether CanAutoDefer is exported along with its
  // value.
  EXPECT_EQ(plugin_->version, 0x2A941800u);
  EXPECT_TRUE(plugin_->hasCanAutoDefer);
  EXPECT_EQ(plugin_->canAutoDefer, 1u);
  EXPECT_EQ(cd_->IsPublic(), 1);
  EXPECT_STREQ(cd_->ClassName(), "LMImgIO");
  EXPECT_EQ(cd_->SuperClassID(), 0xB30u);
  EXPECT_TRUE(cd_->ClassID() == Class_ID(0xB, 1));
  EXPECT_STREQ(cd_->Category(), "Bitmap I/O");
  // Finding the descriptor by super class and class id shows the loader registered it in the
  // host's class directory.
  EXPECT_EQ(ClassDirectory::Get().Find(0xB30, Class_ID(0xB, 1)), cd_);

  BitmapIO* io = static_cast<BitmapIO*>(cd_->Create(FALSE));
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->ExtCount(), 1);
  EXPECT_STREQ(io->Ext(0), "lmimg");
  EXPECT_STREQ(io->LongDesc(), "Lumo image format");
  EXPECT_STREQ(io->ShortDesc(), "LMImg");
  EXPECT_STREQ(io->AuthorName(), "PMTG");
  EXPECT_EQ(io->Version(), 100u);
  // The module's Capability combination, reads plus lookup by extension, is pinned to 5.
  EXPECT_EQ(io->Capability(), 5);
  delete io;

  // RTLD_NOLOAD returns a handle to the already loaded module without loading a second copy. The
  // dlclose only drops the reference taken here.
  void* dl = dlopen(kPlugin, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(dl, nullptr);
  auto classDesc = reinterpret_cast<LumoLibClassDescFn>(dlsym(dl, "LibClassDesc"));
  EXPECT_EQ(classDesc(0), cd_);
  // Any index other than 0, including negative ones, gives null.
  EXPECT_EQ(classDesc(1), nullptr);
  EXPECT_EQ(classDesc(-1), nullptr);
  dlclose(dl);
}

TEST_F(LumoRawTest, DllEntryKeepsOneHandleAndInitialisesNoControls) {
  // The module's entry must not initialise custom controls, and must not change the process-wide
  // common-controls count either.
  EXPECT_EQ(lumoCustomControlsInitCount(plugin_->module), 0);
  void* dl = dlopen(kPlugin, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(dl, nullptr);
  auto dllMain = reinterpret_cast<LumoDllMainFn>(dlsym(dl, "DllMain"));
  const int commonBefore = lumoCommonControlsInitCount();
  // A second attach while a handle is stored is refused; other reasons answer TRUE.
  EXPECT_EQ(dllMain(plugin_->module, DLL_PROCESS_ATTACH, nullptr), FALSE);
  EXPECT_EQ(dllMain(plugin_->module, DLL_THREAD_ATTACH, nullptr), TRUE);
  EXPECT_EQ(lumoCommonControlsInitCount(), commonBefore);
  EXPECT_EQ(lumoCustomControlsInitCount(plugin_->module), 0);
  dlclose(dl);

  // Unload detaches (clearing the handle), so the module attaches again afterwards.
  EXPECT_EQ(loader_.attachCalls(), 1);
  // Unload calls DllMain with DLL_PROCESS_DETACH exactly once. The reload's attach then succeeds,
  // shown by the attach count reaching 2.
  ASSERT_TRUE(loader_.unload(plugin_));
  EXPECT_EQ(loader_.detachCalls(), 1);
  std::string error;
  plugin_ = loader_.load(kPlugin, &error);
  ASSERT_NE(plugin_, nullptr) << error;
  EXPECT_EQ(loader_.attachCalls(), 2);
}

TEST_F(LumoRawTest, WriterImagesLoadWithTheDocumentedRounding) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto color = [&](int x, int y, float* c) {
    // The components run from -0.3 to 1.3 in steps of 0.04, so values below 0 and above 1 exercise
    // clamping. For example, n = 40 gives -0.3 + 1.6 = 1.3.
    for (int k = 0; k < 3; ++k) c[k] = -0.3f + 1.6f * (float)((x * 5 + y * 3 + k * 7) % 41) / 40.0f;
    // Green is NaN on every diagonal where x + y is a multiple of 11, including pixel (0,0).
    if ((x + y) % 11 == 0) c[1] = nan;
  };
  auto alpha = [&](int x, int y, float* c) {
    c[0] = (float)(x % 5) / 4.0f;
    c[1] = (float)(y % 3) / 2.0f;
    // The third alpha component is NaN wherever x or y is 0, or wherever x·y is a multiple of 7.
    c[2] = (x * y) % 7 == 0 ? nan : 1.3f;
  };
  for (bool legacy : {false, true}) {
    const std::string file = path(legacy ? "legacy.lmimg" : "current.lmimg");
    writeImage(file, 97, 45, 32, color, alpha, legacy);
    // Status starts at 99 so the test proves the load actually wrote it.
    BMMRES status = 99;
    BitmapInfo info;
    Bitmap* bm = load(file, &status, &info);
    ASSERT_NE(bm, nullptr) << status;
    EXPECT_EQ(status, BMMRES_SUCCESS);
    EXPECT_EQ(info.Width(), 97);
    EXPECT_EQ(info.Height(), 45);
    EXPECT_EQ(info.Type(), BMM_TYPE_RGBA64);
    EXPECT_TRUE(info.Flags() & BMM_INFO_HAS_ALPHA);
    EXPECT_EQ(bm->Storage()->bi.Width(), 97);
    EXPECT_EQ(bm->Storage()->bi.Height(), 45);
    // The host stamps the caller's info with the class that loaded it.
    EXPECT_TRUE(info.Device() == Class_ID(0xB, 1));
    for (int y = 0; y < 45; ++y) {
      for (int x = 0; x < 97; ++x) {
        float c[3], a[3];
        color(x, y, c);
        alpha(x, y, a);
        const BMMColor64 p = pixel(bm, x, y);
        // The expected values come from the loader's own rawColor16 and rawAlpha16. The test pins
        // the module to that conversion rather than to hard-coded numbers.
        ASSERT_EQ(p.r, rawColor16(c[0])) << x << "," << y;
        ASSERT_EQ(p.g, rawColor16(c[1])) << x << "," << y;
        ASSERT_EQ(p.b, rawColor16(c[2])) << x << "," << y;
        ASSERT_EQ(p.a, rawAlpha16(a[0], a[1], a[2])) << x << "," << y;
      }
    }
    delete bm;
  }
}

TEST_F(LumoRawTest, SpotValuesAndUntouchedAlpha) {
  // 0.5 → 32767, 1.7 → 65535, -0.2 → 0, NaN → 0; alpha of (1, 0.5, 0) → 32767; the pixel
  // without an alpha region keeps the storage's initial 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  RawBytes b;
  b.header().resolution(2, 1);
  // Six floats are two pixels of three components each, covering the whole 2 × 1 image.
  b.region(TAG_3FLOAT, RI_ALIAS_COLOR, 0, 0, 2, 1, 0, {0.5f, 1.7f, -0.2f, nan, 0.5f, 1.0f});
  // The alpha region covers only pixel (0,0), so pixel (1,0) keeps the 0 that Allocate wrote.
  b.region(TAG_3FLOAT, RI_ALIAS_ALPHA, 0, 0, 1, 1, 1, {1.0f, 0.5f, 0.0f});
  BMMRES status;
  Bitmap* bm = load(save(b), &status);
  ASSERT_NE(bm, nullptr) << status;
  BMMColor64 p0 = pixel(bm, 0, 0), p1 = pixel(bm, 1, 0);
  EXPECT_EQ(p0.r, 32767);
  EXPECT_EQ(p0.g, 65535);
  EXPECT_EQ(p0.b, 0);
  EXPECT_EQ(p0.a, 32767);
  EXPECT_EQ(p1.r, 0);
  EXPECT_EQ(p1.g, 32767);
  EXPECT_EQ(p1.b, 65535);
  EXPECT_EQ(p1.a, 0);
  delete bm;
}

TEST_F(LumoRawTest, RegionsOutsideTheImageAreClippedInTheStorage) {
  RawBytes b;
  b.header().resolution(3, 3);
  // The region spans x 2..5 and y -1..1, which is 12 pixels or 36 floats. Clipping to 3 × 3 leaves
  // only x = 2, y 0..1.
  b.region(TAG_3FLOAT, RI_ALIAS_COLOR, 2, -1, 4, 3, 0, std::vector<float>(36, 1.0f));
  // This region lies wholly beyond the image. It writes nothing, and the load still succeeds.
  b.region(TAG_3FLOAT, RI_ALIAS_ALPHA, INT_MAX, INT_MAX, 1, 1, 1, {1, 1, 1});
  // The region spans x -2..0 on row 2, so only pixel (0,2) receives alpha.
  b.region(TAG_3FLOAT, RI_ALIAS_ALPHA, -2, 2, 3, 1, 1, std::vector<float>(9, 1.0f));
  BMMRES status;
  Bitmap* bm = load(save(b), &status);
  ASSERT_NE(bm, nullptr) << status;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      const BMMColor64 p = pixel(bm, x, y);
      EXPECT_EQ(p.r, (x == 2 && y <= 1) ? 65535 : 0) << x << "," << y;
      EXPECT_EQ(p.a, (x == 0 && y == 2) ? 65535 : 0) << x << "," << y;
    }
  }
  delete bm;
}

// Each case must produce no bitmap, the expected status, and exactly one host report whose text is
// the host's own text for that code.
TEST_F(LumoRawTest, DamagedAndHostileFilesEndWithTheLoadersError) {
  struct Case {
    const char* what;
    std::function<void(RawBytes&)> build;
    BMMRES want;
  };
  const std::vector<float> quad(12, 0.25f);
  const Case cases[] = {
      {"wrong magic", [](RawBytes& b) { b.header(0, 0x4D4C4D51).resolution(2, 2); }, BMMRES_BAD_FILE},
      {"no resolution", [](RawBytes& b) { b.header().tag(TAG_AUX, 40); }, BMMRES_BAD_FILE},
      {"colour before resolution",
       [&](RawBytes& b) { b.header().region(TAG_3FLOAT, RI_ALIAS_COLOR, 0, 0, 2, 2, 0, quad).resolution(2, 2); },
       BMMRES_BAD_FILE},
      {"alpha before resolution",
       [&](RawBytes& b) { b.header().region(TAG_3FLOAT, RI_ALIAS_ALPHA, 0, 0, 2, 2, 0, quad).resolution(2, 2); },
       BMMRES_BAD_FILE},
      {"width 0", [](RawBytes& b) { b.header().resolution(0, 2); }, BMMRES_BAD_FILE},
      {"negative height", [](RawBytes& b) { b.header().resolution(2, -2); }, BMMRES_BAD_FILE},
      {"width 65536", [](RawBytes& b) { b.header().resolution(65536, 2); }, BMMRES_BAD_FILE},
      {"tag size below its header", [](RawBytes& b) { b.header().resolution(2, 2).tag(TAG_AUX, 20); },
       BMMRES_BAD_FILE},
      {"region payload wraps in 32 bits",
       [](RawBytes& b) { b.header().resolution(2, 2).tag(TAG_3FLOAT, 40, {RI_ALIAS_COLOR, 0, 0, 65536, 65536}); },
       BMMRES_BAD_FILE},
      {"region larger than the file",
       [&](RawBytes& b) {
         // The declared payload is 1000 × 100 pixels × 12 bytes = 1,200,000 bytes, but only 48
         // bytes follow. The short read ends as BMMRES_IO_ERROR, not as a format error.
         b.header().resolution(2, 2).tag(TAG_3FLOAT, 40 + 1200000, {RI_ALIAS_COLOR, 0, 0, 1000, 100});
         b.put(quad.data(), 48);
       },
       BMMRES_IO_ERROR},
      {"last payload cut",
       [&](RawBytes& b) {
         b.header().resolution(2, 2).region(TAG_3FLOAT, RI_ALIAS_COLOR, 0, 0, 2, 2, 0, quad);
         // Dropping one byte cuts the last region's payload, which also ends as an I/O error.
         b.bytes.pop_back();
       },
       BMMRES_IO_ERROR},
  };
  for (const Case& c : cases) {
    RawBytes b;
    c.build(b);
    manager_.ClearReports();
    BMMRES status = 0;
    Bitmap* bm = load(save(b), &status);
    EXPECT_EQ(bm, nullptr) << c.what;
    delete bm;
    EXPECT_EQ(status, c.want) << c.what;
    ASSERT_EQ(manager_.Reports().size(), 1u) << c.what;
    EXPECT_EQ(manager_.Reports()[0].code, c.want) << c.what;
    EXPECT_EQ(manager_.Reports()[0].text, BMMResultText(c.want)) << c.what;
  }
  BMMRES status = 0;
  // A name that does not exist fails at open. The null-text report comes back from the host as
  // BMMRES_IO_ERROR.
  EXPECT_EQ(load(path("absent.lmimg"), &status), nullptr);
  EXPECT_EQ(status, BMMRES_IO_ERROR);
}

TEST_F(LumoRawTest, StorageBeyondTheMemoryLimitIsAMemoryError) {
  RawBytes b;
  b.header().resolution(1000, 1000);
  // RGBA64 takes 8 bytes per pixel, so 1000 × 1000 needs 8,000,000 bytes. One byte below that
  // fails with BMMRES_MEMORY; exactly that amount loads.
  manager_.SetMemoryLimit(1000 * 1000 * 8 - 1);
  BMMRES status = 0;
  EXPECT_EQ(load(save(b), &status), nullptr);
  EXPECT_EQ(status, BMMRES_MEMORY);
  manager_.SetMemoryLimit(1000 * 1000 * 8);
  Bitmap* bm = load(save(b), &status);
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(bm->Width(), 1000);
  delete bm;
}

TEST_F(LumoRawTest, ImageInformationComesFromTheIndex) {
  const std::string file = path("info.lmimg");
  auto grey = [](int, int, float* c) { c[0] = c[1] = c[2] = 0.5f; };
  writeImage(file, 300, 20, 64, grey, grey, false);
  // Break the first region's size: only a walk over the tags would notice.
  std::vector<unsigned char> bytes = readFileBytes(file);
  // The assertion below checks that this offset lands on a TAG_3FLOAT header before its size is
  // overwritten.
  const size_t firstRegion = 32 + 40 + 40 + 2 * 80;
  TAGHEADER h;
  std::memcpy(&h, &bytes[firstRegion], sizeof(h));
  ASSERT_EQ(h.id, (uint32_t)TAG_3FLOAT);
  // A size of 0 is below the tag's header. A tag walk would reject the file, so a successful query
  // shows it reads the index instead.
  h.size = 0;
  std::memcpy(&bytes[firstRegion], &h, sizeof(h));
  RawBytes damaged;
  damaged.bytes = bytes;
  ASSERT_TRUE(damaged.save(file));

  BitmapInfo info(file.c_str());
  ASSERT_EQ(BMMGetImageInfo(cd_, &info, &manager_), BMMRES_SUCCESS);
  EXPECT_EQ(info.Width(), 300);
  EXPECT_EQ(info.Height(), 20);
  EXPECT_EQ(info.Type(), BMM_TYPE_RGBA64);
  EXPECT_TRUE(info.Flags() & BMM_INFO_HAS_ALPHA);
  EXPECT_EQ(info.Aspect(), 1.0f);
  EXPECT_EQ(info.Gamma(), 1.0f);
  EXPECT_EQ(info.FirstFrame(), 0);
  EXPECT_EQ(info.LastFrame(), 0);

  struct Case {
    const char* what;
    std::function<void(RawBytes&)> build;
  };
  // These faults are visible to the query as well, so it answers BMMRES_BAD_FILE.
  const Case bad[] = {
      {"no resolution", [](RawBytes& b) { b.header().tag(TAG_AUX, 40); }},
      {"height 0", [](RawBytes& b) { b.header().resolution(4, 0); }},
      {"width -4", [](RawBytes& b) { b.header().resolution(-4, 4); }},
      {"height 65536", [](RawBytes& b) { b.header().resolution(4, 65536); }},
      {"tag size below its header", [](RawBytes& b) { b.header().resolution(4, 4).tag(TAG_AUX, 1); }},
  };
  for (const Case& c : bad) {
    RawBytes b;
    c.build(b);
    BitmapInfo bi(save(b, "bad.lmimg").c_str());
    EXPECT_EQ(BMMGetImageInfo(cd_, &bi, &manager_), BMMRES_BAD_FILE) << c.what;
    // The query returns before setting any field, so the width stays at its initial 0.
    EXPECT_EQ(bi.Width(), 0) << c.what;
  }
  BitmapInfo missing(path("absent.lmimg").c_str());
  EXPECT_EQ(BMMGetImageInfo(cd_, &missing, &manager_), BMMRES_IO_ERROR);
}

// A FIFO at the name, or one put in place of the file right after its name was walked, ends the
// query and the load with the loader's error instead of waiting on it.
TEST_F(LumoRawTest, FifosEndWithTheLoadersError) {
  ArrangedNames names;
  ASSERT_TRUE(names.makeForReaders(dir_));
  // Each case is armed twice, once for the query and once for the load, with reset in between so
  // both see the same arrangement.
  for (const ArrangedNames::Case& c : names.readerCases()) {
    SCOPED_TRACE(c.what);
    names.arm(c);
    BitmapInfo queried(c.name.c_str());
    EXPECT_EQ(BMMGetImageInfo(cd_, &queried, &manager_), BMMRES_IO_ERROR);
    // stepped() confirms the case ran its arranged step, so the I/O error is not just a missing
    // file.
    EXPECT_TRUE(names.stepped());
    names.reset();
    names.arm(c);
    BitmapInfo loaded(c.name.c_str());
    BMMRES status = 0;
    Bitmap* bm = BMMLoadImage(cd_, &loaded, &manager_, &status);
    EXPECT_EQ(bm, nullptr);
    delete bm;
    EXPECT_EQ(status, BMMRES_IO_ERROR);
    EXPECT_TRUE(names.stepped());
    names.reset();
  }
}

TEST_F(LumoRawTest, OutputIsAcceptedOnceAndNeverWritten) {
  BitmapIO* io = static_cast<BitmapIO*>(cd_->Create(FALSE));
  Bitmap map(&manager_);
  BitmapInfo out(path("out.lmimg").c_str());
  out.SetWidth(8);
  out.SetHeight(4);
  // A null map is refused. The second successful-looking call is refused too, because openMode is
  // no longer BMM_NOT_OPEN.
  EXPECT_EQ(io->AcceptOutputInfo(&out, nullptr), BMMRES_INVALID_USE);
  EXPECT_EQ(io->AcceptOutputInfo(&out, &map), BMMRES_SUCCESS);
  EXPECT_EQ(io->OpenMode(), BMM_OPEN_WRITE);
  EXPECT_EQ(io->bi.Width(), 8);
  EXPECT_STREQ(io->bi.Name(), out.Name());
  EXPECT_EQ(io->AcceptOutputInfo(&out, &map), BMMRES_INVALID_USE);
  delete io;
  // Accepting output creates no file, since the module declares only reading.
  EXPECT_FALSE(std::filesystem::exists(path("out.lmimg")));
}

TEST_F(LumoRawTest, AboutAndControlDialogs) {
  BitmapIO* io = static_cast<BitmapIO*>(cd_->Create(FALSE));
  lumoClearCenteredTemplates();
  const size_t windows = lumoLiveWindowCount();
  struct Case {
    int click;  // 0: the user leaves the dialog open
    DWORD want;
  };
  for (const Case& c : {Case{IDOK, 1}, Case{IDCANCEL, 0}, Case{0, 0}}) {
    lumoSetModalDialogUser([&](HWND dlg) {
      if (c.click) lumoClickDlgItem(dlg, c.click);
    });
    EXPECT_EQ(io->ShowAbout(nullptr), c.want) << c.click;
    // The flag 7 becomes controlProc's lParam and is kept in GWLP_USERDATA. Commands are handled
    // only while that value is nonzero, so a flag of 0 would leave OK and Cancel unanswered.
    EXPECT_EQ((DWORD)io->ShowControl(nullptr, 7), c.want) << c.click;
  }
  lumoSetModalDialogUser(nullptr);
  // Only aboutProc centres its dialog on WM_INITDIALOG, so the three rounds record template 101
  // three times and never 102.
  EXPECT_EQ(lumoCenteredTemplates(), std::vector<int>({101, 101, 101}));
  // The live window count returning to its start shows that every dialog window was destroyed.
  EXPECT_EQ(lumoLiveWindowCount(), windows);
  delete io;
}

}  // namespace
