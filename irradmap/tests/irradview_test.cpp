#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/tests/arranged_names.h"
#include "base/tests/descriptor_limit.h"
#include "base/tests/watchdog.h"
#include "irradmap/default_map.h"
#include "irradmap/irradview/console_progress.h"
#include "irradmap/irradview/irradview.h"
#include "irradmap/tests/map_fixtures.h"
#include "base/tests/shared_folder.h"

using namespace LUtils;

namespace {

const char* const kUsage =
    "Lumo irradiance map viewer\n\nUsage:\n\nirradview\n  opens a dialog for choosing an irradiance map\n\n"
    "irradview <filename>\n  displays the specified irradiance map\n\n"
    "irradview -load <filename> {-load <filename>} [-save <filename>] [-nodisplay]\n"
    "  merges the specified irradiance maps and writes them to the specified file\n\n"
    "irradview -help\n  prints this help message\n\n";
// The window forms run without a display here: they print one line on stderr only.
const char* const kNoDisplay = "";
const int kDisplayUnset = unsetenv("DISPLAY");

struct Result {
  int code;
  std::string out;
};

Result runInProcess(std::vector<std::string> args) {
  args.insert(args.begin(), "irradview");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  int code = run(static_cast<int>(args.size()), argv.data());
  return Result{code, testing::internal::GetCapturedStdout()};
}

std::string mapFile(const std::string& name, int samples, uint32_t seed) {
  const std::string path = fixtures::tempPath(name);
  fixtures::writeFile(path, fixtures::version11File(fixtures::clusteredSamples(samples, seed), {}, 0));
  return path;
}

std::string loaded(const std::string& name, const std::string& progress) {
  return "Loaded file \"" + name + "\"\nAdding samples..." + progress +
         "\rAdding samples...done      \n";
}

}  // namespace

