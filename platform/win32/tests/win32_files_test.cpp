#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_way.h"
#include "base/tests/failing_calls.h"
#include "base/tests/watchdog.h"
#include "platform/win32/tests/default_root.h"
#include "platform/win32/tests/temp_root.h"
#include "platform/win32/win32.h"

namespace {

HANDLE openFile(const std::string& name, DWORD access, DWORD share, DWORD creation) {
  return CreateFileA(name.c_str(), access, share, nullptr, creation, 0, nullptr);
}

// A group with a member other than this user that this user may give a folder to (any, for
// root), or -1.
gid_t groupWithOthers() {
  for (gid_t g = 1; g < 1000; ++g) {
    const std::vector<uid_t> members = groupMembers(g);
    if (members.empty() || members == std::vector<uid_t>{geteuid()}) continue;
    if (geteuid() == 0) return g;
    gid_t groups[256];
    const int n = getgroups(256, groups);
    for (int i = 0; i < n; ++i)
      if (groups[i] == g) return g;
  }
  return gid_t(-1);
}

std::string readAll(HANDLE h) {
  char buf[256];
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(h, buf, sizeof(buf), &got, nullptr));
  return std::string(buf, got);
}

// The names in a folder, sorted.
std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Win32Paths, DriveLettersMapUnderTheRoot) {
  TempRoot root;
  EXPECT_EQ(lumoWin32Path("c:/lgllog.txt"), root.path("c/lgllog.txt"));
  EXPECT_EQ(lumoWin32Path("C:\\dir\\file.bin"), root.path("c/dir/file.bin"));
  EXPECT_EQ(lumoWin32Path("d:"), root.path("d"));
  struct stat st;
  EXPECT_NE(stat(root.path("d").c_str(), &st), 0) << "mapping a name creates nothing";
  EXPECT_EQ(lumoWin32PathForWriting("d:/lgllog.txt"), root.path("d/lgllog.txt"));
  EXPECT_EQ(stat(root.path("d").c_str(), &st), 0) << "the drive folder appears once written to";
}

// Whatever a Windows name says, it lands under the root: ".." stops at the drive (or the
// share), names without a drive are taken from the current folder C:\, network names go
// under the root's folder for shares. Nothing is created by mapping.
TEST(Win32Paths, HostileNamesStayUnderTheRoot) {
  TempRoot root;
  const struct {
    const char* name;
    std::string host;
  } cases[] = {
      {"C:\\..\\..\\outside\\dd", root.path("c/outside/dd")},
      {"c:/a/../../../b/./c/", root.path("c/b/c")},
      {"D:\\.\\x\\\\y\\..", root.path("d/x")},
      {"c:..\\x", root.path("c/x")},  // relative to the drive's current folder, its root
      {"/tmp/x", root.path("c/tmp/x")},
      {"\\tmp\\x", root.path("c/tmp/x")},
      {"..\\outside\\rel", root.path("c/outside/rel")},
      {"rel\\name.txt", root.path("c/rel/name.txt")},
      {"..", root.path("c")},
      {"\\\\server\\share\\x", root.path("unc/server/share/x")},
      {"//server/share/../../../x", root.path("unc/server/share/x")},
      {"\\\\..\\..\\x", root.path("unc/x")},
      {"\\\\?\\C:\\..\\x", root.path("c/x")},
      {"\\\\.\\e:\\x", root.path("e/x")},
      {"\\\\?\\UNC\\srv\\shr\\..\\..\\y", root.path("unc/srv/shr/y")},
      {"C:\\a\\...\\b", root.path("c/a/.../b")},  // three dots are a name
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lumoWin32Path(c.name), c.host) << c.name;
  // Nothing was made: the root holds its empty drive c alone.
  EXPECT_EQ(entriesOf(root.dir()), std::vector<std::string>{"c"});
  EXPECT_EQ(entriesOf(root.path("c")), std::vector<std::string>{});
}

