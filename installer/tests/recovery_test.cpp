// Recovery of the installer: whatever fails while a product is installed or uninstalled (a
// write, a rename, a registry write, a mode change, a full disk, a signal, a kill), nothing
// of the user's is lost. The machine is put back as it was, or the run says what it could
// not put back and keeps what is needed to finish.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <acl/libacl.h>
#include <sys/acl.h>

#include <cstdio>
#include <functional>
#include <thread>
#include <map>

#include "base/tests/access_acl.h"
#include "base/tests/folder_entries.h"
#include "base/tests/ordinary_user.h"
#include "base/tests/run_holding_file.h"
#include "base/tests/test_accounts.h"
#include "base/tests/watchdog.h"
#include "installer/console_ui.h"
#include "installer/setupkit/setupkit.h"
#include "installer/system_installer.h"
#include "installer/tests/sandbox_util.h"
#include "installer/tests/test_util.h"
#include "platform/winsys/tests/registry_lock_holder.h"
#include "platform/winsys/winsys.h"

namespace {

const std::string kDir = "C:\\Program Files\\Lumo Sample\\";
const std::string kMenu = "C:\\ProgramData\\Start Menu\\Programs\\Lumo Sample\\";

const char* faultName(SysFault kind) {
  static const char* const names[] = {"write",  "rename",      "registry write", "process start",
                                      "delete", "mode change", "folder removal"};
  return names[static_cast<int>(kind)];
}

// A console output that ends the process with a signal once it has printed a number of lines
// (the line that tells of a step is printed once the step is done); what it printed up to
// then goes to a file descriptor.
struct LineKiller {
  int linesLeft;
  int signal;
  int fd;
};

ssize_t killerWrite(void* cookie, const char* data, size_t size) {
  LineKiller* k = static_cast<LineKiller*>(cookie);
  for (size_t i = 0; i < size; i++) {
    if (data[i] != '\n' || --k->linesLeft != 0) continue;
    if (write(k->fd, data, i + 1) != static_cast<ssize_t>(i + 1)) _exit(4);
    raise(k->signal);
  }
  if (write(k->fd, data, size) != static_cast<ssize_t>(size)) _exit(4);
  return static_cast<ssize_t>(size);
}

FILE* killingOutput(LineKiller* killer) {
  cookie_io_functions_t io = {nullptr, killerWrite, nullptr, nullptr};
  FILE* f = fopencookie(killer, "w", io);
  if (f) setvbuf(f, nullptr, _IOLBF, 0);
  return f;
}

// The engine of an installation whose writes raise a signal: the nth write of the process
// from now raises it (the write itself goes on).
std::atomic<int> writesUntilSignal{0};
std::atomic<int> writeSignal{0};

BOOL signallingWrite(HANDLE file, LPCVOID buf, DWORD n, LPDWORD done) {
  if (writesUntilSignal.load() > 0 && --writesUntilSignal == 0) raise(writeSignal.load());
  return sysWriteFile(file, buf, n, done);
}

// The same for moves (a file written beside its target renamed over it, the action log and
// the backup moved to their final names): the nth move from now raises the signal before it
// (the move does not happen) or after it.
std::atomic<int> movesUntilSignal{0};
std::atomic<bool> signalAfterMove{false};

class SignalAtWrite : public SystemInstaller {
 public:
  FileWriteFn fileWriter() override { return signallingWrite; }
  bool moveFileOver(const std::string& from, const std::string& to) override {
    return signalling([&] { return SystemInstaller::moveFileOver(from, to); });
  }
  bool moveFileToFreeName(const std::string& from, const std::string& to) override {
    return signalling([&] { return SystemInstaller::moveFileToFreeName(from, to); });
  }
  bool renameInFolder(int folder, const std::string& from, const std::string& to) override {
    return signalling([&] { return SystemInstaller::renameInFolder(folder, from, to); });
  }

 private:
  bool signalling(const std::function<bool()>& move) {
    const bool now = movesUntilSignal.load() > 0 && --movesUntilSignal == 0;
    if (now && !signalAfterMove.load()) raise(writeSignal.load());
    const bool moved = move();
    if (now && signalAfterMove.load()) raise(writeSignal.load());
    return moved;
  }
};

// The engine of an installation during which a link to another file is put where a file of
// the installation stands for a moment: at the file written beside an overwritten target (swapped
// at the first write into it), or at a new program once it stands at its name.
std::string swapBeside, swapAtProgram, swapVictim;

BOOL swappingWrite(HANDLE file, LPCVOID buf, DWORD n, LPDWORD done) {
  if (!swapBeside.empty()) {
    const size_t slash = swapBeside.rfind('/');
    const std::string folder = swapBeside.substr(0, slash), prefix = swapBeside.substr(slash + 1) + ".~";
    for (const std::string& name : folderEntries(folder))
      if (name.compare(0, prefix.size(), prefix) == 0) {
        const std::string at = folder + "/" + name;
        if (unlink(at.c_str()) != 0 || symlink(swapVictim.c_str(), at.c_str()) != 0) _exit(6);
        swapBeside.clear();
        break;
      }
  }
  return sysWriteFile(file, buf, n, done);
}

class LinkSwapped : public SystemInstaller {
 public:
  FileWriteFn fileWriter() override { return swappingWrite; }
  // A new file is renamed to its name in the folder its walk reached.
  bool renameInFolder(int folder, const std::string& from, const std::string& to) override {
    const bool moved = SystemInstaller::renameInFolder(folder, from, to);
    if (moved && !swapAtProgram.empty() && nameInFolder(folder, to) == swapAtProgram) {
      if (unlink(swapAtProgram.c_str()) != 0 || symlink(swapVictim.c_str(), swapAtProgram.c_str()) != 0) _exit(6);
      swapAtProgram.clear();
    }
    return moved;
  }
};

class Recovery : public ProductMachineTest {
 protected:
  // The sample product with setupkit as its uninstaller, which also adds its folder to PATH
  // and sets a variable of its own, packed into dir/setup. False, with a failure that says
  // which step failed, when it cannot be: the tests fail then.
  bool pack(bool environment = true) {
    if (!requireBinDir()) return false;
    const std::string src = dir.file("src");
    // setupkit without its symbols, as installer and as the product's uninstaller: the
    // runs copy it many times.
    const std::string setupkit = dir.file("setupkit");
    if (system(("cp " + shellQuote(binDir() + "/setupkit") + " " + shellQuote(setupkit)).c_str()) != 0) {
      ADD_FAILURE() << "cannot copy " << binDir() << "/setupkit";
      return false;
    }
    if (system(("strip " + shellQuote(setupkit) + " 2>/dev/null").c_str()) != 0) {
      // Without strip the program stays as it was built.
    }
    if (system(("sh " + shellQuote(sourceDir() + "/scripts/sample-product.sh") + " " + shellQuote(src) + " " +
                shellQuote(setupkit))
                   .c_str()) != 0) {
      ADD_FAILURE() << "scripts/sample-product.sh failed";
      return false;
    }
    if (environment) {
      std::string script = readFile(src + "/install.xml");
      size_t at = script.find("</TessaryGroupInstallation>");
      if (at == std::string::npos) {
        ADD_FAILURE() << "the sample product's script has no end:\n" << script;
        return false;
      }
      script.insert(at, "<Environment><Append VarName=\"PATH\" IsPath=\"1\">[INSTALLDIR]\\bin</Append>"
                        "<Replace VarName=\"LUMO_SAMPLE\">[INSTALLDIR]</Replace></Environment>\n");
      writeFile(src + "/install.xml", script);
    }
    product = readFile(src + "/bin/lumosample.dll");
    offset = static_cast<uint32_t>(readFile(setupkit).size());
    if (systemWithin(binDir() + "/setupkit-pack -stub " + shellQuote(setupkit) + " " + shellQuote(src + "/install.xml") +
                     " " + shellQuote(src) + " " + shellQuote(dir.file("setup"))) != 0) {
      ADD_FAILURE() << "setupkit-pack failed";
      return false;
    }
    return true;
  }

  // Files of the user's that the product overwrites: its program (mode 0750), its
  // documentation (installed with its references expanded), its library as a link to a file of
  // the user's elsewhere on the drive, and a start-menu shortcut. PATH names a folder already.
  void placeUserFiles() {
    const std::string folder = root + "/c/Program Files/Lumo Sample";
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/bin").c_str(), 0750);
    mkdir((folder + "/docs").c_str(), 0755);
    writeFile(folder + "/bin/lumosample.exe", "the user's own program");
    chmod((folder + "/bin/lumosample.exe").c_str(), 0750);
    writeFile(folder + "/docs/readme.txt", "the user's own notes");
    chmod((folder + "/docs/readme.txt").c_str(), 0644);
    mkdir((root + "/c/Data").c_str(), 0755);
    writeFile(root + "/c/Data/library.dll", "the user's own library");
    ASSERT_EQ(symlink("../../../Data/library.dll", (folder + "/bin/lumosample.dll").c_str()), 0);
    placeUserShortcut();
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kEnvironment, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
    const char path[] = "C:\\Windows";
    ASSERT_EQ(RegSetValueExA(key, "PATH", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path), sizeof path), 0);
    RegCloseKey(key);
  }
  void placeUserShortcut() {
    const std::string menu = root + "/c/ProgramData/Start Menu/Programs/Lumo Sample";
    ASSERT_EQ(system(("mkdir -p " + shellQuote(menu)).c_str()), 0);
    writeFile(menu + "/Lumo Sample.lnk", "the user's own shortcut");
    chmod((menu + "/Lumo Sample.lnk").c_str(), 0640);
  }

  bool exists(const std::string& windowsPath) {
    struct stat st;
    return lstat(sysPath(windowsPath.c_str()).c_str(), &st) == 0;
  }

  int run(const std::string& program, const std::string& args, std::string* out) {
    std::string cmd = program + " " + args + " < /dev/null > " + dir.file("stdout") + " 2>&1";
    int rc = systemWithin(cmd);
    *out = readFile(dir.file("stdout"));
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // setupkit installs the product in its own process, answering every question yes.
  int installQuietly(std::string* out) { return run(dir.file("setup"), "-gui=0 -quiet=1", out); }

  // The installation in this process through engine, on the console `to`, every question
  // answered as a quiet run answers it; atStart runs once the archive is loaded. False where the
  // archive cannot be loaded.
  bool runQuietly(SystemInstaller* engine, FILE* to, const std::function<void()>& atStart = nullptr) {
    engine->setGui(0);
    if (engine->loadArchive(dir.file("setup").c_str(), offset, 0) != 0) return false;
    ConsoleUI console(stdin, to);
    console.attach(engine);
    console.setQuiet(true);
    if (atStart) atStart();
    engine->run(&console, nullptr);
    return true;
  }

  // The installation in this process (the test's faults apply) through an engine of the
  // test's on the console (an earlier version's uninstaller runs there too), every question
  // answered yes. The engine's procedure result; the console's text.
  int installHere(SystemInstaller* engine, std::string* transcript) {
    FILE* sink = fopen(dir.file("console").c_str(), "w");
    const bool ran = runQuietly(engine, sink);
    fclose(sink);
    if (!ran) return -100;
    engine->releaseTempFiles();
    *transcript = readFile(dir.file("console"));
    return engine->procedureErrors ? 1 : engine->procedureResult;
  }
  int installHere(std::string* transcript) {
    SystemInstaller engine;
    return installHere(&engine, transcript);
  }

  // A fault of one kind at each of its points in turn: for n = 1, 2, ... step runs while the
  // nth call of that kind fails with the error, or, with kill, while that call ends the
  // process (step then runs in a child process; its result is -1 when it was killed, else 0
  // or 3 as it returned 0 or not). check(result, reached) then looks at what the step left:
  // reached tells whether the fault came; once it did not, the step ran past its last point
  // and the sweep ends after that check, as it does at the test's first failure. The number
  // of points the fault reached.
  int atEachPoint(SysFault kind, bool kill, DWORD error, const std::string& what, const std::function<int()>& step,
                  const std::function<void(int result, bool reached)>& check) {
    int points = 0;
    for (int n = 1;; n++) {
      SCOPED_TRACE(what + " " + std::to_string(n));
      int result = 0;
      bool reached = false;
      if (!kill) {
        if (!sysInjectFault(kind, n, error)) return ADD_FAILURE() << "no fault injection", points;
        result = step();
        reached = !sysFaultPending(kind);
        sysClearFaults();
      } else {
        const pid_t pid = fork();
        if (pid == 0) {
          if (!sysInjectKill(kind, n)) _exit(5);
          _exit(step() == 0 ? 0 : 3);
        }
        int status = 0;
        if (pid < 0 || !endedWithin(pid, &status)) return ADD_FAILURE() << "the step did not run", points;
        reached = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!reached && !WIFEXITED(status)) return ADD_FAILURE() << "the step ended by a signal", points;
        result = reached ? -1 : WEXITSTATUS(status);
      }
      check(result, reached);
      if (HasFailure() || !reached) return points;
      points++;
    }
  }

