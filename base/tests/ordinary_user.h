// Test helper: a forked child that gives up root's rights, so that file modes bind it as they
// bind any user.
#pragma once

#include <grp.h>
#include <unistd.h>

// For a child process: from here on run as the unprivileged user 65534 ("nobody") when the
// process is root; a process that is not root is bound by modes already. False when the
// switch was refused (a root without the right to change its ids).
inline bool becomeOrdinaryUser() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
         setresuid(65534, 65534, 65534) == 0;
}
