// The installer at the moments where another installation can step in: between the making of
// its temporary folder and its lock. This program's flock() is hooked (call_hooks.h), so that
// the other installation acts in exactly that moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/tests/call_hooks.h"
#include "base/tests/folder_entries.h"
#include "base/tests/watchdog.h"
#include "installer/system_installer.h"
#include "installer/tests/sandbox_util.h"
#include "installer/tests/test_util.h"

namespace {

class InstallerRaces : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    ASSERT_TRUE(makeSetupMachine());
  }
  void TearDown() override {
    flockHook = nullptr;
    SandboxTest::TearDown();
  }
};

}  // namespace

// Another installation that looks for the folders of killed installations in the moment after
// this one made its temporary folder, before this one locks it, takes it for such a one (it
// holds nothing yet) and removes it. The installation leaves it to the other, without waiting
// for the other's lock, and makes another: its temporary files are made.
TEST_F(InstallerRaces, TemporaryFolderTakenBeforeItsLockIsLeftToTheOther) {
  bool stepped = false;
  flockHook = [&](int fd, int op) {
    if (!stepped && (op & LOCK_EX) && nameOf(fd).find("/lminstall-") != std::string::npos) {
      stepped = true;
      SystemInstaller other;
      RecordingUI ui;
      EXPECT_TRUE(other.rollBackInterrupted(&ui));
      struct stat st;
      EXPECT_TRUE(fstat(fd, &st) == 0 && st.st_nlink == 0) << "the other installation left the folder alone";
    }
    return kernelFlock(fd, op);
  };
  SystemInstaller engine;
  char name[512];
  const int made = engine.makeTempFileName(name, sizeof name);
  flockHook = nullptr;
  EXPECT_TRUE(stepped);
  ASSERT_EQ(made, 0);
  struct stat st;
  EXPECT_EQ(stat(sysPath(name).c_str(), &st), 0) << name;
  engine.releaseTempFiles();
}

// Where flock is emulated by byte-range locks (NFS), a running installation still holds its
// temporary folder and a killed one's is taken back: another installation that looks for the
// folders of killed installations leaves the one and removes the other; the running one's
// folder goes with its end.
TEST_F(InstallerRaces, FoldersHeldWhereFlockIsEmulatedByByteRangeLocks) {
  flockHook = byteRangeFlock;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SystemInstaller killed;
    char name[512];
    _exit(killed.makeTempFileName(name, sizeof name) == 0 ? 0 : 1);  // ends holding its folder
  }
  int status = 0;
  ASSERT_TRUE(endedWithin(child, &status));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  SystemInstaller running;
  char name[512];
  ASSERT_EQ(running.makeTempFileName(name, sizeof name), 0);
  const std::string temp = root + "/c/Temp", file = sysPath(name);
  const std::string folder = file.substr(0, file.rfind('/'));
  ASSERT_EQ(folderEntries(temp).size(), 2u);
  SystemInstaller other;
  RecordingUI ui;
  EXPECT_TRUE(other.rollBackInterrupted(&ui));
  EXPECT_EQ(folderEntries(temp), std::vector<std::string>{folder.substr(temp.size() + 1)});
  struct stat st;
  EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
  unlink(file.c_str());
  running.releaseTempFiles();
  flockHook = nullptr;
  EXPECT_EQ(folderEntries(temp), std::vector<std::string>{});
}
