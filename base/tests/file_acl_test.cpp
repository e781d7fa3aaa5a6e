// ACLs read and given through descriptors: what a creation in a folder with a default ACL gets,
// what a file that takes another's place gets (the replaced file's owner and group keeping theirs), reads without /proc, and a replaced output that
// had no ACL of its own getting none from its folder.
#include "base/file_acl.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "base/file_replace.h"
#include "base/tests/access_acl.h"
#include "base/tests/call_hooks.h"
#include "base/tests/watchdog.h"

namespace {

// A fresh folder of the test's, removed afterwards.
class Folder {
 public:
  Folder() {
    char tmpl[] = "/tmp/lumo-acl-XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    EXPECT_FALSE(dir_.empty());
  }
  ~Folder() {
    if (!dir_.empty()) {
      EXPECT_EQ(systemWithin("rm -rf '" + dir_ + "'"), 0);
    }
  }
  std::string path(const std::string& leaf) const { return dir_ + "/" + leaf; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// An ACL as text, ids as numbers ("" for none).
std::string textOf(acl_t acl) {
  if (!acl) return "";
  char* t = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
  std::string text = t ? t : "?";
  acl_free(t);
  return text;
}

std::string fileAcl(const std::string& path, acl_type_t type = ACL_TYPE_ACCESS) {
  Acl acl(acl_get_file(path.c_str(), type));
  return acl ? textOf(acl.get()) : std::string("unreadable: ") + std::strerror(errno);
}

// Sets an ACL the text gives: false where the file system keeps none.
bool setAcl(const std::string& path, acl_type_t type, const char* text) { return setAclOfType(path, type, text) == 0; }

// An ACL's attribute bytes as the kernel keeps them: the version, then each entry's tag,
// permissions and id, little-endian.
std::string attributeVersion(uint32_t version) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += char((version >> (8 * i)) & 0xff);
  return bytes;
}
std::string attributeEntry(uint16_t tag, uint16_t perms, uint32_t id = 0xffffffffu) {
  std::string bytes;
  for (int i = 0; i < 2; ++i) bytes += char((tag >> (8 * i)) & 0xff);
  for (int i = 0; i < 2; ++i) bytes += char((perms >> (8 * i)) & 0xff);
  for (int i = 0; i < 4; ++i) bytes += char((id >> (8 * i)) & 0xff);
  return bytes;
}

// What body answers, run in a child whose /proc is covered by an empty file system (a mount
// namespace of its own); "no namespace" where none can be made here.
std::string answerWithoutProc(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) return "no child";
  if (child == 0) {
    close(pipeFds[0]);
    const std::string said =
        unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0
            ? std::string("no namespace")
            : body();
    _exit(write(pipeFds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string said;
  readToEnd(pipeFds[0], &said);
  close(pipeFds[0]);
  int status = 0;
  if (!endedWithin(child, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed: " + said;
  return said;
}

// The four ways an ACL is read: a folder's default ACL and a file's ACL, each through a
// descriptor open to read it and through one held O_PATH (read through /proc).
class AclReadWays {
 public:
  struct Way {
    const char* what;
    int fd;
    acl_type_t type;
  };
  AclReadWays(const std::string& folder, const std::string& file)
      : ways_{{"a folder's default ACL, the folder open", open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
               ACL_TYPE_DEFAULT},
              {"a folder's default ACL, the folder held O_PATH", open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC),
               ACL_TYPE_DEFAULT},
              {"a file's ACL, the file open", open(file.c_str(), O_RDONLY | O_CLOEXEC), ACL_TYPE_ACCESS},
              {"a file's ACL, the file held O_PATH", open(file.c_str(), O_PATH | O_CLOEXEC), ACL_TYPE_ACCESS}} {}
  ~AclReadWays() {
    for (const Way& way : ways_)
      if (way.fd >= 0) close(way.fd);
  }
  AclReadWays(const AclReadWays&) = delete;
  AclReadWays& operator=(const AclReadWays&) = delete;
  bool allOpen() const {
    return std::all_of(std::begin(ways_), std::end(ways_), [](const Way& way) { return way.fd >= 0; });
  }
  const Way* begin() const { return std::begin(ways_); }
  const Way* end() const { return std::end(ways_); }

 private:
  Way ways_[4];
};

}  // namespace

// A new output gets the ACL and mode the kernel gives a file made in its folder by an open asking
// those bits, whatever the creation mask: with and without a mask entry, named users and groups,
// for each mode asked.
TEST(FileAcl, AsCreatedIsWhatACreationGets) {
  const char* defaults[] = {"u::rwx,g::r-x,o::r-x", "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::---",
                            "u::rw-,g::rwx,g:65534:rwx,m::r-x,o::r--", "u::rwx,g::rwx,o::rwx"};
  const mode_t mask = umask(027);
  for (const char* folderDefault : defaults) {
    for (mode_t asked : {0666, 0777, 0640}) {
      SCOPED_TRACE(std::string(folderDefault) + ", asking " + std::to_string(asked));
      Folder f;
      if (!setAcl(f.dir(), ACL_TYPE_DEFAULT, folderDefault)) GTEST_SKIP() << "no ACLs where the test's folders are";
      const std::string made = f.path("made"), output = f.path("output");
      const int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, asked);
      ASSERT_GE(fd, 0);
      close(fd);
      FileOrigin origin;
      origin.newMode = NewMode::asCreated(asked);
      FileBeside beside;
      const int out = beside.create(output, origin);
      ASSERT_GE(out, 0);
      close(out);
      ASSERT_TRUE(beside.finish());
      EXPECT_EQ(fileAcl(output), fileAcl(made));
      struct stat a, b;
      ASSERT_EQ(stat(made.c_str(), &a), 0);
      ASSERT_EQ(stat(output.c_str(), &b), 0);
      EXPECT_EQ(b.st_mode & 07777, a.st_mode & 07777);
    }
  }
  umask(mask);
}

// A file that takes the place of another, with another owner or group: its named entries and
// mask stay; its owner's, group's and others' entries give no one more than before (aclInPlaceOf),
// that file's group taken to have had what the mask let through of its entry. The owner and group
// of the file it replaces keep what it gave them through entries of their own, no more and no
// less, wherever the new file's entries would give them other bits (aclKeepingAccess: root's user
// needs none, nor does one whom the entries of others and of every group give as much; an owner
// that stays needs none); others then get what they had (no more than the old owner, where that
// is another). The mask, where it grows for them, lets no one else through more than before.
TEST(FileAcl, InPlaceOfAnother) {
  struct Case {
    const char* old;
    OldIds was;
    NewIds now;
    const char* bounded;  // aclInPlaceOf's
    const char* kept;     // with aclKeepingAccess
  } cases[] = {
      // The same owner and group: as it was.
      {"u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--", {0, 0}, {0, 0}, "u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--",
       "u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--"},
      // Another group: the old group's members are others now, and others in the new group; the
      // old group keeps what it had where others get less.
      {"u::rw-,u:65534:rw-,g::rw-,m::rw-,o::r--", {0, 0}, {0, 100}, "u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--",
       "u::rw-,u:65534:rw-,g::r--,g:0:rw-,m::rw-,o::r--"},
      {"u::rw-,g::r--,g:50:rwx,m::rwx,o::---", {0, 0}, {0, 100}, "u::rw-,g::---,g:50:rwx,m::rwx,o::---",
       "u::rw-,g::---,g:0:r--,g:50:rwx,m::rwx,o::---"},
      // An owner that stays, a group that goes: the owner needs no entry of its own, and the mode
      // shows no wider group bits.
      {"u::rw-,g::r--,o::r--", {1000, 1000}, {1000, 2000}, "u::rw-,g::r--,o::r--", "u::rw-,g::r--,o::r--"},
      {"u::rw-,g::rw-,o::---", {1000, 1000}, {1000, 2000}, "u::rw-,g::---,o::---",
       "u::rw-,g::---,g:1000:rw-,m::rw-,o::---"},
      // Another owner: no one gets more than the old owner had; root needs no entry.
      {"u::r--,u:65534:rw-,g::rw-,m::rw-,o::rw-", {0, 0}, {65534, 0}, "u::r--,u:65534:rw-,g::r--,m::rw-,o::r--",
       "u::r--,u:65534:rw-,g::r--,m::rw-,o::r--"},
      // A mode's alone: the owner's entry; the group reads as others do.
      {"u::rw-,g::r--,o::r--", {1000, 1000}, {65534, 65534}, "u::rw-,g::r--,o::r--",
       "u::rw-,u:1000:rw-,g::r--,m::rw-,o::r--"},
      // Root's file: its group's entry alone.
      {"u::rw-,g::r--,o::---", {0, 0}, {65534, 65534}, "u::rw-,g::---,o::---", "u::rw-,g::---,g:0:r--,m::r--,o::---"},
      // The mask grows for them: the named user it held back stays held back, the group gets
      // what the mask let through.
      {"u::rwx,u:2000:rwx,g::rwx,m::r-x,o::---", {1000, 1000}, {65534, 65534}, "u::rwx,u:2000:rwx,g::---,m::r-x,o::---",
       "u::rwx,u:1000:rwx,u:2000:r-x,g::---,g:1000:r-x,m::rwx,o::---"},
      // The owner's own entry takes the owner's bits; the group, kept, needs none.
      {"u::rw-,u:1000:r--,g::r--,m::r--,o::---", {1000, 1000}, {65534, 1000}, "u::rw-,u:1000:r--,g::r--,m::r--,o::---",
       "u::rw-,u:1000:rw-,g::r--,m::rw-,o::---"},
      // A group the mask keeps out, everyone else writing: its members do not become others who
      // write; an entry of its own keeps them out, and others keep what they had. Its owner, who
      // may be among its members, keeps hers through an entry of her own.
      {"u::rw-,g::rw-,m::---,o::rw-", {65534, 65534}, {61200, 61200}, "u::rw-,g::---,m::---,o::---",
       "u::rw-,u:65534:rw-,g::---,g:65534:---,m::rw-,o::rw-"},
      {"u::rw-,g::r--,o::rw-", {1000, 1000}, {2000, 2000}, "u::rw-,g::r--,o::r--",
       "u::rw-,u:1000:rw-,g::r--,g:1000:r--,m::rw-,o::rw-"},
      // An owner who took her own access away gets none through her group's new entry, nor
      // through an entry of her own the file had.
      {"u::---,u:61200:rw-,g::rw-,m::rw-,o::---", {65534, 65534}, {61200, 61200},
       "u::---,u:61200:rw-,g::---,m::rw-,o::---", "u::---,u:61200:rw-,u:65534:---,g::---,g:65534:rw-,m::rw-,o::---"},
      {"u::r--,u:1000:rw-,g::r--,m::rw-,o::r--", {1000, 1000}, {2000, 1000}, "u::r--,u:1000:rw-,g::r--,m::rw-,o::r--",
       "u::r--,u:1000:r--,g::r--,m::rw-,o::r--"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.old) + " of " + std::to_string(c.was.owner) + ":" + std::to_string(c.was.group) +
                 " to " + std::to_string(c.now.owner) + ":" + std::to_string(c.now.group));
    Acl old(acl_from_text(c.old));
    ASSERT_TRUE(old);
    const Acl acl = aclInPlaceOf(old.get(), c.was, c.now);
    ASSERT_TRUE(acl);
    EXPECT_EQ(textOf(acl.get()), c.bounded);
    const Acl kept = aclKeepingAccess(acl.get(), old.get(), c.was, c.now);
    ASSERT_TRUE(kept);
    EXPECT_EQ(textOf(kept.get()), c.kept);
    EXPECT_EQ(acl_valid(kept.get()), 0);
  }
}

// Without /proc an O_PATH descriptor's ACL is read through the object opened again: a folder's
// default ACL through the folder, a file's through its name in its folder.
TEST(FileAcl, ReadWithoutProc) {
  if (geteuid() != 0) GTEST_SKIP() << "covering /proc takes root";
  Folder f;
  const std::string file = f.path("file");
  ASSERT_EQ(systemWithin("touch '" + file + "'"), 0);
  if (!setAcl(f.dir(), ACL_TYPE_DEFAULT, "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::---") ||
      !setAcl(file, ACL_TYPE_ACCESS, "u::rw-,g::r--,g:65534:rw-,m::rw-,o::---"))
    GTEST_SKIP() << "no ACLs where the test's folders are";
  const std::string folderDefault = fileAcl(f.dir(), ACL_TYPE_DEFAULT), fileAccess = fileAcl(file);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    auto say = [&](const std::string& s) { (void)!write(pipeFds[1], s.data(), s.size()); };
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0) {
      say("no namespace");
      _exit(1);
    }
    const int folder = open(f.dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int held = openat(folder, "file", O_PATH | O_NOFOLLOW | O_CLOEXEC);
    Acl a, b, none;
    const AclFound d = readAcl(folder, ACL_TYPE_DEFAULT, &a);
    const AclFound r = readAcl(held, ACL_TYPE_ACCESS, &b, folder, "file");
    const AclFound n = readAcl(held, ACL_TYPE_ACCESS, &none);  // no name to open it by
    say(std::to_string(int(d)) + "|" + textOf(a.get()) + "|" + std::to_string(int(r)) + "|" + textOf(b.get()) + "|" +
        std::to_string(int(n)));
    _exit(0);
  }
  close(pipeFds[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_TRUE(endedWithin(child, &status));
  if (said == "no namespace") GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(said, std::to_string(int(AclFound::kAcl)) + "|" + folderDefault + "|" + std::to_string(int(AclFound::kAcl)) +
                      "|" + fileAccess + "|" + std::to_string(int(AclFound::kUnreadable)));
}

// A replaced output that had no ACL of its own gets none, though the file written beside it was
// made with the entries of its folder's default ACL; one that had an ACL keeps it whole.
TEST(FileAcl, ReplacedOutputsTakeTheReplacedFilesAclAlone) {
  struct Case {
    const char* what;
    const char* acl;  // the replaced file's, or null for none beyond its mode (0640)
  } cases[] = {{"no ACL", nullptr}, {"its own ACL", "u::rw-,u:65534:r--,g::---,m::r--,o::---"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    if (!setAcl(f.dir(), ACL_TYPE_DEFAULT, "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x")) GTEST_SKIP() << "no ACLs here";
    const std::string target = f.path("out.bin");
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0640), 0);
    close(fd);
    Acl own(acl_from_mode(0640));
    ASSERT_TRUE(setAcl(target, ACL_TYPE_ACCESS, c.acl ? c.acl : textOf(own.get()).c_str()));
    const std::string before = fileAcl(target);
    FileReplacer r;
    ASSERT_EQ(r.begin(target.c_str()), 0);
    ASSERT_EQ(r.write("new", 3), 0);
    ASSERT_EQ(r.commit(), 0);
    EXPECT_EQ(fileAcl(target), before);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the mode's group bits show the mask";
  }
}

// Attribute bytes that hold no ACL (an unknown tag, a version other than 2, a length that is no
// whole number of entries) are an ACL that cannot be read, never a file without one: a folder's
// default ACL and a file's ACL, each through a descriptor open to read it and through one held
// O_PATH (read through /proc). The kernel stores no such bytes: the test's getxattr and fgetxattr
// are given them (attributeBytes), and bytes that hold an ACL are read as one through each way.
TEST(FileAcl, BytesThatHoldNoAclCannotBeRead) {
  Folder f;
  const std::string file = f.path("file");
  ASSERT_EQ(systemWithin("touch '" + file + "'"), 0);
  const std::string entries = attributeEntry(0x01, 7) + attributeEntry(0x02, 6, 65534) + attributeEntry(0x04, 4) +
                              attributeEntry(0x10, 6) + attributeEntry(0x20, 4);
  const struct {
    const char* what;
    std::string bytes;
    AclFound found;
  } kinds[] = {
      {"an ACL", attributeVersion(2) + entries, AclFound::kAcl},
      {"an unknown tag", attributeVersion(2) + entries + attributeEntry(0x40, 7, 0), AclFound::kUnreadable},
      {"version 1", attributeVersion(1) + entries, AclFound::kUnreadable},
      {"version 3", attributeVersion(3) + entries, AclFound::kUnreadable},
      {"a part of an entry at the end", attributeVersion(2) + entries + attributeEntry(0x02, 6, 0).substr(0, 6),
       AclFound::kUnreadable},
      {"the version alone, cut short", attributeVersion(2).substr(0, 3), AclFound::kUnreadable},
  };
  const AclReadWays ways(f.dir(), file);
  ASSERT_TRUE(ways.allOpen());
  for (const auto& kind : kinds) {
    attributeBytes = [&](const char* name, std::string* bytes) {
      if (std::strcmp(name, "system.posix_acl_access") != 0 && std::strcmp(name, "system.posix_acl_default") != 0)
        return false;
      *bytes = kind.bytes;
      return true;
    };
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(kind.what) + "; " + way.what);
      Acl acl;
      EXPECT_EQ(int(readAcl(way.fd, way.type, &acl)), int(kind.found));
      EXPECT_EQ(bool(acl), kind.found == AclFound::kAcl);
    }
  }
  attributeBytes = nullptr;
}

