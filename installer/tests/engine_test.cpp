/*
 * Tests of the installer engine over an in-memory fake system, plus one test of the real
 * SystemInstaller over a sandbox registry. EngineTest::load packs a script, with optional extra
 * entries, into an archive file. The engine loads that archive, and run then reads the script and
 * drives a RecordingUI. Later checks query what the run left in the engine's tables: product
 * strings, dialogs, fields, files, variables, reference expansion and conditions. The last test
 * roots the sandbox at a temporary folder through LUMO_WIN32_ROOT and seeds its registry before
 * reading defaults.
 */
#include "installer/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "installer/fake_system.h"
#include "installer/system_installer.h"
#include "installer/tests/test_util.h"
#include "platform/winsys/winsys.h"

namespace {

// The script carries deliberate edge cases. The nameless second FileSet is not read as a set, so
// FileSetsAndFiles finds two sets. The "Bad" set holds names the engine refuses. One Options page
// has a field whose variable name exceeds 63 characters. The uninstall command starts with a
// reference longer than 29 characters.
const char kScript[] = R"(<TessaryGroupInstallation>
  <ProductDesc>
    <Fullname>Lumo Suite</Fullname>
    <MajorVersion>1</MajorVersion>
    <MinorVersion>50</MinorVersion>
    <MinestVersion>SP2</MinestVersion>
    <Website>http://example.invalid//lumo</Website>
  </ProductDesc>
  <Installation>
    <Uninstall>
      <InstallLogFile>[INSTALLDIR]\install.log</InstallLogFile>
      <UninstallCmd>[A_reference_name_well_over_twenty_nine_characters]\setupkit.exe</UninstallCmd>
    </Uninstall>
  </Installation>
  <DefValues>
    <Value Name="PROGRAMFILES" DataType="Registry" RegPlace="hkey_local_machine" RegKey="SOFTWARE/Microsoft/Windows/CurrentVersion">ProgramFilesDir</Value>
    <Value Name="INSTALLDIR" DataType="value">$PROGRAMFILES\Lumo</Value>
    <Value Name="DOCS" DataType="value">1</Value>
  </DefValues>
  <FileSet Name="Core" Condition="[DOCS]==1">
    <FN Dest="[INSTALLDIR]">bin/a.dll</FN>
    <FN Dest="[INSTALLDIR]" Alias="b.key">bin\b.dll</FN>
    <FN Dest="[INSTALLDIR]" ExpandVarsInFile="0">..\docs\readme.txt</FN>
  </FileSet>
  <FileSet><FN Dest="x">ignored.txt</FN></FileSet>
  <FileSet Name="Bad">
    <FN Dest="[INSTALLDIR]">docs/</FN>
    <FN Dest="[INSTALLDIR]">..</FN>
    <FN Dest="[INSTALLDIR]">sub\.</FN>
    <FN>nodest.txt</FN>
  </FileSet>
  <Dialogs>
    <Welcome Special=" +1x"></Welcome>
    <Options Condition="[DOCS]==1">
      <Field Type="directory" Label="Folder" x="10">INSTALLDIR</Field>
      <Field Type="checkbox" Condition="[DOCS]==1">DOCS</Field>
      <Field Type="Other">A_field_variable_name_that_is_longer_than_sixty_three_characters_in_all</Field>
    </Options>
    <Options><Field Type="RadioButtons" Content="a;b">SECOND</Field></Options>
    <CopyProgress Special="abc"></CopyProgress>
  </Dialogs>
  <UninstallDialogs>
    <Bye></Bye>
    <Options><Field>FROM_UNINSTALL</Field></Options>
  </UninstallDialogs>
</TessaryGroupInstallation>
)";

