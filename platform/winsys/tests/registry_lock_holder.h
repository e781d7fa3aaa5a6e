// Test helper of the tests on a sandbox's registry (this folder's and the installer's): another
// process that holds the registry folder's lock, as any user who may open the folder can, until
// the test lets it go.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/tests/ordinary_user.h"
#include "base/tests/watchdog.h"

class RegistryLockHolder {
 public:
  // Locks the folder dir (op: LOCK_EX or LOCK_SH) in a child process, as the ordinary user when
  // asOrdinaryUser is set (see cannotBecomeOrdinaryUser), and holds the lock until the object
  // ends. The child never waits for the lock: taken by someone else already, it is not held.
  RegistryLockHolder(const std::string& dir, int op, bool asOrdinaryUser) {
    // Close-on-exec: a program the test starts meanwhile must not hold the writing end of done_,
    // or the holder would never see its end of input.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(done_, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      done_[0] = done_[1] = -1;
      return;
    }
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      close(done_[1]);
      const char held = 'h', cannot = 'u';
      if (asOrdinaryUser && !becomeOrdinaryUser()) _exit(write(ready[1], &cannot, 1) == 1 ? 0 : 1);
      const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 || flock(fd, op | LOCK_NB) != 0 || write(ready[1], &held, 1) != 1) _exit(1);
      char c = 0;
      _exit(read(done_[0], &c, 1) == 0 ? 0 : 2);
    }
    close(ready[1]);
    close(done_[0]);
    done_[0] = -1;
    char c = 0;
    const bool said = child_ > 0 && readWithin(ready[0], &c, 1) == 1;
    close(ready[0]);
    holding_ = said && c == 'h';
    cannotBecomeOrdinaryUser_ = said && c == 'u';
  }
  ~RegistryLockHolder() { end(); }
  RegistryLockHolder(const RegistryLockHolder&) = delete;
  RegistryLockHolder& operator=(const RegistryLockHolder&) = delete;

  // Does the child hold the lock?
  bool holding() const { return holding_; }
  // The child could not give up root's rights (a root without the right to change its ids).
  bool cannotBecomeOrdinaryUser() const { return cannotBecomeOrdinaryUser_; }
  // Lets the lock go and the child end.
  void end() {
    if (done_[1] >= 0) close(done_[1]);
    done_[1] = -1;
    int status = 0;
    if (child_ > 0) endedWithin(child_, &status);
    child_ = -1;
    holding_ = false;
  }

 private:
  pid_t child_ = -1;
  int done_[2] = {-1, -1};
  bool holding_ = false;
  bool cannotBecomeOrdinaryUser_ = false;
};