// Links on the way are followed: one that stays under the root is fine, one that leads out
// of it (a missing target, or a loop) makes the name refused, an empty path, and the refusal
// says why.
TEST(Win32Paths, NamesThroughLinksOutOfTheRootAreRefused) {
  TempRoot outside, linked, root;  // the last one made is the root
  ASSERT_EQ(mkdir(root.path("c/sub").c_str(), 0777), 0);
  const struct {
    const char* link;
    std::string target;
  } links[] = {{"c/in", "sub"},           {"c/inabs", root.path("c/sub")}, {"c/out", outside.dir()},
               {"c/up", "../.."},         {"c/dangling", outside.path("none")}, {"c/loop", "loop"},
               {"c/sub/back", "../out"}};
  for (const auto& l : links) ASSERT_EQ(symlink(l.target.c_str(), root.path(l.link).c_str()), 0) << l.link;
  const std::string out = "it leads out of the sandbox through a symbolic link";
  const struct {
    const char* name;
    std::string host;
    std::string why;
  } cases[] = {
      {"C:\\in\\x", root.path("c/in/x"), ""},
      {"C:\\inabs\\x\\y", root.path("c/inabs/x/y"), ""},
      {"C:\\out\\..\\sub", root.path("c/sub"), ""},  // ".." goes by name, before any link
      {"C:\\out", "", out},
      {"C:\\out\\x", "", out},
      {"C:\\up\\x", "", out},
      {"C:\\dangling", "", out},
      {"C:\\loop\\x", "", "its symbolic links lead round in a loop"},
      {"C:\\sub\\back\\x", "", out},
      {"", "", "the name is empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lumoWin32Path(c.name), c.host) << c.name;
    EXPECT_EQ(lumoWin32PathRefusal(c.name), c.why) << c.name;
  }
  EXPECT_EQ(lumoWin32PathForWriting("f:\\out\\..\\x"), root.path("f/x"));
  struct stat st;
  EXPECT_EQ(stat(root.path("f").c_str(), &st), 0) << "the drive folder of a file about to be written";
  EXPECT_EQ(lumoWin32PathForWriting("\\\\srv\\shr\\x"), root.path("unc/srv/shr/x"));
  EXPECT_NE(stat(root.path("unc").c_str(), &st), 0) << "shares are not made";
  // The root itself may be reached through a link.
  ASSERT_EQ(symlink(root.dir().c_str(), linked.path("r").c_str()), 0);
  setenv("LUMO_WIN32_ROOT", linked.path("r").c_str(), 1);
  EXPECT_EQ(lumoWin32Path("C:\\in\\x"), linked.path("r/c/in/x"));
  EXPECT_EQ(lumoWin32Path("C:\\out\\x"), "");
}

// In a folder of the sandbox that all may write and that has the sticky bit, another user's
// link is not followed, though it stays under the root: the name is refused and says why. One's
// own link there, and the folder owner's, are followed.
TEST(Win32Paths, AnotherUsersLinkInAFolderOpenToAllIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links to other users";
  TempRoot root;
  ASSERT_EQ(mkdir(root.path("c/shared").c_str(), 0700), 0);
  ASSERT_EQ(chmod(root.path("c/shared").c_str(), 01777), 0);
  ASSERT_EQ(mkdir(root.path("c/data").c_str(), 0700), 0);
  const struct {
    const char* link;
    uid_t owner;
  } links[] = {{"c/shared/theirs", 65534}, {"c/shared/own", geteuid()}};
  for (const auto& l : links) {
    ASSERT_EQ(symlink("../data", root.path(l.link).c_str()), 0);
    ASSERT_EQ(lchown(root.path(l.link).c_str(), l.owner, l.owner), 0);
  }
  EXPECT_EQ(lumoWin32Path("C:\\shared\\theirs\\x"), "");
  EXPECT_EQ(lumoWin32PathForWriting("C:\\shared\\theirs\\x"), "");
  EXPECT_EQ(lumoWin32PathRefusal("C:\\shared\\theirs\\x"),
            "a symbolic link on its way is another user's, in a folder open to all");
  EXPECT_EQ(lumoWin32Path("C:\\shared\\own\\x"), root.path("c/shared/own/x"));
}

// File names are host paths: colons, backslashes and drive-like names are ordinary
// characters of a name, and nothing lands under the drive root.
TEST(Win32Paths, FileCallsTakeHostPathsAsTheyAre) {
  TempRoot root;
  TempRoot cwdRoot;  // the drive root must stay empty
  const std::string dir = root.path("work");
  mkdir(dir.c_str(), 0777);
  for (const char* leaf : {"x:colon.obj", "back\\slash.obj", "c:"}) {
    SCOPED_TRACE(leaf);
    const std::string name = dir + "/" + leaf;
    HANDLE h = openFile(name, GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    struct stat st;
    EXPECT_EQ(stat(name.c_str(), &st), 0) << "created under its own name";
    WIN32_FIND_DATAA data;
    HANDLE f = FindFirstFileA(name.c_str(), &data);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, leaf);
    FindClose(f);
    EXPECT_TRUE(DeleteFileA(name.c_str()));
  }
  // A relative drive-like name stays relative to the current folder.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  HANDLE h = openFile("x:out.lmmesh", GENERIC_WRITE, 0, CREATE_NEW);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(chdir(cwd), 0);
  struct stat st;
  EXPECT_EQ(stat((dir + "/x:out.lmmesh").c_str(), &st), 0);
  EXPECT_NE(stat(cwdRoot.path("x").c_str(), &st), 0);
}

// Only files open: a FIFO, a folder or a device is refused at once, for reading and for writing,
// and named; an open never waits for the other end of a FIFO (here none would ever come).
TEST(Win32Files, WhatIsNotAFileIsRefusedAtOnceAndNamed) {
  TempRoot root;
  const std::string fifo = root.path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(symlink("pipe", root.path("to-pipe").c_str()), 0);
  const struct {
    std::string name;
    const char* why;
  } cases[] = {{fifo, "it is a FIFO"}, {root.path("to-pipe"), "it is a FIFO"}, {root.dir(), "it is a folder"},
               {"/dev/null", "it is a device"}};
  for (const auto& c : cases)
    for (DWORD access : {GENERIC_READ, GENERIC_READ | GENERIC_WRITE})
      for (DWORD creation : {DWORD(OPEN_EXISTING), DWORD(OPEN_ALWAYS)}) {
        if (access == GENERIC_READ && creation == OPEN_ALWAYS) continue;
        if (c.name == "/dev/null" && access != GENERIC_READ) continue;  // never written, not even by a fault
        SCOPED_TRACE(c.name + (access & GENERIC_WRITE ? ", for writing" : ", for reading"));
        HANDLE h = openFile(c.name, access, FILE_SHARE_READ, creation);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        EXPECT_EQ(lumoLastFileRefusal(), c.why);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      }
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(Win32Files, SimulatedFullDisk) {
  TempRoot root;
  HANDLE h = openFile(root.path("f.bin"), GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  lumoSetDiskSpace(6);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "0123", 4, &n, nullptr));
  EXPECT_FALSE(WriteFile(h, "4567", 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(n, 2u);
  lumoSetDiskSpace(-1);
  EXPECT_TRUE(WriteFile(h, "89", 2, &n, nullptr));
  CloseHandle(h);
  EXPECT_EQ(TempRoot::readFile(root.path("f.bin")), "01234589") << "what fits is written";
}

// Without LUMO_WIN32_ROOT the root is under the home folder, else in the temporary folder
// (TMPDIR when it is an absolute path).
TEST(Win32Paths, DefaultRootIsUnderHomeElseInTheTemporaryFolder) {
  DefaultRootEnvironment env;
  EXPECT_EQ(lumoWin32Root(), env.temp() + "/lumo-win32");
  setenv("TMPDIR", (env.temp() + "//").c_str(), 1);
  EXPECT_EQ(lumoWin32Root(), env.temp() + "/lumo-win32");
  for (const char* other : {"relative", ""}) {
    setenv("TMPDIR", other, 1);
    EXPECT_EQ(lumoWin32Root(), "/tmp/lumo-win32") << other;
  }
  unsetenv("TMPDIR");
  EXPECT_EQ(lumoWin32Root(), "/tmp/lumo-win32");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(lumoWin32Root(), "/home/someone/.lumo-win32");
  setenv("LUMO_WIN32_ROOT", "/chosen", 1);
  EXPECT_EQ(lumoWin32Root(), "/chosen");
}

// A default root is its user's own: made owner-only where it is missing; a folder found there
// that anyone else may write in, or could put in its place, is refused with a message that
// names it and says to set LUMO_WIN32_ROOT, and every name under it with it (nothing is made in
// it). The same folder named by LUMO_WIN32_ROOT is taken as the user chose it.
TEST(Win32Paths, DefaultRootIsItsUsersOwn) {
  DefaultRootEnvironment env;
  const std::string root = env.root(), advice = "; set LUMO_WIN32_ROOT to a folder of your own";
  struct stat st;
  EXPECT_EQ(lumoWin32RootRefusal(), "");
  EXPECT_EQ(lumoWin32Path("c:/x"), root + "/c/x");
  EXPECT_NE(lstat(root.c_str(), &st), 0) << "a mapping creates nothing";
  EXPECT_EQ(lumoWin32PathForWriting("c:/x"), root + "/c/x");
  ASSERT_EQ(lstat(root.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);

  const std::string mine = env.temp() + "/mine";
  ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
  const gid_t shared = groupWithOthers();
  const struct {
    const char* what;
    std::function<bool()> make;
    std::string says;
  } cases[] = {
      {"open to all", [&] { return mkdir(root.c_str(), 0700) == 0 && chmod(root.c_str(), 0777) == 0; },
       "the sandbox folder " + root + " may be written by other users" + advice},
      {"open to a group with other members",
       [&] {
         return mkdir(root.c_str(), 0700) == 0 && chown(root.c_str(), uid_t(-1), shared) == 0 &&
                chmod(root.c_str(), 0770) == 0;
       },
       "the sandbox folder " + root + " may be written by other users" + advice},
      {"a link to a folder of the user's", [&] { return symlink(mine.c_str(), root.c_str()) == 0; },
       "the sandbox folder " + root + " is a symbolic link" + advice},
      {"a file", [&] { return close(open(root.c_str(), O_WRONLY | O_CREAT, 0600)) == 0; },
       "the sandbox folder " + root + " is not a folder" + advice},
      {"in a folder open to all that is not sticky",
       [&] { return mkdir(root.c_str(), 0700) == 0 && chmod(env.temp().c_str(), 0777) == 0; },
       "the folder " + env.temp() + " that holds the sandbox folder " + root +
           " may be written by other users, who could put theirs in its place" + advice},
      {"another user's",
       [&] { return mkdir(root.c_str(), 0755) == 0 && (geteuid() != 0 || chown(root.c_str(), 65534, 65534) == 0); },
       "the sandbox folder " + root + " belongs to another user" + advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "another user's" && geteuid() != 0) {
      std::printf("not root: no folder of another user can be made here\n");
      continue;
    }
    if (std::string(c.what) == "open to a group with other members" && shared == gid_t(-1)) {
      std::printf("no group with another member that this user may give a folder to\n");
      continue;
    }
    ASSERT_TRUE(c.make());
    EXPECT_EQ(lumoWin32RootRefusal(), c.says);
    EXPECT_EQ(lumoWin32Path("c:/x"), "");
    EXPECT_EQ(lumoWin32PathRefusal("c:/x"), c.says);
    EXPECT_EQ(lumoWin32PathForWriting("c:/x"), "");
    std::string why;
    EXPECT_FALSE(lumoWin32MakeRoot(&why));
    EXPECT_EQ(why, c.says);
    EXPECT_NE(stat((root + "/c").c_str(), &st), 0) << "nothing is made in it";
    EXPECT_NE(stat((mine + "/c").c_str(), &st), 0) << "nothing is made in it";
    setenv("LUMO_WIN32_ROOT", root.c_str(), 1);
    EXPECT_EQ(lumoWin32RootRefusal(), "");
    EXPECT_EQ(lumoWin32Path("c:/x"), root + "/c/x");
    unsetenv("LUMO_WIN32_ROOT");
    ASSERT_EQ(chmod(env.temp().c_str(), 01777), 0);
    ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
  }

  // A folder of another user's on the way: the one that holds the sandbox (they could put theirs
  // in its place), or one further up (they could move the folders below it): every folder up to /
  // is judged.
  if (geteuid() == 0) {
    const std::string others = env.temp() + "/others", x = env.temp() + "/x", home = x + "/home";
    ASSERT_EQ(mkdir(others.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(x.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(x.c_str(), 65534, 65534), 0);
    const struct {
      const char* variable;
      std::string value, theirs, where, sandbox;
    } ways[] = {
        {"TMPDIR", others, others, " that holds", others + "/lumo-win32"},
        {"HOME", home, x, " on the way to", home + "/.lumo-win32"},
    };
    for (const auto& w : ways) {
      SCOPED_TRACE(w.variable);
      setenv(w.variable, w.value.c_str(), 1);
      EXPECT_EQ(lumoWin32PathRefusal("c:/x"), "the folder " + w.theirs + w.where + " the sandbox folder " + w.sandbox +
                                                  " belongs to another user, who could put theirs in its place" +
                                                  advice);
      EXPECT_EQ(lumoWin32PathForWriting("c:/x"), "");
      EXPECT_NE(lstat(w.sandbox.c_str(), &st), 0);
    }
    unsetenv("HOME");
    setenv("TMPDIR", env.temp().c_str(), 1);
  }

  // Under the home folder alike: a folder there that others may write in is refused.
  const std::string home = env.temp() + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home + "/.lumo-win32").c_str(), 0777), 0);
  ASSERT_EQ(chmod((home + "/.lumo-win32").c_str(), 0777), 0);
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(lumoWin32Path("c:/x"), "");
  EXPECT_EQ(lumoWin32PathRefusal("c:/x"), "the sandbox folder " + home + "/.lumo-win32 may be written by other users" +
                                             advice);
  ASSERT_EQ(chmod((home + "/.lumo-win32").c_str(), 0755), 0);
  EXPECT_EQ(lumoWin32Path("c:/x"), home + "/.lumo-win32/c/x");

  // Made by an earlier version under the creation mask 002 that Debian gives users with a group
  // of their own: open to its group, and that group the user's alone. Another group's members
  // could write in it.
  const gid_t own = getegid();
  if (groupMembers(own) == std::vector<uid_t>{geteuid()}) {
    ASSERT_EQ(chown((home + "/.lumo-win32").c_str(), uid_t(-1), own), 0);
    ASSERT_EQ(chmod((home + "/.lumo-win32").c_str(), 0775), 0);
    EXPECT_EQ(lumoWin32RootRefusal(), "");
    EXPECT_EQ(lumoWin32Path("c:/x"), home + "/.lumo-win32/c/x");
  } else {
    std::printf("this user's group is not theirs alone\n");
  }
  if (shared != gid_t(-1)) {
    ASSERT_EQ(chown((home + "/.lumo-win32").c_str(), uid_t(-1), shared), 0);
    ASSERT_EQ(chmod((home + "/.lumo-win32").c_str(), 0775), 0);
    EXPECT_EQ(lumoWin32PathRefusal("c:/x"), "the sandbox folder " + home + "/.lumo-win32 may be written by other users" +
                                               advice);
  }
}

// A symbolic link on the way to the default sandbox that another user put in a folder open to all
// is not followed, as the kernel would not follow it: the sandbox is refused, saying so, and
// nothing is made where the link leads.
TEST(Win32Paths, AnotherUsersLinkOnTheWayToTheDefaultRootRefusesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  DefaultRootEnvironment env;
  const std::string real = env.temp() + "/real", link = env.temp() + "/theirs";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  setenv("TMPDIR", link.c_str(), 1);
  const std::string says = "the folder " + env.temp() + " on the way to the sandbox folder " + link +
                           "/lumo-win32 holds another user's symbolic link, which is not followed in a folder open to "
                           "all; set LUMO_WIN32_ROOT to a folder of your own";
  EXPECT_EQ(lumoWin32RootRefusal(), says);
  EXPECT_EQ(lumoWin32PathForWriting("c:/x"), "");
  std::string why;
  EXPECT_FALSE(lumoWin32MakeRoot(&why));
  EXPECT_EQ(why, says);
  EXPECT_LT(lumoWin32RootFolder(&why), 0);
  struct stat st;
  EXPECT_NE(lstat((real + "/lumo-win32").c_str(), &st), 0) << "nothing is made where it leads";
  setenv("TMPDIR", env.temp().c_str(), 1);
}

// The sandbox's descriptor handed out stays open while the process runs: another thread may be
// using it when the root named changes. Under one name the sandbox is opened once.
TEST(Win32Paths, TheRootHandedOutStaysOpenWhenTheRootNamedChanges) {
  TempRoot first;
  std::string why;
  const int fd = lumoWin32RootFolder(&why);
  ASSERT_GE(fd, 0) << why;
  struct stat was;
  ASSERT_EQ(fstat(fd, &was), 0);
  EXPECT_EQ(lumoWin32RootFolder(&why), fd) << "opened once";
  for (int round = 0; round < 2; ++round) {
    {
      TempRoot second;
      EXPECT_GE(lumoWin32RootFolder(&why), 0);
      struct stat now;
      ASSERT_EQ(fstat(fd, &now), 0) << "the descriptor handed out was closed";
      EXPECT_TRUE(now.st_dev == was.st_dev && now.st_ino == was.st_ino) << "it names another folder now";
    }
    EXPECT_GE(lumoWin32RootFolder(&why), 0);
  }
}

// A folder that its group may write is the user's own where that group's only member is the
// user (the primary group of no other account, listing no one else); the sandbox folder itself
// must be the user's and open to no one else, the folders on the way to it may be root's and, with
// the sticky bit, open to others.
TEST(Win32Paths, AFolderItsGroupMayWriteIsTheUsersOwnWhereTheGroupIsTheirsAlone) {
  const uid_t me = 1000, other = 1001;
  const struct {
    uid_t owner;
    std::vector<uid_t> members;  // of the folder's group
    unsigned mode;
    bool sandbox;
    FileProblem expected;
  } cases[] = {
      {me, {me}, 0700, true, kFileOk},
      {me, {me}, 0775, true, kFileOk},
      {me, {me}, 0770, false, kFileOk},
      {me, {}, 0775, true, kFileWritableByOthers},
      {me, {me, other}, 0775, true, kFileWritableByOthers},
      {me, {other}, 0775, true, kFileWritableByOthers},
      {me, {me, uid_t(-1)}, 0770, false, kFileWritableByOthers},
      {me, {me, other}, 0755, true, kFileOk},
      {me, {me}, 0777, true, kFileWritableByOthers},
      {me, {me}, 01777, true, kFileWritableByOthers},
      {0, {0}, 01777, false, kFileOk},
      {0, {0, other}, 01775, false, kFileOk},
      {0, {0, other}, 0775, false, kFileWritableByOthers},
      {0, {me}, 0775, false, kFileOk},
      {0, {0}, 0755, true, kFileOwnedByOther},
      {other, {me}, 0755, false, kFileOwnedByOther},
      {other, {me}, 0700, true, kFileOwnedByOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "owner " << c.owner << ", " << c.members.size() << " members, mode 0"
                                    << std::oct << c.mode << (c.sandbox ? ", the sandbox" : ", on the way"));
    struct stat st = {};
    st.st_uid = c.owner;
    st.st_gid = 4242;
    st.st_mode = S_IFDIR | c.mode;
    EXPECT_EQ(judgeWriters(-1, st, c.sandbox ? JudgedAs::kOwnFolder : JudgedAs::kFolder, me, &c.members).problem,
              c.expected);
  }
}

// Every creation disposition against an existing and a missing file.
TEST(Win32Files, CreationDispositions) {
  struct Case {
    DWORD creation;
    bool exists;
    bool opens;
    DWORD error;       // GetLastError after the call
    int64_t sizeAfter;  // -1: no file afterwards
  };
  const Case cases[] = {
      {CREATE_NEW, false, true, NO_ERROR, 0},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, 5},
      {CREATE_ALWAYS, false, true, NO_ERROR, 0},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 0},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, -1},
      {OPEN_EXISTING, true, true, NO_ERROR, 5},
      {OPEN_ALWAYS, false, true, NO_ERROR, 0},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 5},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, -1},
      {TRUNCATE_EXISTING, true, true, NO_ERROR, 0},
  };
  for (const Case& c : cases) {
    TempRoot root;
    std::string name = root.path("f.bin");
    if (c.exists) TempRoot::writeFile(name, "hello");
    SetLastError(12345);
    HANDLE h = openFile(name, GENERIC_READ | GENERIC_WRITE, 0, c.creation);
    SCOPED_TRACE(testing::Message() << "creation " << c.creation << " exists " << c.exists);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    struct stat st;
    int64_t size = stat(name.c_str(), &st) == 0 ? st.st_size : -1;
    EXPECT_EQ(size, c.sizeAfter);
  }
}

