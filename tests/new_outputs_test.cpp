// Every tool that writes a new output, run as the user runs it (the built programs), where the
// file system refuses rename flags: a target missing when the run began is made all the same
// (the one mover of base/file_moves.h), and another user's file put there meanwhile stays theirs.
// And every tool, the installer's install and uninstall among them, on file systems that keep no
// modes, or keep them but refuse or ignore their change: outputs made and replaced there as in a
// folder of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "base/tests/access_acl.h"
#include "base/tests/folder_entries.h"
#include "base/tests/fuse_mount.h"
#include "base/tests/held_renames.h"
#include "base/tests/test_accounts.h"
#include "base/tests/watchdog.h"
#include "irradmap/tests/map_fixtures.h"
#include "rawimage/tests/rawbytes.h"
#include "tests/built_tools.h"

namespace {

std::string leafOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A tool run that writes one new output.
struct Tool {
  const char* what;
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> settings;  // NAME=VALUE added to the environment
  std::string output;
  int written;  // its exit code when it wrote the output
  bool othersMayWrite = true;  // another user may put a file beside the output (not in a folder of the user's own)
  bool readsItsOutput = false;  // what it writes holds what the file it replaces held (a registry)
  bool writesBelowItsEnd = false;  // it goes back to fill in what it wrote before (a table of offsets)
};

// The inputs every tool reads, made in the folder in.
void makeInputs(const std::string& in) {
  ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
  ASSERT_TRUE(RawBytes().header().resolution(4, 2).region(TAG_FLOAT, 4, 0, 0, 1, 1, 0, {1}).save(in + "/image.lmimg"));
  writeText(in + "/mesh.ply",
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
  fixtures::writeFile(in + "/map.lmmap", fixtures::version11File(fixtures::clusteredSamples(3, 1), {}, 0));
  writeText(in + "/install.xml",
        "<TessaryGroupInstallation><ProductDesc></ProductDesc><FileSet Name=\"S\"><FN Dest=\"[D]\">a.txt</FN>"
        "</FileSet><Dialogs><Welcome><Text>Welcome</Text></Welcome></Dialogs><DefValues></DefValues>"
        "</TessaryGroupInstallation>");
  ASSERT_EQ(mkdir((in + "/src").c_str(), 0755), 0);
  writeText(in + "/src/a.txt", "the product");
}

// Each tool writing its new output into the folder out.
std::vector<Tool> tools(const std::string& in, const std::string& out) {
  const std::string bin = binDir();
  return {
      {"lmimg2exr", bin + "/lmimg2exr", {in + "/image.lmimg", out + "/out.exr"}, {}, out + "/out.exr", 0, true, false, true},
      {"ply2lmmesh", bin + "/ply2lmmesh", {in + "/mesh.ply", out + "/out.lmmesh"}, {}, out + "/out.lmmesh", 1, true, false,
       true},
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
       false,
       true},
  };
}

// A folder open to all (1777), fresh.
void freshOpenFolder(const std::string& out) {
  ASSERT_EQ(std::system(("rm -rf '" + out + "'").c_str()), 0);
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_TRUE(setModeThroughFile(out, 01777)) << out;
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
    EXPECT_EQ(fileText(tool.output), "theirs");
    EXPECT_TRUE(lstat(tool.output.c_str(), &st) == 0 && st.st_uid == 65534u);
    EXPECT_TRUE(nothingLeftBeside(tool.output));
  }
  return true;
}

// Bytes as a failure shows them: their count and a hash (a whole program would be shown).
std::string fingerprint(const std::string& bytes) {
  return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(bytes));
}

// ---- outputs where modes are not kept

