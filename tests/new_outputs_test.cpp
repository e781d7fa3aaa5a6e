// Every tool that writes a new output, run as the user runs it (the built programs), where the
// file system refuses rename flags: a target missing when the run began is made all the same
// (the one mover of base/file_moves.h), and another user's file put there meanwhile stays theirs.
// And every tool, the installer's install and uninstall among them, on file systems that keep no
// modes, or keep them but refuse or ignore their change: outputs made and replaced there as in a
// folder of the test's own. And every tool ended by each signal that ends a run, or by a size
// limit: nothing left beside its output; after a run of its own was killed outright, and beside a
// run of its own that still writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <acl/libacl.h>
#include <sys/acl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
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
  bool writesInTurn = false;  // its runs write in turn, under a lock of its own (a registry)
};

// The inputs every tool reads, made in the folder in. The outputs of the tools that go back to
// fill in a table of offsets near their start (lmimg2exr, ply2lmmesh) are larger than a sector
// (512 bytes), so that what they write back lies before the last, as in any output of theirs
// but the smallest: fusefat misplaces overwrites within a file's last sector.
void makeInputs(const std::string& in) {
  ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
  std::vector<float> pixels(32 * 16);
  uint32_t noise = 1;  // values that no compression makes much smaller
  for (float& p : pixels) p = float((noise = noise * 1664525u + 1013904223u) >> 8) / float(1u << 24);
  ASSERT_TRUE(RawBytes().header().resolution(32, 16).region(TAG_FLOAT, 4, 0, 0, 32, 16, 0, pixels).save(in + "/image.lmimg"));
  // A grid of 8 by 8 squares, each two triangles.
  std::string ply = "ply\nformat ascii 1.0\nelement vertex 81\nproperty float x\nproperty float y\nproperty float z\n"
                    "element face 128\nproperty list uchar int vertex_indices\nend_header\n";
  for (int y = 0; y <= 8; ++y)
    for (int x = 0; x <= 8; ++x) ply += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string((x * y) % 3) + "\n";
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int a = y * 9 + x;
      ply += "3 " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + 10) + "\n";
      ply += "3 " + std::to_string(a) + " " + std::to_string(a + 10) + " " + std::to_string(a + 9) + "\n";
    }
  writeText(in + "/mesh.ply", ply);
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
       false,
       true,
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
    run = runHoldingRenames(tool.program, tool.args, tool.settings, refuse, [&](const std::string& to, const HeldRename&) {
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

// The names beside an output of the shape a run gives the file it writes there, sorted.
std::vector<std::string> filesBeside(const std::string& output) {
  const std::string prefix = leafOf(output) + ".~";
  std::vector<std::string> found;
  for (const std::string& name : folderEntries(output.substr(0, output.rfind('/'))))
    if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
  return found;
}

// ---- outputs where modes are not kept

// How a tool is run by the shell: as the user runs it, with the process's creation mask, or as
// the colleague, another user (65534) with whom the user shares folders through ACL entries.
const char kAsTheUser[] = "exec env";
const char kAsTheColleague[] = "exec setpriv --reuid=65534 --regid=65534 --clear-groups env";

// Runs a tool's program with its settings and these arguments, its input empty, as `how` says (a
// shell's words that end in env): its exit code (-1 when it did not exit) and, in *said, what it
// and every process it started wrote on their standard output and error (read to its end: once
// the last of them has ended).
int runTool(const Tool& tool, const std::vector<std::string>& args, std::string* said, const std::string& how = kAsTheUser) {
  std::string command = how;
  for (const std::string& s : tool.settings) command += " " + shellWord(s);
  command += " " + shellWord(tool.program);
  for (const std::string& a : args) command += " " + shellWord(a);
  const int status = outputWithin(command + " </dev/null 2>&1", said);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a tool as runTool does, and returns once every process it started has ended too (the
// uninstall bootstrap ends at once and its copy goes on): a child of the test's takes in the
// orphans of the processes it starts and waits for each.
int runToolToItsEnd(const Tool& tool, const std::vector<std::string>& args, std::string* said,
                    const std::string& how = kAsTheUser) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  fflush(nullptr);
  const pid_t helper = fork();
  if (helper == 0) {
    close(ends[0]);
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) _exit(1);
    std::string text;
    const int code = runTool(tool, args, &text, how);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    text = std::to_string(code) + "\n" + text;
    _exit(write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(ends[1]);
  std::string text;
  readToEnd(ends[0], &text);
  close(ends[0]);
  int status = 0;
  if (helper < 0 || !endedWithin(helper, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const size_t line = text.find('\n');
  *said = text.substr(line + 1);
  return std::atoi(text.substr(0, line).c_str());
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
  std::string run = kAsTheUser;    // how the tools are run there (runTool)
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
std::vector<std::pair<Written, Written>> eachToolMakesAndReplaces(const std::string& in, const Place& place,
                                                                  const char* leftOut = nullptr) {
  std::vector<std::pair<Written, Written>> left;
  const std::string out = place.dir + "/out";
  for (const Tool& tool : tools(in, out)) {
    if (leftOut && std::string(tool.what) == leftOut) continue;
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
      w->exitCode = runTool(tool, args, &w->said, place.run);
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
    EXPECT_EQ(got[i].first.bytes, expected[i].first.bytes) << got[i].first.said;
    EXPECT_EQ(got[i].second.bytes, expected[i].second.bytes) << got[i].second.said;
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
  int registered = -1, installed = -1, uninstalled = -1, uninstalledAgain = -1;
  std::string said;
  std::map<std::string, std::pair<std::string, mode_t>> afterInstall, afterUninstall;
  std::string registryAfterInstall, registryAfterUninstall;
  // What the temporary folder holds once the uninstallation's processes have all ended and the
  // command has been run once more (refused: nothing is registered any more).
  std::map<std::string, std::pair<std::string, mode_t>> tempAfterwards;
  size_t debugLogged = 0;  // the size of the installation's debug log
};

// The product installed (setupkit, quiet, in the console) into a sandbox in the place (a new one,
// or one whose program folder alone is there), where the user's own readme.txt (0640) stands in the
// install folder, then uninstalled through the
// command it registered, as a user runs it (as the place runs its tools).
InstallRun installAndUninstall(const std::string& setup, const Place& place) {
  InstallRun r;
  const std::string sandbox = place.dir + "/sandbox", folder = sandbox + "/c/Program Files/Lumo Sample";
  EXPECT_EQ(std::system(("mkdir -p " + shellWord(folder)).c_str()), 0);
  writeText(folder + "/readme.txt", "the user's own text\n");
  EXPECT_TRUE(place.setMode(folder + "/readme.txt", 0640));
  Tool reg{"lumo-reg", binDir() + "/lumo-reg", {}, {"LUMO_WIN32_ROOT=" + sandbox}, "", 0};
  std::string said;
  r.registered = runTool(reg, {"set", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "sz", "C:\\Program Files"}, &said,
                         place.run);
  r.said += said;
  Tool install{"setupkit", setup, {}, {"LUMO_WIN32_ROOT=" + sandbox}, "", 0};
  r.installed = runTool(install, {"-gui=0", "-quiet=1", "-debug=1"}, &said, place.run);
  r.said += said;
  r.debugLogged = fileText(sandbox + "/c/setupkit.log.txt").size();
  r.afterInstall = contents(sandbox + "/c/Program Files", place.modesKept);
  runTool(reg, {"dump"}, &r.registryAfterInstall, place.run);
  Tool uninstaller{"the registered uninstaller", folder + "/setupkit.exe", {}, {"LUMO_WIN32_ROOT=" + sandbox}, "", 0};
  const std::vector<std::string> command = {"-uninstall=\"C:\\Program Files\\Lumo Sample\\install.log\"",
                                            "-uninstallApp=\"Lumo Sample\"", "-gui=0"};
  r.uninstalled = runToolToItsEnd(uninstaller, command, &said, place.run);
  r.said += said;
  r.afterUninstall = contents(sandbox + "/c/Program Files", place.modesKept);
  runTool(reg, {"dump"}, &r.registryAfterUninstall, place.run);
  Tool again{"the uninstaller, run again", binDir() + "/setupkit", {}, {"LUMO_WIN32_ROOT=" + sandbox}, "", 0};
  r.uninstalledAgain = runToolToItsEnd(again, command, &said, place.run);
  r.said += said;
  r.tempAfterwards = contents(sandbox + "/c/Temp", false);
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
    EXPECT_EQ(r->uninstalledAgain, 255) << r->said;
    EXPECT_TRUE(r->tempAfterwards.empty()) << r->said << (r->tempAfterwards.empty() ? "" : r->tempAfterwards.begin()->first);
    EXPECT_GT(r->debugLogged, 0u) << r->said;
  }
  auto modeOf = [](const std::map<std::string, std::pair<std::string, mode_t>>& files, const std::string& name) {
    const auto at = files.find(name);
    return at == files.end() ? mode_t(0) : at->second.second;
  };
  // A program is made 0755, as an installer makes one, whatever the creation mask.
  EXPECT_EQ(modeOf(expected.afterInstall, "/Lumo Sample/bin/tool.exe"), 0755u);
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

// The product made in the new folder `in` and packed into the installer `in`/setup.
void packProduct(const std::string& in) {
  ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
  makeProduct(in);
  if (::testing::Test::HasFatalFailure()) return;
  std::string said;
  Tool pack{"setupkit-pack", binDir() + "/setupkit-pack", {}, {}, in + "/setup", 0};
  ASSERT_EQ(runTool(pack, {in + "/product/install.xml", in + "/product", in + "/setup"}, &said), 0) << said;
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
  toolsWriteAsInTheirOwnFolder(in, own, mounted);
  installsAsInItsOwnFolder(in, own, mounted);
}

// ---- permissions as a copy gets them

// An ACL as text, ids as numbers (the ACL freed), or a file's; "" where it has no entries beyond
// its mode.
std::string aclText(acl_t acl) {
  std::string text;
  if (acl_equiv_mode(acl, nullptr) != 0) {
    char* t = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    text = t ? t : "?";
    acl_free(t);
  }
  acl_free(acl);
  return text;
}
std::string aclText(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  return acl ? aclText(acl) : std::string("unreadable: ") + std::strerror(errno);
}

// Who may use a file: its mode, ACL and owner.
struct Permissions {
  mode_t mode = 0;
  std::string acl;
  uid_t owner = uid_t(-1);
  bool operator==(const Permissions& o) const { return mode == o.mode && acl == o.acl && owner == o.owner; }
};
std::ostream& operator<<(std::ostream& out, const Permissions& p) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(p.mode));
  return out << mode << " [" << p.acl << "] owner " << p.owner;
}

Permissions permissionsOf(const std::string& path) {
  Permissions p;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return p;
  p.mode = st.st_mode & 07777;
  p.acl = aclText(path);
  p.owner = st.st_uid;
  return p;
}

// What a plain creation asking `asked` (as touch and cp ask 0666, a linker 0777) gets in the
// folder: the file is made there and removed again.
Permissions asCreatedIn(const std::string& folder, mode_t asked) {
  const std::string path = folder + "/a plain creation";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, asked);
  EXPECT_GE(fd, 0) << path;
  if (fd >= 0) close(fd);
  const Permissions p = permissionsOf(path);
  EXPECT_EQ(unlink(path.c_str()), 0);
  return p;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Gives a folder ACL entries as setfacl does ("u:65534:rwx,d:u:65534:rwx"): false where the file
// system keeps no ACLs (or setfacl is missing).
bool setFolderAcl(const std::string& folder, const std::string& entries) {
  return systemWithin("setfacl -m " + shellWord(entries) + " " + shellWord(folder) + " 2>/dev/null") == 0;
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

// Is the signal pending at the thread of the process (as its status says)?
static bool pendingAt(pid_t process, pid_t thread, int sig) {
  std::ifstream status("/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

// Each signal that ends a run (a closed terminal's SIGHUP, Ctrl-\'s SIGQUIT, a closed pipe's
// SIGPIPE, a size limit's SIGXFSZ, SIGUSR1, a real-time signal) sent to each tool as it moves its
// output into place, a moment the test holds (the thread that renames is sent it): the run ends by
// the signal once its output is whole and new, and nothing is left beside it. Under nohup (SIGHUP
// ignored) the run goes on to its end.
TEST(NewOutputs, ASignalThatEndsARunLeavesTheOutputWholeAndNothingBeside) {
  Scratch s("lumo-new-outputs");
  const std::string in = s.dir() + "/in", out = s.dir() + "/out";
  makeInputs(in);
  const struct {
    const char* what;
    int sig;
    bool ignored;  // as nohup runs the tool
  } cases[] = {
      {"SIGHUP", SIGHUP, false},   {"SIGQUIT", SIGQUIT, false}, {"SIGPIPE", SIGPIPE, false},
      {"SIGXFSZ", SIGXFSZ, false}, {"SIGUSR1", SIGUSR1, false}, {"SIGRTMIN+2", SIGRTMIN + 2, false},
      {"SIGHUP under nohup", SIGHUP, true},
  };
  auto fresh = [&] {
    ASSERT_EQ(std::system(("rm -rf " + shellWord(out)).c_str()), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  };
  for (const Tool& tool : tools(in, out)) {
    SCOPED_TRACE(tool.what);
    ASSERT_NO_FATAL_FAILURE(fresh());
    HeldRenamesRun run = runHoldingRenames(tool.program, tool.args, tool.settings, false, nullptr);
    if (!run.held) GTEST_SKIP() << "this kernel cannot hold system calls (no seccomp user notification)";
    ASSERT_EQ(run.exitCode, tool.written) << run.said;
    const std::string whole = fingerprint(fileText(tool.output));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_NO_FATAL_FAILURE(fresh());
      int sent = 0;
      run = runHoldingRenames(
          tool.program, tool.args, tool.settings, false,
          [&](const std::string& to, const HeldRename& held) {
            if (leafOf(to) != leafOf(tool.output) || syscall(SYS_tgkill, held.program, held.thread, c.sig) != 0) return;
            ++sent;
            // The rename goes on only once the signal has come: held there (pending), or it
            // interrupted the rename (or ended the program). One the program ignores is gone at once.
            const auto end = watchdog::deadline(kWatchdogSeconds);
            while (!c.ignored && held.stillHeld() && !pendingAt(held.program, held.thread, c.sig) &&
                   watchdog::left(end) > 0)
              usleep(1000);
          },
          [&] {
            signal(c.sig, c.ignored ? SIG_IGN : SIG_DFL);
            const struct rlimit none = {0, 0};  // no core of SIGQUIT's or SIGXFSZ's
            setrlimit(RLIMIT_CORE, &none);
          });
      EXPECT_EQ(sent, 1) << run.said;
      if (c.ignored)
        EXPECT_EQ(run.exitCode, tool.written) << run.said;
      else
        EXPECT_EQ(run.signal, c.sig) << "exit " << run.exitCode << ": " << run.said;
      EXPECT_EQ(fingerprint(fileText(tool.output)), whole);
      EXPECT_TRUE(nothingLeftBeside(tool.output)) << ::testing::PrintToString(folderEntries(out));
    }
  }
}

// Each tool under a size limit that its output passes (`ulimit -f 0`: the first byte written to a
// file): the run ends by SIGXFSZ as it writes, and nothing is left beside its output, which was
// never made.
TEST(NewOutputs, ASizeLimitEndsARunAndLeavesNothingBeside) {
  Scratch s("lumo-new-outputs");
  const std::string in = s.dir() + "/in", out = s.dir() + "/out";
  makeInputs(in);
  for (const Tool& tool : tools(in, out)) {
    SCOPED_TRACE(tool.what);
    ASSERT_EQ(std::system(("rm -rf " + shellWord(out)).c_str()), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    // The limit is the shell's; the tool writes its words into a pipe, which no limit bounds.
    std::string command = "ulimit -c 0 && ulimit -f 0 && exec env --default-signal=XFSZ";
    for (const std::string& setting : tool.settings) command += " " + shellWord(setting);
    command += " " + shellWord(tool.program);
    for (const std::string& a : tool.args) command += " " + shellWord(a);
    std::string said;
    const int status = outputWithin(command + " </dev/null 2>&1", &said);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status << ": " << said;
    EXPECT_NE(access(tool.output.c_str(), F_OK), 0);
    EXPECT_TRUE(nothingLeftBeside(tool.output)) << ::testing::PrintToString(folderEntries(out));
  }
}

// On FAT (FUSE's fusefat on a FAT32 image), which keeps no modes: a mode change answers ENOSYS,
// every file shows as 0700, there are no hard links (and no rename flags).
TEST(NewOutputs, OnFat) { writesOnAMountAsInItsOwnFolder(FuseKind::kFat); }

// On a mount that keeps modes but refuses their change (EPERM: bindfs --chmod-deny).
TEST(NewOutputs, WhereModeChangesAreRefused) { writesOnAMountAsInItsOwnFolder(FuseKind::kChmodDeny); }

// On a mount that keeps modes but ignores their change (bindfs --chmod-ignore: a change succeeds
// and leaves the mode as it was).
TEST(NewOutputs, WhereModeChangesAreIgnored) { writesOnAMountAsInItsOwnFolder(FuseKind::kChmodIgnore); }

// A folder shared with a colleague through a default ACL (setfacl -m E -d -m E, a named user's or
// group's entry): a tool's new output gets what a plain creation gets there (the default ACL's
// entries, the mask of the bits asked, the creation mask playing no part), so the colleague may
// replace it as they may replace a file cp made. Through a FUSE mount of such a folder, what the
// file system gives a creation there (bindfs applies the creation mask, and the folder's default
// ACL beneath it then takes what is left).
TEST(NewOutputs, InAFolderSharedThroughADefaultAcl) {
  if (geteuid() != 0) GTEST_SKIP() << "running a tool as the colleague takes root";
  Scratch s("lumo-new-outputs");
  const std::string in = s.dir() + "/in";
  makeInputs(in);
  ASSERT_EQ(mkdir((s.dir() + "/below").c_str(), 0755), 0);
  FuseMount mount(s.dir() + "/below", s.dir() + "/mount");
  const struct {
    const char* what;
    std::string below, shown;  // where the shared folders are made, and where the tools write to them
  } places[] = {{"the test's own folder", s.dir(), s.dir()}, {"a FUSE mount", s.dir() + "/below", s.dir() + "/mount"}};
  const mode_t mask = umask(022);
  int made = 0;
  for (const auto& place : places) {
    const bool mounted = place.below != place.shown;
    if (mounted && !mount.mounted()) {
      std::printf("not tried through a FUSE mount: %s\n", mount.missing().c_str());
      continue;
    }
    for (const char* entry : {"u:65534:rwx", "g:65534:rwx"}) {
      for (size_t i = 0; i < tools(in, "@").size(); ++i) {
        // A fresh folder each time (a mount may still know an earlier one of the same name).
        const std::string name = "/shared" + std::to_string(++made), folder = place.below + name;
        const Tool tool = tools(in, place.shown + name)[i];
        SCOPED_TRACE(std::string(tool.what) + " in " + place.what + ", the folder's entry " + entry);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        if (!setFolderAcl(folder, std::string(entry) + ",d:" + entry)) GTEST_SKIP() << "no ACLs where the test's folders are";
        std::string said;
        ASSERT_EQ(runTool(tool, tool.args, &said), tool.written) << said;
        const bool program = std::string(tool.what) == "setupkit-pack";
        EXPECT_EQ(permissionsOf(tool.output), asCreatedIn(folderOf(tool.output), program ? 0777 : 0666)) << said;
        // The registry is the user's own, in folders no one else may write. Through the mount a
        // plain creation gives the colleague no write (the creation mask took it from the mask).
        if (!tool.othersMayWrite || mounted) continue;
        ASSERT_EQ(runTool(tool, tool.args, &said, kAsTheColleague), tool.written) << said;
        EXPECT_EQ(permissionsOf(tool.output).owner, 65534u) << said;
        EXPECT_TRUE(nothingLeftBeside(tool.output));
      }
    }
  }
  umask(mask);
}

// A replaced output keeps the replaced file's whole ACL (named entries and mask), as cp over a
// file keeps it; where the colleague replaces it and its owner and group become theirs, the
// owner's, group's and others' entries give no one more than before, the named ones stay, and the
// group the file had (root's) keeps what it had through an entry of its own where others get less.
TEST(NewOutputs, ReplacedOutputsKeepTheirAcl) {
  if (geteuid() != 0) GTEST_SKIP() << "running a tool as the colleague takes root";
  Scratch s("lumo-new-outputs");
  const std::string in = s.dir() + "/in", out = s.dir() + "/shared";
  makeInputs(in);
  const struct {
    const char* what;
    const char* acl[2];          // the replaced file's: a file's, a program's
    const char* theirs[2];       // the colleague's replacement's, or null for the same ACL
  } cases[] = {
      {"the colleague's entry",
       {"u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--", "u::rwx,u:65534:rw-,g::r-x,m::rwx,o::r-x"},
       {nullptr, nullptr}},
      {"its group given more than others",
       {"u::rw-,u:65534:rw-,g::rw-,m::rw-,o::---", "u::rwx,u:65534:rwx,g::rwx,m::rwx,o::---"},
       {"u::rw-,u:65534:rw-,g::---,g:0:rw-,m::rw-,o::---", "u::rwx,u:65534:rwx,g::---,g:0:rwx,m::rwx,o::---"}},
  };
  for (const auto& c : cases) {
    for (const Tool& tool : tools(in, out)) {
      SCOPED_TRACE(std::string(tool.what) + ", " + c.what);
      ASSERT_EQ(systemWithin("rm -rf " + shellWord(out)), 0);
      ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
      if (!setFolderAcl(out, "u:65534:rwx")) GTEST_SKIP() << "no ACLs where the test's folders are";
      std::string said;
      ASSERT_EQ(runTool(tool, tool.args, &said), tool.written) << said;
      const bool program = std::string(tool.what) == "setupkit-pack";
      ASSERT_EQ(setAccessAcl(tool.output, c.acl[program]), 0);
      const Permissions before = permissionsOf(tool.output);
      ASSERT_EQ(runTool(tool, tool.args, &said), tool.written) << said;
      EXPECT_EQ(permissionsOf(tool.output), before) << said;
      if (!tool.othersMayWrite) continue;
      ASSERT_EQ(runTool(tool, tool.args, &said, kAsTheColleague), tool.written) << said;
      Permissions theirs = before;
      theirs.owner = 65534;
      if (c.theirs[program]) {
        theirs.acl = aclText(acl_from_text(c.theirs[program]));
        theirs.mode = program ? 0770 : 0660;
      }
      EXPECT_EQ(permissionsOf(tool.output), theirs) << said;
      EXPECT_TRUE(nothingLeftBeside(tool.output));
    }
  }
}

// Two users who share a folder the usual way (its owner gives the colleague an entry and a default
// entry: setfacl -m u:C:rwx,d:u:C:rwx) replace each other's outputs in turn with every tool: the
// replaced file's owner keeps what the file gave them (their owner's bits, through an entry of
// their own), so that each may replace the other's replacement, and so on.
TEST(NewOutputs, ColleaguesReplaceEachOthersOutputsInTurn) {
  if (geteuid() != 0) GTEST_SKIP() << "running the tools as two users takes root";
  const uid_t owner = 61200;
  const std::string asTheOwner = "exec setpriv --reuid=" + std::to_string(owner) + " --regid=" + std::to_string(owner) +
                                 " --clear-groups env";
  Scratch s("lumo-new-outputs");
  const std::string in = s.dir() + "/in";
  makeInputs(in);
  int made = 0;
  for (size_t i = 0; i < tools(in, "@").size(); ++i) {
    const std::string out = s.dir() + "/shared" + std::to_string(++made);
    const Tool tool = tools(in, out)[i];
    if (!tool.othersMayWrite) continue;  // the registry is its user's own
    SCOPED_TRACE(tool.what);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_TRUE(setOwnerThroughFile(out, owner, owner));
    if (!setFolderAcl(out, "u:65534:rwx,d:u:65534:rwx")) GTEST_SKIP() << "no ACLs where the test's folders are";
    std::string said;
    ASSERT_EQ(runTool(tool, tool.args, &said, asTheOwner), tool.written) << said;
    const Permissions first = permissionsOf(tool.output);
    ASSERT_EQ(first.owner, owner);
    // In turn: the colleague, the owner, the colleague again.
    uid_t previous = owner;
    for (const std::string& how : {std::string(kAsTheColleague), asTheOwner, std::string(kAsTheColleague)}) {
      const uid_t by = how == asTheOwner ? owner : 65534;
      const Permissions was = permissionsOf(tool.output);
      ASSERT_EQ(runTool(tool, tool.args, &said, how), tool.written) << "run by " << by << ": " << said;
      const Permissions now = permissionsOf(tool.output);
      EXPECT_EQ(now.owner, by);
      // The replaced file's owner keeps their owner's bits.
      const char bits[] = {(was.mode & 0400) ? 'r' : '-', (was.mode & 0200) ? 'w' : '-', (was.mode & 0100) ? 'x' : '-', 0};
      EXPECT_NE(now.acl.find("user:" + std::to_string(previous) + ":" + bits), std::string::npos) << now;
      // Others get no more than the first file gave them.
      EXPECT_EQ(now.mode & 07, first.mode & 07) << now;
      EXPECT_TRUE(nothingLeftBeside(tool.output));
      previous = by;
    }
  }
}

namespace {

// Runs a tool as this user (with their own group, and no other), as the shell's words of runTool.
std::string asUser(uid_t user) {
  return "exec setpriv --reuid=" + std::to_string(user) + " --regid=" + std::to_string(user) + " --clear-groups env";
}

// What a user of the machine, in these groups besides their own ("" for none), may do with a
// file, as the kernel judges it: "rw", "r-", "-w" or "--".
std::string accessOf(const std::string& path, uid_t user, const std::string& groups = "") {
  const std::string id = std::to_string(user);
  std::string said;
  outputWithin("setpriv --reuid=" + id + " --regid=" + id + (groups.empty() ? " --clear-groups" : " --groups=" + groups) +
                   " sh -c 'if test -r \"$1\"; then printf r; else printf -; fi; if test -w \"$1\"; then printf w; "
                   "else printf -; fi' sh " + shellWord(path) + " 2>&1",
               &said);
  return said;
}

}  // namespace

// The folder's owner replaces a colleague's output in a folder they share (setfacl -m
// u:C:rwx,d:u:C:rwx), and no one gets more from the replacement than the colleague's file gave
// them, nor less: the colleague, a member of the colleague's group and anyone else read and write
// the output as they read and wrote that file. Where the file's mask kept its group's members out
// while everyone else might write it, they do not become others who write; where the colleague
// had taken her own access away, she does not get it back as a member of her group.
TEST(NewOutputs, AReplacementGivesNoOneMoreThanTheReplacedFile) {
  if (geteuid() != 0) GTEST_SKIP() << "running the tools as two users takes root";
  const uid_t owner = 61200, colleague = 65534, member = 61201, someone = 61202;
  Scratch s("lumo-new-outputs");
  const std::string in = s.dir() + "/in";
  makeInputs(in);
  const struct {
    const char* what;
    const char* acl;  // the colleague's file's
  } cases[] = {
      {"its group kept out by the mask, everyone else writing", "u::rw-,g::rw-,m::---,o::rw-"},
      {"its owner's own access taken away", "u::---,u:61200:rw-,g::rw-,m::rw-,o::---"},
  };
  int made = 0;
  for (const auto& c : cases) {
    for (size_t i = 0; i < tools(in, "@").size(); ++i) {
      const std::string out = s.dir() + "/shared" + std::to_string(++made);
      const Tool tool = tools(in, out)[i];
      if (!tool.othersMayWrite) continue;  // the registry is its user's own
      SCOPED_TRACE(std::string(tool.what) + ", " + c.what);
      ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
      ASSERT_TRUE(setOwnerThroughFile(out, owner, owner));
      if (!setFolderAcl(out, "u:65534:rwx,d:u:65534:rwx")) GTEST_SKIP() << "no ACLs where the test's folders are";
      std::string said;
      ASSERT_EQ(runTool(tool, tool.args, &said, kAsTheColleague), tool.written) << said;
      ASSERT_EQ(setAccessAcl(tool.output, c.acl), 0);
      auto access = [&] {
        return "the colleague " + accessOf(tool.output, colleague) + ", a member of their group " +
               accessOf(tool.output, member, std::to_string(colleague)) + ", anyone else " +
               accessOf(tool.output, someone);
      };
      const std::string before = access();
      ASSERT_EQ(runTool(tool, tool.args, &said, asUser(owner)), tool.written) << said;
      EXPECT_EQ(permissionsOf(tool.output).owner, owner) << said;
      EXPECT_EQ(access(), before) << permissionsOf(tool.output);
      EXPECT_TRUE(nothingLeftBeside(tool.output));
    }
  }
}

namespace {

// A file system that keeps no ACLs (ramfs: no extended attributes at all) mounted at a folder of
// the test's, unmounted again; mounted() false where the mount is refused here.
class NoAclMount {
 public:
  explicit NoAclMount(const std::string& at) : at_(at) {
    mounted_ = mkdir(at.c_str(), 0755) == 0 &&
               mount("lumo-noacl", at.c_str(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~NoAclMount() {
    if (mounted_ && umount2(at_.c_str(), MNT_DETACH) != 0) ADD_FAILURE() << "cannot unmount " << at_;
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string at_, why_;
  bool mounted_ = false;
};

}  // namespace

// On a file system that keeps no ACLs (ramfs), a colleague who may write the user's output (by
// its mode, in a folder open to all) replaces it: the output cannot keep the user's and their
// group's access through entries of their own, so its mode alone gives no one more than the
// replaced file gave them, as without ACLs (the user's group and others get no more than both
// had); the mask those entries would have needed is not taken for the group's bits.
TEST(NewOutputs, AColleaguesReplacementWhereNoAclsAreKept) {
  if (geteuid() != 0) GTEST_SKIP() << "running the tools as two users and mounting take root";
  const uid_t owner = 61200;
  Scratch s("lumo-new-outputs");
  const std::string in = s.dir() + "/in";
  makeInputs(in);
  NoAclMount mount(s.dir() + "/noacl");
  if (!mount.mounted()) GTEST_SKIP() << "no file system without ACLs can be mounted here: " << mount.why();
  const struct {
    mode_t mode, theirs;  // the user's output's, and the colleague's replacement's
  } cases[] = {{0606, 0600}, {0646, 0644}, {0666, 0666}};
  int made = 0;
  for (const auto& c : cases) {
    for (size_t i = 0; i < tools(in, "@").size(); ++i) {
      const std::string out = s.dir() + "/noacl/shared" + std::to_string(++made);
      const Tool tool = tools(in, out)[i];
      if (!tool.othersMayWrite) continue;  // the registry is its user's own
      char trace[64];
      std::snprintf(trace, sizeof trace, ", the user's output %04o", unsigned(c.mode));
      SCOPED_TRACE(tool.what + std::string(trace));
      ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
      ASSERT_TRUE(setOwnerThroughFile(out, owner, owner));
      ASSERT_TRUE(setModeThroughFile(out, 0777));
      std::string said;
      ASSERT_EQ(runTool(tool, tool.args, &said, asUser(owner)), tool.written) << said;
      ASSERT_TRUE(setModeThroughFile(tool.output, c.mode));
      ASSERT_EQ(runTool(tool, tool.args, &said, kAsTheColleague), tool.written) << said;
      Permissions expected;
      expected.owner = 65534;
      expected.mode = c.theirs;
      expected.acl = "unreadable: " + std::string(std::strerror(EOPNOTSUPP));
      EXPECT_EQ(permissionsOf(tool.output), expected) << said;
      EXPECT_TRUE(nothingLeftBeside(tool.output));
    }
  }
}

// A file the user may write (its mode, or an ACL entry of theirs) in a folder they may not write:
// every tool refuses it and names the folder, which is what refuses (a tool writes its output
// beside the target and renames it over it, which takes the folder's write, where cp onto the
// file, writing in place, takes only the file's); the file keeps its bytes, and nothing is left
// beside it.
TEST(NewOutputs, AFileTheUserMayWriteInAFolderTheyMayNotIsRefusedNamingTheFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "running a tool as another user takes root";
  Scratch s("lumo-new-outputs");
  const std::string in = s.dir() + "/in", out = s.dir() + "/out";
  makeInputs(in);
  const struct {
    const char* what;
    const char* acl;  // the file's whole ACL, or null for mode 0666
  } grants[] = {{"mode 0666", nullptr}, {"an ACL entry", "u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--"}};
  for (const auto& grant : grants) {
    for (const Tool& tool : tools(in, out)) {
      SCOPED_TRACE(std::string(tool.what) + ", the user may write the file by " + grant.what);
      ASSERT_EQ(systemWithin("rm -rf " + shellWord(out)), 0);
      ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
      std::string said;
      ASSERT_EQ(runTool(tool, tool.args, &said), tool.written) << said;
      // Root's folders, which the user may walk and not write (the registry's too).
      const std::string folder = folderOf(tool.output);
      for (std::string f = folder; f != s.dir(); f = folderOf(f)) ASSERT_TRUE(setModeThroughFile(f, 0755)) << f;
      if (!grant.acl) {
        ASSERT_TRUE(setModeThroughFile(tool.output, 0666));
      } else {
        const int set = setAccessAcl(tool.output, grant.acl);
        if (set == ENOTSUP || set == EOPNOTSUPP) GTEST_SKIP() << "no ACLs where the test's folders are";
        ASSERT_EQ(set, 0) << std::strerror(set);
      }
      const std::string before = fileText(tool.output);
      EXPECT_NE(runTool(tool, tool.args, &said, kAsTheColleague), tool.written) << said;
      EXPECT_NE(said.find("the folder " + folder + " may not be written by this user"), std::string::npos) << said;
      EXPECT_EQ(fingerprint(fileText(tool.output)), fingerprint(before));
      EXPECT_TRUE(nothingLeftBeside(tool.output));
    }
  }
}

namespace {

// FAT mounted as a plain mount gives it (its umask 022: every file 0755), for every user of the
// machine (000: 0777) or for its owner (077), with the process's creation mask 022 or 077: every
// tool makes and replaces its output there as in its own folder, and the output has the mode the
// mount gives every file, as a copy made there has. The registry, which a later run trusts, is
// not kept where every user may write it.
void writesOnFatMountedWithAUmask(int fatUmask) {
  Scratch s("lumo-new-outputs");
  const std::string in = s.dir() + "/in";
  makeInputs(in);
  for (int processUmask : {022, 077}) {
    char trace[64];
    std::snprintf(trace, sizeof trace, "FAT umask=%03o, the process's umask %03o", unsigned(fatUmask), unsigned(processUmask));
    SCOPED_TRACE(trace);
    const std::string dir = s.dir() + "/" + std::to_string(fatUmask) + "-" + std::to_string(processUmask);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    FuseMount mount(dir + "/fat.img", dir + "/mount", FuseKind::kFat, fatUmask);
    if (!mount.mounted()) GTEST_SKIP() << mount.missing();
    ASSERT_EQ(mkdir((dir + "/own").c_str(), 0755), 0);
    const std::string run = "umask " + std::to_string(processUmask / 8) + std::to_string(processUmask % 8) + "; exec env";
    Place own{"the test's own folder", dir + "/own", ""};
    own.run = run;
    Place mounted{"the FAT mount", dir + "/mount", ""};
    mounted.modesKept = mounted.modesSet = false;
    mounted.run = run;
    const char* registry = "lumo-reg set (a new registry)";
    const char* leftOut = fatUmask == 0 ? registry : nullptr;
    const auto expected = eachToolMakesAndReplaces(in, own, leftOut);
    const auto got = eachToolMakesAndReplaces(in, mounted, leftOut);
    ASSERT_EQ(got.size(), expected.size());
    const mode_t given = 0777 & ~mode_t(fatUmask);
    size_t i = 0;
    for (const Tool& tool : tools(in, mounted.dir + "/out")) {
      SCOPED_TRACE(tool.what);
      if (tool.what == std::string(registry) && leftOut) {
        std::string said;
        EXPECT_EQ(systemWithin("mkdir -p " + shellWord(mounted.dir + "/out")), 0);
        EXPECT_NE(runTool(tool, tool.args, &said, run), tool.written) << said;
        EXPECT_NE(said.find("may be written by other users"), std::string::npos) << said;
        continue;
      }
      EXPECT_EQ(got[i].first.bytes, expected[i].first.bytes) << got[i].first.said;
      EXPECT_EQ(got[i].second.bytes, expected[i].second.bytes) << got[i].second.said;
      EXPECT_EQ(got[i].first.mode, given);
      EXPECT_EQ(got[i].second.mode, given);
      ++i;
    }
  }
}

}  // namespace

TEST(NewOutputs, OnFatMountedWithUmask022) { writesOnFatMountedWithAUmask(022); }
TEST(NewOutputs, OnFatMountedWithUmask000) { writesOnFatMountedWithAUmask(000); }
TEST(NewOutputs, OnFatMountedWithUmask077) { writesOnFatMountedWithAUmask(077); }

// On FAT mounted as a plain mount gives it (umask=022: every file and folder 0755, whatever mode was
// asked, and no change of it kept), under a creation mask of 022 or 077, the installer installs and
// uninstalls as in the test's own folder: with the whole sandbox there, where its private folders
// show 0755, which no one else may write; and with its program folder alone there, where the
// action log and the backup (owner-only files in the private folder) are copied across file
// systems and take the mode the mount gives them, as a copy made there does.
TEST(NewOutputs, InstallationOnFatMountedWithUmask022) {
  Scratch s("lumo-new-outputs");
  const std::string in = s.dir() + "/in";
  ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
  makeProduct(in);
  if (::testing::Test::HasFatalFailure()) return;
  for (int processUmask : {022, 077}) {
    for (const bool programsOnly : {false, true}) {
      const std::string umaskText = "0" + std::to_string(processUmask / 8) + std::to_string(processUmask % 8);
      SCOPED_TRACE(std::string(programsOnly ? "the program folder" : "the sandbox") + " on FAT, the process's umask " +
                   umaskText);
      const std::string dir = s.dir() + "/" + umaskText + (programsOnly ? "-programs" : "-sandbox");
      const std::string at = dir + (programsOnly ? "/mount/sandbox/c/Program Files" : "/mount");
      ASSERT_EQ(systemWithin("mkdir -p " + shellWord(at.substr(0, at.rfind('/')))), 0);
      FuseMount mount(dir + "/fat.img", at, FuseKind::kFat, 022);
      if (!mount.mounted()) GTEST_SKIP() << mount.missing();
      ASSERT_EQ(mkdir((dir + "/own").c_str(), 0755), 0);
      const std::string run = "umask " + umaskText + "; exec env";
      Place own{"the test's own folder", dir + "/own", ""};
      own.run = run;
      Place mounted{"the FAT mount", dir + "/mount", ""};
      mounted.modesKept = mounted.modesSet = false;
      mounted.run = run;
      installsAsInItsOwnFolder(in, own, mounted);
    }
  }
}

// What every refusal of a folder that others may write as its file system gives it the mode 0777
// says after the folder's name (the temporary folder's, the registry folder's, the records').
const char kModeGivenWords[] =
    " may be written by other users (its file system shows it with the mode 0777 and keeps no change of it): mount "
    "that file system with umask=077, or use a sandbox elsewhere";

// A temporary folder whose private folders other users could write is refused, saying so, what
// the file system does and what to do instead, and the installation leaves nothing behind: FAT
// mounted for every user (umask=000: every folder 0777, and no change of it kept) as the
// temporary folder itself, and a mount that gives every folder made in the temporary folder (this
// user's, 0755) the mode 0777 and keeps no change of it (bindfs --chmod-deny
// --create-with-perms=a+rwx).
TEST(NewOutputs, InstallationWhosePrivateFolderOthersCouldWriteIsRefused) {
  Scratch s("lumo-new-outputs");
  const std::string in = s.dir() + "/in";
  packProduct(in);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string setup = in + "/setup";
  std::string said;
  for (const bool fat : {true, false}) {
    SCOPED_TRACE(fat ? "FAT mounted with umask=000" : "a mount that gives new folders 0777");
    const std::string sandbox = s.dir() + (fat ? "/fat" : "/given"), temp = sandbox + "/c/Temp";
    ASSERT_EQ(systemWithin("mkdir -p " + shellWord(sandbox + "/c/Program Files/Lumo Sample") + " " + shellWord(temp) +
                           " " + shellWord(sandbox + "/below")),
              0);
    ASSERT_EQ(rmdir(temp.c_str()), 0);
    const FuseMount mount = fat ? FuseMount(sandbox + "/fat.img", temp, FuseKind::kFat, 000)
                                : FuseMount(sandbox + "/below", temp, FuseKind::kChmodDenyMadeOpenToAll);
    if (!mount.mounted()) GTEST_SKIP() << mount.missing();
    Tool reg{"lumo-reg", binDir() + "/lumo-reg", {}, {"LUMO_WIN32_ROOT=" + sandbox}, "", 0};
    ASSERT_EQ(runTool(reg, {"set", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "sz",
                            "C:\\Program Files"}, &said), 0) << said;
    std::string registry, registryAfter;
    runTool(reg, {"dump"}, &registry);
    const auto before = contents(sandbox + "/c", false);
    Tool install{"setupkit", setup, {}, {"LUMO_WIN32_ROOT=" + sandbox}, "", 0};
    EXPECT_EQ(runTool(install, {"-gui=0", "-quiet=1"}, &said), 1) << said;
    const std::string why = (fat ? "the folder " : "the folder made in ") + temp + kModeGivenWords;
    EXPECT_NE(said.find("FAILED to make the installation's temporary files: no private folder can be made in the "
                        "temporary folder: " + why + "\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(contents(sandbox + "/c", false), before);
    runTool(reg, {"dump"}, &registryAfter);
    EXPECT_EQ(registryAfter, registry);
  }
}

// With the sandbox on FAT mounted for every user (umask=000: every file and folder 0777, and no
// change of it kept), or its drive C: alone there, no folder on that mount would do: each refusal
// says what the file system does and what to do, as the temporary folder's does. lumo-reg and
// setupkit's check of the rights refuse the registry folder (lumo-reg leaves none it made, setupkit
// says nothing of rights, which are not what is missing); the installation refuses the folder of
// its records without asking for another folder, quiet or not, and changes nothing.
TEST(NewOutputs, ASandboxOnFatMountedForEveryUserIsRefusedSayingWhatToDo) {
  Scratch s("lumo-new-outputs");
  const std::string in = s.dir() + "/in";
  packProduct(in);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string setup = in + "/setup";
  std::string said;
  const std::vector<std::string> programFolder = {"set", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                                  "ProgramFilesDir", "sz", "C:\\Program Files"};

  // The whole sandbox.
  const std::string sandbox = s.dir() + "/fat", registry = sandbox + "/registry";
  {
    FuseMount mount(s.dir() + "/fat.img", sandbox, FuseKind::kFat, 000);
    if (!mount.mounted()) GTEST_SKIP() << mount.missing();
    Tool reg{"lumo-reg", binDir() + "/lumo-reg", {}, {"LUMO_WIN32_ROOT=" + sandbox}, "", 0};
    // The registry folder the refused change made is not left behind.
    const auto untouched = contents(sandbox, false);
    EXPECT_EQ(runTool(reg, programFolder, &said), 1) << said;
    EXPECT_EQ(said, "lumo-reg: setting the value failed: the registry folder " + registry + kModeGivenWords +
                        "; it is left as it is\n");
    // (Its journal of system calls aside.)
    auto after = contents(sandbox, false);
    after.erase("/journal.log");
    EXPECT_EQ(after, untouched);
    // A registry folder there (put there by hand): no rights are missing, the mount is.
    ASSERT_TRUE(mkdir(registry.c_str(), 0700) == 0 || errno == EEXIST) << registry;
    const auto before = contents(sandbox, false);
    Tool install{"setupkit", setup, {}, {"LUMO_WIN32_ROOT=" + sandbox}, "", 0};
    const std::string journal = sandbox + "/journal.log";
    unlink(journal.c_str());
    EXPECT_EQ(runTool(install, {"-gui=0", "-quiet=1"}, &said), 255) << said;
    EXPECT_NE(said.find("setupkit: the registry folder " + registry + kModeGivenWords + "\n"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("administrative"), std::string::npos) << said;
    const std::string box = fileText(journal);
    EXPECT_NE(box.find("[Tessary Software installer] The registry folder " + registry + kModeGivenWords + ". (16)"),
              std::string::npos)
        << box;
    EXPECT_EQ(box.find("Administrator"), std::string::npos) << box;
    after = contents(sandbox, false);
    after.erase("/journal.log");
    EXPECT_EQ(after, before);
  }

  // Its drive C: alone.
  const std::string own = s.dir() + "/own", drive = own + "/c";
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  FuseMount mount(s.dir() + "/c.img", drive, FuseKind::kFat, 000);
  if (!mount.mounted()) GTEST_SKIP() << mount.missing();
  Tool reg{"lumo-reg", binDir() + "/lumo-reg", {}, {"LUMO_WIN32_ROOT=" + own}, "", 0};
  ASSERT_EQ(runTool(reg, programFolder, &said), 0) << said;
  ASSERT_EQ(mkdir((drive + "/Program Files").c_str(), 0755), 0);
  std::string registered, registeredAfter;
  runTool(reg, {"dump"}, &registered);
  const auto before = contents(drive, false);
  // On the console, whose end of input keeps every default, and quiet, which asks nothing: the
  // refusal shows either way.
  Tool install{"setupkit", setup, {}, {"LUMO_WIN32_ROOT=" + own}, "", 0};
  const std::string refusal = "The installation's records cannot be kept in C:\\Program Files\\Lumo "
                              "Sample\\install.log: the folder C:" + std::string(kModeGivenWords) +
                              ".\nNothing was changed on your system.\n";
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "on the console");
    if (quiet)
      EXPECT_EQ(runTool(install, {"-gui=0", "-quiet=1"}, &said), 1) << said;
    else
      EXPECT_EQ(runTool(install, {"-gui=0"}, &said), 1) << said;
    EXPECT_NE(said.find(refusal + (quiet ? "Installation failed.\n" : "Press <Enter>")), std::string::npos)
        << said;
    EXPECT_EQ(said.find("Choose another folder"), std::string::npos) << said;
    EXPECT_EQ(contents(drive, false), before);
  }
  runTool(reg, {"dump"}, &registeredAfter);
  EXPECT_EQ(registeredAfter, registered);
}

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
        if (mkdir(folder.c_str(), 0700) != 0 || !setOwnerThroughFile(folder, uid_t(-1), c.group) ||
            !setModeThroughFile(folder, c.mode) || (!c.acl.empty() && setAccessAcl(folder, c.acl) != 0))
          return "the folder of " + std::string(c.what) + " cannot be made";
        writeText(victim, "victim");
        // The output's name in the shared folder, where the other user's link stands.
        std::vector<std::string> args = tool.args;
        const std::string output = folder + "/" + leafOf(tool.output);
        args.back() = output;
        if (!setModeThroughFile(victim, 0600) || symlink(victim.c_str(), output.c_str()) != 0 ||
            !setOwnerThroughFile(output, kOtherUser, kOtherUser))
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

// ---- runs killed outright

// The folder out made anew, and the tool's output written there by a run that ends well: *whole
// is its fingerprint.
void wholeOutputInANewFolder(const Tool& tool, const std::string& out, std::string* whole) {
  ASSERT_EQ(systemWithin("rm -rf " + shellWord(out)), 0);
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  std::string said;
  ASSERT_EQ(runTool(tool, tool.args, &said), tool.written) << said;
  *whole = fingerprint(fileText(tool.output));
}

// A run killed outright (SIGKILL, which no program can catch: kill -9, the out-of-memory killer)
// the moment its output is whole beside the target and about to take its place leaves that file
// there. The same run again removes it and writes the output whole; a link of that shape, and
// another user's file of that shape, stay (neither is what a run of this user left).
TEST(NewOutputs, WhatARunKilledOutrightLeftGoesWithTheNextRun) {
  Scratch s("lumo-killed-runs");
  const std::string in = s.dir() + "/in", out = s.dir() + "/out";
  makeInputs(in);
  if (HasFatalFailure()) return;
  const std::string victim = s.dir() + "/victim";
  writeText(victim, "the user's");
  for (const Tool& tool : tools(in, out)) {
    SCOPED_TRACE(tool.what);
    // The output whole, as a run that is not killed writes it; then a new output again, so that
    // the killed run's move of its file into place is one that asks not to replace (held).
    std::string whole, said;
    wholeOutputInANewFolder(tool, out, &whole);
    if (HasFatalFailure()) return;
    ASSERT_EQ(unlink(tool.output.c_str()), 0);
    std::vector<std::string> seen;
    const HeldRenamesRun killed =
        runHoldingRenames(tool.program, tool.args, tool.settings, false, nullptr, nullptr, [&](const std::string& to) {
          if (leafOf(to) != leafOf(tool.output)) return false;
          seen = filesBeside(tool.output);
          return true;
        });
    if (!killed.held) GTEST_SKIP() << "this kernel cannot hold system calls (no seccomp user notification)";
    ASSERT_TRUE(killed.killed) << killed.said;
    ASSERT_EQ(seen.size(), 1u) << ::testing::PrintToString(seen);
    EXPECT_EQ(filesBeside(tool.output), seen);
    EXPECT_EQ(fileText(tool.output), "") << "the killed run moved its file into place";

    const std::string folder = folderOf(tool.output), base = leafOf(tool.output);
    std::vector<std::string> staying = {base + ".~1-1"};
    ASSERT_EQ(symlink(victim.c_str(), (folder + "/" + staying[0]).c_str()), 0);
    if (geteuid() == 0) {
      staying.push_back(base + ".~2-2");
      writeText(folder + "/" + staying[1], "another user's");
      ASSERT_TRUE(setOwnerThroughFile(folder + "/" + staying[1], 65534, 65534));
    }
    EXPECT_EQ(runTool(tool, tool.args, &said), tool.written) << said;
    EXPECT_EQ(fingerprint(fileText(tool.output)), whole) << said;
    EXPECT_EQ(filesBeside(tool.output), staying);
    EXPECT_EQ(fileText(victim), "the user's");
    if (staying.size() > 1) {
      EXPECT_EQ(fileText(folder + "/" + staying[1]), "another user's");
    }
  }
}

// A file another run still writes beside the output stays while a run writes that output: one
// the test holds, locked as a run holds it (named after a process that runs nowhere here: the
// lock, not the name, tells that its run goes on); and a real run's, held at the moment it moves
// its whole file into place while another run writes the same output from start to end. Both
// runs end well and the output is whole. (The registry's runs write in turn, under its lock.)
TEST(NewOutputs, AFileAnotherRunStillWritesBesideTheOutputStays) {
  Scratch s("lumo-runs-at-once");
  const std::string in = s.dir() + "/in", out = s.dir() + "/out";
  makeInputs(in);
  if (HasFatalFailure()) return;
  for (const Tool& tool : tools(in, out)) {
    SCOPED_TRACE(tool.what);
    std::string whole, said;
    wholeOutputInANewFolder(tool, out, &whole);
    if (HasFatalFailure()) return;
    const std::string theirs = tool.output + ".~99999999-1";
    const int held = open(theirs.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0) << theirs;
    ASSERT_EQ(write(held, "half", 4), 4);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(runTool(tool, tool.args, &said), tool.written) << said;
    EXPECT_EQ(fingerprint(fileText(tool.output)), whole) << said;
    EXPECT_EQ(filesBeside(tool.output), std::vector<std::string>{leafOf(theirs)});
    EXPECT_EQ(fileText(theirs), "half");

    if (!tool.writesInTurn) {
      ASSERT_EQ(unlink(tool.output.c_str()), 0);
      int second = -1;
      std::vector<std::string> during;
      const HeldRenamesRun first =
          runHoldingRenames(tool.program, tool.args, tool.settings, false, [&](const std::string& to, const HeldRename&) {
            if (second >= 0 || leafOf(to) != leafOf(tool.output)) return;
            second = runTool(tool, tool.args, &said);
            during = filesBeside(tool.output);
          });
      if (!first.held) GTEST_SKIP() << "this kernel cannot hold system calls (no seccomp user notification)";
      EXPECT_EQ(second, tool.written) << said;
      EXPECT_EQ(during.size(), 2u) << "the first run's file and the held one: " << ::testing::PrintToString(during);
      EXPECT_EQ(first.exitCode, tool.written) << first.said;
      EXPECT_EQ(fingerprint(fileText(tool.output)), whole) << first.said;
      EXPECT_EQ(filesBeside(tool.output), std::vector<std::string>{leafOf(theirs)});
    }
    close(held);
  }
}
