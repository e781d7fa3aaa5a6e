// What a user is told where a tool cannot do what was asked, as a first run meets it (a sandbox
// not set up yet, a machine without /proc, a full disk, a scene whose plug-in was not given, a
// command line cut short): the tool's own words and exit code, with why beside them and, where
// the user can act, what to do. Run as the user runs them: the built programs and the sample
// scripts, each case in a set-up of its own.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/tests/failing_calls.h"
#include "base/tests/folder_entries.h"
#include "base/tests/ordinary_user.h"
#include "base/tests/watchdog.h"
#include "tests/built_tools.h"

namespace {

std::string sourceDir() { return folderSetting("LUMO_SOURCE_DIR", LUMO_TEST_SOURCE_DIR); }

// The first line of what a program said, past the lines of a sanitizer's runtime ("==<pid>==...":
// the runtime of a sanitized build warns where it cannot read /proc).
std::string firstLine(const std::string& text) {
  size_t at = 0;
  while (text.compare(at, 2, "==") == 0 && text.find('\n', at) != std::string::npos) at = text.find('\n', at) + 1;
  return text.substr(at, text.find('\n', at) - at);
}

// The AddressSanitizer options of a sanitized build's run without /proc: its leak check, which
// reads the threads there, is left out (elsewhere the setting is ignored). The runtime reads its
// options from /proc/self/environ, before the program's own code runs: where /proc is covered,
// the child gives it that file (sanitizerSeesItsOptions).
std::string withoutLeakCheck() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0";
}

// What a case's child process is given before the program starts.
enum class SetUp {
  kNone,
  kOrdinaryUser,  // runs as user 65534
  kNoProc,        // in a mount namespace of its own, where an empty file system covers /proc
  kFullDisk,      // in a mount namespace of its own, where `full` is a file system of 64 KiB
  kAclUnread,     // every read of an extended attribute (an ACL) fails with EIO (a seccomp filter)
};

// One line a program says: the first line of the stream it is on.
struct Case {
  std::string what;
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> settings;  // NAME=VALUE added to the environment
  SetUp setUp;
  int stream;  // STDOUT_FILENO or STDERR_FILENO
  std::string line;
  int code;
};

// The exit code of a child whose set-up the machine refused (no mount namespaces, or no right to
// mount): the case is skipped, saying so.
constexpr int kSetUpRefused = 123;

