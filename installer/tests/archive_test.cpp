#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/tests/arranged_names.h"
#include "base/tests/call_hooks.h"
#include "base/tests/folder_entries.h"
#include "base/tests/ordinary_user.h"
#include "base/tests/watchdog.h"
#include "installer/archive.h"
#include "installer/fake_system.h"
#include "installer/pack/pack.h"
#include "installer/tests/test_util.h"

namespace {

// A Windows bitmap of w x h pixels whose pixel (x, y) counting from the top is (x, y, x+y).
std::string makeBmp(int w, int h, int bits, bool topDown) {
  int stride = (w * bits / 8 + 3) & ~3;
  std::string b(54 + static_cast<size_t>(stride) * h, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(&b[0]);
  p[0] = 'B', p[1] = 'M';
  archive::put32(p + 2, static_cast<uint32_t>(b.size()));
  archive::put32(p + 10, 54);
  archive::put32(p + 14, 40);
  archive::put32(p + 18, static_cast<uint32_t>(w));
  archive::put32(p + 22, static_cast<uint32_t>(topDown ? -h : h));
  p[26] = 1;
  p[28] = static_cast<uint8_t>(bits);
  for (int y = 0; y < h; y++) {
    uint8_t* row = p + 54 + (topDown ? y : h - 1 - y) * stride;
    for (int x = 0; x < w; x++) {
      uint8_t* px = row + x * bits / 8;
      px[0] = static_cast<uint8_t>(x), px[1] = static_cast<uint8_t>(y), px[2] = static_cast<uint8_t>(x + y);
      if (bits == 32) px[3] = 128;
    }
  }
  return b;
}

// An installation script the installer runs (a product description, one page, default values)
// around the given file sets.
std::string scriptOf(const std::string& fileSets) {
  return "<TessaryGroupInstallation><ProductDesc></ProductDesc>" + fileSets +
         "<Dialogs><Welcome></Welcome></Dialogs><DefValues></DefValues></TessaryGroupInstallation>";
}

std::string hexDigest(const uint8_t* d) {
  char s[33];
  for (int i = 0; i < 16; i++) snprintf(s + 2 * i, 3, "%02x", d[i]);
  return s;
}

class ArchiveTest : public ::testing::Test {
 protected:
  int load(const std::string& bytes, FakeSystem* e = nullptr) {
    writeFile(dir.file("t.bin"), bytes);
    return (e ? e : &engine)->loadArchive(dir.file("t.bin").c_str(), 0, 0);
  }
  // The packer's options for the script and files in src, packed with dir's stub into
  // dir/setup.
  PackOptions packOptions(const std::string& src) const {
    PackOptions o;
    o.script = src + "/install.xml";
    o.source = src;
    o.output = dir.file("setup");
    o.stub = dir.file("stub");
    return o;
  }
  // A product of one file, `name` holding `bytes`, in dir/src, installed to C:\P: the folder.
  std::string oneFileProduct(const std::string& name, const std::string& bytes) const {
    const std::string src = dir.file("src");
    mkdir(src.c_str(), 0755);
    writeFile(src + "/install.xml", scriptOf("<FileSet Name=\"S\"><FN Dest=\"C:\\P\">" + name + "</FN></FileSet>"));
    writeFile(src + "/" + name, bytes);
    return src;
  }
  TempDir dir;
  FakeSystem engine;
};

TEST_F(ArchiveTest, PackedInstallerLoadsBackEntryForEntry) {
  ASSERT_TRUE(requireBinDir());
  const std::string src = dir.file("src");
  mkdir(src.c_str(), 0755);
  mkdir((src + "/bin").c_str(), 0755);
  const std::string script = R"(<TessaryGroupInstallation><ProductDesc></ProductDesc>
    <FileSet Name="S"><FN Dest="[D]">bin\a.dll</FN><FN Dest="[D]" Alias="B">bin/b.txt</FN></FileSet>
    <Dialogs><Welcome><Image x="0">side.bmp</Image><richedittext>license.rtf</richedittext><Text>inline</Text></Welcome></Dialogs>
    <DefValues></DefValues></TessaryGroupInstallation>)";
  writeFile(dir.file("install.xml"), script);
  std::string big;
  for (int i = 0; i < 20000; i++) big += std::to_string(i * 7919) + ",";
  writeFile(src + "/bin/a.dll", big);
  writeFile(src + "/bin/b.txt", "");
  writeFile(src + "/side.bmp", makeBmp(3, 2, 24, false));
  writeFile(src + "/license.rtf", "{\\rtf1 licence}");
  writeFile(src + "/AppIcon.bmp", makeBmp(2, 2, 32, true));
  // A link planted where the packer once put its temporary file does not take the output.
  writeFile(dir.file("victim"), "victim");
  ASSERT_EQ(symlink(dir.file("victim").c_str(), (dir.file("setup") + ".pack-tmp").c_str()), 0);
  std::string cmd = binDir() + "/setupkit-pack " + dir.file("install.xml") + " " + src + " " + dir.file("setup");
  ASSERT_EQ(systemWithin(cmd), 0);
  EXPECT_EQ(readFile(dir.file("victim")), "victim");
  struct stat st;
  ASSERT_EQ(lstat(dir.file("setup").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  const std::string stub = readFile(binDir() + "/setupkit");
  const std::string image = readFile(dir.file("setup"));
  ASSERT_GT(image.size(), stub.size());
  ASSERT_EQ(engine.loadArchive(dir.file("setup").c_str(), stub.size(), 0), 0);
  const PList<ArchiveEntry>& entries = engine.archiveEntries();
  ASSERT_EQ(entries.count(), 6);
  const struct {
    const char* key;
    std::string data;
    uint32_t flags;
  } want[] = {
      {"install.xml", script, 0}, {"bina.dll", big, 0}, {"B", "", 0}, {"side.bmp", "", 1},
      {"license.rtf", "{\\rtf1 licence}", 0}, {"AppIcon", "", 1},
  };
  uint64_t totalU = 0, totalC = 0;
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(entries[i].key(), want[i].key);
    EXPECT_EQ(entries[i].flags(), want[i].flags);
    uint32_t size = 7;
    uint8_t* data = engine.loadImage(want[i].key, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, entries[i].uncompressedSize());
    EXPECT_EQ(data[size], 0);
    if (!want[i].flags) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), want[i].data);
    }
    // md5sum agrees with the stored digest.
    writeFile(dir.file("entry"), std::string(reinterpret_cast<char*>(data), size));
    std::string sum = dir.file("sum");
    ASSERT_EQ(system(("md5sum " + dir.file("entry") + " > " + sum).c_str()), 0);
    EXPECT_EQ(readFile(sum).substr(0, 32), hexDigest(entries[i].header + 16));
    totalU += size;
    totalC += entries[i].compressedSize();
    free(data);
  }
  // The header's totals and count.
  const uint8_t* h = reinterpret_cast<const uint8_t*>(image.data()) + stub.size();
  EXPECT_EQ(archive::get32(h + 12), totalU);
  EXPECT_EQ(archive::get32(h + 16), totalC);
  EXPECT_EQ(archive::get32(h + 20), 6u);
  // The bitmap became a top-down BGRA picture.
  uint32_t size = 0, w = 0, hh = 0;
  uint8_t* pic = engine.loadImage("side.bmp", &size);
  ASSERT_TRUE(archive::pictureFits(pic, size, &w, &hh));
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(hh, 2u);
  const uint8_t* px = pic + 8 + (1 * 3 + 2) * 4;  // x 2, y 1
  EXPECT_EQ(px[0], 2);
  EXPECT_EQ(px[1], 1);
  EXPECT_EQ(px[2], 3);
  EXPECT_EQ(px[3], 255);
  free(pic);
  uint8_t* icon = engine.loadAppIcon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon[8 + 3], 128);
  free(icon);

  // A packed program cannot be packed again; a file the script names must exist.
  cmd = binDir() + "/setupkit-pack -stub " + dir.file("setup") + " " + dir.file("install.xml") + " " + src + " " +
        dir.file("again") + " 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(systemWithin(cmd)), 1);
  unlink((src + "/license.rtf").c_str());
  cmd = binDir() + "/setupkit-pack " + dir.file("install.xml") + " " + src + " " + dir.file("setup") + " 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(systemWithin(cmd)), 1);
  EXPECT_EQ(readFile(dir.file("setup")), image);  // the earlier output is untouched
}