TEST(Win32Files, ErrorNumbers) {
  TempRoot root;
  mkdir(root.path("sub").c_str(), 0777);
  struct Case {
    std::string name;
    DWORD access;
    DWORD creation;
    DWORD error;
  };
  const std::vector<Case> cases = {
      {root.path("missing.txt"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {root.path("nodir/missing.txt"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {root.path("nodir/new.txt"), GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {root.path("sub"), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {root.path(std::string(LUMO_MAX_HOST_PATH, 'n')), GENERIC_WRITE, CREATE_ALWAYS,
       ERROR_FILENAME_EXCED_RANGE},
      {root.path(std::string(256, 'n')), GENERIC_WRITE, CREATE_ALWAYS, ERROR_FILENAME_EXCED_RANGE},
      {"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {root.path("x"), GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(openFile(c.name, c.access, 0, c.creation), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Names far beyond Windows' 259 characters open, up to the host's limit for a path.
  std::string name = root.dir();
  while (name.size() + 201 < LUMO_MAX_HOST_PATH) {
    name += "/" + std::string(200, 'd');
    mkdir(name.c_str(), 0777);
  }
  name += "/" + std::string(LUMO_MAX_HOST_PATH - name.size() - 1, 'n');
  ASSERT_EQ(name.size(), size_t(LUMO_MAX_HOST_PATH));
  HANDLE h = openFile(name, GENERIC_WRITE, 0, CREATE_ALWAYS);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST(Win32Files, AccessIsChecked) {
  TempRoot root;
  std::string name = root.path("a.txt");
  TempRoot::writeFile(name, "abc");
  HANDLE r = openFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(r));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE w = openFile(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  char c;
  EXPECT_FALSE(ReadFile(w, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(r);
  CloseHandle(w);
  EXPECT_EQ(TempRoot::readFile(name), "abc");
}

TEST(Win32Files, ShareModesBetweenHandlesOfTheProcess) {
  TempRoot root;
  std::string name = root.path("s.txt");
  TempRoot::writeFile(name, "keep me");
  // Held for reading and writing, shared for reading only.
  HANDLE held = openFile(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  struct Case {
    DWORD access, share, creation;
    bool opens;
  };
  const Case cases[] = {
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, false},
      {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false},  // must share the holder's write
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, true},
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS, false},
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, TRUNCATE_EXISTING, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.access << " " << c.share << " " << c.creation);
    HANDLE h = openFile(name, c.access, c.share, c.creation);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
    else
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(TempRoot::readFile(name), "keep me") << "a refused open must not empty the file";
  EXPECT_FALSE(DeleteFileA(name.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(held);
  HANDLE h = openFile(name, GENERIC_WRITE, 0, CREATE_ALWAYS);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << "free again once closed";
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileA(name.c_str()));
}

// A descriptor the caller opened becomes a handle: its writes go to that file, its sharing is
// enforced both ways, and closing the handle closes the descriptor. Refused, the descriptor
// stays the caller's.
TEST(Win32Files, AdoptedDescriptor) {
  TempRoot root;
  const std::string name = root.path("a.txt");
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  HANDLE h = lumoAdoptFileDescriptor(fd, GENERIC_WRITE, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(h, "made", 4, &done, nullptr));
  EXPECT_EQ(openFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  const int again = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  EXPECT_EQ(lumoAdoptFileDescriptor(again, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(close(again), 0);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_NE(fcntl(fd, F_GETFD), 0) << "closed with the handle";
  EXPECT_EQ(TempRoot::readFile(name), "made");
  const int folder = open(root.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(lumoAdoptFileDescriptor(folder, GENERIC_READ, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(close(folder), 0);
  EXPECT_EQ(lumoAdoptFileDescriptor(-1, GENERIC_READ, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Win32Files, ReadWriteSeekAndSize64) {
  TempRoot root;
  HANDLE h = openFile(root.path("big.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  // Past 4 GiB: the high word carries the rest of the position.
  LONG high = 1;
  DWORD low = SetFilePointer(h, 16, &high, FILE_BEGIN);
  EXPECT_EQ(low, 16u);
  EXPECT_EQ(high, 1);
  EXPECT_TRUE(WriteFile(h, "Z", 1, &n, nullptr));
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 17u);
  EXPECT_EQ(sizeHigh, 1u);
  LARGE_INTEGER size;
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, (1ll << 32) + 17);
  // Relative moves and the end.
  LARGE_INTEGER d, pos;
  d.QuadPart = -1;
  EXPECT_TRUE(SetFilePointerEx(h, d, &pos, FILE_END));
  EXPECT_EQ(pos.QuadPart, (1ll << 32) + 16);
  char c = 0;
  EXPECT_TRUE(ReadFile(h, &c, 1, &n, nullptr));
  EXPECT_EQ(c, 'Z');
  // Reading at the end succeeds with nothing read.
  EXPECT_TRUE(ReadFile(h, &c, 1, &n, nullptr));
  EXPECT_EQ(n, 0u);
  // Before the start is refused and the position stays.
  d.QuadPart = -100;
  EXPECT_FALSE(SetFilePointerEx(h, d, &pos, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // Without a high word a position past 4 GiB is refused and the pointer stays.
  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 2u);
  // Cut back to 4 bytes at the current position.
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 4u);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  EXPECT_EQ(readAll(h), "0123");
  EXPECT_TRUE(CloseHandle(h));
}

// Where the file system refuses every truncation (FAT through FUSE answers EPERM where the size is
// the file's own, other file systems EPERM or ENOSYS), SetEndOfFile succeeds only where the file
// already ends at the position: a refused cut to another size, shorter or longer, fails and says
// why, and the file keeps its size.
TEST(Win32Files, SetEndOfFileWhereTruncationsAreRefused) {
  TempRoot root;
  const std::string name = root.path("a.bin");
  const struct {
    int refusal;     // what ftruncate answers
    LONG position;   // where the end is set, in a file of 10 bytes
    BOOL done;
    DWORD error;     // GetLastError where it failed
  } cases[] = {
      {EPERM, 10, TRUE, 0},  {EPERM, 4, FALSE, ERROR_ACCESS_DENIED},   {EPERM, 16, FALSE, ERROR_ACCESS_DENIED},
      {ENOSYS, 10, TRUE, 0}, {ENOSYS, 4, FALSE, ERROR_NOT_SUPPORTED}, {ENOSYS, 0, FALSE, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strerror(c.refusal)) + ", the end set at " + std::to_string(c.position));
    TempRoot::writeFile(name, "0123456789");
    HANDLE h = openFile(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(SetFilePointer(h, c.position, nullptr, FILE_BEGIN), static_cast<DWORD>(c.position));
    // The child says what SetEndOfFile answered, the error and the size the file then has.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      close(ends[0]);
      failSystemCallsOrExit({SYS_ftruncate}, c.refusal);
      SetLastError(0);
      const BOOL done = SetEndOfFile(h);
      const DWORD error = done ? 0 : GetLastError();
      const std::string said = std::to_string(done) + " " + std::to_string(error) + " " +
                               std::to_string(GetFileSize(h, nullptr));
      _exit(write(ends[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    close(ends[1]);
    std::string said;
    readToEnd(ends[0], &said);
    close(ends[0]);
    int status = 0;
    ASSERT_TRUE(endedWithin(child, &status));
    CloseHandle(h);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoSeccompFilters) GTEST_SKIP() << "this kernel cannot make ftruncate fail (no seccomp filters)";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(said, std::to_string(c.done) + " " + std::to_string(c.error) + " 10");
    EXPECT_EQ(TempRoot::readFile(name), "0123456789");
  }
}

TEST(Win32Files, StaleAndForeignHandles) {
  TempRoot root;
  HANDLE h = openFile(root.path("h"), GENERIC_WRITE, 0, CREATE_ALWAYS);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DWORD n;
  EXPECT_FALSE(WriteFile(nullptr, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Win32Find, PatternsSizesAndEnd) {
  TempRoot root;
  TempRoot::writeFile(root.path("a.lmimg"), std::string(3, 'x'));
  TempRoot::writeFile(root.path("B.LMIMG"), std::string(7, 'x'));
  TempRoot::writeFile(root.path("c.txt"), "");
  WIN32_FIND_DATAA data;
  HANDLE f = FindFirstFileA(root.path("*.lmimg").c_str(), &data);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  std::vector<std::string> names{data.cFileName};
  uint64_t total = data.nFileSizeLow;
  while (FindNextFileA(f, &data)) {
    names.push_back(data.cFileName);
    total += data.nFileSizeLow;
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(f));
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(total, 10u);
  EXPECT_FALSE(CloseHandle(f)) << "a closed search handle is gone";

  f = FindFirstFileA(root.path("c.txt").c_str(), &data);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "c.txt");
  EXPECT_EQ(data.nFileSizeLow, 0u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  FindClose(f);

  EXPECT_EQ(FindFirstFileA(root.path("none.*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileA(root.path("nodir/x").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Win32Errors, ErrnoMapping) {
  const std::pair<int, DWORD> cases[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {EBADF, 6}, {ENOSPC, 112},
      {ENAMETOOLONG, 206}, {EEXIST, 80}, {EROFS, 19}, {EMFILE, 4}, {ELOOP, 1921}, {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(lumoErrnoToWin32(c.first), c.second) << c.first;
}

TEST(Win32System, ProcessorCountAndDebugSink) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_GT(info.dwPageSize, 0u);

  std::string captured;
  lumoSetDebugSink([](const char* t, void* u) { *static_cast<std::string*>(u) += t; }, &captured);
  OutputDebugStringA("one ");
  OutputDebugStringA("two\n");
  OutputDebugStringA(nullptr);
  LumoDebugSink previous = nullptr;
  lumoSetDebugSink(nullptr, nullptr, &previous);
  OutputDebugStringA("not captured");
  EXPECT_EQ(captured, "one two\n");
  EXPECT_NE(previous, nullptr);
}

}  // namespace
