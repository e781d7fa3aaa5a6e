// Test helper of the tests on a sandbox's registry (this folder's and the installer's): another
// process that holds the registry folder's lock, as any user who may open the folder can, until
// the test lets it go.
#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <string>

#include "base/tests/holding_child.h"
#include "base/tests/ordinary_user.h"

class RegistryLockHolder {
 public:
  // Locks the folder dir (op: LOCK_EX or LOCK_SH) in a child process, as the ordinary user when
  // asOrdinaryUser is set (see cannotBecomeOrdinaryUser), and holds the lock until the object
  // ends. The child never waits for the lock: taken by someone else already, it is not held.
  RegistryLockHolder(const std::string& dir, int op, bool asOrdinaryUser)
      : child_([&](const HoldingChild::Hold& hold) {
          if (asOrdinaryUser && !becomeOrdinaryUser()) return hold('u');
          const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          return fd >= 0 && flock(fd, op | LOCK_NB) == 0 ? hold('h') : 1;
        }) {}

  // Does the child hold the lock?
  bool holding() const { return child_.said() == 'h'; }
  // The child could not give up root's rights (a root without the right to change its ids).
  bool cannotBecomeOrdinaryUser() const { return child_.said() == 'u'; }
  // Lets the lock go and the child end.
  void end() { child_.end(); }

 private:
  HoldingChild child_;
};
