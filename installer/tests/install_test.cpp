// The second layer of the installer: switches, backup file, action log, navigation and page
// display, the installation procedure with its undo, and setupkit end to end in a sandbox.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "base/tests/call_hooks.h"
#include "base/tests/folder_entries.h"
#include "base/tests/opened_files.h"
#include "base/tests/ordinary_user.h"
#include "base/tests/shared_folder.h"
#include "base/tests/watchdog.h"
#include "installer/console_ui.h"
#include "installer/fake_system.h"
#include "installer/setupkit/setupkit.h"
#include "installer/system_installer.h"
#include "installer/tests/sandbox_util.h"
#include "installer/tests/test_util.h"
#include "installer/xml.h"
#include "platform/win32/tests/default_root.h"
#include "platform/winsys/winsys.h"

namespace {

// ---------------------------------------------------------------- switches

TEST(OptionTable, GrammarTable) {
  const std::string ac = "\xAC";
  struct Case {
    std::string line;
    int rc;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"setupkit", 0, {}},
      {"setupkit -gui=0 --DEBUG=1 -debug=0", 0, {{"gui", "0"}, {"DEBUG", "1"}, {"debug", "0"}}},
      {"\"C:\\My Setup\\setupkit.exe\" -gui", 0, {{"gui", ""}}},
      {"setupkit -bin=\"C:\\My Files\\a.bin\"", 0, {{"bin", "C:\\My Files\\a.bin"}}},
      {"setupkit \"-bin=C:\\My Files\\a.bin\"", 0, {{"bin", "C:\\My Files\\a.bin"}}},
      {"setupkit -bin=C:\\My Files\\a.bin", -1, {{"bin", "C:\\My"}}},
      {"setupkit -bin = == x -q", 0, {{"bin", "x"}, {"q", ""}}},
      {"setupkit -bin=\"a" + ac + "\"b\"", 0, {{"bin", "a\"b"}}},
      // The escape byte elsewhere is part of the text (the euro sign ends in it).
      {"setupkit -bin=\"C:\\\xE2\x82\xAC\\a\"", 0, {{"bin", "C:\\\xE2\x82\xAC\\a"}}},
      {"setupkit -gui=0 -bin=\"open", -2, {{"gui", "0"}}},
      {"setupkit x -gui=0", -1, {}},
      {"setupkit -gui=0\t-quiet=1", 0, {{"gui", "0\t-quiet=1"}}},
  };
  for (const Case& c : cases) {
    OptionTable t;
    EXPECT_EQ(t.parse(c.line.c_str(), kEscape), c.rc) << c.line;
    ASSERT_EQ(t.count(), static_cast<int>(c.want.size())) << c.line;
    for (const auto& w : c.want) {
      const char* v = nullptr;
      ASSERT_EQ(t.getString(w.first.c_str(), &v), 1) << c.line;
      if (w.first != "debug") {
        EXPECT_EQ(std::string(v), w.second) << c.line;
      }
    }
  }
  OptionTable t;
  t.parse("s -DEBUG=1 -debug=0 -gui=abc -n= 12x", kEscape);
  int v = 7;
  EXPECT_EQ(t.getInt("debug", &v), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(t.getInt("GUI", &v), 1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(t.getInt("n", &v), 1);
  EXPECT_EQ(v, 12);
  v = 7;
  EXPECT_EQ(t.getInt("quiet", &v), 0);
  EXPECT_EQ(v, 7);
  char a0[] = "setupkit", a1[] = "-bin=C:\\My Files\\a.bin", a2[] = "-gui=0";
  char* argv[] = {a0, a1, a2};
  EXPECT_EQ(commandLineOf(3, argv), "setupkit \"-bin=C:\\My Files\\a.bin\" -gui=0");
}

// ---------------------------------------------------------------- backup and action log

TEST(Backup, ChecksumWorkedExamples) {
  uint32_t a = 3;
  xorChecksum(&a, "abc", 3);
  EXPECT_EQ(a, 0x63u);
  uint32_t b = 8;
  xorChecksum(&b, "wxyzwxyz", 8);
  EXPECT_EQ(b, 8u);
  uint32_t c = 0;
  xorChecksum(&c, "", 0);
  EXPECT_EQ(c, 0u);
}

// Data that comes in pieces, cut anywhere, has the checksum of the whole.
TEST(Backup, ChecksumInPiecesIsThatOfTheWhole) {
  std::string data;
  for (int i = 0; i < 13; i++) data += static_cast<char>(i * 37 + 200);
  for (size_t n = 0; n <= data.size(); n++) {
    uint32_t whole = static_cast<uint32_t>(n);
    xorChecksum(&whole, data.data(), static_cast<int>(n));
    for (size_t a = 0; a <= n; a++) {
      for (size_t b = a; b <= n; b++) {
        XorChecksum pieces;
        pieces.add(data.data(), a);
        pieces.add(data.data() + a, b - a);
        pieces.add(data.data() + b, n - b);
        ASSERT_EQ(pieces.result(), whole) << n << " bytes cut at " << a << " and " << b;
      }
    }
  }
}

TEST(Backup, RecordsLongNamesAndStopsAtTheFirstFailure) {
  TempDir dir;
  const std::string file = dir.file("old");
  writeFile(file, "old contents");
  writeFile(dir.file("was-backup"), std::string(kBackupHeader) + "rest");
  const std::string name300 = "C:\\" + std::string(297, 'n');
  const std::string name512 = "C:\\" + std::string(509, 'n');
  {
    BackupFile backup;
    backup.create(dir.file("b.bak"));
    EXPECT_EQ(backup.addFile("C:\\a", file, 11), "");
    EXPECT_EQ(backup.addFile("C:\\itself", dir.file("was-backup"), 1), "");  // a backup file: no record
    EXPECT_EQ(backup.addFile(name300.c_str(), file, 22), "");
    EXPECT_NE(backup.addFile(name512.c_str(), file, 33), "");
    EXPECT_EQ(backup.addFile("C:\\later", file, 44), "[BackupFile::addFile] There is a previous error");
    EXPECT_TRUE(backup.close());
  }
  std::vector<std::string> names;
  std::vector<uint32_t> sums;
  ASSERT_TRUE(BackupFile::read(dir.file("b.bak"), [&](const std::string& n, uint64_t size, uint32_t sum, HANDLE) {
    names.push_back(n);
    sums.push_back(sum);
    EXPECT_EQ(size, 12u);
  }));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], name300);  // whole, not cut at 256
  EXPECT_EQ(sums, (std::vector<uint32_t>{11, 22}));
  const std::string bytes = readFile(dir.file("b.bak"));
  EXPECT_EQ(bytes.substr(bytes.size() - 3), std::string("\x01\x00\x00", 3));
  EXPECT_EQ(bytes.size(), sizeof kBackupHeader + (2 + 5 + 12 + 12) + (2 + 301 + 12 + 12) + 3);
}

TEST(Backup, ReadingStopsAtARecordWhoseNameIsShorterThanItsField) {
  TempDir dir;
  auto record = [](const std::string& name, const std::string& data) {
    std::string r(1, static_cast<char>(name.size() + 1));
    r += '\0';
    r += name + std::string(1, '\0');
    for (int i = 0; i < 8; i++) r += static_cast<char>(i == 0 ? data.size() : 0);
    r += std::string("\x07\0\0\0", 4) + data;
    return r;
  };
  // The second record's name field holds "C:\a" and the rest of another name behind a NUL.
  writeFile(dir.file("b.bak"), std::string(kBackupHeader, sizeof kBackupHeader) + record("C:\\x", "old") +
                                   record(std::string("C:\\a\0.txt", 8), "data") + record("C:\\y", "more") +
                                   std::string("\x01\x00\x00", 3));
  std::vector<std::string> names;
  EXPECT_TRUE(BackupFile::read(dir.file("b.bak"), [&](const std::string& n, uint64_t, uint32_t, HANDLE) {
    names.push_back(n);
  }));
  EXPECT_EQ(names, std::vector<std::string>{"C:\\x"});
}

TEST(ActionLog, WholeLinesOfAnyLength) {
  TempDir dir;
  const std::string longPath = "C:\\" + std::string(3000, 'p') + "\\FILE\tx";
  {
    ActionLog log;
    ASSERT_EQ(log.open(dir.file("a.log")), 0);
    log.print("%s%c%s%c%s", "FILE", '\t', "CREATE", '\t', longPath.c_str());
    log.print("VAR\t%s\t%s", "EMPTY", "");
    log.print("VAR\t%s\t%s", "X", "value  ");
    EXPECT_TRUE(log.close());
  }
  FILE* f = fopen(dir.file("a.log").c_str(), "rb");
  ASSERT_TRUE(f);
  std::string line, name, value;
  ASSERT_TRUE(readLogLine(f, &line));
  trimRight(&line);
  size_t p = skipField(line, 0);
  EXPECT_EQ(line.compare(p, 6, "CREATE"), 0);
  EXPECT_EQ(line.substr(skipField(line, p)), longPath);
  ASSERT_TRUE(readLogLine(f, &line));
  trimRight(&line);
  EXPECT_TRUE(parseVarLine(line, &name, &value));
  EXPECT_EQ(name, "EMPTY");
  EXPECT_EQ(value, "");
  ASSERT_TRUE(readLogLine(f, &line));
  trimRight(&line);
  EXPECT_TRUE(parseVarLine(line, &name, &value));
  EXPECT_EQ(value, "value");
  EXPECT_FALSE(readLogLine(f, &line));
  fclose(f);
  EXPECT_FALSE(parseVarLine("VAR\t\tx", &name, &value));
}

// A line holding a NUL is damaged: it reads as an empty line, never as part of another line
// or as the name before or after the NUL; the lines around it read whole.
TEST(ActionLog, LineHoldingANulIsDamage) {
  TempDir dir;
  const std::string nul(1, '\0');
  // The second damaged line holds a name after the first 4095 bytes, where a reader in pieces
  // of 4096 bytes would start again.
  const std::string longLine = "FILE\tCREATE\tC:\\" + nul + std::string(4079, 'x') + "victim.txt\r\n";
  ASSERT_EQ(longLine.find("victim"), 4095u);
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"FILE\tCREATE\tC:\\P\\a.txt\r\n", "FILE\tCREATE\tC:\\P\\a.txt"},
      {"FILE\tCREATE\tC:\\P\\a.txt" + nul + ".bak\r\n", ""},
      {longLine, ""},
      {"FILE\tOVER\tC:\\P\\b.txt" + nul + "\r\n", ""},
      {"DIR\t1\tC:\\P\\\r\n", "DIR\t1\tC:\\P\\"},
      {nul + "FILE\tCREATE\tC:\\P\\c.txt", ""},  // the last line, without a line end
  };
  std::string text;
  for (const auto& l : lines) text += l.first;
  writeFile(dir.file("a.log"), text);
  FILE* f = fopen(dir.file("a.log").c_str(), "rb");
  ASSERT_TRUE(f);
  std::string line;
  for (const auto& l : lines) {
    ASSERT_TRUE(readLogLine(f, &line));
    trimRight(&line);
    EXPECT_EQ(line, l.second);
  }
  EXPECT_FALSE(readLogLine(f, &line));
  fclose(f);
}