TEST(Irradview, MergesLoadsAndSaves) {
  const std::string a = mapFile("a.lmmap", 3, 1), b = mapFile("b.lmmap", 2, 2);
  const std::string c = fixtures::tempPath("c.lmmap");
  Result r = runInProcess({"-load", a, "-load", b, "-save", c, "-nodisplay"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, loaded(a, "\rAdding samples...33.33\rAdding samples...66.66\rAdding samples...100.00") +
                       loaded(b, "\rAdding samples...50.00\rAdding samples...100.00"));
  IrradianceMap* map = newDefaultIrradianceMap();
  ASSERT_EQ(map->load(c.c_str(), 0, 0.0f), 0);
  std::vector<IrradianceSample> got = fixtures::samplesOf(map);
  std::vector<IrradianceSample> want = fixtures::clusteredSamples(3, 1);
  for (const IrradianceSample& s : fixtures::clusteredSamples(2, 2)) want.push_back(s);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(fixtures::sameBytes(got[i], want[i]));
  deleteDefaultIrradianceMap(map);
}

TEST(Irradview, SaveComesInArgumentOrder) {
  const std::string a = mapFile("a2.lmmap", 4, 3);
  const std::string c = fixtures::tempPath("c2.lmmap");
  Result r = runInProcess({"-save", c, "-load", a, "-nodisplay"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(fixtures::readFile(c).size(), 88u);
}

TEST(Irradview, CommandLineForms) {
  const std::string a = mapFile("a3.lmmap", 1, 4);
  const std::string empty = mapFile("empty.lmmap", 0, 5);
  const std::string missing = fixtures::tempPath("missing.lmmap");
  const std::string badSave = fixtures::tempPath("no-such-dir/x.lmmap");
  const std::string longName(4096, 'x');
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{"-help"}, 1, kUsage},
      {{}, 0, kNoDisplay},
      {{"-x"}, 0, kNoDisplay},
      {{a}, 0, kNoDisplay},
      {{longName}, 1, "Cannot read \"" + longName.substr(0, 60) + "...\": the name is longer than 4095 characters.\n"},
      {{"-nodisplay", "-load"}, 1, kUsage},
      {{"-load", "-nodisplay"}, 2, "Error loading file \"-nodisplay\": it does not exist\n"},
      {{"-load", missing, "-nodisplay"}, 2, "Error loading file \"" + missing + "\": it does not exist\n"},
      {{"-load", a, "-save", badSave}, 3,
       loaded(a, "\rAdding samples...100.00") + "Cannot write \"" + badSave + "\": the folder " +
           fixtures::tempPath("no-such-dir") + " does not exist.\n" + "Error saving file '" + badSave + "'\n"},
      {{"-load", a}, 0, loaded(a, "\rAdding samples...100.00") + kNoDisplay},
      {{"-load", empty, "-nodisplay"}, 0, loaded(empty, "")},
      {{"-help", "-nodisplay"}, 1, kUsage},
      {{"-Load", a}, 1, kUsage},
      {{"-load", a, "-save"}, 1, loaded(a, "\rAdding samples...100.00") + kUsage},
      {{"-nodisplay", "-nodisplay"}, 0, ""},
  };
  for (const Case& c : cases) {
    Result r = runInProcess(c.args);
    std::string joined;
    for (const std::string& s : c.args) joined += s.substr(0, 20) + " ";
    EXPECT_EQ(r.code, c.code) << joined;
    EXPECT_EQ(r.out, c.out) << joined;
  }
}

// The words of a -load that fails, one row per kind of input: "Error loading file" and the name,
// why beside them, and exit code 2; nothing else is printed.
TEST(Irradview, WordsForInputsThatCannotBeLoaded) {
  const std::string dir = fixtures::tempPath("load-words");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/folder.lmmap").c_str(), 0755), 0);
  const std::vector<uint8_t> whole = fixtures::version11File(fixtures::clusteredSamples(5, 9), {}, 0);
  fixtures::writeFile(dir + "/empty.lmmap", std::vector<uint8_t>());
  fixtures::writeFile(dir + "/text.lmmap", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
  fixtures::writeFile(dir + "/header-cut.lmmap", std::vector<uint8_t>(whole.begin(), whole.begin() + 6));
  fixtures::writeFile(dir + "/cut.lmmap", std::vector<uint8_t>(whole.begin(), whole.end() - 10));
  struct Row {
    const char* kind;
    std::string name, why;
  } rows[] = {
      {"missing", dir + "/none.lmmap", "it does not exist"},
      {"in a missing folder", dir + "/none/a.lmmap", "the folder " + dir + "/none does not exist"},
      {"folder", dir + "/folder.lmmap", "it is a folder"},
      {"empty", dir + "/empty.lmmap", "it is empty"},
      {"not its format", dir + "/text.lmmap", "it is not an irradiance map file"},
      {"cut short in its header", dir + "/header-cut.lmmap", "it is cut short"},
      {"cut short in its samples", dir + "/cut.lmmap", "it is cut short"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    Result r = runInProcess({"-load", row.name, "-nodisplay"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "Error loading file \"" + row.name + "\": " + row.why + "\n");
  }
}

// Names far beyond Windows' 260 characters work; beyond Linux's limits they are refused with
// the limit, never cut.
TEST(Irradview, LongNames) {
  const std::string a = mapFile("a4.lmmap", 1, 6);
  // About 700 characters through folders of 200.
  std::string dir = fixtures::tempPath("long");
  mkdir(dir.c_str(), 0777);
  for (int i = 0; i < 3; ++i) {
    dir += "/" + std::string(200, char('a' + i));
    mkdir(dir.c_str(), 0777);
  }
  const std::string longSave = dir + "/" + std::string(240, 's') + ".lmmap";
  Result r = runInProcess({"-load", a, "-save", longSave, "-nodisplay"});
  EXPECT_EQ(r.code, 0) << r.out;
  r = runInProcess({"-load", longSave, "-nodisplay"});
  EXPECT_EQ(r.code, 0) << r.out;

  const std::string tooLong = dir + "/" + std::string(256, 's');
  r = runInProcess({"-load", a, "-save", tooLong, "-nodisplay"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.out.find("a folder or file name in it is longer than 255 characters"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Error saving file"), std::string::npos);
  FILE* cut = std::fopen(tooLong.substr(0, tooLong.size() - 1).c_str(), "rb");
  EXPECT_EQ(cut, nullptr);
  if (cut) std::fclose(cut);
  const std::string longLoad(4096, 'l');
  r = runInProcess({"-load", longLoad, "-nodisplay"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("the name is longer than 4095 characters"), std::string::npos);
}

// Saving replaces the target whole: through a symbolic link, keeping the mode and owner of
// the replaced file; a FIFO, a device or a folder at the target is refused and left as it
// is, and a FIFO to load is refused instead of waited on.
TEST(Irradview, SaveReplacesOnlyRegularFiles) {
  const std::string a = mapFile("a5.lmmap", 2, 7);
  const std::string dir = fixtures::tempPath("targets");
  mkdir(dir.c_str(), 0777);
  // A private map owned by someone else.
  const std::string priv = dir + "/private.lmmap";
  fixtures::writeFile(priv, std::vector<uint8_t>{'o', 'l', 'd'});
  ASSERT_EQ(chmod(priv.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(priv.c_str(), 1234, 5678), 0);
  }
  // A link to it, and another hard link that keeps the old contents.
  const std::string link = dir + "/link.lmmap";
  ASSERT_EQ(symlink("private.lmmap", link.c_str()), 0);
  const std::string hard = dir + "/hard.lmmap";
  ASSERT_EQ(::link(priv.c_str(), hard.c_str()), 0);
  const std::string plain = dir + "/plain.lmmap";
  Result r = runInProcess({"-load", a, "-save", link, "-save", plain, "-nodisplay"});
  ASSERT_EQ(r.code, 0) << r.out;
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  ASSERT_EQ(stat(priv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(fixtures::readFile(priv), fixtures::readFile(plain)) << "the merged map, through the link";
  EXPECT_EQ(fixtures::readFile(hard), (std::vector<uint8_t>{'o', 'l', 'd'}));

  const std::string fifo = dir + "/pipe.lmmap";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string folder = dir + "/folder.lmmap";
  mkdir(folder.c_str(), 0777);
  // A device node of our own (never a system one, which a fault here would destroy).
  const std::string device = dir + "/device.lmmap";
  const bool haveDevice = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  for (const std::string& target : {fifo, folder, haveDevice ? device : fifo}) {
    r = runInProcess({"-load", a, "-save", target, "-nodisplay"});
    EXPECT_EQ(r.code, 3) << target;
    EXPECT_NE(r.out.find("Cannot write \"" + target + "\": it is"), std::string::npos) << r.out;
  }
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  if (haveDevice) {
    ASSERT_EQ(lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    std::remove(device.c_str());
  }
  r = runInProcess({"-load", fifo, "-nodisplay"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "Error loading file \"" + fifo + "\": it is a FIFO\n");
  // Nothing is left beside the targets.
  int entries = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
  }
  EXPECT_EQ(entries, 6) << "private, link, hard, plain, pipe and folder";
}

// In a folder open to all (as /tmp), another user's link at a save's target, or their own file
// there, is refused and left as it is, and so is the file of root's the link names.
TEST(Irradview, SaveRefusesAnotherUsersLinkOrFileInAFolderOpenToAll) {
  const std::string a = mapFile("a6.lmmap", 2, 7);
  const std::string dir = fixtures::tempPath("shared-targets");
  mkdir(dir.c_str(), 0755);
  SharedFolder shared;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link and a file to another user";
  ASSERT_TRUE(shared.make(dir));
  for (const SharedFolder::Refused& c : shared.refused()) {
    Result r = runInProcess({"-load", a, "-save", c.target, "-nodisplay"});
    EXPECT_EQ(r.code, 3) << c.target;
    EXPECT_NE(r.out.find("Cannot write \"" + c.target + "\": " + c.why + ".\n"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(shared.untouched());
}

// Names another user of the machine arranged: every -save target among them is refused with the
// walk's words, and what their links lead to stays as it was; a -load of a FIFO, or of a file that
// becomes one right after its name was walked, ends with the reason instead of waiting on it.
TEST(Irradview, ArrangedNamesAreRefused) {
  const std::string a = mapFile("a7.lmmap", 2, 7);
  const std::string dir = fixtures::tempPath("arranged");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ArrangedNames names;
  ASSERT_TRUE(names.makeForReaders(dir));
  for (const ArrangedNames::Case& c : names.readerCases()) {
    SCOPED_TRACE(c.what);
    names.arm(c);
    Result r = runInProcess({"-load", c.name, "-nodisplay"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "Error loading file \"" + c.name + "\": " + c.why + "\n");
    EXPECT_TRUE(names.stepped());
    names.reset();
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links and folders to another user";
  ASSERT_TRUE(names.makeForWriters(dir));
  for (const ArrangedNames::Case& c : names.writerCases("out.lmmap")) {
    SCOPED_TRACE(c.what);
    names.arm(c);
    Result r = runInProcess({"-load", a, "-save", c.name, "-nodisplay"});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.out.find("Cannot write \"" + c.name + "\": " + c.why + ".\nError saving file '" + c.name + "'\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(names.stepped());
    EXPECT_TRUE(names.untouched());
    names.reset();
  }
}

TEST(ConsoleProgressLog, PrintsHundredthsOfAPercentOnChange) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  {
    ConsoleProgressLog log("Adding samples", 1, 0, out);
    EXPECT_EQ(log.reservedQuery1(), 1);
    EXPECT_EQ(log.self(), &log);
    log.setTotal(20000);
    log.beginProgress();
    log.setProgress(1);  // 0.5 hundredths: no change
    log.setProgress(2);  // 1 hundredth
    log.setProgress(3);
    log.setProgress(20000);
    EXPECT_EQ(log.getProgress(), 20000);
    EXPECT_EQ(log.getTotal(), 20000);
    EXPECT_EQ(log.endProgress(), 0);
    EXPECT_STREQ(log.title(), "");
    log.setTitle("T");
    log.setTotal(0);
    log.setProgress(5);  // total 0: stored, nothing printed
    EXPECT_EQ(log.getProgress(), 5);
    EXPECT_EQ(log.printInfo("not shown %d\n", 1), 0);
  }
  std::fclose(out);
  EXPECT_EQ(std::string(text, size),
            "Adding samples...\rAdding samples...0.01\rAdding samples...100.00\rAdding samples...done      \n");
  std::free(text);
}

// Run with ever fewer descriptors allowed, a -load whose open the limit stopped says so.
TEST(IrradviewProgram, TooFewDescriptorsAreSaidAsTheCause) {
  if (sanitizersNeedDescriptors()) GTEST_SKIP() << "the sanitizers' own checks fail without descriptors";
  const char* bin = std::getenv("LUMO_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string a = mapFile("few.lmmap", 2, 3);
  const std::string loading = "Error loading file \"" + a + "\"";
  int said = 0;
  for (int limit = 3; limit <= 64; ++limit) {  // up to the first limit at which it loads
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    std::string out;
    const int status = runWithDescriptorLimit(std::string(bin) + "/irradview", {"-load", a, "-nodisplay"}, limit, &out);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    if (WEXITSTATUS(status) == 0) break;
    if (out.find(loading) == std::string::npos) continue;  // it stopped before the load
    EXPECT_EQ(out, loading + ": too many open files\n");
    ++said;
  }
  EXPECT_GT(said, 0) << "no limit stopped the load's open";
}

// The built program behaves as the in-process one and exports the map functions.
TEST(IrradviewProgram, RunsAndExports) {
  const char* bin = std::getenv("LUMO_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string exe = std::string(bin) + "/irradview";
  const std::string a = mapFile("p.lmmap", 2, 7), c = fixtures::tempPath("pc.lmmap");
  auto status = [](const std::string& cmd) {
    int s = systemWithin(cmd + " >/dev/null");
    return s != -1 && WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  };
  EXPECT_EQ(status(exe + " -help"), 1);
  EXPECT_EQ(status(exe + " -load " + a + " -load " + a + " -save " + c + " -nodisplay"), 0);
  EXPECT_EQ(fixtures::readFile(c).size(), 88u + 4 * 84u);
  EXPECT_EQ(status(exe + " -load " + fixtures::tempPath("nothing") + " -nodisplay"), 2);
  EXPECT_EQ(kDisplayUnset, 0);
  EXPECT_EQ(status(exe + " " + a), 0);
  EXPECT_EQ(status(exe), 0);
  // Without a display: one line on stderr.
  std::string errText;
  EXPECT_EQ(outputWithin("DISPLAY= " + exe + " " + a + " 2>&1 >/dev/null", &errText), 0);
  EXPECT_EQ(errText, "irradview: no display is available, the viewer window cannot be opened\n");
  // Merge mode with -nodisplay never opens the display, even a display that is named.
  auto stderrOf = [](const std::string& cmd) {
    std::string text;
    outputWithin(cmd + " 2>&1 >/dev/null", &text);
    return text;
  };
  EXPECT_EQ(stderrOf("DISPLAY=:9999 " + exe + " -load " + a + " -nodisplay"), "");
  EXPECT_EQ(stderrOf("DISPLAY=:9999 " + exe + " -load " + a), errText);
  std::string symbols;
  FILE* nm = popen(("nm -DC --defined-only " + exe).c_str(), "r");
  ASSERT_NE(nm, nullptr);
  char line[512];
  while (fgets(line, sizeof line, nm)) symbols += line;
  pclose(nm);
  EXPECT_NE(symbols.find("LUtils::newDefaultIrradianceMap()"), std::string::npos);
  EXPECT_NE(symbols.find("LUtils::deleteDefaultIrradianceMap(LUtils::IrradianceMap*)"), std::string::npos);
  EXPECT_NE(symbols.find("LUtils::IrradianceMap::isFileAnimated(char const*)"), std::string::npos);
}
