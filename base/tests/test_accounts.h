// Test helper: accounts and groups that a test makes, seen by a forked child alone. The child
// gets a mount namespace of its own, in which copies of /etc/passwd and /etc/group with the
// test's entries added are mounted over the machine's (which never change); the programs it
// starts see them too. Making the namespace takes root.
//
// The entries, beside the machine's own (this user is the process's, root when it can make them):
// - "lumo-other" (kOtherUser), another user, with a group of their own (kOtherUser as well);
// - "lumo-mine" (kMineGroup), a group of this user's alone;
// - "lumo-shared" (kSharedGroup), a group of this user's and lumo-other's;
// - "lumo-twice-a" and "lumo-twice-b", two entries of one id (kTwiceGroup): the first lists this
//   user alone, the second lumo-other.
// Nothing outside the child asks for these ids, so no answer about them is kept (groupMembers)
// from before the child's namespace.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "base/tests/file_text.h"
#include "base/tests/watchdog.h"

namespace test_accounts {

constexpr uid_t kOtherUser = 61100;
constexpr gid_t kMineGroup = 61101;
constexpr gid_t kSharedGroup = 61102;
constexpr gid_t kTwiceGroup = 61103;

// What runWithTestAccounts answers where its body did not run: no namespace can be made here (not
// root, or the kernel refused it), or the account database in it is not read from the files
// mounted (another source answers first, such as a running nscd).
constexpr int kNoNamespace = 123;
constexpr int kNotSeen = 124;

struct AccountsRun {
  int status = -1;   // 0 once the body ran; kNoNamespace, kNotSeen; -1 where the child did not end
  std::string said;  // what the body answered
};

// Runs body in a forked child that sees the test's accounts (the copies are written into scratch,
// a folder of the test's): what it answers comes back in AccountsRun::said. A test skips where the
// status says the accounts could not be made (kNoNamespace, kNotSeen).
inline AccountsRun runWithTestAccounts(const std::string& scratch, const std::function<std::string()>& body) {
  AccountsRun run;
  const passwd* me = getpwuid(geteuid());
  const std::string name = me ? me->pw_name : "root";
  const std::string passwdCopy = scratch + "/passwd", groupCopy = scratch + "/group";
  std::ofstream(passwdCopy) << fileText("/etc/passwd") << "lumo-other:x:" << kOtherUser << ":" << kOtherUser
                            << "::/nonexistent:/usr/sbin/nologin\n";
  std::ofstream(groupCopy) << fileText("/etc/group") << "lumo-other:x:" << kOtherUser << ":\n"
                           << "lumo-mine:x:" << kMineGroup << ":" << name << "\n"
                           << "lumo-shared:x:" << kSharedGroup << ":" << name << ",lumo-other\n"
                           << "lumo-twice-a:x:" << kTwiceGroup << ":" << name << "\n"
                           << "lumo-twice-b:x:" << kTwiceGroup << ":lumo-other\n";
  int ends[2];
  if (pipe(ends) != 0) return run;
  const pid_t child = fork();
  if (child < 0) return run;
  if (child == 0) {
    close(ends[0]);
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(passwdCopy.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        mount(groupCopy.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
      _exit(kNoNamespace);
    const group* second = getgrnam("lumo-twice-b");
    const passwd* other = getpwnam("lumo-other");
    if (!second || second->gr_gid != kTwiceGroup || !other || other->pw_uid != kOtherUser) _exit(kNotSeen);
    const std::string said = body();
    size_t at = 0;
    while (at < said.size()) {
      const ssize_t n = write(ends[1], said.data() + at, said.size() - at);
      if (n <= 0) _exit(1);
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(ends[1]);
  readToEnd(ends[0], &run.said);
  close(ends[0]);
  int status = 0;
  if (endedWithin(child, &status) && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// For a child of the body's: from here on the other user, a member of the groups that list them
// (lumo-other, lumo-shared and the id of lumo-twice-b). False where the switch was refused.
inline bool becomeOtherUser() {
  const gid_t groups[] = {kOtherUser, kSharedGroup, kTwiceGroup};
  return setgroups(3, groups) == 0 && setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
         setresuid(kOtherUser, kOtherUser, kOtherUser) == 0;
}

// Does the other user manage what `act` does (run in a child of its own as that user)?
inline bool otherUserManages(const std::function<bool()>& act) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(becomeOtherUser() && act() ? 0 : 1);
  int status = 0;
  return endedWithin(child, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace test_accounts