// ---------------------------------------------------------------- navigation

std::string script(const std::string& dialogs, const std::string& files = "") {
  return "<TessaryGroupInstallation><Desc><ProductDesc><Fullname>P</Fullname></ProductDesc></Desc>"
         "<DefValues><Value Name=\"ON\" DataType=\"value\">1</Value></DefValues>" +
         files + "<Dialogs>" + dialogs + "</Dialogs></TessaryGroupInstallation>";
}

class Navigation : public ::testing::Test {
 protected:
  void load(const std::string& text) {
    writeFile(dir.file("a.bin"), buildArchive({input("install.xml", text)}));
    ASSERT_EQ(engine.loadArchive(dir.file("a.bin").c_str(), 0, 0), 0);
    ui.runResult = 0;
    ASSERT_EQ(engine.run(&ui, nullptr), 0);
    engine.showPage(0, &ui);
  }
  std::string pageName() { return engine.getDialog(engine.currentPage()).name; }
  TempDir dir;
  FakeSystem engine;
  RecordingUI ui;
};

TEST_F(Navigation, SkipsSpecialAndFalsePagesBothWays) {
  struct Case {
    const char* dialogs;
    const char* moves;    // n = next, b = back
    const char* visited;  // page names after each move, separated by blanks
  } cases[] = {
      {"<Welcome></Welcome><A Special=\"1\"></A><B></B><C></C>", "nbb", "B Welcome Welcome"},
      {"<Welcome></Welcome><A Condition=\"[ON]==0\"></A><B></B><C></C>", "nnbb", "B C B Welcome"},
      // Back onto a first page whose condition is false stays where it was.
      {"<Welcome Condition=\"[ON]==0\"></Welcome><B></B><C></C>", "nbb", "B B B"},
      {"<Welcome></Welcome><B></B><Z Special=\"1\"></Z>", "nn", "B B"},
  };
  for (const Case& c : cases) {
    Navigation::TearDown();
    FakeSystem fresh;
    RecordingUI r;
    writeFile(dir.file("a.bin"), buildArchive({input("install.xml", script(c.dialogs))}));
    ASSERT_EQ(fresh.loadArchive(dir.file("a.bin").c_str(), 0, 0), 0);
    ASSERT_EQ(fresh.run(&r, nullptr), 0);
    fresh.showPage(0, &r);
    std::string seen;
    for (const char* m = c.moves; *m; m++) {
      EXPECT_EQ(*m == 'n' ? fresh.next(&r) : fresh.back(&r), 0) << c.dialogs;
      seen += std::string(seen.empty() ? "" : " ") + fresh.getDialog(fresh.currentPage()).name;
    }
    EXPECT_EQ(seen, c.visited) << c.dialogs;
  }
}

TEST_F(Navigation, ButtonsFinishAndPostInstall) {
  load(script("<Welcome></Welcome><License></License><B></B><Z Special=\"1\"></Z>"));
  EXPECT_EQ(ui.buttonState(), "h-nc");
  EXPECT_EQ(engine.next(&ui), 0);
  EXPECT_EQ(ui.nextText, "I agree");
  EXPECT_EQ(engine.next(&ui), 0);
  EXPECT_EQ(ui.nextText, "Finish");
  EXPECT_EQ(ui.buttonState(), "--n-");
  EXPECT_EQ(engine.isFinished(), 0);
  EXPECT_EQ(engine.next(&ui), 0);
  EXPECT_EQ(engine.isFinished(), 1);
  EXPECT_EQ(pageName(), "B");
  ui.answers = {0};
  EXPECT_EQ(engine.cancel(&ui), 0);
  EXPECT_EQ(engine.isCancelled(), 0);
  EXPECT_EQ(engine.cancel(nullptr), -1);
  EXPECT_EQ(engine.next(nullptr), -1);
}

TEST_F(Navigation, ScriptWithoutPagesFailsBeforeTheUI) {
  writeFile(dir.file("a.bin"), buildArchive({input("install.xml", script(""))}));
  ASSERT_EQ(engine.loadArchive(dir.file("a.bin").c_str(), 0, 0), 0);
  EXPECT_EQ(engine.run(&ui, nullptr), -1);
  EXPECT_TRUE(ui.calls.empty());
  EXPECT_EQ(engine.next(&ui), -1);
  EXPECT_EQ(engine.back(&ui), -1);
}

// ---------------------------------------------------------------- sandbox

// A sandbox machine: the program folder known to the registry, a temporary folder.
class Sandbox : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    ASSERT_TRUE(makeSetupMachine());
    product = dir.file("src");
  }
  bool makeSample() {
    if (sourceDir().empty()) return false;
    return system(("sh " + sourceDir() + "/scripts/sample-product.sh " + product).c_str()) == 0;
  }
  // Every file and folder under the sandbox with its mode and contents.
  std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> out;
    snapshotTree(root, "", &out);
    // The stand-in's event files stay once made (an earlier version's uninstaller is waited
    // for through them).
    for (auto it = out.begin(); it != out.end();)
      it = it->first.compare(0, 7, "/events") == 0 ? out.erase(it) : std::next(it);
    return out;
  }
  std::string installed(const std::string& rel) { return readFile(root + "/c/Program Files/Lumo Sample/" + rel); }
  int run(const std::string& args, const std::string& input, std::string* out, std::string* err = nullptr) {
    writeFile(dir.file("stdin"), input);
    std::string cmd = dir.file("setup") + " " + args + " < " + dir.file("stdin") + " > " + dir.file("stdout") +
                      " 2> " + dir.file("stderr");
    int rc = systemWithin(cmd);
    *out = readFile(dir.file("stdout"));
    if (err) *err = readFile(dir.file("stderr"));
    return WEXITSTATUS(rc);
  }
  // The sample product packed into dir/setup; false, with a failure that says which step
  // failed, when it cannot be: the tests fail then.
  bool pack() {
    if (!requireBinDir()) return false;
    if (!makeSample()) return ADD_FAILURE() << "scripts/sample-product.sh failed", false;
    int rc = systemWithin(binDir() + "/setupkit-pack " + product + "/install.xml " + product + " " + dir.file("setup"));
    if (rc != 0) ADD_FAILURE() << "setupkit-pack failed: " << rc;
    return rc == 0;
  }
  std::string product;
};

const char kPrefix[] = "C:\\Program Files\\Lumo Sample\\";

// The sample product's pages show what they hold: every text, picture, line, progress bar and
// list that a page places (its x and y given) has an area, since one without a width or a
// height is made 0 x 0 and shows nothing.
TEST_F(Sandbox, SamplePagesGiveEveryControlAnArea) {
  ASSERT_TRUE(makeSample());
  for (const char* file : {"install.xml", "uninstall.xml"}) {
    SCOPED_TRACE(file);
    XmlDocument script;
    ASSERT_EQ(script.loadFile((product + "/" + file).c_str()), 0);
    int controls = 0;
    for (const char* section : {"Dialogs", "UninstallDialogs"}) {
      const int root = script.findNext(section, -1);
      if (root < 0) continue;
      PList<int> pages(16);
      script.children(root, &pages);
      for (int p = 0; p < pages.count(); p++) {
        PList<int> kids(16);
        script.children(pages[p], &kids);
        for (int k = 0; k < kids.count(); k++) {
          const int node = kids[k];
          if (!script.getAttribute(node, "x") || !script.getAttribute(node, "y")) continue;
          const char* w = script.getAttribute(node, "w");
          const char* h = script.getAttribute(node, "h");
          EXPECT_TRUE(w && h && atoi(w) > 0 && atoi(h) > 0)
              << script.name(pages[p]) << "/" << script.name(node) << " has no area";
          controls++;
        }
      }
    }
    EXPECT_GT(controls, 0);
  }
}

TEST_F(Sandbox, ConsoleInstallThenInstallOver) {
  ASSERT_TRUE(pack());
  const auto before = snapshot();
  std::string out, err;
  // Keep the folder, turn the documentation off.
  ASSERT_EQ(run("-gui=0", "\n0\n", &out, &err), 0) << out << err;
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("Documentation=1\n"), std::string::npos) << out;
  EXPECT_EQ(installed("bin/lumosample.exe"), readFile(product + "/bin/lumosample.exe"));
  EXPECT_EQ(installed("bin/lumosample.dll"), readFile(product + "/bin/lumosample.dll"));
  EXPECT_EQ(installed("uninstall.xml"), readFile(product + "/uninstall.xml"));
  struct stat st;
  EXPECT_NE(stat((root + "/c/Program Files/Lumo Sample/docs").c_str(), &st), 0);
  const std::string log = installed("install.log");
  const std::string head = std::string(kPrefix) + "uninstall.xml\r\n" + kPrefix + "install.bak\r\n";
  EXPECT_EQ(log.compare(0, head.size(), head), 0) << log;
  EXPECT_NE(log.find("NUMVARS\t6\r\nVAR\tPROGRAMFILES\tC:\\Program Files\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("VAR\tDOCS\t0\r\n"), std::string::npos);
  EXPECT_NE(log.find("DIR\t1\tC:\\Program Files\\Lumo Sample\\bin\\\r\nFILE\tCREATE\t" + std::string(kPrefix) +
                     "bin\\lumosample.dll\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(installed("install.bak"), std::string(kBackupHeader, sizeof kBackupHeader) + std::string("\x01\x00\x00", 3));
  stat((root + "/c/Program Files/Lumo Sample/install.log").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  stat((root + "/c/Program Files/Lumo Sample/install.bak").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The host's plug-in list names the product's folder; its renderer setting is replaced.
  EXPECT_EQ(readFile(root + "/c/Lumo Host/plugin.ini"),
            "; Lumo Host plug-in list\r\n[Directories]\r\nStandard=C:\\Lumo Host\\plugins\r\n"
            "Lumo Sample=C:\\Program Files\\Lumo Sample\\bin\r\n\r\n[Settings]\r\nRenderer=Lumo\r\n");
  const std::string menu = "C:\\ProgramData\\Start Menu\\Programs\\Lumo Sample\\";
  EXPECT_NE(log.find("INI\tCREATE\tC:\\Lumo Host\\plugin.ini\tDirectories\tLumo Sample\t" + std::string(kPrefix) +
                     "bin\r\nINI\tREPLACE\tC:\\Lumo Host\\plugin.ini\tSettings\tRenderer\tDefault\r\n"
                     "DIR\t4\t" + menu + "\r\nSHORTCUT\tCREATE\t" + menu + "Lumo Sample.lnk\r\n"
                     "SHORTCUT\tCREATE\t" + menu + "Lumo Sample on the web.url\r\n"
                     "SHORTCUT\tCREATE\t" + menu + "Uninstall Lumo Sample.lnk\r\n"),
            std::string::npos)
      << log;
  // The product is registered for removal, value by value; the uninstall shortcut starts the
  // registered command.
  auto after = snapshot();
  const char* productKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumo Sample";
  const std::string uninstallCmd = std::string(kPrefix) + "setupkit.exe";
  const std::string switches = std::string("-uninstall=\"") + kPrefix + "install.log\" -uninstallApp=\"Lumo Sample\"";
  const std::pair<const char*, std::string> registration[] = {
      {"DisplayIcon", "\"" + uninstallCmd + "\""},
      {"DisplayName", "Lumo Sample"},
      {"DisplayVersion", "1.0.0"},
      {"HelpLink", "https://lumo.example/sample"},
      {"Publisher", "Tessary Group Ltd"},
      {"UninstallString", "\"" + uninstallCmd + "\"" + switches}};
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, productKey, 0, KEY_READ, &key), 0);
  for (const auto& value : registration) {
    char data[1024] = {0};
    DWORD size = sizeof data, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, value.first, nullptr, &type, reinterpret_cast<BYTE*>(data), &size), 0);
    EXPECT_EQ(type, REG_SZ) << value.first;
    EXPECT_EQ(std::string(data, size), value.second + '\0') << value.first;
  }
  RegCloseKey(key);
  ShellLink link;
  ASSERT_TRUE(sysLoadShellLink((menu + "Uninstall Lumo Sample.lnk").c_str(), &link));
  EXPECT_EQ(link.target, uninstallCmd);
  EXPECT_EQ(link.arguments, switches);
  EXPECT_EQ(link.description, "Remove Lumo Sample");
  EXPECT_EQ(after["/c/Temp"], before.at("/c/Temp"));
  for (const auto& e : after)
    if (e.first.compare(0, 7, "/c/Temp") == 0) {
      EXPECT_EQ(e.first, "/c/Temp");
    }

  // Over the existing version, quietly: every old file is backed up with the new checksum.
  writeFile(root + "/c/Program Files/Lumo Sample/bin/lumosample.exe", "changed by the user");
  ASSERT_EQ(run("-gui=0 -quiet=1", "", &out), 0) << out;
  EXPECT_EQ(out.find("Type"), std::string::npos);
  EXPECT_NE(out.find(std::string("Back up ") + kPrefix + "bin\\lumosample.exe\n"), std::string::npos) << out;
  std::map<std::string, std::pair<std::string, uint32_t>> records;
  ASSERT_TRUE(BackupFile::read(root + "/c/Program Files/Lumo Sample/install.bak",
                               [&](const std::string& name, uint64_t size, uint32_t sum, HANDLE h) {
                                 std::string data(size, 0);
                                 DWORD got = 0;
                                 ReadFile(h, &data[0], static_cast<DWORD>(size), &got, nullptr);
                                 records[name] = {data, sum};
                               }));
  // The three files and the three shortcuts of the first installation (its uninstaller was
  // not there to remove them).
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records.count("C:\\ProgramData\\Start Menu\\Programs\\Lumo Sample\\Lumo Sample.lnk"), 1u);
  const std::string exe = std::string(kPrefix) + "bin\\lumosample.exe";
  EXPECT_EQ(records[exe].first, "changed by the user");
  uint32_t sum = 0;
  ASSERT_TRUE(fileChecksum(root + "/c/Program Files/Lumo Sample/bin/lumosample.exe", &sum, nullptr));
  EXPECT_EQ(records[exe].second, sum);
  EXPECT_EQ(installed("docs/readme.txt"), "Lumo Sample, installed in C:\\Program Files\\Lumo Sample.\n");
}

