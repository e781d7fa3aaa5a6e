#include "base/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/tests/call_hooks.h"
#include "base/tests/failing_calls.h"
#include "base/tests/folder_entries.h"
#include "base/tests/opened_files.h"
#include "base/tests/ordinary_user.h"
#include "base/tests/run_holding_file.h"
#include "base/tests/watchdog.h"
#include "platform/win32/tests/temp_root.h"

namespace {

std::string leafOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool put(FileReplacer& f, const std::string& bytes) {
  int done = 0;
  return f.stream().write(bytes.data(), int(bytes.size()), &done) == 0 && done == int(bytes.size());
}

// From here on, every change of a file's mode by this process fails with err (EPERM, ENOSYS or
// EOPNOTSUPP as on a file system that keeps no modes; EIO as where the change itself failed): a
// seccomp filter, for a child process, which exits where it is not set (failSystemCallsOrExit).
void failModeChanges(int err) {
  std::vector<long> calls = {SYS_fchmod, SYS_fchmodat};
#ifdef SYS_chmod
  calls.push_back(SYS_chmod);
#endif
  calls.push_back(452);  // fchmodat2
  failSystemCallsOrExit(calls, err);
}

// A folder open to all (1777) in the root, which others may reach: its path, or "" where it
// could not be made.
std::string openToAll(const TempRoot& root) {
  const std::string open = root.path("open");
  const bool made = chmod(root.dir().c_str(), 0755) == 0 && mkdir(open.c_str(), 0755) == 0 && chmod(open.c_str(), 01777) == 0;
  return made ? open : std::string();
}

}  // namespace

// The target changes only by a commit, and then whole; nothing is left beside it.
TEST(FileReplacer, ReplacesWholeOrNotAtAll) {
  TempRoot root;
  const std::string target = root.path("out.bin");
  TempRoot::writeFile(target, "previous");
  {
    FileReplacer f;
    ASSERT_EQ(f.begin(target.c_str()), 0);
    EXPECT_EQ(f.targetPath(), target);
    EXPECT_EQ(f.temporaryName().rfind(root.dir() + "/out.bin.~", 0), 0u) << f.temporaryName();
    ASSERT_TRUE(put(f, "half of it"));
    EXPECT_EQ(TempRoot::readFile(target), "previous");
  }  // not committed: the temporary file goes
  EXPECT_EQ(folderEntries(root.dir()), (std::vector<std::string>{"c", "out.bin"}));
  EXPECT_EQ(TempRoot::readFile(target), "previous");

  FileReplacer f;
  ASSERT_EQ(f.begin(target.c_str()), 0);
  ASSERT_TRUE(put(f, "new"));
  EXPECT_EQ(f.commit(), 0);
  EXPECT_EQ(TempRoot::readFile(target), "new");
  EXPECT_EQ(folderEntries(root.dir()), (std::vector<std::string>{"c", "out.bin"}));

  // A new file.
  FileReplacer g;
  ASSERT_EQ(g.begin(root.path("fresh.bin").c_str()), 0);
  ASSERT_TRUE(put(g, "x"));
  EXPECT_EQ(g.commit(), 0);
  EXPECT_EQ(TempRoot::readFile(root.path("fresh.bin")), "x");
}

// The temporary file is written through the descriptor that made it: its name is opened once,
// by the exclusive creation, so nothing put at that name since can take the writes.
TEST(FileReplacer, WritesThroughTheDescriptorThatMadeItsFile) {
  TempRoot root;
  const std::string target = root.path("out.bin");
  TempRoot::writeFile(target, "previous");
  OpenedFiles watch(root.dir());
  if (!watch.watching()) GTEST_SKIP() << "needs inotify";
  FileReplacer f;
  ASSERT_EQ(f.begin(target.c_str()), 0);
  ASSERT_TRUE(put(f, "new"));
  ASSERT_EQ(f.commit(), 0);
  const std::vector<std::string> opened = watch.take();
  ASSERT_EQ(opened.size(), 1u) << ::testing::PrintToString(opened);
  EXPECT_EQ(opened[0].compare(0, 9, "out.bin.~"), 0) << opened[0];
  EXPECT_EQ(TempRoot::readFile(target), "new");
}

// Two writers of one target each write their own file: the later commit wins, whole.
TEST(FileReplacer, ConcurrentWritersLeaveOneWholeFile) {
  TempRoot root;
  const std::string target = root.path("shared.bin");
  FileReplacer a, b;
  ASSERT_EQ(a.begin(target.c_str()), 0);
  ASSERT_EQ(b.begin(target.c_str()), 0);
  EXPECT_NE(a.temporaryName(), b.temporaryName());
  ASSERT_TRUE(put(a, std::string(1000, 'a')));
  ASSERT_TRUE(put(b, std::string(10, 'b')));
  EXPECT_EQ(a.commit(), 0);
  EXPECT_EQ(TempRoot::readFile(target), std::string(1000, 'a'));
  EXPECT_EQ(b.commit(), 0);
  EXPECT_EQ(TempRoot::readFile(target), std::string(10, 'b'));
}

// A full disk fails the write; the previous file stays and the temporary file goes.
TEST(FileReplacer, FullDiskKeepsThePreviousFile) {
  TempRoot root;
  const std::string target = root.path("out.bin");
  TempRoot::writeFile(target, "previous");
  {
    FileReplacer f;
    ASSERT_EQ(f.begin(target.c_str()), 0);
    lumoSetDiskSpace(4);
    EXPECT_FALSE(put(f, "too long for the disk"));
    lumoSetDiskSpace(-1);
  }
  EXPECT_EQ(TempRoot::readFile(target), "previous");
  EXPECT_EQ(folderEntries(root.dir()), (std::vector<std::string>{"c", "out.bin"}));
}

// A symbolic link is written through; the replaced file's mode, owner and group stay; another
// hard link keeps the old contents.
TEST(FileReplacer, KeepsLinksModeAndOwner) {
  TempRoot root;
  const std::string real = root.path("real.bin"), link = root.path("link.bin");
  TempRoot::writeFile(real, "old");
  ASSERT_EQ(chmod(real.c_str(), 0604), 0);
  const bool privileged = geteuid() == 0;
  if (privileged) {
    ASSERT_EQ(chown(real.c_str(), 4321, 8765), 0);
  }
  ASSERT_EQ(symlink("real.bin", link.c_str()), 0);
  ASSERT_EQ(::link(real.c_str(), root.path("hard.bin").c_str()), 0);
  FileReplacer f;
  ASSERT_EQ(f.begin(link.c_str()), 0);
  EXPECT_EQ(f.targetPath(), real);
  ASSERT_TRUE(put(f, "new"));
  ASSERT_EQ(f.commit(), 0);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(TempRoot::readFile(real), "new");
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (privileged) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
  }
  EXPECT_EQ(TempRoot::readFile(root.path("hard.bin")), "old");

  // A link to a file that does not exist yet creates that file.
  ASSERT_EQ(symlink("later.bin", root.path("dangling.bin").c_str()), 0);
  FileReplacer g;
  ASSERT_EQ(g.begin(root.path("dangling.bin").c_str()), 0);
  ASSERT_TRUE(put(g, "made"));
  ASSERT_EQ(g.commit(), 0);
  EXPECT_EQ(TempRoot::readFile(root.path("later.bin")), "made");
}

