// INI files, shortcuts and the help page: the editor's rules on files, the system's side in
// a sandbox, and the script's entries as the installation reads them.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "installer/fake_system.h"
#include "installer/ini_editor.h"
#include "installer/system_installer.h"
#include "installer/tests/sandbox_util.h"
#include "installer/tests/test_util.h"
#include "platform/winsys/winsys.h"

namespace {

// Joins the recording interface's lines, each followed by a newline, so a whole run of messages is
// compared as one string; an empty list gives "".
std::string listText(const RecordingUI& ui) {
  std::string out;
  for (const std::string& line : ui.list) out += line + "\n";
  return out;
}

// Every name in a folder (a temporary file left behind would show).
std::vector<std::string> folderNames(const std::string& host) {
  // Skips "." and "..", which readdir also returns. A folder that cannot be opened gives an empty
  // list, so it counts as holding no names.
  std::vector<std::string> out;
  DIR* d = opendir(host.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
  closedir(d);
  return out;
}

// Each case sets or removes one key and compares the whole file afterwards. Section names match
// regardless of case ("a" finds [A]). A new key goes behind the section's last key but ahead of
// any comment or blank line after it, except in the last section, where it goes at the end of the
// file. Lines ending in a bare line feed are written back with CR LF.
TEST(IniEditor, SettingAndRemovingKeys) {
  TempDir dir;
  const char* none = nullptr;
  // before nullptr means no file exists. value nullptr removes only the first line of the key.
  // beforeKey "" puts the key behind the others, a key name puts it ahead of that key (or behind
  // the others when the name is absent), and nullptr replaces the value in place.
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    const char* section;
    const char* key;
    const char* value;
    const char* beforeKey;
    const char* after;
  } cases[] = {
      {"missing file", nullptr, "Directories", "K", "V", "", "[Directories]\r\nK=V\r\n"},
      {"behind the last key of a middle section", "[A]\r\nx=1\r\n; c\r\n\r\n[B]\r\ny=2\r\n", "A", "K", "V", "",
       "[A]\r\nx=1\r\nK=V\r\n; c\r\n\r\n[B]\r\ny=2\r\n"},
      {"last section: end of file", "[A]\r\nx=1\r\n\r\n", "a", "K", "V", "", "[A]\r\nx=1\r\n\r\nK=V\r\n"},
      {"install moves an existing key behind the others", "[A]\r\nK=old\r\nx=1\r\n[B]\r\n", "A", "K", "V", "",
       "[A]\r\nx=1\r\nK=V\r\n[B]\r\n"},
      {"restore replaces in place", "[A]\r\nK=new\r\nx=1\r\n[B]\r\n", "A", "K", "old", none,
       "[A]\r\nK=old\r\nx=1\r\n[B]\r\n"},
      {"before a named key", "[A]\r\nx=1\r\ny=2\r\n[B]\r\n", "A", "K", "V", "y", "[A]\r\nx=1\r\nK=V\r\ny=2\r\n[B]\r\n"},
      {"before a key that is not there", "[A]\r\nx=1\r\n[B]\r\n", "A", "K", "V", "zz", "[A]\r\nx=1\r\nK=V\r\n[B]\r\n"},
      {"blanks belong to the key", "[A]\r\nK = V\r\n", "A", "K", "W", "", "[A]\r\nK = V\r\nK=W\r\n"},
      {"empty section, header first", "[S]\r\nx=1\r\n", "", "K", "V", "", "K=V\r\n[S]\r\nx=1\r\n"},
      {"new section", "[A]\r\nx=1\r\n", "B", "K", "V", "", "[A]\r\nx=1\r\n[B]\r\nK=V\r\n"},
      {"remove the first line of the key", "[A]\r\nK=1\r\nK=2\r\n", "A", "K", none, none, "[A]\r\nK=2\r\n"},
      {"remove a key that is gone", "[A]\r\nx=1\r\n", "A", "K", none, none, "[A]\r\nx=1\r\n"},
      {"line feeds and a last line without one", "[A]\nx=1\n[B]\ny=2", "B", "K", "V", "",
       "[A]\r\nx=1\r\n[B]\r\ny=2\r\nK=V\r\n"},
  };
  // The file is unlinked first so the result of one case never becomes the input of the next; a
  // nullptr before leaves it missing.
  for (const Case& c : cases) {
    std::string path = dir.file("x.ini");
    unlink(path.c_str());
    if (c.before) writeFile(path, c.before);
    // setValue stores through the writer it is given. This writer saves the text and reports
    // success; the next test shows a writer returning false.
    IniEditor::SetResult r = IniEditor::setValue(path, c.section, c.key, c.value, c.beforeKey,
                                                 [](const std::string& p, const std::string& text) {
                                                   writeFile(p, text);
                                                   return true;
                                                 });
    EXPECT_EQ(r, IniEditor::SetResult::Ok) << c.name;
    EXPECT_EQ(readFile(path), c.after) << c.name;
  }
  // A line of any length stays whole, and reading values follows the section rules.
  std::string longValue(10000, 'v');
  // A 10000-character value checks that a line is never cut at some buffer size.
  writeFile(dir.file("long.ini"), "[Long]\r\nk=" + longValue + "\r\n[Other]\r\nk=2\r\n");
  std::vector<std::string> lines;
  ASSERT_EQ(IniEditor::readLines(dir.file("long.ini"), &lines), IniEditor::ReadResult::Ok);
  // The four lines are [Long], the long k line, [Other] and k=2.
  ASSERT_EQ(lines.size(), 4u);
  std::string v;
  // With the fourth argument true, the section is matched by exact case, so "long" fails below.
  // With false, "other" finds [Other]. keyNames finds k under "LONG", so it matches sections
  // regardless of case.
  EXPECT_TRUE(IniEditor::findValue(lines, "Long", "k", true, &v));
  EXPECT_EQ(v, longValue);
  EXPECT_FALSE(IniEditor::findValue(lines, "long", "k", true, &v));
  EXPECT_TRUE(IniEditor::findValue(lines, "other", "k", false, &v));
  EXPECT_EQ(v, "2");
  EXPECT_EQ(IniEditor::keyNames(lines, "LONG"), std::vector<std::string>{"k"});
}

TEST(IniEditor, UnreadableAndMissingFiles) {
  TempDir dir;
  // writes counts the writer's calls. It must stay 0 for the unreadable folder and for the removal
  // from a missing file.
  int writes = 0;
  auto writer = [&](const std::string&, const std::string&) { return ++writes, true; };
  // A folder where the file should be cannot be read: nothing is written.
  mkdir(dir.file("folder.ini").c_str(), 0755);
  std::vector<std::string> lines;
  EXPECT_EQ(IniEditor::readLines(dir.file("folder.ini"), &lines), IniEditor::ReadResult::Unreadable);
  // An unreadable file gives Unreadable before any write is tried, so its contents are never
  // replaced.
  EXPECT_EQ(IniEditor::setValue(dir.file("folder.ini"), "A", "K", "V", "", writer), IniEditor::SetResult::Unreadable);
  // Removing a key from a missing file creates nothing.
  EXPECT_EQ(IniEditor::setValue(dir.file("none.ini"), "A", "K", nullptr, nullptr, writer), IniEditor::SetResult::Ok);
  EXPECT_EQ(writes, 0);
  // Adding to a missing file does call the writer. Its false result comes back as WriteFailed.
  EXPECT_EQ(IniEditor::setValue(dir.file("none.ini"), "A", "K", "V", "",
                                [](const std::string&, const std::string&) { return false; }),
            IniEditor::SetResult::WriteFailed);
}

// Sandbox test with folders for C:\Host and its plugins under the root.
class Edits : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    // "" makes the root itself first. Each mkdir needs its parent to exist already, so the order
    // matters.
    for (const char* d : {"", "/c", "/c/Host", "/c/Host/plugins"}) mkdir((root + d).c_str(), 0755);
  }
};