// The archive's bytes as the format lays them out: the header with its totals, each entry's
// header and its zlib stream at the default level, the end record.
std::string formatArchive(const std::vector<PackInput>& inputs) {
  std::string body;
  uint32_t totalU = 0, totalC = 0;
  for (const PackInput& in : inputs) {
    uLongf n = compressBound(static_cast<uLong>(in.data.size()));
    std::string z(n, '\0');
    compress2(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(in.data.data()), in.data.size(),
              Z_DEFAULT_COMPRESSION);
    z.resize(n);
    std::string h(608, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(&h[0]);
    archive::put32(p, archive::kEntryTag);
    archive::put32(p + 4, static_cast<uint32_t>(in.data.size()));
    archive::put32(p + 8, static_cast<uint32_t>(z.size()));
    archive::put32(p + 12, in.flags);
    archive::Md5 digest;
    digest.update(in.data.data(), in.data.size());
    digest.final(p + 16);
    memcpy(p + 32, in.sourceName.data(), in.sourceName.size());
    memcpy(p + 332, in.key.data(), in.key.size());
    body += h + z;
    totalU += static_cast<uint32_t>(in.data.size());
    totalC += static_cast<uint32_t>(z.size());
  }
  std::string header(64, '\0'), end(608, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(&header[0]);
  archive::put32(p, archive::kMagic1);
  archive::put32(p + 4, archive::kMagic2);
  archive::put32(p + 8, archive::kMagic3);
  archive::put32(p + 12, totalU);
  archive::put32(p + 16, totalC);
  archive::put32(p + 20, static_cast<uint32_t>(inputs.size()));
  archive::put32(reinterpret_cast<uint8_t*>(&end[0]), archive::kEndTag);
  return header + body + end;
}

// The packer writes the format byte for byte, in memory and entry by entry behind the
// program, files of several pieces and empty ones alike; an entry refused at the size limit
// is taken back whole and the writer goes on.
TEST_F(ArchiveTest, PackedBytesFollowTheFormat) {
  ASSERT_TRUE(requireBinDir());
  std::string text, noise;
  for (uint32_t x = 2463534242u; text.size() < (2u << 20);) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    text += "word" + std::to_string(x % 4096) + (x & 64 ? "\n" : " ");
    if (noise.size() < (1u << 20)) noise.append(reinterpret_cast<const char*>(&x), 4);
  }
  const std::string script =
      scriptOf("<FileSet Name=\"S\"><FN Dest=\"C:\\P\">big.txt</FN><FN Dest=\"C:\\P\">empty.txt</FN></FileSet>");
  const std::string src = dir.file("src");
  mkdir(src.c_str(), 0755);
  writeFile(src + "/install.xml", script);
  writeFile(src + "/big.txt", text);
  writeFile(src + "/empty.txt", "");
  writeFile(src + "/AppIcon.bmp", makeBmp(3, 2, 24, false));
  std::string icon, error;
  ASSERT_TRUE(bitmapToPicture(makeBmp(3, 2, 24, false), &icon, &error));
  PackInput picture = input("AppIcon", icon, archive::kFlagImage);
  picture.sourceName = "AppIcon.bmp";
  const std::vector<PackInput> inputs = {input("install.xml", script), input("big.txt", text),
                                         input("empty.txt", ""), picture};
  const std::string want = formatArchive(inputs);

  const std::string cmd = binDir() + "/setupkit-pack " + src + "/install.xml " + src + " " + dir.file("setup");
  ASSERT_EQ(systemWithin(cmd), 0);
  const size_t stub = readFile(binDir() + "/setupkit").size();
  EXPECT_TRUE(readFile(dir.file("setup")).substr(stub) == want);

  ArchiveInFile limited(want.size());
  for (size_t i = 0; i < inputs.size(); i++) {
    EXPECT_TRUE(limited.writer().add(inputs[i], &error)) << error;
    if (i == 1) {
      EXPECT_FALSE(limited.writer().add(input("noise", noise), &error));
      EXPECT_NE(error.find("4 GiB"), std::string::npos) << error;
    }
  }
  ASSERT_TRUE(limited.writer().finish(&error));
  EXPECT_TRUE(limited.bytes() == want);
}

// The signal of the test's packing runs: sent when the output grows past its limit, in the
// middle of the packing.
int packSignal = 0;
void sendPackSignal(int) { raise(packSignal); }

// A signal that ends a run while the packer writes its output (Ctrl-C, SIGTERM, a closed
// terminal's SIGHUP, Ctrl-\'s SIGQUIT, SIGPIPE, SIGUSR2, a real-time one), or the size limit itself
// (SIGXFSZ), removes the partial file beside the target; the earlier output stays as it was.
TEST_F(ArchiveTest, SignalWhilePackingRemovesThePartialOutput) {
  std::string noise;
  for (uint32_t x = 2463534242u; noise.size() < (1u << 20);) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    noise.append(reinterpret_cast<const char*>(&x), 4);
  }
  const std::string src = oneFileProduct("big.bin", noise);
  writeFile(dir.file("stub"), std::string("program ") + std::string(archive::kMarker, 20) + " end");
  writeFile(dir.file("setup"), "the earlier output");
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR2, SIGRTMIN + 5, SIGXFSZ}) {
    SCOPED_TRACE(sig);
    pid_t pid = fork();
    if (pid == 0) {
      // Past 64 KiB of output (in the middle of the big entry) the write raises the signal.
      const struct rlimit none = {0, 0}, limit = {1 << 16, 1 << 16};
      setrlimit(RLIMIT_CORE, &none);
      setrlimit(RLIMIT_FSIZE, &limit);
      packSignal = sig;
      // The test runner may ignore it (a background job's SIGINT, nohup's SIGHUP).
      signal(sig, SIG_DFL);
      if (sig != SIGXFSZ) signal(SIGXFSZ, sendPackSignal);
      std::string error;
      _exit(packInstaller(packOptions(src), &error) == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_TRUE(endedWithin(pid, &status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(readFile(dir.file("setup")), "the earlier output");
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.path.c_str())) {
      while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"setup", "src", "stub"}));
  }
}