// Runs a tool's program with its settings and these arguments, its input empty: its exit code
// (-1 when it did not exit) and, in *said, what it and every process it started wrote on their
// standard output and error (read to its end: once the last of them has ended).
int runTool(const Tool& tool, const std::vector<std::string>& args, std::string* said) {
  std::string command = "exec env";
  for (const std::string& s : tool.settings) command += " " + shellWord(s);
  command += " " + shellWord(tool.program);
  for (const std::string& a : args) command += " " + shellWord(a);
  const int status = outputWithin(command + " </dev/null 2>&1", said);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder the test uses in two places: its own (a folder of the test's) and on a mount. A mode
// the mount refuses to set, or ignores, is set in the folder it shows (below); on FAT no mode is
// set at all.
struct Place {
  const char* what;
  std::string dir;                 // where the tools write
  std::string below;               // the same folder as the file system beneath the mount shows it, or ""
  bool modesKept = true;           // the file system keeps the modes files are made with
  bool modesSet = true;            // a mode can be set in the folder (through below where given)
  bool writesBelowTheEndKept = true;  // a write below a file's end lands where it was made
  // Gives the file at path (under dir) the mode.
  bool setMode(const std::string& path, mode_t mode) const {
    if (!modesSet) return true;
    const std::string at = below.empty() ? path : below + path.substr(dir.size());
    return setModeThroughFile(at, mode);
  }
};

// A file as a tool left it: its bytes and its mode.
struct Written {
  int exitCode = -1;
  std::string said, bytes;  // its bytes' fingerprint
  off_t size = 0;
  mode_t mode = 0;
};

// The mode a replaced output had before its replacement: one no run gives a new output.
const mode_t kReplacedMode = 0750;

// Each tool makes its output in the folder out of the place, then replaces it there (given
// kReplacedMode, and other bytes first unless it reads what it replaces, as lumo-reg's registry):
// the two files it left, in that order.
std::vector<std::pair<Written, Written>> eachToolMakesAndReplaces(const std::string& in, const Place& place) {
  std::vector<std::pair<Written, Written>> left;
  const std::string out = place.dir + "/out";
  for (const Tool& tool : tools(in, out)) {
    SCOPED_TRACE(std::string(tool.what) + " in " + place.what);
    EXPECT_EQ(std::system(("rm -rf " + shellWord(out)).c_str()), 0);
    EXPECT_EQ(mkdir(out.c_str(), 0755), 0);
    std::pair<Written, Written> files;
    for (Written* w : {&files.first, &files.second}) {
      const bool again = w == &files.second;
      std::vector<std::string> args = tool.args;
      if (again && tool.readsItsOutput) {
        args.back() = "D:\\Lumo";  // another value, set in what the file it replaces holds
      } else if (again) {
        // Made anew rather than emptied and written again: fusefat loops for ever on a rename
        // over a file that was emptied (O_TRUNC) and written again.
        EXPECT_EQ(unlink(tool.output.c_str()), 0);
        writeText(tool.output, "previous bytes");
      }
      if (again) {
        EXPECT_TRUE(place.setMode(tool.output, kReplacedMode)) << tool.output;
      }
      w->exitCode = runTool(tool, args, &w->said);
      EXPECT_EQ(w->exitCode, tool.written) << w->said;
      struct stat st;
      EXPECT_TRUE(lstat(tool.output.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) << w->said;
      w->bytes = fingerprint(fileText(tool.output));
      w->size = st.st_size;
      w->mode = st.st_mode & 07777;
      EXPECT_TRUE(nothingLeftBeside(tool.output));
    }
    EXPECT_NE(files.second.bytes, fingerprint("previous bytes")) << "not replaced";
    left.push_back(files);
  }
  return left;
}

// Every tool makes and replaces its output on the mount as in the test's own folder: the same
// bytes; where the mount keeps the modes files are made with, the same modes (a new output's as a
// plain creation gives it, a program's executable; a replaced output's kept).
void toolsWriteAsInTheirOwnFolder(const std::string& in, const Place& own, const Place& mounted) {
  const auto expected = eachToolMakesAndReplaces(in, own);
  const auto got = eachToolMakesAndReplaces(in, mounted);
  ASSERT_EQ(got.size(), expected.size());
  const std::vector<Tool> list = tools(in, own.dir);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(list[i].what);
    if (list[i].writesBelowItsEnd && !mounted.writesBelowTheEndKept) {
      // What the file system made of its writes is not the tool's to answer for: the file it
      // made, of the size it wrote, stands in place of the one it replaced.
      EXPECT_EQ(got[i].first.size, expected[i].first.size) << got[i].first.said;
      EXPECT_EQ(got[i].second.size, expected[i].second.size) << got[i].second.said;
    } else {
      EXPECT_EQ(got[i].first.bytes, expected[i].first.bytes) << got[i].first.said;
      EXPECT_EQ(got[i].second.bytes, expected[i].second.bytes) << got[i].second.said;
    }
    EXPECT_EQ(expected[i].second.mode, kReplacedMode);
    if (!mounted.modesKept) continue;
    EXPECT_EQ(got[i].first.mode, expected[i].first.mode);
    EXPECT_EQ(got[i].second.mode, expected[i].second.mode);
  }
}

// The product the installer installs: a program, the uninstaller (setupkit, which the installed
// product registers), a text that replaces the user's own file where it stands.
void makeProduct(const std::string& in) {
  const std::string p = in + "/product";
  ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((p + "/bin").c_str(), 0755), 0);
  writeText(p + "/install.xml",
        "<TessaryGroupInstallation><Desc><ProductDesc><Fullname>Lumo Sample</Fullname><MajorVersion>1</MajorVersion>"
        "<MinorVersion>0</MinorVersion><MinestVersion>0</MinestVersion></ProductDesc></Desc><Installation><Uninstall>"
        "<InstallLogFile>[INSTALLDIR]\\install.log</InstallLogFile><InstallBackupFile>[INSTALLDIR]\\install.bak"
        "</InstallBackupFile><UninstallXmlFile>[INSTALLDIR]\\uninstall.xml</UninstallXmlFile>"
        "<UninstallCmd>[INSTALLDIR]\\setupkit.exe</UninstallCmd></Uninstall></Installation><DefValues>"
        "<Value Name=\"PROGRAMFILES\" DataType=\"Registry\" RegPlace=\"HKEY_LOCAL_MACHINE\" "
        "RegKey=\"SOFTWARE/Microsoft/Windows/CurrentVersion\">ProgramFilesDir</Value>"
        "<Value Name=\"INSTALLDIR\" DataType=\"value\">$PROGRAMFILES\\Lumo Sample</Value></DefValues>"
        "<FileSet Name=\"Program\"><FN Dest=\"[INSTALLDIR]\\bin\">bin/tool.exe</FN><FN Dest=\"[INSTALLDIR]\">readme.txt</FN>"
        "<FN Dest=\"[INSTALLDIR]\">uninstall.xml</FN><FN Dest=\"[INSTALLDIR]\">setupkit.exe</FN></FileSet><Dialogs>"
        "<Welcome><Text x=\"10\" y=\"10\" w=\"480\" h=\"20\">Welcome</Text></Welcome><CopyProgress><List "
        "Name=\"Destfilelist\" x=\"10\" y=\"10\" w=\"480\" h=\"300\"></List></CopyProgress></Dialogs>"
        "</TessaryGroupInstallation>");
  writeText(p + "/uninstall.xml",
        "<TessaryGroupInstallation><Desc><ProductDesc><Fullname>Lumo Sample</Fullname></ProductDesc></Desc>"
        "<DefValues><Value Name=\"INSTALLDIR\" DataType=\"value\"></Value></DefValues><UninstallDialogs>"
        "<CopyProgress><List Name=\"Destfilelist\" x=\"10\" y=\"10\" w=\"480\" h=\"300\"></List>"
        "</CopyProgress></UninstallDialogs></TessaryGroupInstallation>");
  writeText(p + "/bin/tool.exe", "#!/bin/sh\necho the product's program\n");
  writeText(p + "/readme.txt", "the product's text\n");
  ASSERT_EQ(std::system(("cp " + shellWord(binDir() + "/setupkit") + " " + shellWord(p + "/setupkit.exe")).c_str()), 0);
}

// What a folder holds, each file and folder under it by its path there: its bytes' fingerprint
// (a folder's "folder") and, where kept, its mode.
std::map<std::string, std::pair<std::string, mode_t>> contents(const std::string& dir, bool modes) {
  std::map<std::string, std::pair<std::string, mode_t>> found;
  std::error_code failed;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, failed);
       !failed && it != std::filesystem::recursive_directory_iterator(); it.increment(failed)) {
    const std::string path = it->path().string();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    found[path.substr(dir.size())] = {S_ISDIR(st.st_mode) ? std::string("folder") : fingerprint(fileText(path)),
                                      modes ? st.st_mode & 07777 : 0};
  }
  return found;
}