TEST_F(Edits, IniValuesThroughTheSystem) {
  const std::string ini = root + "/c/Host/plugin.ini";
  const std::string original = "[Directories]\r\nStandard=C:\\Host\\plugins\r\n[Settings]\r\nRenderer=Default\r\n";
  writeFile(ini, original);
  // The 0640 mode is checked after two rewrites, so a rewrite must keep the file's mode.
  chmod(ini.c_str(), 0640);
  SystemInstaller engine;
  RecordingUI ui;
  std::string d;
  // The directory is already listed, under another spelling: nothing to do.
  EXPECT_TRUE(engine.setIniValue("C:\\Host\\plugin.ini", "Directories", "Lumo", "C:/Host//plugins/", 1, &d, &ui, 1, ""));
  EXPECT_EQ(d, "NONE");
  EXPECT_TRUE(ui.list.empty());
  EXPECT_TRUE(engine.setIniValue("C:\\Host\\plugin.ini", "Settings", "Renderer", "Lumo", 1, &d, &ui, 0, ""));
  // The change record is tab-separated: kind, file, section and key, and for REPLACE the earlier
  // value. undoIniValue takes these records back.
  EXPECT_EQ(d, "REPLACE\tC:\\Host\\plugin.ini\tSettings\tRenderer\tDefault");
  EXPECT_TRUE(engine.setIniValue("C:\\Host\\plugin.ini", "Directories", "Lumo", "C:\\Lumo", 1, &d, &ui, 1, ""));
  EXPECT_EQ(d, "CREATE\tC:\\Host\\plugin.ini\tDirectories\tLumo\tC:\\Lumo");
  struct stat st;
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A failed write or rename leaves the file as it was, and no temporary file beside it.
  const std::string installed = readFile(ini);
  // Each fault hits one call with ERROR_DISK_FULL. The undo fails, the file is unchanged, and the
  // folder still holds only plugin.ini and plugins: two names, so no temporary file is left.
  for (SysFault fault : {SysFault::Write, SysFault::Rename}) {
    ASSERT_TRUE(sysInjectFault(fault, 1, ERROR_DISK_FULL));
    EXPECT_FALSE(engine.undoIniValue(d.c_str(), &ui));
    EXPECT_EQ(readFile(ini), installed);
    EXPECT_EQ(folderNames(root + "/c/Host").size(), 2u);
  }
  // Once both faults are used up, the CREATE is undone and the REPLACE restores "Default",
  // bringing back the original text byte for byte.
  EXPECT_TRUE(engine.undoIniValue(d.c_str(), &ui));
  EXPECT_TRUE(engine.undoIniValue("REPLACE\tC:\\Host\\plugin.ini\tSettings\tRenderer\tDefault", &ui));
  EXPECT_EQ(readFile(ini), original);
  // Undoing again, or an unknown kind, changes nothing.
  EXPECT_TRUE(engine.undoIniValue("CREATE\tC:\\Host\\plugin.ini\tDirectories\tLumo\tC:\\Lumo", &ui));
  EXPECT_TRUE(engine.undoIniValue("NONE", &ui));
  EXPECT_EQ(readFile(ini), original);
  // A plug-in list that cannot be read is not replaced by a new one.
  mkdir((root + "/c/Host/locked.ini").c_str(), 0755);
  // A folder named like the file makes the set fail, with the reason "it is a folder" in the list.
  EXPECT_FALSE(engine.setIniValue("C:\\Host\\locked.ini", "A", "K", "V", 1, &d, &ui, 0, ""));
  // Taking a change back from a file that has gone since creates nothing.
  EXPECT_TRUE(engine.undoIniValue("CREATE\tC:\\Host\\gone.ini\tA\tK\tV", &ui));
  EXPECT_TRUE(engine.undoIniValue("REPLACE\tC:\\Gone\\gone.ini\tA\tK\told", &ui));
  EXPECT_NE(stat((root + "/c/Host/gone.ini").c_str(), &st), 0);
  EXPECT_NE(stat((root + "/c/Gone").c_str(), &st), 0);
  // The two FAILED lines come from the write and rename faults. The whole sequence is compared
  // exactly.
  EXPECT_EQ(listText(ui),
            "Replace [Settings]/Renderer in C:\\Host\\plugin.ini\n"
            "Create [Directories]/Lumo in C:\\Host\\plugin.ini\n"
            "FAILED to remove [Directories]/Lumo in C:\\Host\\plugin.ini\n"
            "FAILED to remove [Directories]/Lumo in C:\\Host\\plugin.ini\n"
            "Remove [Directories]/Lumo in C:\\Host\\plugin.ini\n"
            "Restore [Settings]/Renderer in C:\\Host\\plugin.ini\n"
            "Remove [Directories]/Lumo in C:\\Host\\plugin.ini\n"
            "FAILED to create [A]/K in C:\\Host\\locked.ini: it is a folder\n"
            "Remove [A]/K in C:\\Host\\gone.ini\n"
            "Missing [A]/K in C:\\Gone\\gone.ini\n");
}

