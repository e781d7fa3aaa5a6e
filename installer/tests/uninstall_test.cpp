// The third layer of the installer: registration, the uninstallation procedure, the
// uninstaller bootstrap and the uninstall run, end to end in a sandbox with real processes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "base/tests/folder_entries.h"
#include "base/tests/ordinary_user.h"
#include "base/tests/watchdog.h"
#include "installer/console_ui.h"
#include "installer/setupkit/setupkit.h"
#include "installer/system_installer.h"
#include "installer/tests/sandbox_util.h"
#include "installer/tests/test_util.h"
#include "platform/winsys/winsys.h"

namespace {

// The engine as the uninstaller's run leaves it: past the action log's first line.
class HeadlessEngine : public SystemInstaller {
 public:
  void skipScriptLine() {
    std::string line;
    readLogLine(uninstallLog, &line);
  }
};

class Uninstall : public ProductMachineTest {
 protected:
  // Writes the sample product (with setupkit as its uninstaller) into src<version> and packs
  // it into setup<version>; version 2 has other program contents. False, with a failure that
  // says which step failed, when it cannot be: the tests fail then.
  bool pack(int version) {
    if (!requireBinDir()) return false;
    std::string src = dir.file("src" + std::to_string(version));
    std::string bin = binDir();
    if (system(("sh " + shellQuote(sourceDir() + "/scripts/sample-product.sh") + " " + shellQuote(src) +
                " " + shellQuote(bin + "/setupkit"))
                   .c_str()) != 0)
      return ADD_FAILURE() << "scripts/sample-product.sh failed", false;
    {
      // System edits: the program folder appended to PATH (once), a variable of its own.
      std::string script = readFile(src + "/install.xml");
      size_t at = script.find("</TessaryGroupInstallation>");
      if (at == std::string::npos) return ADD_FAILURE() << "the sample product's scripts have no end", false;
      script.insert(at,
                    "<Environment><Append VarName=\"PATH\" IsPath=\"1\">[INSTALLDIR]\\bin</Append>"
                    "<Append VarName=\"PATH\" IsPath=\"1\">\"C:/Windows//\"</Append>"
                    "<Replace VarName=\"LUMO_SAMPLE\">[INSTALLDIR]</Replace>"
                    "<Insert VarName=\"LUMO_LIST\">first</Insert></Environment>\n"
                    "<PostInstall><RunProgram Arguments=\"-to  [INSTALLDIR]\\bin two\">[INSTALLDIR]\\bin\\lumosample.exe"
                    "</RunProgram></PostInstall>\n");
      writeFile(src + "/install.xml", script);
      // The uninstallation opens the documentation first.
      std::string un = readFile(src + "/uninstall.xml");
      at = un.find("</TessaryGroupInstallation>");
      if (at == std::string::npos) return ADD_FAILURE() << "the sample product's scripts have no end", false;
      un.insert(at, "<PreUninstall><OpenDocument>[INSTALLDIR]//docs\\readme.txt</OpenDocument></PreUninstall>\n");
      writeFile(src + "/uninstall.xml", un);
      // The program tells its arguments, one per angle bracket pair, in a file beside the sandbox.
      writeFile(src + "/bin/lumosample.exe",
                "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done > \"$LUMO_WIN32_ROOT/../args.tmp\"\n"
                "mv \"$LUMO_WIN32_ROOT/../args.tmp\" \"$LUMO_WIN32_ROOT/../args\"\n");
    }
    if (version != 1) {
      std::string script = readFile(src + "/install.xml");
      size_t at = script.find("<MajorVersion>1<");
      if (at == std::string::npos) return ADD_FAILURE() << "the sample product has no major version", false;
      script.replace(at, 16, "<MajorVersion>" + std::to_string(version) + "<");
      writeFile(src + "/install.xml", script);
      writeFile(src + "/bin/lumosample.exe", "LUMO-SAMPLE-PROGRAM version " + std::to_string(version) + "\n");
    }
    if (systemWithin(bin + "/setupkit-pack " + shellQuote(src + "/install.xml") + " " + shellQuote(src) + " " +
                     shellQuote(dir.file("setup" + std::to_string(version)))) != 0)
      return ADD_FAILURE() << "setupkit-pack failed", false;
    return true;
  }
  int run(const std::string& program, const std::string& args, const std::string& input, std::string* out,
          std::string* err = nullptr) {
    writeFile(dir.file("stdin"), input);
    std::string cmd = program + " " + args + " < " + dir.file("stdin") + " > " + dir.file("stdout") + " 2> " +
                      dir.file("stderr");
    int rc = systemWithin(cmd);
    *out = readFile(dir.file("stdout"));
    if (err) *err = readFile(dir.file("stderr"));
    return WEXITSTATUS(rc);
  }
  std::string variable(const char* name, DWORD* type) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnvironment, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    std::string data(4096, '\0');
    DWORD size = static_cast<DWORD>(data.size());
    LONG rc = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(&data[0]), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::string(data.c_str()) : "<no value>";
  }
  // Takes an installation back from an action log (host path) through an engine, as the
  // uninstall run does, the installed action log named (empty: none): *result is the
  // procedure's, its list lines go to ui. Fails the test when the log does not load.
  void uninstallFromLog(HeadlessEngine* engine, const std::string& log, const std::string& installedLog,
                        RecordingUI* ui, int* result) {
    ASSERT_EQ(engine->loadArchive(log.c_str(), 0, 1), 0);
    engine->skipScriptLine();
    engine->installedLogFile = installedLog;
    *result = engine->uninstall(ui, nullptr);
    engine->closeArchive();
  }
};

const std::string kDir = "C:\\Program Files\\Lumo Sample\\";