// The engine over the in-memory system, its script loaded from an archive file.
class EngineTest : public ::testing::Test {
 protected:
  // The script goes first in the archive as install.xml, and any extra entries follow it. An
  // ASSERT failing here returns only from this helper, so the calling test goes on.
  void load(const std::string& script, std::vector<PackInput> more = {}) {
    more.insert(more.begin(), input("install.xml", script));
    writeFile(dir.file("a.bin"), buildArchive(more));
    // The second argument is the archive's offset in the file; 0 means the archive is the whole
    // file. A third argument of 0 means install mode, while 1 reads the file as an action log.
    ASSERT_EQ(engine.loadArchive(dir.file("a.bin").c_str(), 0, 0), 0);
  }
  TempDir dir;
  FakeSystem engine;
  RecordingUI ui;
};

TEST_F(EngineTest, RunReadsTheScriptAndStartsTheUI) {
  // The 18 bytes are the 17 characters of "C:\\Program Files" (two backslashes) plus the
  // terminating NUL. The doubled backslash is collapsed when stored, which gives the single one in
  // the install log path below.
  engine.setRegistry("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                     std::string("C:\\\\Program Files", 18));
  // Two entries share the key "..docsreadme.txt", and the later one ("newer", 5 bytes) is the one
  // whose size is recorded.
  load(kScript, {input("a.dll", "A"), input("b.key", "BB"), input("..docsreadme.txt", "old"),
                 input("..docsreadme.txt", "newer")});
  Logger log;
  EXPECT_EQ(engine.run(&ui, &log), 0);
  EXPECT_EQ(engine.currentPage(), 0);
  ASSERT_EQ(ui.calls.size(), 2u);
  // run ends with the UI's endUI call, and the engine stays on page 0.
  EXPECT_EQ(ui.calls[1], "endUI 2");
  EXPECT_EQ(log.lineCounter, 9u);

  char buf[64];
  EXPECT_EQ(engine.getFullname(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "Lumo Suite");
  EXPECT_EQ(engine.getVersionString(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "1.50.SP2");
  // A capacity of 4 keeps three characters and the terminator, "1.5", and the getter still returns
  // 0. With capacity 1 the result is the empty string.
  EXPECT_EQ(engine.getVersionString(buf, 4), 0);
  EXPECT_STREQ(buf, "1.5");
  EXPECT_EQ(engine.getFullname(buf, 1), 0);
  EXPECT_STREQ(buf, "");
  // A missing element returns -1 and leaves the buffer empty. A null buffer also returns -1.
  EXPECT_EQ(engine.getSupportEmail(buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(engine.getFullname(nullptr, 5), -1);
  EXPECT_EQ(engine.getInstallLogFile(buf, sizeof buf), 0);
  // [INSTALLDIR] expands to $PROGRAMFILES\Lumo, and PROGRAMFILES was read from the registry.
  EXPECT_STREQ(buf, "C:\\Program Files\\Lumo\\install.log");
  // A reference longer than 29 characters reads the variable it names, or fails.
  EXPECT_EQ(engine.getUninstallCmd(buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "");
  // The variable under the shortened name is not used, so the whole reference name is looked up,
  // not a prefix of it.
  engine.setVariable("A_reference_name_well_over_twenty_nine_characters", "D:\\U");
  engine.setVariable("A_reference_name_well_over_twenty_nine_char", "wrong");
  EXPECT_EQ(engine.getUninstallCmd(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "D:\\U\\setupkit.exe");
  // The script has no InstallBackupFile, so the getter fails.
  EXPECT_EQ(engine.getInstallBackupFile(buf, sizeof buf), -1);
}

TEST_F(EngineTest, RunFailures) {
  {
    FakeSystem e;
    // run needs a UI. An engine without a loaded archive has no script and fails even when given
    // one.
    EXPECT_EQ(e.run(nullptr, nullptr), -1);
    EXPECT_EQ(e.run(&ui, nullptr), -1);  // no archive, no script
  }
  const struct {
    const char* script;
    const char* why;
  } cases[] = {
      {"<R><Dialogs></Dialogs><DefValues></DefValues></R>", "no ProductDesc"},
      {"<R><ProductDesc></ProductDesc><DefValues></DefValues></R>", "no Dialogs"},
      {"<R><ProductDesc></ProductDesc><Dialogs></Dialogs></R>", "no DefValues"},
  };
  // Each of ProductDesc, Dialogs and DefValues is required. A script lacking any one fails before
  // the UI is called at all.
  for (const auto& c : cases) {
    FakeSystem e;
    std::string a = buildArchive({input("install.xml", c.script)});
    writeFile(dir.file("f.bin"), a);
    ASSERT_EQ(e.loadArchive(dir.file("f.bin").c_str(), 0, 0), 0);
    EXPECT_EQ(e.run(&ui, nullptr), -1) << c.why;
    EXPECT_TRUE(ui.calls.empty()) << c.why;
  }
}

TEST_F(EngineTest, ConfigurationFileReplacesDefaults) {
  const std::string script = "<R><ProductDesc></ProductDesc><Dialogs><P></P></Dialogs>"
                             "<DefValues><Value Name=\"V\" DataType=\"value\">script</Value></DefValues></R>";
  load(script);
  writeFile(dir.file("config.xml"), "<C><DefValues><Value Name=\"V\" DataType=\"value\">config</Value></DefValues></C>");
  // The configuration file is read instead of the script's DefValues, so V takes the file's value.
  engine.configFile = dir.file("config.xml");
  EXPECT_EQ(engine.run(&ui, nullptr), 0);
  char v[16];
  engine.getVariable("V", v, sizeof v);
  EXPECT_STREQ(v, "config");

  FakeSystem missing;
  writeFile(dir.file("b.bin"), buildArchive({input("install.xml", script)}));
  ASSERT_EQ(missing.loadArchive(dir.file("b.bin").c_str(), 0, 0), 0);
  missing.configFile = dir.file("nope.xml");
  RecordingUI ui2;
  EXPECT_EQ(missing.run(&ui2, nullptr), -1);
  ASSERT_EQ(ui2.calls.size(), 1u);
  // A configuration file that cannot be found is reported once through the UI, with its path in
  // quotes, and run returns -1.
  EXPECT_EQ(ui2.calls[0], "ask 1 Configuration file not found. Installation cannot continue. (\"" + dir.file("nope.xml") + "\")");

  FakeSystem noDefaults;
  ASSERT_EQ(noDefaults.loadArchive(dir.file("b.bin").c_str(), 0, 0), 0);
  writeFile(dir.file("empty.xml"), "<C></C>");
  noDefaults.configFile = dir.file("empty.xml");
  // A configuration file without DefValues fails the run.
  EXPECT_EQ(noDefaults.run(&ui2, nullptr), -1);
}

TEST_F(EngineTest, UninstallModeReadsTheScriptNamedByTheActionLog) {
  writeFile(dir.file("script.xml"), kScript);
  // The action log's first line names the script. Its trailing blanks and CR LF are trimmed before
  // the name is used.
  writeFile(dir.file("action.log"), dir.file("script.xml") + "  \r\nVAR x\r\n");
  ASSERT_EQ(engine.loadArchive(dir.file("action.log").c_str(), 12345, 1), 0);
  EXPECT_EQ(engine.run(&ui, nullptr), 0);
  // In uninstall mode the pages come from UninstallDialogs, and no field is counted, not even the
  // uninstall Options page's one.
  ASSERT_EQ(engine.dialogCount(), 2);
  EXPECT_STREQ(engine.getDialog(0).name, "Bye");
  EXPECT_EQ(engine.fieldCount(), 0);
  engine.closeArchive();

  FakeSystem e;
  writeFile(dir.file("empty.log"), "");
  // An empty log loads, but it names no script, so run fails. A log that does not exist already
  // fails at load.
  ASSERT_EQ(e.loadArchive(dir.file("empty.log").c_str(), 0, 1), 0);
  EXPECT_EQ(e.run(&ui, nullptr), -1);
  EXPECT_EQ(e.loadArchive(dir.file("missing.log").c_str(), 0, 1), -1);
  // A first line holding a NUL is damaged: the name before the NUL is not taken for the script.
  writeFile(dir.file("damaged.log"), dir.file("script.xml") + std::string(1, '\0') + ".old\r\nVAR x\r\n");
  ASSERT_EQ(e.loadArchive(dir.file("damaged.log").c_str(), 0, 1), 0);
  EXPECT_EQ(e.run(&ui, nullptr), -1);
}

TEST_F(EngineTest, FileSetsAndFiles) {
  load(kScript, {input("a.dll", "A"), input("b.key", "BB"), input("..docsreadme.txt", "old"),
                 input("..docsreadme.txt", "newer")});
  // load alone does not read the file sets. The script is parsed into the engine's document here
  // so that readFileSets can be called directly.
  engine.scriptDocument().parse(kScript);
  ASSERT_EQ(engine.readFileSets(), 0);
  const PList<FileSetRecord>& sets = engine.fileSetTable();
  const PList<FileRecord>& files = engine.fileTable();
  // The set index in each file record counts only named sets, so the "Bad" set's files carry index
  // 1.
  ASSERT_EQ(sets.count(), 2);
  EXPECT_STREQ(sets[0].name, "Core");
  EXPECT_STREQ(sets[0].condition, "[DOCS]==1");
  EXPECT_STREQ(sets[1].condition, "");
  // The key is the source name with its separators removed unless an Alias replaces it, and
  // fileName is the part after the last separator. The size comes from the archive entry under the
  // key, so "bina.dll", which has no entry, gets 0. Names ending in a separator, "." or ".." are
  // marked refused.
  ASSERT_EQ(files.count(), 7);
  const struct {
    int set;
    const char *fileName, *key, *dest;
    uint32_t size;
    int expand, refused;
  } want[] = {
      // A file set's files in reverse script order.
      {0, "readme.txt", "..docsreadme.txt", "[INSTALLDIR]", 5, 1, 0},
      {0, "b.dll", "b.key", "[INSTALLDIR]", 2, 0, 0},
      {0, "a.dll", "bina.dll", "[INSTALLDIR]", 0, 0, 0},
      {1, "nodest.txt", "nodest.txt", "", 0, 0, 0},
      {1, ".", "sub.", "[INSTALLDIR]", 0, 0, 1},
      {1, "..", "..", "[INSTALLDIR]", 0, 0, 1},
      {1, "docs/", "docs", "[INSTALLDIR]", 0, 0, 1},
  };
  for (int i = 0; i < 7; i++) {
    // SCOPED_TRACE tags each failure with the row index i.
    SCOPED_TRACE(i);
    EXPECT_EQ(files[i].fileSet, want[i].set);
    EXPECT_STREQ(files[i].fileName, want[i].fileName);
    EXPECT_STREQ(files[i].key, want[i].key);
    EXPECT_STREQ(files[i].dest, want[i].dest);
    EXPECT_EQ(files[i].size, want[i].size);
    EXPECT_EQ(files[i].expandVarsInFile, want[i].expand);
    EXPECT_EQ(files[i].refused, want[i].refused);
  }
}

TEST_F(EngineTest, PagesAndFieldsByIndex) {
  load(kScript);
  ASSERT_EQ(engine.run(&ui, nullptr), 0);
  // The four pages are Welcome, both Options pages and CopyProgress. Special is read like a
  // leading integer: " +1x" gives 1 and "abc" gives 0.
  ASSERT_EQ(engine.dialogCount(), 4);
  EXPECT_STREQ(engine.getDialog(0).name, "Welcome");
  EXPECT_EQ(engine.getDialog(0).special, 1);
  EXPECT_EQ(engine.getDialog(3).special, 0);
  EXPECT_STREQ(engine.getDialog(1).condition, "[DOCS]==1");
  // A start of -1 makes findNext search from the beginning, so it returns the first Options node.
  EXPECT_EQ(engine.getDialog(1).node, engine.scriptDocument().findNext("Options", -1));
  // An index outside 0..count-1 returns a record whose every byte is zero.
  for (int bad : {-1, 4}) {
    DialogRecord z = engine.getDialog(bad);
    DialogRecord zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&z, &zero, sizeof z), 0);
  }
  // Fields of both Options pages and of the uninstall page of that name go to the first.
  ASSERT_EQ(engine.fieldCount(), 5);
  FieldRecord f = engine.getField(0);
  EXPECT_EQ(f.type, kFieldDirectory);
  EXPECT_EQ(f.page, 1);
  EXPECT_EQ(f.x, 10);
  // A field without a y attribute gets -1. An unknown Type gives type 0.
  EXPECT_EQ(f.y, -1);
  EXPECT_STREQ(f.label, "Folder");
  EXPECT_STREQ(f.variable, "INSTALLDIR");
  EXPECT_EQ(engine.getField(1).type, kFieldCheckBox);
  EXPECT_EQ(engine.getField(2).type, 0);
  // A long variable name is kept whole.
  EXPECT_STREQ(engine.getField(2).variable,
               "A_field_variable_name_that_is_longer_than_sixty_three_characters_in_all");
  EXPECT_EQ(engine.getField(3).type, kFieldRadioButtons);
  EXPECT_STREQ(engine.getField(3).content, "a;b");
  // This field sits in the second Options page, yet its page is 1, the first Options page.
  EXPECT_EQ(engine.getField(3).page, 1);
  EXPECT_STREQ(engine.getField(4).variable, "FROM_UNINSTALL");
  // The condition decides at each call.
  engine.setVariable("DOCS", "0");
  f = engine.getField(1);
  // With DOCS at 0 the field's condition is false, so it reports page -1 and an empty variable
  // name.
  EXPECT_EQ(f.page, -1);
  EXPECT_STREQ(f.variable, "");
  engine.setVariable("DOCS", "1");
  EXPECT_EQ(engine.getField(1).page, 1);
  // Field indices outside the table give page 0.
  EXPECT_EQ(engine.getField(5).page, 0);
  EXPECT_EQ(engine.getField(-1).page, 0);
}

TEST_F(EngineTest, VariablesStoreCollapsedValuesInOrder) {
  char buf[300];
  EXPECT_EQ(engine.getVariable("X", buf, sizeof buf), -1);
  engine.setVariable("X", "C:\\\\Program Files//X");
  engine.setVariable("Y", "http://host//a");
  engine.setVariable("X", "again\\\\/x");
  // getVariable returns the variable's slot. Setting X again reuses slot 0 rather than appending,
  // and names are case-sensitive.
  EXPECT_EQ(engine.getVariable("X", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "again/x");
  EXPECT_EQ(engine.getVariable("Y", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "http:/host/a");
  EXPECT_EQ(engine.getVariable("x", buf, sizeof buf), -1);
  // The value is cut to capacity minus one, so capacity 4 gives "htt".
  EXPECT_EQ(engine.getVariable("Y", buf, 4), 1);
  EXPECT_STREQ(buf, "htt");
  std::string longValue(300, 'v');
  engine.setVariable("L", longValue.c_str());
  engine.getVariable("L", buf, sizeof buf);
  // Values are cut to 255 characters.
  EXPECT_EQ(strlen(buf), 255u);
  // A name over 255 characters is stored cut and is never found under its full name.
  std::string longName(260, 'n');
  engine.setVariable(longName.c_str(), "1");
  engine.setVariable(longName.c_str(), "2");
  // The full name never matches the stored cut name, so each of the two calls appends its own
  // entry. The lookup under the cut name then returns the later entry, slot 4, which holds "2".
  EXPECT_EQ(engine.variableTable().count(), 5);
  EXPECT_EQ(engine.getVariable(longName.c_str(), buf, sizeof buf), -1);
  EXPECT_EQ(engine.getVariable(longName.substr(0, 255).c_str(), buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "2");
}

TEST_F(EngineTest, ReferencesExpand) {
  engine.setVariable("A", "x");
  engine.setVariable("B", "y");
  engine.setVariable("R", "[A]");
  engine.setVariable("", "empty-name");
  const struct {
    const char* source;
    int capacity;
    int result;
    const char* out;
  } cases[] = {
      {"[A][B]", 64, 0, "xy"},     {"a[B", 64, 0, "ay"},       {"<[R]>", 64, 0, "<[A]>"},
      {"p[Q]s", 64, -1, "p"},      {"a]b", 64, 0, "a]b"},      {"[]", 64, 0, "empty-name"},
      {"[A][B][A]", 3, 0, "xy"},   {"abc", 1, 0, ""},
  };
  for (const auto& c : cases) {
    char out[64];
    // One row per rule. An unterminated "[B" reads to the end, and expansion is not repeated on
    // the result ("[R]" gives "[A]"). An unknown name returns -1 with the text before it, and a
    // stray "]" is copied. "[]" reads the variable named "". Output is cut to capacity minus one
    // but still returns 0.
    EXPECT_EQ(engine.expandVariables(c.source, out, c.capacity), c.result) << c.source;
    EXPECT_STREQ(out, c.out) << c.source;
  }
  char out[8];
  // A null source expands to the empty string with result 0, and a null output buffer returns -1.
  EXPECT_EQ(engine.expandVariables(nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(engine.expandVariables("x", nullptr, 8), -1);
}

TEST_F(EngineTest, Conditions) {
  engine.setVariable("T", "2");
  engine.setVariable("Y", "yes");
  engine.setVariable("E", "");
  const struct {
    const char* condition;
    int result;
  } cases[] = {
      {nullptr, 1},        {"", 1},           {"[T]==2", 1},       {"[T]!=2", 0},        {"([T]==1);([T]==2)", 1},
      {"[T]==2,0", 0},     {"[T]", 1},        {"1;0,0", 1},        {"0,1;0", 0},         {"2", 1},
      {"0", 0},            {"( 1 )", 1},      {"(1", 1},           {"[U]==1", 0},        {"[Y]==yes", -1},
      {"[E]==1", -1},      {"1==1==0", 1},    {"1 abc", 1},        {"1 = 1", -1},        {"1 !1", -1},
      {"4294967295", -1},  {"4294967296", 0}, {"4294967297==1", 1}, {" 3 == 3 , 1 ; 0", 1}, {"1,", -1},
      {"(0;1),(1)", 1},    {"(abc)", -1},     {"\t1\t!=\t2", 1},    {"-1", -1},
  };
  // A null or empty condition is true. ";" binds looser than ",", so "1;0,0" is 1 OR (0 AND 0),
  // which is 1. A variable that does not exist makes a comparison false. A non-numeric or empty
  // operand yields -1. Numbers wrap at 2^32, so 4294967296 reads as 0 and 4294967297 as 1.
  for (const auto& c : cases) EXPECT_EQ(engine.testCondition(c.condition), c.result) << c.condition;
  int pos = 0;
  // The operand reader skips the two blanks, reads 17, and leaves pos at 4, the index of ")".
  EXPECT_EQ(evalConditionOperand("  17)", &pos), 17);
  EXPECT_EQ(pos, 4);
}

TEST_F(EngineTest, DefaultValuesFromTheFakeRegistry) {
  engine.setRegistry("HKEY_LOCAL_MACHINE\\SOFTWARE\\A", "Root", std::string("C:\\A\0junk", 9));
  engine.setRegistry("HKEY_CURRENT_USER\\SOFTWARE\\B", "", "C:\\B");
  XmlDocument d;
  d.parse(R"(<X><DefValues>
    <Value Name="HOSTROOT" DataType="registry" RegPlace="HKEY_LOCAL_MACHINE" RegKey="SOFTWARE/A">Root</Value>
    <Value Name="HOSTROOT" DataType="REGISTRY" RegPlace="HKEY_CURRENT_USER" RegKey="SOFTWARE\B"></Value>
    <Value Name="HOSTROOT" DataType="registry" RegPlace="HKEY_LOCAL_MACHINE" RegKey="SOFTWARE\Missing">Root</Value>
    <Value Name="HOSTROOT" DataType="registry" RegPlace="HKEY_NOWHERE" RegKey="SOFTWARE\A">Root</Value>
    <Value Name="APP" DataType="value">$HOSTROOT\App<Value Name="NESTED" DataType="value">$APP!</Value></Value>
    <Value Name="COST" DataType="value">cost $5</Value>
    <Value Name="DOLLAR" DataType="value">a$</Value>
    <Value Name="X" DataType="file">ignored</Value>
    <Value DataType="value">no name</Value>
  </DefValues><DefValues><Value Name="SECOND" DataType="value">1</Value></DefValues></X>)");
  // The variable named "" is set so that the trailing "$" in DOLLAR has something to read.
  engine.setVariable("", "E");
  // Values apply in order, and later ones override: the HKEY_CURRENT_USER default value replaces
  // the first reading. The missing key and the unknown hive leave HOSTROOT unchanged. DataType is
  // matched case-insensitively, and "/" in RegKey works like "\".
  EXPECT_EQ(engine.readDefaultValues(&d), 0);
  char v[64];
  ASSERT_GE(engine.getVariable("HOSTROOT", v, sizeof v), 0);
  EXPECT_STREQ(v, "C:\\B");
  // An element with children has the empty text; the nested one is applied after it.
  ASSERT_GE(engine.getVariable("APP", v, sizeof v), 0);
  EXPECT_STREQ(v, "");
  engine.getVariable("NESTED", v, sizeof v);
  EXPECT_STREQ(v, "!");
  // "$5" refers to a variable that does not exist, so COST is never set.
  EXPECT_EQ(engine.getVariable("COST", v, sizeof v), -1);
  engine.getVariable("DOLLAR", v, sizeof v);
  EXPECT_STREQ(v, "aE");  // an empty reference name reads the variable named ""
  EXPECT_EQ(engine.getVariable("X", v, sizeof v), -1);
  // Only the first DefValues element is read. A document without one returns -1.
  EXPECT_EQ(engine.getVariable("SECOND", v, sizeof v), -1);
  XmlDocument none;
  none.parse("<X></X>");
  EXPECT_EQ(engine.readDefaultValues(&none), -1);
}

// The engine over the sandbox registry, seeded as a test would seed it.
TEST(SystemInstallerTest, DefaultValuesFromASeededRegistry) {
  TempDir dir;
  // The third argument 1 replaces any earlier value, so the registry and files below live under
  // the temporary folder.
  setenv("LUMO_WIN32_ROOT", dir.path.c_str(), 1);
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            nullptr),
            static_cast<LONG>(ERROR_SUCCESS));
  const char dir1[] = "C:\\Program Files";
  // sizeof includes the NUL, so 17 bytes are stored.
  RegSetValueExA(k, "Dir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir1), sizeof dir1);
  // Exactly the 8192 bytes of the engine's buffer, no terminating zero.
  std::string full(8192, 'f');
  RegSetValueExA(k, "Full", 0, REG_BINARY, reinterpret_cast<const BYTE*>(full.data()), 8192);
  std::string over(8193, 'o');
  RegSetValueExA(k, "Over", 0, REG_SZ, reinterpret_cast<const BYTE*>(over.data()), 8193);
  RegCloseKey(k);
  SystemInstaller engine;
  XmlDocument d;
  d.parse(R"(<X><DefValues>
    <Value Name="PF" DataType="registry" RegPlace="HKEY_LOCAL_MACHINE" RegKey="software/vendor/app">DIR</Value>
    <Value Name="FULL" DataType="registry" RegPlace="HKEY_LOCAL_MACHINE" RegKey="SOFTWARE/Vendor/App">Full</Value>
    <Value Name="OVER" DataType="value">kept</Value>
    <Value Name="OVER" DataType="registry" RegPlace="HKEY_LOCAL_MACHINE" RegKey="SOFTWARE/Vendor/App">Over</Value>
    <Value Name="APP" DataType="value">$PF\App</Value>
  </DefValues></X>)");
  // Key and value names are matched case-insensitively ("software/vendor/app", "DIR"). A value of
  // exactly 8192 bytes is read but stored cut to 255 characters. A value of 8193 bytes is not
  // read, so OVER keeps "kept".
  EXPECT_EQ(engine.readDefaultValues(&d), 0);
  char v[300];
  engine.getVariable("APP", v, sizeof v);
  EXPECT_STREQ(v, "C:\\Program Files\\App");
  engine.getVariable("FULL", v, sizeof v);
  EXPECT_EQ(std::string(v), std::string(255, 'f'));
  engine.getVariable("OVER", v, sizeof v);
  EXPECT_STREQ(v, "kept");
  // The system's temporary names and the journal of program starts.
  char name[MAX_PATH];
  // Each one is a new owner-only file in a folder of this installer that only its owner may
  // enter; names are not predictable and never repeat.
  std::string first;
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(engine.makeTempFileName(name, sizeof name), 0);
    // The first 18 characters are the fixed prefix "C:\Temp\lminstall-", and only the part after
    // it varies.
    EXPECT_EQ(std::string(name).compare(0, 18, "C:\\Temp\\lminstall-"), 0) << name;
    struct stat st, folder;
    ASSERT_EQ(lstat(sysPath(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string dir = sysPath(name);
    // This string shadows the TempDir only inside the loop. Cutting at the last '/' leaves the
    // folder that holds the file.
    dir.resize(dir.rfind('/'));
    ASSERT_EQ(lstat(dir.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_NE(first, name);
    first = name;
    sysDeleteFile(name);
  }
  // Only the first three characters of the prefix are used, and the file is created. The second
  // call therefore skips 1 and takes 2.
  EXPECT_EQ(GetTempFileNameA("C:\\Temp", "lminstall", 0, name), 1u);
  EXPECT_STREQ(name, "C:\\Temp\\lmi1.TMP");
  EXPECT_EQ(GetTempFileNameA("C:\\Temp\\", "lminstall", 0, name), 2u);  // 1 exists now
  EXPECT_NE(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);
  // A file that is not a program is opened rather than started. The journal records it as "open".
  EXPECT_EQ(engine.runProgram("C:\\x.txt", 1, nullptr), 1);
  // A program that is there, whose start fails.
  writeFile(dir.path + "/c/y.exe", "#!/bin/sh\nexit 0\n");
  chmod((dir.path + "/c/y.exe").c_str(), 0755);
  // The first process start fails. The fault is consumed, so runProgram did attempt the start, and
  // in silent mode it still returns 0.
  ASSERT_TRUE(sysInjectFault(SysFault::ProcessStart, 1, ERROR_FILE_NOT_FOUND));
  const std::vector<std::string> args = {"/s"};
  EXPECT_EQ(engine.runProgram("C:\\y.exe", 0, &args), 0);  // silent
  EXPECT_FALSE(sysFaultPending(SysFault::ProcessStart));
  // The failed start leaves no journal line; only the earlier open is there.
  EXPECT_EQ(sysJournalText(), "open C:\\x.txt\n");
  EXPECT_EQ(engine.mapPath("C:\\a\\b"), dir.path + "/c/a/b");
  // The root is unset so that later tests do not use this folder once the TempDir is removed.
  unsetenv("LUMO_WIN32_ROOT");
}

}  // namespace