// The engine with its action log open, as during an installation.
class EditingEngine : public SystemInstaller {
 public:
  using InstallerEngine::actionLog;
};

// The fake system records each call it gets in calls instead of changing the machine. The using
// declaration exposes actionLog so the tests can open, close and redirect it.
class FakeEditingEngine : public FakeSystem {
 public:
  using InstallerEngine::actionLog;
};

// Which IniFiles entries reach the system, with what, and what the log records.
TEST(IniEntries, ScriptRules) {
  // Element and attribute names match regardless of case ("add", "FILENAME"). A doubled slash in
  // the value collapses but backslashes stay ("C:\Lumo//bin" becomes "C:\Lumo/bin"). Section is
  // expanded too ([HOST] becomes C:\Host in the log). Entries without a Key or FileName, with a
  // false Condition, or that are not Add are passed over without a message. The [NOWHERE] entry
  // cannot be expanded: it reports a failure, and e.ini in the same element is skipped, yet f.ini
  // in the next element is still applied.
  TempDir dir;
  FakeEditingEngine engine;
  engine.setVariable("HOST", "C:\\Host");
  engine.scriptDocument().parse(R"(<TessaryGroupInstallation>
  <IniFiles>
    <Add FileName="[HOST]\\a.ini" Section="S" Key="K">C:\Lumo//bin</Add>
    <add FILENAME="[HOST]\b.ini" Section="[HOST]" Key="K" BeforeKey="Next">v</add>
    <Add FileName="[HOST]\c.ini" Section="S">no key</Add>
    <Add Section="S" Key="K">no file</Add>
    <Add FileName="[HOST]\c.ini" Section="S" Key="K" Condition="0">false condition</Add>
    <Set FileName="[HOST]\c.ini" Section="S" Key="K">not an Add</Set>
  </IniFiles>
  <IniFiles>
    <Add FileName="[NOWHERE]\d.ini" Section="S" Key="K">v</Add>
    <Add FileName="[HOST]\e.ini" Section="S" Key="K">left with the rest of its element</Add>
  </IniFiles>
  <IniFiles><Add FileName="[HOST]\f.ini" Section="S" Key="K">v</Add></IniFiles>
</TessaryGroupInstallation>)");
  // The log is opened first because each applied entry writes a CREATE line to it.
  ASSERT_EQ(engine.actionLog.open(dir.file("log")), 0);
  RecordingUI ui;
  // The result is 1 because of the expansion failure, even though later elements ran.
  EXPECT_EQ(engine.applyIniFiles(&ui), 1);
  // The log is read only after it closes successfully.
  ASSERT_TRUE(engine.actionLog.close());
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"setIni C:\\Host\\a.ini K C:\\Lumo/bin before <>",
                                                     "setIni C:\\Host\\b.ini K v before <Next>",
                                                     "setIni C:\\Host\\f.ini K v before <>"}));
  EXPECT_EQ(ui.list, std::vector<std::string>{"FAILED to expand [NOWHERE]\\d.ini"});
  EXPECT_EQ(readFile(dir.file("log")),
            "INI\tCREATE\tC:\\Host\\a.ini\tS\tK\tC:\\Lumo/bin\r\n"
            "INI\tCREATE\tC:\\Host\\b.ini\tC:\\Host\tK\tv\r\n"
            "INI\tCREATE\tC:\\Host\\f.ini\tS\tK\tv\r\n");
}