TEST_F(Uninstall, RegisteredCommandRemovesEverythingTheInstallationMade) {
  ASSERT_TRUE(pack(1));
  // A file of the user's that the installation overwrites and the uninstallation restores.
  mkdir((root + "/c/Program Files/Lumo Sample").c_str(), 0755);
  mkdir((root + "/c/Program Files/Lumo Sample/bin").c_str(), 0750);
  writeFile(root + "/c/Program Files/Lumo Sample/bin/lumosample.exe", "the user's own program");
  chmod((root + "/c/Program Files/Lumo Sample/bin/lumosample.exe").c_str(), 0750);
  // A PATH longer than 511 characters, of type REG_EXPAND_SZ, that already names C:\Windows.
  mkdir((root + "/c/Windows").c_str(), 0755);
  std::string path = "C:\\Windows";
  while (path.size() < 700) path += ";%SystemRoot%\\tools\\dir" + std::to_string(path.size());
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kEnvironment, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
  ASSERT_EQ(RegSetValueExA(key, "Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>(path.size() + 1)),
            0);
  const std::string list = "second";
  ASSERT_EQ(RegSetValueExA(key, "LUMO_LIST", 0, REG_SZ, reinterpret_cast<const BYTE*>(list.c_str()),
                           static_cast<DWORD>(list.size() + 1)),
            0);
  RegCloseKey(key);
  const auto before = snapshot();

  // Every process of the installation inherits the writing end of this pipe, the program it
  // starts among them: the pipe's end of input is the end of the last of them.
  int started[2];
  ASSERT_EQ(pipe(started), 0);
  ASSERT_EQ(fcntl(started[0], F_SETFD, FD_CLOEXEC), 0);
  std::string out, err;
  const int installed = run(dir.file("setup1"), "-gui=0", "\n\n", &out, &err);
  close(started[1]);
  ASSERT_EQ(installed, 0) << out << err;
  DWORD type = 0;
  EXPECT_EQ(variable("PATH", &type), path + ";" + kDir + "bin");
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(variable("LUMO_SAMPLE", &type), "C:\\Program Files\\Lumo Sample");
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(variable("LUMO_LIST", &type), "first;second");
  const std::string log = readFile(root + "/c/Program Files/Lumo Sample/install.log");
  EXPECT_NE(log.find("ENV\tADD\tPATH\t;" + kDir + "bin\r\nENV\tNONE\r\nENV\tCREATE\tLUMO_SAMPLE\r\n"
                     "ENV\tADD\tLUMO_LIST\tfirst;\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(sysJournalText().find("Environment"), std::string::npos);
  // The host's plug-in list and the start menu.
  EXPECT_EQ(readFile(root + "/c/Lumo Host/plugin.ini"),
            "; Lumo Host plug-in list\r\n[Directories]\r\nStandard=C:\\Lumo Host\\plugins\r\n"
            "Lumo Sample=" + kDir + "bin\r\n\r\n[Settings]\r\nRenderer=Lumo\r\n");
  const std::string menu = "C:\\ProgramData\\Start Menu\\Programs\\Lumo Sample\\";
  ShellLink link;
  ASSERT_TRUE(sysLoadShellLink((menu + "Lumo Sample.lnk").c_str(), &link));
  EXPECT_EQ(link.target, kDir + "bin\\lumosample.exe");
  EXPECT_EQ(link.arguments, "-open");
  EXPECT_EQ(link.workingDirectory, "C:\\Program Files\\Lumo Sample");
  EXPECT_EQ(link.description, "Lumo Sample");
  EXPECT_EQ(readFile(root + "/c/ProgramData/Start Menu/Programs/Lumo Sample/Lumo Sample on the web.url"),
            "[InternetShortcut]\r\nURL=https://lumo.example/sample\r\n");
  // The program the installation started, each argument whole, once it has ended.
  std::string unused;
  const bool ended = readToEnd(started[0], &unused);
  close(started[0]);
  ASSERT_TRUE(ended) << "the program the installation started did not end";
  EXPECT_EQ(readFile(dir.file("args")), "<-to><" + kDir + "bin><two>");
  // The registration, value by value.
  EXPECT_EQ(registryValue("UninstallString", &type),
            std::string("\"") + kDir + "setupkit.exe\"-uninstall=\"" + kDir + "install.log\" -uninstallApp=\"Lumo Sample\"" +
                std::string(1, '\0'));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(registryValue("DisplayIcon"), "\"" + kDir + "setupkit.exe\"" + std::string(1, '\0'));
  EXPECT_EQ(registryValue("DisplayName"), std::string("Lumo Sample") + '\0');
  EXPECT_EQ(registryValue("DisplayVersion"), std::string("1.0.0") + '\0');
  EXPECT_EQ(registryValue("Publisher"), std::string("Tessary Group Ltd") + '\0');
  EXPECT_EQ(registryValue("HelpLink"), std::string("https://lumo.example/sample") + '\0');

  ASSERT_EQ(uninstallAsRegistered(&out), 0) << out;
  EXPECT_NE(out.find("Restore " + kDir + "bin\\lumosample.exe\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Delete " + kDir + "install.log\n"), std::string::npos) << out;
  EXPECT_NE(sysJournalText().find("open C:\\Program Files\\Lumo Sample/docs\\readme.txt\n"), std::string::npos);
  EXPECT_NE(out.find("Remove  shortcut " + menu + "Uninstall Lumo Sample.lnk\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Restore [Settings]/Renderer in C:\\Lumo Host\\plugin.ini\n"
                     "Remove [Directories]/Lumo Sample in C:\\Lumo Host\\plugin.ini\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
  EXPECT_FALSE(registered());
  EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out << registryDump();
  // The bootstrap started its copy from a private folder, which went with the run.
  const std::string journal = sysJournalText();
  EXPECT_NE(journal.find("spawn C:\\Temp\\lmuninst-"), std::string::npos) << journal;
  EXPECT_NE(journal.find("-uninstallApp=\"Lumo Sample\" -gui=0"), std::string::npos) << journal;
}

TEST_F(Uninstall, UpgradeRunsThePreviousUninstallerFirst) {
  // Version 2 waits for version 1's uninstaller however long a loaded machine takes to start it.
  setenv("LUMO_EVENT_WAIT", "unbounded", 1);
  ASSERT_TRUE(pack(1));
  ASSERT_TRUE(pack(2));
  const auto before = snapshot();
  std::string out, err;
  ASSERT_EQ(run(dir.file("setup1"), "-gui=0 -quiet=1", "", &out, &err), 0) << out << err;
  EXPECT_EQ(registryValue("DisplayVersion"), std::string("1.0.0") + '\0');
  // Declining leaves version 1 as it is (the cancelled installation's transcript).
  const auto v1 = snapshot();
  EXPECT_EQ(run(dir.file("setup2"), "-gui=0", "\n\n\nok\ncancel\n", &out, &err), 1);
  EXPECT_NE(out.find("A previous version of Lumo Sample is already installed."), std::string::npos) << out;
  EXPECT_EQ(err, "setupkit: the installation was cancelled\n");
  EXPECT_EQ(snapshotDifferences(v1, snapshot()), "");

  ASSERT_EQ(run(dir.file("setup2"), "-gui=0 -quiet=1", "", &out, &err), 0) << out << err;
  EXPECT_EQ(registryValue("DisplayVersion"), std::string("2.0.0") + '\0');
  EXPECT_EQ(readFile(root + "/c/Program Files/Lumo Sample/bin/lumosample.exe"), "LUMO-SAMPLE-PROGRAM version 2\n");
  // Version 1's backup was emptied by its uninstallation: version 2 backed up nothing.
  EXPECT_EQ(out.find("Back up"), std::string::npos) << out;
  EXPECT_NE(sysJournalText().find("spawn C:\\Program Files\\Lumo Sample\\setupkit.exe -uninstall="), std::string::npos);
  std::string out2;
  ASSERT_EQ(uninstallAsRegistered(&out2), 0) << out2;
  EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out2;
}

// An earlier version's uninstall command, in a folder of its own.
const char kOldUninstaller[] =
    "\"C:\\Program Files\\Lumo Sample Old\\remove.exe\" -uninstall=\"C:\\Program Files\\Lumo Sample Old\\a.log\" "
    "-uninstallApp=\"Lumo Sample\"";

// An earlier version registered a script as its uninstall command, which finds what it needs
// beside it through its own name ($0): the next installation starts it by its real name, so it
// reads that file and takes the registration away (it writes its mark only once that is done).
TEST_F(Uninstall, ARegisteredUninstallScriptFindsTheFilesBesideIt) {
  ASSERT_TRUE(pack(1));
  const std::string folder = root + "/c/Program Files/Lumo Sample Old", marker = dir.file("removed");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  writeFile(folder + "/product.txt", std::string("HKLM\\") + kProductKey + "\n");
  writeFile(folder + "/remove.exe", "#!/bin/sh\nset -e\nhere=$(dirname \"$0\")\nkey=$(cat \"$here/product.txt\")\n" +
                                        shellQuote(binDir() + "/lumo-reg") + " delete \"$key\"\necho \"$0\" > " +
                                        shellQuote(marker) + "\n");
  ASSERT_EQ(chmod((folder + "/remove.exe").c_str(), 0755), 0);
  ASSERT_TRUE(registerUninstallCommand(kOldUninstaller));
  std::string out, err;
  EXPECT_EQ(run(dir.file("setup1"), "-gui=0 -quiet=1", "", &out, &err), 0) << out << err;
  char real[4096];
  ASSERT_NE(realpath((folder + "/remove.exe").c_str(), real), nullptr);
  EXPECT_EQ(readFile(marker), std::string(real) + "\n") << out << err;
  EXPECT_NE(sysJournalText().find("spawn C:\\Program Files\\Lumo Sample Old\\remove.exe -uninstall="),
            std::string::npos)
      << sysJournalText();
  EXPECT_EQ(registryValue("UninstallString").find("\"C:\\Program Files\\Lumo Sample\\setupkit.exe\""), 0u)
      << registryValue("UninstallString");
}

// An earlier version's uninstaller that ends without saying it started or ended (a signal of the
// installer's process group ended it before it could, or it is no uninstaller of ours) is not
// waited for once it has ended, also where every wait for an event lasts until the event is set.
TEST_F(Uninstall, AnUninstallerThatEndedUnannouncedIsNotWaitedFor) {
  ASSERT_TRUE(pack(1));
  const std::string folder = root + "/c/Program Files/Lumo Sample Old";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  writeFile(folder + "/product.txt", std::string("HKLM\\") + kProductKey + "\n");
  writeFile(folder + "/remove.exe", "#!/bin/sh\nset -e\nhere=$(dirname \"$0\")\nkey=$(cat \"$here/product.txt\")\n" +
                                        shellQuote(binDir() + "/lumo-reg") + " delete \"$key\"\n");
  ASSERT_EQ(chmod((folder + "/remove.exe").c_str(), 0755), 0);
  ASSERT_TRUE(registerUninstallCommand(kOldUninstaller));
  setenv("LUMO_EVENT_WAIT", "unbounded", 1);
  std::string out, err;
  EXPECT_EQ(run(dir.file("setup1"), "-gui=0 -quiet=1", "", &out, &err), 0) << out << err;
  EXPECT_EQ(registryValue("UninstallString").find("\"C:\\Program Files\\Lumo Sample\\setupkit.exe\""), 0u)
      << registryValue("UninstallString");
}

// An ordinary user's machine whose earlier version registered an uninstaller of root's that the
// user may run but not read (mode 0711): the user's next installation starts it (the spawn line
// follows only a start that went through).
TEST_F(Uninstall, ARegisteredUninstallerThatMayOnlyBeRunStarts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the machine to another user";
  ASSERT_TRUE(pack(1));
  const std::string folder = root + "/c/Program Files/Lumo Sample Old";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_TRUE(registerUninstallCommand(kOldUninstaller));
  // The machine is the user's, the uninstaller root's.
  ASSERT_EQ(system(("chown -R 65534:65534 " + shellQuote(root)).c_str()), 0);
  ASSERT_EQ(system(("cp /bin/true " + shellQuote(folder + "/remove.exe")).c_str()), 0);
  ASSERT_EQ(chmod((folder + "/remove.exe").c_str(), 0711), 0);
  ASSERT_EQ(chmod(dir.file("").c_str(), 01777), 0);  // where the product's program writes when it starts
  const int rc = runAsOrdinaryUser(dir.file("setup1"), {"-gui=0", "-quiet=1"}, STDOUT_FILENO, dir.file("out"));
  if (rc == kCannotBecomeOrdinaryUser) GTEST_SKIP() << "this root may not change its user ids";
  EXPECT_EQ(rc, 0) << readFile(dir.file("out"));
  EXPECT_NE(sysJournalText().find("spawn C:\\Program Files\\Lumo Sample Old\\remove.exe -uninstall="),
            std::string::npos)
      << sysJournalText();
}

// A fault at each step that can fail: reported, never as success, and a second run finishes;
// a restore that fails once is tried again after the deletions and goes through.
TEST_F(Uninstall, FaultsAreReportedAndASecondRunCompletes) {
  ASSERT_TRUE(pack(1));
  struct Case {
    SysFault kind;
    int nth;
  };
  // Writes: the restored program, then the two INI changes; the deletes: a file the
  // installation made, a shortcut (after the two files); a full disk (no kind): the restore
  // fails both times.
  std::vector<Case> cases = {{SysFault::Write, 1},  {SysFault::Write, 2},  {SysFault::Write, 3},
                             {SysFault::Rename, 1}, {SysFault::Rename, 2}, {SysFault::Delete, 1},
                             {SysFault::Delete, 3}, {SysFault::Count, 0}};
  for (int n = 1; n <= 12; n++) cases.push_back({SysFault::RegistryWrite, n});
  std::string reports;
  int recovered = 0;
  auto resetMachine = [&]() {
    unlink((root + "/c/Program Files/Lumo Sample/bin/lumosample.exe").c_str());
    rmdir((root + "/c/Program Files/Lumo Sample/bin").c_str());
    rmdir((root + "/c/Program Files/Lumo Sample").c_str());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " at " + std::to_string(c.nth));
    mkdir((root + "/c/Program Files/Lumo Sample").c_str(), 0755);
    mkdir((root + "/c/Program Files/Lumo Sample/bin").c_str(), 0755);
    writeFile(root + "/c/Program Files/Lumo Sample/bin/lumosample.exe", "the user's own program");
    const auto before = snapshot();
    std::string out, err;
    ASSERT_EQ(run(dir.file("setup1"), "-gui=0 -quiet=1", "", &out, &err), 0) << out << err;
    if (c.kind == SysFault::Count) {
      lumoSetDiskSpace(0);
    } else {
      ASSERT_TRUE(sysInjectFault(c.kind, c.nth, ERROR_DISK_FULL));
    }
    int rc = uninstallRunHere(&out);
    sysClearFaults();
    lumoSetDiskSpace(-1);
    if (rc == 0) {
      // Recovered within the run (a restore tried again), or past the run's last registry
      // write: nothing failed.
      EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
      EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out;
      if (c.kind == SysFault::RegistryWrite && c.nth > 4) break;
      recovered++;
      resetMachine();
      continue;
    }
    const size_t failed = out.find("FAILED to ");
    ASSERT_NE(failed, std::string::npos) << out << err;
    reports += out.substr(failed, out.find('\n', failed) - failed) + "\n";
    EXPECT_TRUE(registered());
    // The records of the installation stay for the second run.
    EXPECT_FALSE(readFile(root + "/c/Program Files/Lumo Sample/install.log").empty());
    EXPECT_EQ(uninstallRunHere(&out), 0) << out;
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
    EXPECT_FALSE(registered());
    EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out;
    // Back to an empty machine for the next case.
    resetMachine();
  }
  EXPECT_GT(recovered, 0);
  // Every kind of step met its fault.
  for (const std::string& report : std::vector<std::string>{"FAILED to restore ", "FAILED to remove [Directories]/Lumo Sample in C:\\Lumo Host",
                             "FAILED to restore [Settings]/Renderer in C:\\Lumo Host", "FAILED to remove  shortcut ",
                             "FAILED to erase from PATH", "FAILED to remove LUMO_SAMPLE",
                             "FAILED to erase from LUMO_LIST", "FAILED to delete " + kDir + "bin\\lumosample.dll",
                             "FAILED to remove the registration; the installation's records stay, for another run"})
    EXPECT_NE(reports.find(report), std::string::npos) << report << "\n" << reports;
}

// An uninstallation given a product name that is not the registration of its action log (no
// product of that name is registered, or the one registered under it has another action log)
// refuses before anything is deleted, naming the name: every file, the registration and the
// uninstaller stay, through the registered command (the bootstrap) and in the uninstall run.
TEST_F(Uninstall, AnotherProductsNameRemovesNothing) {
  ASSERT_TRUE(pack(1));
  std::string out, err;
  ASSERT_EQ(run(dir.file("setup1"), "-gui=0 -quiet=1", "", &out, &err), 0) << out << err;
  // Another product, registered with its own action log.
  mkdir((root + "/c/Other").c_str(), 0755);
  writeFile(root + "/c/Other/install.log", "C:\\Other\\uninstall.xml\r\nC:\\Other\\install.bak\r\nNUMVARS\t0\r\n");
  const std::string other = "\"C:\\Other\\setupkit.exe\"-uninstall=\"C:\\Other\\install.log\" -uninstallApp=\"Other\"";
  ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other",
                            "UninstallString", REG_SZ, other.c_str(), static_cast<DWORD>(other.size() + 1)),
            0);
  // And one whose action log lies through a link that leads out of the sandbox (a copy of this
  // product's log there, which is not taken).
  ASSERT_EQ(mkdir(dir.file("outside").c_str(), 0755), 0);
  writeFile(dir.file("outside/install.log"), readFile(root + "/c/Program Files/Lumo Sample/install.log"));
  ASSERT_EQ(symlink(dir.file("outside").c_str(), (root + "/c/Out").c_str()), 0);
  const std::string outCommand = "\"C:\\Out\\setupkit.exe\" -uninstall=\"C:\\Out\\install.log\" -uninstallApp=\"Out\"";
  ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Out",
                            "UninstallString", REG_SZ, outCommand.c_str(), static_cast<DWORD>(outCommand.size() + 1)),
            0);
  const auto before = snapshot();
  const struct {
    const char* app;
    const char* why;
  } cases[] = {{"Wrong Name", "\"Wrong Name\" is not registered"},
               {"Other", "the registration \"Other\" is another product's: it names the action log "
                         "C:\\Other\\install.log"},
               {"Out", "the registration \"Out\" names the action log C:\\Out\\install.log, which cannot be read: "
                       "it leads out of the sandbox through a symbolic link"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app);
    EXPECT_EQ(uninstallAsRegistered(&out, c.app), 255) << out;
    EXPECT_NE(out.find("setupkit: cannot start the uninstaller: " + std::string(c.why)), std::string::npos) << out;
    EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out;
    EXPECT_EQ(uninstallRunHere(&out, nullptr, c.app), -1) << out;
    EXPECT_NE(out.find("setupkit: " + std::string(c.why) + "; nothing was removed"), std::string::npos) << out;
    EXPECT_EQ(out.find("Delete"), std::string::npos) << out;
    unlink((root + "/c/Temp/run.log").c_str());
    EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out;
  }
  // Given that action log itself, the uninstallation says why it cannot read it.
  {
    FILE* o = fopen(dir.file("out").c_str(), "w");
    FILE* in = fopen("/dev/null", "r");
    ASSERT_TRUE(o && in);
    EXPECT_EQ(setupkitMain("setupkit \"-uninstall=C:\\Out\\install.log\" -uninstallApp=\"Out\" -gui=0", in, o, o), -1);
    fclose(o);
    fclose(in);
    out = readFile(dir.file("out"));
    EXPECT_NE(out.find("cannot read the action log C:\\Out\\install.log: it leads out of the sandbox through a "
                       "symbolic link"),
              std::string::npos)
        << out;
    EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << out;
  }
  // The name it was installed under removes it.
  ASSERT_EQ(uninstallAsRegistered(&out), 0) << out;
  EXPECT_FALSE(registered());
}