// What an installation and its uninstallation left in a place.
struct InstallRun {
  int registered = -1, installed = -1, uninstalled = -1;
  std::string said;
  std::map<std::string, std::pair<std::string, mode_t>> afterInstall, afterUninstall;
  std::string registryAfterInstall, registryAfterUninstall;
  size_t debugLogged = 0;  // the size of the installation's debug log
};

// The product installed (setupkit, quiet, in the console) into a sandbox in the place, where the
// user's own readme.txt (0640) stands in the install folder, then uninstalled through the
// command it registered, as a user runs it.
InstallRun installAndUninstall(const std::string& setup, const Place& place) {
  InstallRun r;
  const std::string sandbox = place.dir + "/sandbox", folder = sandbox + "/c/Program Files/Lumo Sample";
  EXPECT_EQ(std::system(("rm -rf " + shellWord(sandbox) + " && mkdir -p " + shellWord(folder)).c_str()), 0);
  writeText(folder + "/readme.txt", "the user's own text\n");
  EXPECT_TRUE(place.setMode(folder + "/readme.txt", 0640));
  Tool reg{"lumo-reg", binDir() + "/lumo-reg", {}, {"LUMO_WIN32_ROOT=" + sandbox}, "", 0};
  std::string said;
  r.registered = runTool(reg, {"set", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "sz", "C:\\Program Files"}, &said);
  r.said += said;
  Tool install{"setupkit", setup, {}, {"LUMO_WIN32_ROOT=" + sandbox}, "", 0};
  r.installed = runTool(install, {"-gui=0", "-quiet=1", "-debug=1"}, &said);
  r.said += said;
  r.debugLogged = fileText(sandbox + "/c/setupkit.log.txt").size();
  r.afterInstall = contents(sandbox + "/c/Program Files", place.modesKept);
  runTool(reg, {"dump"}, &r.registryAfterInstall);
  Tool uninstaller{"the registered uninstaller", folder + "/setupkit.exe", {}, {"LUMO_WIN32_ROOT=" + sandbox}, "", 0};
  r.uninstalled = runTool(uninstaller,
                          {"-uninstall=\"C:\\Program Files\\Lumo Sample\\install.log\"", "-uninstallApp=\"Lumo Sample\"", "-gui=0"},
                          &said);
  r.said += said;
  r.afterUninstall = contents(sandbox + "/c/Program Files", place.modesKept);
  runTool(reg, {"dump"}, &r.registryAfterUninstall);
  return r;
}