// A link put at the name of the packer's output file while it is written (once the packer
// opens its first input) is neither given the program's mode nor moved over the target: the
// file it names stays as it was, and so does the earlier output.
TEST_F(ArchiveTest, LinkPutAtThePartialOutputIsNeitherFollowedNorMoved) {
  const std::string src = oneFileProduct("a.bin", "contents"), victim = dir.file("victim");
  writeFile(dir.file("stub"), std::string("program ") + std::string(archive::kMarker, 20) + " end");
  writeFile(dir.file("setup"), "the earlier output");
  writeFile(victim, "someone else's");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  bool swapped = false;
  afterOpen = [&](const char* path, int fd, int) {
    if (swapped || fd < 0 || openedLeaf(path) != "a.bin") return;
    for (const std::string& name : folderEntries(dir.path))
      if (name.compare(0, 7, "setup.~") == 0) {
        const std::string at = dir.file(name);
        swapped = unlink(at.c_str()) == 0 && symlink(victim.c_str(), at.c_str()) == 0;
      }
  };
  const PackOptions o = packOptions(src);
  std::string error;
  const int packed = packInstaller(o, &error);
  afterOpen = nullptr;
  ASSERT_TRUE(swapped);
  EXPECT_NE(packed, 0);
  EXPECT_EQ(error.rfind("cannot write '" + o.output + "'", 0), 0u) << error;
  struct stat st;
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(victim), "someone else's");
  ASSERT_EQ(lstat(o.output.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(readFile(o.output), "the earlier output");
}

// RFC 1321's examples, their bytes also handed over in pieces cut anywhere.
TEST(Md5, ExamplesInPieces) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    const size_t n = c.text.size();
    for (size_t a = 0; a <= n; a++) {
      for (size_t b = a; b <= n; b++) {
        archive::Md5 m;
        uint8_t d[16];
        m.update(c.text.data(), a);
        m.update(c.text.data() + a, b - a);
        m.update(c.text.data() + b, n - b);
        m.final(d);
        ASSERT_EQ(hexDigest(d), c.digest) << c.text << " cut at " << a << " and " << b;
      }
    }
  }
}