// A tampered action log and backup, hostile product names: only recorded files are touched.
TEST_F(Uninstall, HostileLogsBackupsAndNames) {
  mkdir((root + "/c/P").c_str(), 0755);
  writeFile(root + "/c/victim.txt", "not the installation's");
  writeFile(root + "/c/P/made.txt", "made by the installation");
  writeFile(root + "/c/P/over.txt", "installed contents");
  uint32_t victimSum = 0, overSum = 0;
  ASSERT_TRUE(fileChecksum(root + "/c/victim.txt", &victimSum, nullptr));
  ASSERT_TRUE(fileChecksum(root + "/c/P/over.txt", &overSum, nullptr));
  // A backup whose record for the victim matches its checksum (the log never recorded it),
  // and whose record for over.txt claims more bytes than the file holds.
  writeFile(root + "/c/old.txt", "victim's replacement");
  writeFile(root + "/c/old2.txt", "old");
  {
    BackupFile b;
    b.create(root + "/c/P/install.bak");
    EXPECT_EQ(b.addFile("C:\\victim.txt", root + "/c/old.txt", victimSum), "");
    EXPECT_EQ(b.addFile("C:\\P\\over.txt", root + "/c/old2.txt", overSum), "");
    ASSERT_TRUE(b.close());
  }
  std::string bak = readFile(root + "/c/P/install.bak");
  // The last record's size field: 3 bytes of data become a claimed 1000, and the end record goes.
  size_t at = bak.rfind("C:\\P\\over.txt");
  ASSERT_NE(at, std::string::npos);
  bak[at + 14] = static_cast<char>(0xE8);
  bak[at + 15] = 0x03;
  bak.resize(bak.size() - 3);
  writeFile(root + "/c/P/install.bak", bak);
  // A damaged line (a NUL in it) whose bytes past the first 4095 name the victim.
  const std::string damaged = "FILE\tCREATE\tC:\\" + std::string(1, '\0') + std::string(4079, 'x') + "victim.txt\r\n";
  std::string log = "C:\\P\\uninstall.xml\r\nC:\\P\\install.bak\r\nNUMVARS\t2\r\nVAR\tA\r\n" +
                    std::string(10000, 'x') + "\r\nUNKNOWN\tC:\\victim.txt\r\nFILE\tOVER\tC:\\P\\over.txt\r\n"
                    "FILE\tCREATE\tC:\\P\\made.txt\r\n" + damaged + "DIR\t1\tC:\\P\\\r\nFILE\tCREA";
  writeFile(dir.file("log"), log);
  HeadlessEngine engine;
  RecordingUI ui;
  int result = 0;
  ASSERT_NO_FATAL_FAILURE(uninstallFromLog(&engine, dir.file("log"), "", &ui, &result));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(readFile(root + "/c/victim.txt"), "not the installation's");
  EXPECT_EQ(readFile(root + "/c/P/over.txt"), "installed contents");
  struct stat st;
  EXPECT_NE(stat((root + "/c/P/made.txt").c_str(), &st), 0);
  std::string lines;
  for (const auto& c : ui.list) lines += c + "\n";
  EXPECT_NE(lines.find("Left C:\\victim.txt"), std::string::npos) << lines;
  EXPECT_NE(lines.find("FAILED to restore C:\\P\\over.txt"), std::string::npos) << lines;
  EXPECT_NE(lines.find("FAILED to remove C:\\P"), std::string::npos) << lines;

  // Product names that would reach other keys are refused before anything changes.
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Other", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            0);
  RegCloseKey(key);
  const std::string reg = registryDump();
  for (const char* name : {"..\\..\\..\\..\\Other", "a/b", "", "x\" -uninstallApp=\"y"}) {
    std::string out;
    writeFile(root + "/c/P/install.log", "C:\\P\\uninstall.xml\r\n");
    EXPECT_NE(uninstallRunHere(&out, nullptr, name, "/c/P/install.log"), 0) << name;
    EXPECT_EQ(registryDump(), reg) << name;
  }
}