// Only the file that stood at the target when the writing began lends the new one its mode,
// owner and group, as they are at the end, and only while it still stands there: a file another
// user put at the target meanwhile (a set-id one of theirs, even), in place of the old one or
// where there was none, lends nothing, and the new file is made as when nothing interferes.
TEST(FileReplacer, AFilePutAtTheTargetWhileItIsWrittenLendsNothing) {
  enum Before { kNone, kOwn };
  enum Meanwhile { kOtherMakesOne, kOtherPutsOneInItsPlace, kOwnerChangesTheMode, kRemoved };
  const struct Case {
    const char* name;
    Before before;
    Meanwhile meanwhile;
    mode_t folderMode;
    mode_t mode;  // the new file's; 0: the commit is refused and their file stays
  } cases[] = {
      // In a folder open to all, another user's file made at a target that was missing at the
      // walk is judged as the walk judges it: not taken, and not removed by the rename.
      {"a file made where there was none, in a folder open to all", kNone, kOtherMakesOne, 01777, 0},
      {"a file made where there was none", kNone, kOtherMakesOne, 0777, 0644},
      {"a file put in the old one's place", kOwn, kOtherPutsOneInItsPlace, 0777, 0644},
      {"the old file removed", kOwn, kRemoved, 0777, 0644},
      {"the old file's mode changed by its owner", kOwn, kOwnerChangesTheMode, 0777, 0604},
  };
  const mode_t mask = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);
    const std::string open = root.path("open"), target = open + "/out.bin";
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(chmod(open.c_str(), c.folderMode), 0);
    if (c.before == kOwn) {
      TempRoot::writeFile(target, "previous");
      ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    }
    FileReplacer f;
    ASSERT_EQ(f.begin(target.c_str()), 0);
    ASSERT_TRUE(put(f, "written"));
    int done = 0;
    switch (c.meanwhile) {
      case kOtherMakesOne:
      case kOtherPutsOneInItsPlace:
        done = runAsOrdinaryUser([&] {
          const std::string theirs = c.meanwhile == kOtherMakesOne ? target : open + "/theirs";
          const int fd = ::open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
          if (fd < 0 || write(fd, "theirs", 6) != 6 || fchmod(fd, 06777) != 0 || close(fd) != 0) return 1;
          return c.meanwhile == kOtherMakesOne || rename(theirs.c_str(), target.c_str()) == 0 ? 0 : 2;
        });
        break;
      case kOwnerChangesTheMode: done = chmod(target.c_str(), 0604); break;
      case kRemoved: done = unlink(target.c_str()); break;
    }
    if (done == kCannotBecomeOrdinaryUser) GTEST_SKIP() << "this root may not change its user ids";
    ASSERT_EQ(done, 0);
    if (!c.mode) {
      EXPECT_EQ(f.commit(), static_cast<int>(ERROR_ACCESS_DENIED));
      EXPECT_EQ(f.why(ERROR_ACCESS_DENIED), "it is another user's file, in a folder open to all");
      EXPECT_EQ(TempRoot::readFile(target), "theirs");
      EXPECT_EQ(folderEntries(open).size(), 1u) << "the file written beside it is left";
      continue;
    }
    ASSERT_EQ(f.commit(), 0);
    EXPECT_EQ(TempRoot::readFile(target), "written");
    struct stat st;
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_gid, getegid());
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  umask(mask);
}

// Where the file system refuses rename flags (the NFS client, many FUSE file systems: EINVAL),
// and where it has no hard links either, a new file still takes its name, and another user's
// file put at the missing target meanwhile, in a folder open to all, still stays theirs and is
// named for what it is.
TEST(FileReplacer, NewFilesWhereRenameFlagsAreRefused) {
  const bool root = geteuid() == 0;
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "hard links" : "no hard links either");
    TempRoot dir;
    const std::string open = openToAll(dir), fresh = dir.path("fresh.bin"), target = open + "/out.bin";
    ASSERT_FALSE(open.empty());
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      failSystemCallsOrExit({SYS_renameat2}, EINVAL);
      if (!links) failSystemCallsOrExit({SYS_linkat}, EPERM);
      // Each result as a bit: 1 the new file written; 2 the other user's file refused with its
      // words (or no other user to be had); 4 nothing else failed.
      int bits = 4;
      FileReplacer f;
      if (f.begin(fresh.c_str()) == 0 && put(f, "new") && f.commit() == 0) bits |= 1;
      FileReplacer g;
      if (g.begin(target.c_str()) != 0 || !put(g, "ours")) _exit(0);
      const int theirs = root ? runAsOrdinaryUser([&] {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && write(fd, "theirs", 6) == 6 && close(fd) == 0 ? 0 : 1;
      })
                              : kCannotBecomeOrdinaryUser;
      if (theirs == kCannotBecomeOrdinaryUser) {
        bits |= 2;
      } else if (theirs == 0 && g.commit() == static_cast<int>(ERROR_ACCESS_DENIED) &&
                 g.why(ERROR_ACCESS_DENIED) == "it is another user's file, in a folder open to all") {
        bits |= 2;
      }
      g.discard();
      _exit(bits);
    }
    int status = 0;
    ASSERT_TRUE(endedWithin(pid, &status));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoSeccompFilters) GTEST_SKIP() << "this kernel cannot make renameat2 fail (no seccomp filters)";
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(TempRoot::readFile(fresh), "new");
    if (root) {
      EXPECT_EQ(TempRoot::readFile(target), "theirs");
    }
    EXPECT_EQ(folderEntries(open).size(), root ? 1u : 0u) << "nothing is left beside the target";
  }
}

// A file the folder's owner put at a missing target meanwhile, in a folder open to all, is one
// the kernel keeps to its owner there (the sticky bit): the writer's words say whose it is.
TEST(FileReplacer, AFilePutAtAMissingTargetIsNamedAsAnotherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to write as another user and back";
  TempRoot dir;
  const std::string open = openToAll(dir), target = open + "/out.bin";
  ASSERT_FALSE(open.empty());
  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The ordinary user writes; root, the folder's owner, keeps the right to come back.
    if (setresgid(-1, 65534, 0) != 0 || setresuid(-1, 65534, 0) != 0) _exit(kCannotBecomeOrdinaryUser);
    FileReplacer f;
    if (f.begin(target.c_str()) != 0 || !put(f, "ours")) _exit(2);
    if (seteuid(0) != 0) _exit(kCannotBecomeOrdinaryUser);
    TempRoot::writeFile(target, "the folder owner's");
    if (seteuid(65534) != 0) _exit(kCannotBecomeOrdinaryUser);
    if (f.commit() != static_cast<int>(ERROR_ACCESS_DENIED)) _exit(3);
    const std::string why = f.why(ERROR_ACCESS_DENIED);
    if (why == "it is another user's file, in a folder open to all") _exit(0);
    std::fprintf(stderr, "the writer says: %s\n", why.c_str());
    _exit(4);
  }
  int status = 0;
  ASSERT_TRUE(endedWithin(pid, &status));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotBecomeOrdinaryUser) GTEST_SKIP() << "this root may not change its user ids";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(TempRoot::readFile(target), "the folder owner's");
  EXPECT_EQ(folderEntries(open).size(), 1u) << "the file written beside it is left";
}

