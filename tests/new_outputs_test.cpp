// Every tool that writes a new output, run as the user runs it (the built programs), where the
// file system refuses rename flags: a target missing when the run began is made all the same
// (the one mover of base/file_moves.h), and another user's file put there meanwhile stays theirs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/tests/folder_entries.h"
#include "base/tests/held_renames.h"
#include "irradmap/tests/map_fixtures.h"
#include "rawimage/tests/rawbytes.h"

namespace {

// A folder the environment names, or the build's own.
std::string folder(const char* name, const char* built) {
  const char* v = std::getenv(name);
  return v && *v ? v : built;
}
std::string binDir() { return folder("LUMO_BIN_DIR", LUMO_TEST_BIN_DIR); }
std::string pluginDir() { return folder("LUMO_PLUGIN_DIR", LUMO_TEST_PLUGIN_DIR); }

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string leafOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Gives a folder the test made its mode, through the folder itself (never through a link at its name).
bool setFolderMode(const std::string& folder, mode_t mode) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const bool set = fd >= 0 && fchmod(fd, mode) == 0;
  if (fd >= 0) close(fd);
  return set;
}

// A fresh folder of the test's, removed afterwards.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/lumo-new-outputs-XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    EXPECT_FALSE(dir_.empty());
    // Others may reach what is in it (another user's file is put there).
    EXPECT_TRUE(dir_.empty() || setFolderMode(dir_, 0755)) << dir_;
  }
  ~Scratch() {
    if (!dir_.empty() && std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) ADD_FAILURE() << dir_;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// A tool run that writes one new output.
struct Tool {
  const char* what;
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> settings;  // NAME=VALUE added to the environment
  std::string output;
  int written;  // its exit code when it wrote the output
  bool othersMayWrite = true;  // another user may put a file beside the output (not in a folder of the user's own)
};

// The inputs every tool reads, made in the folder in.
void makeInputs(const std::string& in) {
  ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
  ASSERT_TRUE(RawBytes().header().resolution(4, 2).region(TAG_FLOAT, 4, 0, 0, 1, 1, 0, {1}).save(in + "/image.lmimg"));
  write(in + "/mesh.ply",
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
  fixtures::writeFile(in + "/map.lmmap", fixtures::version11File(fixtures::clusteredSamples(3, 1), {}, 0));
  write(in + "/install.xml",
        "<TessaryGroupInstallation><ProductDesc></ProductDesc><FileSet Name=\"S\"><FN Dest=\"[D]\">a.txt</FN>"
        "</FileSet><Dialogs><Welcome><Text>Welcome</Text></Welcome></Dialogs><DefValues></DefValues>"
        "</TessaryGroupInstallation>");
  ASSERT_EQ(mkdir((in + "/src").c_str(), 0755), 0);
  write(in + "/src/a.txt", "the product");
}

// Each tool writing its new output into the folder out.
std::vector<Tool> tools(const std::string& in, const std::string& out) {
  const std::string bin = binDir();
  return {
      {"lmimg2exr", bin + "/lmimg2exr", {in + "/image.lmimg", out + "/out.exr"}, {}, out + "/out.exr", 0},
      {"ply2lmmesh", bin + "/ply2lmmesh", {in + "/mesh.ply", out + "/out.lmmesh"}, {}, out + "/out.lmmesh", 1},
      {"irradview -save",
       bin + "/irradview",
       {"-nodisplay", "-load", in + "/map.lmmap", "-save", out + "/out.lmmap"},
       {},
       out + "/out.lmmap",
       0},
      {"lumohost sample-scene",
       bin + "/lumohost",
       {"sample-scene", "furball", "-o", out + "/out.scene", pluginDir() + "/lumofur2009.so"},
       {},
       out + "/out.scene",
       0},
      {"setupkit-pack", bin + "/setupkit-pack", {in + "/install.xml", in + "/src", out + "/setup"}, {}, out + "/setup", 0},
      {"lumo-reg set (a new registry)",
       bin + "/lumo-reg",
       {"set", "HKCU\\Software\\Lumo", "Path", "sz", "C:\\Lumo"},
       {"LUMO_WIN32_ROOT=" + out + "/sandbox"},
       out + "/sandbox/registry/HKCU.reg",
       0,
       false},
  };
}

// A folder open to all (1777), fresh.
void freshOpenFolder(const std::string& out) {
  ASSERT_EQ(std::system(("rm -rf '" + out + "'").c_str()), 0);
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_TRUE(setFolderMode(out, 01777)) << out;
}

// Nothing a run wrote beside its output is left there.
bool nothingLeftBeside(const std::string& output) {
  const std::string folder = output.substr(0, output.rfind('/'));
  for (const std::string& name : folderEntries(folder))
    if (name.find(".~") != std::string::npos) return false;
  return true;
}

// Each tool writes its new output into out (a folder open to all) with every rename that asks
// for flags refused (refuse) or passed on to the file system; then again with another user's
// file put at the output the moment the tool moves its file there, which stays theirs. False
// where renames cannot be held here.
bool eachToolWritesItsNewOutput(const std::string& in, const std::string& out, bool refuse) {
  for (const Tool& tool : tools(in, out)) {
    SCOPED_TRACE(tool.what);
    freshOpenFolder(out);
    HeldRenamesRun run = runHoldingRenames(tool.program, tool.args, tool.settings, refuse, nullptr);
    if (!run.held) return false;
    EXPECT_EQ(run.exitCode, tool.written) << run.said;
    EXPECT_GE(run.renames, 1) << "the output is moved into place by a rename that must not replace";
    struct stat st;
    EXPECT_TRUE(lstat(tool.output.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) << run.said;
    EXPECT_TRUE(nothingLeftBeside(tool.output));

    // Only root can put a file of another user's there (where another user may put one).
    if (geteuid() != 0 || !tool.othersMayWrite) continue;
    freshOpenFolder(out);
    bool put = false;
    run = runHoldingRenames(tool.program, tool.args, tool.settings, refuse, [&](const std::string& to) {
      if (put || leafOf(to) != leafOf(tool.output)) return;
      const int fd = open(tool.output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      put = fd >= 0 && ::write(fd, "theirs", 6) == 6 && fchown(fd, 65534, 65534) == 0;
      if (fd >= 0) close(fd);
    });
    EXPECT_TRUE(put) << run.said;
    EXPECT_NE(run.exitCode, tool.written) << run.said;
    EXPECT_NE(run.said.find("another user's file"), std::string::npos) << run.said;
    EXPECT_EQ(read(tool.output), "theirs");
    EXPECT_TRUE(lstat(tool.output.c_str(), &st) == 0 && st.st_uid == 65534u);
    EXPECT_TRUE(nothingLeftBeside(tool.output));
  }
  return true;
}

// A FUSE mount of a folder (bindfs), unmounted again; mounted() false, with missing() saying
// what, where the machine has no FUSE or no bindfs, or bindfs's mount is refused here.
class FuseMount {
 public:
  FuseMount(const std::string& from, const std::string& at) : at_(at) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      missing_ = "no FUSE here (/dev/fuse)";
      return;
    }
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) {
      missing_ = "no bindfs here";
      return;
    }
    EXPECT_EQ(mkdir(at.c_str(), 0755), 0) << at;
    const std::string said = at + ".said";
    mounted_ = std::system(("bindfs '" + from + "' '" + at + "' 2>'" + said + "'").c_str()) == 0;
    if (!mounted_) missing_ = "the FUSE mount was refused here: " + read(said);
  }
  ~FuseMount() {
    if (mounted_ && std::system(("umount '" + at_ + "' 2>/dev/null || fusermount3 -u '" + at_ + "'").c_str()) != 0)
      ADD_FAILURE() << "cannot unmount " << at_;
  }
  bool mounted() const { return mounted_; }
  const std::string& missing() const { return missing_; }

 private:
  std::string at_, missing_;
  bool mounted_ = false;
};

}  // namespace

// Where renameat2 answers rename flags with EINVAL, as the NFS client does.
TEST(NewOutputs, WhereRenameFlagsAreRefused) {
  Scratch s;
  makeInputs(s.dir() + "/in");
  if (!eachToolWritesItsNewOutput(s.dir() + "/in", s.dir() + "/out", true))
    GTEST_SKIP() << "this kernel cannot hold system calls (no seccomp user notification)";
}

// On a FUSE mount that refuses rename flags itself (bindfs).
TEST(NewOutputs, OnAFuseMount) {
  Scratch s;
  makeInputs(s.dir() + "/in");
  ASSERT_EQ(mkdir((s.dir() + "/below").c_str(), 0755), 0);
  FuseMount mount(s.dir() + "/below", s.dir() + "/mount");
  if (!mount.mounted()) GTEST_SKIP() << mount.missing();
  if (!eachToolWritesItsNewOutput(s.dir() + "/in", s.dir() + "/mount/out", false))
    GTEST_SKIP() << "this kernel cannot hold system calls (no seccomp user notification)";
}
