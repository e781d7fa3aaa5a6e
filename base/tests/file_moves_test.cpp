#include "base/file_moves.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "base/tests/failing_calls.h"
#include "base/tests/watchdog.h"

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The move by names, each walked once for writing (a symbolic link at either end is the entry
// itself).
int moveToFreeName(const char* from, const char* to) {
  FileWay a, b;
  if (!a.walk(from, FileUse::kWrite, FileWay::kKeepLink)) return -1;
  if (!b.walk(to, FileUse::kWrite, FileWay::kKeepLink)) return -1;
  return moveWayToFreeName(a, b);
}

}  // namespace

// A move to a free name takes it; a taken name (a file, or a link that leads nowhere) is
// refused with EEXIST and both files stay as they were. The same where the file system cannot
// refuse a taken name in the rename itself (as NFS), where the move is made by a new link and
// the removal of the old name, and where it has no hard links either, where the name is looked
// at once more before the rename; there a folder is not moved.
TEST(MoveToFreeName, TakesOnlyAFreeName) {
  enum Refused { kNothing, kRenameFlags, kRenameFlagsAndLinks };
  for (Refused refused : {kNothing, kRenameFlags, kRenameFlagsAndLinks}) {
    SCOPED_TRACE(refused == kNothing       ? "RENAME_NOREPLACE"
                 : refused == kRenameFlags ? "RENAME_NOREPLACE not supported"
                                           : "neither RENAME_NOREPLACE nor hard links");
    char tmpl[] = "/tmp/file-moves-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, a = dir + "/a", taken = dir + "/taken", dangling = dir + "/dangling",
                      free = dir + "/free", folder = dir + "/folder";
    std::ofstream(a) << "moved";
    std::ofstream(taken) << "taken";
    ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (refused != kNothing) failSystemCallsOrExit({SYS_renameat2}, EINVAL);
      if (refused == kRenameFlagsAndLinks) failSystemCallsOrExit({SYS_linkat}, EPERM);
      // Each result as a bit: 1, 2 refused with EEXIST; 4 moved; 8 the folder moved or not, as the
      // file system allows.
      int bits = 0;
      if (moveToFreeName(a.c_str(), taken.c_str()) != 0 && errno == EEXIST) bits |= 1;
      if (moveToFreeName(a.c_str(), dangling.c_str()) != 0 && errno == EEXIST) bits |= 2;
      if (moveToFreeName(a.c_str(), free.c_str()) == 0) bits |= 4;
      if ((moveToFreeName(folder.c_str(), (dir + "/moved-folder").c_str()) == 0) == (refused == kNothing)) bits |= 8;
      _exit(bits);
    }
    int status = 0;
    ASSERT_TRUE(endedWithin(pid, &status));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoSeccompFilters) {
      EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
      GTEST_SKIP() << "this kernel cannot make renameat2 fail (no seccomp filters)";
    }
    EXPECT_EQ(WEXITSTATUS(status), 15);
    EXPECT_EQ(contents(taken), "taken");
    EXPECT_EQ(contents(free), "moved");
    struct stat st;
    EXPECT_NE(lstat(a.c_str(), &st), 0);
    char target[64] = {0};
    EXPECT_EQ(readlink(dangling.c_str(), target, sizeof target - 1), 7);
    EXPECT_EQ(std::string(target), "nowhere");
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
  }
}
