#include "base/file_way.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "base/file_acl.h"

std::function<void(const std::string& name)> fileWayWalked;

namespace {

// Is the folder open as fd (as fstat described it) shared: sticky, and others than its owner may
// write it, by its mode bits, its ACL or its group (a group of the owner's alone is the owner's)?
// One whose ACL cannot be read is taken as shared: who may write it is not known.
bool isShared(int fd, const struct stat& folder) {
  if (!S_ISDIR(folder.st_mode) || !(folder.st_mode & S_ISVTX)) return false;
  return !judgeWriters(fd, folder, JudgedAs::kOwnFolder, folder.st_uid).ok();
}

// ---- pinned folders ----
struct Pin {
  std::string spelled;
  int fd;
  struct stat st;
};
std::mutex pinMutex;
std::vector<Pin>& pins() {
  static std::vector<Pin> p;
  return p;
}

std::string withoutTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The pinned folder a name lies under: a duplicate of its descriptor (the caller's to close), its
// identity, its spelling and the rest of the name; -1 when it lies under none.
int pinnedStart(const std::string& name, struct stat* st, std::string* spelled, std::string* rest) {
  std::lock_guard<std::mutex> lock(pinMutex);
  const Pin* best = nullptr;
  for (const Pin& p : pins()) {
    const size_t n = p.spelled.size();
    if (name.compare(0, n, p.spelled) != 0 || (name.size() > n && name[n] != '/' && p.spelled != "/")) continue;
    // A pinned folder that was removed pins nothing: its name leads where it leads now.
    struct stat now;
    if (fstat(p.fd, &now) != 0 || now.st_nlink == 0) continue;
    if (!best || n > best->spelled.size()) best = &p;
  }
  if (!best) return -1;
  const int fd = fcntl(best->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  *st = best->st;
  *spelled = best->spelled;
  *rest = name.substr(best->spelled.size());
  return fd;
}

// The owners whose entries a folder of another user in a folder open to all lets pass: while the
// way stays in that user's folders, what lies there is judged as in the shared folder (only
// this process's user's and the shared folder owner's).
struct Zone {
  bool on = false;
  uid_t owner = 0;   // whose folders these are
  uid_t shared = 0;  // the owner of the folder open to all that holds them
};

// The zone a folder lies in for the user me, found by going up from it.
Zone zoneOf(int fd, const struct stat& st, uid_t me) {
  Zone zone;
  if (st.st_uid == me || isShared(fd, st)) return zone;
  const uid_t theirs = st.st_uid;
  Fd at;
  int cur = fd;
  struct stat below = st;
  // However deep the start lies: up to the shared folder, or to the first folder that is not theirs.
  for (;;) {
    Fd parent(openat(cur, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat pst;
    if (parent.get() < 0 || fstat(parent.get(), &pst) != 0 || sameFile(pst, below)) break;  // the top
    if (isShared(parent.get(), pst)) {
      if (pst.st_uid != theirs) zone = Zone{true, theirs, pst.st_uid};
      break;
    }
    if (pst.st_uid != theirs) break;
    below = pst;
    at.reset(parent.release());
    cur = at.get();
  }
  return zone;
}

std::string joinShown(const std::string& folder, const std::string& part) {
  if (folder.empty()) return part;
  if (folder == "/") return "/" + part;
  return folder + "/" + part;
}

std::string parentShown(const std::string& folder) {
  if (folder.empty()) return "..";
  if (folder == "/") return "/";
  const size_t slash = folder.find_last_of('/');
  const std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
  if (last == "..") return folder + "/..";
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : folder.substr(0, slash);
}

const int kMaxLinks = 40;

}  // namespace

// ---------------------------------------------------------------- rules and words

const char* fileProblemText(FileProblem problem) {
  switch (problem) {
    case kFileOk: return "no problem";
    case kFileNameTooLong: return "the name is longer than 4095 characters";
    case kFileNamePartTooLong: return "a folder or file name in it is longer than 255 characters";
    case kFileIsFolder: return "it is a folder";
    case kFileNotRegular: return "it is not a regular file";
    case kFileNotWritable: return "permission denied";
    case kFileOthersLink: return "a symbolic link on its way is another user's, in a folder open to all";
    case kFileOthersFile: return "it is another user's file, in a folder open to all";
    case kFileIsFifo: return "it is a FIFO";
    case kFileIsPipe: return "it is a pipe";
    case kFileIsDevice: return "it is a device";
    case kFileIsSocket: return "it is a socket";
    case kFileFolderMissing: return "a folder on its way does not exist";
    case kFileNotAFolder: return "a part of its way is not a folder";
    case kFileLinkLoop: return "its symbolic links lead round in a loop";
    case kFileLeavesFolder: return "it leads out of the sandbox";
    case kFileSystemError: return "the system refused it";
    case kFileMissing: return "it does not exist";
    case kFileOwnedByOther: return "it belongs to another user";
    case kFileWritableByOthers: return "it may be written by other users";
    case kFileModeNotKept:
      return "the file system cannot change its mode, and as made it would be open to more users than its mode allows";
    case kFileAclUnreadable: return "its permissions cannot be read";
    case kFileFolderNotWritable: return "its folder may not be written by this user";
  }
  return "";
}

std::string fileProblemText(FileProblem problem, const std::string& part, int err) {
  switch (problem) {
    case kFileFolderMissing: return part + " does not exist";
    case kFileNotAFolder: return part + " is not a folder";
    case kFileOwnedByOther: return part + " belongs to another user";
    case kFileWritableByOthers: return part + " may be written by other users";
    case kFileAclUnreadable:
      return "the permissions of " + part + " cannot be read" + (err ? " (" + errorWords(err) + ")" : std::string());
    case kFileFolderNotWritable: return part + " may not be written by this user";
    default: return fileProblemText(problem);
  }
}

std::string errorWords(int err) {
  std::string words = std::strerror(err);
  // "I/O error" and the like keep their capitals.
  if (words.size() > 1 && words[0] >= 'A' && words[0] <= 'Z' && !(words[1] >= 'A' && words[1] <= 'Z') && words[1] != '/')
    words[0] = static_cast<char>(words[0] - 'A' + 'a');
  return words;
}

FileProblem entryProblem(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return kFileOk;
  if (S_ISDIR(st.st_mode)) return kFileIsFolder;
  if (S_ISFIFO(st.st_mode)) return kFileIsFifo;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return kFileIsDevice;
  if (S_ISSOCK(st.st_mode)) return kFileIsSocket;
  return kFileNotRegular;
}

bool isNotAFile(FileProblem problem) {
  return problem == kFileIsFolder || problem == kFileIsFifo || problem == kFileIsPipe || problem == kFileIsDevice ||
         problem == kFileIsSocket || problem == kFileNotRegular;
}

bool isWritersProblem(FileProblem problem) {
  return problem == kFileOwnedByOther || problem == kFileWritableByOthers || problem == kFileAclUnreadable;
}

FileProblem fileNameProblem(const char* name) {
  const size_t len = name ? std::strlen(name) : 0;
  if (len > size_t(kMaxFileName)) return kFileNameTooLong;
  size_t part = 0;
  for (size_t i = 0; i < len; ++i) {
    part = name[i] == '/' ? 0 : part + 1;
    if (part > size_t(NAME_MAX)) return kFileNamePartTooLong;
  }
  return kFileOk;
}

// Does a folder take this entry as the kernel does where fs.protected_symlinks and
// fs.protected_regular are set: anything outside a shared folder (sticky, others than its owner
// may write it); there, only what is this process's user's or the folder owner's.
static bool sharedFolderTakes(const struct stat& folder, bool shared, const struct stat& entry, uid_t me) {
  if (!shared) return true;
  return entry.st_uid == me || entry.st_uid == folder.st_uid;
}

// As the walk judges the end, for the user me (a walk asks for its user once): links for reading
// and writing, files for writing.
bool FileJudge::takes(const struct stat& entry, uid_t me) const {
  const bool writing = use_ == FileUse::kWrite;
  if ((S_ISLNK(entry.st_mode) || (writing && S_ISREG(entry.st_mode))) &&
      (!sharedFolderTakes(folder_, shared_, entry, me) || (writing && zoneOn_ && entry.st_uid != me && entry.st_uid != zoneShared_)))
    return false;
  return !((flags_ & FileWay::kOwnFolders) && S_ISREG(entry.st_mode) && entry.st_uid != me && entry.st_uid != 0);
}

// The parts of a '/'-separated path onto a stack, the first part last (the next one is at the
// back); empty parts are left out.
static void pushNameParts(const std::string& path, std::vector<std::string>* todo) {
  size_t end = path.size();
  while (end > 0) {
    const size_t slash = path.rfind('/', end - 1);
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (end > begin) todo->push_back(path.substr(begin, end - begin));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

// Who besides the owner may write an object, as its ACL says (read only where the mode's group
// bits let someone write).
struct AclWriters {
  bool otherUser = false;          // a named user other than the owner, the user and root may write
  std::vector<gid_t> namedGroups;  // named groups with write under the mask
};

// Who its ACL lets write the object open as fd. A file system that keeps no ACLs has none beyond
// the mode: *acl then names no one. 0, or the system's number where it cannot be read at all
// (who may write is then unknown).
static int readAclWriters(int fd, const struct stat& object, uid_t user, AclWriters* acl) {
  *acl = AclWriters();
  Acl held;
  const AclFound found = readAcl(fd, ACL_TYPE_ACCESS, &held);
  if (found == AclFound::kUnreadable) return errno ? errno : EIO;
  if (found == AclFound::kNone) return 0;
  acl_t a = held.get();
  bool maskWrites = true;  // without a mask there are no named entries
  std::vector<uid_t> users;
  std::vector<gid_t> groups;
  forEachAclEntry(a, [&](const AclEntry& e) {
    const bool writes = (e.bits & 2) != 0;
    if (e.tag == ACL_MASK) maskWrites = writes;
    if (writes && e.tag == ACL_USER && e.id != id_t(-1)) users.push_back(uid_t(e.id));
    if (writes && e.tag == ACL_GROUP && e.id != id_t(-1)) groups.push_back(gid_t(e.id));
    return true;
  });
  if (!maskWrites) return 0;
  // Root may write whatever it likes: an entry of its own gives it nothing.
  for (uid_t u : users)
    if (u != object.st_uid && u != user && u != 0) acl->otherUser = true;
  acl->namedGroups = groups;
  return 0;
}

std::string WritersFound::text(const std::string& part) const { return fileProblemText(problem, part, error); }

WritersFound judgeWriters(int fd, const struct stat& object, JudgedAs as, uid_t user, const std::vector<uid_t>* members) {
  WritersFound found;
  auto found_ = [&](FileProblem problem, int error = 0) {
    found.problem = problem;
    found.error = error;
    return found;
  };
  if (as == JudgedAs::kProgram && !S_ISREG(object.st_mode)) return found_(entryProblem(object));
  // The owner: the user, or root where the object need not be the user's own.
  if (object.st_uid != user && (as == JudgedAs::kOwnFolder || object.st_uid != 0)) return found_(kFileOwnedByOther);
  // In a sticky folder no one may replace or remove what another put there: others' write is
  // excused. A program's sticky bit excuses nothing.
  if (as == JudgedAs::kFolder && (object.st_mode & S_ISVTX)) return found;
  if (object.st_mode & S_IWOTH) return found_(kFileWritableByOthers);
  // With an ACL the group bits are its mask: where they lack write, no named entry writes either.
  if (!(object.st_mode & S_IWGRP)) return found;
  AclWriters acl;
  if (fd >= 0) {
    const int err = readAclWriters(fd, object, user, &acl);
    if (err != 0) return found_(kFileAclUnreadable, err);
  }
  if (acl.otherUser) return found_(kFileWritableByOthers);
  // The owning group is judged by the group bits, as without an ACL (with one they are its mask,
  // which may let the group write more than the group's own entry does: still taken as writing).
  // A group of the user's alone, as Debian gives every user, is the user's own.
  std::vector<gid_t> writers = acl.namedGroups;
  writers.push_back(object.st_gid);
  for (gid_t g : writers)
    if ((members ? *members : groupMembers(g)) != std::vector<uid_t>{user}) return found_(kFileWritableByOthers);
  return found;
}

std::vector<uid_t> groupMembers(gid_t group) {
  static std::mutex m;
  static std::map<gid_t, std::vector<uid_t>> known;
  std::lock_guard<std::mutex> lock(m);
  const auto was = known.find(group);
  if (was != known.end()) return was->second;
  std::vector<char> buf(1 << 16);
  std::vector<uid_t> members;
  auto add = [&](uid_t uid) {
    if (std::find(members.begin(), members.end(), uid) == members.end()) members.push_back(uid);
  };
  // The accounts whose primary group it is (read with the group's entries, when the group is first
  // asked: the database as it stands then), and those its entries list, by name.
  struct passwd pw, *found = nullptr;
  setpwent();
  while (getpwent_r(&pw, buf.data(), buf.size(), &found) == 0 && found)
    if (found->pw_gid == group) add(found->pw_uid);
  endpwent();
  auto addListed = [&](const struct group* g) {
    if (!g || !g->gr_mem) return;
    for (char** name = g->gr_mem; *name; ++name) {
      std::vector<char> pbuf(1 << 14);
      struct passwd p, *q = nullptr;
      if (getpwnam_r(*name, &p, pbuf.data(), pbuf.size(), &q) == 0 && q)
        add(q->pw_uid);
      else
        add(static_cast<uid_t>(-1));  // a member with no account is someone else
    }
  };
  // A look-up by id finds the first entry of the id only: every entry is read, by going through
  // the whole group database. (The look-up as well, for a source that lists no entries, as a
  // directory service may not.)
  struct group gr, *g = nullptr;
  if (getgrgid_r(group, &gr, buf.data(), buf.size(), &g) == 0) addListed(g);
  setgrent();
  for (;;) {
    const int err = getgrent_r(&gr, buf.data(), buf.size(), &g);
    if (err == ERANGE && buf.size() < (1u << 24)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (err != 0 || !g) break;
    if (g->gr_gid == group) addListed(g);
  }
  endgrent();
  known.emplace(group, members);
  return members;
}

void pinFolder(const std::string& spelled, int fd) {
  const std::string key = withoutTrailingSlashes(spelled);
  std::lock_guard<std::mutex> lock(pinMutex);
  std::vector<Pin>& p = pins();
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i].spelled == key) {
      ::close(p[i].fd);
      p.erase(p.begin() + static_cast<long>(i));
      break;
    }
  if (fd < 0 || key.empty()) return;
  Pin pin;
  pin.spelled = key;
  pin.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (pin.fd < 0) return;
  if (fstat(pin.fd, &pin.st) != 0) {
    ::close(pin.fd);
    return;
  }
  p.push_back(pin);
}

// ---------------------------------------------------------------- the walk

FileWay& FileWay::operator=(FileWay&& other) noexcept {
  if (this == &other) return *this;
  clear();
  folder_ = std::exchange(other.folder_, -1);
  entryFd_ = std::exchange(other.entryFd_, -1);
  start_ = std::exchange(other.start_, -2);
  leaf_ = std::move(other.leaf_);
  shown_ = std::move(other.shown_);
  at_ = std::move(other.at_);
  name_ = std::move(other.name_);
  use_ = other.use_;
  flags_ = other.flags_;
  folderMode_ = other.folderMode_;
  exists_ = other.exists_;
  byDescriptor_ = other.byDescriptor_;
  leftThroughLink_ = other.leftThroughLink_;
  entry_ = other.entry_;
  folderStat_ = other.folderStat_;
  folderShared_ = other.folderShared_;
  zoneOn_ = other.zoneOn_;
  zoneShared_ = other.zoneShared_;
  problem_ = other.problem_;
  error_ = other.error_;
  return *this;
}

void FileWay::clear() {
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
  if (entryFd_ >= 0) ::close(entryFd_);
  entryFd_ = -1;
  if (start_ >= 0) ::close(start_);
  start_ = -2;
  leaf_.clear();
  shown_.clear();
  at_.clear();
  exists_ = false;
  byDescriptor_ = false;
  leftThroughLink_ = false;
  entry_ = {};
  folderStat_ = {};
  folderShared_ = false;
  zoneOn_ = false;
  zoneShared_ = 0;
  problem_ = kFileOk;
  error_ = 0;
}

bool FileWay::fail(FileProblem problem, int err, const std::string& at) {
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
  if (entryFd_ >= 0) ::close(entryFd_);
  entryFd_ = -1;
  problem_ = problem;
  error_ = err;
  at_ = at;
  errno = err;
  return false;
}

bool FileWay::walk(const std::string& name, FileUse use, unsigned flags, mode_t folderMode) {
  return walk(-1, name, use, flags, folderMode);
}

bool FileWay::walk(int start, const std::string& name, FileUse use, unsigned flags, mode_t folderMode) {
  const bool reached = walkOnce(start, name, use, flags, folderMode);
  if (fileWayWalked) {
    const int err = errno;
    fileWayWalked(name);
    errno = err;
  }
  return reached;
}

bool FileWay::walkOnce(int start, const std::string& name, FileUse use, unsigned flags, mode_t folderMode) {
  // The start is kept (duplicated) so that a walk made again later (FileWay::open) begins there.
  int keepStart = start >= 0 ? fcntl(start, F_DUPFD_CLOEXEC, 0) : -2;
  const std::string walked = name;
  clear();
  start_ = keepStart;
  name_ = walked;
  use_ = use;
  flags_ = flags;
  folderMode_ = folderMode;
  if (start >= 0 && start_ < 0) return fail(kFileSystemError, errno);
  if (name.empty()) return fail(kFileSystemError, ENOENT);
  const FileProblem tooLong = fileNameProblem(name.c_str());
  if (tooLong != kFileOk) return fail(tooLong, ENAMETOOLONG);

  const uid_t me = geteuid();
  const bool writing = use == FileUse::kWrite;
  // Where the walk starts: a pinned folder the name lies under (and may not leave), /, or the
  // folder the caller gave (the current one by default).
  std::string rest = name;
  Fd cur;
  struct stat pinned = {};
  int depth = -1;  // below the pinned folder; -1: outside it (or none)
  bool beneath = false;
  if (start < 0) {
    const int fd = pinnedStart(name, &pinned, &shown_, &rest);
    if (fd >= 0) {
      cur.reset(fd);
      beneath = true;
      depth = 0;
    }
  }
  if (cur.get() < 0) {
    if (rest[0] == '/') {
      cur.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      shown_ = "/";
    } else {
      cur.reset(start >= 0 ? fcntl(start, F_DUPFD_CLOEXEC, 0) : ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
      shown_.clear();
    }
  }
  if (cur.get() < 0) return fail(kFileSystemError, errno, shown_.empty() ? "." : shown_);
  struct stat curStat;
  if (fstat(cur.get(), &curStat) != 0) return fail(kFileSystemError, errno);
  bool curShared = isShared(cur.get(), curStat);  // the folder the walk stands in is open to all
  Zone zone = writing ? zoneOf(cur.get(), curStat, me) : Zone();
  const bool own = (flags & kOwnFolders) != 0;
  // A folder an entry is looked up in, judged for what a later run trusts (the pinned folder is
  // taken as it is).
  auto judged = [&](int fd, const struct stat& folder, const std::string& shown) {
    if (!own || (beneath && depth == 0)) return true;
    const WritersFound trust = judgeWriters(fd, folder, JudgedAs::kFolder, me);
    return trust.ok() || fail(trust.problem, trust.error ? trust.error : EACCES, shown.empty() ? "." : shown);
  };
  if (own && !beneath && rest[0] != '/') {
    // A relative name: the folders above the start are on its way too.
    Fd at(fcntl(cur.get(), F_DUPFD_CLOEXEC, 0));
    struct stat st = curStat;
    for (;;) {
      Fd parent(openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      struct stat pst;
      if (parent.get() < 0 || fstat(parent.get(), &pst) != 0) return fail(kFileSystemError, errno, "..");
      if (sameFile(pst, st)) break;  // the top
      if (!judged(parent.get(), pst, "..")) {
        at_ = realPathOf(parent.get(), ".", "..");
        return false;
      }
      st = pst;
      at.reset(parent.release());
    }
  }

  std::vector<std::string> todo;
  pushNameParts(rest, &todo);
  // A name that ends in '/' (or names the start itself) is a folder.
  if (todo.empty() || (!rest.empty() && rest.back() == '/')) todo.insert(todo.begin(), ".");

  // Does the folder the walk stands in take this entry (FileJudge, as it stands here)?
  auto takes = [&](const struct stat& entry) {
    return FileJudge(curStat, curShared, use, flags, zone.on, zone.shared).takes(entry, me);
  };
  // Entering a folder: the zone it lies in, and where it stands against the pinned folder.
  auto enter = [&](int fd, const struct stat& st, const std::string& shown) {
    if (writing) {
      Zone next;
      if (curShared) {
        if (st.st_uid != me && st.st_uid != curStat.st_uid) next = Zone{true, st.st_uid, curStat.st_uid};
      } else if (zone.on && st.st_uid == zone.owner) {
        next = zone;
      }
      zone = next;
    }
    if (beneath) depth = depth >= 0 ? depth + 1 : (sameFile(st, pinned) ? 0 : -1);
    cur.reset(fd);
    curStat = st;
    curShared = isShared(cur.get(), curStat);
    shown_ = shown;
  };

  int links = 0;
  Fd judgedEntry;  // the entry at the end, as judged (O_PATH)
  // The parts a link's text put on the stack lie at and above linkFloor; how the way left the
  // pinned folder is said by whether the part that led out came from a link.
  size_t linkFloor = SIZE_MAX;
  bool fromLink = false;
  while (!todo.empty()) {
    const std::string part = todo.back();
    todo.pop_back();
    const bool last = todo.empty();
    fromLink = todo.size() >= linkFloor;
    if (!fromLink) linkFloor = SIZE_MAX;
    if (part == "." || part == "..") {
      if (part == "..") {
        Fd up(openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        if (up.get() < 0 || fstat(up.get(), &st) != 0) return fail(kFileSystemError, errno, shown_);
        if (beneath) {
          if (depth == 0) leftThroughLink_ = fromLink;  // the part that leads out
          depth = depth > 0 ? depth - 1 : -1;
          if (depth < 0 && sameFile(st, pinned)) depth = 0;
        }
        cur.reset(up.release());
        curStat = st;
        curShared = isShared(cur.get(), curStat);
        shown_ = parentShown(shown_);
        if (writing) zone = zoneOf(cur.get(), curStat, me);
      }
      if (!last) continue;
      // The name is a folder itself: its entry is the folder, reached as "." in it.
      leaf_ = ".";
      exists_ = true;
      entry_ = curStat;
      judgedEntry.reset(fcntl(cur.get(), F_DUPFD_CLOEXEC, 0));
      break;
    }
    if (!judged(cur.get(), curStat, shown_)) return false;
    Fd entry(openat(cur.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0 && errno == ENOENT && !last && (flags & kMakeFolders)) {
      if (beneath && depth < 0) return fail(kFileLeavesFolder, EACCES, joinShown(shown_, part));
      if (mkdirat(cur.get(), part.c_str(), folderMode) != 0 && errno != EEXIST)
        return fail(kFileSystemError, errno, joinShown(shown_, part));
      entry.reset(openat(cur.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (entry.get() < 0) {
      const int err = errno;
      if (err == ENOENT && last) {
        leaf_ = part;
        exists_ = false;
        break;
      }
      if (beneath && depth < 0) return fail(kFileLeavesFolder, EACCES, joinShown(shown_, part));
      if (err == ENOENT) return fail(kFileFolderMissing, err, joinShown(shown_, part));
      if (err == ENAMETOOLONG) return fail(kFileNamePartTooLong, err);
      if (err == ENOTDIR) return fail(kFileNotAFolder, err, shown_);
      return fail(kFileSystemError, err, joinShown(shown_, part));
    }
    struct stat st;
    if (fstat(entry.get(), &st) != 0) return fail(kFileSystemError, errno, joinShown(shown_, part));
    if (S_ISLNK(st.st_mode)) {
      if (!takes(st)) return fail(kFileOthersLink, EACCES, joinShown(shown_, part));
      if (last && (flags & kKeepLink)) {
        leaf_ = part;
        exists_ = true;
        entry_ = st;
        judgedEntry.reset(entry.release());
        break;
      }
      if (++links > kMaxLinks) return fail(kFileLinkLoop, ELOOP, joinShown(shown_, part));
      char target[kMaxFileName + 2];
      const ssize_t n = readlinkat(entry.get(), "", target, sizeof target);
      if (n < 0) return fail(kFileSystemError, errno, joinShown(shown_, part));
      if (n == 0) return fail(kFileSystemError, ENOENT, joinShown(shown_, part));
      if (n >= static_cast<ssize_t>(sizeof target)) return fail(kFileNameTooLong, ENAMETOOLONG);
      const std::string to(target, static_cast<size_t>(n));
      // A process's own descriptors (/proc/self/fd/N, so /dev/stdin and /dev/fd/N) are the
      // kernel's to resolve where their text names no file: a pipe's or socket's reads
      // "pipe:[N]", a deleted file's (a file removed while held open, a here-document) its old
      // name and " (deleted)". What the kernel reads there is the entry, named for what it is.
      static const std::string kDeleted = " (deleted)";
      const bool deleted = to.size() > kDeleted.size() && to.compare(to.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0;
      struct statfs fs;
      Fd object;
      struct stat ost;
      if ((to[0] != '/' || deleted) && fstatfs(cur.get(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
        object.reset(openat(cur.get(), part.c_str(), O_PATH | O_CLOEXEC));
        if (object.get() < 0 || fstat(object.get(), &ost) != 0) return fail(kFileSystemError, errno, joinShown(shown_, part));
        // A file that still has a name is reached by it, its folders judged on the way.
        if (to[0] == '/' && ost.st_nlink > 0) object.reset();
      }
      if (object.get() >= 0) {
        if (!last) {
          if (!S_ISDIR(ost.st_mode)) return fail(kFileNotAFolder, ENOTDIR, joinShown(shown_, part));
          enter(object.release(), ost, joinShown(shown_, part));
          continue;
        }
        leaf_ = part;
        exists_ = true;
        entry_ = ost;
        byDescriptor_ = true;
        judgedEntry.reset(object.release());
        break;
      }
      if (last && to.back() == '/') todo.push_back(".");
      linkFloor = std::min(linkFloor, todo.size());
      pushNameParts(to, &todo);
      if (to[0] == '/') {
        Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat rst;
        if (root.get() < 0 || fstat(root.get(), &rst) != 0) return fail(kFileSystemError, errno, "/");
        cur.reset(root.release());
        curStat = rst;
        curShared = isShared(cur.get(), curStat);
        shown_ = "/";
        zone = Zone();
        if (beneath) {
          if (depth >= 0) leftThroughLink_ = true;
          depth = sameFile(rst, pinned) ? 0 : -1;
        }
      }
      if (todo.empty()) todo.push_back(".");  // a link to "/"
      continue;
    }
    if (last) {
      // Another user's file where it is not taken (for writing; for what a later run trusts, anyone's
      // but this user's or root's).
      if (S_ISREG(st.st_mode) && !takes(st)) return fail(kFileOthersFile, EACCES, joinShown(shown_, part));
      leaf_ = part;
      exists_ = true;
      entry_ = st;
      judgedEntry.reset(entry.release());
      break;
    }
    if (!S_ISDIR(st.st_mode)) return fail(kFileNotAFolder, ENOTDIR, joinShown(shown_, part));
    enter(entry.release(), st, joinShown(shown_, part));
  }
  if (beneath && depth < 0) return fail(kFileLeavesFolder, EACCES, joinShown(shown_, leaf_));
  folder_ = cur.release();
  entryFd_ = judgedEntry.release();
  folderStat_ = curStat;
  folderShared_ = curShared;
  zoneOn_ = zone.on;
  zoneShared_ = zone.shared;
  problem_ = kFileOk;
  error_ = 0;
  return true;
}

bool FileJudge::takes(const struct stat& entry) const { return takes(entry, geteuid()); }

FileJudge FileWay::judge() const { return FileJudge(folderStat_, folderShared_, use_, flags_, zoneOn_, zoneShared_); }

std::string FileWay::why() const {
  switch (problem_) {
    case kFileOk: return std::string();
    case kFileFolderMissing: return fileProblemText(problem_, "the folder " + at_);
    case kFileNotAFolder: return fileProblemText(problem_, at_.empty() ? std::string("a part of its way") : at_);
    case kFileLeavesFolder:
      return leftThroughLink_ ? "it leads out of the sandbox through a symbolic link" : "its \"..\" leads out of the sandbox";
    case kFileOwnedByOther:
    case kFileWritableByOthers:
    case kFileAclUnreadable: return fileProblemText(problem_, "the folder " + at_, error_);
    case kFileSystemError:
      if (error_ == ENOENT && name_.empty()) return "the name is empty";
      return errorWords(error_);
    default: return fileProblemText(problem_);
  }
}

std::string FileWay::whyInFolder(FileProblem problem) const {
  if (problem != kFileFolderNotWritable) return fileProblemText(problem);
  // A walk from a folder's descriptor, or of a name in the current folder, spelled no folder: the
  // kernel's name of the one it reached.
  return fileProblemText(problem, "the folder " + (shown_.empty() ? realPathOf(folder_, ".", ".") : shown_));
}

std::string FileWay::path() const {
  if (leaf_.empty() || leaf_ == ".") return shown_.empty() ? "." : shown_;
  return joinShown(shown_, leaf_);
}

std::string realPathOf(int fd, const std::string& leaf, const std::string& otherwise) {
  if (fd < 0) return otherwise;
  char buf[kMaxFileName + 2];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
  if (n <= 0 || buf[0] != '/') return otherwise;
  const std::string path(buf, static_cast<size_t>(n));
  if (leaf.empty() || leaf == ".") return path;
  return joinShown(path, leaf);
}

FileProblem entryProblem(const FileWay& way) {
  if (!way.exists_) return kFileMissing;
  return way.byDescriptor_ && S_ISFIFO(way.entry_.st_mode) ? kFileIsPipe : entryProblem(way.entry_);
}

bool FileWay::walkAgain() {
  const int start = start_ >= 0 ? fcntl(start_, F_DUPFD_CLOEXEC, 0) : -1;
  const std::string name = name_;
  const bool walked = walk(start, name, use_, flags_, folderMode_);
  if (start >= 0) ::close(start);
  return walked;
}

int FileWay::refuseOpen(FileProblem problem, int err) {
  problem_ = problem;
  error_ = err;
  at_.clear();
  return errno = err, -1;
}

int FileWay::open(int flags, mode_t mode) {
  if (!ok()) return errno = error_ ? error_ : EBADF, -1;
  problem_ = kFileOk;
  error_ = 0;
  const int always = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = -1;
  bool made = false;
  struct stat st;      // what was opened
  bool known = false;  // and st already says it (the check below read it)
  for (int again = 0; fd < 0; ++again) {
    if (again > 8) return refuseOpen(kFileSystemError, ESTALE);
    if (!exists_) {
      if (!(flags & O_CREAT)) {
        // Something put at the name since the walk is walked and judged as any other.
        struct stat now;
        if (fstatat(folder_, leaf_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || leaf_ == "." || !walkAgain())
          return ok() ? refuseOpen(kFileMissing, ENOENT) : -1;
        continue;
      }
      // Made here and now, never taking what someone put at the name since the walk.
      fd = openat(folder_, leaf_.c_str(), flags | O_EXCL | O_NOFOLLOW | always, mode);
      if (fd >= 0) {
        made = true;
        break;
      }
      // A create that did not ask for O_EXCL opens what was put there since, as the walk judges it.
      if (errno == EEXIST && !(flags & O_EXCL)) {
        if (!walkAgain()) return -1;
        continue;
      }
      return refuseOpen(errno == EISDIR ? kFileIsFolder : kFileSystemError, errno);
    }
    if ((flags & O_CREAT) && (flags & O_EXCL)) return refuseOpen(kFileSystemError, EEXIST);
    // A link kept as the entry is not opened, nor is what is no file or folder: a FIFO or a device
    // is named, never opened to find out.
    if (S_ISLNK(entry_.st_mode)) return refuseOpen(kFileSystemError, ELOOP);
    if (!S_ISREG(entry_.st_mode) && !S_ISDIR(entry_.st_mode)) return refuseOpen(entryProblem(*this), EINVAL);
    if (S_ISDIR(entry_.st_mode) && (flags & O_ACCMODE) != O_RDONLY) return refuseOpen(kFileIsFolder, EISDIR);
    // The very entry that was judged, opened again through its descriptor (by its name, checked
    // to hold it, where there is no /proc). Never truncated before it is known to be that entry.
    const int reopen = (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW | O_TRUNC)) | always;
    fd = ::open(("/proc/self/fd/" + std::to_string(entryFd_)).c_str(), reopen);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) fd = openat(folder_, leaf_.c_str(), reopen | O_NOFOLLOW, mode);
    if (fd < 0) return refuseOpen(errno == EISDIR ? kFileIsFolder : kFileSystemError, errno);
    // The name must still hold it: what was put there since (a link, another user's file, a file
    // held open elsewhere) is walked and judged again, and that is what is opened. (A process's
    // descriptor in /proc holds what the kernel resolves it to.)
    struct stat now;
    const int nameFlags = byDescriptor_ ? 0 : AT_SYMLINK_NOFOLLOW;
    known = leaf_ != ".";
    if (known && (fstat(fd, &st) != 0 || !sameFile(st, entry_) || fstatat(folder_, leaf_.c_str(), &now, nameFlags) != 0 ||
                  !sameFile(now, entry_))) {
      ::close(fd);
      fd = -1;
      known = false;
      if (!walkAgain()) return -1;
    }
  }
  // Truncated once it is known to be the entry judged.
  if (!made && (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && S_ISREG(entry_.st_mode)) {
    if (ftruncate(fd, 0) != 0) {
      const int err = errno;
      ::close(fd);
      return refuseOpen(kFileSystemError, err);
    }
    known = false;
  }
  if (!known && fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return errno = err, -1;
  }
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  exists_ = true;
  entry_ = st;
  if (entryFd_ < 0) entryFd_ = openat(folder_, leaf_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  return fd;
}

int FileWay::openToRead() {
  if (!ok()) return errno = error_ ? error_ : EBADF, -1;
  // What is no file is not even opened.
  if (exists_ && S_ISDIR(entry_.st_mode)) return refuseOpen(kFileIsFolder, EISDIR);
  const int fd = open(O_RDONLY);
  if (fd < 0) return -1;
  if (!S_ISREG(entry_.st_mode)) {
    ::close(fd);
    return refuseOpen(entryProblem(*this), S_ISDIR(entry_.st_mode) ? EISDIR : EINVAL);
  }
  return fd;
}

int FileWay::openFolder() const {
  if (!ok()) return errno = error_ ? error_ : EBADF, -1;
  // A folder made since the walk (makeFolder) is opened in the folder the walk reached; O_DIRECTORY
  // opens nothing else.
  if (!exists_) return openat(folder_, leaf_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (!S_ISDIR(entry_.st_mode)) return errno = ENOTDIR, -1;
  // The folder that was judged, opened again through its descriptor.
  const int fd = ::open(("/proc/self/fd/" + std::to_string(entryFd_)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return fd;
  return openat(folder_, leaf_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

int FileWay::remove(bool folder) const {
  if (!ok()) return errno = error_ ? error_ : EBADF, -1;
  return unlinkat(folder_, leaf_.c_str(), folder ? AT_REMOVEDIR : 0);
}

int FileWay::makeFolder(mode_t mode) const {
  if (!ok()) return errno = error_ ? error_ : EBADF, -1;
  return mkdirat(folder_, leaf_.c_str(), mode);
}

int FileWay::makeOrOpenFolder(int how, mode_t mode, bool strict) {
  if (!ok()) return errno = error_ ? error_ : EBADF, -1;
  problem_ = kFileOk;
  error_ = 0;
  if (!exists_ && (mode == 0 || (mkdirat(folder_, leaf_.c_str(), mode) != 0 && errno != EEXIST)))
    return refuseOpen(kFileMissing, mode == 0 ? ENOENT : errno);
  // What is judged is what was opened: the folder just made, or one put there meanwhile.
  Fd fd(openat(folder_, leaf_.c_str(), how | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return refuseOpen(errno == ENOENT ? kFileMissing : kFileSystemError, errno);
  if (flags_ & kOwnFolders) {
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return refuseOpen(kFileSystemError, errno);
    const WritersFound judged = judgeWriters(fd.get(), st, strict ? JudgedAs::kOwnFolder : JudgedAs::kFolder);
    if (!judged.ok()) {
      refuseOpen(judged.problem, judged.error ? judged.error : EACCES);
      at_ = path();
      return -1;
    }
  }
  return fd.release();
}

FilePlace FilePlace::of(const std::string& name, const FileWay& way) {
  FilePlace p;
  p.name_ = name;
  p.reached_ = way.ok();
  p.folderMissing_ = way.problem() == kFileFolderMissing;
  if (!p.reached_) return p;
  p.exists_ = way.exists();
  p.file_ = p.exists_ ? way.entry() : way.folderStat();
  p.leaf_ = way.leaf();
  return p;
}

FilePlace FilePlace::of(const std::string& name) {
  FileWay way;
  way.walk(name, FileUse::kRead);
  return of(name, way);
}

FilePlace FilePlace::of(const std::string& name, const struct stat& st) {
  FilePlace p;
  p.name_ = name;
  p.reached_ = p.exists_ = true;
  p.file_ = st;
  return p;
}

bool FilePlace::sameAs(const FilePlace& other) const {
  if (!reached_ || !other.reached_)
    return !reached_ && !other.reached_ && folderMissing_ && other.folderMissing_ && name_ == other.name_;
  if (exists_ || other.exists_) return exists_ && other.exists_ && sameFile(file_, other.file_);
  return leaf_ == other.leaf_ && sameFile(file_, other.file_);
}

int renameWay(const FileWay& from, const FileWay& to) {
  for (const FileWay* way : {&from, &to})
    if (!way->ok()) return errno = way->error_ ? way->error_ : EBADF, -1;
  return renameat(from.folder(), from.leaf().c_str(), to.folder(), to.leaf().c_str());
}

std::vector<std::string> folderNames(int dir) {
  std::vector<std::string> names;
  Fd copy(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = copy.get() >= 0 ? fdopendir(copy.get()) : nullptr;
  if (!d) return names;
  copy.release();  // the listing's now
  while (struct dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

bool readFdToEnd(int fd, std::string* out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out->append(buf, static_cast<size_t>(n));
  }
}

int openFileToRead(const std::string& name, std::string* why) {
  FileWay way;
  int fd = way.walk(name, FileUse::kRead) ? way.openToRead() : -1;
  if (fd < 0 && why) *why = way.why();
  return fd;
}