TEST_F(ArchiveTest, UntouchedMarkerFindsNoArchive) {
  ASSERT_TRUE(requireBinDir());
  uint8_t marker[4];
  memcpy(marker, archive::kMarker, 4);
  EXPECT_EQ(engine.loadArchive((binDir() + "/setupkit").c_str(), archive::get32(marker), 0), -3);
}

TEST_F(ArchiveTest, HostileArchivesAreRefusedWithTheirCodes) {
  const std::string good = buildArchive({input("a", "alpha"), input("b", std::string(3000, 'b'))});
  auto with32 = [&](size_t at, uint32_t v) {
    std::string s = good;
    archive::put32(reinterpret_cast<uint8_t*>(&s[at]), v);
    return s;
  };
  const size_t e1 = 64, e2 = 64 + 608 + archive::get32(reinterpret_cast<const uint8_t*>(good.data()) + 64 + 8);
  const struct {
    std::string bytes;
    int code;
    const char* what;
  } cases[] = {
      {good, 0, "good"},
      {good + "trailing", 0, "bytes after the end record"},
      {with32(0, 1), -5, "magic 1"},
      {with32(4, 1), -6, "magic 2"},
      {with32(8, 1), -7, "magic 3"},
      {with32(e2, 0x63270011), -8, "bad tag"},
      {good.substr(0, good.size() - 608), -9, "no end record"},
      {with32(e1 + 8, 0xFFFFFFF0u), -9, "compressed size past the end"},
      {with32(e1 + 8, static_cast<uint32_t>(good.size())), -9, "compressed size just past the end"},
      {"", -5, "empty file"},
      {good.substr(0, 10), -7, "cut inside the magics"},
      {buildArchive({}), 0, "no entries"},
  };
  for (const auto& c : cases) {
    FakeSystem e;
    EXPECT_EQ(load(c.bytes, &e), c.code) << c.what;
  }
  // Cut at every length: refused, never read out of bounds.
  for (size_t n = 0; n < good.size(); n++) {
    FakeSystem e;
    int rc = load(good.substr(0, n), &e);
    EXPECT_LT(rc, 0) << n;
    EXPECT_EQ(e.loadImage("a", nullptr), nullptr) << n;
  }
  EXPECT_EQ(engine.loadArchive(dir.file("missing").c_str(), 0, 0), -2);
  writeFile(dir.file("small"), good);
  EXPECT_EQ(engine.loadArchive(dir.file("small").c_str(), good.size() + 1, 0), -3);
  EXPECT_EQ(engine.loadArchive(dir.file("small").c_str(), good.size(), 0), -5);
}

TEST_F(ArchiveTest, EntriesInflateOrGiveNull) {
  std::string a = buildArchive({input("AppIcon", "first"), input("empty", ""), input("x", "12345"),
                                input("AppIcon", "second"), input("big", std::string(5000, 'z'))});
  // Shrink the recorded size of "big" so that its data no longer fits size + 1023.
  size_t pos = 64;
  for (int i = 0; i < 4; i++) pos += 608 + archive::get32(reinterpret_cast<const uint8_t*>(a.data()) + pos + 8);
  archive::put32(reinterpret_cast<uint8_t*>(&a[pos + 4]), 100);
  // A recorded size far beyond what the data can inflate to.
  std::string huge = buildArchive({input("h", "first")});
  archive::put32(reinterpret_cast<uint8_t*>(&huge[64 + 4]), 0xFFFFFFFFu);
  ASSERT_EQ(load(a), 0);
  uint32_t size = 99;
  uint8_t* d = engine.loadImage("AppIcon", &size);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(d), "second");
  free(d);
  d = engine.loadAppIcon();
  EXPECT_STREQ(reinterpret_cast<char*>(d), "second");
  free(d);
  d = engine.loadImage("empty", &size);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(d[0], 0);
  free(d);
  size = 99;
  EXPECT_EQ(engine.loadImage("appicon", &size), nullptr);
  EXPECT_EQ(size, 99u);  // not found: untouched
  EXPECT_EQ(engine.loadImage("big", &size), nullptr);
  EXPECT_EQ(size, 0u);  // found, failed: 0
  FakeSystem e;
  ASSERT_EQ(load(huge, &e), 0);
  d = e.loadImage("h", &size);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(d), "first");
  free(d);
  engine.closeArchive();
  EXPECT_EQ(engine.loadImage("x", &size), nullptr);
}