// The installer installs and uninstalls on the mount as in the test's own folder: the same files
// with the same bytes and, where the mount keeps modes, the same modes (the program and the
// uninstaller executable, the user's replaced file keeping its own, given back whole), the same
// registration, and after the uninstallation only the user's file.
void installsAsInItsOwnFolder(const std::string& in, const Place& own, const Place& mounted) {
  const std::string setup = in + "/setup";
  std::string said;
  Tool pack{"setupkit-pack", binDir() + "/setupkit-pack", {}, {}, setup, 0};
  ASSERT_EQ(runTool(pack, {in + "/product/install.xml", in + "/product", setup}, &said), 0) << said;
  const InstallRun expected = installAndUninstall(setup, own), got = installAndUninstall(setup, mounted);
  for (const InstallRun* r : {&expected, &got}) {
    EXPECT_EQ(r->registered, 0) << r->said;
    EXPECT_EQ(r->installed, 0) << r->said;
    EXPECT_EQ(r->uninstalled, 0) << r->said;
    EXPECT_GT(r->debugLogged, 0u) << r->said;
  }
  auto modeOf = [](const std::map<std::string, std::pair<std::string, mode_t>>& files, const std::string& name) {
    const auto at = files.find(name);
    return at == files.end() ? mode_t(0) : at->second.second;
  };
  // A program is made executable for those who may read it (0755 where the creation mask is 022).
  const mode_t mask = umask(022);
  umask(mask);
  const mode_t file = 0666 & ~mask;
  EXPECT_EQ(modeOf(expected.afterInstall, "/Lumo Sample/bin/tool.exe"), file | ((file & 0444) >> 2));
  EXPECT_EQ(modeOf(expected.afterInstall, "/Lumo Sample/readme.txt"), 0640u);
  EXPECT_EQ(modeOf(expected.afterUninstall, "/Lumo Sample/readme.txt"), 0640u);
  auto modeless = [](std::map<std::string, std::pair<std::string, mode_t>> files) {
    for (auto& f : files) f.second.second = 0;
    return files;
  };
  EXPECT_EQ(got.afterInstall, mounted.modesKept ? expected.afterInstall : modeless(expected.afterInstall)) << got.said;
  EXPECT_EQ(got.afterUninstall, mounted.modesKept ? expected.afterUninstall : modeless(expected.afterUninstall))
      << got.said;
  EXPECT_EQ(expected.afterUninstall.size(), 2u) << "the install folder and the user's file";
  EXPECT_EQ(got.registryAfterInstall, expected.registryAfterInstall);
  EXPECT_EQ(got.registryAfterUninstall, expected.registryAfterUninstall);
}