// The set-user-id and set-group-id bits of a replaced file go only with its owner and group:
// where the writer cannot give the new file either, the mode is given without them.
TEST(FileReplacer, SetIdBitsOnlyWithTheirOwnerAndGroup) {
  const uid_t other = 65534;  // the ordinary user
  const struct Case {
    bool ordinaryWriter;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    uid_t uidAfter;  // -1: the writer's
    mode_t modeAfter;
  } cases[] = {
      {true, 0, 0, 06777, uid_t(-1), 0777},         // another user's: neither kept
      {true, other, 0, 06775, other, 0775},         // the writer's own, in a group it is not in
      {true, other, other, 06775, other, 06775},    // the writer's own, owner and group kept
      {false, 4321, 8765, 06755, 4321, 06755},      // a privileged writer keeps both
      {true, 0, 0, 01777, uid_t(-1), 01777},        // no set-id bit: the mode as it was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.uid) + ":" + std::to_string(c.gid) + " " + std::to_string(c.mode));
    TempRoot root;
    ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);
    const std::string open = root.path("open"), target = open + "/out.bin";
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    TempRoot::writeFile(target, "previous");
    ASSERT_EQ(chown(target.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    auto write = [&] {
      FileReplacer f;
      return f.begin(target.c_str()) == 0 && put(f, "written") && f.commit() == 0 ? 0 : 1;
    };
    const int failed = c.ordinaryWriter ? runAsOrdinaryUser(write) : write();
    if (failed == kCannotBecomeOrdinaryUser) GTEST_SKIP() << "this root may not change its user ids";
    ASSERT_EQ(failed, 0);
    EXPECT_EQ(TempRoot::readFile(target), "written");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uidAfter == uid_t(-1) ? (c.ordinaryWriter ? other : geteuid()) : c.uidAfter);
    EXPECT_EQ(st.st_mode & 07777, c.modeAfter);
  }
}

// In a folder that all may write and that has the sticky bit, another user's symbolic link on
// the way to the target (at its end, a folder of the name, any hop of a chain) or another user's
// file at the target is refused and nothing is written, whatever the machine's settings; one's
// own links and files there, the folder owner's, and links in other folders are written through.
TEST(FileReplacer, AnotherUsersLinkOrFileInAFolderOpenToAllIsRefused) {
  const uid_t other = 65534, folderOwner = 4321;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links and files to other users";
  TempRoot root;
  ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);
  const std::string shared = root.path("shared"), theirsDir = root.path("theirs"), plain = root.path("plain");
  for (const auto& d : {std::make_pair(shared, 01777), std::make_pair(theirsDir, 01777), std::make_pair(plain, 0777)}) {
    ASSERT_EQ(mkdir(d.first.c_str(), 0700), 0);
    ASSERT_EQ(chmod(d.first.c_str(), d.second), 0);
  }
  ASSERT_EQ(chown(theirsDir.c_str(), folderOwner, folderOwner), 0);
  const std::string victim = root.path("victim");
  TempRoot::writeFile(victim, "root's secret");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(root.path("elsewhere").c_str(), 0700), 0);
  auto link = [](const std::string& to, const std::string& at, uid_t owner) {
    return symlink(to.c_str(), at.c_str()) == 0 && lchown(at.c_str(), owner, owner) == 0;
  };
  auto file = [](const std::string& at, uid_t owner) {
    TempRoot::writeFile(at, "their own");
    return chown(at.c_str(), owner, owner) == 0 && chmod(at.c_str(), 0666) == 0;
  };
  ASSERT_TRUE(link(victim, shared + "/render.exr", other));
  ASSERT_TRUE(file(shared + "/theirs.exr", other));
  ASSERT_TRUE(link(root.path("elsewhere"), shared + "/dir", other));
  ASSERT_TRUE(link(shared + "/render.exr", plain + "/chain.exr", 0));
  ASSERT_TRUE(link(root.path("own-target.exr"), shared + "/own.exr", 0));
  ASSERT_TRUE(file(shared + "/own-file.exr", 0));
  ASSERT_TRUE(link(root.path("owners-target.exr"), theirsDir + "/owners.exr", folderOwner));
  ASSERT_TRUE(file(theirsDir + "/owners-file.exr", folderOwner));
  ASSERT_TRUE(link(root.path("plain-target.exr"), plain + "/plain.exr", other));
  ASSERT_TRUE(link("../shared/render.exr", plain + "/relative.exr", other));
  const struct Case {
    std::string name;
    FileProblem problem;
    std::string written;  // where the bytes go when written
  } cases[] = {
      {shared + "/render.exr", kFileOthersLink, ""},
      {shared + "/theirs.exr", kFileOthersFile, ""},
      {shared + "/dir/out.exr", kFileOthersLink, ""},
      {shared + "/dir/../render.exr", kFileOthersLink, ""},
      {plain + "/chain.exr", kFileOthersLink, ""},
      {plain + "/relative.exr", kFileOthersLink, ""},
      {shared + "/own.exr", kFileOk, root.path("own-target.exr")},
      {shared + "/own-file.exr", kFileOk, shared + "/own-file.exr"},
      {shared + "/new.exr", kFileOk, shared + "/new.exr"},
      {theirsDir + "/owners.exr", kFileOk, root.path("owners-target.exr")},
      {theirsDir + "/owners-file.exr", kFileOk, theirsDir + "/owners-file.exr"},
      {plain + "/plain.exr", kFileOk, root.path("plain-target.exr")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileWay way;
    way.walk(c.name, FileUse::kWrite);
    EXPECT_EQ(way.problem(), c.problem);
    FileReplacer f;
    const int begun = f.begin(c.name.c_str());
    EXPECT_EQ(f.problem(), c.problem);
    if (c.problem != kFileOk) {
      EXPECT_EQ(begun, int(ERROR_ACCESS_DENIED));
      continue;
    }
    ASSERT_EQ(begun, 0);
    ASSERT_TRUE(put(f, "written"));
    ASSERT_EQ(f.commit(), 0);
    EXPECT_EQ(TempRoot::readFile(c.written), "written");
  }
  EXPECT_EQ(TempRoot::readFile(victim), "root's secret");
  EXPECT_EQ(TempRoot::readFile(shared + "/theirs.exr"), "their own");
  EXPECT_EQ(folderEntries(root.path("elsewhere")), std::vector<std::string>{});
  struct stat st;
  ASSERT_EQ(stat((shared + "/theirs.exr").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other);
  // Nor does anything else follow such a link: it leads to no file of this run's, and the
  // clean-up leaves what a dead run left where it points.
  EXPECT_FALSE(FilePlace::of(shared + "/render.exr").sameAs(FilePlace::of(victim)));
  EXPECT_TRUE(FilePlace::of(shared + "/own.exr").sameAs(FilePlace::of(root.path("own-target.exr"))));
  TempRoot::writeFile(root.path("victim.~42-7"), "left");
  TempRoot::writeFile(root.path("own-target.exr.~42-7"), "left");
  removeFilesLeftBeside({shared + "/render.exr", shared + "/own.exr"});
  EXPECT_EQ(TempRoot::readFile(root.path("victim.~42-7")), "left");
  EXPECT_EQ(TempRoot::readFile(root.path("own-target.exr.~42-7")), "");
  EXPECT_EQ(fileProblemMessage("write", "render.exr", kFileOthersLink),
            "Cannot write \"render.exr\": a symbolic link on its way is another user's, in a folder open to all.\n");
  EXPECT_EQ(fileProblemMessage("write", "theirs.exr", kFileOthersFile),
            "Cannot write \"theirs.exr\": it is another user's file, in a folder open to all.\n");
}

// A temporary file that cannot be given the replaced file's mode, where the change fails of
// itself (not as a file system that keeps no modes refuses it), does not replace it: the
// replacement fails, the target keeps its contents and mode, and nothing is left beside it.
TEST(FileReplacer, FailedModeChangeKeepsTheTarget) {
  TempRoot root;
  const std::string target = root.path("out.bin");
  TempRoot::writeFile(target, "previous");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    failModeChanges(EIO);
    if (chmod(target.c_str(), 0644) == 0) _exit(6);  // a call the filter does not know changed it
    FileReplacer f;
    if (f.begin(target.c_str()) != 0) _exit(0);
    if (!put(f, "new")) _exit(3);
    _exit(f.commit() == 0 ? 4 : 0);
  }
  int status = 0;
  ASSERT_TRUE(endedWithin(child, &status));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoSeccompFilters) GTEST_SKIP() << "this kernel cannot make a mode change fail (no seccomp filters)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the write failed, 4: the replacement succeeded, 6: the filter let a mode "
                                       "change through, 123: the filter was not set";
  EXPECT_EQ(TempRoot::readFile(target), "previous");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(folderEntries(root.dir()), (std::vector<std::string>{"c", "out.bin"}));
}