// A file of the user's that was empty before the installation overwrote it is put back empty,
// with its mode, when it still holds what was installed; changed since, it is left and the
// backup stays.
TEST_F(Uninstall, EmptyOverwrittenFileComesBackEmpty) {
  writeFile(dir.file("a.bin"), oneFileProduct());
  const std::string file = root + "/c/P/e.txt";
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed since" : "unchanged since");
    mkdir((root + "/c/P").c_str(), 0755);
    writeFile(file, "");
    chmod(file.c_str(), 0640);
    {
      SystemInstaller engine;
      RecordingUI ui;
      ASSERT_NO_FATAL_FAILURE(installThroughEngine(&engine, &ui, dir.file("a.bin")));
      engine.releaseTempFiles();
      ASSERT_EQ(engine.procedureResult, 0) << ::testing::PrintToString(ui.list);
    }
    ASSERT_EQ(readFile(file), "installed");
    if (changed) writeFile(file, "the user's edit");
    HeadlessEngine engine;
    RecordingUI ui;
    int result = 0;
    ASSERT_NO_FATAL_FAILURE(uninstallFromLog(&engine, root + "/c/P/i.log", "", &ui, &result));
    EXPECT_EQ(result, 0);
    const std::string lines = ::testing::PrintToString(ui.list);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    if (changed) {
      EXPECT_EQ(readFile(file), "the user's edit");
      EXPECT_NE(std::find(ui.list.begin(), ui.list.end(), "Left C:\\P\\e.txt"), ui.list.end()) << lines;
      EXPECT_TRUE(engine.backupKept);
      EXPECT_EQ(stat((root + "/c/P/i.bak").c_str(), &st), 0) << lines;
    } else {
      EXPECT_EQ(readFile(file), "");
      EXPECT_NE(std::find(ui.list.begin(), ui.list.end(), "Restore C:\\P\\e.txt"), ui.list.end()) << lines;
      EXPECT_FALSE(engine.backupKept);
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P");
    removeTree(root + "/c/P");
  }
}

