// Sandbox machines of the installer tests: the program folder the registry names, and the
// sample product's host.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/tests/watchdog.h"
#include "installer/engine.h"
#include "installer/setupkit/setupkit.h"
#include "installer/system_installer.h"
#include "installer/tests/test_util.h"
#include "platform/winsys/tests/registry_dump.h"
#include "platform/winsys/winsys.h"

// Starts the uninstall bootstrap's copy of program (open as a descriptor) on the action log
// C:\Temp\install.log for product P, and waits until every process it started has ended: each
// inherits the writing end of a pipe, whose end of input is the end of the last of them. The
// bootstrap's result, *why saying why it failed.
inline int startUninstallCopyAndWait(int program, std::string* why) {
  int ends[2];
  if (pipe(ends) != 0 || fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0) return -103;
  const int rc = startUninstallCopy(program, "C:\\Temp\\install.log", "P", 0, why);
  close(ends[1]);
  std::string unused;
  readToEnd(ends[0], &unused);
  close(ends[0]);
  return rc;
}

// The same for the program at a host path (a script the test wrote), open while it is copied;
// -105 when the test cannot open it.
inline int startUninstallCopyAndWait(const std::string& program, std::string* why) {
  const int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return *why = "the test cannot open " + program, -105;
  const int rc = startUninstallCopyAndWait(fd, why);
  close(fd);
  return rc;
}

// The registry names "C:\\Program Files" as the program folder (setupkit checks it first).
inline bool registerProgramFolder() {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, nullptr, 0, KEY_WRITE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const char value[] = "C:\\Program Files";
  bool ok = RegSetValueExA(key, "ProgramFilesDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value) ==
            ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// The sample product's host: the registry names a Lumo Host of version 2009 and its folder
// holds the plug-in list the product registers itself in.
const char kHostIni[] =
    "; Lumo Host plug-in list\r\n[Directories]\r\nStandard=C:\\Lumo Host\\plugins\r\n\r\n[Settings]\r\n"
    "Renderer=Default\r\n";

inline bool seedLumoHost(const std::string& root) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lumo Host", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const char version[] = "2009", folder[] = "C:\\Lumo Host";
  bool ok = RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof version) == 0 &&
            RegSetValueExA(key, "InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder), sizeof folder) == 0;
  RegCloseKey(key);
  mkdir((root + "/c/Lumo Host").c_str(), 0755);
  writeFile(root + "/c/Lumo Host/plugin.ini", kHostIni);
  return ok;
}

// Installs an archive file through an engine on a recording interface, whose answers the
// questions get: loads the archive, runs the interface, shows the first page and goes on
// once, through the copy page (the procedure). Fails the test when the archive does not load
// or the interface does not run.
// The host path of a name in a folder open as a descriptor (an engine's renameInFolder is
// given the folder the walk reached and the names in it), as the kernel knows the folder.
inline std::string nameInFolder(int folder, const std::string& name) {
  char buf[4096];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(folder)).c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) + "/" + name : name;
}

inline void installThroughEngine(InstallerEngine* engine, RecordingUI* ui, const std::string& archive) {
  ASSERT_EQ(engine->loadArchive(archive.c_str(), 0, 0), 0);
  ASSERT_EQ(engine->run(ui, nullptr), 0);
  engine->showPage(0, ui);
  engine->next(ui);
}

// A test on a sandbox machine of its own: LUMO_WIN32_ROOT names root (made by the test) while
// it runs, and the faults it injected into the system are cleared after it.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.file("root");
    setenv("LUMO_WIN32_ROOT", root.c_str(), 1);
  }
  void TearDown() override {
    sysClearFaults();
    unsetenv("LUMO_WIN32_ROOT");
    unsetenv("LUMO_EVENT_WAIT");
  }
  // setupkit's machine: drive C with the program folder the registry names and the
  // temporary folder (owner-only), and the sample product's host.
  bool makeSetupMachine() {
    mkdir(root.c_str(), 0755);
    mkdir((root + "/c").c_str(), 0755);
    mkdir((root + "/c/Program Files").c_str(), 0755);
    mkdir((root + "/c/Temp").c_str(), 0700);
    return registerProgramFolder() && seedLumoHost(root);
  }
  TempDir dir;
  std::string root;
};