// Every tool, and the installer's install and uninstall, on a FUSE mount of that kind.
void writesOnAMountAsInItsOwnFolder(FuseKind kind) {
  Scratch s("lumo-new-outputs");
  const std::string in = s.dir() + "/in";
  makeInputs(in);
  makeProduct(in);
  if (::testing::Test::HasFatalFailure()) return;
  const bool fat = kind == FuseKind::kFat;
  const std::string below = s.dir() + (fat ? "/fat.img" : "/below");
  if (!fat) {
    ASSERT_EQ(mkdir(below.c_str(), 0755), 0);
  }
  FuseMount mount(below, s.dir() + "/mount", kind);
  if (!mount.mounted()) GTEST_SKIP() << mount.missing();
  ASSERT_EQ(mkdir((s.dir() + "/own").c_str(), 0755), 0);
  const Place own{"the test's own folder", s.dir() + "/own", ""};
  Place mounted{"the mount", s.dir() + "/mount", fat ? "" : below};
  mounted.modesKept = mounted.modesSet = !fat;
  mounted.writesBelowTheEndKept = mount.keepsWritesBelowTheEnd();
  toolsWriteAsInTheirOwnFolder(in, own, mounted);
  installsAsInItsOwnFolder(in, own, mounted);
}

}  // namespace

// Where renameat2 answers rename flags with EINVAL, as the NFS client does.
TEST(NewOutputs, WhereRenameFlagsAreRefused) {
  Scratch s("lumo-new-outputs");
  makeInputs(s.dir() + "/in");
  if (!eachToolWritesItsNewOutput(s.dir() + "/in", s.dir() + "/out", true))
    GTEST_SKIP() << "this kernel cannot hold system calls (no seccomp user notification)";
}

// On a FUSE mount that refuses rename flags itself (bindfs).
TEST(NewOutputs, OnAFuseMount) {
  Scratch s("lumo-new-outputs");
  makeInputs(s.dir() + "/in");
  ASSERT_EQ(mkdir((s.dir() + "/below").c_str(), 0755), 0);
  FuseMount mount(s.dir() + "/below", s.dir() + "/mount");
  if (!mount.mounted()) GTEST_SKIP() << mount.missing();
  if (!eachToolWritesItsNewOutput(s.dir() + "/in", s.dir() + "/mount/out", false))
    GTEST_SKIP() << "this kernel cannot hold system calls (no seccomp user notification)";
}

// On FAT (FUSE's fusefat on a FAT32 image), which keeps no modes: a mode change answers ENOSYS,
// every file shows as 0700, there are no hard links (and no rename flags).
TEST(NewOutputs, OnFat) { writesOnAMountAsInItsOwnFolder(FuseKind::kFat); }