// An ACL that grows between the read of its size and the read of its bytes (ERANGE: the buffer is
// too small by then) is asked again, and read whole as it stands: a folder's default ACL and a
// file's ACL, through a descriptor open to read it and through one held O_PATH, an ACL of few
// entries and one of more than a first guess at its size would hold. The test's getxattr and
// fgetxattr give the attribute (attributeBytes), grown once its size was first asked
// (afterAttributeSize).
TEST(FileAcl, AnAclThatGrowsBetweenItsSizeAndItsReadIsAskedAgain) {
  Folder f;
  const std::string file = f.path("file");
  ASSERT_EQ(systemWithin("touch '" + file + "'"), 0);
  // The owner's, the group's, the mask's and others' entries around `named` named users.
  auto acl = [](int named) {
    std::string bytes = attributeVersion(2) + attributeEntry(0x01, 7);
    for (int i = 0; i < named; ++i) bytes += attributeEntry(0x02, 6, 100000 + uint32_t(i));
    return bytes + attributeEntry(0x04, 4) + attributeEntry(0x10, 6) + attributeEntry(0x20, 4);
  };
  const AclReadWays ways(f.dir(), file);
  ASSERT_TRUE(ways.allOpen());
  for (const int named : {1, 40}) {
    const std::string before = acl(named), after = acl(named + 10);
    for (const auto& way : ways) {
      SCOPED_TRACE(std::to_string(named) + " named entries; " + way.what);
      bool grown = false;
      attributeBytes = [&](const char* name, std::string* bytes) {
        if (std::strcmp(name, "system.posix_acl_access") != 0 && std::strcmp(name, "system.posix_acl_default") != 0)
          return false;
        *bytes = grown ? after : before;
        return true;
      };
      afterAttributeSize = [&](const char*) { grown = true; };
      Acl read;
      const AclFound found = readAcl(way.fd, way.type, &read);
      attributeBytes = nullptr;
      afterAttributeSize = nullptr;
      const int err = errno;
      EXPECT_EQ(int(found), int(AclFound::kAcl)) << std::strerror(err);
      if (found != AclFound::kAcl) continue;
      // As it stood when it was read: grown where its size was asked first.
      const std::string& stood = grown ? after : before;
      const Acl expected = aclFromAttribute(stood.data(), stood.size());
      ASSERT_TRUE(expected);
      EXPECT_EQ(textOf(read.get()), textOf(expected.get()));
      EXPECT_EQ(acl_entries(read.get()), (grown ? named + 10 : named) + 4);
    }
  }
}