// An INI file that the installation created goes with its keys, when the installation is
// undone or uninstalled, unless something else was written into it since; one that existed
// before stays, even an empty one or one that held nothing but a header. A section header the
// installation added goes when its section is empty after the undo; the log of an earlier
// version, which does not tell the sections it added, leaves them.
TEST_F(Uninstall, IniFileMadeByTheInstallationGoesWithIt) {
  auto archive = [&](bool failing) {
    const std::string script =
        "<TessaryGroupInstallation><Desc><ProductDesc><Fullname>P</Fullname></ProductDesc></Desc><DefValues>"
        "</DefValues><Installation>" + uninstallElement() + "<IniFiles>"
        "<Add FileName=\"C:\\Conf\\app.ini\" Section=\"S\" Key=\"A\">1</Add>"
        "<Add FileName=\"C:\\Conf\\app.ini\" Section=\"s\" Key=\"B\">2</Add>"
        "<Add FileName=\"C:\\Conf\\app.ini\" Section=\"T\" Key=\"C\">3</Add></IniFiles>" +
        std::string(failing ? "<Shortcuts><Add Type=\"URL\" Dest=\"C:\\blocker\\sub\" Target=\"example.com\">a.url"
                              "</Add></Shortcuts>"
                            : "") +
        "</Installation><Dialogs><Welcome></Welcome><CopyProgress></CopyProgress><Finish></Finish></Dialogs>"
        "</TessaryGroupInstallation>";
    writeFile(dir.file("a.bin"), buildArchive({input("install.xml", script)}));
  };
  const std::string ini = root + "/c/Conf/app.ini";
  const struct {
    const char* what;
    const char* before;  // null: no file
    bool undone;         // the installation fails and is undone, else it is uninstalled
    const char* added;   // a line the user adds to section S after the installation
    const char* after;   // null: no file
    bool oldLog = false;  // the log's lines as an earlier version wrote them
  } cases[] = {
      {"made, uninstalled", nullptr, false, nullptr, nullptr},
      {"made, undone", nullptr, true, nullptr, nullptr},
      {"made, written into since", nullptr, false, "U=mine", "[S]\r\nU=mine\r\n"},
      {"empty before, uninstalled", "", false, nullptr, ""},
      {"empty before, undone", "", true, nullptr, ""},
      {"empty before, written into since", "", false, "U=mine", "[S]\r\nU=mine\r\n"},
      {"a header before, uninstalled", "[S]\r\n", false, nullptr, "[S]\r\n"},
      {"a header before, an earlier version's log", "[S]\r\n", false, nullptr, "[S]\r\n[T]\r\n", true},
  };
  mkdir((root + "/c/P").c_str(), 0755);
  mkdir((root + "/c/Conf").c_str(), 0755);
  writeFile(root + "/c/blocker", "a file where a folder would be made");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(ini.c_str());
    if (c.before) writeFile(ini, c.before);
    auto before = snapshot();
    before.erase("/c/Conf/app.ini");
    archive(c.undone);
    {
      SystemInstaller engine;
      RecordingUI ui;
      ui.answers = {1};  // undo
      ASSERT_NO_FATAL_FAILURE(installThroughEngine(&engine, &ui, dir.file("a.bin")));
      engine.releaseTempFiles();
      ASSERT_EQ(engine.procedureErrors, c.undone ? 1 : 0) << ::testing::PrintToString(ui.list);
    }
    if (!c.undone) {
      std::string installed = readFile(ini);
      ASSERT_NE(installed.find("A=1\r\nB=2\r\n[T]\r\nC=3\r\n"), std::string::npos) << installed;
      if (c.added) writeFile(ini, installed.insert(installed.find("[T]"), std::string(c.added) + "\r\n"));
      if (c.oldLog) {
        std::string log = readFile(root + "/c/P/i.log");
        ASSERT_NE(log.find("INI\tCREATESECTION\tC:\\Conf\\app.ini\tT\tC\t3\r\n"), std::string::npos) << log;
        for (size_t at; (at = log.find("\tCREATESECTION\t")) != std::string::npos;) log.replace(at, 15, "\tCREATE\t");
        writeFile(root + "/c/P/i.log", log);
      }
      HeadlessEngine engine;
      RecordingUI ui;
      int result = 0;
      ASSERT_NO_FATAL_FAILURE(uninstallFromLog(&engine, root + "/c/P/i.log", "C:\\P\\i.log", &ui, &result));
      EXPECT_EQ(result, 0) << ::testing::PrintToString(ui.list);
      EXPECT_EQ(std::find(ui.list.begin(), ui.list.end(), "Delete C:\\Conf\\app.ini") != ui.list.end(), !c.after)
          << ::testing::PrintToString(ui.list);
      EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P"), 0);
    }
    struct stat st;
    if (c.after) {
      EXPECT_EQ(readFile(ini), c.after);
    } else {
      EXPECT_NE(stat(ini.c_str(), &st), 0);
    }
    auto after = snapshot();
    after.erase("/c/Conf/app.ini");
    EXPECT_EQ(snapshotDifferences(before, after), "");
  }
}