const char kEnvironment[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
const char kProductKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumo Sample";

// setupkit's machine with the system's environment and list of installed programs (they exist
// on every machine), for tests that install and uninstall the sample product.
class ProductMachineTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    ASSERT_TRUE(makeSetupMachine());
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kEnvironment, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              0);
    RegCloseKey(key);
  }
  // The machine: every file and folder with its mode and contents (a link as a link), the
  // registry among them; not the stand-in's journal and events.
  std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> out;
    snapshotTree(root, "", &out);
    out.erase("/journal.log");
    for (auto it = out.begin(); it != out.end();)
      it = it->first.compare(0, 7, "/events") == 0 ? out.erase(it) : std::next(it);
    return out;
  }
  bool registered() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  // The product registered as an earlier version left it: its key holding only the uninstall
  // command. False when it cannot be written.
  bool registerUninstallCommand(const std::string& command) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != 0)
      return false;
    const bool set = RegSetValueExA(key, "UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                    static_cast<DWORD>(command.size() + 1)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
  }
  // A value of the product's registration as stored (a text with its closing NUL).
  std::string registryValue(const char* name, DWORD* type = nullptr) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    char data[1024] = {0};
    DWORD size = sizeof data - 1, t = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (type) *type = t;
    return rc == ERROR_SUCCESS ? std::string(data, size) : "<no value>";
  }

  // The uninstallation as the system's list of programs starts it: the registered command
  // from the shell (the program, then its switches) on the console (-gui=0), its input empty,
  // waited for until every process it started has ended. Its exit code and what it printed,
  // errors among it (the uninstall run it starts prints there too); -100 when nothing is
  // registered, -102 when the registered program is missing, -101 when the uninstall run ended
  // without setting the end event, -104 when a process of it was still running after 60 s (the
  // test has failed then). With app given, the command names that product instead of the one
  // registered (-uninstallApp).
  int uninstallAsRegistered(std::string* out, const std::string& app = "") {
    if (!registered()) return -100;
    std::string command = registryValue("UninstallString");
    if (!command.empty() && command.back() == '\0') command.pop_back();
    const std::string registeredApp = "-uninstallApp=\"Lumo Sample\"";
    const size_t named = command.find(registeredApp);
    if (!app.empty() && named != std::string::npos)
      command.replace(named, registeredApp.size(), "-uninstallApp=\"" + app + "\"");
    const std::vector<std::string> argv = splitCommandLine(command + " -gui=0");
    struct stat st;
    if (argv.size() < 2 || lstat(sysPath(argv[0].c_str()).c_str(), &st) != 0) return -102;
    std::string cmd = shellQuote(sysPath(argv[0].c_str()));
    for (size_t i = 1; i < argv.size(); i++) cmd += " " + shellQuote(argv[i]);
    HANDLE end = CreateEventA(nullptr, FALSE, FALSE, "LumoUninstallerEnd");
    ResetEvent(end);
    // Every process of the uninstallation inherits the writing end of this pipe: its end of
    // input is the end of the last of them, the uninstall run that the bootstrap starts.
    int ended[2];
    if (pipe(ended) != 0 || fcntl(ended[0], F_SETFD, FD_CLOEXEC) != 0) return -103;
    const int rc = systemWithin(cmd + " < /dev/null > " + dir.file("stdout") + " 2>&1");
    close(ended[1]);
    std::string unused;
    const bool allEnded = readToEnd(ended[0], &unused);
    close(ended[0]);
    const DWORD w = WaitForSingleObject(end, 0);
    sysCloseEvent(end);
    *out = readFile(dir.file("stdout"));
    if (!allEnded) return -104;
    if (w != WAIT_OBJECT_0) return -101;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  // The uninstall run in this process (the test's faults apply), as the bootstrap starts it,
  // on a copy (C:\Temp\run.log) of an action log, a path under the root (the installed
  // product's unless another is named), for the product app, its input empty. Its exit code;
  // what it printed, errors among it, goes to console when one is given, else to *out.
  int uninstallRunHere(std::string* out, FILE* console = nullptr, const std::string& app = "Lumo Sample",
                       const std::string& log = "/c/Program Files/Lumo Sample/install.log") {
    writeFile(root + "/c/Temp/run.log", readFile(root + log));
    FILE* o = console ? console : fopen(dir.file("out").c_str(), "w");
    FILE* in = fopen("/dev/null", "r");
    const std::string line = "setupkit -uninstallFile=\"C:\\Temp\\run.log\" -uninstallApp=\"" + app + "\" -gui=0";
    const int rc = setupkitMain(line.c_str(), in, o, o);
    fclose(o);
    fclose(in);
    *out = readFile(dir.file("out"));
    return rc;
  }
};
