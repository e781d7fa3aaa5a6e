// The installer at the moments where another installation, or another user who may write a
// folder it works in, can step in: between the making of its temporary folder and its lock,
// between a look at a name and what is done with it. This program's flock(), open() and stat()
// are hooked (call_hooks.h), so that the other acts in exactly that moment.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "base/tests/arranged_names.h"
#include "base/tests/call_hooks.h"
#include "base/tests/folder_entries.h"
#include "base/tests/watchdog.h"
#include "installer/backup.h"
#include "installer/setupkit/setupkit.h"
#include "installer/system_installer.h"
#include "installer/tests/sandbox_util.h"
#include "installer/tests/test_util.h"
#include "platform/winsys/winsys.h"

namespace {

class InstallerRaces : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    ASSERT_TRUE(makeSetupMachine());
  }
  void TearDown() override {
    flockHook = nullptr;
    beforeOpen = nullptr;
    afterOpen = nullptr;
    afterStat = nullptr;
    SandboxTest::TearDown();
  }
};

// Runs step in a child process and gives its exit code; -1 when it was still running after 30 s
// (a wait that never ends: the watchdog's alarm ends the child), -2 when it did not run.
int inChild(const std::function<int()>& step) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(30);
    _exit(step());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? -1 : -3;
}

}  // namespace

// Another installation that looks for the folders of killed installations in the moment after
// this one made its temporary folder, before this one locks it, takes it for such a one (it
// holds nothing yet) and removes it. The installation leaves it to the other, without waiting
// for the other's lock, and makes another: its temporary files are made.
TEST_F(InstallerRaces, TemporaryFolderTakenBeforeItsLockIsLeftToTheOther) {
  bool stepped = false;
  flockHook = [&](int fd, int op) {
    if (!stepped && (op & LOCK_EX) && nameOf(fd).find("/lminstall-") != std::string::npos) {
      stepped = true;
      SystemInstaller other;
      RecordingUI ui;
      EXPECT_TRUE(other.rollBackInterrupted(&ui));
      struct stat st;
      EXPECT_TRUE(fstat(fd, &st) == 0 && st.st_nlink == 0) << "the other installation left the folder alone";
    }
    return kernelFlock(fd, op);
  };
  SystemInstaller engine;
  char name[512];
  const int made = engine.makeTempFileName(name, sizeof name);
  flockHook = nullptr;
  EXPECT_TRUE(stepped);
  ASSERT_EQ(made, 0);
  struct stat st;
  EXPECT_EQ(stat(sysPath(name).c_str(), &st), 0) << name;
  engine.releaseTempFiles();
}

// Where flock is emulated by byte-range locks (NFS), a running installation still holds its
// temporary folder and a killed one's is taken back: another installation that looks for the
// folders of killed installations leaves the one and removes the other; the running one's
// folder goes with its end.
TEST_F(InstallerRaces, FoldersHeldWhereFlockIsEmulatedByByteRangeLocks) {
  flockHook = byteRangeFlock;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SystemInstaller killed;
    char name[512];
    _exit(killed.makeTempFileName(name, sizeof name) == 0 ? 0 : 1);  // ends holding its folder
  }
  int status = 0;
  ASSERT_TRUE(endedWithin(child, &status));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  SystemInstaller running;
  char name[512];
  ASSERT_EQ(running.makeTempFileName(name, sizeof name), 0);
  const std::string temp = root + "/c/Temp", file = sysPath(name);
  const std::string folder = file.substr(0, file.rfind('/'));
  ASSERT_EQ(folderEntries(temp).size(), 2u);
  SystemInstaller other;
  RecordingUI ui;
  EXPECT_TRUE(other.rollBackInterrupted(&ui));
  EXPECT_EQ(folderEntries(temp), std::vector<std::string>{folder.substr(temp.size() + 1)});
  struct stat st;
  EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
  unlink(file.c_str());
  running.releaseTempFiles();
  flockHook = nullptr;
  EXPECT_EQ(folderEntries(temp), std::vector<std::string>{});
}

