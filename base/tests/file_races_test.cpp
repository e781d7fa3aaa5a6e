// Files beside targets at the moments where another process or a signal can step in: between a
// file's creation and its lock, and where flock is emulated by byte-range locks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/file_replace.h"
#include "base/tests/call_hooks.h"
#include "base/tests/folder_entries.h"
#include "base/tests/ordinary_user.h"
#include "base/tests/run_holding_file.h"
#include "base/tests/watchdog.h"
#include "platform/win32/tests/temp_root.h"

namespace {

std::string leafOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Another process, of another user or of this one, that opens a file by its name and takes a
// shared lock on it when asked, then holds it until told to end, or for 60 s at the most.
class Holder {
 public:
  explicit Holder(bool otherUser) {
    if (pipe(ask_) != 0 || pipe(answer_) != 0) return;
    child_ = fork();
    if (child_ != 0) {
      close(ask_[0]);
      close(answer_[1]);
      return;
    }
    close(ask_[1]);
    close(answer_[0]);
    char path[4096] = {0};
    const bool switched = !otherUser || becomeOrdinaryUser();
    const ssize_t n = inputWithin(ask_[0]) ? read(ask_[0], path, sizeof path - 1) : -1;
    if (n <= 0) _exit(0);
    const int fd = switched ? ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    const char took = !switched ? 'u' : fd < 0 ? 'o' : kernelFlock(fd, LOCK_SH | LOCK_NB) == 0 ? 'l' : 'n';
    if (write(answer_[1], &took, 1) != 1) _exit(1);
    // Until told to end: a lock given up on its own means a writer waited for it this long.
    struct pollfd p = {ask_[0], POLLIN, 0};
    _exit(poll(&p, 1, 60000) == 1 ? 0 : 3);
  }
  ~Holder() { end(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // Opens and locks the file: 'l' locked, 'o' could not open it, 'n' opened but could not
  // lock it, 'u' could not become the other user.
  char take(const std::string& path) {
    char took = 0;
    if (write(ask_[1], path.c_str(), path.size()) != static_cast<ssize_t>(path.size()) ||
        readWithin(answer_[0], &took, 1) != 1)
      return 0;
    return took;
  }
  // Ends it: true when it ended as told, having held what it took until now.
  bool end() {
    if (child_ <= 0) return false;
    close(ask_[1]);
    close(answer_[0]);
    int status = 0;
    const bool ended = endedWithin(child_, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    child_ = -1;
    return ended;
  }

 private:
  pid_t child_ = -1;
  int ask_[2] = {-1, -1};
  int answer_[2] = {-1, -1};
};

}  // namespace

// Another process opens the writer's new file and locks it the moment it appears, before the
// writer's own lock: of another user, it cannot open it at all (the file is its owner's only
// while it is written); of the same user, its lock passes that name over for the next. Either
// way the writer writes its output without waiting for anyone's lock, and the file it passed
// over goes at the next clean-up once its holder has let go.
TEST(FileBeside, NoOneElsesLockHoldsAWriter) {
  for (bool otherUser : {true, false}) {
    SCOPED_TRACE(otherUser ? "another user" : "the same user");
    if (otherUser && geteuid() != 0) continue;  // only root can act as another user here
    TempRoot root;
    ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);
    const std::string target = root.path("out.bin");
    Holder holder(otherUser);
    char took = 0;
    flockHook = [&](int fd, int op) {
      if (!took && (op & LOCK_EX)) took = holder.take(nameOf(fd));
      return kernelFlock(fd, op);
    };
    FileReplacer f;
    const int begun = f.begin(target.c_str());
    const int written = begun == 0 ? f.write("written", 7) : -1;
    const int committed = written == 0 ? f.commit() : -1;
    flockHook = nullptr;
    ASSERT_EQ(begun, 0);
    ASSERT_EQ(written, 0);
    ASSERT_EQ(committed, 0);
    if (took == 'u') GTEST_SKIP() << "this root may not change its user ids";
    EXPECT_EQ(took, otherUser ? 'o' : 'l');
    EXPECT_EQ(TempRoot::readFile(target), "written");
    EXPECT_TRUE(holder.end()) << "the holder gave up its lock after 60 s: the writer waited for it";
    removeFilesLeftBeside({target});
    EXPECT_EQ(folderEntries(root.dir()), (std::vector<std::string>{"c", "out.bin"}));
  }
}

// Where flock is emulated by byte-range locks, the clean-up still tells the files of runs that
// ended from those of runs that go on: it removes the ones, keeps the others.
TEST(FileBeside, CleanUpWhereFlockIsEmulatedByByteRangeLocks) {
  TempRoot root;
  const std::string target = root.path("out.bin");
  flockHook = byteRangeFlock;
  // A run of another process that goes on, one of this process, and runs that were killed while
  // they wrote: each of those removed what the one before it left, and left the live runs' files.
  const std::string foreign = root.path("out.bin.~99999999-1");
  LiveRunsBeside live(target, foreign);
  ASSERT_TRUE(live.holding());
  RunHoldingAFileBeside& theirs = live.theirs;
  FileBeside& mine = live.mine;
  for (int run = 0; run < 2; ++run) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FileBeside f;
      _exit(f.create(target) >= 0 ? 0 : 1);  // ends without removing its file
    }
    int status = 0;
    ASSERT_TRUE(endedWithin(child, &status));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> left = folderEntries(root.dir());
  ASSERT_EQ(left.size(), 4u) << ::testing::PrintToString(left);