// In the child, before the program starts: false where the machine refuses the set-up.
bool setUpChild(SetUp setUp, const std::string& full) {
  auto ownMounts = [] {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  };
  switch (setUp) {
    case SetUp::kNone: return true;
    case SetUp::kOrdinaryUser: return becomeOrdinaryUser();
    case SetUp::kNoProc: return ownMounts() && mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") == 0;
    case SetUp::kFullDisk: return ownMounts() && mount("none", full.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    case SetUp::kAclUnread:
      return failSystemCalls({SYS_getxattr, SYS_lgetxattr, SYS_fgetxattr, 464 /* getxattrat */}, EIO);
  }
  return false;
}

// In the child of a sanitized build's run (ASAN_OPTIONS set) whose /proc is covered by an empty
// file system: the runtime's one file there, /proc/self/environ, holding the environment the
// program is started with, so that it reads its options; the program finds nothing else of /proc.
void sanitizerSeesItsOptions() {
  if (!std::getenv("ASAN_OPTIONS") || mkdir("/proc/self", 0755) != 0) return;
  const int fd = open("/proc/self/environ", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
  if (fd < 0) return;
  for (char** e = environ; *e; ++e) (void)!write(fd, *e, std::strlen(*e) + 1);
  close(fd);
}

struct Ran {
  int code = -1;  // -1: it did not exit (within the watchdog's limit)
  std::string out, err;
};

// Runs a case's program, its output and error streams into files of the folder dir.
Ran run(const Case& c, const std::string& dir, const std::string& full) {
  const std::string out = dir + "/said.out", err = dir + "/said.err";
  const pid_t child = fork();
  if (child == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (o < 0 || e < 0 || in < 0 || dup2(o, STDOUT_FILENO) < 0 || dup2(e, STDERR_FILENO) < 0 ||
        dup2(in, STDIN_FILENO) < 0)
      _exit(120);
    if (!setUpChild(c.setUp, full)) _exit(kSetUpRefused);
    for (const std::string& s : c.settings) putenv(const_cast<char*>(s.c_str()));
    if (c.setUp == SetUp::kNoProc) sanitizerSeesItsOptions();
    std::vector<char*> argv{const_cast<char*>(c.program.c_str())};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(c.program.c_str(), argv.data());
    _exit(121);
  }
  Ran r;
  int status = 0;
  if (child > 0 && endedWithin(child, &status) && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.out = fileText(out);
  r.err = fileText(err);
  return r;
}

// A word for a POSIX shell, in single quotes where it holds anything but letters, digits and
// "/._-".
std::string shellQuoted(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-") ==
                           std::string::npos)
    return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The sandbox's key that names the program folder, as lumo-reg and the messages spell it.
const char kKey[] = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// The line setupkit says where the sandbox's registry names no program folder (the value
// missing, or empty): the command that sets it is the real one, for that sandbox.
std::string noProgramFolder(const std::string& sandbox, const char* value) {
  return std::string("setupkit: this program requires administrative privileges (the registry names no program "
                     "folder: ") +
         kKey + " has " + value + " ProgramFilesDir; set it with LUMO_WIN32_ROOT=" + shellQuoted(sandbox) + " lumo-reg set '" +
         kKey + "' ProgramFilesDir sz 'C:\\Program Files' and make sure the folder " + sandbox +
         "/c/Program Files exists)";
}

// Sets the sandbox's program folder as a user does (lumo-reg), to value.
void setProgramFolder(const std::string& sandbox, const std::string& value) {
  ASSERT_EQ(systemWithin("LUMO_WIN32_ROOT='" + sandbox + "' '" + binDir() + "/lumo-reg' set '" + kKey +
                         "' ProgramFilesDir sz '" + value + "' >/dev/null"),
            0);
}

// The sample product (setupkit its uninstaller), packed into an installer at setup.
void packProduct(const std::string& dir, const std::string& setup) {
  ASSERT_EQ(systemWithin("sh '" + sourceDir() + "/scripts/sample-product.sh' '" + dir + "/product' '" + binDir() +
                         "/setupkit' >/dev/null"),
            0);
  ASSERT_EQ(systemWithin("'" + binDir() + "/setupkit-pack' '" + dir + "/product/install.xml' '" + dir +
                         "/product' '" + setup + "'"),
            0);
}

}  // namespace

// Each line a first run meets, where the old one named no reason or no argument: setupkit in a
// sandbox whose registry names no program folder (for root and another user alike: it is no
// matter of rights) and where /proc is not mounted; setupkit-pack on a full disk; lumohost on a
// scene whose class no plug-in given provides; irradview with an argument it does not know or
// one cut short; each sample script run without its arguments.
TEST(FirstRun, EachLineSaysWhy) {
  Scratch s("lumo-first-run");
  const std::string dir = s.dir(), bin = binDir();
  const std::string setup = dir + "/setup";
  packProduct(dir, setup);

  const std::string fresh = dir + "/fresh", empty = dir + "/empty", ready = dir + "/ready";
  setProgramFolder(empty, "");
  ASSERT_EQ(systemWithin("mkdir -p '" + ready + "/c/Program Files'"), 0);
  setProgramFolder(ready, "C:\\Program Files");

  // A program of a few bytes with its marker, and a product larger than the full disk's room.
  const std::string stub = dir + "/stub", big = dir + "/big", full = dir + "/full";
  writeText(stub, "program " + std::string("_BINARYIMAGEOFFSET_", 20) + " end");
  ASSERT_EQ(mkdir(big.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
  ASSERT_EQ(systemWithin("head -c 262144 /dev/urandom >'" + big + "/a.bin'"), 0);
  writeText(big + "/install.xml",
        "<TessaryGroupInstallation><ProductDesc></ProductDesc><FileSet Name=\"S\"><FN Dest=\"[D]\">a.bin</FN>"
        "</FileSet><Dialogs><Welcome><Text>Welcome</Text></Welcome></Dialogs><DefValues></DefValues>"
        "</TessaryGroupInstallation>");

  const std::string scene = dir + "/ball.scene";
  ASSERT_EQ(systemWithin("'" + bin + "/lumohost' sample-scene furball -o '" + scene + "' '" + pluginDir() +
                         "/lumofur2009.so' >/dev/null"),
            0);
  const std::string unknownFur = "lumohost: cannot load " + scene +
                                 ": unknown class super class 0x10, class (0x527763C6, 0x26B35193): no plug-in "
                                 "given provides it";

  std::vector<Case> cases = {
      {"setupkit in a new sandbox", setup, {"-gui=0"}, {"LUMO_WIN32_ROOT=" + fresh}, SetUp::kNone, STDERR_FILENO,
       noProgramFolder(fresh, "no value"), 255},
      {"setupkit in a new sandbox, as another user", setup, {"-gui=0"}, {"LUMO_WIN32_ROOT=" + fresh},
       SetUp::kOrdinaryUser, STDERR_FILENO, noProgramFolder(fresh, "no value"), 255},
      {"setupkit where the program folder is empty", setup, {"-gui=0"}, {"LUMO_WIN32_ROOT=" + empty}, SetUp::kNone,
       STDERR_FILENO, noProgramFolder(empty, "an empty value"), 255},
      {"setupkit -bin= naming no file", setup, {"-gui=0", "-bin=" + dir + "/no archive.bin"},
       {"LUMO_WIN32_ROOT=" + ready}, SetUp::kNone, STDERR_FILENO,
       "setupkit: cannot read the installation archive \"" + dir + "/no archive.bin\": the file does not exist (-2)", 1},
      {"setupkit -configFile= naming no file", setup, {"-gui=0", "-configFile=C:\\no defaults.xml"},
       {"LUMO_WIN32_ROOT=" + ready}, SetUp::kNone, STDOUT_FILENO,
       "Configuration file not found. Installation cannot continue. (\"" + ready + "/c/no defaults.xml\")", 1},
      {"setupkit without /proc", setup, {"-gui=0"}, {"LUMO_WIN32_ROOT=" + ready, withoutLeakCheck()}, SetUp::kNoProc,
       STDERR_FILENO,
       "setupkit: cannot read the installation archive: the program cannot find its own file: /proc is not mounted "
       "(-1)",
       1},
      {"setupkit-pack on a full disk", bin + "/setupkit-pack", {"-stub", stub, big + "/install.xml", big, full + "/setup"},
       {}, SetUp::kFullDisk, STDERR_FILENO, "setupkit-pack: cannot write '" + full + "/setup': no space left on device",
       1},
      {"lumohost view without the scene's plug-in", bin + "/lumohost", {"view", scene, dir + "/ball.png"}, {},
       SetUp::kNone, STDERR_FILENO, unknownFur, 2},
      {"lumohost render with another plug-in", bin + "/lumohost",
       {"render", "-o", dir + "/ball.png", scene, pluginDir() + "/lumosky2009.so"}, {}, SetUp::kNone, STDERR_FILENO,
       unknownFur, 2},
      {"irradview -load without its file", bin + "/irradview", {"-nodisplay", "-load"}, {}, SetUp::kNone,
       STDERR_FILENO, "irradview: -load needs a file name", 1},
      {"irradview -save without its file", bin + "/irradview", {"-nodisplay", "-save"}, {}, SetUp::kNone,
       STDERR_FILENO, "irradview: -save needs a file name", 1},
      {"irradview with an unknown argument", bin + "/irradview", {"-nodisplay", "-bogus"}, {}, SetUp::kNone,
       STDERR_FILENO, "irradview: unknown argument '-bogus'", 1},
  };
  std::vector<std::string> scripts = folderEntries(sourceDir() + "/scripts/samples");
  std::sort(scripts.begin(), scripts.end());
  int sampleScripts = 0;
  for (const std::string& name : scripts) {
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".sh") != 0) continue;
    const std::string script = sourceDir() + "/scripts/samples/" + name;
    cases.push_back({name + " without arguments", "/bin/bash", {script}, {}, SetUp::kNone, STDERR_FILENO,
                     "usage: bash " + script + " <build dir> <sample dir>", 2});
    ++sampleScripts;
  }
  EXPECT_GT(sampleScripts, 0);

  std::vector<std::string> refused;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran r = run(c, dir, full);
    if (r.code == kSetUpRefused || r.code == kCannotBecomeOrdinaryUser) {
      refused.push_back(c.what);
      continue;
    }
    const std::string& said = c.stream == STDOUT_FILENO ? r.out : r.err;
    EXPECT_EQ(firstLine(said), c.line) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    EXPECT_EQ(r.code, c.code) << "stdout:\n" << r.out << "stderr:\n" << r.err;
  }
  if (!refused.empty()) {
    std::string list;
    for (const std::string& what : refused) list += (list.empty() ? "" : "; ") + what;
    GTEST_SKIP() << "this machine refuses the set-up of: " << list;
  }
}

// The command the line names sets the sandbox up: run as it is written (with lumo-reg on the
// PATH), and the folder it names made, the installer goes past its check and installs.
TEST(FirstRun, TheCommandSetupkitNamesSetsTheSandboxUp) {
  Scratch s("lumo-first-run");
  const std::string dir = s.dir(), setup = dir + "/setup", sandbox = dir + "/sandbox";
  packProduct(dir, setup);
  const Case c{"setupkit in a new sandbox", setup, {"-gui=0"}, {"LUMO_WIN32_ROOT=" + sandbox}, SetUp::kNone,
               STDERR_FILENO, "", 255};
  Ran r = run(c, dir, "");
  EXPECT_EQ(r.code, 255) << r.err;
  const std::string said = firstLine(r.err);
  ASSERT_EQ(said, noProgramFolder(sandbox, "no value"));
  const std::string with = "; set it with ", then = " and make sure the folder ";
  const size_t from = said.find(with) + with.size();
  const std::string command = said.substr(from, said.find(then) - from);
  ASSERT_EQ(systemWithin("PATH='" + binDir() + "':\"$PATH\" " + command + " >/dev/null"), 0) << command;
  ASSERT_EQ(systemWithin("mkdir -p '" + sandbox + "/c/Program Files'"), 0);
  r = run({"setupkit, set up", setup, {"-gui=0", "-quiet=1"}, {"LUMO_WIN32_ROOT=" + sandbox}, SetUp::kNone,
           STDERR_FILENO, "", 0},
          dir, "");
  EXPECT_EQ(r.code, 0) << "stdout:\n" << r.out << "stderr:\n" << r.err;
  EXPECT_EQ(r.err.find("administrative privileges"), std::string::npos) << r.err;
}

// Under that line setupkit prints the commands that set the sandbox up, each on a line of its own
// indented by four blanks: run as they are printed (sh -c, the tools' folder on the PATH), in a
// sandbox whose name holds a blank and a single quote, they set it up, and the installer installs.
TEST(FirstRun, TheLinesSetupkitPrintsSetTheSandboxUp) {
  Scratch s("lumo-first-run");
  const std::string dir = s.dir(), setup = dir + "/setup", sandbox = dir + "/Jo's sandbox";
  packProduct(dir, setup);
  Ran r = run({"setupkit in a new sandbox", setup, {"-gui=0"}, {"LUMO_WIN32_ROOT=" + sandbox}, SetUp::kNone,
               STDERR_FILENO, "", 255},
              dir, "");
  EXPECT_EQ(r.code, 255) << r.err;
  ASSERT_EQ(firstLine(r.err), noProgramFolder(sandbox, "no value"));
  std::vector<std::string> commands;
  for (size_t at = 0; at < r.err.size();) {
    const size_t end = std::min(r.err.find('\n', at), r.err.size());
    if (r.err.compare(at, 4, "    ") == 0) commands.push_back(r.err.substr(at + 4, end - at - 4));
    at = end + 1;
  }
  ASSERT_EQ(commands.size(), 2u) << r.err;
  for (const std::string& command : commands)
    EXPECT_EQ(systemWithin("PATH=" + shellQuoted(binDir()) + ":\"$PATH\" sh -c " + shellQuoted(command) + " >/dev/null"), 0)
        << command;
  r = run({"setupkit, set up", setup, {"-gui=0", "-quiet=1"}, {"LUMO_WIN32_ROOT=" + sandbox}, SetUp::kNone,
           STDERR_FILENO, "", 0},
          dir, "");
  EXPECT_EQ(r.code, 0) << "stdout:\n" << r.out << "stderr:\n" << r.err;
  EXPECT_EQ(r.err.find("administrative privileges"), std::string::npos) << r.err;
}

// A default sandbox open to its group, where that group is root's own alone (root:root 0775, as
// the creation mask 002 makes it), is root's: lumo-reg uses it where /proc is not mounted as well,
// its ACL read through the folder's descriptor. Where its ACL cannot be read at all, lumo-reg
// refuses it, saying so, not that others may write it.
TEST(FirstRun, ADefaultSandboxOfTheUsersOwnGroupWithoutProc) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a sandbox of root's group";
  // Root's group is root's alone here: no other account has it, its entries list no one else.
  bool alone = true;
  setpwent();
  while (const passwd* pw = getpwent())
    if (pw->pw_gid == 0 && pw->pw_uid != 0) alone = false;
  endpwent();
  setgrent();
  while (const group* gr = getgrent())
    for (char** m = gr->gr_gid == 0 ? gr->gr_mem : nullptr; m && *m; ++m)
      if (std::string(*m) != "root") alone = false;
  endgrent();
  if (!alone) GTEST_SKIP() << "root's group has other members on this machine";
  Scratch s("lumo-first-run");
  const std::string home = s.dir() + "/home", sandbox = home + "/.lumo-win32";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(sandbox.c_str(), 0700), 0);
  ASSERT_TRUE(setOwnerThroughFile(sandbox, 0, 0));
  ASSERT_TRUE(setModeThroughFile(sandbox, 0775));
  const std::string reg = binDir() + "/lumo-reg";
  const std::vector<std::string> set = {"set", "HKCU\\Software\\Lumo", "Path", "sz", "C:\\Lumo"};
  const std::vector<std::string> settings = {"HOME=" + home, "LUMO_WIN32_ROOT=", withoutLeakCheck()};
  const std::vector<Case> cases = {
      {"lumo-reg without /proc", reg, set, settings, SetUp::kNoProc, STDERR_FILENO, "", 0},
      {"lumo-reg where no ACL can be read", reg, set, settings, SetUp::kAclUnread, STDERR_FILENO,
       "lumo-reg: the permissions of the sandbox folder " + sandbox +
           " cannot be read (input/output error); set LUMO_WIN32_ROOT to a folder of your own",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran r = run(c, s.dir(), "");
    if (r.code == kSetUpRefused) GTEST_SKIP() << "this machine refuses the set-up of: " << c.what;
    EXPECT_EQ(firstLine(r.err), c.line) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    EXPECT_EQ(r.code, c.code) << "stdout:\n" << r.out << "stderr:\n" << r.err;
  }
  struct stat st;
  EXPECT_EQ(stat((sandbox + "/registry/HKCU.reg").c_str(), &st), 0) << "the value set without /proc is there";
}
