#include "platform/winsys/winsys.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <acl/libacl.h>
#include <sys/acl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/file_way.h"
#include "base/tests/access_acl.h"
#include "base/tests/call_hooks.h"
#include "base/tests/failing_calls.h"
#include "base/tests/ordinary_user.h"
#include "base/tests/test_accounts.h"
#include "base/tests/watchdog.h"
#include "platform/win32/tests/default_root.h"
#include "platform/winsys/lumo_reg.h"
#include "platform/winsys/tests/registry_dump.h"
#include "platform/winsys/tests/registry_lock_holder.h"

namespace {

// A file's whole contents ("" where it cannot be read).
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/winsys-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("LUMO_WIN32_ROOT", root_.c_str(), 1);
    sysClearFaults();
  }
  void TearDown() override {
    sysClearFaults();
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    unsetenv("LUMO_WIN32_ROOT");
  }
  HKEY create(const char* path) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              static_cast<LONG>(ERROR_SUCCESS));
    return k;
  }
  LONG setSz(HKEY k, const char* name, const char* text) {
    return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text) + 1));
  }
  std::string root_;
};

TEST_F(Sandbox, PathsMapDriveLettersUnderTheRoot) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"C:\\Program Files\\Lumo\\a.dll", root_ + "/c/Program Files/Lumo/a.dll"},
      {"c:/x//y", root_ + "/c/x/y"},
      {"D:\\", root_ + "/d"},
      {"relative\\name", root_ + "/c/relative/name"},
  };
  for (const auto& c : cases) EXPECT_EQ(sysPath(c.in), c.out) << c.in;
}