// The debug log is opened once and written through that descriptor: another user who puts a
// link at its name in the moment after the open (the file that was opened keeps a name of its
// own) does not get the log written through the link.
TEST_F(InstallerRaces, DebugLogIsWrittenThroughTheOneOpenNotALinkPutAtItsName) {
  const std::string log = root + "/c/setupkit.log.txt", opened = dir.file("opened"), victim = dir.file("victim");
  writeFile(victim, "keep");
  writeFile(dir.file("bad.bin"), "not an archive");
  int opens = 0;
  afterOpen = [&](const char* path, int fd, int) {
    // (Opened in its folder: the hook sees its name there.)
    if (fd < 0 || std::string(path) != "setupkit.log.txt" || opens++ > 0) return;
    EXPECT_EQ(link(log.c_str(), opened.c_str()), 0);
    EXPECT_EQ(unlink(log.c_str()), 0);
    EXPECT_EQ(symlink(victim.c_str(), log.c_str()), 0);
  };
  FILE* in = fopen("/dev/null", "r");
  FILE* out = fopen(dir.file("out").c_str(), "w");
  ASSERT_TRUE(in && out);
  const int rc = setupkitMain(("setupkit -gui=0 -debug=1 -bin=" + dir.file("bad.bin")).c_str(), in, out, out);
  afterOpen = nullptr;
  fclose(in);
  fclose(out);
  EXPECT_EQ(rc, 1) << readFile(dir.file("out"));
  EXPECT_EQ(opens, 1) << "the debug log's name was opened again";
  EXPECT_EQ(readFile(victim), "keep");
  EXPECT_NE(readFile(opened).find("Installation finished (res=-5)"), std::string::npos) << readFile(opened);
}

// The rights check's probe file in the program folder: Ctrl-C or SIGTERM in the moment it stands
// there (right after it is made) removes it, and a probe that a killed run left (no run holds
// it) is swept by the next run; the check answers as before.
TEST_F(InstallerRaces, RightsProbeGoesWithASignalOrWithTheNextRun) {
  const std::string programs = root + "/c/Program Files";
  auto probes = [&]() {
    std::vector<std::string> found;
    if (DIR* d = opendir(programs.c_str())) {
      while (dirent* e = readdir(d))
        if (strncmp(e->d_name, "lmprobe", 7) == 0) found.push_back(e->d_name);
      closedir(d);
    }
    return found;
  };
  writeFile(dir.file("bad.bin"), "not an archive");
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(30);
      afterOpen = [&](const char* path, int fd, int) {
        if (fd >= 0 && strncmp(path, "lmprobe", 7) == 0) raise(sig);
      };
      FILE* in = fopen("/dev/null", "r");
      FILE* out = fopen("/dev/null", "w");
      _exit(setupkitMain(("setupkit -gui=0 -bin=" + dir.file("bad.bin")).c_str(), in, out, out));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(probes(), std::vector<std::string>{});
  }
  // What a killed run left: its probe, unlocked, under the name a probe is made by.
  writeFile(programs + "/lmprobe.~999999999-12345", "");
  FILE* in = fopen("/dev/null", "r");
  FILE* out = fopen(dir.file("out").c_str(), "w");
  ASSERT_TRUE(in && out);
  EXPECT_EQ(setupkitMain(("setupkit -gui=0 -bin=" + dir.file("bad.bin")).c_str(), in, out, out), 1);
  fclose(in);
  fclose(out);
  EXPECT_EQ(readFile(dir.file("out")), "setupkit: cannot read the installation archive \"" + dir.file("bad.bin") +
                                          "\": it holds no installation archive (-5)\n");
  EXPECT_EQ(probes(), std::vector<std::string>{});
}

// Where drive C is a folder open to all (mode 1777), another user's file at the debug log's name
// is not taken: it keeps its contents, and the installation goes on without its debug log.
TEST_F(InstallerRaces, DebugLogIsNotAnotherUsersFileInAFolderOpenToAll) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const std::string log = root + "/c/setupkit.log.txt";
  ASSERT_EQ(chmod((root + "/c").c_str(), 01777), 0);
  writeFile(log, "their own");
  ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(log.c_str(), 0666), 0);
  writeFile(dir.file("bad.bin"), "not an archive");
  FILE* in = fopen("/dev/null", "r");
  FILE* out = fopen(dir.file("out").c_str(), "w");
  ASSERT_TRUE(in && out);
  const int rc = setupkitMain(("setupkit -gui=0 -debug=1 -bin=" + dir.file("bad.bin")).c_str(), in, out, out);
  fclose(in);
  fclose(out);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(readFile(dir.file("out")).find("setupkit: cannot open the debug log"), std::string::npos)
      << readFile(dir.file("out"));
  EXPECT_EQ(readFile(log), "their own");
}