// Once the action log has failed, no later element of any of the three actions changes the
// system: the change that met the failure is taken back (a new shortcut, whose line goes
// first, is not even made) and nothing follows it.
BOOL failingWrite(HANDLE, LPCVOID, DWORD, LPDWORD done) {
  if (done) *done = 0;
  return FALSE;
}

// Each case has two elements. Only the first is attempted.
TEST(SystemEdits, NothingMoreAfterTheLogFailed) {
  TempDir dir;
  // The shortcuts go to a folder that exists, so that no folder is made for them.
  const std::string m = dir.path;
  // script is the elements, apply is the engine method that runs them, and calls is what the fake
  // must have recorded.
  struct {
    std::string script;
    int (FakeEditingEngine::*apply)(InstallerUI*);
    std::vector<std::string> calls;
  } cases[] = {
      {"<Environment><Replace VarName=\"A\">1</Replace></Environment>"
       "<Environment><Replace VarName=\"B\">2</Replace></Environment>",
       &FakeEditingEngine::applyEnvironment,
       {"setEnv A 1", "undoEnv CREATE\tA"}},
      {"<IniFiles><Add FileName=\"C:\\a.ini\" Section=\"S\" Key=\"K\">1</Add></IniFiles>"
       "<IniFiles><Add FileName=\"C:\\b.ini\" Section=\"S\" Key=\"K\">2</Add></IniFiles>",
       &FakeEditingEngine::applyIniFiles,
       {"setIni C:\\a.ini K 1 before <>", "undoIni CREATE\tC:\\a.ini\tS\tK\t1"}},
      {"<Shortcuts><Add Type=\"URL\" Dest=\"" + m + "\" Target=\"a.example\">a.url</Add></Shortcuts>"
       "<Shortcuts><Add Type=\"URL\" Dest=\"" + m + "\" Target=\"b.example\">b.url</Add></Shortcuts>",
       &FakeEditingEngine::applyShortcuts,
       {}},
  };
  for (const auto& c : cases) {
    FakeEditingEngine engine;
    engine.scriptDocument().parse(("<TessaryGroupInstallation>" + c.script + "</TessaryGroupInstallation>").c_str());
    // The writer is set before open, so every write to the log fails.
    engine.actionLog.setWriter(failingWrite);
    ASSERT_EQ(engine.actionLog.open(dir.file("log")), 0);
    RecordingUI ui;
    // Each action reports 1. For Environment and IniFiles the first change is made and then undone
    // (setEnv then undoEnv). For shortcuts the log line is written before the shortcut, so no call
    // is recorded.
    EXPECT_EQ((engine.*c.apply)(&ui), 1) << c.script;
    engine.actionLog.close();
    EXPECT_EQ(engine.calls, c.calls) << c.script;
  }
}