// A link in the sandbox that leads out of it is not followed by any call: each fails, and
// nothing outside (or in the current folder) is created, changed or removed.
TEST_F(Sandbox, NoCallGoesThroughALinkOutOfTheSandbox) {
  char tmpl[] = "/tmp/winsys-outside-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string outside = tmpl;
  ASSERT_EQ(mkdir((outside + "/cwd").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((outside + "/empty").c_str(), 0755), 0);
  std::ofstream(outside + "/a.ini") << "[S]\r\nK=V\r\n";
  std::ofstream(outside + "/victim") << "victim";
  ASSERT_TRUE(CreateDirectoryA("C:\\P", nullptr));
  std::ofstream(root_ + "/c/P/mine") << "#!/bin/sh\necho ran > ran\n";
  ASSERT_EQ(chmod((root_ + "/c/P/mine").c_str(), 0755), 0);
  ASSERT_EQ(symlink(outside.c_str(), (root_ + "/c/P/Out").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/a.ini").c_str(), (root_ + "/c/P/linked.ini").c_str()), 0);
  auto tree = [&]() {
    std::string cmd = "cd '" + outside + "' && find . -printf '%p %s %m\\n' | sort && cat a.ini victim";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) pclose(p);
    return out;
  };
  const std::string before = tree();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((outside + "/cwd").c_str()), 0);
  EXPECT_FALSE(CreateDirectoryA("C:\\P\\Out\\made", nullptr));
  EXPECT_FALSE(RemoveDirectoryA("C:\\P\\Out\\empty"));
  EXPECT_FALSE(sysDeleteFile("C:\\P\\Out\\victim"));
  EXPECT_FALSE(MoveFileExA("C:\\P\\mine", "C:\\P\\Out\\victim", MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(MoveFileExA("C:\\P\\Out\\victim", "C:\\P\\taken", 0));
  EXPECT_FALSE(CopyFileA("C:\\P\\mine", "C:\\P\\Out\\victim", FALSE));
  EXPECT_EQ(sysCreateFile("C:\\P\\Out\\new", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(sysCreateFile("C:\\P\\Out\\victim", GENERIC_WRITE, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(sysReplaceFile("C:\\P\\linked.ini", "x", 1));
  EXPECT_FALSE(sysReplaceFile("C:\\P\\Out\\a.ini", "x", 1));
  ShellLink link;
  link.target = "C:\\P\\mine";
  EXPECT_FALSE(sysSaveShellLink("C:\\P\\Out\\a.lnk", link));
  EXPECT_FALSE(sysSaveInternetShortcut("C:\\P\\Out\\a.url", "example.com"));
  const long pid = sysSpawnProcess({"C:\\P\\mine"}, "C:\\P\\Out");
  if (pid > 0) endedWithin(static_cast<pid_t>(pid), nullptr);
  EXPECT_EQ(pid, -1) << "no program starts in a folder out of the sandbox";
  EXPECT_EQ(GetFileAttributesA("C:\\P\\Out\\victim"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_EQ(tree(), before);
  std::string cmd = "rm -rf '" + outside + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST_F(Sandbox, FilesByWindowsPath) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Program Files", nullptr));
  EXPECT_FALSE(CreateDirectoryA("C:\\Program Files", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFileAttributesA("C:\\Program Files"), FILE_ATTRIBUTE_DIRECTORY);
  // A folder opened as a file fails as on Windows.
  HANDLE h = sysCreateFile("C:\\Program Files", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  h = sysCreateFile("C:\\Program Files\\a.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(sysWriteFile(h, "abc", 3, &done));
  CloseHandle(h);
  EXPECT_TRUE(MoveFileExA("C:\\Program Files\\a.txt", "C:\\Program Files\\b.txt", 0));
  EXPECT_TRUE(CopyFileA("C:\\Program Files\\b.txt", "C:\\Program Files\\c.txt", TRUE));
  EXPECT_FALSE(CopyFileA("C:\\Program Files\\b.txt", "C:\\Program Files\\c.txt", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  std::ifstream in(root_ + "/c/Program Files/c.txt");
  std::string s;
  in >> s;
  EXPECT_EQ(s, "abc");
  EXPECT_FALSE(RemoveDirectoryA("C:\\Program Files"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(sysDeleteFile("C:\\Program Files\\missing"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(sysDeleteFile("C:\\Program Files"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// A move that may not replace refuses a file put at its new name in the moment before the move
// (after a look at the name, before): that file stays as it was, and so does the moved one.
TEST_F(Sandbox, MoveThatMayNotReplaceRefusesAFilePutThereJustBefore) {
  ASSERT_TRUE(CreateDirectoryA("C:\\P", nullptr));
  const std::string a = root_ + "/c/P/a.txt", b = root_ + "/c/P/b.txt";
  std::ofstream(a) << "moved";
  bool put = false;
  beforeRename = [&](const char*, const char* to) {
    if (put || std::string("b.txt") != to) return;  // renamed in the folder the walk reached
    put = true;
    std::ofstream(b) << "put there";
  };
  EXPECT_FALSE(MoveFileExA("C:\\P\\a.txt", "C:\\P\\b.txt", 0));
  const DWORD error = GetLastError();
  beforeRename = nullptr;
  EXPECT_TRUE(put);
  EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(fileText(b), "put there");
  EXPECT_EQ(fileText(a), "moved");
}

// Whole-file replacement: through a link to the file it names, keeping the mode; a folder
// is refused and a missing folder fails, leaving nothing behind.
TEST_F(Sandbox, ReplacedFilesAreWholeAndWrittenThroughLinks) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Host", nullptr));
  const std::string real = root_ + "/c/Host/real.ini", link = root_ + "/c/Host/link.ini";
  std::ofstream(real) << "old";
  chmod(real.c_str(), 0640);
  ASSERT_EQ(symlink("real.ini", link.c_str()), 0);
  ASSERT_TRUE(sysReplaceFile("C:\\Host\\link.ini", "new contents", 12));
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::ifstream in(real);
  std::string s;
  std::getline(in, s);
  EXPECT_EQ(s, "new contents");
  EXPECT_FALSE(sysReplaceFile("C:\\Host", "x", 1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(sysReplaceFile("C:\\Nowhere\\a.ini", "x", 1));
  ASSERT_TRUE(sysReplaceFile("C:\\Host\\new.ini", "", 0));
  ASSERT_EQ(stat((root_ + "/c/Host/new.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_size, 0);
  // real.ini, link.ini, new.ini and no temporary file ("<name>.~<process>-<n>").
  int entries = 0;
  DIR* d = opendir((root_ + "/c/Host").c_str());
  while (struct dirent* e = readdir(d)) entries += e->d_name[0] != '.' || e->d_name[1] == '~';
  closedir(d);
  EXPECT_EQ(entries, 3);
}

// A file the system layer writes new (an INI file, a shortcut) gets 0644 exactly: neither the
// creation mask nor the default ACL of its folder changes that mode (where there is one, its named
// entries are limited by the mask to r--, as after install -m 644).
TEST_F(Sandbox, ANewFileGetsItsModeExactly) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Host", nullptr));
  const std::string folder = root_ + "/c/Host";
  const struct {
    const char* what;
    mode_t mask;
    const char* folderDefault;  // the folder's default ACL, or null
    std::string made;           // the file's mode and access ACL
  } cases[] = {
      {"creation mask 077", 077, nullptr, "0644"},
      {"a default ACL of a named user and none for the group or others", 022,
       "u::rwx,u:65534:rwx,g::---,m::rwx,o::---", "0644 u::rw-,u:65534:rwx,g::---,m::r--,o::r--"},
      {"both", 077, "u::rwx,u:65534:rwx,g::---,m::rwx,o::---", "0644 u::rw-,u:65534:rwx,g::---,m::r--,o::r--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(acl_delete_def_file(folder.c_str()), 0) << strerror(errno);
    if (c.folderDefault) {
      const int err = setDefaultAcl(folder, c.folderDefault);
      if (err == ENOTSUP || err == EOPNOTSUPP) GTEST_SKIP() << "no ACLs where the test's folders are";
      ASSERT_EQ(err, 0) << strerror(err);
    }
    const std::string file = folder + "/new.ini";
    unlink(file.c_str());
    const mode_t was = umask(c.mask);
    const BOOL written = sysReplaceFile("C:\\Host\\new.ini", "[S]\r\n", 5);
    umask(was);
    ASSERT_TRUE(written);
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    std::string made = mode;
    acl_t acl = acl_get_file(file.c_str(), ACL_TYPE_ACCESS);
    ASSERT_NE(acl, nullptr);
    if (acl_equiv_mode(acl, nullptr) != 0) {
      char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS | TEXT_ABBREVIATE);
      made += std::string(" ") + (text ? text : "?");
      acl_free(text);
    }
    acl_free(acl);
    EXPECT_EQ(made, c.made);
  }
}

TEST_F(Sandbox, TempFolderIsPrivate) {
  char buf[MAX_PATH];
  DWORD n = GetTempPathA(sizeof buf, buf);
  ASSERT_GT(n, 0u);
  EXPECT_STREQ(buf, "C:\\Temp\\");
  struct stat st;
  ASSERT_EQ(stat((root_ + "/c/Temp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(GetTempPathA(3, buf), n + 1);  // too small: the size needed
  // A link there to a folder of the sandbox leads to the temporary folder, made private; one
  // that leads out of the sandbox is refused and the folder it names left as it was.
  ASSERT_EQ(rmdir((root_ + "/c/Temp").c_str()), 0);
  ASSERT_EQ(mkdir((root_ + "/c/Elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(chmod((root_ + "/c/Elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(symlink("Elsewhere", (root_ + "/c/Temp").c_str()), 0);
  EXPECT_EQ(GetTempPathA(sizeof buf, buf), n);
  ASSERT_EQ(stat((root_ + "/c/Elsewhere").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string outside = root_ + "-outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  ASSERT_EQ(chmod(outside.c_str(), 0755), 0);
  ASSERT_EQ(unlink((root_ + "/c/Temp").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (root_ + "/c/Temp").c_str()), 0);
  EXPECT_EQ(GetTempPathA(sizeof buf, buf), 0u);
  ASSERT_EQ(stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  rmdir(outside.c_str());
}

TEST_F(Sandbox, RegistryKeysAndValuesIgnoreCaseAndKeepIt) {
  HKEY k = create("SOFTWARE\\Vendor\\App");
  ASSERT_EQ(setSz(k, "InstallDir", "C:\\Lumo"), static_cast<LONG>(ERROR_SUCCESS));
  RegCloseKey(k);
  HKEY again = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\VENDOR", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again,
                            &disposition),
            static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(again);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\vendor\\app", 0, KEY_READ, &k),
            static_cast<LONG>(ERROR_SUCCESS));
  char buf[64];
  DWORD size = sizeof buf, type = 0;
  ASSERT_EQ(RegQueryValueExA(k, "INSTALLDIR", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size),
            static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 8u);
  EXPECT_STREQ(buf, "C:\\Lumo");
  RegCloseKey(k);
  std::string dump = registryDump();
  EXPECT_NE(dump.find("[HKLM\\SOFTWARE\\Vendor\\App]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"InstallDir\"=1:"), std::string::npos) << dump;
  HKEY missing;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", 0, KEY_READ, &missing),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Vendor", 0, KEY_READ, &missing),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Sandbox, RegistryQueriesHonourTheBufferSize) {
  HKEY k = create("Sizes");
  const BYTE bin[5] = {1, 0, 2, 0, 3};
  ASSERT_EQ(RegSetValueExA(k, "bin", 0, REG_BINARY, bin, 5), static_cast<LONG>(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExA(k, "", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("%X%"), 4),
            static_cast<LONG>(ERROR_SUCCESS));
  BYTE buf[8];
  memset(buf, 0xEE, sizeof buf);
  DWORD type = 0, size = 0;
  // No buffer: the size.
  EXPECT_EQ(RegQueryValueExA(k, "bin", nullptr, &type, nullptr, &size), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(type, REG_BINARY);
  // One byte short: ERROR_MORE_DATA, the size needed and nothing copied.
  size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "bin", nullptr, &type, buf, &size), static_cast<LONG>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(buf[0], 0xEE);
  // Exactly the size: no terminator is added.
  size = 5;
  EXPECT_EQ(RegQueryValueExA(k, "bin", nullptr, &type, buf, &size), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(0, memcmp(buf, bin, 5));
  EXPECT_EQ(buf[5], 0xEE);
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(k, nullptr, nullptr, &type, buf, &size), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "%X%");
  EXPECT_EQ(RegDeleteValueA(k, "BIN"), static_cast<LONG>(ERROR_SUCCESS));
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(k, "bin", nullptr, &type, buf, &size), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  RegCloseKey(k);
  HKEY child = create("Sizes\\Child");
  RegCloseKey(child);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Sizes"), static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Sizes\\child"), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Sizes"), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(registryDump(), "");
  // An emptied registry leaves no file behind.
  std::string cmd = "test -z \"$(find '" + root_ + "/registry' -type f)\"";
  EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST_F(Sandbox, TwoProcessesChangeTheRegistryAtOnce) {
  HKEY k = create("Shared");
  RegCloseKey(k);
  const int kEach = 60;
  pid_t pids[2];
  for (int p = 0; p < 2; p++) {
    pids[p] = fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      HKEY key;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Shared", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) _exit(1);
      for (int i = 0; i < kEach; i++) {
        std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
        if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4) != ERROR_SUCCESS)
          _exit(2);
      }
      RegCloseKey(key);
      _exit(0);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_TRUE(endedWithin(pid, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // No change of either process was lost.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Shared", 0, KEY_READ, &k), static_cast<LONG>(ERROR_SUCCESS));
  for (int p = 0; p < 2; p++)
    for (int i = 0; i < kEach; i++) {
      std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
      DWORD v = 0, size = 4;
      ASSERT_EQ(RegQueryValueExA(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
                static_cast<LONG>(ERROR_SUCCESS))
          << name;
      EXPECT_EQ(v, static_cast<DWORD>(i));
    }
  RegCloseKey(k);
}

TEST_F(Sandbox, InjectedFaultsFailTheChosenCallAndChangeNothing) {
  HKEY k = create("Faults");
  ASSERT_EQ(setSz(k, "kept", "1"), static_cast<LONG>(ERROR_SUCCESS));
  std::string before = registryDump();
  ASSERT_TRUE(sysInjectFault(SysFault::RegistryWrite, 2, ERROR_ACCESS_DENIED));
  EXPECT_EQ(setSz(k, "first", "ok"), static_cast<LONG>(ERROR_SUCCESS));
  before = registryDump();
  EXPECT_EQ(setSz(k, "second", "fails"), static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(registryDump(), before);
  EXPECT_EQ(setSz(k, "third", "ok"), static_cast<LONG>(ERROR_SUCCESS));
  RegCloseKey(k);

  ASSERT_TRUE(CreateDirectoryA("C:\\D", nullptr));
  HANDLE h = sysCreateFile("C:\\D\\f", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(sysInjectFault(SysFault::Write, 1, ERROR_DISK_FULL));
  DWORD done = 7;
  EXPECT_FALSE(sysWriteFile(h, "x", 1, &done));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(sysWriteFile(h, "x", 1, &done));
  CloseHandle(h);
  ASSERT_TRUE(sysInjectFault(SysFault::Write, 1, ERROR_DISK_FULL));
  EXPECT_FALSE(CopyFileA("C:\\D\\f", "C:\\D\\g", FALSE));
  EXPECT_EQ(GetFileAttributesA("C:\\D\\g"), INVALID_FILE_ATTRIBUTES);  // no partial copy left

  ASSERT_TRUE(sysInjectFault(SysFault::Rename, 1, ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileExA("C:\\D\\f", "C:\\D\\h", 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_NE(GetFileAttributesA("C:\\D\\f"), INVALID_FILE_ATTRIBUTES);

  ASSERT_TRUE(sysInjectFault(SysFault::ProcessStart, 1, ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(sysStartProcess("C:\\x.exe"));
  EXPECT_TRUE(sysStartProcess("C:\\y.exe"));
  EXPECT_EQ(sysJournalText(), "start C:\\y.exe\n");
}

// A copy over a file that was renamed aside after its walk (an editor keeping a backup: doc to
// doc.bak, a new doc) empties only the file that stands at the name when it is opened.
TEST_F(Sandbox, CopyOverAFileRenamedAsideEmptiesOnlyTheNewOne) {
  ASSERT_TRUE(CreateDirectoryA("C:\\D", nullptr));
  const std::string doc = root_ + "/c/D/doc", source = root_ + "/c/D/source";
  std::ofstream(source) << "copied";
  std::ofstream(doc) << "the old doc";
  bool done = false;
  fileWayWalked = [&](const std::string& walked) {
    if (done || walked != doc) return;
    done = true;
    EXPECT_EQ(rename(doc.c_str(), (doc + ".bak").c_str()), 0);
    std::ofstream(doc) << "the new doc, longer than the copy";
  };
  EXPECT_TRUE(CopyFileA("C:\\D\\source", "C:\\D\\doc", FALSE));
  fileWayWalked = nullptr;
  EXPECT_TRUE(done);
  EXPECT_EQ(fileText(doc + ".bak"), "the old doc");
  EXPECT_EQ(fileText(doc), "copied");
}

TEST_F(Sandbox, JournalRecordsEffectsWithoutState) {
  sysBroadcast("Environment");
  sysShellOpen("C:\\readme.txt", "");
  EXPECT_EQ(sysMessageBox("Done", "Setup", 0), 1);
  EXPECT_EQ(sysJournalText(), "broadcast Environment\nopen C:\\readme.txt\nmessage [Setup] Done (0)\n");
}

TEST_F(Sandbox, NamedEventsMeetAcrossProcesses) {
  HANDLE start = CreateEventA(nullptr, FALSE, FALSE, "LumoUninstallerStart");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(WaitForSingleObject(start, 0), WAIT_TIMEOUT);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HANDLE e = OpenEventA(EVENT_ALL_ACCESS, FALSE, "LumoUninstallerStart");
    _exit(e && SetEvent(e) ? 0 : 1);
  }
  EXPECT_EQ(WaitForSingleObject(start, 10000), WAIT_OBJECT_0);
  int status = 0;
  EXPECT_TRUE(endedWithin(pid, &status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Auto-reset: the wait took the signal.
  EXPECT_EQ(WaitForSingleObject(start, 0), WAIT_TIMEOUT);
  HANDLE again = CreateEventA(nullptr, FALSE, FALSE, "LumoUninstallerStart");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "LumoUninstallerEnd"), nullptr);
  EXPECT_TRUE(sysCloseEvent(again));
  EXPECT_TRUE(sysCloseEvent(start));
}

TEST_F(Sandbox, RegToolSeedsAndDumps) {
  const char* set[] = {"lumo-reg", "set", "HKEY_LOCAL_MACHINE\\SOFTWARE/Vendor", "Path", "sz", "C:\\V"};
  EXPECT_EQ(lumoRegRun(6, const_cast<char**>(set)), 0);
  const char* dword[] = {"lumo-reg", "set", "HKCU\\K", "n", "dword", "0x10"};
  EXPECT_EQ(lumoRegRun(6, const_cast<char**>(dword)), 0);
  const char* bad[] = {"lumo-reg", "set", "HKXX\\K", "n", "sz", "1"};
  EXPECT_EQ(lumoRegRun(6, const_cast<char**>(bad)), 2);
  const char* badHex[] = {"lumo-reg", "set", "HKCU\\K", "n", "binary", "abc"};
  EXPECT_EQ(lumoRegRun(6, const_cast<char**>(badHex)), 2);
  EXPECT_EQ(registryDump(),
            "[HKCU\\K]\n\"n\"=4:10000000\n[HKLM\\SOFTWARE]\n[HKLM\\SOFTWARE\\Vendor]\n\"Path\"=1:433a5c5600\n");
  // The built tool on the same sandbox (it inherits the root through the environment).
  const char* bin = getenv("LUMO_BIN_DIR");
  if (bin) {
    std::string cmd = std::string(bin) + "/lumo-reg dump > '" + root_ + "/dump.txt'";
    ASSERT_EQ(systemWithin(cmd), 0);
    EXPECT_EQ(fileText(root_ + "/dump.txt"), registryDump());
    cmd = std::string(bin) + "/lumo-reg delete 'HKCU\\K' n";
    ASSERT_EQ(systemWithin(cmd), 0);
    EXPECT_EQ(registryDump().find("\"n\""), std::string::npos);
  }
}

}  // namespace

namespace {

// lumo-reg in-process with what it printed on stderr.
int regTool(std::vector<std::string> args, std::string* err = nullptr) {
  args.insert(args.begin(), "lumo-reg");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  testing::internal::CaptureStderr();
  const int rc = lumoRegRun(static_cast<int>(argv.size()), argv.data());
  const std::string text = testing::internal::GetCapturedStderr();
  if (err) *err = text;
  return rc;
}

// A change that fails says why in words, naming the registry folder or file where that is
// the reason, never a bare error number.
TEST_F(Sandbox, RegToolSaysWhyAChangeFailed) {
  std::ofstream(root_ + "/file") << "a file";
  ASSERT_EQ(mkdir((root_ + "/folderIsAFile").c_str(), 0755), 0);
  std::ofstream(root_ + "/folderIsAFile/registry") << "a file";
  ASSERT_EQ(mkdir((root_ + "/linked").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root_ + "/linked/registry").c_str(), 0700), 0);
  ASSERT_EQ(symlink((root_ + "/gone/HKLM.reg").c_str(), (root_ + "/linked/registry/HKLM.reg").c_str()), 0);
  ASSERT_EQ(regTool({"setkey", "HKLM\\Parent\\Child"}), 0);
  const struct {
    std::string sandbox;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {root_ + "/file/sandbox", {"setkey", "HKLM\\A"},
       "creating the key failed: the registry folder " + root_ + "/file/sandbox/registry cannot be opened: " + root_ +
           "/file is not a folder"},
      {root_ + "/folderIsAFile", {"set", "HKLM\\A", "n", "sz", "x"},
       "setting the value failed: the registry folder " + root_ + "/folderIsAFile/registry cannot be opened: " + root_ +
           "/folderIsAFile/registry is not a folder"},
      {root_ + "/file/sandbox", {"delete", "HKLM\\A"},
       "deleting the key HKLM\\A failed: the registry folder " + root_ +
           "/file/sandbox/registry cannot be opened: " + root_ + "/file is not a folder"},
      {root_ + "/linked", {"setkey", "HKLM\\A"},
       "creating the key failed: the registry file " + root_ + "/linked/registry/HKLM.reg cannot be read: it leads "
       "out of the sandbox through a symbolic link"},
      {root_, {"delete", "HKLM\\Missing"}, "deleting the key HKLM\\Missing failed: no such key or value\n"},
      {root_, {"delete", "HKLM/Parent/Missing"}, "deleting the key HKLM/Parent/Missing failed: no such key or value\n"},
      {root_, {"delete", "HKLM\\Missing", "n"}, "opening the key HKLM\\Missing failed: no such key or value\n"},
      {root_, {"delete", "HKLM\\Parent"},
       "deleting the key HKLM\\Parent failed: a key that has subkeys, or a root key, cannot be"},
      {root_, {"delete", "HKLM\\Parent", "missing"}, "deleting the value failed: no such key or value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sandbox + " " + c.args[0]);
    setenv("LUMO_WIN32_ROOT", c.sandbox.c_str(), 1);
    std::string err;
    EXPECT_EQ(regTool(c.args, &err), 1);
    EXPECT_EQ(err.compare(0, 10 + c.says.size(), "lumo-reg: " + c.says), 0) << err;
    EXPECT_EQ(err.find("error"), std::string::npos) << err;
  }
  setenv("LUMO_WIN32_ROOT", root_.c_str(), 1);
}

// A command line the tool does not take prints the usage after a line that names what was wrong,
// and exits with 2 having changed nothing.
TEST_F(Sandbox, RegToolNamesWhatIsWrongWithItsCommandLine) {
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{}, "no command given"},
      {{"bogus"}, "unknown command 'bogus'"},
      {{"bogus", "HKLM\\A"}, "unknown command 'bogus'"},
      {{"dump", "HKLM\\A"}, "dump takes no arguments"},
      {{"set", "HKLM\\A", "n", "qword", "1"}, "unknown value type 'qword' (sz, expand_sz, dword or binary)"},
      {{"set", "HKLM\\A", "n", "sz"}, "set needs a key, a name, a type and the data"},
      {{"setkey"}, "setkey needs a key and nothing more"},
      {{"setkey", "HKLM\\A", "B"}, "setkey needs a key and nothing more"},
      {{"delete", "HKLM\\A", "n", "m"}, "delete needs a key and at most a value name"},
  };
  const std::string before = registryDump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::string err;
    EXPECT_EQ(regTool(c.args, &err), 2);
    EXPECT_EQ(err.substr(0, err.find('\n')), "lumo-reg: " + c.says);
    EXPECT_NE(err.find("\nusage: lumo-reg dump\n"), std::string::npos) << err;
  }
  EXPECT_EQ(registryDump(), before);
}

// A change that cannot take the registry's lock makes none. The registry folder here is one of
// its user's own that they may enter and write in but not open (mode 0300), so that the hive itself can still
// be read and replaced: every change, the deletions as the settings, fails with the folder
// named, and the hive stays as it was.
TEST_F(Sandbox, NoChangeWithoutTheRegistryLock) {
  HKEY k = create("Parent\\Child");
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(setSz(k, "n", "x"), static_cast<LONG>(ERROR_SUCCESS));
  RegCloseKey(k);
  const std::string dir = root_ + "/registry", hive = dir + "/HKLM.reg";
  const std::string before = fileText(hive);
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(hive.c_str(), 0666), 0);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0300), 0);
  const struct {
    const char* what;
    LONG (*change)(HKEY child);
  } changes[] = {
      {"set a value", [](HKEY child) { return RegSetValueExA(child, "m", 0, REG_BINARY, nullptr, 0); }},
      {"create a key",
       [](HKEY) {
         HKEY made = nullptr;
         return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Parent\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made,
                                nullptr);
       }},
      {"delete a value", [](HKEY child) { return RegDeleteValueA(child, "n"); }},
      {"delete a key", [](HKEY) { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Parent\\Child"); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(report[0]);
      if (!becomeOrdinaryUser()) _exit(kCannotBecomeOrdinaryUser);
      // The key opens (a read goes on without the lock), so the change reaches the hive.
      HKEY child = nullptr;
      const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Parent\\Child", 0, KEY_ALL_ACCESS, &child);
      std::string said = "not opened";
      if (opened == ERROR_SUCCESS) {
        said = std::to_string(c.change(child));
        said += " " + sysRegistryProblem();
      }
      _exit(write(report[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    close(report[1]);
    std::string said;
    const bool reported = readToEnd(report[0], &said);
    close(report[0]);
    if (!reported) kill(pid, SIGKILL);
    int status = 0;
    ASSERT_TRUE(endedWithin(pid, &status));
    ASSERT_TRUE(reported);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == kCannotBecomeOrdinaryUser) GTEST_SKIP() << "this root may not change its user ids";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(said, std::to_string(ERROR_ACCESS_DENIED) + " the registry folder " + dir +
                        " cannot be opened: permission denied");
    EXPECT_EQ(fileText(hive), before);
  }
}

// A registry key of the sandbox opened for the cases below, or nullptr.
HKEY openKey(const char* path) {
  HKEY key = nullptr;
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS ? key : nullptr;
}

// What a registry call answered and why.
std::string callSays(LONG rc) { return std::to_string(rc) + " " + sysRegistryProblem(); }

// A step on the registry, run in a child process: what it is, how it runs (answering what it
// says) and what it must say.
struct RegistryStep {
  const char* what;
  std::function<std::string()> run;
  std::string says;
};

// Every change, through the calls and through lumo-reg, each refused for the reason why; then the
// reads, which go on without the lock and find the registry as it was (before: its dump).
std::vector<RegistryStep> changesRefusedAndReads(const std::string& why, const std::string& before) {
  const std::string denied = std::to_string(ERROR_ACCESS_DENIED) + " " + why;
  auto toolSays = [why](const std::string& what) {
    return "1 lumo-reg: " + what + " failed: " + why + "; it is left as it is\n";
  };
  auto tool = [](std::vector<std::string> args) {
    return [args]() mutable {
      std::string err;
      const int rc = regTool(std::move(args), &err);
      return std::to_string(rc) + " " + err;
    };
  };
  return {
      {"set a value", [] { return callSays(RegSetValueExA(openKey("Parent\\Child"), "m", 0, REG_BINARY, nullptr, 0)); },
       denied},
      {"create a key",
       [] {
         HKEY made = nullptr;
         return callSays(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Parent\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                         &made, nullptr));
       },
       denied},
      {"delete a value", [] { return callSays(RegDeleteValueA(openKey("Parent\\Child"), "n")); }, denied},
      {"delete a key", [] { return callSays(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Parent\\Child")); }, denied},
      {"lumo-reg set", tool({"set", "HKLM\\Parent\\Child", "m", "sz", "y"}), toolSays("setting the value")},
      {"lumo-reg setkey", tool({"setkey", "HKLM\\Parent\\New"}), toolSays("creating the key")},
      {"lumo-reg delete a value", tool({"delete", "HKLM\\Parent\\Child", "n"}), toolSays("deleting the value")},
      {"lumo-reg delete a key", tool({"delete", "HKLM\\Parent\\Child"}),
       toolSays("deleting the key HKLM\\Parent\\Child")},
      {"read a value",
       [] {
         char text[8] = {};
         DWORD size = sizeof text;
         const LONG rc = RegQueryValueExA(openKey("Parent\\Child"), "n", nullptr, nullptr,
                                          reinterpret_cast<BYTE*>(text), &size);
         return std::to_string(rc) + " " + text;
       },
       "0 x"},
      {"lumo-reg dump",
       [] {
         testing::internal::CaptureStdout();
         const char* dump[] = {"lumo-reg", "dump"};
         const int rc = lumoRegRun(2, const_cast<char**>(dump));
         return std::to_string(rc) + " " + testing::internal::GetCapturedStdout();
       },
       "0 " + before},
  };
}

// Runs step in a child process, once ready() has answered 0 there (its answer is the child's
// exit code otherwise): what it said into *said, the child's exit code into *code. False, with
// the test failed, when the child did not end within the limit (it is then killed).
bool saidInChild(const std::function<int()>& ready, const std::function<std::string()>& step, std::string* said,
                 int* code, int limitSeconds = kWatchdogSeconds) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return ADD_FAILURE() << "no pipe", false;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    const int answer = ready();
    if (answer != 0) _exit(answer);
    const std::string text = step();
    _exit(write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(report[1]);
  said->clear();
  const bool reported = pid > 0 && readToEnd(report[0], said, limitSeconds);
  close(report[0]);
  if (pid > 0 && !reported) kill(pid, SIGKILL);
  int status = 0;
  const bool ended = pid > 0 && endedWithin(pid, &status) && reported;
  *code = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ended;
}

// A change to which the registry folder's lock is refused makes none. Here every flock fails
// with ENOLCK, as on a network file system without its lock service: each change, through the
// calls and through lumo-reg, fails naming the folder and the reason, and the registry stays
// as it was. Reads go on without the lock, as where the folder cannot be opened.
TEST_F(Sandbox, NoChangeWhenTheRegistryCannotBeLocked) {
  HKEY k = create("Parent\\Child");
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(setSz(k, "n", "x"), static_cast<LONG>(ERROR_SUCCESS));
  RegCloseKey(k);
  const std::string before = registryDump(), hive = root_ + "/registry/HKLM.reg", hiveText = fileText(hive);
  const std::string refused = "the registry folder " + root_ + "/registry cannot be locked: no locks available";
  for (const RegistryStep& c : changesRefusedAndReads(refused, before)) {
    SCOPED_TRACE(c.what);
    std::ofstream(hive, std::ios::binary) << hiveText;  // each case from the same registry
    std::string said;
    int code = 0;
    ASSERT_TRUE(saidInChild(
        [] {
          failSystemCallsOrExit({SYS_flock}, ENOLCK);
          return 0;
        },
        c.run, &said, &code));
    if (code == kNoSeccompFilters) GTEST_SKIP() << "this kernel cannot make flock fail (no seccomp filters)";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(said, c.says);
    EXPECT_EQ(registryDump(), before);
  }
}

// Where flock is emulated by byte-range locks (NFS), a change still takes the registry's lock
// and holds it while it saves: another change that comes meanwhile (waiting 20 ms here) is
// refused the lock; the change itself is saved.
TEST_F(Sandbox, ChangesHoldTheLockWhereFlockIsEmulatedByByteRangeLocks) {
  std::string other;
  flockHook = [&](int fd, int op) {
    const int rc = byteRangeFlock(fd, op);
    if (rc == 0 && (op & LOCK_EX) && other.empty()) {
      other = "no report";
      int report[2];
      if (pipe2(report, O_CLOEXEC) != 0) return rc;
      fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        close(report[0]);
        flockHook = byteRangeFlock;
        if (!sysSetRegistryLockWait(20)) _exit(2);
        HKEY made = nullptr;
        const std::string said = callSays(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr));
        _exit(write(report[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1);
      }
      close(report[1]);
      if (pid > 0 && !readToEnd(report[0], &other)) other = "no end: " + other;
      close(report[0]);
      int status = 0;
      if (pid > 0) endedWithin(pid, &status);
    }
    return rc;
  };
  HKEY k = create("K");
  const LONG set = k ? setSz(k, "n", "x") : -1;
  if (k) RegCloseKey(k);
  flockHook = nullptr;
  ASSERT_NE(k, nullptr) << sysRegistryProblem();
  EXPECT_EQ(set, static_cast<LONG>(ERROR_SUCCESS)) << sysRegistryProblem();
  EXPECT_EQ(other, std::to_string(ERROR_ACCESS_DENIED) + " the registry is locked by another process (its folder " +
                       root_ + "/registry)");
  const std::string dump = registryDump();
  EXPECT_NE(dump.find("[HKLM\\K]"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("Other"), std::string::npos) << dump;
}

// The journal is appended to only where it is a regular file of the sandbox: a link at its name
// is not followed (the file it names stays as it was), and a FIFO there, which would hold the
// run until someone read it, is left alone at once (the run is watched in a child process).
TEST_F(Sandbox, JournalIsNeverWrittenThroughALinkNorWaitsForAReader) {
  const std::string journal = root_ + "/journal.log", other = root_ + "/other.txt";
  std::ofstream(other) << "someone's\n";
  ASSERT_EQ(symlink(other.c_str(), journal.c_str()), 0);
  sysBroadcast("Environment");
  EXPECT_EQ(fileText(other), "someone's\n");
  ASSERT_EQ(unlink(journal.c_str()), 0);
  ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0);
  std::string said;
  int code = -1;
  const auto broadcast = [] {
    sysBroadcast("Environment");
    return std::string();
  };
  EXPECT_TRUE(saidInChild([] { return 0; }, broadcast, &said, &code, 20)) << "the journal waited for a reader of the FIFO";
  EXPECT_EQ(code, 0);
}

// An event's state file is made only as a regular file of the events folder: a link at its name
// is not followed (nothing is made where it leads), and a FIFO there, which would hold the run
// until someone read it, is not waited for (the setting is watched in a child process).
TEST_F(Sandbox, EventFilesAreNeverOpenedThroughALinkNorWaitForAReader) {
  HANDLE set = CreateEventA(nullptr, FALSE, FALSE, "Set");
  ASSERT_NE(set, nullptr);
  const std::string events = root_ + "/events", elsewhere = root_ + "/elsewhere";
  ASSERT_EQ(symlink(elsewhere.c_str(), (events + "/Set").c_str()), 0);
  ASSERT_EQ(symlink((elsewhere + "2").c_str(), (events + "/Initial").c_str()), 0);
  EXPECT_FALSE(SetEvent(set));
  HANDLE initial = CreateEventA(nullptr, TRUE, TRUE, "Initial");
  struct stat st;
  EXPECT_NE(lstat(elsewhere.c_str(), &st), 0);
  EXPECT_NE(lstat((elsewhere + "2").c_str(), &st), 0);
  if (initial) sysCloseEvent(initial);
  sysCloseEvent(set);

  HANDLE fifo = CreateEventA(nullptr, FALSE, FALSE, "Fifo");
  ASSERT_NE(fifo, nullptr);
  ASSERT_EQ(mkfifo((events + "/Fifo").c_str(), 0600), 0);
  std::string said;
  int code = -1;
  const auto setEvent = [fifo] { return std::string(SetEvent(fifo) ? "set" : "not set"); };
  EXPECT_TRUE(saidInChild([] { return 0; }, setEvent, &said, &code, 20))
      << "setting the event waited for a reader of the FIFO";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(said, "not set");
  sysCloseEvent(fifo);
}

// A lock of the registry that another process holds keeps no run waiting for ever. Any user who
// may open the registry folder (one that others may read, as here) can lock it: a change then
// waits for it no longer than its bound (20 ms here), and is refused, through the calls and
// through lumo-reg, saying that the registry is locked by another process; the registry stays
// as it was. Reads go on without the lock. The holder holds it, exclusive or shared, for the
// whole case; each case runs in a child process under a watchdog.
TEST_F(Sandbox, ALockAnotherUserHoldsKeepsNoRunWaiting) {
  HKEY k = create("Parent\\Child");
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(setSz(k, "n", "x"), static_cast<LONG>(ERROR_SUCCESS));
  RegCloseKey(k);
  const std::string dir = root_ + "/registry";
  ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const std::string before = registryDump();
  const std::string locked = "the registry is locked by another process (its folder " + dir + ")";
  for (const int op : {LOCK_EX, LOCK_SH}) {
    SCOPED_TRACE(op == LOCK_EX ? "held exclusive" : "held shared");
    RegistryLockHolder holder(dir, op, true);
    if (holder.cannotBecomeOrdinaryUser()) GTEST_SKIP() << "this root may not change its user ids";
    ASSERT_TRUE(holder.holding());
    for (const RegistryStep& c : changesRefusedAndReads(locked, before)) {
      SCOPED_TRACE(c.what);
      std::string said;
      int code = 0;
      ASSERT_TRUE(saidInChild([] { return sysSetRegistryLockWait(20) ? 0 : 3; }, c.run, &said, &code, 20))
          << "the run waited for the lock";
      EXPECT_EQ(code, 0);
      EXPECT_EQ(said, c.says);
      EXPECT_EQ(registryDump(), before);
    }
  }
}

// lumo-reg dump in a child process whose standard output is out: a dump that does not reach
// its reader fails with exit code 1 and says so on stderr (written to errFile).
void expectDumpFailsInto(int out, const std::string& errFile) {
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // As lumo-reg starts from a shell: a write to a closed pipe would end it (SIGPIPE).
    signal(SIGPIPE, SIG_DFL);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(100);
    const char* dump[] = {"lumo-reg", "dump"};
    _exit(lumoRegRun(2, const_cast<char**>(dump)));
  }
  int status = 0;
  ASSERT_TRUE(endedWithin(pid, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(fileText(errFile).compare(0, 32, "lumo-reg: cannot write the dump:"), 0) << fileText(errFile);
}

// A dump into a pipe whose reader is gone fails.
TEST_F(Sandbox, RegToolDumpFailsWhenItsReaderIsGone) {
  ASSERT_EQ(regTool({"set", "HKCU\\K", "n", "sz", "x"}), 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  close(pipeEnds[0]);  // nobody reads
  expectDumpFailsInto(pipeEnds[1], root_ + "/err.txt");
  close(pipeEnds[1]);
}

// A dump onto a full disk fails.
TEST_F(Sandbox, RegToolDumpFailsWhenItsDiskIsFull) {
  ASSERT_EQ(regTool({"set", "HKCU\\K", "n", "sz", "x"}), 0);
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "needs /dev/full";
  expectDumpFailsInto(full, root_ + "/err.txt");
  close(full);
}

// Numbers that do not fit, signs and blanks are usage errors that change nothing; names
// holding a quote or a line end are escaped in the dump, so that each value stays one line.
TEST_F(Sandbox, RegToolRefusesNumbersThatDoNotFitAndEscapesNames) {
  const std::vector<std::vector<std::string>> refused = {
      {"dword", "4294967296"}, {"dword", "-1"}, {"dword", "0x100000000"}, {"dword", "+1"},
      {"dword", " 1"},         {"dword", ""},   {"dword", "1x"},          {"dword", "99999999999999999999"},
      {"binary", "-1+2"},      {"binary", "0x"}, {"binary", " a"},        {"binary", "abc"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r[0] + " '" + r[1] + "'");
    EXPECT_EQ(regTool({"set", "HKCU\\K", "n", r[0], r[1]}), 2);
  }
  EXPECT_EQ(registryDump(), "");
  EXPECT_EQ(regTool({"set", "HKCU\\K", "max", "dword", "4294967295"}), 0);
  EXPECT_EQ(regTool({"set", "HKCU\\K", "bytes", "binary", "ABcd"}), 0);
  EXPECT_EQ(regTool({"set", "HKCU\\K", "say \"hi\"\nnext", "sz", "x"}), 0);
  EXPECT_EQ(regTool({"set", "HKCU\\Line\nEnd", "100%", "sz", ""}), 0);
  std::string dump, problem;
  ASSERT_EQ(sysRegistryDump(&dump, &problem), static_cast<LONG>(ERROR_SUCCESS)) << problem;
  EXPECT_EQ(dump,
            "[HKCU\\K]\n\"bytes\"=3:abcd\n\"max\"=4:ffffffff\n\"say %22hi%22%0Anext\"=1:7800\n"
            "[HKCU\\Line%0AEnd]\n\"100%25\"=1:00\n");
}

// A hive that cannot be read whole is reported with a non-zero exit and never rewritten:
// lines of another writer (Windows line ends, upper-case hex), a cut line, junk, and files
// that are no regular file (a folder, a FIFO without a writer, a device) all stop every
// read and change of that root.
TEST_F(Sandbox, RegToolReportsDamagedHivesAndNeverRewritesThem) {
  const std::string dir = root_ + "/registry", hive = dir + "/HKLM.reg";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string good = "K 534f465457415245\nV 70 1 7800\n";  // SOFTWARE, p = "x"
  const std::string damaged[] = {
      "K 534f465457415245\r\nV 70 1 7800\r\n",  // Windows line ends
      "K 534F465457415245\nV 70 1 7800\n",      // upper-case hex
      "K 534f465457415245\nV 70 1 78",          // cut short
      good + "junk\n",
      good + "V 71 1\n",                        // a value line without its data
      good + "V 71 -1 00\n",                    // a type that is no number
      good + "V 71 4294967296 00\n",            // a type that does not fit
      "V 70 1 7800\n" + good,                   // a value before any key
      good + "\n",                              // an empty line
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    std::ofstream(hive, std::ios::binary) << text;
    std::string err;
    EXPECT_EQ(regTool({"set", "HKLM\\SOFTWARE", "q", "sz", "y"}, &err), 1);
    EXPECT_NE(err.find("HKLM.reg is damaged: line"), std::string::npos) << err;
    EXPECT_EQ(regTool({"delete", "HKLM\\SOFTWARE", "p"}), 1);
    EXPECT_EQ(regTool({"setkey", "HKLM\\Other"}), 1);
    EXPECT_EQ(regTool({"dump"}, &err), 1);
    EXPECT_NE(err.find("is damaged"), std::string::npos) << err;
    EXPECT_EQ(fileText(hive), text);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &k), static_cast<LONG>(ERROR_REGISTRY_CORRUPT));
  }
  // Files that are not regular: refused at once and left as they are.
  unlink(hive.c_str());
  ASSERT_EQ(mkdir(hive.c_str(), 0700), 0);
  std::string err;
  EXPECT_EQ(regTool({"set", "HKLM\\SOFTWARE", "q", "sz", "y"}, &err), 1);
  EXPECT_NE(err.find("is not a regular file"), std::string::npos) << err;
  struct stat st;
  EXPECT_TRUE(stat(hive.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  rmdir(hive.c_str());
  ASSERT_EQ(mkfifo(hive.c_str(), 0600), 0);
  EXPECT_EQ(regTool({"dump"}, &err), 1);
  EXPECT_EQ(regTool({"set", "HKLM\\SOFTWARE", "q", "sz", "y"}), 1);
  EXPECT_TRUE(stat(hive.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  unlink(hive.c_str());
  // A link to a device, out of the sandbox: not followed.
  ASSERT_EQ(symlink("/dev/zero", hive.c_str()), 0);
  EXPECT_EQ(regTool({"dump"}, &err), 1);
  EXPECT_NE(err.find("cannot be read: it leads out of the sandbox through a symbolic link"), std::string::npos) << err;
  EXPECT_EQ(regTool({"set", "HKLM\\SOFTWARE", "q", "sz", "y"}), 1);
  unlink(hive.c_str());
}

// The temporary file of a hive that a killed run was saving goes at the next save of the
// registry, whatever process id its name carries (this process's own, as after a restart in a
// new namespace); the file of a run that still saves (it holds its lock), and other files, stay.
TEST_F(Sandbox, NextSaveRemovesHiveTemporaryFilesOfRunsThatEnded) {
  const std::string dir = root_ + "/registry";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // No process has an id as large as the system's limit.
  long limit = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> limit;
  ASSERT_GT(limit, 1);
  const std::string gone = std::to_string(limit), own = std::to_string(getpid());
  const std::vector<std::string> removed = {"HKLM.reg.~" + gone + "-1", "HKCU.reg.~" + gone + "-12",
                                            "HKLM.reg.~" + own + "-3"};
  const std::vector<std::string> kept = {"HKCU.reg.~" + gone + "-2", "HKLM.reg.~" + gone, "HKLM.reg.~x-1",
                                         "HKLM.reg.~" + gone + "-1a", "notes.reg.~" + gone + "-1", "HKLM.reg"};
  for (const auto& names : {removed, kept})
    for (const std::string& name : names) std::ofstream(dir + "/" + name) << "K 4b\n";
  // Another user's file of that shape is none of this user's runs': it stays.
  std::vector<std::string> theirs;
  if (geteuid() == 0) {
    theirs.push_back("HKLM.reg.~" + gone + "-5");
    std::ofstream(dir + "/" + theirs[0]) << "K 4b\n";
    ASSERT_EQ(chown((dir + "/" + theirs[0]).c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
  }
  // A run that saves still: its file is locked.
  const int held = open((dir + "/" + kept[0]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  HKEY k = create("SOFTWARE");
  ASSERT_NE(k, nullptr);
  RegCloseKey(k);
  close(held);
  struct stat st;
  for (const std::string& name : removed) EXPECT_NE(stat((dir + "/" + name).c_str(), &st), 0) << name;
  for (const std::string& name : kept) EXPECT_EQ(stat((dir + "/" + name).c_str(), &st), 0) << name;
  for (const std::string& name : theirs) EXPECT_EQ(stat((dir + "/" + name).c_str(), &st), 0) << name;
}

// The sandbox is opened once: its files are reached from the folder opened first, whatever is
// moved on the way to it afterwards. Moved away during a run, with another folder put at its
// name holding a link at the hive to a file of the user's, the next change still goes into the
// sandbox opened first, and the file the link names stays as it was.
TEST_F(Sandbox, TheFolderOpenedFirstIsTheSandboxWhateverIsMovedOnTheWay) {
  HKEY k = create("First");
  ASSERT_NE(k, nullptr);
  RegCloseKey(k);
  const std::string moved = root_ + ".moved", victim = root_ + ".victim";
  std::ofstream(victim) << "the user's own";
  ASSERT_EQ(rename(root_.c_str(), moved.c_str()), 0);
  ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root_ + "/registry").c_str(), 0700), 0);
  ASSERT_EQ(symlink(victim.c_str(), (root_ + "/registry/HKLM.reg").c_str()), 0);
  k = create("Second");
  EXPECT_NE(k, nullptr);
  RegCloseKey(k);
  EXPECT_EQ(fileText(victim), "the user's own");
  const std::string hive = fileText(moved + "/registry/HKLM.reg");
  EXPECT_NE(hive.find("K " + std::string("5365636f6e64")), std::string::npos) << hive;  // "Second"
  EXPECT_EQ(system(("rm -rf '" + moved + "' '" + victim + "'").c_str()), 0);
}

// Where a hive is a link, a save writes its file beside the file the link names: a killed
// save's file there goes at the next save too.
TEST_F(Sandbox, NextSaveRemovesTheFileOfARunThatEndedBesideALinkedHive) {
  const std::string dir = root_ + "/registry", elsewhere = root_ + "/elsewhere";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  std::ofstream(elsewhere + "/hklm.reg", std::ios::binary) << "K 4b\n";
  ASSERT_EQ(symlink("../elsewhere/hklm.reg", (dir + "/HKLM.reg").c_str()), 0);
  long limit = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> limit;
  ASSERT_GT(limit, 1);
  const std::string left = elsewhere + "/hklm.reg.~" + std::to_string(limit) + "-1";
  std::ofstream(left) << "K 4b\n";
  EXPECT_EQ(regTool({"set", "HKLM\\K", "n", "dword", "1"}), 0);
  struct stat st;
  EXPECT_NE(stat(left.c_str(), &st), 0);
  EXPECT_EQ(fileText(elsewhere + "/hklm.reg"), "K 4b\nV 6e 4 01000000\n");
}

// A link at the hive is written through: the file it names is replaced, keeping its mode,
// and the link stays; an emptied root empties that file.
TEST_F(Sandbox, RegToolWritesThroughALinkAtTheHive) {
  const std::string dir = root_ + "/registry", elsewhere = root_ + "/elsewhere";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  std::ofstream(elsewhere + "/hklm.reg", std::ios::binary) << "K 4b\n";
  ASSERT_EQ(chmod((elsewhere + "/hklm.reg").c_str(), 0640), 0);
  ASSERT_EQ(symlink("../elsewhere/hklm.reg", (dir + "/HKLM.reg").c_str()), 0);
  EXPECT_EQ(regTool({"set", "HKLM\\K", "n", "dword", "1"}), 0);
  struct stat st;
  ASSERT_EQ(lstat((dir + "/HKLM.reg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(fileText(elsewhere + "/hklm.reg"), "K 4b\nV 6e 4 01000000\n");
  ASSERT_EQ(stat((elsewhere + "/hklm.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(regTool({"delete", "HKLM\\K"}), 0);
  ASSERT_EQ(lstat((dir + "/HKLM.reg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(fileText(elsewhere + "/hklm.reg"), "");
  EXPECT_EQ(registryDump(), "");
}

// In a folder open to all (mode 1777), another user's link is not followed: at a hive, in the
// registry folder, not even to read it, and the change is refused with a message that says why; at a file the
// system replaces (an INI file, a shortcut), the replacement fails. The files of root's they name
// stay as they were.
TEST_F(Sandbox, AnotherUsersLinkInAFolderOpenToAllIsNotWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const std::string dir = root_ + "/registry", victim = root_ + "/victim";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
  std::ofstream(victim, std::ios::binary) << "K 4b\n";
  ASSERT_EQ(chmod(victim.c_str(), 0640), 0);
  ASSERT_EQ(symlink(victim.c_str(), (dir + "/HKLM.reg").c_str()), 0);
  ASSERT_EQ(lchown((dir + "/HKLM.reg").c_str(), 65534, 65534), 0);
  std::string err;
  EXPECT_EQ(regTool({"set", "HKLM\\K", "n", "dword", "1"}, &err), 1);
  EXPECT_NE(err.find("the registry file " + dir +
                     "/HKLM.reg cannot be read: a symbolic link on its way is another user's, in a folder open "
                     "to all"),
            std::string::npos)
      << err;
  EXPECT_EQ(fileText(victim), "K 4b\n");

  const std::string shared = root_ + "/c/Shared";
  mkdir((root_ + "/c").c_str(), 0755);
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(symlink(victim.c_str(), (shared + "/a.ini").c_str()), 0);
  ASSERT_EQ(lchown((shared + "/a.ini").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(sysReplaceFile("C:\\Shared\\a.ini", "x", 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(fileText(victim), "K 4b\n");
}

// A sandbox whose folders are open to all (1777), as one a user chose may be: what another user
// arranges there is neither written through nor read by lumo-reg. Their link at the hive, their
// link at the registry folder, their own registry folder (holding their link at the hive or not),
// their hive made before the user's, a registry folder whose ACL, which would say who else may
// write it, cannot be read: each change and each dump is refused with its reason, and
// the user's file or folder the link names stays as it was, with nothing put beside it. The same
// change in a registry folder of the user's own is made.
TEST_F(Sandbox, RegToolWritesNothingThatAnotherUserArranged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links and folders to another user";
  // The user's files and folders the links name lie in the sandbox: no link leaves it.
  const std::string victims = root_ + "/victims", victim = victims + "/HKLM.reg";
  ASSERT_EQ(mkdir(victims.c_str(), 0700), 0);
  const std::string link = "a symbolic link on its way is another user's, in a folder open to all";
  auto theirs = [](const std::string& path) { return lchown(path.c_str(), 65534, 65534) == 0; };
  const struct {
    const char* what;
    std::function<bool(const std::string& dir)> arrange;  // the registry folder, in a 1777 sandbox
    std::string why;                                      // "": the change is made
  } cases[] = {
      {"their link at the hive",
       [&](const std::string& dir) {
         return mkdir(dir.c_str(), 0755) == 0 && chmod(dir.c_str(), 01777) == 0 &&
                symlink(victim.c_str(), (dir + "/HKLM.reg").c_str()) == 0 && theirs(dir + "/HKLM.reg");
       },
       link},
      {"their link at the registry folder",
       [&](const std::string& dir) { return symlink(victims.c_str(), dir.c_str()) == 0 && theirs(dir); }, link},
      {"their registry folder holding their link at the hive",
       [&](const std::string& dir) {
         return mkdir(dir.c_str(), 0777) == 0 && theirs(dir) &&
                symlink(victim.c_str(), (dir + "/HKLM.reg").c_str()) == 0 && theirs(dir + "/HKLM.reg");
       },
       "the registry folder " + root_ + "/registry belongs to another user"},
      {"their registry folder that others may not write",
       [&](const std::string& dir) { return mkdir(dir.c_str(), 0755) == 0 && theirs(dir); },
       "the registry folder " + root_ + "/registry belongs to another user"},
      {"their hive, made first in a registry folder open to all",
       [&](const std::string& dir) {
         if (mkdir(dir.c_str(), 0755) != 0 || chmod(dir.c_str(), 01777) != 0) return false;
         std::ofstream(dir + "/HKLM.reg") << "K 4b\nV 6e 1 7468656972730000\n";
         return theirs(dir + "/HKLM.reg");
       },
       "the registry file " + root_ + "/registry/HKLM.reg cannot be read: it is another user's file, in a folder "
       "open to all"},
      {"their hive in a registry folder of the user's own (put there by root)",
       [&](const std::string& dir) {
         if (mkdir(dir.c_str(), 0700) != 0) return false;
         std::ofstream(dir + "/HKLM.reg") << "K 4b\nV 6e 1 7468656972730000\n";
         return theirs(dir + "/HKLM.reg");
       },
       "the registry file " + root_ + "/registry/HKLM.reg cannot be read: it is another user's file"},
      {"a registry folder of the user's own that its group may write, whose ACL cannot be read",
       [&](const std::string& dir) {
         if (mkdir(dir.c_str(), 0770) != 0 || chmod(dir.c_str(), 0770) != 0) return false;
         accessAclUnreadable(dir);
         return true;
       },
       "the permissions of the registry folder " + root_ + "/registry cannot be read (" + errorWords(EINVAL) + ")"},
      {"a registry folder of the user's own", [&](const std::string& dir) { return mkdir(dir.c_str(), 0700) == 0; },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(victim) << "K 4b\n";
    ASSERT_EQ(chmod(root_.c_str(), 01777), 0);
    const std::string dir = root_ + "/registry";
    ASSERT_TRUE(c.arrange(dir));
    std::string err;
    EXPECT_EQ(regTool({"set", "HKLM\\K", "n", "dword", "1"}, &err), c.why.empty() ? 0 : 1);
    if (!c.why.empty()) {
      EXPECT_NE(err.find(c.why), std::string::npos) << err;
      // Nor is anything read from it: the registry is not theirs to give.
      EXPECT_EQ(regTool({"dump"}, &err), 1);
      EXPECT_NE(err.find(c.why), std::string::npos) << err;
      // A folder that is not open to all is not said to be.
      if (c.why.find("open to all") == std::string::npos) {
        EXPECT_EQ(err.find("open to all"), std::string::npos) << err;
      }
    }
    EXPECT_EQ(fileText(victim), "K 4b\n");
    DIR* d = opendir(victims.c_str());
    int entries = 0;
    while (d && readdir(d)) ++entries;
    if (d) closedir(d);
    EXPECT_EQ(entries, 3) << "nothing beside the file a link names";
    attributeBytes = nullptr;
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
  }
}

// Without HOME and LUMO_WIN32_ROOT the sandbox is lumo-win32 in the temporary folder, where
// anyone may make it first. Another user did here, with links at the registry's HKLM hive and
// at the journal to files of this user's: lumo-reg (in this process and the built program),
// the registry, the journal, the events and the temporary folder refuse that sandbox, saying
// which folder and to set LUMO_WIN32_ROOT, and neither file changes. Where the sandbox is
// missing, it is made owner-only.
// The home sandbox that an earlier version made under the creation mask 002 (mode 0775) is the
// user's own where its group is theirs alone: lumo-reg reads and changes the registry in it. One
// whose group has another member is refused, for every command.
TEST(DefaultSandbox, AHomeSandboxOpenToAGroupOfTheUsersAloneIsTheirs) {
  DefaultRootEnvironment env;
  const std::string home = env.temp() + "/home", root = home + "/.lumo-win32";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  setenv("HOME", home.c_str(), 1);
  const std::vector<uid_t> own = groupMembers(getegid());
  if (own != std::vector<uid_t>{geteuid()}) GTEST_SKIP() << "this user's group is not theirs alone";
  ASSERT_EQ(chmod(root.c_str(), 0775), 0);
  std::string err;
  EXPECT_EQ(regTool({"set", "HKLM\\K", "n", "sz", "y"}, &err), 0) << err;
  EXPECT_EQ(regTool({"dump"}, &err), 0) << err;
  // A group with another member: any group of the system's but the user's own.
  gid_t shared = gid_t(-1);
  for (gid_t g = 1; g < 1000 && shared == gid_t(-1); ++g) {
    const std::vector<uid_t> members = groupMembers(g);
    if (!members.empty() && members != std::vector<uid_t>{geteuid()} && chown(root.c_str(), uid_t(-1), g) == 0)
      shared = g;
  }
  if (shared == gid_t(-1)) GTEST_SKIP() << "no group with another member this user may give a folder to";
  ASSERT_EQ(chmod(root.c_str(), 0775), 0);
  const std::string says = "lumo-reg: the sandbox folder " + root +
                           " may be written by other users; set LUMO_WIN32_ROOT to a folder of your own\n";
  EXPECT_EQ(regTool({"dump"}, &err), 1);
  EXPECT_EQ(err, says);
  EXPECT_EQ(regTool({"set", "HKLM\\K", "n", "sz", "z"}, &err), 1);
  EXPECT_EQ(err, says);
}

TEST(DefaultSandbox, AnotherUsersFolderIsRefusedAndAMissingOneMadeOwnerOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: no other user can make the folder";
  DefaultRootEnvironment env;
  const std::string root = env.root();
  std::string hive, journal;
  const int made = env.madeByAnotherUser(&hive, &journal);
  if (made == kCannotBecomeOrdinaryUser) GTEST_SKIP() << "this root may not change its user ids";
  ASSERT_EQ(made, 0);
  const std::string refused =
      "the sandbox folder " + root + " belongs to another user; set LUMO_WIN32_ROOT to a folder of your own";
  const std::string says = "lumo-reg: " + refused + "\n";
  std::string err;
  EXPECT_EQ(regTool({"set", "HKLM\\SOFTWARE\\X", "n", "sz", "y"}, &err), 1);
  EXPECT_EQ(err, says);
  EXPECT_EQ(regTool({"delete", "HKLM\\K"}, &err), 1);
  EXPECT_EQ(err, says);
  EXPECT_EQ(regTool({"dump"}, &err), 1);
  EXPECT_EQ(err, says);
  if (const char* bin = getenv("LUMO_BIN_DIR")) {
    const int rc = system((std::string(bin) + "/lumo-reg set 'HKLM\\K' n sz y 2> '" + env.temp() + "/err'").c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << rc;
    EXPECT_EQ(fileText(env.temp() + "/err"), says);
  }
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(sysRegistryProblem(), refused);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &key), static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(sysRegistryProblem(), refused);
  EXPECT_EQ(sysRootRefusal(), refused);
  sysBroadcast("Environment");
  EXPECT_EQ(sysMessageBox("Done", "Setup", 0), 1);
  EXPECT_EQ(sysJournalText(), "");
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "LumoUninstallerStart"), nullptr);
  char temp[64];
  EXPECT_EQ(GetTempPathA(sizeof temp, temp), 0u);
  EXPECT_FALSE(CreateDirectoryA("C:\\Made", nullptr));
  EXPECT_EQ(fileText(hive), "K 4b\n");
  EXPECT_EQ(fileText(journal), "notes\n");
  struct stat st;
  ASSERT_EQ(stat(hive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 0u);
  std::vector<std::string> entries;
  if (DIR* d = opendir(root.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) entries.push_back(e->d_name);
    closedir(d);
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"journal.log", "registry"})) << "nothing is made in it";

  // Gone, the sandbox is made again by the next change, as this user's own.
  ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
  EXPECT_EQ(regTool({"set", "HKLM\\K", "n", "sz", "y"}, &err), 0) << err;
  ASSERT_EQ(lstat(root.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(registryDump(), "[HKLM\\K]\n\"n\"=1:7900\n");
  sysBroadcast("Environment");
  EXPECT_EQ(sysJournalText(), "broadcast Environment\n");
}


// The default sandbox in a home folder, which another user may write through more than its mode
// bits: an ACL entry of theirs on the sandbox or on the home that holds it, or the sandbox 0770 of
// the user's group whose id a second group entry shares with them (an account and groups the test
// makes). That user could move the registry away, or the whole sandbox, and the value set with
// it: lumo-reg refuses it, naming the folder and saying to set LUMO_WIN32_ROOT, and writes
// nothing. An ACL entry that lets them only read, ACL entries for the owner alone, and a group of
// the user's alone keep the sandbox the user's own, which that user cannot write: a value set
// there stays.
TEST(DefaultSandbox, OneAnotherUserMayWriteThroughAnACLOrASecondGroupEntryIsRefused) {
  using namespace test_accounts;
  const char* bin = getenv("LUMO_BIN_DIR");
  ASSERT_NE(bin, nullptr) << "LUMO_BIN_DIR names the built programs";
  DefaultRootEnvironment env;
  const std::string home = env.temp() + "/home", root = home + "/.lumo-win32", other = std::to_string(kOtherUser);
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  const int probe = setAccessAcl(home, "u::rwx,g::r-x,o::r-x");
  if (probe == ENOTSUP || probe == EOPNOTSUPP) GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
  ASSERT_EQ(probe, 0) << strerror(probe);
  const std::string advice = "; set LUMO_WIN32_ROOT to a folder of your own\n";
  const struct {
    const char* what;
    std::string on;   // the folder given the ACL
    std::string acl;  // "" for none
    gid_t group;      // the sandbox's
    mode_t mode;      // the sandbox's, before its ACL
    std::string says;  // "" where the sandbox is taken
  } cases[] = {
      {"an ACL entry for them on the sandbox", root, "u::rwx,u:" + other + ":rwx,g::---,m::rwx,o::---", kMineGroup,
       0700, "lumo-reg: the sandbox folder " + root + " may be written by other users" + advice},
      {"an ACL entry for them on the home", home, "u::rwx,u:" + other + ":rwx,g::r-x,m::rwx,o::r-x", kMineGroup, 0700,
       "lumo-reg: the folder " + home + " that holds the sandbox folder " + root +
           " may be written by other users, who could put theirs in its place" + advice},
      {"the user's group, whose id a second entry shares with them", root, "", kTwiceGroup, 0770,
       "lumo-reg: the sandbox folder " + root + " may be written by other users" + advice},
      {"an ACL entry that lets them only read", root, "u::rwx,u:" + other + ":r-x,g::---,m::r-x,o::---", kMineGroup,
       0700, ""},
      {"ACL entries for the owner alone", root, "u::rwx,u:" + std::to_string(geteuid()) + ":rwx,g::---,m::rwx,o::---",
       kMineGroup, 0700, ""},
      {"a group of the user's alone", root, "", kMineGroup, 0770, ""},
  };
  std::string expected;
  for (const auto& c : cases)
    expected += std::string(c.what) + ": " + (c.says.empty() ? "set, \"n\"=1:7600" : c.says + "nothing written") +
                "; they may " + (c.says.empty() ? "not " : "") + "write in " +
                (c.on == home ? "the home" : "the sandbox") + (c.says.empty() ? "; the value stays" : "") + "\n";
  setenv("HOME", home.c_str(), 1);
  const std::string err = env.temp() + "/err", out = env.temp() + "/out";
  const AccountsRun run = runWithTestAccounts(env.temp(), [&] {
    std::string said;
    for (const auto& c : cases) {
      if (system(("rm -rf '" + root + "'").c_str()) != 0 || setAccessAcl(home, "u::rwx,g::r-x,o::r-x") != 0 ||
          mkdir(root.c_str(), c.mode) != 0 || chown(root.c_str(), uid_t(-1), c.group) != 0 ||
          chmod(root.c_str(), c.mode) != 0 || (!c.acl.empty() && setAccessAcl(c.on, c.acl) != 0))
        return said + c.what + ": cannot be arranged\n";
      const int set = systemWithin(std::string(bin) + "/lumo-reg set 'HKLM\\K' n sz v 2> '" + err + "'");
      systemWithin(std::string(bin) + "/lumo-reg dump > '" + out + "' 2> /dev/null");
      const std::string dump = fileText(out);
      const size_t value = dump.find("\"n\"=");
      said += std::string(c.what) + ": " +
              (WIFEXITED(set) && WEXITSTATUS(set) == 0 && value != std::string::npos
                   ? "set, " + dump.substr(value, dump.find('\n', value) - value)
                   : fileText(err) + (access((root + "/registry").c_str(), F_OK) != 0 ? "nothing written" : "written"));
      const bool writes = otherUserManages([&] { return mkdir((c.on + "/theirs").c_str(), 0755) == 0; });
      said += std::string("; they may ") + (writes ? "" : "not ") + "write in " +
              (c.on == home ? "the home" : "the sandbox");
      rmdir((c.on + "/theirs").c_str());
      // A value set: they move the registry (or the sandbox that holds it) away, where they may.
      if (value != std::string::npos) {
        const std::string moved = c.on == home ? root : root + "/registry";
        otherUserManages([&] { return rename(moved.c_str(), (moved + ".moved").c_str()) == 0; });
        systemWithin(std::string(bin) + "/lumo-reg dump > '" + out + "' 2> /dev/null");
        said += fileText(out).find("\"n\"=") != std::string::npos ? "; the value stays" : "; the value is lost";
      }
      said += "\n";
    }
    return said;
  });
  unsetenv("HOME");
  if (run.status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here for the test's accounts";
  if (run.status == kNotSeen) GTEST_SKIP() << "the account database is not read from /etc here (nscd?)";
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.said, expected);
}

// A program started from the sandbox runs with the starter's rights: one that others may write
// (mode 0777; group-writable for a group with another member, or for an id whose second group
// entry lists another user; an ACL entry that lets another user write) or that another user owns
// is not started (ERROR_ACCESS_DENIED). One of the user's that only they may write starts, also
// where its group is the user's alone or an ACL entry lets another user only read it.
TEST_F(Sandbox, AProgramOthersMayWriteIsNotStarted) {
  using namespace test_accounts;
  ASSERT_TRUE(CreateDirectoryA("C:\\P", nullptr));
  const std::string folder = root_ + "/c/P", program = folder + "/prog", ran = folder + "/ran";
  std::ofstream(program) << "#!/bin/sh\necho ran > '" << ran << "'\n";
  const int probe = setAccessAcl(program, "u::rwx,g::r-x,o::r-x");
  if (probe == ENOTSUP || probe == EOPNOTSUPP) GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
  ASSERT_EQ(probe, 0) << strerror(probe);
  const std::string other = std::to_string(kOtherUser);
  const struct {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string acl;  // "" for none
    bool starts;
  } cases[] = {
      {"open to all", geteuid(), kMineGroup, 0777, "", false},
      {"open to a group with another member", geteuid(), kSharedGroup, 0775, "", false},
      {"open to a group whose id a second entry shares with another user", geteuid(), kTwiceGroup, 0775, "", false},
      {"an ACL entry that lets another user write", geteuid(), kMineGroup, 0755,
       "u::rwx,u:" + other + ":rwx,g::r-x,m::rwx,o::r-x", false},
      {"another user's", kOtherUser, kMineGroup, 0755, "", false},
      {"the user's, that only they may write", geteuid(), kMineGroup, 0755, "", true},
      {"open to a group of the user's alone", geteuid(), kMineGroup, 0775, "", true},
      {"an ACL entry that lets another user only read", geteuid(), kMineGroup, 0755,
       "u::rwx,u:" + other + ":r-x,g::r-x,m::r-x,o::r-x", true},
  };
  std::string expected;
  for (const auto& c : cases)
    expected += std::string(c.what) + (c.starts ? ": started, ran\n" : ": not started (5)\n");
  const AccountsRun run = runWithTestAccounts(root_, [&] {
    std::string said;
    for (const auto& c : cases) {
      unlink(ran.c_str());
      if (setAccessAcl(program, "u::rwx,g::r-x,o::r-x") != 0 || chown(program.c_str(), c.owner, c.group) != 0 ||
          chmod(program.c_str(), c.mode) != 0 ||
          (!c.acl.empty() && setAccessAcl(program, c.acl) != 0))
        return said + c.what + ": cannot be arranged\n";
      const long pid = sysSpawnProcess({"C:\\P\\prog"}, "");
      const DWORD error = GetLastError();
      int status = -1;
      if (pid > 0) endedWithin(static_cast<pid_t>(pid), &status);
      said += std::string(c.what) +
              (pid > 0 ? std::string(": started") + (fileText(ran) == "ran\n" ? ", ran" : ", did not run")
                       : ": not started (" + std::to_string(error) + ")") +
              "\n";
    }
    return said;
  });
  if (run.status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here for the test's accounts";
  if (run.status == kNotSeen) GTEST_SKIP() << "the account database is not read from /etc here (nscd?)";
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.said, expected);
}

// A program is started from the file its walk judged, in the folder its walk reached: a file or a
// link put at the program's name right after that walk (a file of the sandbox renamed over it, a
// link to a program out of the sandbox, a link to another program of it), a file renamed over it
// later (once it was judged, before its start: at the working folder's walk; with a program at
// "prog (deleted)", the name the kernel then gives the file judged), or a link out of the sandbox
// put at the working folder's name, is not what runs, nor where it runs. The program judged
// runs, or nothing does.
TEST_F(Sandbox, AProgramRunsFromTheFileItsWalkJudged) {
  char tmpl[] = "/tmp/winsys-outside-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string outside = tmpl, folder = root_ + "/c/P", program = folder + "/prog", work = folder + "/Work";
  auto script = [](const std::string& path, const char* says) {
    std::ofstream(path) << "#!/bin/sh\necho " << says << " > ran\n";
    return chmod(path.c_str(), 0755) == 0;
  };
  const struct {
    const char* what;
    std::string at;                           // the name changed right after its walk
    std::function<bool()> change;
  } cases[] = {
      {"another program renamed over it", program,
       [&] { return script(folder + "/other", "other") && rename((folder + "/other").c_str(), program.c_str()) == 0; }},
      {"a link to a program out of the sandbox", program,
       [&] { return script(outside + "/evil", "outside") && unlink(program.c_str()) == 0 &&
                    symlink((outside + "/evil").c_str(), program.c_str()) == 0; }},
      {"a link to another program of the sandbox", program,
       [&] { return script(folder + "/other", "other") && unlink(program.c_str()) == 0 &&
                    symlink("other", program.c_str()) == 0; }},
      {"another program renamed over it once it was judged, and one at the name the kernel gives the file gone",
       work,
       [&] {
         return script(folder + "/other", "other") && rename((folder + "/other").c_str(), program.c_str()) == 0 &&
                script(program + " (deleted)", "other");
       }},
      {"a link out of the sandbox at the working folder", work,
       [&] { return rename(work.c_str(), (work + ".old").c_str()) == 0 && symlink(outside.c_str(), work.c_str()) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(system(("rm -rf '" + folder + "' '" + outside + "'/*").c_str()), 0);
    ASSERT_TRUE(CreateDirectoryA("C:\\P", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\P\\Work", nullptr));
    ASSERT_TRUE(script(program, "judged"));
    bool changed = false, done = false;
    fileWayWalked = [&](const std::string& walked) {
      if (done || walked != c.at) return;
      done = true;
      changed = c.change();
    };
    const long pid = sysSpawnProcess({"C:\\P\\prog"}, "C:\\P\\Work");
    fileWayWalked = nullptr;
    int status = 0;
    if (pid > 0) {
      EXPECT_TRUE(endedWithin(static_cast<pid_t>(pid), &status));
    }
    ASSERT_TRUE(changed);
    const std::string ran = fileText(work + "/ran") + fileText(work + ".old/ran") + fileText(outside + "/ran");
    if (pid > 0) {
      EXPECT_EQ(ran, "judged\n");
      EXPECT_EQ(fileText(outside + "/ran"), "");
    } else {
      EXPECT_EQ(ran, "");
    }
  }
  EXPECT_EQ(system(("rm -rf '" + outside + "'").c_str()), 0);
}

// A sandbox named relatively (LUMO_WIN32_ROOT=name) is the folder it names where the installer
// started: a program started in a working folder of the sandbox runs, and uses that sandbox, not
// one its own working folder would name.
TEST_F(Sandbox, AProgramStartedFromARelativeSandboxUsesThatSandbox) {
  ASSERT_TRUE(CreateDirectoryA("C:\\P", nullptr));
  ASSERT_TRUE(CreateDirectoryA("C:\\P\\Work", nullptr));
  const std::string program = root_ + "/c/P/prog";
  std::ofstream(program) << "#!/bin/sh\necho ran > \"$LUMO_WIN32_ROOT/c/P/mark\"\n";
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const size_t slash = root_.rfind('/');
  ASSERT_EQ(chdir(root_.substr(0, slash).c_str()), 0);
  setenv("LUMO_WIN32_ROOT", root_.substr(slash + 1).c_str(), 1);
  const long pid = sysSpawnProcess({"C:\\P\\prog"}, "C:\\P\\Work");
  int status = 0;
  if (pid > 0) {
    EXPECT_TRUE(endedWithin(static_cast<pid_t>(pid), &status));
  }
  setenv("LUMO_WIN32_ROOT", root_.c_str(), 1);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(fileText(root_ + "/c/P/mark"), "ran\n");
}

// A program starts by its real name and needs only the right to run it: a script finds the file
// beside it through its own name ($0, the program's full path on the machine), and a program
// that the user may run but not read (mode 0711, another user's) starts.
TEST_F(Sandbox, AProgramStartsByItsRealNameWithOnlyTheRightToRunIt) {
  const std::string folder = root_ + "/c/P", work = folder + "/Work";
  ASSERT_TRUE(CreateDirectoryA("C:\\P", nullptr));
  ASSERT_TRUE(CreateDirectoryA("C:\\P\\Work", nullptr));
  std::ofstream(folder + "/note") << "beside it\n";
  std::ofstream(folder + "/prog") << "#!/bin/sh\nset -e\nhere=$(dirname \"$0\")\ncat \"$here/note\" > said\n"
                                     "echo \"$0\" >> said\n";
  ASSERT_EQ(chmod((folder + "/prog").c_str(), 0755), 0);
  const long pid = sysSpawnProcess({"C:\\P\\prog", "one"}, "C:\\P\\Work");
  int status = -1;
  if (pid > 0) {
    EXPECT_TRUE(endedWithin(static_cast<pid_t>(pid), &status));
  }
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  char real[4096];
  ASSERT_NE(realpath((folder + "/prog").c_str(), real), nullptr);
  EXPECT_EQ(fileText(work + "/said"), "beside it\n" + std::string(real) + "\n");
  EXPECT_NE(sysJournalText().find("spawn C:\\P\\prog one\n"), std::string::npos) << sysJournalText();

  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a program to another user";
  const std::string program = folder + "/runonly";
  ASSERT_EQ(system(("cp /bin/sh '" + program + "'").c_str()), 0);
  ASSERT_EQ(chmod(program.c_str(), 0711), 0);
  for (const std::string& f : {root_, root_ + "/c", folder}) ASSERT_EQ(chmod(f.c_str(), 0755), 0);
  const int rc = runAsOrdinaryUser([] {
    const long child = sysSpawnProcess({"C:\\P\\runonly", "-c", "exit 7"}, "");
    int ended = 0;
    if (child <= 0 || !endedWithin(static_cast<pid_t>(child), &ended) || !WIFEXITED(ended)) return 100;
    return WEXITSTATUS(ended);
  });
  if (rc == kCannotBecomeOrdinaryUser) GTEST_SKIP() << "this root may not change its user ids";
  EXPECT_EQ(rc, 7) << "the execute-only program did not start";
}

// The sandbox's temporary folder, and the folders on the way to it in the sandbox, are used only
// when they are the user's own or root's and no one else may write them (unless sticky, as /tmp):
// on a drive open to all, another user's C:\Temp made first is refused, named, and left as it
// was, and so is the user's own on a drive others may write without the sticky bit, and the
// user's own that its group may write where its ACL, which would say who else may, cannot be read.
TEST_F(Sandbox, TheTemporaryFolderIsUsedOnlyWhenItIsTheUsersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const std::string drive = root_ + "/c", temp = drive + "/Temp";
  const struct {
    const char* what;
    mode_t driveMode;
    uid_t owner;
    std::string refusal;  // "": used
    mode_t tempMode = 0755;
    bool aclUnreadable = false;
  } cases[] = {
      {"another user's, on a drive open to all", 01777, 65534, "the folder " + temp + " belongs to another user"},
      {"the user's own, on a drive others may write", 0777, geteuid(),
       "the folder " + drive + " may be written by other users"},
      {"the user's own, on a drive open to all", 01777, geteuid(), ""},
      {"the user's own, its group's write and an ACL that cannot be read", 0755, geteuid(),
       "the permissions of the folder " + temp + " cannot be read (" + errorWords(EINVAL) + ")", 0770, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(system(("rm -rf '" + drive + "'").c_str()), 0);
    ASSERT_EQ(mkdir(drive.c_str(), 0755), 0);
    ASSERT_EQ(chmod(drive.c_str(), c.driveMode), 0);
    ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    ASSERT_EQ(chown(temp.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(temp.c_str(), c.tempMode), 0);
    if (c.aclUnreadable) accessAclUnreadable(temp);
    char buf[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof buf, buf);
    char name[MAX_PATH];
    const UINT made = GetTempFileNameA("C:\\Temp\\", "lmo", 0, name);
    struct stat st;
    ASSERT_EQ(stat(temp.c_str(), &st), 0);
    if (c.refusal.empty()) {
      EXPECT_EQ(n, 8u);
      EXPECT_NE(made, 0u);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      continue;
    }
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    GetTempPathA(sizeof buf, buf);
    attributeBytes = nullptr;
    EXPECT_EQ(lumoLastFileRefusal(), c.refusal);
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(st.st_mode & 07777, c.tempMode) << "left as it was";
    EXPECT_EQ(st.st_uid, c.owner);
    DIR* d = opendir(temp.c_str());
    int entries = 0;
    while (d && readdir(d)) ++entries;
    if (d) closedir(d);
    EXPECT_EQ(entries, 2) << "nothing made in it";
  }
}

// Each file call by Windows name walks that name once, and works through that walk.
TEST_F(Sandbox, EachFileCallWalksItsNameOnce) {
  ASSERT_TRUE(CreateDirectoryA("C:\\P", nullptr));  // the sandbox opened and pinned
  const std::string file = root_ + "/c/P/f";
  std::ofstream(file) << "x";
  int walks = 0;
  fileWayWalked = [&](const std::string&) { ++walks; };
  const struct {
    const char* what;
    std::function<bool()> call;
  } calls[] = {
      {"GetFileAttributesA", [] { return GetFileAttributesA("C:\\P\\f") != INVALID_FILE_ATTRIBUTES; }},
      {"sysCreateFile to read",
       [] {
         HANDLE h = sysCreateFile("C:\\P\\f", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
         return h != INVALID_HANDLE_VALUE && CloseHandle(h);
       }},
      {"sysCreateFile to write",
       [] {
         HANDLE h = sysCreateFile("C:\\P\\f", GENERIC_WRITE, 0, CREATE_ALWAYS);
         return h != INVALID_HANDLE_VALUE && CloseHandle(h);
       }},
      {"sysReplaceFile", [] { return sysReplaceFile("C:\\P\\f", "y", 1) != FALSE; }},
      {"sysDeleteFile", [] { return sysDeleteFile("C:\\P\\f") != FALSE; }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    walks = 0;
    EXPECT_TRUE(c.call());
    EXPECT_EQ(walks, 1);
  }
  fileWayWalked = nullptr;
}

// A value set under a key that does not exist yet is one change: saved whole, or, when saving
// fails, the registry is left as it was, as the message says.
TEST_F(Sandbox, ASetIsSavedWholeOrNotAtAll) {
  ASSERT_EQ(regTool({"set", "HKLM\\Software\\Small", "v", "dword", "1"}), 0);
  const std::string before = registryDump();
  const std::string big(100000, 'a');  // 50,000 bytes
  for (int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    ASSERT_TRUE(sysInjectFault(SysFault::RegistryWrite, nth, ERROR_DISK_FULL));
    std::string err;
    const int rc = regTool({"set", "HKLM\\Software\\Big", "v", "binary", big}, &err);
    sysClearFaults();
    if (rc == 0) {
      EXPECT_NE(registryDump().find("[HKLM\\Software\\Big]\n\"v\"=3:" + big), std::string::npos);
      ASSERT_EQ(regTool({"delete", "HKLM\\Software\\Big"}), 0);
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_NE(err.find("the disk is full"), std::string::npos) << err;
      EXPECT_EQ(registryDump(), before) << "left as it was";
    }
  }
}

}  // namespace
