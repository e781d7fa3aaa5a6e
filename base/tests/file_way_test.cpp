#include "base/file_way.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "base/file_replace.h"
#include "base/tests/access_acl.h"
#include "base/tests/arranged_names.h"
#include "base/tests/call_hooks.h"
#include "base/tests/failing_calls.h"
#include "base/tests/folder_entries.h"
#include "base/tests/ordinary_user.h"
#include "base/tests/process_reads.h"
#include "base/tests/test_accounts.h"

namespace {

// A fresh temporary folder (no sandbox: nothing is pinned under it), removed afterwards.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/lumo-way-XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    EXPECT_FALSE(dir_.empty());
    chmod(dir_.c_str(), 0755);
  }
  ~Scratch() {
    fileWayWalked = nullptr;
    if (!dir_.empty() && std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) ADD_FAILURE() << dir_;
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text read through a way, or what stopped it.
std::string readThrough(const std::string& name, FileUse use = FileUse::kRead) {
  FileWay way;
  if (!way.walk(name, use)) return "refused: " + way.why();
  const int fd = way.openToRead();
  if (fd < 0) return "refused: " + way.why();
  std::string text;
  readFdToEnd(fd, &text);
  close(fd);
  return text;
}

}  // namespace

// A walk reaches the folder of the last part, links followed as the kernel follows them (the
// last part too, unless it is to be kept); a missing folder on the way is an error that names it,
// and so is a file where a folder must be; a missing last part is a file to be made.
TEST(FileWay, WalksToTheFolderOfTheLastPartAndNamesWhatStopsIt) {
  Scratch s;
  ASSERT_EQ(mkdir(s.path("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(s.path("a/b").c_str(), 0755), 0);
  write(s.path("a/b/f"), "file");
  ASSERT_EQ(symlink("a/b", s.path("rel").c_str()), 0);
  ASSERT_EQ(symlink(s.path("a").c_str(), s.path("abs").c_str()), 0);
  ASSERT_EQ(symlink("b/f", s.path("a/to-f").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", s.path("a/dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop2", s.path("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", s.path("loop2").c_str()), 0);
  const struct {
    std::string name;
    unsigned flags;
    bool reached;
    std::string folder, leaf;  // where it led
    bool exists;
    std::string why;  // when not reached
  } cases[] = {
      {s.path("a/b/f"), 0, true, s.path("a/b"), "f", true, ""},
      {s.path("rel/f"), 0, true, s.path("a/b"), "f", true, ""},
      {s.path("abs/b/../b/f"), 0, true, s.path("a/b"), "f", true, ""},
      {s.path("a/to-f"), 0, true, s.path("a/b"), "f", true, ""},
      {s.path("a/to-f"), FileWay::kKeepLink, true, s.path("a"), "to-f", true, ""},
      {s.path("a/dangling"), 0, true, s.path("a"), "nowhere", false, ""},
      {s.path("a/new"), 0, true, s.path("a"), "new", false, ""},
      {s.path("a/b/"), 0, true, s.path("a/b"), ".", true, ""},
      {s.path("a/missing/new"), 0, false, "", "", false, "the folder " + s.path("a/missing") + " does not exist"},
      {s.path("rel/missing/deeper/new"), 0, false, "", "", false,
       "the folder " + s.path("a/b/missing") + " does not exist"},
      {s.path("a/b/f/x"), 0, false, "", "", false, s.path("a/b/f") + " is not a folder"},
      {s.path("loop1"), 0, false, "", "", false, "its symbolic links lead round in a loop"},
      {"", 0, false, "", "", false, "the name is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.flags ? " (link kept)" : ""));
    FileWay way;
    EXPECT_EQ(way.walk(c.name, FileUse::kWrite, c.flags), c.reached);
    EXPECT_EQ(way.why(), c.why);
    if (!c.reached || !way.ok()) continue;
    struct stat real, reached;
    ASSERT_EQ(stat(c.folder.c_str(), &real), 0);
    ASSERT_EQ(fstat(way.folder(), &reached), 0);
    EXPECT_TRUE(real.st_dev == reached.st_dev && real.st_ino == reached.st_ino);
    EXPECT_EQ(way.leaf(), c.leaf);
    EXPECT_EQ(way.exists(), c.exists);
    EXPECT_EQ(realPathOf(way.folder(), way.leaf(), way.path()), c.leaf == "." ? c.folder : c.folder + "/" + c.leaf);
  }
}

// Reading opens a regular file only, never waiting: a FIFO, a folder or a device is refused and
// named, unopened. So is a FIFO put in place of the file after the walk: the open in the folder
// the walk reached takes what stands there then, sees it is no file, and says so.
TEST(FileWay, ReadsOnlyFilesAndNeverWaits) {
  Scratch s;
  write(s.path("f"), "text");
  ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", s.path("to-fifo").c_str()), 0);
  EXPECT_EQ(readThrough(s.path("f")), "text");
  EXPECT_EQ(readThrough(s.path("fifo")), "refused: it is a FIFO");
  EXPECT_EQ(readThrough(s.path("to-fifo")), "refused: it is a FIFO");
  EXPECT_EQ(readThrough(s.dir()), "refused: it is a folder");
  EXPECT_EQ(readThrough("/dev/null"), "refused: it is a device");
  EXPECT_EQ(readThrough(s.path("missing")), "refused: it does not exist");
  EXPECT_EQ(readThrough(s.path("missing/f")), "refused: the folder " + s.path("missing") + " does not exist");

  write(s.path("swapped"), "file at the walk");
  const std::string swapped = s.path("swapped");
  fileWayWalked = [swapped](const std::string& name) {
    if (name != swapped) return;
    if (unlink(swapped.c_str()) != 0 || mkfifo(swapped.c_str(), 0600) != 0) ADD_FAILURE();
    fileWayWalked = nullptr;  // last: the hook goes with it
  };
  std::string why;
  EXPECT_EQ(openFileToRead(s.path("swapped"), &why), -1);
  EXPECT_EQ(why, "it is a FIFO");
  EXPECT_FALSE(fileWayWalked) << "the hook ran";
}

// Once walked, the way is the folder it reached: a folder of the name moved away and replaced by
// a link after the walk changes nothing that is made, renamed or removed through the way.
TEST(FileWay, WhatIsDoneThroughTheWayStaysInTheFolderItReached) {
  Scratch s;
  ASSERT_EQ(mkdir(s.path("out").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(s.path("elsewhere").c_str(), 0755), 0);
  FileWay way;
  ASSERT_TRUE(way.walk(s.path("out/new.bin"), FileUse::kWrite));
  ASSERT_EQ(rename(s.path("out").c_str(), s.path("moved").c_str()), 0);
  ASSERT_EQ(symlink(s.path("elsewhere").c_str(), s.path("out").c_str()), 0);
  FileBeside beside;
  const int fd = beside.create(way);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "new", 3), 3);
  close(fd);
  ASSERT_TRUE(beside.finish());
  EXPECT_EQ(read(s.path("moved/new.bin")), "new");
  EXPECT_EQ(folderEntries(s.path("elsewhere")), std::vector<std::string>{});
  EXPECT_EQ(way.remove(), 0);
  EXPECT_EQ(folderEntries(s.path("moved")), std::vector<std::string>{});
}

// Folders made on the way are made where the walk stands and walked on from there.
TEST(FileWay, MakesMissingFoldersOnTheWay) {
  Scratch s;
  FileWay way;
  ASSERT_TRUE(way.walk(s.path("x/y/z/f"), FileUse::kWrite, FileWay::kMakeFolders, 0750));
  EXPECT_EQ(way.leaf(), "f");
  EXPECT_FALSE(way.exists());
  struct stat st;
  ASSERT_EQ(stat(s.path("x/y/z").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0700, 0700u);
}

// A name under a pinned folder is walked from the descriptor it was pinned with, and may not
// lead out of it through a symbolic link (a link out and back in is fine); the folder moved away
// after it was pinned is still where such names lead.
TEST(FileWay, NamesUnderAPinnedFolderStayInIt) {
  Scratch s;
  const std::string box = s.path("box");
  ASSERT_EQ(mkdir(box.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(s.path("outside").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((box + "/in").c_str(), 0755), 0);
  write(box + "/in/f", "inside");
  write(s.path("outside/f"), "outside");
  ASSERT_EQ(symlink(s.path("outside").c_str(), (box + "/out-abs").c_str()), 0);
  ASSERT_EQ(symlink("../outside", (box + "/out-rel").c_str()), 0);
  ASSERT_EQ(symlink((box + "/in").c_str(), (box + "/back-in").c_str()), 0);
  ASSERT_EQ(symlink("../../box/in/f", (box + "/in/round").c_str()), 0);
  const int fd = open(box.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  pinFolder(box, fd);
  close(fd);
  const std::string out = "refused: it leads out of the sandbox through a symbolic link";
  EXPECT_EQ(readThrough(box + "/in/f"), "inside");
  EXPECT_EQ(readThrough(box + "/back-in/f"), "inside");
  EXPECT_EQ(readThrough(box + "/in/round"), "inside");
  EXPECT_EQ(readThrough(box + "/out-abs/f"), out);
  EXPECT_EQ(readThrough(box + "/out-rel/f"), out);
  EXPECT_EQ(readThrough(box + "/out-rel/missing/f"), out);
  // Out by the name's own "..", which no link put there, the way says so.
  EXPECT_EQ(readThrough(box + "/in/../../outside/f"), "refused: its \"..\" leads out of the sandbox");
  EXPECT_EQ(readThrough(box + "/../outside/missing/f"), "refused: its \"..\" leads out of the sandbox");
  // Moved away, the pinned folder is still the one: a new folder at its name is not.
  ASSERT_EQ(rename(box.c_str(), s.path("moved").c_str()), 0);
  ASSERT_EQ(mkdir(box.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((box + "/in").c_str(), 0755), 0);
  write(box + "/in/f", "a new folder at the name");
  EXPECT_EQ(readThrough(box + "/in/f"), "inside");
  pinFolder(box, -1);
  EXPECT_EQ(readThrough(box + "/in/f"), "a new folder at the name");
}

// In a folder open to all (1777), another user's link is not followed, for reading or writing,
// as the kernel refuses it; their file may be read, not written. A folder of theirs there is
// theirs to arrange: for writing, their links and files in it, at any depth while the way stays in
// their folders, are refused; our own files there are written. Reading keeps the kernel's rule.
TEST(FileWay, WhatAnotherUserArrangesInAFolderOpenToAll) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links, files and folders to another user";
  Scratch s;
  const std::string shared = s.path("shared"), victim = s.path("victim");
  write(victim, "root's own");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  auto theirs = [](const std::string& path) { return lchown(path.c_str(), 65534, 65534) == 0; };
  ASSERT_EQ(symlink(victim.c_str(), (shared + "/link").c_str()), 0);
  ASSERT_TRUE(theirs(shared + "/link"));
  write(shared + "/file", "their file");
  ASSERT_TRUE(theirs(shared + "/file"));
  ASSERT_EQ(mkdir((shared + "/theirs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((shared + "/theirs/deeper").c_str(), 0755), 0);
  ASSERT_TRUE(theirs(shared + "/theirs") && theirs(shared + "/theirs/deeper"));
  ASSERT_EQ(symlink(victim.c_str(), (shared + "/theirs/deeper/link").c_str()), 0);
  ASSERT_TRUE(theirs(shared + "/theirs/deeper/link"));
  write(shared + "/theirs/file", "their file");
  ASSERT_TRUE(theirs(shared + "/theirs/file"));
  write(shared + "/theirs/mine", "root's file in their folder");
  ASSERT_EQ(mkdir((shared + "/theirs/own").c_str(), 0755), 0);
  ASSERT_EQ(symlink(victim.c_str(), (shared + "/theirs/own/link").c_str()), 0);
  ASSERT_TRUE(theirs(shared + "/theirs/own/link"));
  const std::string link = "a symbolic link on its way is another user's, in a folder open to all";
  const std::string file = "it is another user's file, in a folder open to all";
  const struct {
    std::string name;
    std::string write, read;  // why each is refused, "" when it is not
  } cases[] = {
      {shared + "/link", link, link},
      {shared + "/file", file, ""},
      {shared + "/theirs/file", file, ""},
      {shared + "/theirs/deeper/link", link, ""},
      {shared + "/theirs/mine", "", ""},
      {shared + "/theirs/new", "", ""},
      // A folder of root's in theirs: the way left their folders.
      {shared + "/theirs/own/link", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileWay w, r;
    EXPECT_EQ(w.walk(c.name, FileUse::kWrite) ? "" : w.why(), c.write);
    EXPECT_EQ(r.walk(c.name, FileUse::kRead) ? "" : r.why(), c.read);
  }
  // Started from within their folder, the same holds.
  const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(here, 0);
  ASSERT_EQ(chdir((shared + "/theirs/deeper").c_str()), 0);
  FileWay w;
  const bool walked = w.walk("link", FileUse::kWrite);
  ASSERT_EQ(fchdir(here), 0);
  close(here);
  EXPECT_FALSE(walked);
  EXPECT_EQ(w.why(), link);
  EXPECT_EQ(read(victim), "root's own");
}

// The names another user arranges, over the replacement every writer makes and the open every
// reader makes: each refused with its words, nothing written where a link led, and no read that
// waits.
TEST(FileWay, ArrangedNamesRefusedByEveryWriteAndRead) {
  Scratch s;
  ArrangedNames names;
  ASSERT_TRUE(names.makeForReaders(s.dir()));
  for (const ArrangedNames::Case& c : names.readerCases()) {
    SCOPED_TRACE(c.what);
    names.arm(c);
    std::string why;
    EXPECT_EQ(openFileToRead(c.name, &why), -1);
    EXPECT_EQ(why, c.why);
    EXPECT_TRUE(names.stepped());
    names.reset();
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links and folders to another user";
  ASSERT_TRUE(names.makeForWriters(s.dir()));
  for (const ArrangedNames::Case& c : names.writerCases()) {
    SCOPED_TRACE(c.what);
    names.arm(c);
    FileReplacer f;
    const int rc = f.begin(c.name.c_str());
    EXPECT_NE(rc, 0);
    EXPECT_EQ(f.why(rc), c.why);
    EXPECT_TRUE(names.stepped());
    f.discard();
    EXPECT_TRUE(names.untouched());
    names.reset();
  }
}

// For what a later run trusts, every folder an entry is looked up in must be this user's or
// root's and written by no one else (unless sticky, or written by a group of the user's alone),
// and a file at the end this user's or root's; the folder that names the failure is named. Below a
// pinned folder the pinned folder itself is taken as it is.
TEST(FileWay, WhatALaterRunTrustsLiesInFoldersOfTheUsersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders and files to another user";
  Scratch s;
  auto folder = [&](const std::string& name, mode_t mode, uid_t owner = 0) {
    const std::string p = s.path(name);
    EXPECT_EQ(mkdir(p.c_str(), 0700), 0) << p;
    EXPECT_EQ(chown(p.c_str(), owner, owner), 0);
    EXPECT_EQ(chmod(p.c_str(), mode), 0);
    return p;
  };
  folder("open", 0777);
  folder("open/in", 0755);
  folder("sticky", 01777);
  folder("sticky/theirs", 0755, 65534);
  folder("sticky/mine", 0755);
  write(s.path("sticky/mine/record"), "mine");
  write(s.path("sticky/mine/their-record"), "theirs");
  ASSERT_EQ(chown(s.path("sticky/mine/their-record").c_str(), 65534, 65534), 0);
  folder("group", 0775);
  ASSERT_EQ(chown(s.path("group").c_str(), 0, 65534), 0);  // a group of another's ("nogroup")
  const bool nogroupHasOthers = groupMembers(65534) != std::vector<uid_t>{0};
  const struct {
    std::string name;
    std::string why;  // "" where the walk reaches its folder
  } cases[] = {
      {s.path("open/record"), "the folder " + s.path("open") + " may be written by other users"},
      {s.path("open/in/record"), "the folder " + s.path("open") + " may be written by other users"},
      {s.path("sticky/theirs/record"), "the folder " + s.path("sticky/theirs") + " belongs to another user"},
      {s.path("sticky/mine/record"), ""},
      {s.path("sticky/mine/new"), ""},
      {s.path("sticky/mine/their-record"), "it is another user's file, in a folder open to all"},
      {s.path("sticky/theirs"), ""},  // a folder at the end is the caller's to judge
      {s.path("group/record"), nogroupHasOthers ? "the folder " + s.path("group") + " may be written by other users" : ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileWay way;
    EXPECT_EQ(way.walk(c.name, FileUse::kRead, FileWay::kOwnFolders) ? "" : way.why(), c.why);
    FileWay plain;  // without the rule each is reached
    EXPECT_TRUE(plain.walk(c.name, FileUse::kRead));
  }
  // A relative name: the folders above the current one are on its way.
  const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(here, 0);
  ASSERT_EQ(chdir(s.path("open/in").c_str()), 0);
  FileWay relative;
  const bool walked = relative.walk("record", FileUse::kRead, FileWay::kOwnFolders);
  ASSERT_EQ(fchdir(here), 0);
  close(here);
  EXPECT_FALSE(walked);
  EXPECT_EQ(relative.problem(), kFileWritableByOthers);
  // A pinned folder is taken as it is; what lies below it is judged.
  const int pin = open(s.path("open").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(pin, 0);
  pinFolder(s.path("open"), pin);
  close(pin);
  FileWay below;
  EXPECT_TRUE(below.walk(s.path("open/in/record"), FileUse::kRead, FileWay::kOwnFolders)) << below.why();
  ASSERT_EQ(chmod(s.path("open/in").c_str(), 0777), 0);
  EXPECT_FALSE(below.walk(s.path("open/in/record"), FileUse::kRead, FileWay::kOwnFolders));
  EXPECT_EQ(below.why(), "the folder " + s.path("open/in") + " may be written by other users");
  pinFolder(s.path("open"), -1);
}

// The members of a group, as the test's own accounts make them: the accounts whose primary group it
// is (lumo-other's group lists no one), those its entry lists by name, and those every entry of its
// id lists. They are read from the account database once a process: a group asked again costs
// nothing, and the judge of a folder its group may write reads the same answer.
TEST(FileWay, GroupMembersAreTheAccountDatabasesOnce) {
  using namespace test_accounts;
  Scratch s;
  const uid_t me = geteuid();
  const AccountsRun run = runWithTestAccounts(s.dir(), [&] {
    auto listed = [](std::vector<uid_t> members) {
      std::sort(members.begin(), members.end());
      std::string text;
      for (uid_t u : members) text += (text.empty() ? "" : " ") + std::to_string(u);
      return text;
    };
    std::string said;
    for (gid_t g : {gid_t(kOtherUser), kMineGroup, kSharedGroup, kTwiceGroup}) {
      const std::vector<uid_t> first = groupMembers(g);
      said += std::to_string(g) + ": " + listed(first) + (groupMembers(g) == first ? "" : ", asked again: otherwise") + "\n";
    }
    // A folder its group may write, judged for the user whose group it is: theirs alone.
    struct stat st = {};
    st.st_mode = S_IFDIR | 0775;
    st.st_uid = kOtherUser;
    st.st_gid = kOtherUser;
    said += std::string("lumo-other's folder of its own group: ") +
            fileProblemText(judgeWriters(-1, st, JudgedAs::kOwnFolder, kOtherUser).problem) + "\n";
    st.st_uid = me;
    st.st_gid = kSharedGroup;
    said += std::string("this user's folder of the shared group: ") +
            fileProblemText(judgeWriters(-1, st, JudgedAs::kOwnFolder, me).problem) + "\n";
    return said;
  });
  if (run.status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here for the test's accounts";
  if (run.status == kNotSeen) GTEST_SKIP() << "the account database is not read from /etc here (nscd?)";
  ASSERT_EQ(run.status, 0);
  const std::string mine = std::to_string(me), other = std::to_string(kOtherUser);
  const std::string both = me < kOtherUser ? mine + " " + other : other + " " + mine;
  EXPECT_EQ(run.said, std::to_string(kOtherUser) + ": " + other + "\n" + std::to_string(kMineGroup) + ": " + mine +
                          "\n" + std::to_string(kSharedGroup) + ": " + both + "\n" + std::to_string(kTwiceGroup) +
                          ": " + both + "\nlumo-other's folder of its own group: no problem\n" +
                          "this user's folder of the shared group: it may be written by other users\n");
}

// The account database is read only for a folder whose group may write it where that decides the
// rule: not for a sticky one such as /tmp (unless the folder must be the user's own), nor where
// the owner or the others decide, nor where the group may not write.
TEST(FileWay, TheAccountDatabaseIsReadOnlyWhereItDecides) {
  ReadCount before, between, after;
  if (!processReads(&before)) GTEST_SKIP() << "the kernel keeps no count of reads";
  const uid_t me = geteuid();
  const struct {
    const char* what;
    uid_t owner;
    mode_t mode;
    bool strict;
    bool reads;
  } cases[] = {
      {"sticky and open to all, as /tmp", 0, 01777, false, false},
      {"sticky, its group may write", me, 01770, false, false},
      {"another user's, its group may write", me + 1, 0775, false, false},
      {"open to all, not sticky", me, 0777, false, false},
      {"its group may not write", me, 0755, false, false},
      {"its group may write", me, 0775, false, true},
      {"the user's own: its group may write, sticky or not", me, 01770, true, true},
  };
  gid_t group = 60100;  // groups no one asked of the database before
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct stat st = {};
    st.st_uid = c.owner;
    st.st_gid = group++;
    st.st_mode = S_IFDIR | c.mode;
    processReads(&before);
    processReads(&between);
    judgeWriters(-1, st, c.strict ? JudgedAs::kOwnFolder : JudgedAs::kFolder);
    processReads(&after);
    EXPECT_EQ(after.calls - between.calls > between.calls - before.calls, c.reads);
  }
}

// Others may write a folder or a program through more than its mode bits: a named user of its ACL
// with write under the mask, a named group of its ACL with write that has another member, or a
// second entry of its group's id in the group database that lists another user. Each is refused,
// as a folder on the way to a record, as the folder at the end of a way that must be the user's own
// (the sandbox) and as a program to start, and the other user (an account the test makes) may
// indeed write each. An ACL that names only the owner, that lets another user only read, whose
// mask leaves its entries no write, or that names a group of the user's alone keeps the folder
// trusted, and the other user cannot write it.
TEST(FileWay, EveryWayAnotherUserMayWriteCounts) {
  using namespace test_accounts;
  Scratch s;
  write(s.path("probe"), "");
  const std::string other = std::to_string(kOtherUser), me = std::to_string(geteuid());
  const int probe = setAccessAcl(s.path("probe"), "u::rw-,u:" + other + ":r--,g::---,m::r--,o::---");
  if (probe == ENOTSUP || probe == EOPNOTSUPP) GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
  ASSERT_EQ(probe, 0) << std::strerror(probe);
  const struct {
    const char* what;
    gid_t group;
    std::string acl;  // the whole ACL ("" for none: mode 0770)
    bool refused;
  } cases[] = {
      {"its group, the user's alone", kMineGroup, "", false},
      {"its group's id, shared by a second entry that lists another user", kTwiceGroup, "", true},
      {"an ACL entry for another user", kMineGroup, "u::rwx,u:" + other + ":rwx,g::---,m::rwx,o::---", true},
      {"an ACL entry for a group with another member", kMineGroup,
       "u::rwx,g::---,g:" + std::to_string(kSharedGroup) + ":rwx,m::rwx,o::---", true},
      {"an ACL entry for an id whose second entry lists another user", kMineGroup,
       "u::rwx,g::---,g:" + std::to_string(kTwiceGroup) + ":rwx,m::rwx,o::---", true},
      {"ACL entries for the owner only", kMineGroup, "u::rwx,u:" + me + ":rwx,g::r-x,m::rwx,o::---", false},
      {"an ACL entry that lets another user read only", kMineGroup, "u::rwx,u:" + other + ":r-x,g::---,m::r-x,o::---",
       false},
      {"another user's entry, its write masked", kMineGroup, "u::rwx,u:" + other + ":rwx,g::r-x,m::r-x,o::---", false},
      {"an ACL entry for a group of the user's alone", kMineGroup,
       "u::rwx,g::---,g:" + std::to_string(kMineGroup) + ":rwx,m::rwx,o::---", false},
  };
  std::string expected;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto& c = cases[i];
    const std::string folder = s.path("f" + std::to_string(i)), program = folder + "-program";
    ASSERT_EQ(mkdir(folder.c_str(), 0770), 0);
    write(program, "#!/bin/sh\n");
    for (const std::string& p : {folder, program}) {
      ASSERT_EQ(chown(p.c_str(), uid_t(-1), c.group), 0);
      ASSERT_EQ(chmod(p.c_str(), 0770), 0);
      if (!c.acl.empty()) {
        ASSERT_EQ(setAccessAcl(p, c.acl), 0) << c.what;
      }
    }
    const std::string open = c.refused ? "may be written by other users" : "ok";
    expected += std::string(c.what) + ": on the way " + (c.refused ? "the folder " + folder + " " + open : open) +
                ", the sandbox " + open + ", the program " + open + "; the other user writes " +
                (c.refused ? "both" : "neither") + "\n";
  }
  const AccountsRun run = runWithTestAccounts(s.dir(), [&] {
    std::string said;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      const std::string folder = s.path("f" + std::to_string(i)), program = folder + "-program";
      FileWay onTheWay;
      const bool reached = onTheWay.walk(folder + "/record", FileUse::kRead, FileWay::kOwnFolders);
      FileWay sandbox;
      const int opened =
          sandbox.walk(folder, FileUse::kRead, FileWay::kOwnFolders) ? sandbox.makeOrOpenFolder(O_PATH, 0, true) : -1;
      if (opened >= 0) close(opened);
      const int fd = ::open(program.c_str(), O_PATH | O_CLOEXEC);
      struct stat st;
      const FileProblem asProgram =
          fd >= 0 && fstat(fd, &st) == 0 ? judgeWriters(fd, st, JudgedAs::kProgram).problem : kFileSystemError;
      if (fd >= 0) close(fd);
      const bool writesFolder = otherUserManages([&] { return mkdir((folder + "/theirs").c_str(), 0755) == 0; });
      const bool writesProgram = otherUserManages([&] {
        const int w = ::open(program.c_str(), O_WRONLY | O_APPEND);
        return w >= 0 && close(w) == 0;
      });
      auto said1 = [](FileProblem p) { return p == kFileOk ? std::string("ok") : fileProblemText(p, "").substr(1); };
      const char* writes = writesFolder && writesProgram ? "both"
                           : writesFolder                 ? "the folder"
                           : writesProgram                ? "the program"
                                                          : "neither";
      said += std::string(cases[i].what) + ": on the way " + (reached ? "ok" : onTheWay.why()) + ", the sandbox " +
              (opened >= 0 ? "ok" : said1(sandbox.problem())) + ", the program " + said1(asProgram) +
              "; the other user writes " + writes + "\n";
    }
    return said;
  });
  if (run.status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here for the test's accounts";
  if (run.status == kNotSeen) GTEST_SKIP() << "the account database is not read from /etc here (nscd?)";
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.said, expected);
}

// Another user's folder in a folder open to all is theirs to arrange however deep below it a walk
// for writing starts: their link there is refused, from the folder that holds it.
TEST(FileWay, TheirFoldersAreTheirsHoweverDeepTheWalkStarts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders and links to another user";
  Scratch s;
  const std::string shared = s.path("shared"), victim = s.path("victim");
  write(victim, "root's own");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  Fd at(open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(at.get(), 0);
  for (int level = 0; level < 1500; ++level) {
    ASSERT_EQ(mkdirat(at.get(), "d", 0755), 0) << level;
    ASSERT_EQ(fchownat(at.get(), "d", 65534, 65534, 0), 0);
    at.reset(openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(at.get(), 0);
  }
  ASSERT_EQ(symlinkat(victim.c_str(), at.get(), "link"), 0);
  ASSERT_EQ(fchownat(at.get(), "link", 65534, 65534, AT_SYMLINK_NOFOLLOW), 0);
  FileWay way;
  EXPECT_FALSE(way.walk(at.get(), "link", FileUse::kWrite));
  EXPECT_EQ(way.problem(), kFileOthersLink);
  EXPECT_TRUE(way.walk(at.get(), "link", FileUse::kRead)) << "reading keeps the kernel's rule alone";
  EXPECT_EQ(read(victim), "root's own");
}

// A process's own descriptors named through /proc/self/fd (so /dev/stdin, /dev/fd/N) are what
// the kernel resolves them to: a pipe is named as one, never opened, for reading or writing; a
// file open there is the file.
TEST(FileWay, AProcesssOwnDescriptorsAreWhatTheyHold) {
  Scratch s;
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  Fd in(ends[0]), out(ends[1]);
  write(s.path("file"), "in a file");
  Fd file(open(s.path("file").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(file.get(), 0);
  ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0600), 0);
  const std::string fd = "/proc/self/fd/";
  EXPECT_EQ(readThrough(fd + std::to_string(in.get())), "refused: it is a pipe");
  EXPECT_EQ(readThrough("/dev/fd/" + std::to_string(in.get())), "refused: it is a pipe");
  EXPECT_EQ(readThrough(fd + std::to_string(file.get())), "in a file");
  EXPECT_EQ(readThrough(s.path("fifo")), "refused: it is a FIFO");
  FileWay w;
  ASSERT_TRUE(w.walk(fd + std::to_string(out.get()), FileUse::kWrite)) << w.why();
  EXPECT_EQ(entryProblem(w), kFileIsPipe);
  EXPECT_EQ(w.open(O_WRONLY), -1);
  EXPECT_EQ(w.why(), "it is a pipe");

  // A file deleted while held open (a here-document, a file removed after it was opened) is what
  // the kernel reads there, however its old name now reads; one that keeps its name is the file
  // at that name.
  write(s.path("gone"), "in a deleted file");
  write(s.path("gone (deleted)"), "another file");
  Fd gone(open(s.path("gone").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_GE(gone.get(), 0);
  ASSERT_EQ(unlink(s.path("gone").c_str()), 0);
  EXPECT_EQ(readThrough(fd + std::to_string(gone.get())), "in a deleted file");
  EXPECT_EQ(readThrough("/dev/fd/" + std::to_string(gone.get())), "in a deleted file");
  FileWay deleted;
  ASSERT_TRUE(deleted.walk(fd + std::to_string(gone.get()), FileUse::kWrite)) << deleted.why();
  const int written = deleted.open(O_WRONLY | O_TRUNC);
  ASSERT_GE(written, 0) << deleted.why();
  EXPECT_EQ(::write(written, "new", 3), 3);
  close(written);
  EXPECT_EQ(readThrough(fd + std::to_string(gone.get())), "new");
  Fd named(open(s.path("gone (deleted)").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(named.get(), 0);
  EXPECT_EQ(readThrough(fd + std::to_string(named.get())), "another file");
}

// What stands at the name when it is opened, if the walk found something else there (or nothing),
// is what is opened, as the walk judges it, and only that is changed: a file renamed aside after
// the walk (an editor's backup) is not emptied by an open that truncates; a file put where
// nothing stood is read, and opened by a create that did not ask for O_EXCL (two processes
// writing a first line at once each append theirs), whether or not a link at the end is kept;
// another user's link put there is refused as the walk refuses it.
TEST(FileWay, WhatWasPutAtTheNameSinceTheWalkIsOpenedAsJudged) {
  Scratch s;
  const std::string shared = s.path("shared"), name = shared + "/doc";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  write(s.path("victim"), "root's own");
  auto renamedAside = [&] {
    return rename(name.c_str(), (name + ".bak").c_str()) == 0 && (write(name, "the new file"), true);
  };
  auto putOurs = [&] { return (write(name, "first line\n"), true); };
  auto putTheirLink = [&] {
    return symlink(s.path("victim").c_str(), name.c_str()) == 0 && lchown(name.c_str(), 65534, 65534) == 0;
  };
  const struct {
    const char* what;
    bool before;  // our own file stands at the name at the walk
    std::function<bool()> after;
    unsigned wayFlags;
    int flags;
    const char* written;  // written through what is opened; null: the open is refused
    const char* at;       // then what the name holds
    FileProblem problem;  // else the refusal
  } cases[] = {
      {"renamed aside, truncated", true, renamedAside, 0, O_WRONLY | O_TRUNC, "x", "x", kFileOk},
      {"renamed aside, created and truncated", true, renamedAside, 0, O_WRONLY | O_CREAT | O_TRUNC, "x", "x", kFileOk},
      {"put where nothing stood, read", false, putOurs, 0, O_RDONLY, nullptr, "first line\n", kFileOk},
      {"put where nothing stood, appended", false, putOurs, 0, O_WRONLY | O_CREAT | O_APPEND, "second line\n",
       "first line\nsecond line\n", kFileOk},
      {"put where nothing stood, appended, link kept", false, putOurs, FileWay::kKeepLink,
       O_WRONLY | O_CREAT | O_APPEND, "second line\n", "first line\nsecond line\n", kFileOk},
      {"put where nothing stood, made exclusively", false, putOurs, 0, O_WRONLY | O_CREAT | O_EXCL, nullptr, nullptr,
       kFileSystemError},
      {"their link put where nothing stood, read", false, putTheirLink, 0, O_RDONLY, nullptr, nullptr, kFileOthersLink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.problem == kFileOthersLink && geteuid() != 0) continue;  // only root gives a link away
    unlink(name.c_str());
    unlink((name + ".bak").c_str());
    if (c.before) write(name, "the old file");
    FileWay way;
    const FileUse use = (c.flags & O_ACCMODE) == O_RDONLY ? FileUse::kRead : FileUse::kWrite;
    fileWayWalked = [&](const std::string&) {
      fileWayWalked = nullptr;
      EXPECT_TRUE(c.after());
    };
    ASSERT_TRUE(way.walk(name, use, c.wayFlags)) << way.why();
    const int fd = way.open(c.flags, 0644);
    if (!c.at) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(way.problem(), c.problem) << way.why();
      EXPECT_EQ(read(s.path("victim")), "root's own");
      continue;
    }
    ASSERT_GE(fd, 0) << way.why();
    if (c.written) {
      EXPECT_EQ(::write(fd, c.written, strlen(c.written)), ssize_t(strlen(c.written)));
    }
    close(fd);
    EXPECT_EQ(read(name), c.at);
    if (c.before) {
      EXPECT_EQ(read(name + ".bak"), "the old file") << "the file renamed aside is not emptied";
    }
  }
  fileWayWalked = nullptr;
}

// What stands at the name when it is opened is what the walk judged: a link or another user's
// file put there after the walk is walked and judged again, and refused as the walk refuses it;
// a FIFO or a device is named, never opened; descriptors are closed on exec.
TEST(FileWay, WhatIsOpenedIsWhatWasJudged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links and files to another user";
  Scratch s;
  const std::string shared = s.path("shared"), victim = s.path("victim");
  write(victim, "root's own");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  auto theirLink = [&](const std::string& at) {
    unlink(at.c_str());
    return symlink(victim.c_str(), at.c_str()) == 0 && lchown(at.c_str(), 65534, 65534) == 0;
  };
  auto theirFile = [&](const std::string& at) {
    unlink(at.c_str());
    write(at, "theirs");
    return chown(at.c_str(), 65534, 65534) == 0;
  };
  const struct {
    const char* what;
    bool before;  // our own file stands at the name at the walk
    std::function<bool(const std::string&)> after;
    int flags;
    FileProblem problem;
  } cases[] = {
      {"their link put at our file", true, theirLink, O_WRONLY | O_TRUNC, kFileOthersLink},
      {"their link put at our file, read", true, theirLink, O_RDONLY, kFileOthersLink},
      {"their link put at a missing name", false, theirLink, O_WRONLY | O_CREAT, kFileOthersLink},
      {"their file put at our file", true, theirFile, O_WRONLY | O_TRUNC, kFileOthersFile},
      {"their file put at a missing name", false, theirFile, O_WRONLY | O_CREAT, kFileOthersFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = shared + "/f";
    unlink(name.c_str());
    if (c.before) write(name, "ours");
    FileWay way;
    const FileUse use = (c.flags & O_ACCMODE) == O_RDONLY ? FileUse::kRead : FileUse::kWrite;
    fileWayWalked = [&](const std::string&) {
      fileWayWalked = nullptr;
      EXPECT_TRUE(c.after(name));
    };
    ASSERT_TRUE(way.walk(name, use)) << way.why();
    EXPECT_EQ(way.open(c.flags, 0644), -1);
    EXPECT_EQ(way.problem(), c.problem) << way.why();
    EXPECT_EQ(read(victim), "root's own");
  }
  fileWayWalked = nullptr;

  // A FIFO or a device is never opened, for reading or writing.
  ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0600), 0);
  for (const std::string& name : {s.path("fifo"), std::string("/dev/null")}) {
    SCOPED_TRACE(name);
    int opens = 0;
    beforeOpen = [&](const char*) { ++opens; };
    FileWay r, w;
    EXPECT_TRUE(r.walk(name, FileUse::kRead));
    EXPECT_EQ(r.openToRead(), -1);
    EXPECT_TRUE(w.walk(name, FileUse::kWrite));
    EXPECT_EQ(w.open(O_WRONLY), -1);
    beforeOpen = nullptr;
    EXPECT_EQ(opens, 0);
    EXPECT_NE(r.problem(), kFileOk);
    EXPECT_NE(w.problem(), kFileOk);
  }

  // Every descriptor a way holds or hands out is closed on exec.
  FileWay way;
  ASSERT_TRUE(way.walk(victim, FileUse::kRead));
  const int fd = way.openToRead();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(way.folder(), F_GETFD) & FD_CLOEXEC);
  close(fd);
  const int folder = way.walk(s.dir() + "/", FileUse::kRead) ? way.openFolder() : -1;
  ASSERT_GE(folder, 0);
  EXPECT_TRUE(fcntl(folder, F_GETFD) & FD_CLOEXEC);
  close(folder);
}

// Links: at most 40 on one way, as the kernel follows them; a link whose text ends in "/" leads
// to a folder; a pinned folder that was removed pins nothing; the way back up ("..") into another
// user's folder in a folder open to all is theirs to arrange again.
TEST(FileWay, LinksAndTheWayUp) {
  Scratch s;
  write(s.path("file"), "the file");
  ASSERT_EQ(mkdir(s.path("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("file", s.path("l0").c_str()), 0);
  for (int i = 1; i <= 41; ++i)
    ASSERT_EQ(symlink(("l" + std::to_string(i - 1)).c_str(), s.path("l" + std::to_string(i)).c_str()), 0);
  EXPECT_EQ(readThrough(s.path("l39")), "the file");  // 40 links
  FileWay loop;
  EXPECT_FALSE(loop.walk(s.path("l40"), FileUse::kRead));  // 41
  EXPECT_EQ(loop.problem(), kFileLinkLoop);

  ASSERT_EQ(symlink("dir/", s.path("to-dir").c_str()), 0);
  ASSERT_EQ(symlink("file/", s.path("to-file").c_str()), 0);
  FileWay dir, file;
  ASSERT_TRUE(dir.walk(s.path("to-dir"), FileUse::kRead)) << dir.why();
  EXPECT_EQ(dir.leaf(), ".");
  EXPECT_TRUE(S_ISDIR(dir.entry().st_mode));
  EXPECT_FALSE(file.walk(s.path("to-file"), FileUse::kRead));
  EXPECT_EQ(file.problem(), kFileNotAFolder);

  // Pinned, then removed: a new folder at its name is where the name leads.
  const std::string box = s.path("box");
  ASSERT_EQ(mkdir(box.c_str(), 0755), 0);
  const int fd = open(box.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  pinFolder(box, fd);
  close(fd);
  ASSERT_EQ(rmdir(box.c_str()), 0);
  ASSERT_EQ(mkdir(box.c_str(), 0755), 0);
  write(box + "/f", "in the new folder");
  EXPECT_EQ(readThrough(box + "/f"), "in the new folder");
  pinFolder(box, -1);

  if (geteuid() != 0) return;
  const std::string shared = s.path("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir((shared + "/theirs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((shared + "/theirs/own").c_str(), 0755), 0);
  ASSERT_EQ(chown((shared + "/theirs").c_str(), 65534, 65534), 0);
  write(shared + "/theirs/file", "theirs");
  ASSERT_EQ(chown((shared + "/theirs/file").c_str(), 65534, 65534), 0);
  FileWay up;
  EXPECT_FALSE(up.walk(shared + "/theirs/own/../file", FileUse::kWrite));
  EXPECT_EQ(up.problem(), kFileOthersFile);
}

namespace {

// What body answers, run in a child of its own (for a seccomp filter that stays with the process):
// its text, or "exit <n>" where it ended otherwise.
std::string answerOfChild(const std::function<std::string()>& body, int* code) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    const std::string said = body();
    _exit(::write(ends[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  close(ends[1]);
  std::string said;
  readToEnd(ends[0], &said);
  close(ends[0]);
  int status = 0;
  *code = child > 0 && endedWithin(child, &status) && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return said;
}

// How the judge finds the object at path, judged as `as` through an O_PATH descriptor, in words.
std::string judgedAt(const std::string& path, JudgedAs as, int how = O_PATH) {
  const int fd = ::open(path.c_str(), how | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return "cannot be opened";
  const WritersFound found = judgeWriters(fd, st, as);
  close(fd);
  return found.ok() ? "ok" : found.text("it");
}

// Makes what the judge is asked about: a folder (0700), or a program.
bool makeJudged(const std::string& p, bool folder) {
  if (folder) return mkdir(p.c_str(), 0700) == 0;
  write(p, "#!/bin/sh\n");
  return access(p.c_str(), F_OK) == 0;
}

}  // namespace

// The judge says what it found: another user owns it (a program as well as a folder: "belongs to
// another user", never called a folder), others may write it. The sticky bit excuses others' write
// on a folder that need not be the user's own only: a program 1777 or 1757 is refused.
TEST(FileWay, TheJudgeSaysWhatItFoundAndAProgramsStickyBitExcusesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  Scratch s;
  const struct {
    const char* what;
    bool folder;
    mode_t mode;
    uid_t owner;
    JudgedAs as;
    std::string found;
  } cases[] = {
      {"a program of root's", false, 0755, 0, JudgedAs::kProgram, "ok"},
      {"a program of another user's", false, 0755, 65534, JudgedAs::kProgram, "it belongs to another user"},
      {"a program 1777", false, 01777, 0, JudgedAs::kProgram, "it may be written by other users"},
      {"a program 1757", false, 01757, 0, JudgedAs::kProgram, "it may be written by other users"},
      {"a program 0757", false, 0757, 0, JudgedAs::kProgram, "it may be written by other users"},
      {"a folder 1777", true, 01777, 0, JudgedAs::kFolder, "ok"},
      {"a folder 1757", true, 01757, 0, JudgedAs::kFolder, "ok"},
      {"a folder 0777", true, 0777, 0, JudgedAs::kFolder, "it may be written by other users"},
      {"a folder 1777 that must be the user's own", true, 01777, 0, JudgedAs::kOwnFolder,
       "it may be written by other users"},
      {"a folder of another user's", true, 0755, 65534, JudgedAs::kFolder, "it belongs to another user"},
      {"a folder 1777 of another user's", true, 01777, 65534, JudgedAs::kFolder, "it belongs to another user"},
      {"a folder in a program's place", true, 0755, 0, JudgedAs::kProgram, "it is a folder"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string p = s.path("o" + std::to_string(i));
    ASSERT_TRUE(makeJudged(p, c.folder));
    ASSERT_EQ(chown(p.c_str(), c.owner, 0), 0);
    ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
    EXPECT_EQ(judgedAt(p, c.as), c.found);
  }
}

// Root may write anything: its own named entry in an ACL is no other writer for a user other than
// root, whose folder or program it is, while another user's entry is.
TEST(FileWay, RootsAclEntryIsNoOtherWriter) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  Scratch s;
  const uid_t user = 65534;
  const std::vector<uid_t> alone = {user};  // every group the user's alone: the entries decide
  const struct {
    const char* what;
    bool folder;
    JudgedAs as;
    const char* acl;
    std::string found;
  } cases[] = {
      {"a folder, root's entry", true, JudgedAs::kOwnFolder, "u::rwx,u:0:rwx,g::r-x,m::rwx,o::r-x", "ok"},
      {"a program, root's entry", false, JudgedAs::kProgram, "u::rwx,u:0:rwx,g::r-x,m::rwx,o::r-x", "ok"},
      {"a folder, another user's entry", true, JudgedAs::kOwnFolder, "u::rwx,u:61100:rwx,g::r-x,m::rwx,o::r-x",
       "it may be written by other users"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string p = s.path("o" + std::to_string(i));
    ASSERT_TRUE(makeJudged(p, c.folder));
    ASSERT_EQ(chown(p.c_str(), user, user), 0);
    const int set = setAccessAcl(p, c.acl);
    if (set == ENOTSUP || set == EOPNOTSUPP) GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
    ASSERT_EQ(set, 0) << std::strerror(set);
    const int fd = ::open(p.c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    const WritersFound found = judgeWriters(fd, st, c.as, user, &alone);
    close(fd);
    EXPECT_EQ(found.ok() ? "ok" : found.text("it"), c.found);
  }
}

// An ACL that cannot be read leaves who may write unknown: a folder or a program whose group bits
// (an ACL's mask) let someone write is refused, saying that its permissions cannot be read and why,
// never taken as safe nor said to be written by others. Where the group bits let no one write, the
// ACL is not read: the object is judged by its mode.
TEST(FileWay, AnAclThatCannotBeReadIsNoSafeOne) {
  Scratch s;
  ASSERT_EQ(mkdir(s.path("group").c_str(), 0775), 0);
  ASSERT_EQ(chmod(s.path("group").c_str(), 0775), 0);
  ASSERT_EQ(mkdir(s.path("own").c_str(), 0755), 0);
  write(s.path("program"), "#!/bin/sh\n");
  ASSERT_EQ(chmod(s.path("program").c_str(), 0775), 0);
  ASSERT_EQ(chown(s.path("program").c_str(), geteuid(), getegid()), 0);
  write(s.path("group/record"), "text");
  std::vector<long> reads = {SYS_getxattr, SYS_lgetxattr, SYS_fgetxattr};
#ifdef SYS_getxattrat
  reads.push_back(SYS_getxattrat);
#endif
  int code = -1;
  const std::string said = answerOfChild(
      [&] {
        failSystemCallsOrExit(reads, EIO);
        FileWay way;
        const std::string walked = way.walk(s.path("group/record"), FileUse::kRead, FileWay::kOwnFolders) ? "walked" : way.why();
        FileWay own;
        const std::string walkedOwn = own.walk(s.path("own/x"), FileUse::kRead, FileWay::kOwnFolders) ? "walked" : own.why();
        return judgedAt(s.path("group"), JudgedAs::kOwnFolder) + "\n" + judgedAt(s.path("program"), JudgedAs::kProgram) +
               "\n" + judgedAt(s.path("program"), JudgedAs::kProgram, O_RDONLY) + "\n" + walked + "\n" + walkedOwn + "\n";
      },
      &code);
  if (code == kNoSeccompFilters) GTEST_SKIP() << "this kernel has no seccomp filters";
  ASSERT_EQ(code, 0) << said;
  EXPECT_EQ(said, "the permissions of it cannot be read (input/output error)\nthe permissions of it cannot be read (input/output error)\n"
                  "the permissions of it cannot be read (input/output error)\nthe permissions of the folder " +
                      s.path("group") + " cannot be read (input/output error)\nwalked\n");
}

// Without /proc the ACL is read through the descriptor: a folder's, a program's open to read, and
// one's held O_PATH where the kernel reads attributes through such a descriptor (getxattrat; where
// it does not, that program is refused, its permissions unread). A folder or program of a group of
// the user's alone is the user's own, and an ACL entry of another user's is seen.
TEST(FileWay, TheAclIsReadWithoutProc) {
  using namespace test_accounts;
  Scratch s;
  write(s.path("probe"), "");
  const std::string other = std::to_string(kOtherUser);
  const int probe = setAccessAcl(s.path("probe"), "u::rw-,u:" + other + ":r--,g::---,m::r--,o::---");
  if (probe == ENOTSUP || probe == EOPNOTSUPP) GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
  ASSERT_EQ(probe, 0) << std::strerror(probe);
  const struct {
    const char* name;
    std::string acl;
  } objects[] = {{"mine", ""}, {"theirs", "u::rwx,u:" + other + ":rwx,g::r-x,m::rwx,o::r-x"}};
  for (const auto& o : objects) {
    const std::string folder = s.path(o.name), program = folder + "-program";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    write(program, "#!/bin/sh\n");
    for (const std::string& p : {folder, program}) {
      ASSERT_EQ(chown(p.c_str(), uid_t(-1), kMineGroup), 0);
      ASSERT_EQ(chmod(p.c_str(), 0775), 0);
      if (!o.acl.empty()) {
        ASSERT_EQ(setAccessAcl(p, o.acl), 0);
      }
    }
  }
  const AccountsRun run = runWithTestAccounts(s.dir(), [&] {
    if (mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0) return std::string("no mount");
    std::string said;
    for (const auto& o : objects) {
      const std::string folder = s.path(o.name), program = folder + "-program";
      said += std::string(o.name) + ": the folder " + judgedAt(folder, JudgedAs::kOwnFolder) + ", the program held " +
              judgedAt(program, JudgedAs::kProgram) + ", the program open " +
              judgedAt(program, JudgedAs::kProgram, O_RDONLY) + "\n";
    }
    return said;
  });
  if (run.status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here for the test's accounts";
  if (run.status == kNotSeen) GTEST_SKIP() << "the account database is not read from /etc here (nscd?)";
  ASSERT_EQ(run.status, 0);
  ASSERT_NE(run.said, "no mount");
  // Does the kernel read an attribute through an O_PATH descriptor?
  const int held = ::open(s.path("probe").c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct {
    uint64_t value;
    uint32_t size, flags;
  } args = {};
  char value[256];
  args.value = reinterpret_cast<uintptr_t>(value);
  args.size = sizeof value;
  const bool throughPath = syscall(464 /* getxattrat */, held, "", AT_EMPTY_PATH, "system.posix_acl_access", &args,
                                   sizeof args) > 0;
  close(held);
  const std::string open = "it may be written by other users",
                    unread = "the permissions of it cannot be read (" + errorWords(ENOENT) + ")";
  std::string expected = "mine: the folder ok, the program held " + (throughPath ? "ok" : unread) +
                         ", the program open ok\n";
  expected += "theirs: the folder " + open + ", the program held " + (throughPath ? open : unread) +
              ", the program open " + open + "\n";
  EXPECT_EQ(run.said, expected);
}

// A sticky folder that another user may write through more than its mode bits for all, by an ACL
// entry or its group, is open to all: their link there is not followed, for writing or reading, nor
// their file written. One whose group is the owner's alone is the owner's: the link is followed.
TEST(FileWay, AStickyFolderOthersMayWriteByItsAclOrGroupIsOpenToAll) {
  using namespace test_accounts;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links to another user";
  Scratch s;
  write(s.path("probe"), "");
  const std::string other = std::to_string(kOtherUser);
  const int probe = setAccessAcl(s.path("probe"), "u::rw-,u:" + other + ":r--,g::---,m::r--,o::---");
  if (probe == ENOTSUP || probe == EOPNOTSUPP) GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
  write(s.path("victim"), "victim");
  const struct {
    const char* what;
    mode_t mode;
    gid_t group;
    std::string acl;
    bool open;
  } cases[] = {
      {"1777", 01777, 0, "", true},
      {"1755, an ACL entry for another user", 01755, 0, "u::rwx,u:" + other + ":rwx,g::r-x,m::rwx,o::r-x", true},
      {"1755, an ACL entry for a group with another member", 01755, 0,
       "u::rwx,g::r-x,g:" + std::to_string(kSharedGroup) + ":rwx,m::rwx,o::r-x", true},
      {"1770, another user in its group", 01770, kSharedGroup, "", true},
      {"1770, a second entry of its group's id listing another user", 01770, kTwiceGroup, "", true},
      {"1770, its group the owner's alone", 01770, kMineGroup, "", false},
      {"1755, an ACL entry that lets another user read only", 01755, 0, "u::rwx,u:" + other + ":r-x,g::r-x,m::r-x,o::r-x",
       false},
      {"0775 with an ACL entry for another user, not sticky", 0775, 0, "u::rwx,u:" + other + ":rwx,g::r-x,m::rwx,o::r-x",
       false},
  };
  std::string expected;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto& c = cases[i];
    const std::string folder = s.path("f" + std::to_string(i));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), 0, c.group), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    if (!c.acl.empty()) {
      ASSERT_EQ(setAccessAcl(folder, c.acl), 0) << c.what;
    }
    ASSERT_EQ(symlink(s.path("victim").c_str(), (folder + "/link").c_str()), 0);
    ASSERT_EQ(lchown((folder + "/link").c_str(), kOtherUser, kOtherUser), 0);
    write(folder + "/theirs", "their own");
    ASSERT_EQ(chown((folder + "/theirs").c_str(), kOtherUser, kOtherUser), 0);
    expected += std::string(c.what) + ": " +
                (c.open ? "write: " + std::string(fileProblemText(kFileOthersLink)) + "; read: " +
                              fileProblemText(kFileOthersLink) + "; their file: " + fileProblemText(kFileOthersFile)
                        : std::string("write: followed; read: followed; their file: taken")) +
                "\n";
  }
  const AccountsRun run = runWithTestAccounts(s.dir(), [&] {
    std::string said;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      const std::string folder = s.path("f" + std::to_string(i));
      FileWay writing, reading, theirs;
      said += std::string(cases[i].what) + ": write: " +
              (writing.walk(folder + "/link", FileUse::kWrite) ? "followed" : writing.why()) +
              "; read: " + (reading.walk(folder + "/link", FileUse::kRead) ? "followed" : reading.why()) +
              "; their file: " + (theirs.walk(folder + "/theirs", FileUse::kWrite) ? "taken" : theirs.why()) + "\n";
    }
    return said;
  });
  if (run.status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here for the test's accounts";
  if (run.status == kNotSeen) GTEST_SKIP() << "the account database is not read from /etc here (nscd?)";
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.said, expected);
}