// Type must match by case ("file" is skipped), but the element name need not ("add"). Entries with
// no Target, a false Condition, or a Remove element are skipped. Dest "C:\Start//Menu\" is logged
// as "C:\Start/Menu\", and the DIR line comes first because the folder is made.
TEST_F(Edits, ShortcutEntriesOfTheScript) {
  EditingEngine engine;
  engine.scriptDocument().parse(R"(<TessaryGroupInstallation>
  <Desc><ProductDesc><Fullname>Lumo Test</Fullname></ProductDesc></Desc>
  <Installation><Uninstall>
    <InstallLogFile>C:\Lumo\install.log</InstallLogFile>
    <UninstallCmd>C:\Lumo\setupkit.exe</UninstallCmd>
  </Uninstall></Installation>
  <Shortcuts>
    <Add Type="file" Dest="C:\Menu" Target="C:\a.exe">skipped-type.lnk</Add>
    <Add Type="File" Dest="C:\Menu">skipped-no-target.lnk</Add>
    <Add Type="File" Dest="C:\Menu" Target="C:\a.exe" Condition="[NONE]==1">skipped-condition.lnk</Add>
    <Remove Type="File" Dest="C:\Menu" Target="C:\a.exe">skipped-element.lnk</Remove>
    <add Type="File" Dest="C:\Start//Menu\" Target="C:\Lumo//bin\a.exe" Arguments="-x [INSTALLDIR]" StartPath="C:\Lumo\\">Tool.lnk</add>
    <Add Type="URL" Dest="C:\Start/Menu" Target="https://lumo.example//help">Help.url</Add>
    <Add Type="URL" Dest="C:\Start/Menu" Target="ftp.lumo.example">Files.url</Add>
    <Add Type="Uninstall" Dest="C:\Start/Menu" Description="Remove it">Remove.lnk</Add>
  </Shortcuts>
</TessaryGroupInstallation>)");
  ASSERT_EQ(engine.actionLog.open(dir.file("log")), 0);
  RecordingUI ui;
  EXPECT_EQ(engine.applyShortcuts(&ui), 0);
  ASSERT_TRUE(engine.actionLog.close());
  EXPECT_EQ(readFile(dir.file("log")),
            "DIR\t2\tC:\\Start/Menu\\\r\n"
            "SHORTCUT\tCREATE\tC:\\Start/Menu\\Tool.lnk\r\n"
            "SHORTCUT\tCREATE\tC:\\Start/Menu\\Help.url\r\n"
            "SHORTCUT\tCREATE\tC:\\Start/Menu\\Files.url\r\n"
            "SHORTCUT\tCREATE\tC:\\Start/Menu\\Remove.lnk\r\n");
  // Four files, one for each entry that was kept, so the skipped entries left nothing behind.
  EXPECT_EQ(folderNames(root + "/c/Start/Menu").size(), 4u);
  ShellLink link;
  ASSERT_TRUE(sysLoadShellLink("C:\\Start\\Menu\\Tool.lnk", &link));
  // Doubled slashes collapse in Target and StartPath. Arguments keep [INSTALLDIR] unexpanded. With
  // no Description, the link gets a fixed one.
  EXPECT_EQ(link.target, "C:\\Lumo/bin\\a.exe");
  EXPECT_EQ(link.arguments, "-x [INSTALLDIR]");
  EXPECT_EQ(link.workingDirectory, "C:\\Lumo\\");
  EXPECT_EQ(link.description, "Tessary Group installer shortcut");
  EXPECT_EQ(readFile(root + "/c/Start/Menu/Help.url"), "[InternetShortcut]\r\nURL=https://lumo.example//help\r\n");
  EXPECT_EQ(readFile(root + "/c/Start/Menu/Files.url"), "[InternetShortcut]\r\nURL=ftp://ftp.lumo.example\r\n");
  ASSERT_TRUE(sysLoadShellLink("C:\\Start\\Menu\\Remove.lnk", &link));
  // The Uninstall type points at UninstallCmd, with switches built from InstallLogFile and the
  // product's Fullname.
  EXPECT_EQ(link.target, "C:\\Lumo\\setupkit.exe");
  EXPECT_EQ(link.arguments, "-uninstall=\"C:\\Lumo\\install.log\" -uninstallApp=\"Lumo Test\"");
  EXPECT_EQ(link.workingDirectory, "");
  EXPECT_EQ(link.description, "Remove it");

  // Removal: a shortcut of another kind is left, a missing one is no failure, a failed
  // deletion is.
  ui.list.clear();
  // A record of a kind other than CREATE leaves the file and reports nothing. The first CREATE
  // removes the file and the second finds it missing; both succeed. The injected Delete fault
  // makes the third fail. The messages, including their two spaces, are compared exactly.
  EXPECT_TRUE(engine.removeShortcut("OVER\tC:\\Start\\Menu\\Tool.lnk", &ui));
  EXPECT_TRUE(engine.removeShortcut("CREATE\tC:\\Start\\Menu\\Tool.lnk", &ui));
  EXPECT_TRUE(engine.removeShortcut("CREATE\tC:\\Start\\Menu\\Tool.lnk", &ui));
  ASSERT_TRUE(sysInjectFault(SysFault::Delete, 1, ERROR_ACCESS_DENIED));
  EXPECT_FALSE(engine.removeShortcut("CREATE\tC:\\Start\\Menu\\Help.url", &ui));
  EXPECT_EQ(listText(ui),
            "Remove  shortcut C:\\Start\\Menu\\Tool.lnk\n"
            "Missing  shortcut C:\\Start\\Menu\\Tool.lnk\n"
            "FAILED to remove  shortcut C:\\Start\\Menu\\Help.url\n");
}