  removeFilesLeftBeside({target});
  EXPECT_EQ(folderEntries(root.dir()),
            (std::vector<std::string>{"c", leafOf(mine.name()), leafOf(foreign)}));
  ASSERT_TRUE(theirs.end());
  removeFilesLeftBeside({target});
  EXPECT_EQ(folderEntries(root.dir()), (std::vector<std::string>{"c", leafOf(mine.name())}));
  flockHook = nullptr;
}

// A signal that comes in the moment after a name turned out to be taken (a file of another
// run, or a user's file of that shape) removes the run's own files and nothing else.
TEST(FileBeside, SignalAfterATakenNameRemovesOnlyTheRunsOwnFiles) {
  TempRoot root;
  const std::string target = root.path("out.bin");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A signal the test runner ignores is left ignored.
    struct sigaction now;
    if (sigaction(SIGTERM, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) _exit(5);
    // The run draws 1, then 2, then 3 for its names; the name with 2 is someone else's.
    drawNumbers({1, 2, 3});
    FileBeside first;
    const int fd = first.create(target);
    if (fd < 0) _exit(3);
    close(fd);
    const std::string next = target + ".~" + std::to_string(getpid()) + "-2";
    TempRoot::writeFile(next, "someone else's");
    // Locked, as the run that writes it holds it: no clean-up takes it for a dead run's.
    const int held = open(next.c_str(), O_RDWR | O_CLOEXEC);
    if (held < 0 || flock(held, LOCK_EX | LOCK_NB) != 0) _exit(6);
    afterOpen = [&](const char* path, int fd, int err) {
      if (fd < 0 && err == EEXIST && leafOf(next) == path) raise(SIGTERM);
    };
    FileBeside second;
    second.create(target);
    _exit(4);  // not reached: the signal ends the process
  }
  int status = 0;
  ASSERT_TRUE(endedWithin(child, &status));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 5) GTEST_SKIP() << "SIGTERM is ignored here";
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // The other's file is still there; the run's own first file is gone.
  const std::vector<std::string> left = folderEntries(root.dir());
  ASSERT_EQ(left.size(), 2u) << ::testing::PrintToString(left);
  EXPECT_EQ(left[1].compare(0, 9, "out.bin.~"), 0) << left[1];
  EXPECT_EQ(TempRoot::readFile(root.path(left[1])), "someone else's");
}