TEST_F(ArchiveTest, ManyEntriesKeepTheLastOfEachKey) {
  std::vector<PackInput> in;
  for (int i = 0; i < 3000; i++) in.push_back(input("k" + std::to_string(i % 1000), std::to_string(i)));
  ASSERT_EQ(load(buildArchive(in)), 0);
  EXPECT_EQ(engine.archiveEntries().count(), 3000);
  for (int k : {0, 1, 999}) {
    EXPECT_EQ(engine.findEntry(("k" + std::to_string(k)).c_str()), 2000 + k);
    uint8_t* d = engine.loadImage(("k" + std::to_string(k)).c_str(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d)), std::to_string(2000 + k));
    free(d);
  }
}

TEST(Picture, Checks) {
  auto pic = [](uint32_t w, uint32_t h) {
    std::string s(8, '\0');
    archive::put32(reinterpret_cast<uint8_t*>(&s[0]), w);
    archive::put32(reinterpret_cast<uint8_t*>(&s[4]), h);
    return s;
  };
  const struct {
    uint32_t w, h, inflated;
    bool ok;
  } cases[] = {
      {2, 3, 8 + 24, true},           {2, 3, 24 + 2, true},   // the shipped size, six bytes short
      {2, 3, 24 + 1, false},          {0, 3, 100, false},     {3, 0, 100, false},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, false},         {0x40000000u, 4, 0xFFFFFFFFu, false},
      {1, 1, 7, false},
  };
  for (const auto& c : cases) {
    std::string s = pic(c.w, c.h);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(archive::pictureFits(reinterpret_cast<const uint8_t*>(s.data()), c.inflated, &w, &h), c.ok)
        << c.w << "x" << c.h << " in " << c.inflated;
  }
}

TEST(Packer, Refusals) {
  std::string error;
  ArchiveInFile small(64 + 608 + 608 + 20);
  EXPECT_TRUE(small.writer().add(input("a", ""), &error));
  EXPECT_FALSE(small.writer().add(input("b", std::string(1000, 'x')), &error));
  EXPECT_NE(error.find("4 GiB"), std::string::npos);
  EXPECT_FALSE(small.writer().add(input(std::string(276, 'k'), ""), &error));
  // The program's marker takes the archive's offset, its own size; a program without one, or
  // with two, is refused.
  TempDir dir;
  writeFile(dir.file("install.xml"), scriptOf(""));
  PackOptions o;
  o.script = dir.file("install.xml");
  o.source = dir.path;
  o.output = dir.file("setup");
  o.stub = dir.file("stub");
  const std::string stub = std::string("xx") + std::string(archive::kMarker, 20) + "yy";
  writeFile(o.stub, stub);
  ASSERT_EQ(packInstaller(o, &error), 0) << error;
  const std::string out = readFile(o.output);
  EXPECT_EQ(archive::get32(reinterpret_cast<const uint8_t*>(out.data()) + 2), stub.size());
  EXPECT_EQ(out.substr(6, 16), std::string(archive::kMarker + 4, 16));
  EXPECT_EQ(out.substr(0, 2) + out.substr(22, 2), "xxyy");
  EXPECT_EQ(archive::get32(reinterpret_cast<const uint8_t*>(out.data()) + stub.size()), archive::kMagic1);
  const struct {
    std::string stub, says;
  } refused[] = {{"no marker here", "no untouched marker"}, {stub + stub, "more than one marker"}};
  for (const auto& r : refused) {
    writeFile(o.stub, r.stub);
    EXPECT_EQ(packInstaller(o, &error), 1);
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
    EXPECT_EQ(readFile(o.output), out);
  }
  const struct {
    std::string bmp;
    bool ok;
  } bmps[] = {
      {makeBmp(1, 1, 24, false), true}, {makeBmp(5, 3, 32, true), true},   {makeBmp(1, 1, 8, false), false},
      {makeBmp(4, 4, 24, false).substr(0, 60), false},                        {"BM", false},
      {"PNG not a bitmap at all, but long enough to hold a header ....", false},
  };
  for (const auto& b : bmps) {
    std::string pic;
    EXPECT_EQ(bitmapToPicture(b.bmp, &pic, &error), b.ok) << error;
  }
}

}  // namespace