TEST_F(Sandbox, ExitCodesAndMessages) {
  ASSERT_TRUE(pack());
  std::string out, err;
  // An archive that cannot be read is named, and why in words, its code behind them.
  const std::string good = buildArchive({input("install.xml", "<TessaryGroupInstallation></TessaryGroupInstallation>"),
                                         input("a.txt", std::string(5000, 'a'))});
  std::string badTag = good;
  badTag[64] ^= 1;
  enum Stands { kNothing, kFile, kFolder };
  const struct {
    std::string bytes;  // of the file
    Stands stands;
    const char* says;
  } archives[] = {
      {"", kNothing, "the file does not exist (-2)"},
      {"", kFolder, "it is a folder (-2)"},
      {"", kFile, "it is empty (-5)"},
      {"not an archive", kFile, "it holds no installation archive (-5)"},
      {good.substr(0, 6), kFile, "it is cut short (-6)"},
      {good.substr(0, 700), kFile, "it is cut short (-9)"},
      {good.substr(0, good.size() - 1), kFile, "it is cut short (-9)"},
      {badTag, kFile, "it is damaged (-8)"},
  };
  for (const auto& a : archives) {
    SCOPED_TRACE(a.says);
    unlink(dir.file("bad.bin").c_str());
    rmdir(dir.file("bad.bin").c_str());
    if (a.stands == kFile) writeFile(dir.file("bad.bin"), a.bytes);
    if (a.stands == kFolder) {
      ASSERT_EQ(mkdir(dir.file("bad.bin").c_str(), 0755), 0);
    }
    EXPECT_EQ(run("-gui=0 -bin=" + dir.file("bad.bin"), "", &out, &err), 1);
    EXPECT_EQ(err, "setupkit: cannot read the installation archive \"" + dir.file("bad.bin") + "\": " + a.says + "\n");
  }
  rmdir(dir.file("bad.bin").c_str());
  // setupkit itself, with nothing appended.
  const int bare = systemWithin(binDir() + "/setupkit -gui=0 < /dev/null 2> " + dir.file("stderr"));
  EXPECT_EQ(WEXITSTATUS(bare), 1);
  EXPECT_EQ(readFile(dir.file("stderr")),
            "setupkit: cannot read the installation archive: no archive is appended to the program (-3)\n");
  writeFile(dir.file("bad.bin"), "not an archive");
  EXPECT_EQ(run("-gui=0 -debug=1 -bin=" + dir.file("bad.bin"), "", &out, &err), 1);
  const std::string debugLog = readFile(root + "/c/setupkit.log.txt");
  EXPECT_NE(debugLog.find("Installation finished (res=-5)"), std::string::npos) << debugLog;
  // The debug log is never written through a link.
  unlink((root + "/c/setupkit.log.txt").c_str());
  writeFile(dir.file("victim"), "keep");
  ASSERT_EQ(symlink(dir.file("victim").c_str(), (root + "/c/setupkit.log.txt").c_str()), 0);
  run("-gui=0 -debug=1 -bin=" + dir.file("bad.bin"), "", &out, &err);
  EXPECT_EQ(readFile(dir.file("victim")), "keep");
  // Without the program folder in the registry the program refuses to run.
  HKEY key;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_ALL_ACCESS, &key);
  RegDeleteValueA(key, "ProgramFilesDir");
  RegCloseKey(key);
  EXPECT_EQ(run("-gui=0", "", &out, &err), 255);
  EXPECT_NE(sysJournalText().find("Run as Administrator"), std::string::npos);
}

// With too few descriptors (ulimit -n) an installation that cannot be made says why, "too many
// open files", beside its words (the rights check, or the installation), and leaves nothing
// installed; with enough it installs.
TEST_F(Sandbox, TooFewDescriptorsAreNamedAsTheCause) {
  ASSERT_TRUE(pack());
  const std::string folder = root + "/c/Program Files/Lumo Sample";
  for (int limit = 6; limit <= 20; limit++) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    // The program alone with its three streams, under the limit.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open("/dev/null", O_RDONLY), out = open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                err = open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(120);
      for (int fd = 3; fd < 65536; fd++) close(fd);
      const struct rlimit lim = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(121);
      execl(dir.file("setup").c_str(), "setup", "-gui=0", "-quiet=1", static_cast<char*>(nullptr));
      _exit(122);
    }
    int status = 0;
    ASSERT_TRUE(endedWithin(pid, &status));
    const std::string err = readFile(dir.file("stderr"));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_TRUE(WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 255) << WEXITSTATUS(status);
    EXPECT_NE(err.find("too many open files"), std::string::npos) << err << readFile(dir.file("stdout"));
    struct stat st;
    EXPECT_NE(stat(folder.c_str(), &st), 0) << "installed with " << limit;
    removeTree(folder);
  }
  std::string out, err;
  EXPECT_EQ(run("-gui=0 -quiet=1", "", &out, &err), 0) << out << err;
}

// Without HOME and LUMO_WIN32_ROOT the sandbox is lumo-win32 in the temporary folder, where
// anyone may make it first. Another user did here, with links at the registry's HKLM hive and at
// the journal to files of this user's: every run of setupkit (an installation, the uninstall
// bootstrap and the uninstall run; in this process and the built program) refuses that sandbox
// before it reads or writes anything in it, saying which folder and to set LUMO_WIN32_ROOT, and
// ends with 1.
TEST(DefaultSandbox, SetupkitRefusesOneAnotherUserMade) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: no other user can make the folder";
  DefaultRootEnvironment env;
  const std::string root = env.root();
  std::string hive, journal;
  const int made = env.madeByAnotherUser(&hive, &journal);
  if (made == kCannotBecomeOrdinaryUser) GTEST_SKIP() << "this root may not change its user ids";
  ASSERT_EQ(made, 0);
  const std::string says = "setupkit: the sandbox folder " + root +
                           " belongs to another user; set LUMO_WIN32_ROOT to a folder of your own\n";
  for (const char* args :
       {"-gui=0", "-gui=0 -quiet=1",
        "-uninstall=\"C:\\Program Files\\Lumo Sample\\install.log\" -uninstallApp=\"Lumo Sample\" -gui=0",
        "-uninstallFile=\"C:\\Temp\\run.log\" -uninstallApp=\"Lumo Sample\" -gui=0"}) {
    SCOPED_TRACE(args);
    FILE* in = fopen("/dev/null", "r");
    FILE* out = fopen((env.temp() + "/out").c_str(), "w");
    ASSERT_TRUE(in && out);
    EXPECT_EQ(setupkitMain((std::string("setupkit ") + args).c_str(), in, out, out), 1);
    fclose(in);
    fclose(out);
    EXPECT_EQ(readFile(env.temp() + "/out"), says);
  }
  if (requireBinDir()) {
    const int rc = systemWithin(binDir() + "/setupkit -gui=0 < /dev/null > '" + env.temp() + "/out' 2>&1");
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << rc;
    EXPECT_EQ(readFile(env.temp() + "/out"), says);
  }
  EXPECT_EQ(readFile(hive), "K 4b\n");
  EXPECT_EQ(readFile(journal), "notes\n");
  std::vector<std::string> entries;
  if (DIR* d = opendir(root.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) entries.push_back(e->d_name);
    closedir(d);
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"journal.log", "registry"})) << "nothing is made in it";
}