// A key or a variable the installation changes twice comes back to what it held before the
// first change (the user's value, or nothing), when the installation is uninstalled or undone.
TEST_F(Uninstall, ValueChangedTwiceComesBackToTheUsers) {
  const std::string ini = root + "/c/Conf/app.ini";
  mkdir((root + "/c/P").c_str(), 0755);
  mkdir((root + "/c/Conf").c_str(), 0755);
  writeFile(root + "/c/blocker", "a file where a folder would be made");
  writeFile(ini, "[S]\r\nK=users\r\n");
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kEnvironment, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
  ASSERT_EQ(RegSetValueExA(key, "LUMO_V", 0, REG_SZ, reinterpret_cast<const BYTE*>("users"), 6), 0);
  RegCloseKey(key);
  const auto before = snapshot();
  for (bool undone : {false, true}) {
    SCOPED_TRACE(undone ? "undone" : "uninstalled");
    const std::string script =
        "<TessaryGroupInstallation><Desc><ProductDesc><Fullname>P</Fullname></ProductDesc></Desc><DefValues>"
        "</DefValues><Installation>" + uninstallElement() +
        "<Environment><Replace VarName=\"LUMO_V\">first</Replace><Replace VarName=\"LUMO_V\">second</Replace>"
        "<Append VarName=\"LUMO_NEW\">first</Append><Replace VarName=\"LUMO_NEW\">second</Replace></Environment>"
        "<IniFiles><Add FileName=\"C:\\Conf\\app.ini\" Section=\"S\" Key=\"K\">first</Add>"
        "<Add FileName=\"C:\\Conf\\app.ini\" Section=\"S\" Key=\"K\">second</Add>"
        "<Add FileName=\"C:\\Conf\\app.ini\" Section=\"S\" Key=\"N\">first</Add>"
        "<Add FileName=\"C:\\Conf\\app.ini\" Section=\"S\" Key=\"N\">second</Add></IniFiles>" +
        std::string(undone ? "<Shortcuts><Add Type=\"URL\" Dest=\"C:\\blocker\\sub\" Target=\"example.com\">a.url"
                             "</Add></Shortcuts>"
                           : "") +
        "</Installation><Dialogs><Welcome></Welcome><CopyProgress></CopyProgress><Finish></Finish></Dialogs>"
        "</TessaryGroupInstallation>";
    writeFile(dir.file("a.bin"), buildArchive({input("install.xml", script)}));
    {
      SystemInstaller engine;
      RecordingUI ui;
      ui.answers = {1};  // undo
      ASSERT_NO_FATAL_FAILURE(installThroughEngine(&engine, &ui, dir.file("a.bin")));
      engine.releaseTempFiles();
      ASSERT_EQ(engine.procedureErrors, undone ? 1 : 0) << ::testing::PrintToString(ui.list);
    }
    if (!undone) {
      DWORD type = 0;
      ASSERT_EQ(variable("LUMO_V", &type), "second");
      ASSERT_EQ(variable("LUMO_NEW", &type), "second");
      ASSERT_EQ(readFile(ini), "[S]\r\nK=second\r\nN=second\r\n");
      HeadlessEngine engine;
      RecordingUI ui;
      int result = 0;
      ASSERT_NO_FATAL_FAILURE(uninstallFromLog(&engine, root + "/c/P/i.log", "C:\\P\\i.log", &ui, &result));
      EXPECT_EQ(result, 0) << ::testing::PrintToString(ui.list);
      EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P"), 0);
    }
    EXPECT_EQ(readFile(ini), "[S]\r\nK=users\r\n");
    EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << registryDump();
  }
}

}  // namespace