// A regular file the installation finds at a name in a folder others may write is opened once,
// and what it then reads, backs up or takes for an empty backup is the file it looked at: a FIFO
// put at the name in the moment before the open (after the name was checked, before) is never
// waited for. At a file the installation overwrites, the FIFO is replaced as a new file is; at
// a shortcut's name, the shortcut fails as at any name that holds no file; at the backup's name
// (an empty backup, which the installation's backup would replace) the backup goes beside it.
TEST_F(InstallerRaces, FifoPutAtANameAfterItsCheckIsNeverWaitedFor) {
  writeFile(dir.file("a.bin"),
            oneFileProduct("<Shortcuts><Add Type=\"URL\" Dest=\"C:\\P\" Target=\"example.com\">a.url</Add></Shortcuts>"));
  const std::string folder = root + "/c/P";
  const struct {
    const char* what;
    std::string name;
    std::string line;  // a line of the installation's list
  } cases[] = {
      {"a file the installation overwrites", folder + "/e.txt", "Create C:\\P\\e.txt"},
      {"a shortcut's name", folder + "/a.url", "FAILED to back up C:\\P\\a.url: not a file"},
      {"the backup's name", folder + "/i.bak",
       "Kept C:\\P\\i.bak: it is not a backup of this installation; this installation's backup is C:\\P\\i-1.bak"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    removeTree(folder);
    mkdir(folder.c_str(), 0755);
    writeFile(folder + "/e.txt", "the user's own file");
    writeFile(folder + "/a.url", "the user's own shortcut");
    // A backup that holds nothing, as an earlier installation left it.
    writeFile(folder + "/i.bak", std::string(kBackupHeader, sizeof kBackupHeader) + std::string("\x01\x00\x00", 3));
    const std::string lines = dir.file("lines");
    const int rc = inChild([&]() {
      bool put = false;
      beforeOpen = [&](const char* path) {
        if (put || c.name.substr(c.name.rfind('/') + 1) != openedLeaf(path)) return;
        put = true;
        if (unlink(c.name.c_str()) != 0 || mkfifo(c.name.c_str(), 0644) != 0) _exit(5);
      };
      SystemInstaller engine;
      RecordingUI ui;
      if (engine.loadArchive(dir.file("a.bin").c_str(), 0, 0) != 0 || engine.run(&ui, nullptr) != 0) return 4;
      engine.showPage(0, &ui);
      engine.next(&ui);
      beforeOpen = nullptr;
      engine.releaseTempFiles();
      std::string text;
      for (const std::string& line : ui.list) text += line + "\n";
      writeFile(lines, text);
      return put ? 0 : 6;
    });
    if (rc != 0) {
      ADD_FAILURE() << (rc == -1 ? std::string("the installation waited for the FIFO's writer")
                                 : "the installation did not run: " + std::to_string(rc));
      continue;
    }
    const std::string list = readFile(lines);
    EXPECT_NE(list.find(c.line + "\n"), std::string::npos) << list;
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P");
  }
}

// A value the uninstallation puts back into an INI file goes into the file it read: a file that
// goes in the moment after its name was looked at (before its read) is missing, and no file is
// made for the value.
TEST_F(InstallerRaces, IniValueIsNotPutBackIntoAFileThatWentAfterItsCheck) {
  const std::string ini = root + "/c/Conf/app.ini";
  mkdir((root + "/c/Conf").c_str(), 0755);
  writeFile(ini, "[S]\r\nK=installed\r\n");
  bool removed = false;
  beforeOpen = [&](const char* path) {
    if (removed || openedLeaf(path) != "app.ini") return;
    removed = true;
    unlink(ini.c_str());
  };
  SystemInstaller engine;
  RecordingUI ui;
  const bool ok = engine.undoIniValue("REPLACE\tC:\\Conf\\app.ini\tS\tK\tbefore", &ui);
  beforeOpen = nullptr;
  EXPECT_TRUE(removed);
  EXPECT_TRUE(ok);
  struct stat st;
  EXPECT_NE(lstat(ini.c_str(), &st), 0) << readFile(ini);
  EXPECT_EQ(ui.list, std::vector<std::string>{"Missing [S]/K in C:\\Conf\\app.ini"});
}

// A file put at the backup's name while the installation runs (after the name was found free,
// or holding a backup of nothing, which the installation's backup may replace), also in the
// moment before the backup's move, is not the installation's to replace: it stays at its name,
// the records cannot move into place and the installation is undone.
class PutsAFileAtTheBackupsName : public SystemInstaller {
 public:
  std::string name;
  int registerUninstall() override {
    if (!name.empty()) writeFile(name, "the user's own notes");
    return SystemInstaller::registerUninstall();
  }
};

TEST_F(InstallerRaces, FilePutAtTheBackupsNameDuringTheInstallationStays) {
  writeFile(dir.file("a.bin"), oneFileProduct());
  const std::string folder = root + "/c/P", bak = folder + "/i.bak";
  const struct {
    const char* what;
    bool emptyBackupBefore;
    bool atTheMove;  // put there in the moment before the backup's move, else before the registration
  } cases[] = {{"nothing there before", false, false},
               {"a backup of nothing there before", true, false},
               {"nothing there before, put there at the move", false, true},
               {"a backup of nothing there before, put there at the move", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    removeTree(folder);
    mkdir(folder.c_str(), 0755);
    if (c.emptyBackupBefore)
      writeFile(bak, std::string(kBackupHeader, sizeof kBackupHeader) + std::string("\x01\x00\x00", 3));
    PutsAFileAtTheBackupsName engine;
    if (!c.atTheMove) engine.name = bak;
    bool put = false;
    if (c.atTheMove)
      // (Renamed in its folder: the hook sees its name there.)
      beforeRename = [&](const char*, const char* to) {
        if (put || std::string(to) != "i.bak") return;
        put = true;
        writeFile(bak, "the user's own notes");
      };
    RecordingUI ui;
    ui.answers = {1};  // undo
    installThroughEngine(&engine, &ui, dir.file("a.bin"));
    beforeRename = nullptr;
    engine.releaseTempFiles();
    const std::string list = ::testing::PrintToString(ui.list);
    EXPECT_EQ(put, c.atTheMove);
    EXPECT_EQ(engine.procedureErrors, 1) << list;
    EXPECT_EQ(readFile(bak), "the user's own notes") << list;
    EXPECT_NE(std::find(ui.list.begin(), ui.list.end(),
                        "FAILED to move the backup to C:\\P\\i.bak: a file this installation did not make is there now"),
              ui.list.end())
        << list;
    struct stat st;
    EXPECT_NE(lstat((folder + "/e.txt").c_str(), &st), 0) << list;
    if (HasFailure()) return;
  }
}

// An installation killed after its backup moved to its name, where a backup of nothing stood
// (set aside in its temporary folder), before its action log moved: the next installation
// takes it back, and what was set aside goes back to the backup's name only while that is free.
// A file put there in the moment before that move stays; the backup of nothing is dropped.
TEST_F(InstallerRaces, TakeBackPutsWhatStoodAtTheBackupsNameBackOnlyWhileItIsFree) {
  writeFile(dir.file("a.bin"), oneFileProduct());
  const std::string folder = root + "/c/P", bak = folder + "/i.bak", log = folder + "/i.log";
  mkdir(folder.c_str(), 0755);
  writeFile(bak, std::string(kBackupHeader, sizeof kBackupHeader) + std::string("\x01\x00\x00", 3));
  const int rc = inChild([&]() {
    // (Renamed in its folder: the hook sees its name there.)
    beforeRename = [&](const char*, const char* to) {
      if (std::string(to) == "i.log") _exit(0);
    };
    SystemInstaller engine;
    RecordingUI ui;
    if (engine.loadArchive(dir.file("a.bin").c_str(), 0, 0) != 0 || engine.run(&ui, nullptr) != 0) return 4;
    engine.showPage(0, &ui);
    engine.next(&ui);
    return 7;  // the action log did not move
  });
  ASSERT_EQ(rc, 0);
  bool put = false;
  beforeRename = [&](const char* from, const char* to) {
    if (put || std::string(to) != "i.bak" || std::string(from) != "lmiaside.tmp") return;
    put = true;
    writeFile(bak, "the user's own notes");
  };
  SystemInstaller other;
  RecordingUI ui;
  EXPECT_TRUE(other.rollBackInterrupted(&ui));
  beforeRename = nullptr;
  const std::string list = ::testing::PrintToString(ui.list);
  EXPECT_TRUE(put) << list;
  EXPECT_EQ(readFile(bak), "the user's own notes") << list;
  struct stat st;
  EXPECT_NE(lstat((folder + "/e.txt").c_str(), &st), 0) << list;
  EXPECT_EQ(folderEntries(root + "/c/Temp"), std::vector<std::string>{}) << list;
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P");
}

namespace {

// The Windows name of a host path on drive C of the sandbox.
std::string onDriveC(const std::string& root, const std::string& host) {
  std::string name = "C:" + host.substr(root.size() + 2);
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

// The list lines of an installation of a script's Installation and file sets, in this process,
// every question answered yes (an installation that failed is undone).
std::vector<std::string> installLines(const std::string& archive, const std::string& installation,
                                      const std::string& fileSets, int* errors) {
  const std::string script =
      "<TessaryGroupInstallation><Desc><ProductDesc><Fullname>P</Fullname></ProductDesc></Desc><DefValues>"
      "</DefValues><Installation>" + uninstallElement() + installation + "</Installation>" + fileSets +
      "<Dialogs><Welcome></Welcome><CopyProgress></CopyProgress><Finish></Finish></Dialogs></TessaryGroupInstallation>";
  writeFile(archive, buildArchive({input("install.xml", script), input("f", "installed")}));
  SystemInstaller engine;
  RecordingUI ui;
  ui.answers = {1};
  installThroughEngine(&engine, &ui, archive);
  engine.releaseTempFiles();
  *errors = engine.procedureErrors;
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P");
  return ui.list;
}

// An engine that takes back the records an action log names, with a backup named apart.
class TakesBack : public SystemInstaller {
 public:
  int takeBack(FILE* log, InstallerUI* ui, const char* backup) {
    uninstallLog = log;
    const int result = uninstall(ui, backup);
    uninstallLog = nullptr;
    return result;
  }
};

// The list lines of the uninstallation of an action log that names one overwritten file (a
// Windows name), its backup at C:\Temp\b.bak holding that file's old contents, unless another
// backup is named.
std::vector<std::string> restoreLines(const std::string& root, const std::string& name,
                                      const std::string& backup = "C:\\Temp\\b.bak") {
  {
    writeFile(root + "/c/Temp/old", "old contents");
    BackupFile b;
    b.create(root + "/c/Temp/b.bak");
    b.addFile(name.c_str(), root + "/c/Temp/old", 0);
    b.close();
  }
  writeFile(root + "/c/Temp/a.log", "NUMVARS\t0\r\nFILE\tOVER\t" + name + "\r\n");
  FILE* log = fopen((root + "/c/Temp/a.log").c_str(), "rb");
  if (!log) return {"no log"};
  TakesBack engine;
  RecordingUI ui;
  engine.takeBack(log, &ui, backup.c_str());
  fclose(log);
  for (const char* f : {"/c/Temp/old", "/c/Temp/b.bak", "/c/Temp/a.log"}) unlink((root + f).c_str());
  return ui.list;
}

}  // namespace

// setupkit over the names another user arranges (base/tests/arranged_names.h), laid on the
// sandbox's drive C. Writers: a product file, a shortcut, an INI value and the restore of an
// overwritten file, each at another user's link at its name, at a folder on its way, at a folder
// missing when its name was walked and linked right after, and in their folder holding their
// link, in a folder open to all: each is refused with a line that says why, and nothing is
// written where a link led. Readers: the archive, the action log an uninstall run reads, an INI
// file, a backup and an overwritten file compared at uninstallation, each a FIFO or made one
// right after the walk of its name: each run ends, with a message that says so.
TEST_F(InstallerRaces, InstallationOverTheNamesAnotherUserArranges) {
  const std::string drive = root + "/c";
  ArrangedNames names;
  ASSERT_TRUE(names.makeForReaders(drive));
  const std::string fifo = fileProblemText(kFileIsFifo);
  for (const ArrangedNames::Case& c : names.readerCases()) {
    const std::string name = onDriveC(root, c.name);
    const struct {
      const char* role;
      std::function<std::vector<std::string>()> run;
      std::string line;  // a line of its output
    } readers[] = {
        {"the archive",
         [&] {
           FILE* out = fopen(dir.file("out").c_str(), "w");
           FILE* in = fopen("/dev/null", "r");
           setupkitMain(("setupkit -gui=0 -bin=" + c.name).c_str(), in, out, out);
           fclose(in);
           fclose(out);
           return std::vector<std::string>{readFile(dir.file("out"))};
         },
         "setupkit: cannot read the installation archive \"" + c.name + "\": " + fifo + " (-2)\n"},
        {"the action log",
         [&] {
           FILE* out = fopen(dir.file("out").c_str(), "w");
           FILE* in = fopen("/dev/null", "r");
           setupkitMain(("setupkit -gui=0 -uninstallFile=\"" + name + "\" -uninstallApp=P").c_str(), in, out, out);
           fclose(in);
           fclose(out);
           return std::vector<std::string>{readFile(dir.file("out"))};
         },
         "setupkit: cannot read the action log: " + fifo + "\n"},
        {"an INI file",
         [&] {
           SystemInstaller engine;
           RecordingUI ui;
           std::string description;
           engine.setIniValue(name.c_str(), "S", "K", "v", 1, &description, &ui, 0, nullptr);
           return ui.list;
         },
         "FAILED to create [S]/K in " + name + ": " + fifo},
        {"a backup", [&] { return restoreLines(root, "C:\\P\\x.txt", name); },
         "FAILED to read the backup " + name + ": " + fifo},
        {"an overwritten file", [&] { return restoreLines(root, name); }, "Left " + name + ": " + fifo},
    };
    for (const auto& r : readers) {
      SCOPED_TRACE(c.what + " as " + r.role);
      names.arm(c);
      // In a child process, which an alarm ends should it wait for the FIFO's writer.
      const int rc = inChild([&] {
        std::string text;
        for (const std::string& line : r.run()) text += line + "\n";
        writeFile(dir.file("lines"), text);
        return 0;
      });
      ASSERT_EQ(rc, 0) << (rc == -1 ? "it waited for the FIFO's writer" : "it did not run");
      const std::string lines = readFile(dir.file("lines"));
      EXPECT_NE(lines.find(r.line), std::string::npos) << lines;
      // (The uninstall run removes the action log it was given, whatever stands there.)
      struct stat st;
      if (std::string(r.role) != "the action log") {
        ASSERT_EQ(lstat(c.name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the step after the walk did not run";
      }
      names.reset();
      if (lstat((drive + "/readers/fifo").c_str(), &st) != 0) {
        ASSERT_EQ(mkfifo((drive + "/readers/fifo").c_str(), 0600), 0);
      }
    }
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links and folders to another user";
  ASSERT_TRUE(names.makeForWriters(drive));
  const std::string refused = std::string(": refused, ") + fileProblemText(kFileOthersLink);
  for (const ArrangedNames::Case& c : names.writerCases("f.txt")) {
    const std::string name = onDriveC(root, c.name);
    const std::string dest = name.substr(0, name.rfind('\\')), leaf = name.substr(name.rfind('\\') + 1);
    const struct {
      const char* role;
      std::string installation, fileSets;  // an installation's script, or none for the restore
      std::string line;                    // the line that refuses it (only its start where empty)
    } writers[] = {
        {"a product file", "", "<FileSet Name=\"S\"><FN Dest=\"" + dest + "\" Alias=\"f\">" + leaf + "</FN></FileSet>",
         "FAILED to install " + name + refused},
        {"a shortcut",
         "<Shortcuts><Add Type=\"URL\" Dest=\"" + dest + "\" Target=\"example.com\">" + leaf + "</Add></Shortcuts>",
         "", "FAILED to create "},
        {"an INI value", "<IniFiles><Add FileName=\"" + name + "\" Section=\"S\" Key=\"K\">v</Add></IniFiles>", "",
         "FAILED to create [S]/K in " + name + refused},
        {"a restore", "", "", "FAILED to restore " + name + refused},
    };
    for (const auto& w : writers) {
      SCOPED_TRACE(c.what + " as " + w.role);
      names.arm(c);
      int errors = 0;
      const std::vector<std::string> lines =
          w.installation.empty() && w.fileSets.empty()
              ? restoreLines(root, name)
              : installLines(dir.file("a.bin"), w.installation, w.fileSets, &errors);
      const std::string list = ::testing::PrintToString(lines);
      // The refusal's line: whole, or (a shortcut refused at its name or at its folder) its start
      // and the reason.
      const bool said = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l == w.line || (w.line == "FAILED to create " && l.compare(0, w.line.size(), w.line) == 0 &&
                               l.size() > refused.size() && l.compare(l.size() - refused.size(), refused.size(), refused) == 0);
      });
      EXPECT_TRUE(said) << list;
      EXPECT_TRUE(names.stepped());
      EXPECT_TRUE(names.untouched()) << list;
      names.reset();
    }
  }
}

// The uninstall bootstrap has made its private folder in the temporary folder; right after its
// walk to the action log, that folder is renamed away and another one put at its name (another
// user's where the test may give it, holding their program at the copy's name and their log).
// The program that starts is the copy written through the descriptor of the folder that was
// made, in that folder, and their program never runs; their log, at the name the copy is told,
// is not one that an uninstall run reads.
TEST_F(InstallerRaces, UninstallBootstrapStartsTheCopyInTheFolderItMade) {
  const std::string temp = root + "/c/Temp", marker = dir.file("ran"), ours = dir.file("ours.sh");
  writeFile(temp + "/install.log", "C:\\P\\uninstall.xml\r\nC:\\P\\install.bak\r\nNUMVARS\t0\r\n");
  writeFile(ours, "#!/bin/sh\necho \"ours $(pwd -P)\" >> " + shellQuote(marker) + "\n");
  const bool asRoot = geteuid() == 0;
  std::string swapped;
  fileWayWalked = [&](const std::string& name) {
    if (!swapped.empty() || name.find("install.log") == std::string::npos) return;
    for (const std::string& entry : folderEntries(temp))
      if (entry.compare(0, 9, "lmuninst-") == 0) swapped = entry;
    if (swapped.empty()) return;
    const std::string at = temp + "/" + swapped;
    if (rename(at.c_str(), (temp + "/moved").c_str()) != 0 || mkdir(at.c_str(), 0755) != 0) return;
    writeFile(at + "/lumouninst.dll", "#!/bin/sh\necho theirs >> " + shellQuote(marker) + "\n");
    writeFile(at + "/lumouninst.log", "C:\\P\\uninstall.xml\r\nC:\\P\\theirs.bak\r\nNUMVARS\t0\r\n");
    chmod((at + "/lumouninst.dll").c_str(), 0755);
    if (asRoot)
      for (const char* f : {"", "/lumouninst.dll", "/lumouninst.log"}) (void)!chown((at + f).c_str(), 65534, 65534);
  };
  std::string why;
  const int rc = startUninstallCopyAndWait(ours, &why);
  fileWayWalked = nullptr;
  EXPECT_EQ(rc, 0) << why;
  ASSERT_FALSE(swapped.empty()) << "the folder was not swapped";
  char moved[PATH_MAX];
  ASSERT_NE(realpath((temp + "/moved").c_str(), moved), nullptr);
  EXPECT_EQ(readFile(marker), "ours " + std::string(moved) + "\n");
  EXPECT_EQ(readFile(temp + "/moved/lumouninst.log"), readFile(temp + "/install.log"));
  if (!asRoot) return;
  SystemInstaller run;
  EXPECT_NE(run.loadArchive((temp + "/" + swapped + "/lumouninst.log").c_str(), 0, 1), 0);
  EXPECT_NE(run.loadProblem().find("belongs to another user"), std::string::npos) << run.loadProblem();
}

// The copy of the uninstaller that starts is the one the bootstrap wrote: another program put at
// the copy's name in the private folder between the write and the start (in the moment before
// the copy is opened again to be started) is refused and never runs, and the folder goes.
TEST_F(InstallerRaces, UninstallBootstrapStartsOnlyTheCopyItWrote) {
  const std::string temp = root + "/c/Temp", marker = dir.file("ran"), ours = dir.file("ours.sh");
  writeFile(temp + "/install.log", "C:\\P\\uninstall.xml\r\nC:\\P\\install.bak\r\nNUMVARS\t0\r\n");
  writeFile(ours, "#!/bin/sh\necho ours >> " + shellQuote(marker) + "\n");
  int opens = 0;
  bool swapped = false;
  beforeOpen = [&](const char* path) {
    if (openedLeaf(path) != "lumouninst.dll" || ++opens != 2) return;
    for (const std::string& entry : folderEntries(temp)) {
      if (entry.compare(0, 9, "lmuninst-") != 0) continue;
      // (Made before the copy goes, so that it is another file, not one given the copy's inode.)
      const std::string at = temp + "/" + entry + "/lumouninst.dll", other = dir.file("theirs.sh");
      writeFile(other, "#!/bin/sh\necho theirs >> " + shellQuote(marker) + "\n");
      swapped = chmod(other.c_str(), 0700) == 0 && rename(other.c_str(), at.c_str()) == 0;
    }
  };
  std::string why;
  const int rc = startUninstallCopyAndWait(ours, &why);
  beforeOpen = nullptr;
  EXPECT_TRUE(swapped);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(why, "cannot open the uninstaller's copy");
  EXPECT_EQ(readFile(marker), "");
  EXPECT_EQ(sysJournalText().find("spawn"), std::string::npos) << sysJournalText();
  EXPECT_EQ(folderEntries(temp), std::vector<std::string>{"install.log"});
}

// A file the installation made and a shortcut it made: each name is walked by the mapping of
// its Windows name (when the action log's names are looked at, and at the removal), by the sweep
// of what a killed run left beside it, and once for the removal, whose look at what stands there
// and whose deletion go through that one walk: nothing put at the name between the two is what
// goes.
TEST_F(InstallerRaces, UninstallationDeletesWhatItsOneWalkFound) {
  mkdir((root + "/c/P").c_str(), 0755);
  const std::string made = root + "/c/P/made.txt", shortcut = root + "/c/P/s.lnk";
  writeFile(made, "made");
  writeFile(shortcut, "[LumoShellLink]\r\nTarget=C:\\P\\made.txt\r\n");
  writeFile(root + "/c/Temp/a.log", "NUMVARS\t0\r\nFILE\tCREATE\tC:\\P\\made.txt\r\nSHORTCUT\tCREATE\tC:\\P\\s.lnk\r\n");
  FILE* log = fopen((root + "/c/Temp/a.log").c_str(), "rb");
  ASSERT_NE(log, nullptr);
  std::map<std::string, int> walks;
  fileWayWalked = [&](const std::string& name) { walks[name]++; };
  TakesBack engine;
  RecordingUI ui;
  const int result = engine.takeBack(log, &ui, "C:\\Temp\\b.bak");
  fileWayWalked = nullptr;
  fclose(log);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ui.list, (std::vector<std::string>{"Delete C:\\P\\made.txt", "Remove  shortcut C:\\P\\s.lnk"}));
  EXPECT_EQ(walks[made], 4);
  EXPECT_EQ(walks[shortcut], 4);
  EXPECT_EQ(folderEntries(root + "/c/P"), std::vector<std::string>{});
}

// A move across file systems (a copy, then the removal of what was moved), over a file or to a
// free name: the folder of the file moved is swapped right after the walk of its name, another
// file put at the name. The file moved is the one the walk found; the other stays.
TEST_F(InstallerRaces, MoveAcrossFileSystemsMovesWhatItsWalkFound) {
  struct stat a, b;
  if (stat("/dev/shm", &b) != 0 || stat(root.c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs two file systems";
  const std::string shm = "/dev/shm/lumo-walk-" + std::to_string(getpid());
  const std::string folder = shm + "/d", from = folder + "/f", target = root + "/c/target";
  for (bool freeName : {false, true}) {
    SCOPED_TRACE(freeName ? "to a free name" : "over a file");
    removeTree(shm);
    ASSERT_EQ(mkdir(shm.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    writeFile(from, "the file walked");
    unlink(target.c_str());
    if (!freeName) writeFile(target, "old");
    bool swapped = false;
    fileWayWalked = [&](const std::string& name) {
      if (swapped || name != from) return;
      swapped = rename(folder.c_str(), (shm + "/moved").c_str()) == 0 && mkdir(folder.c_str(), 0700) == 0;
      writeFile(from, "put there after the walk");
    };
    SystemInstaller engine;
    const bool moved = freeName ? engine.moveFileToFreeName(from, target) : engine.moveFileOver(from, target);
    fileWayWalked = nullptr;
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(moved);
    EXPECT_EQ(readFile(target), "the file walked");
    EXPECT_EQ(readFile(from), "put there after the walk");
    EXPECT_EQ(folderEntries(shm + "/moved"), std::vector<std::string>{});
  }
  removeTree(shm);
  unlink(target.c_str());
}