namespace {

// setupkit-pack run in this process (packRun) with its arguments: its exit code, and what it
// printed on stderr into *err.
int packHere(const std::vector<std::string>& args, std::string* err, const std::string& errFile) {
  std::vector<std::string> all = {"setupkit-pack"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  fflush(stderr);
  const int saved = dup(2);
  FILE* to = fopen(errFile.c_str(), "w");
  if (saved < 0 || !to) return -100;
  dup2(fileno(to), 2);
  const int rc = packRun(static_cast<int>(argv.size()), argv.data());
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  fclose(to);
  *err = readFile(errFile);
  return rc;
}

}  // namespace

// The packer over the names another user arranges (base/tests/arranged_names.h). Its output at
// each writer case (their link at the target, at a folder on the way, at a folder missing when
// the name was walked and linked right after, their folder holding their link) is refused with a
// message that says why, exit 1, and nothing is written where a link led; each of its inputs (the
// script, a product file, the program it copies, the icon) that is a FIFO, or becomes one right
// after the walk of its name, ends the run with a message instead of waiting.
TEST_F(ArchiveTest, PackerOverTheNamesAnotherUserArranges) {
  const std::string src = oneFileProduct("a.bin", "contents");
  writeFile(dir.file("stub"), std::string("program ") + std::string(archive::kMarker, 20) + " end");
  ArrangedNames names;
  ASSERT_TRUE(names.makeForReaders(dir.path));
  const std::string readers = dir.file("readers");
  for (const ArrangedNames::Case& c : names.readerCases()) {
    const std::string leaf = c.name.substr(c.name.rfind('/') + 1);
    // The script names the reader's file as a product file of the folder that holds it.
    writeFile(dir.file("names.xml"), scriptOf("<FileSet Name=\"S\"><FN Dest=\"C:\\P\">" + leaf + "</FN></FileSet>"));
    const struct {
      const char* role;
      std::vector<std::string> args;
    } roles[] = {
        {"the script", {"-stub", dir.file("stub"), c.name, src, dir.file("out")}},
        {"a product file", {"-stub", dir.file("stub"), dir.file("names.xml"), readers, dir.file("out")}},
        {"the program", {"-stub", c.name, src + "/install.xml", src, dir.file("out")}},
        {"the icon", {"-stub", dir.file("stub"), "-icon", c.name, src + "/install.xml", src, dir.file("out")}},
    };
    for (const auto& r : roles) {
      SCOPED_TRACE(c.what + " as " + r.role);
      names.arm(c);
      // In a child process, which an alarm ends should it wait for the FIFO's writer.
      fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(20);
        std::string err;
        _exit(packHere(r.args, &err, dir.file("err")));
      }
      int status = 0;
      ASSERT_TRUE(endedWithin(pid, &status));
      ASSERT_TRUE(WIFEXITED(status)) << "the packer waited for the FIFO's writer";
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_EQ(readFile(dir.file("err")), "setupkit-pack: cannot read '" + c.name + "': " + c.why + "\n");
      struct stat st;
      ASSERT_EQ(lstat(c.name.c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the step after the walk did not run";
      EXPECT_NE(lstat(dir.file("out").c_str(), &st), 0);
      names.reset();
    }
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links and folders to another user";
  ASSERT_TRUE(names.makeForWriters(dir.path));
  for (const ArrangedNames::Case& c : names.writerCases("out.exe")) {
    SCOPED_TRACE(c.what);
    names.arm(c);
    std::string err;
    const int rc = packHere({"-stub", dir.file("stub"), src + "/install.xml", src, c.name}, &err, dir.file("err"));
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err, "setupkit-pack: cannot write '" + c.name + "': " + c.why + "\n");
    EXPECT_TRUE(names.stepped());
    EXPECT_TRUE(names.untouched());
    names.reset();
  }
}

namespace {

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// An output that is one of the packer's inputs (the script, the program it copies, the icon
// named or found, a picture, a rich text, a product file; by its name, through a symbolic
// link, or as another hard link of it) is refused with a message that names the input, exit 1:
// every input stays byte for byte, and nothing is left beside it.
TEST_F(ArchiveTest, PackerRefusesAnOutputThatIsOneOfItsInputs) {
  const std::string src = dir.file("src");
  mkdir(src.c_str(), 0755);
  writeFile(src + "/install.xml",
            "<TessaryGroupInstallation><ProductDesc></ProductDesc><FileSet Name=\"S\"><FN Dest=\"C:\\P\">a.bin</FN>"
            "</FileSet><Dialogs><Welcome><Image x=\"0\" y=\"0\">side.bmp</Image><RichEditText x=\"0\" y=\"0\">"
            "license.rtf</RichEditText></Welcome></Dialogs><DefValues></DefValues></TessaryGroupInstallation>");
  writeFile(src + "/a.bin", "product file");
  writeFile(src + "/side.bmp", makeBmp(2, 2, 24, false));
  writeFile(src + "/license.rtf", "{\\rtf1 licence}");
  writeFile(src + "/AppIcon.bmp", makeBmp(2, 2, 32, true));
  writeFile(dir.file("icon.bmp"), makeBmp(1, 1, 24, false));
  writeFile(dir.file("stub"), std::string("program ") + std::string(archive::kMarker, 20) + " end");
  ASSERT_EQ(symlink((src + "/install.xml").c_str(), dir.file("script-link").c_str()), 0);
  ASSERT_EQ(link((src + "/a.bin").c_str(), dir.file("a-hard").c_str()), 0);
  const std::vector<std::string> inputs = {src + "/install.xml", src + "/a.bin",         src + "/side.bmp",
                                           src + "/license.rtf", src + "/AppIcon.bmp",   dir.file("icon.bmp"),
                                           dir.file("stub")};
  std::vector<std::string> before;
  for (const std::string& name : inputs) before.push_back(readFile(name));
  const std::vector<std::string> srcNames = namesIn(src), dirNames = namesIn(dir.path);
  const std::string script = src + "/install.xml", stub = dir.file("stub");
  const struct {
    std::vector<std::string> options;  // before the script
    std::string output, input;         // the input the message names
  } cases[] = {
      {{"-stub", stub}, script, script},
      {{"-stub", stub}, dir.file("script-link"), script},
      {{"-stub", stub}, src + "/a.bin", src + "/a.bin"},
      {{"-stub", stub}, dir.file("a-hard"), src + "/a.bin"},
      {{"-stub", stub}, src + "/side.bmp", src + "/side.bmp"},
      {{"-stub", stub}, src + "/license.rtf", src + "/license.rtf"},
      {{"-stub", stub}, src + "/AppIcon.bmp", src + "/AppIcon.bmp"},
      {{"-stub", stub, "-icon", dir.file("icon.bmp")}, dir.file("icon.bmp"), dir.file("icon.bmp")},
      {{"-stub", stub}, stub, stub},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {script, src, c.output});
    std::string err;
    EXPECT_EQ(packHere(args, &err, dir.file("err")), 1);
    EXPECT_EQ(err.find("setupkit-pack: cannot write '" + c.output + "': it is an input, "), 0u) << err;
    EXPECT_NE(err.find("'" + c.input + "'"), std::string::npos) << err;
    for (size_t i = 0; i < inputs.size(); i++) EXPECT_EQ(readFile(inputs[i]), before[i]) << inputs[i];
    unlink(dir.file("err").c_str());
    EXPECT_EQ(namesIn(src), srcNames);
    EXPECT_EQ(namesIn(dir.path), dirNames);
  }
  // Another file of the same contents is no input: it is replaced.
  writeFile(dir.file("copy.xml"), before[0]);
  std::string err;
  EXPECT_EQ(packHere({"-stub", stub, script, src, dir.file("copy.xml")}, &err, dir.file("err")), 0) << err;
  EXPECT_EQ(readFile(dir.file("copy.xml")).substr(0, 8), "program ");
}

// The packer's output as a user who may write its folder, as the other tools' outputs: a
// target the user may not write (their own read-only file, another user's private one) is
// refused, "permission denied", and left as it was; a file the user may write is replaced and
// keeps its mode; a new one is made as a program, 0777 less the creation mask.
TEST_F(ArchiveTest, PackerReplacesOnlyWhatTheUserMayWriteAndKeepsItsMode) {
  const std::string src = oneFileProduct("a.bin", "contents");
  writeFile(dir.file("stub"), std::string("program ") + std::string(archive::kMarker, 20) + " end");
  // A folder the ordinary user may write, on a way it may walk.
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  ASSERT_EQ(chmod(out.c_str(), 0777), 0);
  const uid_t nobody = 65534;
  const struct {
    const char* name;
    bool exists;
    mode_t mode;
    uid_t owner;
    bool replaced;
    mode_t after;
  } cases[] = {
      {"read-only", true, 0444, nobody, false, 0444},
      {"others-private", true, 0640, 0, false, 0640},
      {"own-private", true, 0640, nobody, true, 0640},
      {"own-program", true, 0700, nobody, true, 0700},
      {"new", false, 0, 0, true, 0750},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = out + "/" + c.name;
    if (c.exists) {
      writeFile(target, "before");
      ASSERT_EQ(chown(target.c_str(), c.owner, c.owner), 0);
      ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    }
    const std::string errFile = out + "/err";
    const int rc = runAsOrdinaryUser([&]() {
      umask(027);
      std::string err;
      return packHere({"-stub", dir.file("stub"), src + "/install.xml", src, target}, &err, errFile);
    });
    if (rc == kCannotBecomeOrdinaryUser) GTEST_SKIP() << "root may not change its ids here";
    const std::string err = readFile(errFile);
    unlink(errFile.c_str());
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    if (c.replaced) {
      EXPECT_EQ(rc, 0) << err;
      EXPECT_EQ(readFile(target).substr(0, 8), "program ");
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(err, "setupkit-pack: cannot write '" + target + "': permission denied\n");
      EXPECT_EQ(readFile(target), "before");
    }
  }
  EXPECT_EQ(namesIn(out), (std::vector<std::string>{"new", "others-private", "own-private", "own-program", "read-only"}));
}

// A script the installer would not run is refused by the packer, which says why, and only
// such a script: for each script, the packer refuses it exactly when the installer's engine,
// given an archive of it, fails before it shows a page.
// The packer's words for each input that cannot be packed, one row per input and kind (missing,
// folder, empty, not its format, cut short), and for command lines it does not take: the line on
// stderr, which names what was wrong, and the exit code. Nothing is written.
TEST_F(ArchiveTest, PackerWordsForInputsAndCommandLines) {
  const std::string stub = dir.file("stub"), out = dir.file("setup");
  writeFile(stub, std::string("program ") + std::string(archive::kMarker, 20) + " end");
  const std::string src = oneFileProduct("a.bin", "contents");
  const std::string script = src + "/install.xml";
  const std::string whole = readFile(script);
  mkdir(dir.file("folder.xml").c_str(), 0755);
  writeFile(dir.file("empty.xml"), "");
  writeFile(dir.file("text.xml"), "just some words\n");
  writeFile(dir.file("cut.xml"), whole.substr(0, whole.size() / 2));
  writeFile(dir.file("missing-file.xml"), scriptOf("<FileSet Name=\"S\"><FN Dest=\"C:\\P\">none.bin</FN></FileSet>"));
  writeFile(dir.file("text.bmp"), "just some words, long enough to hold a bitmap's header, or so it seems");
  writeFile(dir.file("cut.bmp"), makeBmp(4, 4, 24, false).substr(0, 60));
  const auto pack = [&](const std::string& scriptName) {
    return std::vector<std::string>{"-stub", stub, scriptName, src, out};
  };
  const auto icon = [&](const std::string& iconName) {
    return std::vector<std::string>{"-stub", stub, "-icon", iconName, script, src, out};
  };
  const std::string cannotRun = "setupkit-pack: the installer cannot run the script '";
  const std::string usageLine =
      "usage: setupkit-pack [-stub <setupkit>] [-icon <bitmap>] <script> <source folder> <output>\n";
  struct Row {
    const char* kind;
    std::vector<std::string> args;
    std::string err;
    int code;
  } rows[] = {
      {"script missing", pack(dir.file("none.xml")),
       "setupkit-pack: cannot read '" + dir.file("none.xml") + "': it does not exist\n", 1},
      {"script a folder", pack(dir.file("folder.xml")),
       "setupkit-pack: cannot read '" + dir.file("folder.xml") + "': it is a folder\n", 1},
      {"script empty", pack(dir.file("empty.xml")), cannotRun + dir.file("empty.xml") + "': it is empty\n", 1},
      {"script not its format", pack(dir.file("text.xml")),
       cannotRun + dir.file("text.xml") + "': it holds no XML element\n", 1},
      {"script cut short", pack(dir.file("cut.xml")), cannotRun + dir.file("cut.xml") + "': it has no Dialogs element\n", 1},
      {"product file missing", pack(dir.file("missing-file.xml")),
       "setupkit-pack: cannot read '" + src + "/none.bin': it does not exist\n", 1},
      {"icon missing", icon(dir.file("none.bmp")),
       "setupkit-pack: cannot read '" + dir.file("none.bmp") + "': it does not exist\n", 1},
      {"icon not its format", icon(dir.file("text.bmp")),
       "setupkit-pack: '" + dir.file("text.bmp") + "': not a Windows bitmap\n", 1},
      {"icon cut short", icon(dir.file("cut.bmp")), "setupkit-pack: '" + dir.file("cut.bmp") + "': bitmap truncated\n", 1},
      {"unknown option", {"-bogus", script, src, out}, "setupkit-pack: unknown option '-bogus'\n" + usageLine, 2},
      {"option without its value", {script, src, out, "-icon"}, "setupkit-pack: -icon needs a file name\n" + usageLine, 2},
      {"option given twice", {"-stub", stub, "-stub", stub, script, src, out},
       "setupkit-pack: option '-stub' given more than once\n" + usageLine, 2},
      {"too few names", {script, src},
       "setupkit-pack: it needs a script, a source folder and an output (2 names given)\n" + usageLine, 2},
      {"too many names", {script, src, out, out},
       "setupkit-pack: it needs a script, a source folder and an output (4 names given)\n" + usageLine, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    std::string err;
    EXPECT_EQ(packHere(row.args, &err, dir.file("err")), row.code);
    EXPECT_EQ(err, row.err);
    struct stat st;
    EXPECT_NE(lstat(out.c_str(), &st), 0);
  }
}

TEST_F(ArchiveTest, PackerRefusesAScriptTheInstallerCannotRun) {
  writeFile(dir.file("stub"), std::string("program ") + std::string(archive::kMarker, 20) + " end");
  const std::string page = "<Dialogs><Welcome></Welcome></Dialogs>", values = "<DefValues></DefValues>";
  const std::string desc = "<ProductDesc><Fullname>Lumo</Fullname></ProductDesc>";
  const struct {
    std::string script, why;  // empty why: packed
  } cases[] = {
      {"", "it is empty"},
      {"just some words, no markup at all", "it holds no XML element"},
      {"<TessaryGroupInstallation>" + page + values + "</TessaryGroupInstallation>", "it has no ProductDesc element"},
      {"<TessaryGroupInstallation>" + desc + values + "</TessaryGroupInstallation>", "it has no Dialogs element"},
      {"<TessaryGroupInstallation>" + desc + page + "</TessaryGroupInstallation>", "it has no DefValues element"},
      {"<TessaryGroupInstallation>" + desc + "<Dialogs></Dialogs>" + values + "</TessaryGroupInstallation>", "its Dialogs element holds no page"},
      {"<TessaryGroupInstallation><ProductDesc><Fullname>Lumo/Sample</Fullname></ProductDesc>" + page + values + "</TessaryGroupInstallation>",
       "the product name 'Lumo/Sample' holds '\\' or '/'"},
      {"<TessaryGroupInstallation>" + desc + page + values + "</TessaryGroupInstallation>", ""},
      {"<TessaryGroupInstallation><ProductDesc></ProductDesc>" + page + values + "</TessaryGroupInstallation>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    writeFile(dir.file("install.xml"), c.script);
    std::string err;
    const int rc = packHere({"-stub", dir.file("stub"), dir.file("install.xml"), dir.path, dir.file("setup")}, &err,
                            dir.file("err"));
    if (c.why.empty()) {
      EXPECT_EQ(rc, 0) << err;
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(err, "setupkit-pack: the installer cannot run the script '" + dir.file("install.xml") + "': " + c.why +
                         "\n");
    }
    FakeSystem e;
    RecordingUI ui;
    writeFile(dir.file("f.bin"), buildArchive({input("install.xml", c.script)}));
    ASSERT_EQ(e.loadArchive(dir.file("f.bin").c_str(), 0, 0), 0);
    EXPECT_EQ(e.run(&ui, nullptr), c.why.empty() ? 0 : -1);
    unlink(dir.file("setup").c_str());
  }
}