TEST_F(Edits, ShortcutFailuresAndAddresses) {
  EditingEngine engine;
  // A log path with a double quote would break the uninstall link's switches.
  engine.scriptDocument().parse(R"(<TessaryGroupInstallation>
  <Desc><ProductDesc><Fullname>Lumo Test</Fullname></ProductDesc></Desc>
  <Installation><Uninstall>
    <InstallLogFile>C:\Lumo"\install.log</InstallLogFile>
    <UninstallCmd>C:\Lumo\setupkit.exe</UninstallCmd>
  </Uninstall></Installation>
</TessaryGroupInstallation>)");
  RecordingUI ui;
  std::string change = "untouched";
  // The uninstall link fails because of the quoted log path, and a failed create leaves the change
  // string as it was.
  EXPECT_FALSE(engine.createShortcut(3, "C:\\Remove.lnk", "", "d", nullptr, "", &change, &ui));
  EXPECT_EQ(change, "untouched");
  EXPECT_FALSE(engine.createShortcut(4, "C:\\Other.lnk", "C:\\a.exe", "d", nullptr, "", &change, &ui));
  // No folder is made for the shortcut, so a link in a missing folder fails.
  EXPECT_FALSE(engine.createShortcut(1, "C:\\Nowhere\\a.lnk", "C:\\a.exe", "d", nullptr, "", &change, &ui));
  EXPECT_EQ(listText(ui),
            "FAILED to create  shortcut C:\\Remove.lnk\n"
            "FAILED to create  shortcut C:\\Other.lnk\n"
            "FAILED to create  shortcut C:\\Nowhere\\a.lnk\n");
  struct {
    const char* target;
    const char* url;
  } addresses[] = {{"www.lumo.example/a", "http://www.lumo.example/a"},
                   {"FTP.lumo.example", "ftp://FTP.lumo.example"},
                   {"C:\\Docs\\a.htm", "file:///C:/Docs/a.htm"},
                   {"mailto:help@lumo.example", "mailto:help@lumo.example"}};
  for (const auto& a : addresses) {
    EXPECT_TRUE(engine.createShortcut(2, "C:\\a.url", a.target, "", nullptr, "", &change, nullptr));
    EXPECT_EQ(readFile(root + "/c/a.url"), std::string("[InternetShortcut]\r\nURL=") + a.url + "\r\n");
  }
  // After the loop, change holds the record of the last successful create.
  EXPECT_EQ(change, "CREATE\tC:\\a.url");
}