// Where every mode change is refused as a file system that keeps no modes refuses it (FAT:
// ENOSYS through FUSE, EPERM in the kernel; EOPNOTSUPP), outputs are made and replaced all the
// same, as a plain copy makes a file: a new one with the mode a creation gives it, a replaced one
// made with the mode of the file it replaces, and no more than that while it is written. Where
// the new file's group is not the replaced file's (a folder with the set-group-id bit of another
// group), that group gets no more than the replaced file gives others, while the file is written
// and after: the file then grants less than the one it replaced rather than more.
TEST(FileReplacer, ModeChangesRefusedAsWhereNoModesAreKept) {
  const struct Case {
    const char* name;
    int err;
    mode_t before;     // the replaced file's mode, 0 for none
    bool otherGroup;   // the folder gives new files another group (root only)
    mode_t during, after;
  } cases[] = {
      {"a new file, ENOSYS", ENOSYS, 0, false, 0644, 0644},
      {"a new file, EPERM", EPERM, 0, false, 0644, 0644},
      {"a new file, EOPNOTSUPP", EOPNOTSUPP, 0, false, 0644, 0644},
      {"a replaced file, ENOSYS", ENOSYS, 0640, false, 0640, 0640},
      {"a replaced program, EPERM", EPERM, 0755, false, 0755, 0755},
      {"a replaced file whose group was others', EOPNOTSUPP", EOPNOTSUPP, 0604, false, 0604, 0604},
      {"a replaced file, the folder's group another", EPERM, 0664, true, 0644, 0644},
      {"a replaced file its group may write, the folder's group another", EPERM, 0660, true, 0600, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherGroup && geteuid() != 0) continue;  // only root can give a folder another group
    TempRoot root;
    const std::string folder = root.path("out"), target = folder + "/out.bin";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    if (c.otherGroup) {
      ASSERT_EQ(chown(folder.c_str(), uid_t(-1), 65534), 0);
      ASSERT_EQ(chmod(folder.c_str(), 02755), 0);
    }
    if (c.before) {
      TempRoot::writeFile(target, "previous");
      ASSERT_EQ(chown(target.c_str(), geteuid(), getegid()), 0);
      ASSERT_EQ(chmod(target.c_str(), c.before), 0);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      umask(022);
      failModeChanges(c.err);
      FileReplacer f;
      if (f.begin(target.c_str()) != 0 || !put(f, "written")) _exit(3);
      struct stat during;
      if (stat(f.temporaryName().c_str(), &during) != 0) _exit(5);
      if ((during.st_mode & 07777) != c.during) _exit(7);
      if (c.otherGroup && during.st_gid != 65534) _exit(8);
      _exit(f.commit() == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_TRUE(endedWithin(child, &status));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoSeccompFilters) GTEST_SKIP() << "this kernel cannot make a mode change fail (no seccomp filters)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the write failed, 4: the commit failed, 5: no file beside, 7: it had "
                                         "another mode while it was written, 8: another group, 123: the filter was "
                                         "not set";
    EXPECT_EQ(TempRoot::readFile(target), "written");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    EXPECT_EQ(st.st_gid, getegid());
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"out.bin"});
  }
}

// A mode change refused where the file as it stands would grant more than its mode (a file
// system that shows every file open to all, say) is a failure, named for what it is; one where
// the file grants less is none. The target stays as it was on failure.
TEST(FileBeside, ARefusedModeChangeNeverLeavesAFileOpenToMore) {
  const struct Case {
    const char* name;
    mode_t shown;  // what the file system shows the file as when it refuses the change
    bool done;
  } cases[] = {{"open to all", 0666, false}, {"its group may write it", 0660, false}, {"owner-only", 0600, true},
               {"as asked", 0640, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string target = root.path("out.bin");
    TempRoot::writeFile(target, "previous");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    FileWay way;
    ASSERT_TRUE(way.walk(target, FileUse::kWrite));
    FileOrigin origin;
    origin.before = &way.entry();
    FinishSteps how;
    how.setMode = [&](int fd, unsigned) { return fchmod(fd, c.shown) == 0 && (errno = EPERM, false); };
    FileBeside beside;
    const int fd = beside.create(way, origin);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "written", 7), 7);
    close(fd);
    FileProblem problem = kFileOk;
    EXPECT_EQ(beside.finish(how, &problem), c.done);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    if (c.done) {
      EXPECT_EQ(TempRoot::readFile(target), "written");
      EXPECT_EQ(st.st_mode & 07777, c.shown);
      continue;
    }
    EXPECT_EQ(problem, kFileModeNotKept);
    EXPECT_EQ(fileProblemMessage("write", "out.bin", problem),
              "Cannot write \"out.bin\": the file system cannot change its mode, and as made it would be open to "
              "more users than its mode allows.\n");
    beside.remove();
    EXPECT_EQ(TempRoot::readFile(target), "previous");
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folderEntries(root.dir()), (std::vector<std::string>{"c", "out.bin"}));
  }
}