  // The machine after a run that did not finish, without what only the test left there.
  void dropTestLeftovers() {
    unlink((root + "/c/Temp/run.log").c_str());
    unlink((root + "/c/setupkit.log.txt").c_str());
  }

  // After an uninstall run that did not finish (it failed, or it was killed), which printed
  // out: either the product is still registered and its registered command finishes the job,
  // or it is not registered and nothing of it is left but files and folders the run named
  // (removed here, as the user would). The machine is then as it was before the installation.
  void expectRunCanBeFinished(const std::map<std::string, std::string>& before, const std::string& out) {
    if (registered()) {
      std::string again;
      ASSERT_EQ(uninstallAsRegistered(&again), 0) << out << "\n--- run again:\n" << again;
      EXPECT_FALSE(registered()) << again;
      EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out << "\n--- run again:\n" << again;
      return;
    }
    const auto now = snapshot();
    std::vector<std::string> left;
    for (const auto& e : now)
      if (!before.count(e.first)) left.push_back(e.first);
    for (const std::string& path : left) {
      // "/c/a/b" is C:\a\b.
      std::string windows = path;
      if (windows.size() > 2 && windows[0] == '/' && windows[2] == '/') {
        windows = std::string(1, static_cast<char>(toupper(windows[1]))) + ":" + windows.substr(2);
        for (char& c : windows)
          if (c == '/') c = '\\';
      }
      EXPECT_NE(out.find(windows + "\n"), std::string::npos) << "left and not named: " << windows << "\n" << out;
    }
    for (auto it = left.rbegin(); it != left.rend(); ++it) remove((root + *it).c_str());
    EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out;
  }

  std::string product;  // the product's library
  uint32_t offset = 0;  // of the archive in the packed setup
};