// On a mount that keeps modes but refuses their change (EPERM: bindfs --chmod-deny).
TEST(NewOutputs, WhereModeChangesAreRefused) { writesOnAMountAsInItsOwnFolder(FuseKind::kChmodDeny); }

// On a mount that keeps modes but ignores their change (bindfs --chmod-ignore: a change succeeds
// and leaves the mode as it was).
TEST(NewOutputs, WhereModeChangesAreIgnored) { writesOnAMountAsInItsOwnFolder(FuseKind::kChmodIgnore); }

// In a sticky folder that another user may write through more than its mode bits for all (an ACL
// entry of theirs, or its group with them in it), their link at the name of root's next output is
// refused as in a folder open to all (1777): the file of root's it leads to keeps its contents. In
// one whose group is root's alone (the test's own group of this user's) the link is no other
// user's hand and the tool writes through it, as the kernel lets it.
TEST(NewOutputs, AStickyFolderOthersMayWriteByItsAclOrGroupIsOpenToAll) {
  using namespace test_accounts;
  Scratch s("lumo-new-outputs");
  const std::string in = s.dir() + "/in";
  makeInputs(in);
  const std::string other = std::to_string(kOtherUser);
  const struct {
    const char* what;
    mode_t mode;
    gid_t group;
    std::string acl;  // "" for none
    bool refused;
  } cases[] = {
      {"open to all (1777)", 01777, 0, "", true},
      {"1755 with an ACL entry for another user", 01755, 0, "u::rwx,u:" + other + ":rwx,g::r-x,m::rwx,o::r-x", true},
      {"1770 with another user in its group", 01770, kSharedGroup, "", true},
      {"1770, a second entry of its group's id listing another user", 01770, kTwiceGroup, "", true},
      {"1770, its group the owner's alone", 01770, kMineGroup, "", false},
  };
  std::vector<Tool> writers;
  for (const Tool& tool : tools(in, "@"))
    if (std::string(tool.what) == "lmimg2exr" || std::string(tool.what) == "ply2lmmesh") writers.push_back(tool);
  ASSERT_EQ(writers.size(), 2u);
  std::string expected;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    for (const Tool& tool : writers)
      expected += std::string(cases[i].what) + ", " + tool.what + ": " +
                  (cases[i].refused ? "refused, the file it leads to untouched" : "written through the link") + "\n";
  const AccountsRun run = runWithTestAccounts(s.dir(), [&] {
    std::string said;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      const auto& c = cases[i];
      for (const Tool& tool : writers) {
        const std::string folder = s.dir() + "/shared" + std::to_string(i) + tool.what;
        const std::string victim = folder + ".victim";
        if (mkdir(folder.c_str(), 0700) != 0 || chown(folder.c_str(), uid_t(-1), c.group) != 0 ||
            chmod(folder.c_str(), c.mode) != 0 || (!c.acl.empty() && setAccessAcl(folder, c.acl) != 0))
          return "the folder of " + std::string(c.what) + " cannot be made";
        writeText(victim, "victim");
        // The output's name in the shared folder, where the other user's link stands.
        std::vector<std::string> args = tool.args;
        const std::string output = folder + "/" + leafOf(tool.output);
        args.back() = output;
        if (chmod(victim.c_str(), 0600) != 0 || symlink(victim.c_str(), output.c_str()) != 0 ||
            lchown(output.c_str(), kOtherUser, kOtherUser) != 0)
          return "the link in " + std::string(c.what) + " cannot be made";
        std::string command = "'" + tool.program + "'";
        for (const std::string& a : args) command += " '" + a + "'";
        const int status = systemWithin(command + " >/dev/null 2>&1");
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const bool untouched = fileText(victim) == "victim";
        said += std::string(c.what) + ", " + tool.what + ": " +
                (code != tool.written && untouched ? "refused, the file it leads to untouched"
                 : code == tool.written && !untouched ? "written through the link"
                                           : "exit " + std::to_string(code) + (untouched ? ", untouched" : ", overwritten")) +
                "\n";
      }
    }
    return said;
  });
  if (run.status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here for the test's accounts";
  if (run.status == kNotSeen) GTEST_SKIP() << "the account database is not read from /etc here (nscd?)";
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.said, expected);
}