// What a file as it stands grants, weighed against a mode, owner and group: its owner's own bits
// aside, no user it reaches (through its group or as one of the others) may get more than that
// mode gives them, whoever they are; where the group differs its members may be the mode's group
// or its others, where the owner differs the mode's owner may be among them.
TEST(FileBeside, WhatAFileGrantsWeighedAgainstAMode) {
  const uid_t me = 1000, other = 1001;
  const gid_t group = 100, another = 200;
  const struct Case {
    const char* name;
    mode_t shown;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool noMore;
  } cases[] = {
      {"the same", 0640, me, group, 0640, true},
      {"less", 0600, me, group, 0644, true},
      {"the owner's own bits more", 0740, me, group, 0640, true},
      {"its group more", 0660, me, group, 0640, false},
      {"others more", 0644, me, group, 0640, false},
      {"another group, given what others get", 0644, me, another, 0664, true},
      {"another group, given what only the group gets", 0640, me, another, 0640, false},
      {"others, where the mode's owner gets less than they", 0604, other, group, 0044, false},
      {"others, another owner", 0604, other, group, 0644, true},
      {"set-user-id the mode lacks", 04600, me, group, 0600, false},
      {"set-user-id the mode has", 04600, me, group, 04600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat st = {};
    st.st_mode = S_IFREG | c.shown;
    st.st_uid = c.uid;
    st.st_gid = c.gid;
    EXPECT_EQ(grantsNoMore(st, c.mode, OldIds{me, group}), c.noMore);
  }
}

// A link put at the temporary file's name while it is written is neither followed (the file it
// names keeps its mode and contents) nor moved over the target: the commit fails and the target
// stays as it was.
TEST(FileReplacer, LinkPutAtItsTemporaryNameIsNeitherFollowedNorMoved) {
  TempRoot root;
  const std::string target = root.path("out.bin"), victim = root.path("victim");
  TempRoot::writeFile(target, "previous");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  TempRoot::writeFile(victim, "victim");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  FileReplacer f;
  ASSERT_EQ(f.begin(target.c_str()), 0);
  ASSERT_TRUE(put(f, "new"));
  const std::string temp = f.temporaryName();
  ASSERT_EQ(rename(temp.c_str(), root.path("moved away").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
  EXPECT_NE(f.commit(), 0);
  struct stat st;
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(TempRoot::readFile(victim), "victim");
  ASSERT_EQ(lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(TempRoot::readFile(target), "previous");
}

// A new file gets the mode a plain creation would give it (the creation mask applies), though
// it is its owner's only while it is written.
TEST(FileReplacer, NewFileTakesTheModeOfACreation) {
  for (mode_t mask : {022, 077, 002, 0}) {
    SCOPED_TRACE(mask);
    TempRoot root;
    const std::string target = root.path("new.bin");
    const mode_t old = umask(mask);
    FileReplacer f;
    const int begun = f.begin(target.c_str());
    struct stat during = {};
    const bool seen = begun == 0 && stat(f.temporaryName().c_str(), &during) == 0;
    const int committed = begun == 0 && put(f, "x") ? f.commit() : -1;
    umask(old);
    ASSERT_TRUE(seen);
    EXPECT_EQ(during.st_mode & 07777, 0600u);
    ASSERT_EQ(committed, 0);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
  }
}

// A file this process may not write is not replaced, even where its folder would allow the
// rename: a read-only file of another user (root's, when the tests run as root) in a folder
// open to all. Files it may write, and new ones, are replaced and made as before.
TEST(FileReplacer, RefusesAFileItMayNotWrite) {
  TempRoot root;
  ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);
  const std::string open = root.path("open");
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  const std::string readOnly = open + "/ro.bin", writable = open + "/rw.bin";
  TempRoot::writeFile(readOnly, "the owner's");
  TempRoot::writeFile(writable, "anyone's");
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  ASSERT_EQ(chmod(writable.c_str(), 0666), 0);
  const int failed = runAsOrdinaryUser([&] {
    int failed = 0;
    FileReplacer f;
    if (f.begin(readOnly.c_str()) != int(ERROR_ACCESS_DENIED) || f.problem() != kFileNotWritable) failed |= 2;
    if (fileProblemMessage("write", "ro.bin", kFileNotWritable) != "Cannot write \"ro.bin\": permission denied.\n")
      failed |= 4;
    for (const std::string& target : {writable, open + "/new.bin"}) {
      FileReplacer g;
      if (g.begin(target.c_str()) != 0 || !put(g, "mine") || g.commit() != 0) failed |= 16;
    }
    return failed;
  });
  if (failed == kCannotBecomeOrdinaryUser) GTEST_SKIP() << "this root may not change its user ids";
  EXPECT_EQ(failed, 0) << "a bit for each failed check";
  EXPECT_EQ(TempRoot::readFile(readOnly), "the owner's");
  struct stat st;
  ASSERT_EQ(stat(readOnly.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(TempRoot::readFile(writable), "mine");
  EXPECT_EQ(folderEntries(open), (std::vector<std::string>{"new.bin", "ro.bin", "rw.bin"}));
}

// Folders, FIFOs and devices are refused and left as they are; so are overlong names.
TEST(FileReplacer, RefusesWhatIsNotARegularFile) {
  TempRoot root;
  const std::string fifo = root.path("pipe"), folder = root.path("folder");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink("pipe", root.path("to-pipe").c_str()), 0);
  // A device node of our own (never a system one, which a fault here would destroy).
  const std::string device = root.path("device");
  const bool haveDevice = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    std::string name;
    FileProblem problem;
  } cases[] = {
      {fifo, kFileIsFifo},
      {root.path("to-pipe"), kFileIsFifo},
      {haveDevice ? device : fifo, haveDevice ? kFileIsDevice : kFileIsFifo},
      {folder, kFileIsFolder},
      {root.path(std::string(256, 'n')), kFileNamePartTooLong},
      {std::string(4096, 'n'), kFileNameTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 80));
    FileReplacer f;
    EXPECT_NE(f.begin(c.name.c_str()), 0);
    EXPECT_EQ(f.problem(), c.problem);
    EXPECT_NE(fileProblemMessage("write", c.name.c_str(), c.problem).find(fileProblemText(c.problem)),
              std::string::npos);
  }
  if (haveDevice) {
    struct stat st;
    ASSERT_EQ(stat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    std::remove(device.c_str());
  }
  EXPECT_EQ(folderEntries(root.dir()), (std::vector<std::string>{"c", "folder", "pipe", "to-pipe"}));
  // Nor are they read: refused and named, unopened.
  for (const auto& c : {std::make_pair(fifo, kFileIsFifo), std::make_pair(folder, kFileIsFolder)}) {
    FileWay way;
    ASSERT_TRUE(way.walk(c.first, FileUse::kRead));
    EXPECT_EQ(way.openToRead(), -1);
    EXPECT_EQ(way.problem(), c.second);
  }
  EXPECT_EQ(std::string(fileProblemText(kFileIsFifo)), "it is a FIFO");
  EXPECT_EQ(std::string(fileProblemText(kFileNameTooLong)), "the name is longer than 4095 characters");
}

// A file opens to be read when it is a regular file (links followed) this process may read; else
// the reason is said. The rights are an ordinary user's, for whom a file of mode 0 is not.
TEST(FileWay, FilesOpenToReadAndWhyOthersDoNot) {
  TempRoot root;
  ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);
  const std::string file = root.path("f"), fifo = root.path("pipe"), closed = root.path("closed");
  TempRoot::writeFile(file, "x");
  TempRoot::writeFile(closed, "x");
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(chmod(closed.c_str(), 0), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(symlink("f", root.path("to-f").c_str()), 0);
  ASSERT_EQ(symlink("pipe", root.path("to-pipe").c_str()), 0);
  ASSERT_EQ(symlink("gone", root.path("dangling").c_str()), 0);
  struct Case {
    std::string name;
    const char* why;  // empty when readable
  } cases[] = {
      {file, ""},
      {root.path("to-f"), ""},
      {root.dir(), "it is a folder"},
      {fifo, "it is a FIFO"},
      {root.path("to-pipe"), "it is a FIFO"},
      {root.path("missing"), "it does not exist"},
      {root.path("dangling"), "it does not exist"},
      {closed, "permission denied"},
      {root.path(std::string(256, 'n')), "a folder or file name in it is longer than 255 characters"},
  };
  const int failed = runAsOrdinaryUser([&] {
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
      std::string why = "untouched";
      const int fd = openFileToRead(cases[k].name, &why);
      if (fd >= 0) close(fd);
      const bool expected = !*cases[k].why;
      if ((fd >= 0) != expected || why != (expected ? "untouched" : cases[k].why)) return int(k) + 1;
    }
    return 0;
  });
  if (failed == kCannotBecomeOrdinaryUser) GTEST_SKIP() << "this root may not change its user ids";
  EXPECT_EQ(failed, 0) << "the number of the first case that failed, from 1";
}

// Two names lead to one place when replacing either would write one file: links followed, also
// to a file that does not exist yet, and folders however spelled.
TEST(FilePlace, OnePlaceAlsoWhereTheFileIsNotMadeYet) {
  TempRoot root;
  const std::string sub = root.path("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  TempRoot::writeFile(root.path("old"), "x");
  TempRoot::writeFile(root.path("other"), "x");
  ASSERT_EQ(link(root.path("old").c_str(), root.path("hard").c_str()), 0);
  ASSERT_EQ(symlink("old", root.path("to-old").c_str()), 0);
  ASSERT_EQ(symlink("new", root.path("to-new").c_str()), 0);
  ASSERT_EQ(symlink("../new", (sub + "/up-to-new").c_str()), 0);
  ASSERT_EQ(symlink((sub + "/up-to-new").c_str(), root.path("to-up").c_str()), 0);
  ASSERT_EQ(symlink("loop", root.path("loop").c_str()), 0);
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {root.path("old"), root.path("old"), true},
      {root.path("old"), sub + "/../old", true},
      {root.path("old"), root.path("to-old"), true},
      {root.path("old"), root.path("hard"), true},
      {root.path("old"), root.path("other"), false},
      {root.path("new"), root.path("new"), true},
      {root.path("new"), root.path("to-new"), true},
      {root.path("new"), sub + "/up-to-new", true},
      {root.path("to-up"), root.path("to-new"), true},
      {root.path("new"), sub + "/../new", true},
      {root.path("new"), sub + "/new", false},
      {root.path("new"), root.path("newer"), false},
      {root.path("new"), root.path("old"), false},
      {root.path("missing/new"), root.path("missing/new"), true},
      {root.path("loop"), root.path("loop"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " and " + c.b);
    EXPECT_EQ(FilePlace::of(c.a).sameAs(FilePlace::of(c.b)), c.same);
    EXPECT_EQ(FilePlace::of(c.b).sameAs(FilePlace::of(c.a)), c.same);
  }
  // A file open is its own place, whatever name it was opened by.
  struct stat opened;
  ASSERT_EQ(stat(root.path("old").c_str(), &opened), 0);
  EXPECT_TRUE(FilePlace::of("opened", opened).sameAs(FilePlace::of(root.path("to-old"))));
  EXPECT_FALSE(FilePlace::of("opened", opened).sameAs(FilePlace::of(root.path("new"))));
  EXPECT_EQ(folderEntries(root.dir()),
            (std::vector<std::string>{"c", "hard", "loop", "old", "other", "sub", "to-new", "to-old", "to-up"}));
}

// A failure is said in words, whatever the system reported: symbolic links in a loop at the
// target, and every error the file layer passes on.
TEST(FileReplacer, FailuresSaidInWords) {
  TempRoot root;
  ASSERT_EQ(symlink("b", root.path("a").c_str()), 0);
  ASSERT_EQ(symlink("a", root.path("b").c_str()), 0);
  FileReplacer f;
  const int st = f.begin(root.path("a").c_str());
  EXPECT_NE(st, 0);
  EXPECT_EQ(fileErrorText(st), "its symbolic links lead round in a loop");
  for (int err = 1; err < 134; ++err) {
    const std::string text = fileErrorText(static_cast<int>(lumoErrnoToWin32(err)));
    EXPECT_TRUE(!text.empty() && !std::isdigit(static_cast<unsigned char>(text.back())) &&
                text.find("unknown") == std::string::npos)
        << strerror(err) << ": " << text;
  }
  EXPECT_EQ(folderEntries(root.dir()), (std::vector<std::string>{"a", "b", "c"}));
}

// SIGINT and SIGTERM remove the temporary files being written, however many there are at
// once, and the process still ends by the signal.
TEST(FileReplacer, InterruptedWritesLeaveNothing) {
  for (int sig : {SIGINT, SIGTERM}) {
    for (int files : {1, 70}) {
      SCOPED_TRACE(std::to_string(files) + " files");
      TempRoot root;
      std::vector<std::string> targets, expected = {"c"};
      for (int i = 0; i < files; ++i) {
        targets.push_back(root.path("out" + std::to_string(i) + ".bin"));
        TempRoot::writeFile(targets.back(), "previous");
        expected.push_back(leafOf(targets.back()));
      }
      std::sort(expected.begin(), expected.end());
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        std::vector<FileReplacer> writers(targets.size());
        for (size_t i = 0; i < targets.size(); ++i)
          if (writers[i].begin(targets[i].c_str()) != 0 || !put(writers[i], std::string(100000, 'x'))) _exit(3);
        // A signal the test runner ignores is left ignored (a background job's SIGINT).
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) _exit(5);
        raise(sig);
        _exit(4);  // not reached
      }
      int status = 0;
      ASSERT_TRUE(endedWithin(child, &status));
      if (WIFEXITED(status) && WEXITSTATUS(status) == 5) continue;
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), sig);
      for (const std::string& target : targets) EXPECT_EQ(TempRoot::readFile(target), "previous");
      EXPECT_EQ(folderEntries(root.dir()), expected);
    }
  }
}