// Every file the installation overwrote comes back with the uninstallation: one whose
// references were expanded, one reached through a link of the user's (the link stays a link),
// and their modes.
TEST_F(Recovery, UninstallPutsBackEveryOverwrittenFile) {
  ASSERT_TRUE(pack());
  placeUserFiles();
  const auto before = snapshot();
  std::string out;
  ASSERT_EQ(installQuietly(&out), 0) << out;
  // The library is written through the link.
  struct stat st;
  ASSERT_EQ(lstat((root + "/c/Program Files/Lumo Sample/bin/lumosample.dll").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(readFile(root + "/c/Data/library.dll") == product);
  EXPECT_EQ(readFile(root + "/c/Program Files/Lumo Sample/docs/readme.txt"),
            "Lumo Sample, installed in C:\\Program Files\\Lumo Sample.\n");

  ASSERT_EQ(uninstallAsRegistered(&out), 0) << out;
  for (const std::string& file : {kDir + "docs\\readme.txt", kDir + "bin\\lumosample.dll", kDir + "bin\\lumosample.exe",
                                  kMenu + "Lumo Sample.lnk"})
    EXPECT_NE(out.find("Restore " + file + "\n"), std::string::npos) << file << "\n" << out;
  EXPECT_EQ(out.find("Left "), std::string::npos) << out;
  EXPECT_FALSE(registered());
  EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out;
}

// A file changed after the installation is left as the user changed it; the backup, the only
// copy of what the installation overwrote there, stays where the uninstallation says.
TEST_F(Recovery, BackupOfAFileNotRestoredIsKept) {
  ASSERT_TRUE(pack());
  placeUserShortcut();
  const auto before = snapshot();
  std::string out;
  ASSERT_EQ(installQuietly(&out), 0) << out;
  const std::string shortcut = root + "/c/ProgramData/Start Menu/Programs/Lumo Sample/Lumo Sample.lnk";
  writeFile(shortcut, "changed by the user after the installation");

  ASSERT_EQ(uninstallAsRegistered(&out), 0) << out;
  EXPECT_NE(out.find("Left " + kMenu + "Lumo Sample.lnk\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Kept the backup " + kDir + "install.bak"), std::string::npos) << out;
  EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
  EXPECT_FALSE(registered());
  std::string saved;
  EXPECT_TRUE(BackupFile::read(root + "/c/Program Files/Lumo Sample/install.bak",
                               [&](const std::string& name, uint64_t size, uint32_t, HANDLE h) {
                                 if (name != kMenu + "Lumo Sample.lnk") return;
                                 saved.resize(size);
                                 DWORD got = 0;
                                 ReadFile(h, &saved[0], static_cast<DWORD>(size), &got, nullptr);
                               }));
  EXPECT_EQ(saved, "the user's own shortcut");
  // Nothing else of the product stays: its folder holds the backup alone.
  EXPECT_EQ(snapshotDifferences(before, snapshot()),
            "changed /c/ProgramData/Start Menu/Programs/Lumo Sample/Lumo Sample.lnk\n"
            "new /c/Program Files/Lumo Sample\nnew /c/Program Files/Lumo Sample/install.bak\n")
      << out;
}

// A backup an earlier installation left in the product's folder (an uninstallation kept it
// for a file it could not restore, or an earlier version's uninstaller failed and the user
// went on) may be the only copy of files of the user's: the next installation leaves it where
// it is, says so, and keeps its own backup beside it, which its uninstallation removes again.
// A file of the user's at that name stays as well.
TEST_F(Recovery, EarlierBackupIsKeptByTheNextInstallation) {
  ASSERT_TRUE(pack(false));
  const std::string folder = root + "/c/Program Files/Lumo Sample";
  enum Earlier { KeptByUninstallation, UninstallerFailed, UsersFile };
  const struct {
    const char* what;
    Earlier earlier;
    const char* line;  // the start of the list line that tells of it
  } cases[] = {
      {"kept by an uninstallation", KeptByUninstallation,
       "Kept the backup C:\\Program Files\\Lumo Sample\\install.bak: it holds the old contents of files an earlier "
       "installation did not restore; "},
      {"left by an uninstaller that failed", UninstallerFailed,
       "Kept the backup C:\\Program Files\\Lumo Sample\\install.bak: it holds the old contents of files an earlier "
       "installation did not restore; "},
      {"a file of the user's", UsersFile,
       "Kept C:\\Program Files\\Lumo Sample\\install.bak: it is not a backup of this installation; "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    placeUserShortcut();
    std::string out;
    if (c.earlier == UsersFile) {
      mkdir(folder.c_str(), 0755);
      writeFile(folder + "/install.bak", "the user's own notes");
    } else {
      ASSERT_EQ(installQuietly(&out), 0) << out;
    }
    if (c.earlier == UninstallerFailed) {
      // The registered uninstaller cannot start: the next installation goes on without it.
      unlink((folder + "/setupkit.exe").c_str());
    } else if (c.earlier == KeptByUninstallation) {
      writeFile(root + "/c/ProgramData/Start Menu/Programs/Lumo Sample/Lumo Sample.lnk", "changed by the user");
      ASSERT_EQ(uninstallAsRegistered(&out), 0) << out;
      ASSERT_NE(out.find("Kept the backup " + kDir + "install.bak"), std::string::npos) << out;
    }
    const std::string earlier = readFile(folder + "/install.bak");
    if (c.earlier != UsersFile) {
      std::string saved;
      ASSERT_TRUE(BackupFile::read(folder + "/install.bak", [&](const std::string& name, uint64_t size, uint32_t,
                                                                HANDLE h) {
        if (name != kMenu + "Lumo Sample.lnk") return;
        saved.resize(size);
        DWORD got = 0;
        ReadFile(h, &saved[0], static_cast<DWORD>(size), &got, nullptr);
      }));
      ASSERT_EQ(saved, "the user's own shortcut");
    }

    ASSERT_EQ(installQuietly(&out), 0) << out;
    EXPECT_NE(out.find(c.line + std::string("this installation's backup is ") + kDir + "install-1.bak\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(readFile(folder + "/install.bak") == earlier);
    EXPECT_TRUE(exists(kDir + "install-1.bak"));
    ASSERT_EQ(uninstallAsRegistered(&out), 0) << out;
    EXPECT_TRUE(readFile(folder + "/install.bak") == earlier) << out;
    EXPECT_FALSE(exists(kDir + "install-1.bak")) << out;
    EXPECT_FALSE(registered());
    removeTree(folder);
    removeTree(root + "/c/ProgramData");
  }
}

// The registration stays until everything but the records of the installation is done, and
// the product's own copy of the uninstaller is the last file the run deletes: a run killed
// after any line it printed can be started again through the registration, or has left
// nothing but what it named.
TEST_F(Recovery, RegistrationAndUninstallerStayUntilTheRunHasFinished) {
  ASSERT_TRUE(pack());
  placeUserFiles();
  const auto before = snapshot();
  int lines = 0;
  for (int k = 1;; k++) {
    SCOPED_TRACE("killed after line " + std::to_string(k));
    std::string out;
    ASSERT_EQ(installQuietly(&out), 0) << out;
    const std::string printed = dir.file("printed");
    pid_t pid = fork();
    if (pid == 0) {
      LineKiller killer = {k, SIGKILL, open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
      uninstallRunHere(&out, killingOutput(&killer));
      _exit(0);
    }
    int status = 0;
    ASSERT_TRUE(endedWithin(pid, &status));
    dropTestLeftovers();
    if (WIFEXITED(status)) {
      // The run printed fewer lines: it finished.
      ASSERT_EQ(WEXITSTATUS(status), 0);
      lines = k - 1;
      EXPECT_FALSE(registered());
      EXPECT_EQ(snapshotDifferences(before, snapshot()), "");
      break;
    }
    // The uninstaller goes last of all.
    if (!exists(kDir + "setupkit.exe")) {
      EXPECT_FALSE(exists(kDir + "install.log"));
      EXPECT_FALSE(exists(kDir + "uninstall.xml"));
    }
    expectRunCanBeFinished(before, readFile(printed));
    if (HasFailure()) return;
    ASSERT_LT(k, 200);
  }
  EXPECT_GT(lines, 15);
}

// Runs body in a child process, watched: its result as the child's exit code, or -1 when it did
// not end within 60 s (the test has failed then) or was ended by a signal.
int inWatchedChild(const std::function<int()>& body) {
  int ended[2];
  if (pipe2(ended, O_CLOEXEC) != 0) return -1;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ended[0]);
    _exit(body() & 255);
  }
  close(ended[1]);
  std::string unused;
  const bool returned = pid > 0 && readToEnd(ended[0], &unused);
  close(ended[0]);
  if (pid > 0 && !returned) kill(pid, SIGKILL);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return returned && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A lock of the registry that another process holds (any user who may open the registry folder
// can take it) keeps no run of setupkit waiting for ever: a change waits for it no longer than its
// bound (20 ms here), then fails as a registry write that fails does, and the run goes its usual
// way. The installation fails at its first change of the registry and is undone: setupkit ends
// with 1, saying the installation failed, and the machine, registry included, is as it was. An
// uninstallation fails, keeps the registration and its uninstaller and ends with 255; once the
// lock is free, the registered command finishes the job. Each run is watched in a child process.
TEST_F(Recovery, ARegistryLockAnotherProcessHoldsFailsTheRunInTime) {
  ASSERT_TRUE(pack(false));
  placeUserFiles();
  const auto before = snapshot();
  const std::string archive = dir.file("archive");
  writeFile(archive, readFile(dir.file("setup")).substr(offset));
  std::string out;
  {
    RegistryLockHolder holder(root + "/registry", LOCK_EX, false);
    ASSERT_TRUE(holder.holding());
    const int rc = inWatchedChild([&] {
      if (!sysSetRegistryLockWait(20)) return 100;
      FILE* o = fopen(dir.file("out").c_str(), "w");
      FILE* in = fopen("/dev/null", "r");
      if (!o || !in) return 101;
      const int result = setupkitMain(("setupkit -gui=0 -quiet=1 -bin=" + archive).c_str(), in, o, o);
      fclose(o);
      fclose(in);
      return result;
    });
    out = readFile(dir.file("out"));
    EXPECT_EQ(rc, 1) << out;
  }
  EXPECT_NE(out.find("FAILED to register the uninstaller"), std::string::npos) << out;
  EXPECT_NE(out.find("setupkit: the installation failed\n"), std::string::npos) << out;
  EXPECT_FALSE(registered());
  dropTestLeftovers();
  EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out;

  ASSERT_EQ(installQuietly(&out), 0) << out;
  {
    RegistryLockHolder holder(root + "/registry", LOCK_EX, false);
    ASSERT_TRUE(holder.holding());
    const int rc = inWatchedChild([&] {
      if (!sysSetRegistryLockWait(20)) return 100;
      std::string said;
      return uninstallRunHere(&said);
    });
    out = readFile(dir.file("out"));
    EXPECT_EQ(rc, 255) << out;
  }
  EXPECT_NE(out.find("FAILED to remove the registration"), std::string::npos) << out;
  EXPECT_TRUE(registered());
  EXPECT_TRUE(exists(kDir + "setupkit.exe")) << out;
  dropTestLeftovers();
  ASSERT_EQ(uninstallAsRegistered(&out), 0) << out;
  EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out;
}

// A run with errors keeps the uninstaller that runs it again.
TEST_F(Recovery, FailedUninstallKeepsItsUninstaller) {
  ASSERT_TRUE(pack());
  placeUserFiles();
  const auto before = snapshot();
  std::string out;
  ASSERT_EQ(installQuietly(&out), 0) << out;
  ASSERT_TRUE(sysInjectFault(SysFault::Delete, 1, ERROR_ACCESS_DENIED));  // a shortcut's removal
  EXPECT_NE(uninstallRunHere(&out), 0);
  sysClearFaults();
  dropTestLeftovers();
  EXPECT_NE(out.find("FAILED to remove  shortcut "), std::string::npos) << out;
  // The console says the run failed, not that it completed.
  EXPECT_EQ(out.find("Installation completed."), std::string::npos) << out;
  EXPECT_NE(out.find("Installation failed.\n"), std::string::npos) << out;
  EXPECT_TRUE(registered());
  EXPECT_TRUE(exists(kDir + "setupkit.exe")) << out;
  ASSERT_EQ(uninstallAsRegistered(&out), 0) << out;
  EXPECT_EQ(out.compare(0, 23, "Starting installation.\n"), 0) << out;
  EXPECT_NE(out.find("Installation completed.\n"), std::string::npos) << out;
  EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out;
}

// The folders a failed installation made are all taken back, also when making a chain of
// them stopped part of the way.
class BlockedFolder : public SystemInstaller {
 public:
  // The folder of this name cannot be made: its host path lies below a file.
  std::string blocked, blocker;
  std::string mapPath(const char* path) override {
    std::string p = path ? path : "";
    if (p == blocked) return blocker + "/x";
    return SystemInstaller::mapPath(path);
  }
  // Takes a kept installation back from its action log.
  int takeBack(const std::string& log, InstallerUI* ui) {
    uninstallLog = fopen(log.c_str(), "rbe");
    if (!uninstallLog) return -100;
    std::string line;
    readLogLine(uninstallLog, &line);
    int result = uninstall(ui, nullptr);
    fclose(uninstallLog);
    uninstallLog = nullptr;
    return result;
  }
};

TEST_F(Recovery, PartlyMadeFolderChainIsTakenBack) {
  const std::string files =
      "<Installation>" + uninstallElement() + "<Shortcuts><Add Type=\"URL\" Dest=\"C:\\P\\menu\\sub\\deepest\" "
      "Target=\"https://lumo.example\">a.url</Add></Shortcuts></Installation>"
      "<FileSet Name=\"S\"><FN Dest=\"C:\\P\">a.txt</FN><FN Dest=\"C:\\P\\data\\nested\\deeper\\deepest\">b.txt</FN>"
      "</FileSet>";
  const std::string dialogs = "<Welcome></Welcome><CopyProgress></CopyProgress><Finish></Finish>";
  writeFile(dir.file("a.bin"),
            buildArchive({input("install.xml",
                                "<TessaryGroupInstallation><Desc><ProductDesc><Fullname>P</Fullname></ProductDesc>"
                                "</Desc><DefValues></DefValues>" + files + "<Dialogs>" + dialogs +
                                    "</Dialogs></TessaryGroupInstallation>"),
                          input("a.txt", "A"), input("b.txt", "B")}));
  ASSERT_EQ(system(("mkdir -p " + shellQuote(root + "/c/P/data/nested")).c_str()), 0);
  writeFile(root + "/c/P/blocker", "a file");
  const auto before = snapshot();
  const struct {
    const char* blocked;
    const char* line;  // the DIR line of the levels made
  } cases[] = {{"C:\\P\\data\\nested\\deeper\\deepest", "DIR\t1\tC:\\P\\data\\nested\\deeper\\\r\n"},
               {"C:\\P\\menu\\sub\\deepest", "DIR\t2\tC:\\P\\menu\\sub\\\r\n"}};
  for (const auto& c : cases) {
    for (int undo : {1, 0}) {
      SCOPED_TRACE(std::string(c.blocked) + (undo ? ", undone" : ", kept"));
      BlockedFolder engine;
      engine.blocked = c.blocked;
      engine.blocker = root + "/c/P/blocker";
      RecordingUI ui;
      ui.answers = {undo};
      ASSERT_NO_FATAL_FAILURE(installThroughEngine(&engine, &ui, dir.file("a.bin")));
      engine.releaseTempFiles();
      EXPECT_EQ(engine.procedureErrors, 1);
      if (!undo) {
        // Kept: the log names the levels that were made, and the uninstallation takes them back.
        const std::string log = readFile(root + "/c/P/i.log");
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("\t" + std::string(c.blocked) + "\\\r\n"), std::string::npos) << log;
        BlockedFolder uninstaller;
        uninstaller.installedLogFile = "C:\\P\\i.log";
        RecordingUI un;
        EXPECT_EQ(uninstaller.takeBack(root + "/c/P/i.log", &un), 0) << ::testing::PrintToString(un.list);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P");
      }
      EXPECT_EQ(snapshotDifferences(before, snapshot()), "");
    }
  }
}

// SIGTERM or Ctrl-C during an installation: the installation is undone as after an error,
// nothing is left half-written beside a target, and the process then ends by the signal.
TEST_F(Recovery, SignalDuringInstallationUndoesIt) {
  ASSERT_TRUE(pack());
  placeUserFiles();
  const auto before = snapshot();
  int n = 1;
  for (;; n++) {
    const int sig = n % 2 ? SIGTERM : SIGINT;
    SCOPED_TRACE("signal " + std::to_string(sig) + " at write " + std::to_string(n));
    pid_t pid = fork();
    if (pid == 0) {
      writesUntilSignal = n;
      writeSignal = sig;
      SignalAtWrite engine;
      std::string transcript;
      _exit(installHere(&engine, &transcript) == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_TRUE(endedWithin(pid, &status));
    if (WIFEXITED(status)) {
      // Past the installation's last write: it finished.
      EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(dir.file("console"));
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << readFile(dir.file("console"));
    if (HasFailure()) return;
  }
  EXPECT_GT(n, 10);
}

// An installation killed outright leaves its action log and backup in the temporary folder:
// the next installation takes them back before it backs anything up, so that what it saves
// (and its uninstallation restores) is the user's, not the killed run's half. Killed while
// the action log and the backup move to their final names, the installation is registered
// already (and is taken back from the temporary folder as well) or complete. What stood at
// those names (an earlier installation's action log and a backup that holds nothing) is back
// there after the take-back. One test for each place of the kill, so that they run side by side.
struct KillPlace {
  const char* what;
  const char* name;
  std::atomic<int>* counter;
  bool after;
  int points;  // at least
};
const KillPlace kKillPlaces[] = {{"write", "AtWrite", &writesUntilSignal, false, 10},
                                 {"before move", "BeforeMove", &movesUntilSignal, false, 6},
                                 {"after move", "AfterMove", &movesUntilSignal, true, 6}};

void PrintTo(const KillPlace& k, std::ostream* os) { *os << k.what; }

class RecoveryKilled : public Recovery, public ::testing::WithParamInterface<KillPlace> {};

TEST_P(RecoveryKilled, LaterInstallationTakesBackAKilledOne) {
  // A run killed once registered has its uninstaller started by the later installation, which
  // waits for it however long a loaded machine takes to start it.
  setenv("LUMO_EVENT_WAIT", "unbounded", 1);
  ASSERT_TRUE(pack());
  placeUserFiles();
  const std::string folder = root + "/c/Program Files/Lumo Sample";
  const std::string earlierLog = "an earlier installation's action log\r\n";
  auto placeEarlierRecords = [&]() {
    writeFile(folder + "/install.log", earlierLog);
    BackupFile empty;
    empty.create(folder + "/install.bak");
    empty.close();
  };
  placeEarlierRecords();
  const auto before = snapshot();
  const std::string registry = registryDump();
  // The files, not the registry: a killed run's registration stays until the next
  // installation replaces it.
  auto files = [&]() {
    auto out = snapshot();
    for (auto it = out.begin(); it != out.end();)
      it = it->first.compare(0, 10, "/registry/") == 0 ? out.erase(it) : std::next(it);
    return out;
  };
  const auto beforeFiles = files();
  {
    const KillPlace& kill = GetParam();
    int n = 1;
    for (;; n++) {
      SCOPED_TRACE(std::string("killed at ") + kill.what + " " + std::to_string(n));
      placeEarlierRecords();
      pid_t pid = fork();
      if (pid == 0) {
        *kill.counter = n;
        signalAfterMove = kill.after;
        writeSignal = SIGKILL;
        SignalAtWrite engine;
        std::string transcript;
        _exit(installHere(&engine, &transcript) == 0 ? 0 : 3);
      }
      int status = 0;
      ASSERT_TRUE(endedWithin(pid, &status));
      const bool finished = WIFEXITED(status);
      std::string out, later;
      if (!finished) {
        SystemInstaller engine;
        RecordingUI ui;
        EXPECT_TRUE(engine.rollBackInterrupted(&ui)) << ::testing::PrintToString(ui.list);
        // Unless it was killed once its records were in place (it is complete then), the
        // files are as they were before it.
        if (readFile(folder + "/install.log") == earlierLog) {
          EXPECT_EQ(snapshotDifferences(beforeFiles, files()), "") << ::testing::PrintToString(ui.list);
        }
        ASSERT_EQ(installHere(&later), 0) << later;
      }
      ASSERT_EQ(uninstallRunHere(&out), 0) << out;
      // The later installation replaced the earlier records; its uninstallation removed its own.
      EXPECT_EQ(snapshotDifferences(before, snapshot()),
                "gone /c/Program Files/Lumo Sample/install.bak\ngone /c/Program Files/Lumo Sample/install.log\n")
          << later << out;
      EXPECT_EQ(registryDump(), registry);
      if (HasFailure()) return;
      if (finished) break;
    }
    EXPECT_GT(n, kill.points) << kill.what;
  }
}
INSTANTIATE_TEST_SUITE_P(, RecoveryKilled, ::testing::ValuesIn(kKillPlaces),
                         [](const ::testing::TestParamInfo<KillPlace>& p) { return std::string(p.param.name); });

// A signal that ends a run, at each step of an installation, a reinstallation over the installed
// product and an uninstallation, sent to the installer alone or to its process group as a
// terminal sends it (which reaches the earlier version's uninstaller and its copy too): the
// sandbox is left with the product installed and registered, or with nothing of it and nothing
// registered (nothing beside any target, nothing in the temporary folder), the process ends by
// the signal, and the list ends with a line that says the run was interrupted and what it left.
// The steps are the installer's (or the uninstall run's) output lines: once its kth line is out,
// the line's write sends the signal. For the reinstallation they are also the earlier version's
// uninstaller's lines, each one's signal sent as it is read from that uninstaller's output.
struct SignalAtLine {
  int linesLeft;
  int signal;
  bool group;
  int fd;
};

void sendStepSignal(int signal, bool group) {
  if (group) kill(0, signal);
  else kill(getpid(), signal);
}

ssize_t signalAtLineWrite(void* cookie, const char* data, size_t size) {
  SignalAtLine* s = static_cast<SignalAtLine*>(cookie);
  if (write(s->fd, data, size) != static_cast<ssize_t>(size)) _exit(4);
  for (size_t i = 0; i < size; i++)
    if (data[i] == '\n' && --s->linesLeft == 0) sendStepSignal(s->signal, s->group);
  return static_cast<ssize_t>(size);
}

// The engine of a reinstallation whose earlier version's uninstaller writes its lines to a pipe
// read here: once the kth line is read, the signal goes out.
int uninstallerLinesUntilSignal = 0;
int uninstallerSignal = 0;
bool uninstallerSignalToGroup = false;

class SignalAtUninstallerLine : public SystemInstaller {
 public:
  int runPreviousUninstaller(std::string* why) override {
    int ends[2];
    if (uninstallerLinesUntilSignal <= 0 || pipe2(ends, O_CLOEXEC) != 0)
      return SystemInstaller::runPreviousUninstaller(why);
    const int kept = dup(1);
    dup2(ends[1], 1);
    close(ends[1]);
    std::thread reader([&] {
      char c;
      int left = uninstallerLinesUntilSignal;
      while (read(ends[0], &c, 1) == 1)
        if (c == '\n' && --left == 0) sendStepSignal(uninstallerSignal, uninstallerSignalToGroup);
    });
    const int ran = SystemInstaller::runPreviousUninstaller(why);
    dup2(kept, 1);
    close(kept);
    reader.join();
    close(ends[0]);
    return ran;
  }
};

enum class SignalledRun { kInstall, kReinstall, kReinstallUninstaller, kUninstall };

struct SignalledCase {
  const char* name;
  SignalledRun run;
};

void PrintTo(const SignalledCase& c, std::ostream* os) { *os << c.name; }

class RecoverySignalled : public Recovery, public ::testing::WithParamInterface<SignalledCase> {};

TEST_P(RecoverySignalled, EachSignalAtEachStepLeavesTheProductWholeOrGone) {
  // The earlier version's uninstaller is waited for however long a loaded machine takes to
  // start it (an uninstaller that ended unannounced is not waited for).
  setenv("LUMO_EVENT_WAIT", "unbounded", 1);
  ASSERT_TRUE(pack());
  const SignalledRun run = GetParam().run;
  const std::string saved = dir.file("saved");
  auto keep = [&](const std::string& name) {
    return system(("rm -rf " + shellQuote(saved + name) + " && cp -a " + shellQuote(root) + " " +
                   shellQuote(saved + name)).c_str()) == 0;
  };
  auto restore = [&](const std::string& name) {
    return system(("rm -rf " + shellQuote(root) + " && cp -a " + shellQuote(saved + name) + " " + shellQuote(root))
                      .c_str()) == 0;
  };
  const auto nothing = snapshot();
  ASSERT_TRUE(keep("nothing"));
  std::string out;
  ASSERT_EQ(installQuietly(&out), 0) << out;
  const auto installed = snapshot();
  ASSERT_TRUE(keep("installed"));
  const int kSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGUSR1};
  const std::string console = dir.file("console"), others = dir.file("others");
  int signalled = 0;
  for (bool group : {false, true}) {
    for (int k = 1;; k++) {
      const int sig = kSignals[k % (sizeof kSignals / sizeof kSignals[0])];
      SCOPED_TRACE(std::string(group ? "to the group" : "to the process") + ", signal " + std::to_string(sig) +
                   " at line " + std::to_string(k));
      ASSERT_TRUE(restore(run == SignalledRun::kInstall ? "nothing" : "installed"));
      const pid_t pid = fork();
      if (pid == 0) {
        setpgid(0, 0);
        for (int s : kSignals) signal(s, SIG_DFL);
        const struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        // What the earlier version's uninstaller prints goes to a file of its own.
        const int rest = open(others.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (rest < 0 || dup2(rest, 1) < 0 || dup2(rest, 2) < 0) _exit(5);
        const int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool atUninstaller = run == SignalledRun::kReinstallUninstaller;
        SignalAtLine at = {atUninstaller ? 0 : k, sig, group, fd};
        uninstallerLinesUntilSignal = atUninstaller ? k : 0;
        uninstallerSignal = sig;
        uninstallerSignalToGroup = group;
        FILE* o = fopencookie(&at, "w", {nullptr, signalAtLineWrite, nullptr, nullptr});
        setvbuf(o, nullptr, _IOLBF, 0);
        if (run == SignalledRun::kUninstall) {
          writeFile(root + "/c/Temp/run.log", readFile(root + "/c/Program Files/Lumo Sample/install.log"));
          FILE* in = fopen("/dev/null", "r");
          const int rc = setupkitMain("setupkit -uninstallFile=\"C:\\Temp\\run.log\" -uninstallApp=\"Lumo Sample\" -gui=0",
                                      in, o, o);
          fclose(o);
          _exit(rc == 0 ? 0 : 3);
        }
        SignalAtUninstallerLine engine;
        if (!runQuietly(&engine, o)) _exit(6);
        fclose(o);
        engine.releaseTempFiles();
        _exit(engine.procedureErrors || engine.procedureResult ? 3 : 0);
      }
      int status = 0;
      ASSERT_TRUE(endedWithin(pid, &status));
      const std::string transcript = readFile(console);
      // Past the run's last line (or the uninstaller's): it ran to its end.
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << transcript;
        EXPECT_EQ(snapshotDifferences(run == SignalledRun::kUninstall ? nothing : installed, snapshot()), "")
            << transcript;
        EXPECT_GT(k, 4) << transcript;
        break;
      }
      signalled++;
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status << "\n" << transcript;
      std::string whole = snapshotDifferences(installed, snapshot());
      const std::string gone = snapshotDifferences(nothing, snapshot());
      // Once the procedure has ended (the console's last line is out), the signal ends the
      // process at once: the installation is complete, and the engine's temporary folder stays
      // empty, which the next installation sweeps.
      const bool ended = transcript.size() > 24 && transcript.compare(transcript.size() - 24, 24, "Installation completed.\n") == 0;
      if (ended && run != SignalledRun::kUninstall && whole.compare(0, 20, "new /c/Temp/lminstal") == 0 &&
          whole.find('\n') + 1 == whole.size())
        whole.clear();
      EXPECT_TRUE(whole.empty() || gone.empty()) << "neither installed:\n"
                                                 << whole << "nor gone:\n"
                                                 << gone << transcript << readFile(others);
      // The last line says what the signal left.
      const size_t last = transcript.rfind('\n', transcript.size() - 2);
      const std::string line = transcript.substr(last == std::string::npos ? 0 : last + 1);
      // Where a reinstallation left nothing, its earlier version was uninstalled first: the line
      // says so.
      const std::string previous =
          run != SignalledRun::kInstall && run != SignalledRun::kUninstall && gone.empty() && !whole.empty()
              ? " The previous version was uninstalled before it began.\n"
              : "\n";
      const std::string said = run == SignalledRun::kUninstall ? "The uninstallation was interrupted; it went on to its end first.\n"
                               : !whole.empty() ? "The installation was interrupted; what it changed was undone." + previous
                                                : "The installation was interrupted once it was complete; it stays installed.\n";
      // (At the console's first line the procedure has not begun: the signal ends the process
      // at once, nothing changed.)
      if (ended && run != SignalledRun::kUninstall)
        EXPECT_EQ(whole, "");
      else if (transcript == "Starting installation.\n")
        EXPECT_TRUE(gone.empty() || run != SignalledRun::kInstall) << whole;
      else if (run == SignalledRun::kReinstallUninstaller || (run != SignalledRun::kUninstall && !whole.empty() &&
                                                          transcript.find("Create ") == std::string::npos))
        EXPECT_EQ(line, "The installation was interrupted before it installed anything." + previous) << transcript;
      else
        EXPECT_EQ(line, said) << transcript;
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(signalled, 8);
}

// The uninstall run, started as its bootstrap starts it (the signals that end a run held) with
// one of them already come: it is noted, not lost or left held, so that the uninstallation goes
// on to its end and the run then ends by that signal, saying so.
TEST_F(Recovery, AnUninstallRunStartedWithASignalHeldNotesIt) {
  ASSERT_TRUE(pack());
  const auto nothing = snapshot();
  std::string out;
  ASSERT_EQ(installQuietly(&out), 0) << out;
  const std::string console = dir.file("console");
  writeFile(root + "/c/Temp/run.log", readFile(root + "/c/Program Files/Lumo Sample/install.log"));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGHUP, SIG_DFL);
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGHUP);
    sigprocmask(SIG_BLOCK, &held, nullptr);
    raise(SIGHUP);
    FILE* o = fopen(console.c_str(), "w");
    FILE* in = fopen("/dev/null", "r");
    if (!o || !in) _exit(5);
    setvbuf(o, nullptr, _IOLBF, 0);
    const int rc = setupkitMain("setupkit -uninstallFile=\"C:\\Temp\\run.log\" -uninstallApp=\"Lumo Sample\" -gui=0", in, o, o);
    _exit(rc == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_TRUE(endedWithin(pid, &status));
  const std::string transcript = readFile(console);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status << "\n" << transcript;
  unlink((root + "/c/Temp/run.log").c_str());
  EXPECT_EQ(snapshotDifferences(nothing, snapshot()), "") << transcript;
  EXPECT_NE(transcript.find("The uninstallation was interrupted; it went on to its end first.\n"), std::string::npos)
      << transcript;
}

const SignalledCase kSignalledCases[] = {{"Installation", SignalledRun::kInstall},
                                         {"Reinstallation", SignalledRun::kReinstall},
                                         {"ReinstallationsUninstaller", SignalledRun::kReinstallUninstaller},
                                         {"Uninstallation", SignalledRun::kUninstall}};
INSTANTIATE_TEST_SUITE_P(, RecoverySignalled, ::testing::ValuesIn(kSignalledCases),
                         [](const ::testing::TestParamInfo<SignalledCase>& p) { return std::string(p.param.name); });

// An installation that dies in the middle of writing an INI file, a shortcut or a product
// file: once the change's line is in the action log, every write of the process beyond its
// first bytes ends it, killed outright (SIGKILL, from the size limit's SIGXFSZ, which a run
// otherwise ends by as by Ctrl-C, its files beside their targets removed).
class DiesInWrite : public SystemInstaller {
 public:
  enum Kind { kIni, kShortcut, kProductFile };
  explicit DiesInWrite(Kind kind) : kind_(kind) {}
  bool setIniValue(const char* file, const char* section, const char* key, const char* value, int mode,
                   std::string* description, InstallerUI* ui, int isPath, const char* beforeKey,
                   const ChangeRecorder& record) override {
    return SystemInstaller::setIniValue(file, section, key, value, mode, description, ui, isPath, beforeKey,
                                        [&](const std::string& line) {
                                          const bool ok = !record || record(line);
                                          if (kind_ == kIni) limitWrites();
                                          return ok;
                                        });
  }
  bool createShortcut(int kind, const char* path, const char* target, const char* description, const char* arguments,
                      const char* workingDirectory, std::string* change, InstallerUI* ui) override {
    if (kind_ == kShortcut) limitWrites();
    return SystemInstaller::createShortcut(kind, path, target, description, arguments, workingDirectory, change, ui);
  }
  // The product's files are written beside their targets: the first write while the
  // program's new contents stand beside it is the one that dies.
  FileWriteFn fileWriter() override { return kind_ == kProductFile ? dyingInProgramWrite : sysWriteFile; }

 private:
  static void killedOutright(int) { raise(SIGKILL); }
  static void limitWrites() {
    const struct rlimit none = {0, 0}, some = {8, 8};
    setrlimit(RLIMIT_CORE, &none);
    signal(SIGXFSZ, killedOutright);
    setrlimit(RLIMIT_FSIZE, &some);
  }
  static BOOL dyingInProgramWrite(HANDLE file, LPCVOID buf, DWORD n, LPDWORD done) {
    const std::string bin = sysPath((kDir + "bin").c_str());
    if (DIR* d = opendir(bin.c_str())) {
      while (struct dirent* e = readdir(d))
        if (strncmp(e->d_name, "lumosample.exe.~", 16) == 0) limitWrites();
      closedir(d);
    }
    return sysWriteFile(file, buf, n, done);
  }
  Kind kind_;
};

// Runs a step as the second process of a new process-id namespace (the first one only waits
// for it), as a container started afresh runs a program: every such run has the same process
// id. The step's exit code, 128 + the signal that ended it, or -1 where this machine cannot
// make such a namespace.
int runAsSecondProcessOfNewNamespace(const std::function<int()>& step) {
  const pid_t outer = fork();
  if (outer == 0) {
    // A group of its own, which the watchdog ends whole.
    setpgid(0, 0);
    if (unshare(CLONE_NEWPID) != 0) _exit(125);
    const pid_t first = fork();
    if (first == 0) {
      const pid_t second = fork();
      if (second == 0) _exit(getpid() == 2 ? step() : 124);
      int status = 0;
      if (waitpid(second, &status, 0) != second) _exit(123);
      _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
    }
    int status = 0;
    if (first < 0 || waitpid(first, &status, 0) != first || !WIFEXITED(status)) _exit(123);
    _exit(WEXITSTATUS(status));
  }
  int status = 0;
  if (outer > 0) setpgid(outer, outer);
  if (outer < 0 || !endedWithin(outer, &status) || !WIFEXITED(status)) return 123;
  return WEXITSTATUS(status) == 125 ? -1 : WEXITSTATUS(status);
}

// A reinstallation under a size limit that the files it writes pass (`ulimit -f`): the write the
// limit refuses is an error whose line says so, the installation is undone, and the run then ends
// by the limit's signal (SIGXFSZ) as by any signal that ends a run.
TEST_F(Recovery, ASizeLimitIsNamedInTheLineOfTheWriteItRefused) {
  ASSERT_TRUE(pack());
  std::string out;
  ASSERT_EQ(installQuietly(&out), 0) << out;
  const auto installed = snapshot();
  const std::string console = dir.file("console");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_DFL);
    const struct rlimit none = {0, 0}, limit = {4096, 4096};
    setrlimit(RLIMIT_CORE, &none);
    FILE* o = fopen(console.c_str(), "w");
    if (!o) _exit(5);
    setvbuf(o, nullptr, _IOLBF, 0);
    SystemInstaller engine;
    runQuietly(&engine, o, [&] { setrlimit(RLIMIT_FSIZE, &limit); });
    _exit(7);
  }
  int status = 0;
  ASSERT_TRUE(endedWithin(pid, &status));
  const std::string transcript = readFile(console);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status << "\n" << transcript;
  EXPECT_NE(transcript.find("larger than the file system or this process's size limit allows"), std::string::npos)
      << transcript;
  EXPECT_EQ(snapshotDifferences(installed, snapshot()), "") << transcript;
}

// What a killed installation was writing beside an INI file, a shortcut or a product file is
// named after the file and the process, and the next installation takes it away with the
// rest of the killed one: the folders can go, and no later installation is blocked by a file
// that no message names. The same holds when the next installation has the killed one's
// process id, as it has where each run starts in a new namespace (or, where this machine
// cannot make one, when the leftovers are named as this process's own).
TEST_F(Recovery, KilledWriteBlocksNoLaterInstallation) {
  ASSERT_TRUE(pack());
  const auto before = snapshot();
  const struct {
    DiesInWrite::Kind kind;
    std::string folder, leaf;
  } cases[] = {{DiesInWrite::kIni, root + "/c/Lumo Host", "plugin.ini"},
               {DiesInWrite::kShortcut, root + "/c/ProgramData/Start Menu/Programs/Lumo Sample", "Lumo Sample.lnk"},
               {DiesInWrite::kProductFile, root + "/c/Program Files/Lumo Sample/bin", "lumosample.exe"}};
  auto filesBeside = [](const std::string& folder, const std::string& leaf) {
    std::vector<std::string> left;
    if (DIR* d = opendir(folder.c_str())) {
      while (struct dirent* e = readdir(d))
        if (strncmp(e->d_name, (leaf + ".~").c_str(), leaf.size() + 2) == 0) left.push_back(e->d_name);
      closedir(d);
    }
    return left;
  };
  for (bool sameProcess : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.leaf + (sameProcess ? ", the same process id" : ""));
      auto killedInstall = [&] {
        DiesInWrite engine(c.kind);
        std::string transcript;
        installHere(&engine, &transcript);
        return 0;
      };
      std::string later, out;
      auto nextInstallAndUninstall = [&] {
        const int installed = installHere(&later);
        writeFile(dir.file("later"), later);
        return installed != 0 ? 1 : uninstallRunHere(&out) != 0 ? 2 : 0;
      };
      int rc = -1;
      pid_t killed = 0;
      if (sameProcess) rc = runAsSecondProcessOfNewNamespace(killedInstall);
      if (rc == -1) {
        killed = fork();
        if (killed == 0) _exit(killedInstall());
        int status = 0;
        ASSERT_TRUE(endedWithin(killed, &status));
        rc = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
      }
      ASSERT_EQ(rc, 128 + SIGKILL);
      // The half-written file beside its target, named after the killed process.
      const std::vector<std::string> left = filesBeside(c.folder, c.leaf);
      ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
      const std::string tag = c.leaf + ".~" + std::to_string(killed ? killed : 2) + "-";
      EXPECT_EQ(left[0].compare(0, tag.size(), tag), 0) << left[0];
      if (sameProcess && killed) {
        // This process's id in its name and in its temporary folder's.
        const std::string own = std::to_string(getpid());
        ASSERT_EQ(rename((c.folder + "/" + left[0]).c_str(), (c.folder + "/" + c.leaf + ".~" + own + "-1").c_str()), 0);
        const std::string temp = root + "/c/Temp";
        for (const std::string& f : [&] {
               std::vector<std::string> found;
               if (DIR* d = opendir(temp.c_str())) {
                 while (struct dirent* e = readdir(d))
                   if (strncmp(e->d_name, "lminstall-", 10) == 0) found.push_back(e->d_name);
                 closedir(d);
               }
               return found;
             }())
          ASSERT_EQ(rename((temp + "/" + f).c_str(), (temp + "/lminstall-" + own + f.substr(f.rfind('-'))).c_str()), 0);
      }
      rc = sameProcess && !killed ? runAsSecondProcessOfNewNamespace(nextInstallAndUninstall) : nextInstallAndUninstall();
      later = readFile(dir.file("later"));
      out = readFile(dir.file("out"));
      ASSERT_EQ(rc, 0) << "1: the installation failed, 2: the uninstallation failed\n" << later << out;
      EXPECT_NE(later.find("Taking back an installation that was interrupted"), std::string::npos) << later;
      dropTestLeftovers();
      EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << later << out;
      if (HasFailure()) return;
    }
  }
}

// A file that a run still writes beside an installed file stays through the uninstallation,
// whatever process id its name carries (a run in another namespace names its files after an
// id that means nothing here); once that run has ended, the file goes with what is left.
TEST_F(Recovery, LiveRunsFileBesideAnInstalledFileSurvivesTheUninstallation) {
  ASSERT_TRUE(pack());
  const auto before = snapshot();
  std::string out;
  ASSERT_EQ(installQuietly(&out), 0) << out;
  const std::string target = root + "/c/Program Files/Lumo Sample/bin/lumosample.exe";
  const std::string theirs = target + ".~99999999-1";
  RunHoldingAFileBeside run(target, theirs, "half");
  ASSERT_TRUE(run.holding());
  std::string first;
  ASSERT_EQ(uninstallAsRegistered(&first), 0) << first;
  EXPECT_NE(first.find("FAILED to remove C:\\Program Files\\Lumo Sample\\bin\n"), std::string::npos) << first;
  EXPECT_EQ(readFile(theirs), "half") << first;
  ASSERT_TRUE(run.end());
  expectRunCanBeFinished(before, first);
}

// What this user's runs killed outright left beside a file the installation writes goes as it
// writes that file, whatever process id its name carries; a file that a run still writes
// there stays.
TEST_F(Recovery, InstallationRemovesWhatKilledRunsLeftBesideTheFilesItWrites) {
  ASSERT_TRUE(pack());
  const std::string folder = root + "/c/Program Files/Lumo Sample/bin", target = folder + "/lumosample.exe";
  ASSERT_EQ(system(("mkdir -p " + shellQuote(folder)).c_str()), 0);
  const std::string left = target + ".~42-7", theirs = target + ".~99999999-1";
  RunHoldingAFileBeside run(target, theirs, "half");
  ASSERT_TRUE(run.holding());
  writeFile(left, "left by a killed run");
  std::string out;
  ASSERT_EQ(installQuietly(&out), 0) << out;
  struct stat st;
  EXPECT_NE(lstat(left.c_str(), &st), 0) << out;
  EXPECT_EQ(readFile(theirs), "half");
  EXPECT_TRUE(lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0);
  ASSERT_TRUE(run.end());
}

// A drive C of its own, a small file system in a mount namespace of this process, for as
// long as the object lives.
class SmallDrive {
 public:
  SmallDrive(const std::string& drive, int kib) : drive_(drive) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    mounted_ = mount("lumo-small-drive", drive.c_str(), "tmpfs", 0,
                     ("size=" + std::to_string(kib) + "k,mode=0755").c_str()) == 0;
    // The sandbox was opened (and pinned) in the mount namespace the process had before, where
    // the drive is not mounted: opened again in this one (as a change of the root named does).
    if (mounted_) reopenSandbox(drive);
  }
  static void reopenSandbox(const std::string& elsewhere) {
    const std::string root = lumoWin32Root();
    std::string why;
    setenv("LUMO_WIN32_ROOT", elsewhere.c_str(), 1);
    lumoWin32RootFolder(&why);
    setenv("LUMO_WIN32_ROOT", root.c_str(), 1);
    lumoWin32RootFolder(&why);
  }
  ~SmallDrive() {
    if (mounted_) umount2(drive_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string drive_;
  bool mounted_ = false;
};

// A disk that fills near the end of an installation: the undo makes room by deleting the
// files the installation created and then puts back the overwritten ones. Where there is no
// room even then, the action log and the backup stay in the temporary folder, the log naming
// the backup there, and the next installation takes them back before it changes anything.
TEST_F(Recovery, DiskFullNearTheEndOfAnInstallation) {
  const std::string files =
      "<Installation>" + uninstallElement() + "</Installation><FileSet Name=\"S\"><FN Dest=\"C:\\P\">c.dat</FN>"
      "<FN Dest=\"C:\\P\">b.dat</FN><FN Dest=\"C:\\P\">v.dat</FN><FN Dest=\"C:\\P\">u.dat</FN></FileSet>";
  const std::string dialogs = "<Welcome></Welcome><CopyProgress></CopyProgress><Finish></Finish>";
  const int kib = 1024;
  writeFile(dir.file("a.bin"),
            buildArchive({input("install.xml",
                                "<TessaryGroupInstallation><Desc><ProductDesc><Fullname>P</Fullname></ProductDesc>"
                                "</Desc><DefValues></DefValues>" + files + "<Dialogs>" + dialogs +
                                    "</Dialogs></TessaryGroupInstallation>"),
                          input("u.dat", std::string(4 * kib, 'u')), input("v.dat", std::string(4 * kib, 'v')),
                          input("b.dat", std::string(120 * kib, 'b')), input("c.dat", std::string(200 * kib, 'c'))}));
  const std::string userU = std::string(120 * kib, 'U'), userV = std::string(100 * kib, 'V');
  auto install = [&](std::string* lines) {
    SystemInstaller engine;
    RecordingUI ui;
    ui.answers = {1};  // undo
    if (engine.loadArchive(dir.file("a.bin").c_str(), 0, 0) != 0 || engine.run(&ui, nullptr) != 0) return;
    engine.showPage(0, &ui);
    engine.next(&ui);
    engine.releaseTempFiles();
    for (const auto& l : ui.list) *lines += l + "\n";
    for (const auto& c : ui.calls)
      if (c.compare(0, 4, "ask ") == 0) *lines += c + "\n";
  };
  // Room for all of it once the created file is gone; then room for one of the two only,
  // until the user deletes a file of 64 KiB.
  for (int filler : {0, 64}) {
    SCOPED_TRACE(filler ? "no room for the undo" : "room once the created files are gone");
    SmallDrive drive(root + "/c", 464);
    if (!drive.mounted()) GTEST_SKIP() << "needs a mount namespace and a small file system of its own";
    mkdir((root + "/c/Program Files").c_str(), 0755);
    mkdir((root + "/c/Temp").c_str(), 0700);
    mkdir((root + "/c/P").c_str(), 0755);
    writeFile(root + "/c/P/u.dat", userU);
    writeFile(root + "/c/P/v.dat", userV);
    const auto before = snapshot();
    if (filler) writeFile(root + "/c/filler", std::string(filler * kib, 'f'));
    std::string lines;
    install(&lines);
    EXPECT_NE(lines.find("FAILED to Create C:\\P\\c.dat"), std::string::npos) << lines;
    if (!filler) {
      EXPECT_EQ(lines.find("FAILED to restore"), std::string::npos) << lines;
      EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << lines;
      continue;
    }
    const std::string report = "FAILED to undo the installation; its action log stays at ";
    const size_t at = lines.find(report);
    ASSERT_NE(at, std::string::npos) << lines;
    const size_t comma = lines.find(", its backup at ", at);
    ASSERT_NE(comma, std::string::npos) << lines;
    const std::string log = lines.substr(at + report.size(), comma - at - report.size());
    const std::string backup = lines.substr(comma + 16, lines.find('\n', comma) - comma - 16);
    // The log names the backup where it is, and the backup holds the user's file.
    const std::string logText = readFile(sysPath(log.c_str()));
    EXPECT_EQ(logText.substr(0, logText.find("NUMVARS")), "C:\\P\\u.xml\r\n" + backup + "\r\n");
    std::map<std::string, std::string> saved;
    EXPECT_TRUE(
        BackupFile::read(sysPath(backup.c_str()), [&](const std::string& name, uint64_t size, uint32_t, HANDLE h) {
          std::string data(size, '\0');
          DWORD got = 0;
          ReadFile(h, &data[0], static_cast<DWORD>(size), &got, nullptr);
          saved[name] = data;
        }));
    EXPECT_NE(lines.find("FAILED to restore C:\\P\\u.dat"), std::string::npos) << lines;
    EXPECT_TRUE(saved["C:\\P\\u.dat"] == userU);
    // Without room the next installation cannot take it back: it changes nothing and says so.
    const auto kept = snapshot();
    lines.clear();
    install(&lines);
    EXPECT_NE(lines.find("could not be taken back completely; its action log is " + log), std::string::npos) << lines;
    EXPECT_EQ(snapshotDifferences(kept, snapshot()), "") << lines;
    // The user makes room; the next installation (which fails on the full disk again) first
    // takes the earlier one back, then backs up and restores the user's own files.
    unlink((root + "/c/filler").c_str());
    lines.clear();
    install(&lines);
    EXPECT_NE(lines.find("Taking back an installation that was interrupted: its action log is " + log),
              std::string::npos)
        << lines;
    EXPECT_TRUE(readFile(root + "/c/P/u.dat") == userU) << lines;
    EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << lines;
  }
}

// A permission change that fails (a program made executable, the mode of a file that is
// replaced or restored) is an error of that file: the installation is undone, the
// uninstallation tries again or reports it, and nothing is left with a wrong mode.
TEST_F(Recovery, FailedModeChangesAreErrors) {
  ASSERT_TRUE(pack());
  placeUserFiles();
  const auto before = snapshot();
  std::string transcript, out;
  const int points = atEachPoint(
      SysFault::SetMode, false, ERROR_ACCESS_DENIED, "installation, mode change",
      [&] { return installHere(&transcript); },
      [&](int result, bool reached) {
        if (!reached) {
          EXPECT_EQ(result, 0) << transcript;
          return;
        }
        EXPECT_NE(result, 0) << transcript;
        EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << transcript;
      });
  if (HasFailure()) return;
  EXPECT_GE(points, 4);  // three files over the user's, the uninstaller made executable
  const auto installed = snapshot();
  atEachPoint(
      SysFault::SetMode, false, ERROR_ACCESS_DENIED, "uninstallation, mode change",
      [&] { return uninstallRunHere(&out); },
      [&](int rc, bool reached) {
        dropTestLeftovers();
        if (rc != 0) {
          ASSERT_EQ(uninstallAsRegistered(&out), 0) << out;
        }
        EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out;
        if (!reached || HasFailure()) return;
        ASSERT_EQ(installQuietly(&out), 0) << out;
        EXPECT_EQ(snapshotDifferences(installed, snapshot()), "");
      });
}

// A link put at a file of the installation while it is written (in a folder others may
// write) is never followed: the mode the file was to get goes to no other file, through the
// link at the file written beside an overwritten file, or at a new program about to be made
// executable. The file fails and the installation is undone.
TEST_F(Recovery, LinkPutAtAFileBeingInstalledIsNotFollowed) {
  ASSERT_TRUE(pack());
  placeUserFiles();
  const std::string folder = root + "/c/Program Files/Lumo Sample";
  const struct {
    const char* what;
    std::string beside, program, left;  // left: where the link stays once the run is over
  } cases[] = {{"beside an overwritten file", folder + "/docs/readme.txt", "", folder + "/docs"},
               {"at a new program", "", folder + "/setupkit.exe", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    swapVictim = root + "/c/Data/victim";
    writeFile(swapVictim, "someone else's");
    ASSERT_EQ(chmod(swapVictim.c_str(), 0600), 0);
    const auto before = snapshot();
    swapBeside = c.beside;
    swapAtProgram = c.program;
    LinkSwapped engine;
    std::string transcript;
    EXPECT_NE(installHere(&engine, &transcript), 0) << transcript;
    EXPECT_TRUE(swapBeside.empty() && swapAtProgram.empty()) << "no link was put";
    struct stat st;
    ASSERT_EQ(stat(swapVictim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(swapVictim), "someone else's");
    // The link put there is not the installation's to remove; without it the machine is as it
    // was.
    if (!c.left.empty())
      for (const std::string& name : folderEntries(c.left))
        if (name.find(".~") != std::string::npos) unlink((c.left + "/" + name).c_str());
    EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << transcript;
    if (HasFailure()) return;
  }
}

// The engine of an installation during which another user puts a set-id file of their own at
// a new file's name in a folder open to all, as soon as the file written beside it appears (at
// the first write into it).
std::string putAtTarget;

bool besideItsTarget(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string prefix = target.substr(slash + 1) + ".~";
  for (const std::string& name : folderEntries(target.substr(0, slash)))
    if (name.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

BOOL puttingWrite(HANDLE file, LPCVOID buf, DWORD n, LPDWORD done) {
  if (!putAtTarget.empty() && besideItsTarget(putAtTarget)) {
    const std::string target = putAtTarget;
    putAtTarget.clear();
    const int put = runAsOrdinaryUser([&] {
      const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      return fd >= 0 && write(fd, "theirs", 6) == 6 && fchmod(fd, 06777) == 0 && close(fd) == 0 ? 0 : 1;
    });
    if (put != 0) _exit(7);
  }
  return sysWriteFile(file, buf, n, done);
}

class FilePutAtTarget : public SystemInstaller {
 public:
  FileWriteFn fileWriter() override { return puttingWrite; }
};

// In the product's folders open to all (mode 1777), what another user put there lends nothing to
// the installation and leads it nowhere: a file of theirs put at a new program's name while it is
// written leaves the program root's, without set-id bits, as installed alone. Their file standing
// at the program's name (which the mapping of names lets through, as it reads) is refused by the
// installation's own check for writing, with a line that says why, and stays as it was.
TEST_F(Recovery, AnotherUsersHandInFoldersOpenToAll) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_TRUE(pack(false));
  const std::string folder = root + "/c/Program Files/Lumo Sample";
  const std::string menu = root + "/c/ProgramData/Start Menu/Programs/Lumo Sample";
  ASSERT_EQ(chmod(dir.file("").c_str(), 0755), 0);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(system(("mkdir -p " + shellQuote(folder + "/bin") + " " + shellQuote(menu)).c_str()), 0);
  for (const std::string& open : {folder + "/bin", menu}) ASSERT_EQ(chmod(open.c_str(), 01777), 0);
  const std::string program = folder + "/bin/lumosample.exe", shortcut = menu + "/Lumo Sample.lnk";

  // A file put at the new program while it is written.
  putAtTarget = program;
  FilePutAtTarget engine;
  std::string transcript;
  ASSERT_EQ(installHere(&engine, &transcript), 0) << transcript;
  EXPECT_TRUE(putAtTarget.empty()) << "no file was put";
  struct stat st;
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_NE(readFile(program), "theirs");
  ASSERT_EQ(uninstallRunHere(&transcript), 0) << transcript;

  // Their file at the program's name.
  writeFile(program, "theirs");
  ASSERT_EQ(chown(program.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(program.c_str(), 0666), 0);
  (void)shortcut;
  const auto before = snapshot();
  EXPECT_NE(installHere(&transcript), 0) << transcript;
  EXPECT_NE(transcript.find("FAILED to install C:\\Program Files\\Lumo Sample\\bin\\lumosample.exe: refused, it is "
                            "another user's file, in a folder open to all"),
            std::string::npos)
      << transcript;
  EXPECT_EQ(readFile(program), "theirs");
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << transcript;
}

// The product's folder in a program folder open to all: another user made it first (theirs, 0755,
// in a folder with the sticky bit), or the program folder has no sticky bit, so that anyone may
// rename what lies in it. The installation's records (action log, backup, uninstallation script
// and uninstaller) would lie where that user could replace them for a later run of root's:
// the installation is refused before anything is written, with a message that names the folder.
TEST_F(Recovery, RecordsAreNotKeptInAFolderAnotherUserMayChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  ASSERT_TRUE(pack(false));
  ASSERT_EQ(chmod(dir.file("").c_str(), 0755), 0);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  const std::string programs = root + "/c/Program Files", folder = programs + "/Lumo Sample";
  const struct {
    const char* what;
    mode_t programsMode;
    bool theirs;  // the product's folder is the other user's
    std::string said;
  } cases[] = {
      {"their folder in a folder open to all", 01777, true,
       "the folder C:\\Program Files\\Lumo Sample belongs to another user"},
      {"a program folder open to all without the sticky bit", 0777, false,
       "the folder C:\\Program Files may be written by other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(programs.c_str(), c.programsMode), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    if (c.theirs) {
      ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    }
    const auto before = snapshot();
    std::string out;
    // (On the console, whose end of input keeps every default, so that the message shows.)
    EXPECT_NE(run(dir.file("setup"), "-gui=0", &out), 0) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_FALSE(registered());
    EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out;
    ASSERT_EQ(rmdir(folder.c_str()), 0);
  }
}

// Another user's C:\Temp, made first on a drive open to all: the installation and the uninstall
// bootstrap refuse it, each naming the folder and why beside their own lines, on the console and
// under -quiet=1.
TEST_F(Recovery, AnotherUsersTemporaryFolderIsNamedWithItsCause) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  ASSERT_TRUE(pack(false));
  ASSERT_EQ(chmod(dir.file("").c_str(), 0755), 0);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  const std::string drive = root + "/c", temp = drive + "/Temp";
  const std::string cause = "the folder " + temp + " belongs to another user";
  auto theirTemp = [&]() {
    return removeTree(temp) && chmod(drive.c_str(), 01777) == 0 && mkdir(temp.c_str(), 0755) == 0 &&
           chown(temp.c_str(), 65534, 65534) == 0;
  };
  ASSERT_TRUE(theirTemp());
  std::string out;
  for (const char* quiet : {"", " -quiet=1"}) {
    SCOPED_TRACE(quiet);
    EXPECT_EQ(run(dir.file("setup"), std::string("-gui=0") + quiet, &out), 1) << out;
    EXPECT_NE(out.find("FAILED to make the installation's temporary files: no private folder can be made in the "
                       "temporary folder: " + cause + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Installation failed.\n"), std::string::npos) << out;
    EXPECT_FALSE(registered());
  }
  // Installed with a temporary folder of root's, then uninstalled with theirs.
  ASSERT_TRUE(removeTree(temp));
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  ASSERT_EQ(installQuietly(&out), 0) << out;
  ASSERT_TRUE(theirTemp());
  const auto before = snapshot();
  for (const char* quiet : {"", " -quiet=1"}) {
    SCOPED_TRACE(quiet);
    EXPECT_EQ(run(shellQuote(root + "/c/Program Files/Lumo Sample/setupkit.exe"),
                  "'-uninstall=\"C:\\Program Files\\Lumo Sample\\install.log\"' '-uninstallApp=\"Lumo Sample\"' -gui=0" +
                      std::string(quiet),
                  &out),
              255)
        << out;
    EXPECT_NE(out.find("setupkit: cannot start the uninstaller: no private folder can be made in the temporary "
                       "folder: " + cause + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out;
  }
}

// The registry that the check of the rights reads is another user's to arrange: their hive in a
// registry folder open to all, or the sandbox reached through their link in a folder open to all.
// setupkit refuses as without the rights (exit 255), and its line names the file or folder and
// why, on the console and under -quiet=1, as lumo-reg does.
TEST_F(Recovery, RegistryAnotherUserArrangedIsNamedWithItsCause) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  ASSERT_TRUE(pack(false));
  ASSERT_EQ(chmod(dir.file("").c_str(), 0755), 0);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  const std::string registry = root + "/registry", shared = dir.file("shared"), link = shared + "/sandbox";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(symlink(root.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  const struct {
    const char* what;
    std::string sandbox;  // LUMO_WIN32_ROOT
    std::string why;
  } cases[] = {
      {"their hive in a registry folder open to all", root,
       "the registry file " + registry + "/HKLM.reg cannot be read: it is another user's file, in a folder open to all"},
      {"the sandbox through their link", link,
       "the registry folder " + link + "/registry cannot be opened: a symbolic link on its way is another user's, in a "
       "folder open to all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool theirHive = c.sandbox == root;
    if (theirHive) {
      ASSERT_EQ(chmod(registry.c_str(), 01777), 0);
      ASSERT_EQ(chown((registry + "/HKLM.reg").c_str(), 65534, 65534), 0);
    }
    for (const char* quiet : {"", " -quiet=1"}) {
      SCOPED_TRACE(quiet);
      std::string out;
      EXPECT_EQ(run("LUMO_WIN32_ROOT=" + shellQuote(c.sandbox) + " " + dir.file("setup"), std::string("-gui=0") + quiet,
                    &out),
                255)
          << out;
      EXPECT_NE(out.find("setupkit: this program requires administrative privileges (the check could not be made: " +
                         c.why + ")\n"),
                std::string::npos)
          << out;
    }
    if (theirHive) {
      ASSERT_EQ(chown((registry + "/HKLM.reg").c_str(), 0, 0), 0);
      ASSERT_EQ(chmod(registry.c_str(), 0700), 0);
    }
  }
  EXPECT_FALSE(registered());
}

// Root installed the product into a folder that another user owns (as when they made it first).
// They replace the installation's action log with theirs, which names a file of root's as made by
// the installation and C:\Windows\win.ini as overwritten, and its backup with theirs, which holds
// their text for win.ini. Root's uninstallation takes neither: the registered command refuses the
// log, naming the folder, and an uninstall run given a log of its own refuses their backup; the
// file stays, and win.ini holds what it held.
TEST_F(Recovery, AnotherUsersActionLogAndBackupAreNotTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  ASSERT_TRUE(pack(false));
  ASSERT_EQ(chmod(dir.file("").c_str(), 0755), 0);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  std::string out;
  ASSERT_EQ(installQuietly(&out), 0) << out;
  const std::string folder = root + "/c/Program Files/Lumo Sample";
  const std::string victim = root + "/c/Windows/victim.txt", ini = root + "/c/Windows/win.ini";
  ASSERT_EQ(system(("mkdir -p " + shellQuote(root + "/c/Windows")).c_str()), 0);
  writeFile(victim, "root's file");
  writeFile(ini, "[fonts]\r\n");
  uint32_t sum = 0;
  ASSERT_TRUE(fileChecksum(ini, &sum, nullptr));
  // Their folder now; their log and backup at the records' names.
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  writeFile(root + "/c/Temp/uninstall.xml", readFile(folder + "/uninstall.xml"));
  writeFile(root + "/c/Temp/theirs", "[boot]\r\nshell=theirs\r\n");
  ASSERT_EQ(unlink((folder + "/install.bak").c_str()), 0);
  {
    BackupFile b;
    b.create(folder + "/install.bak");
    b.addFile("C:\\Windows\\win.ini", root + "/c/Temp/theirs", sum);
    ASSERT_TRUE(b.close());
  }
  writeFile(folder + "/install.log",
            "C:\\Temp\\uninstall.xml\r\nC:\\Program Files\\Lumo Sample\\install.bak\r\nNUMVARS\t0\r\n"
            "FILE\tCREATE\tC:\\Windows\\victim.txt\r\nFILE\tOVER\tC:\\Windows\\win.ini\r\n");
  for (const char* f : {"/install.log", "/install.bak"}) ASSERT_EQ(chown((folder + f).c_str(), 65534, 65534), 0);

  EXPECT_NE(uninstallAsRegistered(&out), 0) << out;
  EXPECT_NE(out.find("/c/Program Files/Lumo Sample belongs to another user"), std::string::npos) << out;
  EXPECT_EQ(readFile(victim), "root's file") << out;
  EXPECT_EQ(readFile(ini), "[fonts]\r\n") << out;
  EXPECT_TRUE(registered());

  // A log of root's (the test's copy in root's temporary folder) that names their backup, the one
  // the registration names now (an uninstall run takes only the registration of its log).
  const std::string command = "\"" + kDir + "setupkit.exe\"-uninstall=\"C:\\Temp\\run.log\" -uninstallApp=\"Lumo Sample\"";
  ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, kProductKey, "UninstallString", REG_SZ, command.c_str(),
                            static_cast<DWORD>(command.size() + 1)),
            0);
  uninstallRunHere(&out);
  EXPECT_NE(out.find("FAILED to read the backup C:\\Program Files\\Lumo Sample\\install.bak: the folder "),
            std::string::npos)
      << out;
  EXPECT_EQ(readFile(ini), "[fonts]\r\n") << out;
}

// The product is registered with an uninstaller in a folder that another user owns, where their
// program stands at its name. Root's next installation asks to run the registered uninstaller
// (every question answered yes, the installation then goes on) but does not start their program:
// it is not one that root's runs may trust.
TEST_F(Recovery, RegisteredUninstallerInAnotherUsersFolderDoesNotRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  ASSERT_TRUE(pack(false));
  ASSERT_EQ(chmod(dir.file("").c_str(), 0755), 0);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  const std::string other = root + "/c/Program Files/Other", marker = dir.file("ran");
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  writeFile(other + "/setupkit.exe", "#!/bin/sh\necho ran > " + shellQuote(marker) + "\n");
  ASSERT_EQ(chmod((other + "/setupkit.exe").c_str(), 0755), 0);
  for (const char* f : {"", "/setupkit.exe"}) ASSERT_EQ(chown((other + f).c_str(), 65534, 65534), 0);
  ASSERT_TRUE(registerUninstallCommand(
      "\"C:\\Program Files\\Other\\setupkit.exe\"-uninstall=\"C:\\Program Files\\Other\\install.log\" "
      "-uninstallApp=\"Lumo Sample\""));
  std::string out;
  EXPECT_EQ(installQuietly(&out), 0) << out;
  struct stat st;
  EXPECT_NE(lstat(marker.c_str(), &st), 0) << "their program ran:\n" << out;
  // (The installation went past the question, and registered its own uninstaller.)
  EXPECT_EQ(registryValue("UninstallString").find("\"C:\\Program Files\\Lumo Sample\\setupkit.exe\""), 0u)
      << registryValue("UninstallString");
}

// An earlier installation registered an uninstaller that others may write: open to all (0777),
// or to a group with another member (an account and groups the test makes). Root's next
// installation does not start it, since another user's text would run as root: its list says so,
// naming the program, and the installation goes on past the question (every question answered
// yes). One open to a group of root's alone starts.
TEST_F(Recovery, RegisteredUninstallerOthersMayWriteDoesNotRun) {
  using namespace test_accounts;
  ASSERT_TRUE(pack(false));
  ASSERT_EQ(chmod(dir.file("").c_str(), 0755), 0);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  const std::string old = root + "/c/Program Files/Lumo Sample Old", program = old + "/remove.exe";
  const std::string marker = dir.file("ran");
  ASSERT_EQ(mkdir(old.c_str(), 0755), 0);
  writeFile(program, "#!/bin/sh\necho ran > " + shellQuote(marker) + "\n");
  const std::string refused =
      "FAILED to start the previous version's uninstaller C:\\Program Files\\Lumo Sample Old\\remove.exe: it may be "
      "written by other users\n";
  const struct {
    const char* what;
    gid_t group;
    mode_t mode;
    bool starts;
  } cases[] = {
      {"open to all", kMineGroup, 0777, false},
      {"open to a group with another member", kSharedGroup, 0775, false},
      {"open to a group of root's alone", kMineGroup, 0775, true},
  };
  std::string expected;
  for (const auto& c : cases)
    expected += std::string(c.what) + ": installed, " + (c.starts ? "it ran\n" : "it did not run, " + refused);
  const AccountsRun run = runWithTestAccounts(dir.file(""), [&] {
    std::string said;
    for (const auto& c : cases) {
      unlink(marker.c_str());
      if (chown(program.c_str(), 0, c.group) != 0 || chmod(program.c_str(), c.mode) != 0 ||
          !registerUninstallCommand("\"C:\\Program Files\\Lumo Sample Old\\remove.exe\" -uninstall=\"C:\\Program "
                                    "Files\\Lumo Sample Old\\a.log\" -uninstallApp=\"Lumo Sample\""))
        return said + c.what + ": cannot be arranged\n";
      std::string out;
      const int rc = installQuietly(&out);
      struct stat st;
      const size_t line = out.find("FAILED to start the previous version's uninstaller");
      said += std::string(c.what) + ": " + (rc == 0 ? "installed, " : "exit " + std::to_string(rc) + ", ") +
              (lstat(marker.c_str(), &st) == 0 ? "it ran" : "it did not run") +
              (line == std::string::npos ? std::string("\n")
                                         : ", " + out.substr(line, out.find('\n', line) + 1 - line));
    }
    return said;
  });
  if (run.status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here for the test's accounts";
  if (run.status == kNotSeen) GTEST_SKIP() << "the account database is not read from /etc here (nscd?)";
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.said, expected);
}

// Who may use a file or folder: its mode and, where it has entries beyond the mode, its access ACL
// ("0755 u::rwx,u:65534:rwx,g::r-x,m::r-x,o::r-x", ids as numbers).
std::string permissionsOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  char mode[8];
  snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
  std::string text = mode;
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (!acl) return text + " (ACL unreadable)";
  if (acl_equiv_mode(acl, nullptr) != 0) {
    char* entries = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS | TEXT_ABBREVIATE);
    text += std::string(" ") + (entries ? entries : "?");
    acl_free(entries);
  }
  acl_free(acl);
  return text;
}

// The program folder shares what is made in it with another user through a default ACL (setfacl
// -m d:u:65534:rwx). What the installation makes gets the modes an installer gives, exactly, under
// a creation mask of 022 or 077 alike: a program 0755 and any other file 0644, the named entry
// limited by the mask to r-x and r--, and every folder it makes 0755 (there as in the start menu,
// which has no default ACL). So the registered uninstaller is one that no one else may write, and
// the next installation over this one runs it: the earlier version is removed and its files made
// anew.
TEST_F(Recovery, InstalledFilesGetAnInstallersModesInAFolderSharedThroughADefaultAcl) {
  ASSERT_TRUE(pack(false));
  const std::string programs = root + "/c/Program Files", folder = programs + "/Lumo Sample";
  const std::string menu = root + "/c/ProgramData/Start Menu/Programs/Lumo Sample";
  const int err = setDefaultAcl(programs, "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x");
  if (err == ENOTSUP || err == EOPNOTSUPP) GTEST_SKIP() << "no ACLs where the test's folders are";
  ASSERT_EQ(err, 0) << strerror(err);
  const std::string program = "0755 u::rwx,u:65534:rwx,g::r-x,m::r-x,o::r-x";
  const std::map<std::string, std::string> expected = {
      {folder, program},
      {folder + "/bin", program},
      {folder + "/docs", program},
      {folder + "/setupkit.exe", program},
      {folder + "/bin/lumosample.exe", program},
      {folder + "/uninstall.xml", "0644 u::rw-,u:65534:rwx,g::r-x,m::r--,o::r--"},
      {folder + "/bin/lumosample.dll", "0644 u::rw-,u:65534:rwx,g::r-x,m::r--,o::r--"},
      {folder + "/docs/readme.txt", "0644 u::rw-,u:65534:rwx,g::r-x,m::r--,o::r--"},
      {root + "/c/ProgramData", "0755"},
      {root + "/c/ProgramData/Start Menu", "0755"},
      {root + "/c/ProgramData/Start Menu/Programs", "0755"},
      {menu, "0755"},
      {menu + "/Lumo Sample.lnk", "0644"},
  };
  for (const mode_t mask : {mode_t(022), mode_t(077)}) {
    SCOPED_TRACE("creation mask " + std::to_string(mask >> 3) + std::to_string(mask & 7));
    std::string out, again;
    const mode_t was = umask(mask);
    const int installed = installQuietly(&out);
    std::map<std::string, std::string> got;
    for (const auto& e : expected) got[e.first] = permissionsOf(e.first);
    const int reinstalled = installQuietly(&again);
    umask(was);
    ASSERT_EQ(installed, 0) << out;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(reinstalled, 0) << again;
    EXPECT_EQ(again.find("FAILED"), std::string::npos) << again;
    EXPECT_NE(again.find("After the registration: delete " + kDir + "setupkit.exe\n"), std::string::npos) << again;
    EXPECT_NE(again.find("Create " + kDir + "setupkit.exe\n"), std::string::npos) << again;
    std::string removed;
    ASSERT_EQ(uninstallAsRegistered(&removed), 0) << removed;
    EXPECT_FALSE(registered()) << removed;
  }
}

// A start menu whose Programs folder is open to all (mode 1777), in which another user made the
// product's folder (theirs, 0755) and in it a link at the shortcut's name to a file of root's
// (C:\Windows\system.ini, 0600): the folder is theirs to arrange, so the link is not written
// through. The shortcut fails with a line that says why, and system.ini stays as it was.
TEST_F(Recovery, ShortcutIsNotWrittenThroughAnotherUsersFolderInAFolderOpenToAll) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_TRUE(pack(false));
  ASSERT_EQ(chmod(dir.file("").c_str(), 0755), 0);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  const std::string programs = root + "/c/ProgramData/Start Menu/Programs", theirs = programs + "/Lumo Sample";
  const std::string ini = root + "/c/Windows/system.ini";
  ASSERT_EQ(system(("mkdir -p " + shellQuote(theirs) + " " + shellQuote(root + "/c/Windows")).c_str()), 0);
  ASSERT_EQ(chmod(programs.c_str(), 01777), 0);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  writeFile(ini, "[boot]\r\n");
  ASSERT_EQ(chmod(ini.c_str(), 0600), 0);
  ASSERT_EQ(symlink("../../../../Windows/system.ini", (theirs + "/Lumo Sample.lnk").c_str()), 0);
  ASSERT_EQ(lchown((theirs + "/Lumo Sample.lnk").c_str(), 65534, 65534), 0);
  const auto before = snapshot();
  std::string transcript;
  EXPECT_NE(installHere(&transcript), 0) << transcript;
  EXPECT_NE(transcript.find("FAILED to create  shortcut C:\\ProgramData\\Start Menu\\Programs\\Lumo Sample\\Lumo "
                            "Sample.lnk: refused, a symbolic link on its way is another user's, in a folder open to all"),
            std::string::npos)
      << transcript;
  EXPECT_EQ(readFile(ini), "[boot]\r\n");
  struct stat st;
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << transcript;
}

// An installation overwrote the product's documentation; a FIFO put at its name afterwards is
// never waited for: the uninstallation (the copy of the uninstaller the registered command
// starts) ends, says why it leaves the file, and keeps the backup that holds the user's notes.
TEST_F(Recovery, FifoAtAnOverwrittenFileEndsTheUninstallationAndSaysWhy) {
  ASSERT_TRUE(pack(false));
  placeUserFiles();
  std::string out;
  ASSERT_EQ(installQuietly(&out), 0) << out;
  const std::string readme = root + "/c/Program Files/Lumo Sample/docs/readme.txt";
  ASSERT_EQ(unlink(readme.c_str()), 0);
  ASSERT_EQ(mkfifo(readme.c_str(), 0644), 0);
  EXPECT_EQ(uninstallAsRegistered(&out), 0) << out;
  EXPECT_NE(out.find("Left C:\\Program Files\\Lumo Sample\\docs\\readme.txt: it is a FIFO"), std::string::npos) << out;
  EXPECT_NE(out.find("Kept the backup C:\\Program Files\\Lumo Sample\\install.bak"), std::string::npos) << out;
  struct stat st;
  ASSERT_EQ(lstat(readme.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// What killed runs left beside the files an uninstallation restores is swept only where it is
// this user's: in a product folder open to all (mode 1777), another user's file of that shape
// ("<name>.~<process>-<number>") stays, while the user's own killed run's file goes.
TEST_F(Recovery, SweepOfKilledRunsFilesLeavesAnotherUsersInAProductFolderOpenToAll) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  ASSERT_TRUE(pack(false));
  placeUserFiles();
  std::string out;
  ASSERT_EQ(installQuietly(&out), 0) << out;
  const std::string bin = root + "/c/Program Files/Lumo Sample/bin";
  ASSERT_EQ(chmod(dir.file("").c_str(), 0755), 0);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(chmod(bin.c_str(), 01777), 0);
  const std::string theirs = bin + "/lumosample.exe.~99999999-1", own = bin + "/lumosample.exe.~99999998-1";
  writeFile(theirs, "their half");
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  writeFile(own, "a killed run's half");
  EXPECT_EQ(uninstallAsRegistered(&out), 0) << out;
  EXPECT_EQ(readFile(theirs), "their half") << out;
  struct stat st;
  EXPECT_NE(lstat(own.c_str(), &st), 0) << out;
  unlink(theirs.c_str());
}

// A registry write of the registration that fails leaves no key without its values: the
// installation fails and is undone.
TEST_F(Recovery, RegistrationIsWrittenWholeOrNotAtAll) {
  ASSERT_TRUE(pack(false));
  const auto before = snapshot();
  std::string transcript;
  atEachPoint(
      SysFault::RegistryWrite, false, ERROR_DISK_FULL, "registry write", [&] { return installHere(&transcript); },
      [&](int result, bool reached) {
        if (!reached) {
          EXPECT_EQ(result, 0);
          EXPECT_NE(registryValue("UninstallString"), "<no value>");
          return;
        }
        EXPECT_NE(result, 0);
        EXPECT_FALSE(registered());
        EXPECT_NE(transcript.find("FAILED to register the uninstaller"), std::string::npos) << transcript;
        EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << transcript;
      });
}

// The registration is written before the action log and the backup move to their final
// names: when they cannot, it is taken back with the installation (a registration that was
// there before gets its values back), and also when the user keeps the installation, whose
// records then stay in the temporary folder. A registration that cannot be taken back is said.
class BackupCannotMove : public SystemInstaller {
 public:
  static bool isBackup(const std::string& to) {
    const std::string name = "/install.bak";
    return to.size() > name.size() && to.compare(to.size() - name.size(), name.size(), name) == 0;
  }
  bool moveFileOver(const std::string& from, const std::string& to) override {
    return !isBackup(to) && SystemInstaller::moveFileOver(from, to);
  }
  bool moveFileToFreeName(const std::string& from, const std::string& to) override {
    if (isBackup(to)) return errno = EACCES, false;
    return SystemInstaller::moveFileToFreeName(from, to);
  }
  // When set, taking the registration back fails at its first registry write.
  bool unregistrationFails = false;
  bool unregisterUninstall() override {
    if (unregistrationFails) sysInjectFault(SysFault::RegistryWrite, 1, ERROR_ACCESS_DENIED);
    const bool ok = SystemInstaller::unregisterUninstall();
    sysClearFaults();
    return ok;
  }
};

TEST_F(Recovery, RegistrationGoesWhenTheRecordsCannotMoveIntoPlace) {
  ASSERT_TRUE(pack(false));
  const struct {
    const char* what;
    bool earlier;  // a registration of the product is there already (its uninstaller gone)
    bool undo;
    bool unregistrationFails = false;  // and the run says so
  } cases[] = {{"undone", false, true},
               {"undone over an earlier registration", true, true},
               {"kept over an earlier registration", true, false},
               {"kept, the registration cannot be taken back", true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.earlier) {
      HKEY key;
      ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
      for (const std::pair<const char*, std::string>& v :
           {std::make_pair("DisplayVersion", std::string("0.9")),
            std::make_pair("UninstallString", std::string("\"C:\\Gone\\setupkit.exe\"-uninstall=\"C:\\Gone\\install.log"
                                                          "\" -uninstallApp=\"Lumo Sample\""))})
        ASSERT_EQ(RegSetValueExA(key, v.first, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.second.c_str()),
                                 static_cast<DWORD>(v.second.size() + 1)),
                  0);
      RegCloseKey(key);
    }
    const std::string registry = registryDump();
    const auto before = snapshot();
    BackupCannotMove engine;
    engine.unregistrationFails = c.unregistrationFails;
    engine.setGui(0);
    ASSERT_EQ(engine.loadArchive(dir.file("setup").c_str(), offset, 0), 0);
    // The two fields, the earlier version (uninstall it, then go on without it), the undo.
    const std::string answers = std::string("\n\n") + (c.earlier ? "ok\nok\n" : "") + (c.undo ? "yes\n" : "no\n");
    FILE* in = fmemopen(const_cast<char*>(answers.data()), answers.size(), "r");
    FILE* sink = fopen(dir.file("console").c_str(), "w");
    ConsoleUI console(in, sink);
    console.attach(&engine);
    engine.run(&console, nullptr);
    fclose(sink);
    fclose(in);
    engine.releaseTempFiles();
    const std::string transcript = readFile(dir.file("console"));
    EXPECT_EQ(engine.procedureErrors, 1) << transcript;
    EXPECT_NE(transcript.find("FAILED to move the action log and the backup file into place"), std::string::npos)
        << transcript;
    EXPECT_EQ(transcript.find("FAILED to remove the registration of the uninstaller") != std::string::npos,
              c.unregistrationFails)
        << transcript;
    if (c.unregistrationFails) {
      EXPECT_NE(registryDump(), registry) << transcript;
    } else {
      EXPECT_EQ(registryDump(), registry) << transcript;
    }
    if (c.undo) {
      EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << transcript;
    } else {
      EXPECT_TRUE(exists(kDir + "setupkit.exe")) << transcript;
    }
  }
}

// A fault at each write point (a folder's removal among them) of an installation and of an
// uninstallation of a product that overwrites files of the user's, in turn, and a kill at each
// point of the uninstallation: the machine ends as it was before, or the run says what it
// could not do and keeps what is needed to finish (the next installation, or the registered
// uninstaller run again, then finishes it). An uninstallation that did not finish leaves the
// product registered, with what its registered command needs, or leaves nothing but what it
// named. One test for each kind of write, so that they run side by side.
class RecoveryFaulted : public Recovery, public ::testing::WithParamInterface<SysFault> {};

TEST_P(RecoveryFaulted, EveryWritePointOfInstallationAndUninstallation) {
  ASSERT_TRUE(pack());
  const SysFault kinds[] = {GetParam()};
  std::map<std::string, int> points;
  // A fault, then a kill, at each point of the uninstallation, on a machine as it was before
  // the installation.
  auto uninstallation = [&](const std::map<std::string, std::string>& before, const std::string& machine) {
    for (SysFault kind : kinds) {
      for (bool kill : {false, true}) {
        const std::string point = std::string("uninstallation ") + (kill ? "killed at " : "") + faultName(kind);
        std::string out;
        ASSERT_EQ(installHere(&out), 0) << out;
        points[point] += atEachPoint(
            kind, kill, ERROR_DISK_FULL, machine + ", " + point, [&] { return uninstallRunHere(&out); },
            [&](int rc, bool reached) {
              out = readFile(dir.file("out"));
              dropTestLeftovers();
              if (!reached) {
                EXPECT_EQ(rc, 0) << out;
              }
              if (rc != 0) expectRunCanBeFinished(before, out);
              EXPECT_FALSE(registered()) << out;
              EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out;
              if (!reached || HasFailure()) return;
              ASSERT_EQ(installHere(&out), 0) << out;
            });
        if (HasFailure()) return;
      }
    }
  };
  // Without files of the user's the installation makes the product's folders and the start
  // menu's, which hold its records and shortcuts.
  uninstallation(snapshot(), "nothing of the user's");
  if (HasFailure()) return;

  placeUserFiles();
  const auto before = snapshot();
  for (SysFault kind : kinds) {
    std::string transcript, out;
    points[std::string("installation ") + faultName(kind)] = atEachPoint(
        kind, false, ERROR_DISK_FULL, std::string("installation, ") + faultName(kind),
        [&] { return installHere(&transcript); },
        [&](int result, bool reached) {
          out.clear();
          if (!reached) {
            EXPECT_EQ(result, 0) << transcript;
            ASSERT_EQ(uninstallAsRegistered(&out), 0) << out;
          } else if (transcript.find("FAILED to undo") != std::string::npos) {
            // Kept for the next installation, which takes it back first.
            EXPECT_NE(transcript.find("its action log stays at C:\\Temp\\"), std::string::npos) << transcript;
            ASSERT_EQ(installQuietly(&out), 0) << out;
            ASSERT_EQ(uninstallAsRegistered(&out), 0) << out;
          } else {
            EXPECT_NE(result, 0) << transcript;
          }
          EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << transcript << out;
        });
    if (HasFailure()) return;
  }
  uninstallation(before, "files of the user's overwritten");
  if (HasFailure()) return;
  std::string summary;
  for (const auto& p : points) summary += p.first + ": " + std::to_string(p.second) + "\n";
  RecordProperty("points", summary);
  // The fewest points of the sweeps of this kind, where that is known.
  const std::string name = faultName(GetParam());
  const std::map<std::string, int> atLeast = {
      {"installation write", 11}, {"uninstallation registry write", 3},
      // The folders made (three of the product, four of the start menu), the records.
      {"uninstallation folder removal", 7}, {"uninstallation killed at folder removal", 7},
      {"uninstallation killed at delete", 4}, {"uninstallation killed at registry write", 3}};
  for (const std::string& sweep : {"installation " + name, "uninstallation " + name, "uninstallation killed at " + name}) {
    if (atLeast.count(sweep)) {
      EXPECT_GE(points[sweep], atLeast.at(sweep)) << sweep << "\n" << summary;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(, RecoveryFaulted,
                         ::testing::Values(SysFault::Write, SysFault::Rename, SysFault::RegistryWrite, SysFault::Delete,
                                           SysFault::SetMode, SysFault::ProcessStart, SysFault::RemoveFolder),
                         [](const ::testing::TestParamInfo<SysFault>& p) {
                           std::string name;  // "registry write" is RegistryWrite
                           for (const char* c = faultName(p.param); *c; c++) {
                             if (*c == ' ') continue;
                             const bool first = c == faultName(p.param) || c[-1] == ' ';
                             name += first ? static_cast<char>(toupper(*c)) : *c;
                           }
                           return name;
                         });

}  // namespace