// Without /proc a file held O_PATH is read by its name in its folder: a file put at that name
// between the descriptor's open and the open by name is not taken for the one held, and its ACL
// is not read as that file's: the ACL cannot be read (ESTALE).
TEST(FileAcl, AFileSwappedAtItsNameWithoutProcIsNotTheOneHeld) {
  if (geteuid() != 0) GTEST_SKIP() << "covering /proc takes root";
  Folder f;
  const std::string file = f.path("file"), other = f.path("other");
  ASSERT_EQ(systemWithin("touch '" + file + "' '" + other + "'"), 0);
  if (!setAcl(file, ACL_TYPE_ACCESS, "u::rw-,u:65534:r--,g::---,m::r--,o::---") ||
      !setAcl(other, ACL_TYPE_ACCESS, "u::rw-,u:65534:rw-,g::---,m::rw-,o::---"))
    GTEST_SKIP() << "no ACLs where the test's folders are";
  const std::string said = answerWithoutProc([&] {
    const int folder = open(f.dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int held = openat(folder, "file", O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0 || held < 0) return std::string("not held");
    bool swapped = false;
    beforeOpen = [&](const char* path) {
      if (!swapped && std::strcmp(path, "file") == 0) swapped = renameat(folder, "other", folder, "file") == 0;
    };
    Acl acl;
    const AclFound found = readAcl(held, ACL_TYPE_ACCESS, &acl, folder, "file");
    const int err = errno;
    beforeOpen = nullptr;
    return std::string(swapped ? "swapped" : "not swapped") + ", " +
           (found == AclFound::kUnreadable ? "unreadable: " + std::string(std::strerror(err))
            : found == AclFound::kNone     ? std::string("none")
                                           : "read: " + textOf(acl.get()));
  });
  if (said == "no namespace") GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(said, "swapped, unreadable: " + std::string(std::strerror(ESTALE)));
}

// ACLs of many named entries, more than any buffer of a fixed size would take, are read whole: a
// folder's default ACL through the folder open, and without /proc through the folder held O_PATH;
// a file's ACL through the file held O_PATH, through /proc and without it through the descriptor
// (where the kernel reads attributes through such a descriptor: getxattrat; where it does not,
// that read is refused, ENOENT, as for any ACL).
TEST(FileAcl, AclsOfManyEntriesAreReadWhole) {
  const int kEntries = 300;
  Folder f;
  const std::string file = f.path("file");
  ASSERT_EQ(systemWithin("touch '" + file + "'"), 0);
  std::string folderDefault = "u::rwx,g::r-x,o::r-x,m::rwx", fileAccess = "u::rw-,g::r--,o::---,m::rw-";
  for (int i = 0; i < kEntries; ++i) {
    folderDefault += ",u:" + std::to_string(100000 + i) + ":r-x";
    fileAccess += ",g:" + std::to_string(100000 + i) + ":rw-";
  }
  if (!setAcl(f.dir(), ACL_TYPE_DEFAULT, folderDefault.c_str()) || !setAcl(file, ACL_TYPE_ACCESS, fileAccess.c_str()))
    GTEST_SKIP() << "the file system of the test's folders keeps no ACLs of " << kEntries << " entries";
  // As libacl reads them by name.
  const std::string expectedDefault = fileAcl(f.dir(), ACL_TYPE_DEFAULT), expectedAccess = fileAcl(file);
  auto said = [](AclFound found, const Acl& acl) {
    return found == AclFound::kAcl    ? textOf(acl.get())
           : found == AclFound::kNone ? std::string("none")
                                      : "unreadable: " + std::string(std::strerror(errno));
  };
  const int folderOpen = open(f.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folderOpen, 0);
  Acl opened;
  const AclFound found = readAcl(folderOpen, ACL_TYPE_DEFAULT, &opened);
  EXPECT_EQ(said(found, opened), expectedDefault) << "the folder open";
  close(folderOpen);
  const int fileHeld = open(file.c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(fileHeld, 0);
  Acl throughProc;
  const AclFound heldFound = readAcl(fileHeld, ACL_TYPE_ACCESS, &throughProc);
  EXPECT_EQ(said(heldFound, throughProc), expectedAccess) << "the file held O_PATH, read through /proc";
  close(fileHeld);
  if (geteuid() != 0) GTEST_SKIP() << "covering /proc takes root";
  const std::string withoutProc = answerWithoutProc([&] {
    const int folder = open(f.dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int held = open(file.c_str(), O_PATH | O_CLOEXEC);
    Acl a, b;
    const AclFound d = readAcl(folder, ACL_TYPE_DEFAULT, &a);
    const std::string folderSaid = said(d, a);
    const AclFound r = readAcl(held, ACL_TYPE_ACCESS, &b);
    return folderSaid + "\n" + said(r, b);
  });
  if (withoutProc == "no namespace") GTEST_SKIP() << "no mount namespace here";
  // Does the kernel read an attribute through an O_PATH descriptor?
  const int held = open(file.c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct {
    uint64_t value;
    uint32_t size, flags;
  } args = {};
  const bool throughPath = syscall(464 /* getxattrat */, held, "", AT_EMPTY_PATH, "system.posix_acl_access", &args,
                                   sizeof args) > 0;
  close(held);
  EXPECT_EQ(withoutProc, expectedDefault + "\n" +
                             (throughPath ? expectedAccess : "unreadable: " + std::string(std::strerror(ENOENT))));
}