// A file made beside a path is always a new one: a name already taken, by a link planted
// there too, is passed over and what it points to stays untouched.
TEST(FileBeside, NewFilesUnderFreshNames) {
  TempRoot root;
  const std::string target = root.path("out.bin");
  // The numbers the runs draw for their names: 5, then 6, then 7.
  drawNumbers({5, 6, 7});
  FileBeside first;
  const int a = first.create(target);
  ASSERT_GE(a, 0);
  close(a);
  const std::string next = target + ".~" + std::to_string(getpid()) + "-6";
  EXPECT_EQ(first.name(), target + ".~" + std::to_string(getpid()) + "-5");
  const std::string victim = root.path("victim");
  TempRoot::writeFile(victim, "victim");
  ASSERT_EQ(symlink(victim.c_str(), next.c_str()), 0);
  FileBeside second;
  const int b = second.create(target);
  getrandomHook = nullptr;
  ASSERT_GE(b, 0);
  EXPECT_EQ(second.name(), target + ".~" + std::to_string(getpid()) + "-7");
  EXPECT_EQ(write(b, "new", 3), 3);
  close(b);
  EXPECT_NE(second.name(), first.name());
  EXPECT_NE(second.name(), next);
  EXPECT_EQ(second.name().compare(0, target.size() + 2, target + ".~"), 0) << second.name();
  struct stat st;
  ASSERT_EQ(lstat(second.name().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 3);
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 6);
  // A folder that cannot be written to gives no file.
  FileBeside none;
  EXPECT_EQ(none.create(root.path("no/such/folder/x")), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(none.name(), "");
  // Once in its place, a file is no longer the object's; otherwise it goes with the object.
  ASSERT_TRUE(second.finish());
  first.remove();
  EXPECT_EQ(folderEntries(root.dir()), (std::vector<std::string>{"c", "out.bin", leafOf(next), "victim"}));
  EXPECT_EQ(TempRoot::readFile(target), "new");
}

// No one can make ahead the names a run will try: another user who fills a folder open to all
// with names of the run's process id and any count stops no writer, and runs that start from
// one state (forked, as in a fresh process-id namespace every run is process 2) draw different
// names.
TEST(FileBeside, NamesMadeAheadStopNoWriter) {
  TempRoot root;
  const std::string shared = root.path("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string target = shared + "/out.bin", prefix = target + ".~" + std::to_string(getpid()) + "-";
  const int made = runAsOrdinaryUser([&] {
    for (int n = 1; n <= 1000; ++n)
      if (symlink("/nowhere", (prefix + std::to_string(n)).c_str()) != 0) return 1;
    return 0;
  });
  if (made == kCannotBecomeOrdinaryUser) GTEST_SKIP() << "this root may not change its user ids";
  ASSERT_EQ(made, 0);
  FileReplacer f;
  ASSERT_EQ(f.begin(target.c_str()), 0);
  ASSERT_TRUE(put(f, "written"));
  ASSERT_EQ(f.commit(), 0);
  EXPECT_EQ(TempRoot::readFile(target), "written");

  // Two runs from one state, each ended before it renames or removes its file (as a kill ends
  // it): the numbers at the end of their files' names differ. (The second run removes what the
  // first, ended, left: each name is read once its run has ended.)
  const std::string quiet = root.path("quiet");
  ASSERT_EQ(mkdir(quiet.c_str(), 0700), 0);
  std::vector<std::string> numbers;
  for (int run = 0; run < 2; ++run) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FileBeside b;
      _exit(b.create(quiet + "/out.bin") < 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_TRUE(endedWithin(child, &status));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<std::string> left = folderEntries(quiet);
    ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
    numbers.push_back(left[0].substr(left[0].rfind('-') + 1));
  }
  EXPECT_NE(numbers[0], numbers[1]);
}

// The clean-up beside a target removes exactly the files of runs that no longer go on: a
// dead run's, whatever process id its name carries (this process's own among them, as after
// a restart in a new namespace); never a file that a run still holds, here or in another
// process, whatever id its name carries (one of another namespace means nothing here); nor
// anything named otherwise, a link or a folder.
TEST(FileBeside, CleanUpRemovesTheFilesOfRunsThatEndedOnly) {
  TempRoot root;
  const std::string target = root.path("out.bin");
  const std::string own = std::to_string(getpid());
  const std::vector<std::string> ended = {"out.bin.~42-7", "out.bin.~" + own + "-900", "out.bin.~1-1",
                                          "out.bin.~99999999-3"};
  const std::vector<std::string> others = {"out.bin.~42-",   "out.bin.~42",   "out.bin.~-1-2", "out.bin.~42-7x",
                                           "out.bin.~x-7",   "out.bin2.~42-7", "ut.bin.~42-7", "other.~42-7",
                                           "out.bin.~42-7.~", "out.bin"};
  for (const std::string& n : ended) TempRoot::writeFile(root.path(n), "left");
  for (const std::string& n : others) TempRoot::writeFile(root.path(n), "the user's");
  ASSERT_EQ(symlink("out.bin", root.path("out.bin.~43-1").c_str()), 0);
  ASSERT_EQ(mkdir(root.path("out.bin.~44-1").c_str(), 0755), 0);
  // A run of this process.
  FileBeside mine;
  const int fd = mine.create(target);
  ASSERT_GE(fd, 0);
  close(fd);
  // A run of another process, its file named after a process that does not run here.
  const std::string foreign = root.path("out.bin.~99999999-1");
  RunHoldingAFileBeside theirs(target, foreign, "theirs");
  ASSERT_TRUE(theirs.holding());

  std::vector<std::string> staying = others;
  for (const std::string& n : {std::string("c"), std::string("out.bin.~43-1"), std::string("out.bin.~44-1"),
                               leafOf(mine.name()), leafOf(foreign)})
    staying.push_back(n);
  std::sort(staying.begin(), staying.end());
  removeFilesLeftBeside({target});
  EXPECT_EQ(folderEntries(root.dir()), staying);
  EXPECT_EQ(TempRoot::readFile(target), "the user's");

  // Once its run has ended, its file goes too.
  ASSERT_TRUE(theirs.end());
  removeFilesLeftBeside({target, root.path("other")});
  staying.erase(std::find(staying.begin(), staying.end(), leafOf(foreign)));
  staying.erase(std::find(staying.begin(), staying.end(), "other.~42-7"));
  EXPECT_EQ(folderEntries(root.dir()), staying);
}

// A writer first removes, in the folder its walk reached, what this user's runs killed outright
// left beside its target, whatever process id their names carry. A file a run still holds stays,
// of this process or another, whatever id its name carries; so do a link, a folder and a FIFO of
// that shape (none opened: no open waits for a FIFO's writer), another user's file, files beside
// other targets, and every file whose lock cannot be tried.
TEST(FileBeside, AWriterFirstRemovesWhatKilledRunsLeftBesideItsTarget) {
  TempRoot root;
  const std::string target = root.path("out.bin"), own = std::to_string(getpid());
  TempRoot::writeFile(target, "the user's");
  // Runs that go on: one of another process (named after an id that means nothing here) and
  // one of this process; each made its file before the others below were put there.
  const std::string foreign = root.path("out.bin.~99999999-1");
  LiveRunsBeside live(target, foreign);
  ASSERT_TRUE(live.holding());
  RunHoldingAFileBeside& theirs = live.theirs;
  FileBeside& mine = live.mine;
  const std::vector<std::string> ended = {"out.bin.~42-7", "out.bin.~" + own + "-900", "out.bin.~1-1"};
  std::vector<std::string> staying = {"c", "out.bin", "out.bin.~43-1", "out.bin.~44-1", "out.bin.~45-1",
                                      "other.bin.~42-7", "out.bin.~42-7x", leafOf(foreign), leafOf(mine.name())};
  ASSERT_EQ(symlink("out.bin", root.path("out.bin.~43-1").c_str()), 0);
  ASSERT_EQ(mkdir(root.path("out.bin.~44-1").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(root.path("out.bin.~45-1").c_str(), 0600), 0);
  for (const char* n : {"other.bin.~42-7", "out.bin.~42-7x"}) TempRoot::writeFile(root.path(n), "the user's");
  if (geteuid() == 0) {
    TempRoot::writeFile(root.path("out.bin.~46-1"), "another user's");
    ASSERT_EQ(chown(root.path("out.bin.~46-1").c_str(), 65534, 65534), 0);
    staying.push_back("out.bin.~46-1");
  }
  std::sort(staying.begin(), staying.end());
  auto leave = [&] {
    for (const std::string& n : ended) TempRoot::writeFile(root.path(n), "left");
  };

  // Where no lock can be tried, nothing is taken for a dead run's (the writer's own file goes
  // with its object). Each writer runs in a process of its own, which reads the folder afresh:
  // this one read it when it made its file, before those files were put there.
  for (int err : {ENOLCK, EOPNOTSUPP}) {
    SCOPED_TRACE(strerror(err));
    leave();
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      flockHook = [err](int, int) { return errno = err, -1; };
      FileBeside file;
      const int made = file.create(target);
      flockHook = nullptr;
      if (made < 0) _exit(1);
      close(made);
      file.remove();
      _exit(0);
    }
    int status = 0;
    ASSERT_TRUE(endedWithin(writer, &status));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> all = staying;
    all.insert(all.end(), ended.begin(), ended.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(folderEntries(root.dir()), all);
  }

  // The writer, in a child of the test's: were it to open the FIFO and wait, the watchdog ends it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileReplacer f;
    _exit(f.begin(target.c_str()) == 0 && put(f, "written") && f.commit() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_TRUE(endedWithin(child, &status));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(folderEntries(root.dir()), staying);
  EXPECT_EQ(TempRoot::readFile(target), "written");
  EXPECT_EQ(TempRoot::readFile(foreign), "theirs");
  ASSERT_TRUE(theirs.end());
}

// A process looks for what killed runs left in a folder once, at its first write there: later
// writes there remove what that look found beside their own targets and open the folder no
// more, so that thousands of files written into one folder do not each read it again. A file of
// that shape made there after the process's first write there is no earlier run's, and stays.
// (In a child: this process may have written in a folder that this one's inode belonged to.)
TEST(FileBeside, AProcessLooksForWhatKilledRunsLeftInAFolderOnce) {
  TempRoot root;
  const std::string dir = root.path("out");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  for (const char* n : {"a.bin.~42-1", "b.bin.~42-2", "b.bin.~42-3", "z.bin.~42-4"})
    TempRoot::writeFile(dir + "/" + n, "left");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int looks = 0;
    beforeOpen = [&looks](const char* path) { looks += std::strcmp(path, ".") == 0; };
    auto write = [&](const char* leaf) {
      FileReplacer f;
      return f.begin((dir + "/" + leaf).c_str()) == 0 && put(f, leaf) && f.commit() == 0;
    };
    bool written = write("a.bin");
    for (const char* n : {"a.bin.~43-1", "b.bin.~43-1"}) TempRoot::writeFile(dir + "/" + n, "made since");
    for (const char* leaf : {"b.bin", "a.bin", "c.bin", "d.bin"}) written = write(leaf) && written;
    beforeOpen = nullptr;
    _exit(written ? std::min(looks, 100) : 101);
  }
  int status = 0;
  ASSERT_TRUE(endedWithin(child, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the folder's looks (101: a write failed)";
  EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"a.bin", "a.bin.~43-1", "b.bin", "b.bin.~43-1", "c.bin",
                                                          "d.bin", "z.bin.~42-4"}));
  EXPECT_EQ(TempRoot::readFile(dir + "/b.bin"), "b.bin");
}

// A run only ever leaves files of its own user: in a folder open to all (1777), the clean-up
// removes what this user's killed run left beside the target, and leaves another user's file of
// the same shape as it is.
TEST(FileBeside, CleanUpRemovesOnlyItsOwnUsersFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempRoot root;
  const std::string shared = root.path("st");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  TempRoot::writeFile(shared + "/out.lmmesh.~1-1", "another user's");
  ASSERT_EQ(chown((shared + "/out.lmmesh.~1-1").c_str(), 65534, 65534), 0);
  TempRoot::writeFile(shared + "/out.lmmesh.~2-2", "left by this user's killed run");
  removeFilesLeftBeside({shared + "/out.lmmesh"});
  EXPECT_EQ(folderEntries(shared), std::vector<std::string>{"out.lmmesh.~1-1"});
  EXPECT_EQ(TempRoot::readFile(shared + "/out.lmmesh.~1-1"), "another user's");
}

// Where the target is a symbolic link, the writers write beside the file it leads to: the
// clean-up sweeps there too, as well as beside the link.
TEST(FileBeside, CleanUpAlsoBesideTheFileALinkLeadsTo) {
  TempRoot root;
  ASSERT_EQ(mkdir(root.path("real").c_str(), 0755), 0);
  TempRoot::writeFile(root.path("real/hive.reg"), "the hive");
  ASSERT_EQ(symlink("real/hive.reg", root.path("HKLM.reg").c_str()), 0);
  for (const char* left : {"real/hive.reg.~42-7", "HKLM.reg.~42-8"}) TempRoot::writeFile(root.path(left), "left");
  TempRoot::writeFile(root.path("real/HKLM.reg.~42-9"), "the user's");
  removeFilesLeftBeside({root.path("HKLM.reg")});
  EXPECT_EQ(folderEntries(root.path("real")), (std::vector<std::string>{"HKLM.reg.~42-9", "hive.reg"}));
  EXPECT_EQ(folderEntries(root.dir()), (std::vector<std::string>{"HKLM.reg", "c", "real"}));
}

// Beside a target whose name is as long as a path may be, the file written keeps 200 characters
// of the target's last part, whatever length of path that makes: it is made, and swept once its
// run has ended, in the folder the walk reached, however the writer and the clean-up spell the
// folder (its real path, through a link, relative to the current folder). A name of the same
// shape that keeps less of the target's last part is another file, and stays.
TEST(FileBeside, NamesBesideATargetAtThePathLimitAreMadeAndSwept) {
  enum Spelling { kReal, kLink, kRelative };
  const struct {
    Spelling writer, cleanUp;
  } cases[] = {{kReal, kReal}, {kReal, kLink}, {kLink, kReal}, {kReal, kRelative}, {kRelative, kLink}};
  for (const auto& c : cases) {
    SCOPED_TRACE("writer " + std::to_string(c.writer) + ", clean-up " + std::to_string(c.cleanUp));
    TempRoot root;
    // A target whose path is as long as a path may be, its last part longer than a name beside
    // it keeps of it.
    const size_t want = size_t(kMaxFileName) - 205;
    std::string folder = root.dir();
    while (folder.size() < want) {
      folder += "/" + std::string(std::min<size_t>(250, std::max<size_t>(1, want - folder.size() - 1)), 'd');
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << strerror(errno);
    }
    const std::string leaf = std::string(size_t(kMaxFileName) - folder.size() - 1, 'L');
    ASSERT_GT(leaf.size(), 200u);
    ASSERT_EQ(symlink(folder.c_str(), root.path("short").c_str()), 0);
    auto spelled = [&](Spelling how) {
      return how == kReal ? folder + "/" + leaf
                          : how == kLink ? root.path("short/" + leaf) : folder.substr(root.dir().size() + 1) + "/" + leaf;
    };
    ASSERT_EQ(spelled(kReal).size(), size_t(kMaxFileName));
    const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(here, 0);
    ASSERT_EQ(chdir(root.dir().c_str()), 0);
    // A run that ends without renaming or removing its file, as a killed one does.
    const pid_t child = fork();
    if (child == 0) {
      FileBeside f;
      const int fd = f.create(spelled(c.writer));
      _exit(fd >= 0 && f.leaf().compare(0, 202, leaf.substr(0, 200) + ".~") == 0 ? 0 : 1);
    }
    int status = 0;
    const bool made = child > 0 && endedWithin(child, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::vector<std::string> staying;
    if (made && folderEntries(folder).size() == 1) {
      // Made in the folder itself: its path with that name is longer than a path may be.
      staying.push_back(folderEntries(folder)[0].substr(1));
      const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const int other = dir >= 0 ? openat(dir, staying[0].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) : -1;
      EXPECT_GE(other, 0) << strerror(errno);
      if (other >= 0) close(other);
      if (dir >= 0) close(dir);
      removeFilesLeftBeside({spelled(c.cleanUp)});
    }
    const bool back = fchdir(here) == 0;
    close(here);
    ASSERT_TRUE(back);
    ASSERT_TRUE(made) << "no file made beside the target";
    EXPECT_EQ(folderEntries(folder), staying);
  }
}

// A short name whose folder's real path is nearly as long as a path may be, reached through a
// link: the file beside the target is made in the folder the walk reached, however long its path,
// and the target written; what a killed run left there is swept through the same short name.
TEST(FileBeside, AShortNameOfALongFolderIsWritten) {
  TempRoot root;
  const size_t want = size_t(kMaxFileName) - 10;
  std::string folder = root.dir();
  while (folder.size() < want) {
    folder += "/" + std::string(std::min<size_t>(250, std::max<size_t>(1, want - folder.size() - 1)), 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << strerror(errno);
  }
  ASSERT_EQ(folder.size(), want);
  ASSERT_EQ(symlink(folder.c_str(), root.path("s").c_str()), 0);
  const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(here, 0);
  ASSERT_EQ(chdir(root.dir().c_str()), 0);
  FileReplacer f;
  const int begun = f.begin("s/out.lmmesh");
  const bool written = begun == 0 && put(f, "mesh") && f.commit() == 0;
  // A run that ends without renaming or removing its file, as a killed one does.
  const pid_t child = fork();
  if (child == 0) {
    FileBeside b;
    _exit(b.create("s/out.lmmesh") >= 0 ? 0 : 1);
  }
  int status = 0;
  const bool left = child > 0 && endedWithin(child, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const std::vector<std::string> before = folderEntries(folder);
  removeFilesLeftBeside({"s/out.lmmesh"});
  const std::vector<std::string> after = folderEntries(folder);
  const bool back = fchdir(here) == 0;
  close(here);
  ASSERT_TRUE(back);
  EXPECT_EQ(begun, 0) << fileErrorText(begun);
  EXPECT_TRUE(written);
  EXPECT_TRUE(left);
  EXPECT_EQ(before.size(), 2u) << ::testing::PrintToString(before);
  EXPECT_EQ(after, std::vector<std::string>{"out.lmmesh"});
  EXPECT_EQ(TempRoot::readFile(root.path("s/out.lmmesh")), "mesh");
}