namespace {

// The directory test compares identities and writes nothing into the listed directories.
TEST_F(Uninstall, PathListComparesDirectoriesByIdentity) {
  mkdir((root + "/c/Tools").c_str(), 0755);
  mkdir((root + "/c/Other").c_str(), 0755);
  writeFile(root + "/c/Tools/test$$$$.$$$file", "a file of the user's");
  const auto before = snapshot();
  struct {
    const char* text;
    const char* list;
    bool listed;
  } cases[] = {
      {"C:\\Tools", "C:\\Other;C:\\Tools", true},
      {"\"C:/Tools//\"", "C:\\Other;\"C:\\Tools\\\"", true},
      {"C:\\Other\\..\\Tools", ";;C:\\Tools;", true},
      {"C:\\Tools", "C:\\Other;C:\\Missing", false},
      {"C:\\Missing", "C:\\Missing;C:\\Tools", false},
      {"", "C:\\Tools", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pathListHasDirectory(c.text, c.list), c.listed) << c.text << " in " << c.list;
  EXPECT_EQ(snapshotDifferences(before, snapshot()), "");
}

// An action log and a backup that name places outside the sandbox (above the drive, host
// paths, names relative to the current folder, through a link) make the uninstallation
// delete, remove, restore or rewrite nothing there; a name it refuses is an error that says
// why.
TEST_F(Uninstall, TamperedLogReachesNothingOutsideTheSandbox) {
  const std::string outside = dir.file("outside"), up = "C:\\..\\..\\outside\\";
  ASSERT_EQ(system(("mkdir -p " + shellQuote(outside + "/empty") + " " + shellQuote(outside + "/empty2") + " " +
                    shellQuote(outside + "/work/cwd"))
                       .c_str()),
            0);
  for (const char* name : {"created.txt", "created2.txt", "created3.txt", "rel.txt", "over.txt", "over2.txt",
                           "over3.txt", "over4.txt", "link.url", "link2.url", "install.log"})
    writeFile(outside + "/" + name, std::string("the user's ") + name);
  writeFile(outside + "/user.ini", "[S]\r\nK=user's\r\n");
  // Files named as a dead run's files beside those targets: not the uninstallation's to remove.
  for (const char* name : {"over.txt.~1-1", "over2.txt.~1-1", "over3.txt.~1-1", "over4.txt.~1-1", "user.ini.~1-1",
                           "link2.url.~1-1", "created3.txt.~1-1"})
    writeFile(outside + "/" + name, "the user's");
  ASSERT_EQ(symlink(outside.c_str(), (root + "/c/Out").c_str()), 0);
  mkdir((root + "/c/P").c_str(), 0755);
  ASSERT_EQ(symlink((outside + "/over4.txt").c_str(), (root + "/c/P/over4.txt").c_str()), 0);
  writeFile(root + "/c/P/old", "old");
  {
    // Records whose checksums match the files outside, as if the installation had written them.
    BackupFile b;
    b.create(root + "/c/P/install.bak");
    for (const std::string& name : {up + "over.txt", std::string("C:\\Out\\over2.txt"), outside + "/over3.txt"}) {
      const std::string file = outside + "/" + name.substr(name.find_last_of("\\/") + 1);
      uint32_t sum = 0;
      ASSERT_TRUE(fileChecksum(file, &sum, nullptr));
      EXPECT_EQ(b.addFile(name.c_str(), root + "/c/P/old", sum), "");
    }
    ASSERT_TRUE(b.close());
  }
  const std::string log = "C:\\P\\uninstall.xml\r\nC:\\P\\install.bak\r\nNUMVARS\t0\r\n"
                          "FILE\tOVER\t" + up + "over.txt\r\nFILE\tOVER\tC:\\Out\\over2.txt\r\n"
                          "FILE\tOVER\t" + outside + "/over3.txt\r\nFILE\tOVER\tC:\\P\\over4.txt\r\n"
                          "FILE\tCREATE\t" + up + "created.txt\r\nFILE\tCREATE\t" + outside + "/created2.txt\r\n"
                          "FILE\tCREATE\tC:\\Out\\created3.txt\r\nFILE\tCREATE\t..\\..\\rel.txt\r\n"
                          "DIR\t1\t" + up + "empty\\\r\nDIR\t1\tC:\\Out\\empty2\\\r\n"
                          "INI\tREPLACE\t" + up + "user.ini\tS\tK\ttampered\r\n"
                          "INI\tCREATE\tC:\\Out\\user.ini\tS\tK\tx\r\n"
                          "SHORTCUT\tCREATE\t" + up + "link.url\r\nSHORTCUT\tCREATE\tC:\\Out\\link2.url\r\n";
  writeFile(dir.file("log"), log);
  std::map<std::string, std::string> before;
  snapshotTree(outside, "", &before);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((outside + "/work/cwd").c_str()), 0);
  HeadlessEngine engine;
  RecordingUI ui;
  int result = 0;
  ASSERT_NO_FATAL_FAILURE(uninstallFromLog(&engine, dir.file("log"), up + "install.log", &ui, &result));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(chdir(cwd), 0);
  std::map<std::string, std::string> after;
  snapshotTree(outside, "", &after);
  std::string lines;
  for (const auto& l : ui.list) lines += l + "\n";
  EXPECT_EQ(snapshotDifferences(before, after), "") << lines;
  EXPECT_EQ(lines.find("Restore "), std::string::npos) << lines;
  for (const char* failure : {"FAILED to restore C:\\Out\\over2.txt", "FAILED to delete C:\\Out\\created3.txt",
                              "FAILED to remove C:\\Out\\empty2", "FAILED to remove [S]/K in C:\\Out\\user.ini",
                              "FAILED to remove  shortcut C:\\Out\\link2.url"})
    EXPECT_NE(lines.find(failure + std::string(": refused, it leads out of the sandbox through a symbolic link\n")),
              std::string::npos)
        << failure << "\n" << lines;
  for (const std::string& line : ui.list) {
    if (line.find("C:\\Out\\") != std::string::npos) {
      EXPECT_EQ(line.compare(0, 10, "FAILED to "), 0) << line;
    }
  }
}

// A bootstrap that cannot copy the action log starts nothing and tells a waiting installer.
TEST_F(Uninstall, BootstrapWithoutItsLogSignalsTheEnd) {
  HANDLE end = CreateEventA(nullptr, FALSE, FALSE, "LumoUninstallerEnd");
  ResetEvent(end);
  FILE* in = fopen("/dev/null", "r");
  FILE* out = fopen(dir.file("out").c_str(), "w");
  EXPECT_NE(setupkitMain("setupkit -uninstall=\"C:\\nowhere\\install.log\" -uninstallApp=\"Lumo Sample\" -gui=0", in,
                         out, out),
            0);
  EXPECT_NE(setupkitMain("setupkit -uninstall=\"C:\\nowhere\\install.log\" -uninstallApp=\"..\\Other\" -gui=0", in,
                         out, out),
            0);
  fclose(in);
  fclose(out);
  EXPECT_EQ(WaitForSingleObject(end, 0), WAIT_OBJECT_0);
  sysCloseEvent(end);
  EXPECT_EQ(sysJournalText().find("spawn"), std::string::npos);
  // Nothing is left in the temporary folder.
  DIR* d = opendir((root + "/c/Temp").c_str());
  ASSERT_NE(d, nullptr);
  int entries = 0;
  while (struct dirent* e = readdir(d)) entries += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(entries, 0);
}

// The private folders of uninstall runs that no run holds (a killed run's with its copies, one
// left empty where the file system kept the running copy's file) go at the next run of setupkit;
// one that a run holds (its lock taken) stays, and so do another user's and other folders, and
// another user's file in a folder of this user's (with that folder, which it keeps from being
// empty). Another user's folders are made so that the run could remove them were it to try: root
// runs it, one of them is empty and the files of this user's that another holds could go.
TEST_F(Uninstall, PrivateFoldersNoRunHoldsGoAtTheNextRun) {
  const std::string temp = root + "/c/Temp";
  for (const char* name : {"lmuninst-killed", "lmuninst-empty", "lmuninst-held", "lmuninst-theirs", "lmuninst-theirs-empty",
                           "lmuninst-theirs-ours-in", "lmuninst-ours-theirs-in", "other"})
    ASSERT_EQ(mkdir((temp + "/" + name).c_str(), 0700), 0) << name;
  writeFile(temp + "/lmuninst-killed/lumouninst.log", "NUMVARS\t0\r\n");
  writeFile(temp + "/lmuninst-killed/lumouninst.dll", "program");
  writeFile(temp + "/lmuninst-held/lumouninst.log", "NUMVARS\t0\r\n");
  writeFile(temp + "/lmuninst-theirs/lumouninst.log", "theirs");
  writeFile(temp + "/lmuninst-theirs-ours-in/lumouninst.log", "ours, in theirs");
  writeFile(temp + "/lmuninst-ours-theirs-in/lumouninst.dll", "ours");
  writeFile(temp + "/lmuninst-ours-theirs-in/lumouninst.log", "theirs, in ours");
  writeFile(temp + "/other/lumouninst.log", "other");
  const bool asRoot = geteuid() == 0;
  if (asRoot) {
    for (const char* f : {"", "/lumouninst.log"}) {
      ASSERT_EQ(chown((temp + "/lmuninst-theirs" + f).c_str(), 65534, 65534), 0);
    }
    for (const char* f : {"lmuninst-theirs-empty", "lmuninst-theirs-ours-in", "lmuninst-ours-theirs-in/lumouninst.log"}) {
      ASSERT_EQ(chown((temp + "/" + f).c_str(), 65534, 65534), 0) << f;
    }
  }
  // The run that holds its folder: its lock, as the bootstrap takes it and hands it on.
  const int held = open((temp + "/lmuninst-held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  FILE* in = fopen("/dev/null", "r");
  FILE* out = fopen(dir.file("out").c_str(), "w");
  EXPECT_NE(setupkitMain("setupkit -uninstall=\"C:\\nowhere\\install.log\" -uninstallApp=\"Lumo Sample\" -gui=0", in,
                         out, out),
            0);
  fclose(in);
  fclose(out);
  close(held);
  std::vector<std::string> left = folderEntries(temp);
  std::sort(left.begin(), left.end());
  // (Where the test cannot give a folder or a file to another user, the ones it meant for them are
  // its own, and go.)
  const std::vector<std::string> stays =
      asRoot ? std::vector<std::string>{"lmuninst-held", "lmuninst-ours-theirs-in", "lmuninst-theirs",
                                        "lmuninst-theirs-empty", "lmuninst-theirs-ours-in", "other"}
             : std::vector<std::string>{"lmuninst-held", "other"};
  EXPECT_EQ(left, stays);
  EXPECT_EQ(readFile(temp + "/lmuninst-held/lumouninst.log"), "NUMVARS\t0\r\n");
  if (asRoot) {
    EXPECT_EQ(readFile(temp + "/lmuninst-theirs/lumouninst.log"), "theirs");
    EXPECT_EQ(folderEntries(temp + "/lmuninst-theirs-ours-in"), std::vector<std::string>{"lumouninst.log"});
    // This user's own file goes; theirs stays, and so its folder.
    EXPECT_EQ(folderEntries(temp + "/lmuninst-ours-theirs-in"), std::vector<std::string>{"lumouninst.log"});
    EXPECT_EQ(readFile(temp + "/lmuninst-ours-theirs-in/lumouninst.log"), "theirs, in ours");
  }
  EXPECT_EQ(readFile(temp + "/other/lumouninst.log"), "other");
}

// The bootstrap hands its private folder's lock to the copy it starts: a setupkit run made while
// the copy runs, once the bootstrap has ended, leaves the copy's folder and what it holds.
TEST_F(Uninstall, TheCopyHoldsItsFolderWhileItRuns) {
  if (!requireBinDir()) return;
  const std::string temp = root + "/c/Temp", marker = dir.file("ran"), fifo = dir.file("go"), copy = dir.file("copy.sh");
  writeFile(temp + "/install.log", "C:\\P\\uninstall.xml\r\nC:\\P\\install.bak\r\nNUMVARS\t0\r\n");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  writeFile(copy, "#!/bin/sh\nread go < " + shellQuote(fifo) + "\n" + shellQuote(binDir() + "/setupkit") +
                      " -gui=0 -bin=/nowhere.bin 2>/dev/null\nls > " + shellQuote(marker) + "\n");
  ASSERT_EQ(chmod(copy.c_str(), 0700), 0);
  const int program = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(program, 0);
  // Every process the copy starts inherits the writing end of the pipe: its end of input is the
  // end of the last of them.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[0], F_SETFD, FD_CLOEXEC), 0);
  std::string why;
  const int rc = startUninstallCopy(program, "C:\\Temp\\install.log", "P", 0, &why);
  close(ends[1]);
  close(program);
  // The bootstrap has ended (its descriptors closed): the copy goes on.
  EXPECT_EQ(rc, 0) << why;
  if (rc == 0) {
    EXPECT_EQ(systemWithin("echo go > " + shellQuote(fifo)), 0);
  }
  std::string unused;
  readToEnd(ends[0], &unused);
  close(ends[0]);
  EXPECT_EQ(readFile(marker), "lumouninst.dll\nlumouninst.log\n");
}

// The start of the bootstrap's copy is a process start like any other: when it fails (the start
// fault) nothing runs, nothing is journalled and the private folder goes with what was copied
// into it; the next start goes through.
TEST_F(Uninstall, BootstrapsStartMeetsTheStartFault) {
  char tempName[MAX_PATH];
  ASSERT_NE(GetTempPathA(sizeof tempName, tempName), 0u);
  const std::string temp = root + "/c/Temp", marker = dir.file("ran"), copy = dir.file("copy.sh");
  writeFile(temp + "/install.log", "C:\\P\\uninstall.xml\r\nC:\\P\\install.bak\r\nNUMVARS\t0\r\n");
  writeFile(copy, "#!/bin/sh\necho ran >> " + shellQuote(marker) + "\n");
  const int program = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(program, 0);
  std::string why;
  ASSERT_TRUE(sysInjectFault(SysFault::ProcessStart, 1, ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(startUninstallCopy(program, "C:\\Temp\\install.log", "P", 0, &why), -1);
  EXPECT_FALSE(sysFaultPending(SysFault::ProcessStart));
  sysClearFaults();
  EXPECT_EQ(why.compare(0, 17, "cannot start it: "), 0) << why;
  EXPECT_EQ(sysJournalText().find("spawn"), std::string::npos);
  EXPECT_EQ(folderEntries(temp), std::vector<std::string>{"install.log"});
  const int rc = startUninstallCopyAndWait(program, &why);
  close(program);
  EXPECT_EQ(rc, 0) << why;
  EXPECT_EQ(readFile(marker), "ran\n");
  EXPECT_NE(sysJournalText().find("spawn C:\\Temp\\lmuninst-"), std::string::npos) << sysJournalText();
}

}  // namespace