// A failure at every write point in turn: the undo puts the sandbox back byte for byte.
TEST_F(Sandbox, EveryWriteFaultIsUndoneCompletely) {
  ASSERT_TRUE(pack());
  const uint32_t offset = static_cast<uint32_t>(readFile(binDir() + "/setupkit").size());
  // An earlier installation, changed by the user, so that the undo also restores files.
  std::map<std::string, std::string> before;
  auto prepare = [&]() {
    std::string out;
    ASSERT_TRUE(removeTree(root + "/c/Program Files/Lumo Sample"));
    ASSERT_EQ(run("-gui=0 -quiet=1", "", &out), 0) << out;
    writeFile(root + "/c/Program Files/Lumo Sample/bin/lumosample.exe", "user's own");
    unlink((root + "/c/Program Files/Lumo Sample/docs/readme.txt").c_str());
    rmdir((root + "/c/Program Files/Lumo Sample/docs").c_str());
    before = snapshot();
  };
  int writes = 0;
  for (SysFault kind : {SysFault::Write, SysFault::Rename}) {
    prepare();
    for (int n = 1; n < 200; n++) {
      SystemInstaller engine;
      ASSERT_EQ(engine.loadArchive(dir.file("setup").c_str(), offset, 0), 0);
      FILE* sink = fopen(dir.file("console").c_str(), "w");
      ConsoleUI console(stdin, sink);
      console.attach(&engine);
      console.setQuiet(true);  // answers yes to the undo
      sysInjectFault(kind, n, ERROR_DISK_FULL);
      ASSERT_EQ(engine.run(&console, nullptr), 0);
      fclose(sink);
      sysClearFaults();
      if (engine.procedureResult == 0) {
        EXPECT_EQ(engine.procedureErrors, 0);
        if (kind == SysFault::Write) writes = n - 1;
        break;
      }
      engine.releaseTempFiles();
      EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << "fault " << static_cast<int>(kind) << " at " << n << "\n"
                                    << readFile(dir.file("console"));
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(writes, 10);
}

// An undo that cannot put a file back says so, and keeps the action log and the backup that
// still hold the old contents.
TEST_F(Sandbox, FailedUndoIsReportedAndKeepsItsRecords) {
  ASSERT_TRUE(pack());
  const uint32_t offset = static_cast<uint32_t>(readFile(binDir() + "/setupkit").size());
  const std::string folder = root + "/c/Program Files/Lumo Sample";
  int failedUndos = 0, fullUndos = 0;
  for (int n = 1; n <= 40; n++) {
    SCOPED_TRACE("rename fault at " + std::to_string(n));
    std::string out;
    ASSERT_TRUE(removeTree(folder));
    ASSERT_EQ(run("-gui=0 -quiet=1", "", &out), 0) << out;
    // The documentation's folder is taken by a file: the next installation fails.
    ASSERT_TRUE(removeTree(folder + "/docs"));
    writeFile(folder + "/docs", "a file where the folder was");
    const auto before = snapshot();
    SystemInstaller engine;
    ASSERT_EQ(engine.loadArchive(dir.file("setup").c_str(), offset, 0), 0);
    FILE* sink = fopen(dir.file("console").c_str(), "w");
    ConsoleUI console(stdin, sink);
    console.attach(&engine);
    console.setQuiet(true);
    sysInjectFault(SysFault::Rename, n, ERROR_ACCESS_DENIED);
    ASSERT_EQ(engine.run(&console, nullptr), 0);
    fclose(sink);
    sysClearFaults();
    EXPECT_EQ(engine.procedureResult, -1);
    const std::string transcript = readFile(dir.file("console"));
    const std::string reportText = "FAILED to undo the installation; its action log stays at ";
    const size_t report = transcript.find(reportText);
    if (report == std::string::npos) {
      fullUndos++;
      engine.releaseTempFiles();
      EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << transcript;
    } else {
      failedUndos++;
      EXPECT_NE(transcript.find("FAILED to restore "), std::string::npos) << transcript;
      // Both records are still there, and the backup holds the old contents.
      size_t logAt = report + reportText.size(), comma = transcript.find(", its backup at ", logAt);
      ASSERT_NE(comma, std::string::npos);
      std::string log = transcript.substr(logAt, comma - logAt);
      std::string backup = transcript.substr(comma + 16, transcript.find('\n', comma) - comma - 16);
      EXPECT_NE(readFile(sysPath(log.c_str())).find("FILE\tOVER\t"), std::string::npos) << log;
      int records = 0;
      EXPECT_TRUE(BackupFile::read(sysPath(backup.c_str()), [&](const std::string&, uint64_t, uint32_t, HANDLE) {
        records++;
      }));
      EXPECT_GT(records, 0);
    }
    if (HasFailure()) return;
    // Past the undo's last rename: later faults change nothing more.
    if (failedUndos > 0 && report == std::string::npos) break;
  }
  EXPECT_GT(failedUndos, 0);
  EXPECT_GT(fullUndos, 0);
}

// An undo that fails keeps its action log, which it rewrites to name the backup where it is;
// when that rewrite fails too, the run says so.
class MovesRefused : public SystemInstaller {
 public:
  // Host paths (and folders, ending in '/') with the number of moves that may still reach them.
  std::map<std::string, int> movesLeft;
  bool moveFileOver(const std::string& from, const std::string& to) override {
    return allowed(to) && SystemInstaller::moveFileOver(from, to);
  }
  bool moveFileToFreeName(const std::string& from, const std::string& to) override {
    return allowed(to) && SystemInstaller::moveFileToFreeName(from, to);
  }
  // A file written beside its target is renamed over it in the folder its walk reached.
  bool renameInFolder(int folder, const std::string& from, const std::string& to) override {
    return allowed(nameInFolder(folder, to)) && SystemInstaller::renameInFolder(folder, from, to);
  }

 private:
  bool allowed(const std::string& to) {
    for (auto& m : movesLeft)
      if (to.compare(0, m.first.size(), m.first) == 0 && m.second-- <= 0) return errno = EACCES, false;
    return true;
  }
};

TEST_F(Sandbox, FailedUndoSaysWhenItsLogCannotNameTheBackup) {
  const std::string files =
      "<Installation>" + uninstallElement() + "</Installation><FileSet Name=\"S\"><FN Dest=\"C:\\P\">a.txt</FN>"
      "<FN Dest=\"C:\\P\">missing.txt</FN></FileSet>";
  writeFile(dir.file("a.bin"), buildArchive({input("install.xml", script("<Welcome></Welcome><CopyProgress>"
                                                                         "</CopyProgress><Finish></Finish>",
                                                                         files)),
                                             input("a.txt", "new")}));
  ASSERT_TRUE(removeTree(root + "/c/P"));
  ASSERT_EQ(mkdir((root + "/c/P").c_str(), 0755), 0);
  writeFile(root + "/c/P/a.txt", "the user's");
  for (bool logRewritten : {true, false}) {
    SCOPED_TRACE(logRewritten ? "the log can be rewritten" : "the log cannot be rewritten");
    MovesRefused engine;
    // The user's file, once overwritten, cannot be put back; nor, in the second run, can the
    // log in the temporary folder be replaced.
    engine.movesLeft[root + "/c/P/a.txt"] = 1;
    if (!logRewritten) engine.movesLeft[root + "/c/Temp/"] = 0;
    RecordingUI ui;
    ui.answers = {1};  // the missing entry fails the installation: undo it
    ASSERT_NO_FATAL_FAILURE(installThroughEngine(&engine, &ui, dir.file("a.bin")));
    const std::string lines = ::testing::PrintToString(ui.list);
    EXPECT_EQ(engine.procedureResult, -1);
    const std::string reportText = "FAILED to undo the installation; its action log stays at ";
    auto report = std::find_if(ui.list.begin(), ui.list.end(),
                               [&](const std::string& l) { return l.compare(0, reportText.size(), reportText) == 0; });
    ASSERT_NE(report, ui.list.end()) << lines;
    const size_t comma = report->find(", its backup at ");
    ASSERT_NE(comma, std::string::npos) << lines;
    const std::string log = report->substr(reportText.size(), comma - reportText.size());
    const std::string backup = report->substr(comma + 16);
    // The log's second line names the backup where it is, or the run says that it does not.
    const std::string text = readFile(sysPath(log.c_str()));
    const bool named = text.compare(0, text.find("NUMVARS"), "C:\\P\\u.xml\r\n" + backup + "\r\n") == 0;
    EXPECT_EQ(named, logRewritten) << text;
    const bool said = std::find(ui.list.begin(), ui.list.end(),
                                "FAILED to name the backup " + backup + " in the action log " + log) != ui.list.end();
    EXPECT_EQ(said, !logRewritten) << lines;
    engine.releaseTempFiles();
    removeTree(root + "/c/Temp");
    mkdir((root + "/c/Temp").c_str(), 0700);
    writeFile(root + "/c/P/a.txt", "the user's");
  }
}

// ---------------------------------------------------------------- pages in the sandbox

TEST_F(Sandbox, RunningAppsPageHoldsWhileTheProgramRuns) {
  // A copy of sleep named like the product's program.
  // (Not the sample product's own program name: tests that install it run beside this one.)
  const std::string prog = dir.file("lumoheld.exe");
  ASSERT_EQ(system(("cp \"$(command -v sleep)\" " + prog).c_str()), 0);
  // The exec closes the child's end of the pipe: the read ends once the program runs (its
  // process's executable is then the copy), or brings the exec's error.
  int execed[2];
  ASSERT_EQ(pipe2(execed, O_CLOEXEC), 0);
  // It runs until the test ends it, however long the test takes; it is ended on every way out.
  struct Ended {
    pid_t pid;
    ~Ended() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } held{fork()};
  const pid_t pid = held.pid;
  if (pid == 0) {
    execl(prog.c_str(), prog.c_str(), "infinity", static_cast<char*>(nullptr));
    const int err = errno;
    ssize_t n = write(execed[1], &err, sizeof err);
    (void)n;
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  close(execed[1]);
  int execError = 0;
  const ssize_t got = readWithin(execed[0], &execError, sizeof execError);
  close(execed[0]);
  ASSERT_EQ(got, 0) << "exec failed: " << strerror(execError);
  SystemInstaller engine;
  RecordingUI ui;
  writeFile(dir.file("a.bin"),
            buildArchive({input("install.xml",
                                script("<Welcome></Welcome><RunningApps><TestApp>LumoHeld.exe</TestApp><TestApp>none.exe"
                                       "</TestApp></RunningApps><Last></Last>"))}));
  ASSERT_EQ(engine.loadArchive(dir.file("a.bin").c_str(), 0, 0), 0);
  ASSERT_EQ(engine.run(&ui, nullptr), 0);
  engine.showPage(0, &ui);
  EXPECT_EQ(engine.next(&ui), 0);
  EXPECT_EQ(std::string(engine.getDialog(engine.currentPage()).name), "RunningApps");
  EXPECT_EQ(ui.list, std::vector<std::string>{"LumoHeld.exe"});
  EXPECT_EQ(engine.next(&ui), -1);  // held
  EXPECT_EQ(std::string(engine.getDialog(engine.currentPage()).name), "RunningApps");
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  held.pid = -1;
  EXPECT_EQ(engine.next(&ui), 0);
  EXPECT_EQ(std::string(engine.getDialog(engine.currentPage()).name), "Last");
}

TEST_F(Sandbox, CopyPageFinishAndBadFinish) {
  const std::string files =
      "<Installation>" + uninstallElement() + "</Installation><FileSet Name=\"S\"><FN Dest=\"C:\\P\\[ON]\">a.txt</FN>"
      "<FN Dest=\"C:\\P\\[MISSING]\">b.txt</FN><FN Dest=\"C:\\P\">c.txt</FN></FileSet>";
  const std::string dialogs = "<Welcome></Welcome><CopyProgress></CopyProgress><Finish></Finish><BadFinish Special=\"1\"></BadFinish>";
  for (int broken = 0; broken < 2; broken++) {
    SystemInstaller engine;
    RecordingUI ui;
    ASSERT_TRUE(removeTree(root + "/c/P"));
    ui.answers = {1};  // undo a failed installation
    std::vector<PackInput> in = {input("install.xml", script(dialogs, files)), input("a.txt", "A")};
    if (!broken) in.push_back(input("c.txt", "C"));
    std::string text = script(dialogs, files);
    if (!broken) text.replace(text.find("<FN Dest=\"C:\\P\\[MISSING]\">b.txt</FN>"), 36, "");
    in[0] = input("install.xml", text);
    writeFile(dir.file("a.bin"), buildArchive(in));
    ASSERT_EQ(engine.loadArchive(dir.file("a.bin").c_str(), 0, 0), 0);
    ASSERT_EQ(engine.run(&ui, nullptr), 0);
    engine.showPage(0, &ui);
    EXPECT_EQ(engine.next(&ui), 0);
    EXPECT_EQ(std::string(engine.getDialog(engine.currentPage()).name), "CopyProgress");
    EXPECT_EQ(ui.buttonState(), "h-nc");
    EXPECT_EQ(engine.next(&ui), 0);
    EXPECT_EQ(std::string(engine.getDialog(engine.currentPage()).name), broken ? "BadFinish" : "Finish");
    EXPECT_EQ(ui.nextText, "Finish");
    EXPECT_EQ(engine.procedureResult, -broken);
    EXPECT_EQ(engine.procedureErrors, broken);
    EXPECT_EQ(readFile(root + "/c/P/1/a.txt"), broken ? "" : "A");
    if (broken) {
      // The failed reference and the missing entry leave nothing behind, not even at the root.
      EXPECT_NE(std::find(ui.list.begin(), ui.list.end(), "FAILED to unpack C:\\P\\c.txt"), ui.list.end());
      EXPECT_NE(std::find(ui.list.begin(), ui.list.end(), "FAILED to expand C:\\P\\[MISSING] for b.txt"),
                ui.list.end());
      struct stat st;
      EXPECT_NE(stat((root + "/c/P/c.txt").c_str(), &st), 0);
      EXPECT_NE(stat((root + "/c/P/b.txt").c_str(), &st), 0);
      EXPECT_NE(stat((root + "/c/P/1").c_str(), &st), 0);  // undone
    } else {
      EXPECT_EQ(readFile(root + "/c/P/c.txt"), "C");
      EXPECT_EQ(ui.progress, (std::vector<int>{0, 50, 100}));
    }
    EXPECT_EQ(engine.next(&ui), 0);
    EXPECT_EQ(engine.isFinished(), 1);
  }
}

TEST_F(Sandbox, IncompleteScriptChangesNothing) {
  SystemInstaller engine;
  RecordingUI ui;
  writeFile(dir.file("a.bin"), buildArchive({input("install.xml", script("<Welcome></Welcome><CopyProgress></CopyProgress>",
                                                                         "<FileSet Name=\"S\"><FN Dest=\"C:\\P\">"
                                                                         "a.txt</FN></FileSet>")),
                                             input("a.txt", "A")}));
  const auto before = snapshot();
  ASSERT_NO_FATAL_FAILURE(installThroughEngine(&engine, &ui, dir.file("a.bin")));
  EXPECT_EQ(engine.procedureResult, -1);
  ASSERT_FALSE(ui.calls.empty());
  EXPECT_EQ(ui.calls.back().compare(0, 37, "ask 1 Installation script incomplete:"), 0) << ui.calls.back();
  engine.releaseTempFiles();
  EXPECT_EQ(snapshotDifferences(before, snapshot()), "");
}

// ---------------------------------------------------------------- golden transcripts

TEST_F(Sandbox, GoldenConsoleTranscripts) {
  ASSERT_TRUE(pack());
  const std::string golden = sourceDir() + "/installer/tests/golden/";
  std::string out, err;
  EXPECT_EQ(run("-gui=0", "\nno\n", &out), 0);
  EXPECT_EQ(out, readFile(golden + "console_install.txt"));
  // Now installed: EOF on the input declines to remove the installed version, which cancels.
  const auto installedState = snapshot();
  EXPECT_EQ(run("-gui=0", "", &out, &err), 1);
  EXPECT_EQ(out, readFile(golden + "console_cancelled.txt"));
  EXPECT_EQ(err, "setupkit: the installation was cancelled\n");
  EXPECT_EQ(snapshotDifferences(installedState, snapshot()), "");
  // Unregistered, the files are simply installed over; EOF on the input keeps every default.
  auto forget = [&]() {
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumo Sample"), 0);
  };
  forget();
  EXPECT_EQ(run("-gui=0", "", &out), 0);
  EXPECT_EQ(out, readFile(golden + "console_eof.txt"));
  forget();
  // A folder that cannot be made: the installation fails and is undone.
  writeFile(root + "/c/Blocked", "a file where a folder should be");
  EXPECT_EQ(run("-gui=0", "C:\\Blocked\\Lumo\n\nyes\n", &out, &err), 1);
  EXPECT_EQ(out, readFile(golden + "console_failed.txt"));
  EXPECT_EQ(err, "setupkit: the installation failed\n");
}

}  // namespace

namespace {

// The console's questions and prompts, with answers from a file.
TEST(Console, AnswersPromptsAndSkipsHiddenFields) {
  TempDir dir;
  FakeSystem engine;
  writeFile(dir.file("a.bin"),
            buildArchive({input("install.xml",
                                script("<Welcome><Field Label=\"Shown\">A</Field><Field Label=\"Hidden\" "
                                       "Condition=\"[ON]==0\">B</Field><Field Label=\"Kept\">C</Field></Welcome>"))}));
  ASSERT_EQ(engine.loadArchive(dir.file("a.bin").c_str(), 0, 0), 0);
  engine.setVariable("A", "a0");
  engine.setVariable("C", "c0");
  writeFile(dir.file("in"), "new a\n\nOK\ny\nYes\n");
  FILE* in = fopen(dir.file("in").c_str(), "r");
  FILE* out = fopen(dir.file("out").c_str(), "w");
  ConsoleUI console(in, out);
  console.attach(&engine);
  ASSERT_EQ(engine.run(&console, nullptr), 0);
  EXPECT_EQ(console.ask("q", 0), 1);
  EXPECT_EQ(console.ask("q", 2), 0);  // a bare y is no
  EXPECT_EQ(console.ask("q", 2), 1);
  EXPECT_EQ(console.ask("q", 0), 0);  // end of input
  EXPECT_EQ(console.ask("q", 1), 1);
  fclose(in);
  fclose(out);
  char v[64];
  engine.getVariable("A", v, sizeof v);
  EXPECT_STREQ(v, "new a");
  engine.getVariable("C", v, sizeof v);
  EXPECT_STREQ(v, "c0");
  EXPECT_LT(engine.getVariable("", v, sizeof v), 0);
  EXPECT_EQ(readFile(dir.file("out")),
            "Starting installation.\nShown=a0\nType new value or <Enter> to keep the default: Kept=c0\n"
            "Type new value or <Enter> to keep the default: Installation completed.\n"
            "q\nType 'ok' or 'cancel': q\nType 'yes' or 'no' :q\nType 'yes' or 'no' :q\nType 'ok' or 'cancel': "
            "q\nPress <Enter>");
  // Quiet asks nothing, and prints a notice that stops the run (only to be acknowledged).
  FILE* quietOut = fopen(dir.file("quiet").c_str(), "w");
  ASSERT_NE(quietOut, nullptr);
  ConsoleUI quiet(stdin, quietOut);
  quiet.setQuiet(true);
  EXPECT_EQ(quiet.ask("q", 2), 1);
  EXPECT_EQ(quiet.ask("q", 0), 1);
  EXPECT_EQ(quiet.ask("Nothing was changed.", 1), 1);
  fclose(quietOut);
  EXPECT_EQ(readFile(dir.file("quiet")), "Nothing was changed.\n");
}

// Lines reach the console whole across its reads of the input (4096 bytes here, a file):
// a line longer than a read is one answer, and "ok" across the end of a read is "ok".
TEST(Console, LinesReachItWholeAcrossItsReads) {
  TempDir dir;
  const std::string text = std::string(10000, 'x') + "\n" + std::string(2285, ' ') + "\nok\r\nyes";
  ASSERT_EQ(text.find("ok"), 12287u);
  writeFile(dir.file("in"), text);
  FILE* in = fopen(dir.file("in").c_str(), "r");
  FILE* out = fopen(dir.file("out").c_str(), "w");
  ASSERT_TRUE(in && out);
  ConsoleUI console(in, out);
  EXPECT_EQ(console.ask("q", 0), 0);
  EXPECT_EQ(console.ask("q", 0), 0);
  EXPECT_EQ(console.ask("q", 0), 1);
  EXPECT_EQ(console.ask("q", 2), 1);  // the last line, without its line end
  EXPECT_EQ(console.ask("q", 2), 0);  // end of input
  fclose(in);
  fclose(out);
}

}  // namespace

namespace {

// A file with references under 512 bytes grows past 512 whole, NUL bytes and all; a larger
// one is copied as it is. One with a name that has no variable is not installed cut at that
// reference: it is reported and not installed at all.
TEST_F(Sandbox, ExpandedFilesAreNotCut) {
  const std::string files =
      "<Installation>" + uninstallElement() +
      "</Installation><FileSet Name=\"S\"><FN Dest=\"C:\\P\" ExpandVarsInFile=\"1\">"
      "small.txt</FN><FN Dest=\"C:\\P\" ExpandVarsInFile=\"1\">big.txt</FN><FN Dest=\"C:\\P\" "
      "ExpandVarsInFile=\"1\">nul.bin</FN><FN Dest=\"C:\\P\" ExpandVarsInFile=\"1\">note.txt</FN></FileSet>";
  const std::string small = "a=[LONG]\nb=[LONG]\nend\n";
  const std::string big = std::string(600, 'x') + "[LONG]";
  const std::string nul = std::string("a\0b=[LONG]\0end", 14);
  const std::string value(255, 'v');
  for (bool footnote : {false, true}) {
    ASSERT_TRUE(removeTree(root + "/c/P"));
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P");
    SystemInstaller engine;
    RecordingUI ui;
    ui.answers = {0};  // keep a failed installation
    std::vector<PackInput> in = {input("install.xml", script("<Welcome></Welcome><CopyProgress></CopyProgress>"
                                                             "<Finish></Finish><BadFinish Special=\"1\"></BadFinish>",
                                                             files)),
                                 input("small.txt", small), input("big.txt", big), input("nul.bin", nul),
                                 input("note.txt", footnote ? "see [1]\n\n[1] the note\n" : "[LONG]")};
    writeFile(dir.file("a.bin"), buildArchive(in));
    ASSERT_EQ(engine.loadArchive(dir.file("a.bin").c_str(), 0, 0), 0);
    ASSERT_EQ(engine.run(&ui, nullptr), 0);
    engine.setVariable("LONG", value.c_str());
    engine.showPage(0, &ui);
    engine.next(&ui);
    EXPECT_EQ(engine.procedureResult, 0);
    EXPECT_EQ(engine.procedureErrors, footnote ? 1 : 0);
    EXPECT_EQ(readFile(root + "/c/P/small.txt"), "a=" + value + "\nb=" + value + "\nend\n");
    EXPECT_EQ(readFile(root + "/c/P/big.txt"), big);
    EXPECT_EQ(readFile(root + "/c/P/nul.bin"), std::string("a\0b=", 4) + value + std::string("\0end", 4));
    const bool listed =
        std::find(ui.list.begin(), ui.list.end(), "FAILED to expand C:\\P\\note.txt") != ui.list.end();
    EXPECT_EQ(listed, footnote);
    struct stat st;
    if (footnote) {
      EXPECT_NE(stat((root + "/c/P/note.txt").c_str(), &st), 0);
      EXPECT_EQ(readFile(root + "/c/P/i.log").find("note.txt"), std::string::npos);
    } else {
      EXPECT_EQ(readFile(root + "/c/P/note.txt"), value);
    }
  }
}

// A console output that passes what it is given on to a descriptor and, when a signal is
// set, raises it in this process once the undo question's prompt has gone out: the signal
// then comes after the question is printed and before its answer is waited for.
const char kUndoPrompt[] = "Type 'yes' or 'no' :";

struct SignalAtPrompt {
  int fd;
  int signal;
  std::string printed;
};

ssize_t signalAtPromptWrite(void* cookie, const char* data, size_t size) {
  SignalAtPrompt* s = static_cast<SignalAtPrompt*>(cookie);
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(s->fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  const bool before = s->printed.find(kUndoPrompt) != std::string::npos;
  s->printed.append(data, size);
  if (s->signal && !before && s->printed.find(kUndoPrompt) != std::string::npos) raise(s->signal);
  return static_cast<ssize_t>(size);
}

// Ctrl-C or SIGTERM while the console asks whether to undo a failed installation ends the
// wait: the installation is undone, then the signal ends the process. Two moments:
// - as the question is printed (the console's output raises the signal), before the wait
//   begins: the answer "no" waits in the input from the start, and it must stay unread, since
//   a console that waited for an answer after the signal would take it (and end, so that the
//   test ends too);
// - while the answer is awaited, from another process once the question has arrived: then
//   "no" follows the signal, which ends a wait the signal did not end. Which of the two the
//   console meets first is not fixed, so here only the outcome counts.
TEST_F(Sandbox, SignalAtTheUndoQuestionUndoesTheInstallation) {
  const std::string files =
      "<Installation><Uninstall><InstallLogFile>C:\\P\\i.log</InstallLogFile><InstallBackupFile>C:\\P\\i.bak"
      "</InstallBackupFile><UninstallXmlFile>C:\\P\\u.xml</UninstallXmlFile><UninstallCmd>C:\\P\\s.exe"
      "</UninstallCmd></Uninstall></Installation><FileSet Name=\"S\"><FN Dest=\"C:\\P\">a.txt</FN>"
      "<FN Dest=\"C:\\P\">missing.txt</FN></FileSet>";
  writeFile(dir.file("a.bin"), buildArchive({input("install.xml", script("<Welcome></Welcome><CopyProgress>"
                                                                         "</CopyProgress><Finish></Finish>",
                                                                         files)),
                                             input("a.txt", "new")}));
  const auto before = snapshot();
  const std::string answer = "no\n";
  const struct {
    bool fromOutside;
    int sig;
  } cases[] = {{false, SIGINT}, {false, SIGTERM}, {true, SIGINT}, {true, SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fromOutside ? "while the answer is awaited" : "as the question is printed") +
                 ", signal " + std::to_string(c.sig));
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
    if (!c.fromOutside) {
      ASSERT_EQ(write(toChild[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
      close(toChild[1]);
      toChild[1] = -1;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (toChild[1] >= 0) close(toChild[1]);
      close(fromChild[0]);
      SignalAtPrompt prompt = {fromChild[1], c.fromOutside ? 0 : c.sig, ""};
      FILE* in = fdopen(toChild[0], "r");
      FILE* out = fopencookie(&prompt, "w", {nullptr, signalAtPromptWrite, nullptr, nullptr});
      SystemInstaller engine;
      engine.setGui(0);
      if (!in || !out || engine.loadArchive(dir.file("a.bin").c_str(), 0, 0) != 0) _exit(100);
      ConsoleUI console(in, out);
      console.attach(&engine);
      engine.run(&console, nullptr);
      fflush(out);
      _exit(engine.procedureResult == 0 ? 0 : 3);
    }
    ASSERT_GT(pid, 0);
    close(fromChild[1]);
    std::string transcript;
    char buf[4096];
    bool readAll = true;
    for (ssize_t n; (n = readWithin(fromChild[0], buf, sizeof buf)) != 0;) {
      if (n < 0) {
        // The watchdog, or a read that failed: the run is ended below.
        readAll = false;
        kill(pid, SIGKILL);
        break;
      }
      transcript.append(buf, static_cast<size_t>(n));
      if (c.fromOutside && toChild[1] >= 0 && transcript.find(kUndoPrompt) != std::string::npos) {
        ASSERT_EQ(kill(pid, c.sig), 0);
        ASSERT_EQ(write(toChild[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
        close(toChild[1]);
        toChild[1] = -1;
      }
    }
    close(fromChild[0]);
    int status = 0;
    ASSERT_TRUE(endedWithin(pid, &status));
    ASSERT_TRUE(readAll) << "the console's output could not be read to its end:\n" << transcript;
    if (toChild[1] >= 0) close(toChild[1]);
    std::string unread;
    const bool ended = readToEnd(toChild[0], &unread);
    close(toChild[0]);
    ASSERT_TRUE(ended);
    EXPECT_NE(transcript.find(kUndoPrompt), std::string::npos) << transcript;
    if (!c.fromOutside) {
      EXPECT_EQ(unread, answer) << "the console waited for an answer after the signal";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status << "\n" << transcript;
    EXPECT_EQ(snapshotDifferences(before, snapshot()), "") << transcript;
    if (HasFailure()) return;
  }
}

// Links planted at the names the installation once wrote beside its targets (the new file,
// the restored one) take neither write: the files beside are always new ones of its own.
TEST_F(Sandbox, PlantedLinksBesideTargetsTakeNoWrite) {
  const std::string files =
      "<Installation>" + uninstallElement() + "</Installation><FileSet Name=\"S\"><FN Dest=\"C:\\P\">a.txt</FN>"
      "<FN Dest=\"C:\\P\">missing.txt</FN></FileSet>";
  ASSERT_TRUE(removeTree(root + "/c/P"));
  ASSERT_EQ(mkdir((root + "/c/P").c_str(), 0755), 0);
  const std::string target = root + "/c/P/a.txt";
  writeFile(target, "old");
  const std::string planted[] = {target + ".~lmi" + std::to_string(getpid()), target + ".~lmrestore"};
  for (const std::string& link : planted) {
    writeFile(link + ".victim", "victim");
    ASSERT_EQ(symlink((link + ".victim").c_str(), link.c_str()), 0);
  }
  SystemInstaller engine;
  RecordingUI ui;
  ui.answers = {1};  // the missing entry fails the installation: undo it
  writeFile(dir.file("a.bin"), buildArchive({input("install.xml", script("<Welcome></Welcome><CopyProgress>"
                                                                         "</CopyProgress><Finish></Finish>",
                                                                         files)),
                                             input("a.txt", "new")}));
  ASSERT_NO_FATAL_FAILURE(installThroughEngine(&engine, &ui, dir.file("a.bin")));
  EXPECT_EQ(engine.procedureResult, -1);
  EXPECT_NE(std::find(ui.list.begin(), ui.list.end(), "Overwrite C:\\P\\a.txt"), ui.list.end());
  EXPECT_NE(std::find(ui.list.begin(), ui.list.end(), "Restore C:\\P\\a.txt"), ui.list.end());
  for (const std::string& link : planted) EXPECT_EQ(readFile(link + ".victim"), "victim") << link;
  struct stat st;
  ASSERT_EQ(lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(readFile(target), "old");
}

// Data that does not inflate is found while a file streams out of the archive: a new file is
// not made, an existing one not touched, and the undo leaves the sandbox as it was.
TEST_F(Sandbox, DamagedEntryLeavesNothingBehind) {
  const std::string files =
      "<Installation>" + uninstallElement() + "</Installation><FileSet Name=\"S\"><FN Dest=\"C:\\P\">good.dat</FN>"
      "<FN Dest=\"C:\\P\" Alias=\"bad\">new.dat</FN><FN Dest=\"C:\\P\" Alias=\"bad\">old.dat</FN></FileSet>";
  const std::string data = wordText(3u << 20);
  std::string bytes = buildArchive({input("install.xml", script("<Welcome></Welcome><CopyProgress></CopyProgress>"
                                                                "<Finish></Finish>",
                                                                files)),
                                    input("good.dat", data), input("bad", data)});
  // A byte near the end of the last entry's data, pieces after its first.
  bytes[bytes.size() - 608 - 100] ^= 0x55;
  writeFile(dir.file("a.bin"), bytes);
  ASSERT_TRUE(removeTree(root + "/c/P"));
  ASSERT_EQ(mkdir((root + "/c/P").c_str(), 0755), 0);
  writeFile(root + "/c/P/old.dat", "the user's");
  const auto before = snapshot();
  SystemInstaller engine;
  RecordingUI ui;
  ui.answers = {1};  // undo
  ASSERT_NO_FATAL_FAILURE(installThroughEngine(&engine, &ui, dir.file("a.bin")));
  EXPECT_EQ(engine.procedureResult, -1);
  for (const char* line : {"Create C:\\P\\good.dat", "FAILED to unpack C:\\P\\new.dat", "FAILED to unpack C:\\P\\old.dat"})
    EXPECT_NE(std::find(ui.list.begin(), ui.list.end(), line), ui.list.end()) << line;
  engine.releaseTempFiles();
  EXPECT_EQ(snapshotDifferences(before, snapshot()), "");
}

// An installation whose errors the user keeps (the undo declined) is registered like a complete
// one, its records moved to their names, but a registration never names an uninstaller that is
// not there: with the uninstaller's entry damaged the product is not registered, and the list
// says why; with another entry damaged the registration names the uninstaller it installed.
TEST_F(Sandbox, KeptFailedInstallationRegistersOnlyAnUninstallerThatIsThere) {
  const std::string data = wordText(64u << 10);
  const std::string files = "<Installation>" + uninstallElement() +
                            "</Installation><FileSet Name=\"S\"><FN Dest=\"C:\\P\">e.txt</FN><FN Dest=\"C:\\P\">s.exe"
                            "</FN></FileSet>";
  const std::string dialogs = "<Welcome></Welcome><CopyProgress></CopyProgress><Finish></Finish>";
  for (const std::string damaged : {"s.exe", "e.txt"}) {
    SCOPED_TRACE(damaged);
    const std::string other = damaged == "s.exe" ? "e.txt" : "s.exe";
    // The damaged entry last: a byte near the end of its data.
    std::string bytes = buildArchive({input("install.xml", script(dialogs, files)), input(other, data), input(damaged, data)});
    bytes[bytes.size() - 608 - 100] ^= 0x55;
    writeFile(dir.file("a.bin"), bytes);
    ASSERT_TRUE(removeTree(root + "/c/P"));
    SystemInstaller engine;
    RecordingUI ui;
    ui.answers = {0};  // keep what was installed
    ASSERT_NO_FATAL_FAILURE(installThroughEngine(&engine, &ui, dir.file("a.bin")));
    engine.releaseTempFiles();
    const std::string list = ::testing::PrintToString(ui.list);
    EXPECT_EQ(engine.procedureErrors, 1) << list;
    EXPECT_NE(std::find(ui.list.begin(), ui.list.end(), "FAILED to unpack C:\\P\\" + damaged), ui.list.end()) << list;
    // What is registered names what exists.
    struct stat st;
    const bool uninstallerThere = stat((root + "/c/P/s.exe").c_str(), &st) == 0;
    EXPECT_EQ(uninstallerThere, damaged != "s.exe");
    std::string command;
    EXPECT_EQ(registeredUninstallString("P", &command), uninstallerThere) << command << "\n" << list;
    if (uninstallerThere)
      EXPECT_EQ(command, "\"C:\\P\\s.exe\"-uninstall=\"C:\\P\\i.log\" -uninstallApp=\"P\"") << list;
    else
      EXPECT_NE(std::find(ui.list.begin(), ui.list.end(), "FAILED to register the uninstaller C:\\P\\s.exe: it does not exist"),
                ui.list.end())
          << list;
    // Kept, the installation's records are at their names.
    EXPECT_EQ(stat((root + "/c/P/i.log").c_str(), &st), 0) << list;
    EXPECT_EQ(stat((root + "/c/P/i.bak").c_str(), &st), 0) << list;
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P");
  }
}

// An engine whose records' folder is opened to others at a moment of the installation: once its
// file is installed (before the registration), or right after the registration (before the records
// move). It counts the registrations.
class OpensTheRecordsFolder : public SystemInstaller {
 public:
  std::function<void()> open;
  bool atRegistration = false;
  int registrations = 0;
  bool onFileInstalled(const char* path, const FileRecord& file) override {
    if (!atRegistration) open();
    return SystemInstaller::onFileInstalled(path, file);
  }
  int registerUninstall() override {
    registrations++;
    const int rc = SystemInstaller::registerUninstall();
    if (atRegistration) open();
    return rc;
  }
};

// The folders of the records are judged before anything is changed, again before the product is
// registered and again before the records move there: a folder that others may write by then
// (mode 0777, no sticky bit), or one its group may write whose ACL, which would say who else may,
// cannot be read, is refused, named, and the installation fails (undone here); nothing stays
// registered and no record moves there.
TEST_F(Sandbox, RecordsFolderOpenedDuringTheInstallationIsRefused) {
  writeFile(dir.file("a.bin"), oneFileProduct());
  const std::string folder = root + "/c/P";
  const struct {
    const char* what;
    std::function<void()> open;
    std::string why;
  } ways[] = {
      {"open to all", [&] { chmod(folder.c_str(), 0777); }, "the folder C:\\P may be written by other users"},
      {"its group's write, with an ACL that cannot be read",
       [&] {
         chmod(folder.c_str(), 0770);
         accessAclUnreadable(folder);
       },
       "the permissions of the folder C:\\P cannot be read (" + errorWords(EINVAL) + ")"},
  };
  enum Moment { kBeforeTheStart, kBeforeTheRegistration, kAfterTheRegistration };
  for (const auto& way : ways) {
    for (Moment moment : {kBeforeTheStart, kBeforeTheRegistration, kAfterTheRegistration}) {
      SCOPED_TRACE(std::string(way.what) + ", " +
                   (moment == kBeforeTheStart          ? "before the start"
                    : moment == kBeforeTheRegistration ? "before the registration"
                                                       : "after the registration"));
      ASSERT_TRUE(removeTree(folder));
      OpensTheRecordsFolder engine;
      engine.open = moment == kBeforeTheStart ? std::function<void()>([] {}) : way.open;
      engine.atRegistration = moment == kAfterTheRegistration;
      if (moment == kBeforeTheStart) {
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        way.open();
      }
      RecordingUI ui;  // undo
      ASSERT_NO_FATAL_FAILURE(installThroughEngine(&engine, &ui, dir.file("a.bin")));
      attributeBytes = nullptr;
      engine.releaseTempFiles();
      const std::string list = ::testing::PrintToString(ui.list), calls = ::testing::PrintToString(ui.calls);
      EXPECT_EQ(engine.procedureErrors, 1) << list;
      EXPECT_EQ(engine.registrations, moment == kAfterTheRegistration ? 1 : 0) << list;
      if (moment == kBeforeTheStart) {
        EXPECT_NE(std::find(ui.calls.begin(), ui.calls.end(),
                            "ask 1 The installation's records cannot be kept in C:\\P\\i.log: " + way.why +
                                ".\nChoose another folder and run the installation again.\nNothing was changed on "
                                "your system."),
                  ui.calls.end())
            << calls;
      } else {
        EXPECT_NE(std::find(ui.list.begin(), ui.list.end(),
                            "FAILED to keep the installation's records in C:\\P\\i.log: " + way.why),
                  ui.list.end())
            << list;
      }
      std::string command;
      EXPECT_FALSE(registeredUninstallString("P", &command)) << command;
      struct stat st;
      EXPECT_NE(stat((folder + "/i.log").c_str(), &st), 0) << list;
      EXPECT_NE(stat((folder + "/i.bak").c_str(), &st), 0) << list;
    }
  }
}

// The peak resident memory (KB) of a program run to its end, its output discarded; -1 when it
// does not run or does not succeed.
long peakMemoryKb(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (pid < 0 || !endedWithin(pid, &status, kWatchdogSeconds, &usage) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

// Packing and installing hold pieces of the product's files, never a whole file or the whole
// archive: a product of 64 MB takes no more memory than one of 1 KB.
TEST_F(Sandbox, MemoryDoesNotGrowWithTheProduct) {
  ASSERT_TRUE(requireBinDir());
  std::string block;
  for (uint32_t x = 2463534242u; block.size() < 4096;) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    block += "word" + std::to_string(x % 4096) + " ";
  }
  long pack[2], install[2];
  const size_t sizes[2] = {1024, 64u << 20};
  for (int k = 0; k < 2; k++) {
    SCOPED_TRACE(sizes[k]);
    const std::string name = k ? "Big" : "Small", src = dir.file(name), setup = dir.file(name + ".exe");
    mkdir(src.c_str(), 0755);
    // Written a block at a time: a child starts with the pages of this process.
    FILE* f = fopen((src + "/data.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (size_t done = 0; done < sizes[k]; done += block.size())
      fwrite(block.data(), 1, std::min(block.size(), sizes[k] - done), f);
    ASSERT_EQ(fclose(f), 0);
    writeFile(src + "/install.xml",
              "<TessaryGroupInstallation><Desc><ProductDesc><Fullname>" + name + "</Fullname></ProductDesc></Desc>"
              "<Installation>" + uninstallElement("C:\\" + name) + "</Installation>"
              "<DefValues></DefValues><FileSet Name=\"S\"><FN Dest=\"C:\\" + name + "\">data.bin</FN></FileSet>"
              "<Dialogs><Welcome></Welcome><CopyProgress></CopyProgress><Finish></Finish></Dialogs>"
              "</TessaryGroupInstallation>");
    pack[k] = peakMemoryKb({binDir() + "/setupkit-pack", src + "/install.xml", src, setup});
    install[k] = peakMemoryKb({setup, "-gui=0", "-quiet=1"});
    ASSERT_GT(pack[k], 0);
    ASSERT_GT(install[k], 0);
    const std::string installed = root + "/c/" + name + "/data.bin";
    EXPECT_EQ(system(("cmp -s " + shellQuote(src + "/data.bin") + " " + shellQuote(installed)).c_str()), 0);
  }
  EXPECT_LT(pack[1] - pack[0], 16 * 1024) << "KB";
  EXPECT_LT(install[1] - install[0], 16 * 1024) << "KB";
}

// Every file and folder below a host folder, for a comparison.
std::map<std::string, std::string> treeOf(const std::string& folder) {
  std::map<std::string, std::string> out;
  snapshotTree(folder, "", &out);
  return out;
}

// The script of a product whose every name tries to leave the sandbox: a climb above the
// drive, a host path, a name relative to the current folder and a network name, for the
// files, an INI file, a shortcut and a program started at the end.
TEST_F(Sandbox, HostileNamesLandInTheSandbox) {
  const std::string server = "lumo-unc-" + std::to_string(getpid());
  const std::string host = dir.path + "/outside";  // an absolute host path
  ASSERT_EQ(system(("mkdir -p " + shellQuote(host + "/work/cwd")).c_str()), 0);
  writeFile(host + "/host.ini", "[S]\r\nK=user's\r\n");
  ASSERT_EQ(mkdir((root + "/c/P").c_str(), 0755), 0);
  const std::string files =
      "<Installation>" + uninstallElement() + "</Installation><FileSet Name=\"S\">"
      "<FN Dest=\"C:\\..\\..\\outside\\dd\">a.txt</FN><FN Dest=\"" + host + "/hp\">a.txt</FN>"
      "<FN Dest=\"..\\outside\\rel\">a.txt</FN><FN Dest=\"\\\\" + server + "\\share\\x\">a.txt</FN></FileSet>"
      "<IniFiles><Add FileName=\"C:\\..\\..\\outside\\h.ini\" Section=\"S\" Key=\"K\">V</Add>"
      "<Add FileName=\"" + host + "/host.ini\" Section=\"S\" Key=\"K\">V</Add></IniFiles>"
      "<Shortcuts><Add Type=\"URL\" Dest=\"C:\\..\\..\\..\\outside\\menu\" Target=\"example.com\">a.url</Add>"
      "<Add Type=\"URL\" Dest=\"" + host + "/menu\" Target=\"example.com\">b.url</Add></Shortcuts>"
      "<PostInstall><RunProgram Arguments=\"" + host + "/ran\">/usr/bin/touch</RunProgram></PostInstall>";
  writeFile(dir.file("a.bin"), buildArchive({input("install.xml", script("<Welcome></Welcome><CopyProgress>"
                                                                         "</CopyProgress><Finish></Finish>",
                                                                         files)),
                                             input("a.txt", "new")}));
  const auto before = treeOf(host);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((host + "/work/cwd").c_str()), 0);
  SystemInstaller engine;
  RecordingUI ui;
  ASSERT_EQ(engine.loadArchive(dir.file("a.bin").c_str(), 0, 0), 0);
  ASSERT_EQ(engine.run(&ui, nullptr), 0);
  engine.showPage(0, &ui);
  for (int i = 0; i < 3; i++) engine.next(&ui);
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(engine.isFinished());
  std::string lines;
  for (const auto& l : ui.list) lines += l + "\n";
  EXPECT_EQ(engine.procedureResult, 0) << lines;
  engine.releaseTempFiles();
  // Each name is taken as Windows takes it on this machine: ".." stops at the drive, a name
  // without a drive lies on drive C (the current folder is its root), and the installer's
  // clean-up of separators leaves "\server\share" rooted on drive C too.
  for (const std::string& at : std::vector<std::string>{"/c/outside/dd/a.txt", "/c" + host + "/hp/a.txt", "/c/outside/rel/a.txt",
                                "/c/" + server + "/share/x/a.txt"})
    EXPECT_EQ(readFile(root + at), "new") << at;
  EXPECT_EQ(readFile(root + "/c/outside/h.ini"), "[S]\r\nK=V\r\n");
  EXPECT_EQ(readFile(root + "/c" + host + "/host.ini"), "[S]\r\nK=V\r\n");
  struct stat st;
  EXPECT_EQ(stat((root + "/c/outside/menu/a.url").c_str(), &st), 0);
  EXPECT_EQ(stat((root + "/c" + host + "/menu/b.url").c_str(), &st), 0);
  EXPECT_EQ(sysJournalText().find("spawn"), std::string::npos) << "no program of the host was started";
  EXPECT_EQ(snapshotDifferences(before, treeOf(host)), "");
  // A network name once made a folder at the machine's root.
  const bool madeAtRoot = stat(("/" + server).c_str(), &st) == 0;
  if (madeAtRoot) removeTree("/" + server);
  EXPECT_FALSE(madeAtRoot);
}

// Links planted in the sandbox that lead out of it (a program folder, a file, an INI file, a
// shortcut folder) are not written through: the entries fail, saying why, and the installation
// is undone.
TEST_F(Sandbox, LinksOutOfTheSandboxAreNotWrittenThrough) {
  const std::string outside = dir.file("outside");
  ASSERT_EQ(system(("mkdir -p " + shellQuote(outside + "/linked") + " " + shellQuote(outside + "/menu")).c_str()), 0);
  writeFile(outside + "/plugin.ini", "[S]\r\nK=user's\r\n");
  ASSERT_EQ(mkdir((root + "/c/P").c_str(), 0755), 0);
  ASSERT_EQ(symlink((outside + "/linked").c_str(), (root + "/c/Program Files/Linked").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/plugin.ini").c_str(), (root + "/c/Lumo Host/linked.ini").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/menu").c_str(), (root + "/c/Menu").c_str()), 0);
  writeFile(outside + "/a.txt", "the user's");
  ASSERT_EQ(symlink((outside + "/a.txt").c_str(), (root + "/c/P/a.txt").c_str()), 0);
  const auto before = treeOf(outside);
  const auto sandbox = snapshot();
  struct {
    const char* what;
    std::string entries;
    const char* failure;
  } cases[] = {
      {"a program folder", "<FileSet Name=\"S\"><FN Dest=\"C:\\Program Files\\Linked\\bin\">a.txt</FN></FileSet>",
       "FAILED to install C:\\Program Files\\Linked\\bin\\a.txt"},
      {"a file", "<FileSet Name=\"S\"><FN Dest=\"C:\\P\">a.txt</FN></FileSet>", "FAILED to install C:\\P\\a.txt"},
      {"an INI file",
       "<IniFiles><Add FileName=\"C:\\Lumo Host\\linked.ini\" Section=\"S\" Key=\"K\">V</Add></IniFiles>",
       "FAILED to create [S]/K in C:\\Lumo Host\\linked.ini"},
      {"a shortcut folder",
       "<Shortcuts><Add Type=\"URL\" Dest=\"C:\\Menu\\Sub\" Target=\"example.com\">a.url</Add></Shortcuts>",
       "FAILED to create C:\\Menu\\Sub\\"},
      {"a shortcut",
       "<Shortcuts><Add Type=\"URL\" Dest=\"C:\\P\" Target=\"example.com\">a.txt</Add></Shortcuts>",
       "FAILED to create  shortcut C:\\P\\a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string files =
        "<Installation>" + uninstallElement() + "</Installation>" + c.entries;
    SystemInstaller engine;
    RecordingUI ui;
    ui.answers = {1};  // undo
    writeFile(dir.file("a.bin"), buildArchive({input("install.xml", script("<Welcome></Welcome><CopyProgress>"
                                                                           "</CopyProgress><Finish></Finish>",
                                                                           files)),
                                               input("a.txt", "new")}));
    ASSERT_NO_FATAL_FAILURE(installThroughEngine(&engine, &ui, dir.file("a.bin")));
    engine.releaseTempFiles();
    EXPECT_EQ(engine.procedureResult, -1);
    const std::string failure =
        std::string(c.failure) + ": refused, it leads out of the sandbox through a symbolic link";
    EXPECT_NE(std::find(ui.list.begin(), ui.list.end(), failure), ui.list.end()) << ::testing::PrintToString(ui.list);
    EXPECT_EQ(snapshotDifferences(before, treeOf(outside)), "");
    EXPECT_EQ(snapshotDifferences(sandbox, snapshot()), "");
  }
}

// Across file systems a move copies, flushes and unlinks; the moved file keeps its mode.
TEST(MoveFile, AcrossFileSystems) {
  TempDir dir;
  struct stat a, b;
  if (stat("/dev/shm", &b) != 0 || stat(dir.path.c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs two file systems";
  const std::string from = "/dev/shm/lumo-move-" + std::to_string(getpid());
  writeFile(from, "moved contents");
  ASSERT_EQ(chmod(from.c_str(), 0640), 0);
  FakeSystem engine;
  writeFile(dir.file("target"), "old");
  // Files beside the target at names of the copy once made are not the copy's, and stay: the
  // user's own, and one that a run still writes (it holds its lock).
  writeFile(dir.file("target.~move"), "the user's");
  writeFile(dir.file("target.~" + std::to_string(getpid()) + "-1"), "a run's");
  const int held = open(dir.file("target.~" + std::to_string(getpid()) + "-1").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(engine.moveFileOver(from, dir.file("target")));
  EXPECT_EQ(readFile(dir.file("target")), "moved contents");
  ASSERT_EQ(stat(dir.file("target").c_str(), &a), 0);
  EXPECT_EQ(a.st_mode & 07777, 0640u);
  EXPECT_EQ(readFile(dir.file("target.~move")), "the user's");
  EXPECT_EQ(readFile(dir.file("target.~" + std::to_string(getpid()) + "-1")), "a run's");
  EXPECT_NE(stat(from.c_str(), &a), 0);
  EXPECT_FALSE(engine.moveFileOver(from, dir.file("target")));  // nothing to move
  EXPECT_EQ(readFile(dir.file("target")), "moved contents");
  EXPECT_EQ(readFile(dir.file("target.~move")), "the user's");
  int entries = 0;
  if (DIR* d = opendir(dir.path.c_str())) {
    while (struct dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
  }
  EXPECT_EQ(entries, 3);  // no copy left behind
  close(held);
}

class BesideWriter : public FakeSystem {
 public:
  using InstallerEngine::replaceBeside;
};

// A file written beside its target is opened once, when it is made, and written through that
// descriptor: its name is never opened again, so nothing put at that name in between takes
// the write.
TEST(ReplaceBeside, WritesThroughTheDescriptorThatMadeItsFile) {
  TempDir dir;
  writeFile(dir.file("target"), "old");
  struct stat st;
  ASSERT_EQ(stat(dir.file("target").c_str(), &st), 0);
  OpenedFiles watch(dir.path);
  if (!watch.watching()) GTEST_SKIP() << "needs inotify";
  BesideWriter engine;
  EXPECT_TRUE(engine.replaceBeside(
      dir.file("target"), [](HANDLE h) { DWORD done = 0; return WriteFile(h, "new", 3, &done, nullptr) && done == 3; },
      &st));
  const std::vector<std::string> opened = watch.take();
  ASSERT_EQ(opened.size(), 1u) << ::testing::PrintToString(opened);
  EXPECT_EQ(opened[0].compare(0, 8, "target.~"), 0) << opened[0];
  EXPECT_EQ(readFile(dir.file("target")), "new");
}

// In a folder open to all (as /tmp), another user's link at the target, or their own file there,
// is not replaced: the replacement fails and writes nothing, whatever the caller checked before.
TEST(ReplaceBeside, RefusesAnotherUsersLinkOrFileInAFolderOpenToAll) {
  TempDir dir;
  SharedFolder shared;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link and a file to another user";
  ASSERT_TRUE(shared.make(dir.path));
  BesideWriter engine;
  for (const std::string& target : {shared.link, shared.theirs}) {
    SCOPED_TRACE(target);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_FALSE(engine.replaceBeside(
        target, [](HANDLE h) { DWORD done = 0; return WriteFile(h, "new", 3, &done, nullptr) && done == 3; }, &st));
  }
  EXPECT_TRUE(shared.untouched());
  EXPECT_EQ(folderEntries(shared.folder), (std::vector<std::string>{"link.out", "theirs.out"}));
}

}  // namespace

// An engine that, once the uninstaller is installed, gives it to another user or opens it to
// every user, as someone with the right to could before it is registered.
class ChangesTheUninstaller : public SystemInstaller {
 public:
  std::string uninstaller;
  bool giveAway = false;
  bool onFileInstalled(const char* path, const FileRecord& file) override {
    const bool ok = SystemInstaller::onFileInstalled(path, file);
    struct stat st;
    if (stat(uninstaller.c_str(), &st) == 0) {
      if (giveAway)
        EXPECT_EQ(chown(uninstaller.c_str(), 65534, 65534), 0);
      else
        EXPECT_EQ(chmod(uninstaller.c_str(), 0777), 0);
    }
    return ok;
  }
};

// An installation kept after errors registers its uninstaller only where it may be started as a
// program: one that others may write, or that another user owns, is not registered, and the list
// says why.
TEST_F(Sandbox, KeptFailedInstallationRegistersNoUninstallerOthersMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the uninstaller to another user";
  const std::string data = wordText(64u << 10);
  const std::string files = "<Installation>" + uninstallElement() +
                            "</Installation><FileSet Name=\"S\"><FN Dest=\"C:\\P\">e.txt</FN><FN Dest=\"C:\\P\">s.exe"
                            "</FN></FileSet>";
  const std::string dialogs = "<Welcome></Welcome><CopyProgress></CopyProgress><Finish></Finish>";
  // The uninstaller first, the damaged entry last: a byte near the end of its data.
  std::string bytes = buildArchive({input("install.xml", script(dialogs, files)), input("s.exe", data), input("e.txt", data)});
  bytes[bytes.size() - 608 - 100] ^= 0x55;
  writeFile(dir.file("a.bin"), bytes);
  for (bool giveAway : {false, true}) {
    SCOPED_TRACE(giveAway ? "another user's" : "open to all");
    ASSERT_TRUE(removeTree(root + "/c/P"));
    ChangesTheUninstaller engine;
    engine.uninstaller = root + "/c/P/s.exe";
    engine.giveAway = giveAway;
    RecordingUI ui;
    ui.answers = {0};  // keep what was installed
    ASSERT_NO_FATAL_FAILURE(installThroughEngine(&engine, &ui, dir.file("a.bin")));
    engine.releaseTempFiles();
    const std::string list = ::testing::PrintToString(ui.list);
    EXPECT_EQ(engine.procedureErrors, 1) << list;
    std::string command;
    EXPECT_FALSE(registeredUninstallString("P", &command)) << command << "\n" << list;
    // Another user's file at the end of a record's way is refused by the walk already, as it names it.
    const std::string why = giveAway ? fileProblemText(kFileOthersFile) : "it may be written by other users";
    EXPECT_NE(std::find(ui.list.begin(), ui.list.end(), "FAILED to register the uninstaller C:\\P\\s.exe: " + why),
              ui.list.end())
        << list;
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P");
  }
}