// showHelp returns 0 whether or not anything opens, so only the journal shows an open.
TEST_F(Edits, HelpOpensTheAddressWithTheHtmlProgram) {
  SystemInstaller engine;
  engine.scriptDocument().parse(R"(<TessaryGroupInstallation><Desc><ProductDesc>
    <InstallHelpURL>https://lumo.example/help page.htm</InstallHelpURL>
  </ProductDesc></Desc></TessaryGroupInstallation>)");
  // No association: nothing opens.
  EXPECT_EQ(engine.showHelp(), 0);
  EXPECT_EQ(sysJournalText(), "");
  // Writes a key's unnamed default value with its closing NUL. An ASSERT failure returns from the
  // lambda only.
  auto setDefault = [](const char* key, const char* value) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), 0);
    RegSetValueExA(k, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), static_cast<DWORD>(strlen(value) + 1));
    RegCloseKey(k);
  };
  setDefault(".htm", "htmlfile");
  // ".htm" names htmlfile, but with no open command under it nothing is opened.
  EXPECT_EQ(engine.showHelp(), 0);
  EXPECT_EQ(sysJournalText(), "");
  setDefault("htmlfile\\shell\\open\\command", "\"C:\\Web Browser\\browser.exe\" -new \"%1\" %1");
  // A quoted "%1" is replaced by the address, kept as one argument despite its space, while the
  // bare %1 after it stays as it is. When the command has no %1, the address is added as the last
  // argument.
  EXPECT_EQ(engine.showHelp(), 0);
  setDefault("htmlfile\\shell\\open\\command", "C:\\browser.exe -new");
  EXPECT_EQ(engine.showHelp(), 0);
  EXPECT_EQ(sysJournalText(),
            "open <C:\\Web Browser\\browser.exe><-new><https://lumo.example/help page.htm><%1>\n"
            "open <C:\\browser.exe><-new><https://lumo.example/help page.htm>\n");
}

}  // namespace
