// lmimg2exr's files: the EXR replaces its target only when whole, names are used as typed,
// and what is not a regular file is refused or skipped instead of waited on.
#include <ImfInputFile.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/file_way.h"
#include "base/tests/arranged_names.h"
#include "base/tests/folder_entries.h"
#include "platform/win32/win32.h"
#include "rawimage/lmimg2exr/lmimg2exr.h"
#include "rawimage/tests/rawbytes.h"
#include "rawimage/tests/run_lmimg2exr.h"
#include "rawimage/tests/synth.h"

namespace {

std::string readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

bool readableExr(const std::string& path) {
  try {
    Imf::InputFile in(path.c_str());
    return in.isComplete();
  } catch (const std::exception&) {
    return false;
  }
}

class Lmimg2exrFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir = makeTempDir("lmimg2exr-files"); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) { return dir + "/" + name; }
  std::string synth(const std::string& name, int w, int h) {
    std::string p = path(name);
    EXPECT_EQ(writeSynthImage(p, w, h, synthDefaultChannels(), SynthOptions()), "");
    return p;
  }
  std::string dir;
};

}  // namespace

// A full disk, met while the scan lines are written or only while OpenEXR writes its line
// offsets at the end, fails the conversion and leaves the previous file as it was.
TEST_F(Lmimg2exrFiles, FullDiskKeepsThePreviousFile) {
  const std::string in = synth("in.lmimg", 64, 64);
  const std::string out = path("out.exr");
  ASSERT_EQ(runTool({in, path("whole.exr")}).code, 0);
  const int64_t whole = int64_t(readBytes(path("whole.exr")).size());
  ASSERT_TRUE(readableExr(path("whole.exr")));
  std::filesystem::remove(path("whole.exr"));
  for (int64_t space : {whole / 2, whole}) {
    SCOPED_TRACE(space);
    writeBytes(out, "previous");
    lumoSetDiskSpace(space);
    RunResult r = runTool({in, out});
    lumoSetDiskSpace(-1);
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("the disk is full"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("->"), std::string::npos);
    EXPECT_EQ(readBytes(out), "previous");
    EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"in.lmimg", "out.exr"}));
  }
  // With room, the same run replaces it.
  RunResult r = runTool({in, out});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(readableExr(out));
  EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"in.lmimg", "out.exr"}));
}

// A FIFO in a wildcard batch is skipped (it would never end), and the files after it are
// converted; a FIFO or folder named on its own is refused with the reason; a FIFO or folder
// as output is refused and left as it is.
TEST_F(Lmimg2exrFiles, WhatIsNotARegularFile) {
  synth("a.lmimg", 4, 4);
  const std::string fifo = path("b.lmimg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  synth("c.lmimg", 4, 4);
  RunResult r = runTool({path("*.lmimg")});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\n2 file(s) converted.\n"), std::string::npos) << r.out << r.err;
  r = runTool({path("*.lmimg"), "-info"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("b.lmimg"), std::string::npos);

  r = runTool({fifo, "-info"});
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.err, "Cannot read \"" + fifo + "\": it is a FIFO.\n");
  r = runTool({fifo});
  EXPECT_EQ(r.code, 10);
  r = runTool({fifo, path("b.exr")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error opening file \"" + fifo + "\": it is a FIFO.\n");
  mkdir(path("d.lmimg").c_str(), 0777);
  r = runTool({path("d.lmimg"), path("d.exr")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error opening file \"" + path("d.lmimg") + "\": it is a folder.\n");

  const std::string outFifo = path("pipe.exr");
  ASSERT_EQ(mkfifo(outFifo.c_str(), 0644), 0);
  mkdir(path("folder.exr").c_str(), 0777);
  // A device node of our own (never a system one, which a fault here would destroy).
  const std::string device = path("device.exr");
  const bool haveDevice = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  for (const std::string& target : {outFifo, path("folder.exr"), haveDevice ? device : outFifo}) {
    r = runTool({path("a.lmimg"), target});
    EXPECT_EQ(r.code, 1) << target;
    EXPECT_NE(r.err.find("Cannot write \"" + target + "\": it is"), std::string::npos) << r.err;
  }
  struct stat st;
  ASSERT_EQ(lstat(outFifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  if (haveDevice) {
    ASSERT_EQ(lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    std::remove(device.c_str());
  }
  EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"a.exr", "a.lmimg", "b.lmimg", "c.exr", "c.lmimg",
                                                    "d.lmimg", "folder.exr", "pipe.exr"}));
}

// Names another user of the machine arranged: every output among them is refused with the walk's
// words before any work, and what their links lead to stays as it was; an input that is a FIFO,
// or becomes one right after its name was walked, ends the conversion with the reason instead of
// waiting on it.
TEST_F(Lmimg2exrFiles, ArrangedNamesAreRefused) {
  const std::string in = synth("in.lmimg", 4, 4), out = path("out.exr");
  ArrangedNames names;
  ASSERT_TRUE(names.makeForReaders(dir));
  for (const ArrangedNames::Case& c : names.readerCases()) {
    SCOPED_TRACE(c.what);
    names.arm(c);
    RunResult r = runTool({c.name, out});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error opening file \"" + c.name + "\": " + c.why + ".\n");
    EXPECT_TRUE(names.stepped());
    EXPECT_FALSE(std::filesystem::exists(out));
    names.reset();
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links and folders to another user";
  ASSERT_TRUE(names.makeForWriters(dir));
  for (const ArrangedNames::Case& c : names.writerCases("out.exr")) {
    SCOPED_TRACE(c.what);
    names.arm(c);
    RunResult r = runTool({in, c.name});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Cannot write \"" + c.name + "\": " + c.why + ".\n");
    EXPECT_EQ(r.out, "") << "refused before any work";
    EXPECT_TRUE(names.stepped());
    EXPECT_TRUE(names.untouched());
    names.reset();
  }
}

// A wildcard batch converts the files of the folder it listed, and writes beside them, though the
// folder's name is given to another folder right after the first walk of a name in it: nothing
// is read from or written into the folder that took the name.
TEST_F(Lmimg2exrFiles, BatchStaysInTheFolderItListed) {
  const std::string batch = path("batch"), moved = path("moved");
  ASSERT_EQ(mkdir(batch.c_str(), 0755), 0);
  ASSERT_EQ(writeSynthImage(batch + "/a.lmimg", 4, 4, synthDefaultChannels(), SynthOptions()), "");
  const std::string pattern = batch + "/*.lmimg";
  bool swapped = false;
  fileWayWalked = [&](const std::string& walked) {
    if (swapped || (walked != pattern && walked != batch + "/a.lmimg")) return;
    swapped = true;
    // The listed folder moves away; a folder with another file of that name takes its name.
    if (rename(batch.c_str(), moved.c_str()) != 0 || mkdir(batch.c_str(), 0755) != 0) return;
    writeBytes(batch + "/a.lmimg", "not the listed file");
  };
  RunResult r = runTool({pattern});
  fileWayWalked = nullptr;
  ASSERT_TRUE(swapped);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\n1 file(s) converted.\n"), std::string::npos) << r.out << r.err;
  EXPECT_TRUE(readableExr(moved + "/a.exr"));
  EXPECT_EQ(folderEntries(moved), (std::vector<std::string>{"a.exr", "a.lmimg"}));
  EXPECT_EQ(folderEntries(batch), (std::vector<std::string>{"a.lmimg"}));
  EXPECT_EQ(readBytes(batch + "/a.lmimg"), "not the listed file");
}

// Names are Linux paths used as typed, however long up to Linux's limits; beyond them the
// message gives the limit.
TEST_F(Lmimg2exrFiles, NamesAreUsedAsTyped) {
  const char* oldRoot = std::getenv("LUMO_WIN32_ROOT");
  const std::string savedRoot = oldRoot ? oldRoot : "";
  const std::string driveRoot = path("drives");
  mkdir(driveRoot.c_str(), 0777);
  setenv("LUMO_WIN32_ROOT", driveRoot.c_str(), 1);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  synth("back\\slash.lmimg", 4, 4);
  RunResult a = runTool({"back\\slash.lmimg", "x:out.exr"});
  RunResult b = runTool({"back\\slash.lmimg"});
  EXPECT_EQ(chdir(cwd), 0);
  if (oldRoot)
    setenv("LUMO_WIN32_ROOT", savedRoot.c_str(), 1);
  else
    unsetenv("LUMO_WIN32_ROOT");
  EXPECT_EQ(a.code, 0) << a.err;
  EXPECT_TRUE(readableExr(path("x:out.exr")));
  EXPECT_EQ(b.code, 0) << b.err;
  EXPECT_NE(b.out.find("1 file(s) converted"), std::string::npos);
  EXPECT_TRUE(readableExr(path("back\\slash.exr")));
  EXPECT_TRUE(folderEntries(driveRoot).empty());

  std::string deep = dir;
  for (char c : {'a', 'b', 'c'}) {
    deep += "/" + std::string(200, c);
    mkdir(deep.c_str(), 0777);
  }
  const std::string in = deep + "/" + std::string(240, 'i') + ".lmimg";
  ASSERT_EQ(writeSynthImage(in, 4, 4, synthDefaultChannels(), SynthOptions()), "");
  RunResult r = runTool({in, deep + "/" + std::string(240, 'o') + ".exr"});
  EXPECT_EQ(r.code, 0) << r.err.substr(0, 200);
  EXPECT_TRUE(readableExr(deep + "/" + std::string(240, 'o') + ".exr"));
  r = runTool({deep + "/*.lmimg"});
  EXPECT_EQ(r.code, 0) << r.err.substr(0, 200);
  EXPECT_NE(r.out.find("1 file(s) converted"), std::string::npos);
  r = runTool({in, deep + "/" + std::string(256, 'o')});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("a folder or file name in it is longer than 255 characters"), std::string::npos);
  r = runTool({std::string(4096, 'i') + "*"});
  EXPECT_EQ(r.code, 10);
  EXPECT_NE(r.err.find("the name is longer than 4095 characters"), std::string::npos);
}
