#include "base/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <acl/libacl.h>

#include "base/beside_signals.h"
#include "base/file_moves.h"

using beside_signals::SignalsHeld;

namespace {

// The owner and group of a file, as the file that is replaced.
OldIds idsOf(const struct stat& st) { return OldIds{st.st_uid, st.st_gid}; }

// An existing regular file about to be replaced: may this process write it (by its effective
// ids, as an open for writing would be judged)? A rename in a folder open to all would
// otherwise replace a file its owner made read-only, and the new file would be ours.
// Other failures of the check (a read-only file system) are left to the creation to report.
FileProblem replaceProblem(const FileWay& way) {
  FileProblem p = entryProblem(way);
  if (p != kFileOk) return p;
  if (faccessat(way.folder(), way.leaf().c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
      (errno == EACCES || errno == EPERM))
    return kFileNotWritable;
  return kFileOk;
}

// The number in a name beside a target: random, so that no one can make ahead the names a run
// will try. Where the kernel gives no random bytes, from the clock and a count.
unsigned long long nameNumber() {
  unsigned long long n = 0;
  if (getrandom(&n, sizeof n, 0) == static_cast<ssize_t>(sizeof n)) return n;
  static std::atomic<unsigned long long> count{0};
  struct timespec t = {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  n = (static_cast<unsigned long long>(t.tv_sec) * 1000000007ull) ^ static_cast<unsigned long long>(t.tv_nsec);
  return n * 0x9E3779B97F4A7C15ull + ++count;
}

// How much of the target's last part a name beside it keeps: with the tag (at most 33
// characters) the name stays within a file system's 255.
const size_t kLeafKept = 200;

// Does the name in the folder lead to the file open as fd (its identity to *file when given)?
bool nameLeadsTo(int folder, const std::string& leaf, int fd, struct stat* file = nullptr) {
  struct stat own, named;
  if (!file) file = &own;
  return fstat(fd, file) == 0 && fstatat(folder, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, *file);
}

// Locks (flock, exclusive) a file just made beside a target, without waiting, and tells whether
// it is the run's to keep: false when someone else holds it (a clean-up that took it for a dead
// run's in the moment before the lock, or anyone who opened it), or when its name no longer
// leads to it (a clean-up removed it, and another run may have made a new file there since): it
// is then left to them. Where the file system has no locks it is kept unlocked, as no clean-up
// can lock it either. Its identity goes to *made.
bool lockWhatWeMade(int fd, int folder, const std::string& leaf, struct stat* made) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) break;  // no locks here: none that anyone else could hold either
  }
  return nameLeadsTo(folder, leaf, fd, made);
}

// A fresh name in the folder beside the target: part of its name, the process and a random
// number. The exclusive creation makes it ours and follows no symbolic link, and gives it the
// mode asked (less the creation mask; owner-only unless the file system keeps no modes); a name
// taken by anyone else, or whose file someone else locked first, is skipped.
// Signals wait while the file is made, locked and armed for removal on a signal, so that no
// signal finds it made and not yet armed, nor removes a name the run did not make. The
// descriptor (read and write, locked), or -1 with errno set (EEXIST when every name tried was
// taken).
int createBeside(int folder, const std::string& target, std::string* leaf, beside_signals::Slot** slot, mode_t mode) {
  const std::string kept = target.substr(0, kLeafKept);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[48];
    std::snprintf(tag, sizeof tag, ".~%ld-%llu", static_cast<long>(getpid()), nameNumber());
    const std::string name = kept + tag;
    SignalsHeld held;
    const int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno != EEXIST) return -1;
      continue;
    }
    struct stat made;
    if (!lockWhatWeMade(fd, folder, name, &made)) {
      ::close(fd);  // not ours to keep: the name is left to whoever holds it
      continue;
    }
    *leaf = name;
    *slot = beside_signals::arm(folder, name, made);
    return fd;
  }
  return errno = EEXIST, -1;
}

// Removes a file createBeside made, where its name still leads to it, and lets go of its slot and
// descriptor (the name is cleared).
void dropMade(int folder, std::string* leaf, beside_signals::Slot** slot, int fd) {
  {
    SignalsHeld held;
    if (nameLeadsTo(folder, *leaf, fd)) unlinkat(folder, leaf->c_str(), 0);
    beside_signals::disarm(*slot);
    *slot = nullptr;
    leaf->clear();
  }
  ::close(fd);
}

// What the file system does with the modes of its files, as the file just made asking owner-only
// (0600) shows it. The file is taken away from its owner's writing and given back: kKept where
// both changes were made; where the file system refused the first (modeChangeRefused) or made as
// if and left the mode as it was (a mount that ignores mode changes), kGiven where the file shows
// more than was asked (the file system gave it its mode itself), else kMadeOnly. False with errno
// where the file could not be looked at or a change failed otherwise.
bool modeKeepingOf(int fd, ModeKeeping* keeping) {
  struct stat asMade, st;
  if (fstat(fd, &asMade) != 0) return false;
  *keeping = (asMade.st_mode & 0777 & ~0600u) != 0 ? ModeKeeping::kGiven : ModeKeeping::kMadeOnly;
  if (fchmod(fd, 0400) != 0) return modeChangeRefused(errno);
  if (fstat(fd, &st) != 0) return false;
  if ((st.st_mode & 07777) != 0400) return true;
  if (fchmod(fd, 0600) != 0) return false;
  *keeping = ModeKeeping::kKept;
  return true;
}

bool allDigits(const std::string& s, size_t from, size_t to, size_t most) {
  if (from >= to || to - from > most) return false;
  for (size_t i = from; i < to; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Is a folder entry named as createBeside names a file beside a target, given the part of the
// target's last part that such a name keeps ("<kept>.~<process>-<n>")?
bool namedBeside(const std::string& kept, const std::string& entry) {
  if (entry.size() <= kept.size() + 2 || entry.compare(0, kept.size(), kept) != 0) return false;
  if (entry.compare(kept.size(), 2, ".~") != 0) return false;
  const size_t dash = entry.find('-', kept.size() + 2);
  return dash != std::string::npos && allDigits(entry, kept.size() + 2, dash, 10) &&
         allDigits(entry, dash + 1, entry.size(), 20);
}

// Removes a file of the folder that this process's user owns and that no run holds (one whose
// lock can be taken), unless it is not a regular file or has made way for another at its name.
// The lock is a shared one: it conflicts with a writer's exclusive lock, and where flock is
// emulated by byte-range locks (NFS) a shared lock is granted on a file open for reading only.
void removeIfNotHeld(int folder, const char* name) {
  struct stat seen, held, now;
  if (fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != geteuid())
    return;
  const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  // Under the lock no run can make this file its own, so the check and the removal see one file.
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() && flock(fd, LOCK_SH | LOCK_NB) == 0 &&
      fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, held))
    unlinkat(folder, name, 0);
  ::close(fd);
}

// The names in the folder open as dir of the shape of a file beside a target
// ("<kept>.~<process>-<n>"), by the part of the target's last part each keeps. The folder is read
// through a descriptor of its own, opened there: no name is walked again. False where it could
// not be opened for reading (too many open files).
using LeftNames = std::unordered_map<std::string, std::vector<std::string>>;
bool readLeftNames(int dir, LeftNames* found) {
  const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    const size_t tag = name.rfind(".~");
    if (tag == std::string::npos || tag == 0 || tag > kLeafKept) continue;
    std::string kept = name.substr(0, tag);
    if (namedBeside(kept, name)) (*found)[std::move(kept)].push_back(name);
  }
  closedir(d);
  return true;
}

// Removes, from the folder open as dir, the files named beside a target that keeps one of these
// parts of its last part that no run holds (removeIfNotHeld).
void removeLeftInFolder(int dir, const std::vector<std::string>& kept) {
  LeftNames found;
  if (!readLeftNames(dir, &found)) return;
  for (const std::string& k : kept) {
    const auto names = found.find(k);
    if (names == found.end()) continue;
    for (const std::string& name : names->second) removeIfNotHeld(dir, name.c_str());
    found.erase(names);  // a target named twice is swept once
  }
}

// What a writer's first look at a folder found there of what earlier runs left: the names of
// the shape of a file beside a target, by the part of the target's last part each keeps. The
// leftovers that matter are those of runs that ended before this process wrote in the folder,
// so one read of it, at the first write there, finds them all; a later write there takes only
// the names beside its own target from what that read found (and they are then forgotten), so
// that a process writing thousands of files into one folder reads it once, not once a file.
// Folders are known by device and inode, for this process only (a child of a fork reads them
// again). A folder removed while the process runs whose inode a new folder then gets is taken
// for one already read: what earlier runs left in it stays until a later run writes there, as
// it would have had this process never written there.
class LeftInFolders {
 public:
  // The names found beside the target keeping kept in the folder open as dir (stat at), taken
  // from what the first read of that folder found, which is this one when none was made yet.
  std::vector<std::string> take(int dir, const struct stat& at, const std::string& kept) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (process_ != getpid()) {
      folders_.clear();
      process_ = getpid();
    }
    const std::pair<dev_t, ino_t> key(at.st_dev, at.st_ino);
    auto it = folders_.find(key);
    if (it == folders_.end()) {
      LeftNames found;
      if (!readLeftNames(dir, &found)) return {};  // tried again at the next write there
      it = folders_.emplace(key, std::move(found)).first;
    }
    std::vector<std::string> names;
    auto found = it->second.find(kept);
    if (found != it->second.end()) {
      names = std::move(found->second);
      it->second.erase(found);
    }
    return names;
  }

 private:
  struct FolderKey {
    size_t operator()(const std::pair<dev_t, ino_t>& k) const {
      return std::hash<unsigned long long>()(static_cast<unsigned long long>(k.first) * 0x9E3779B97F4A7C15ull ^
                                             static_cast<unsigned long long>(k.second));
    }
  };

  std::mutex mutex_;
  pid_t process_ = 0;
  std::unordered_map<std::pair<dev_t, ino_t>, LeftNames, FolderKey> folders_;
};

LeftInFolders& leftInFolders() {
  static LeftInFolders* const left = new LeftInFolders;  // never destroyed: writers may run at exit
  return *left;
}

std::string shortened(const char* name) {
  std::string shown = name ? name : "";
  if (shown.size() > 100) shown = shown.substr(0, 60) + "...";
  return shown;
}

}  // namespace

// ---------------------------------------------------------------- checks

std::string fileProblemMessage(const char* verb, const char* name, FileProblem problem) {
  return fileProblemMessage(verb, name, std::string(fileProblemText(problem)));
}

std::string fileProblemMessage(const char* verb, const char* name, const std::string& why) {
  return std::string("Cannot ") + verb + " \"" + shortened(name) + "\": " + why + ".\n";
}

const char* openLimitText(int err) {
  return err == EMFILE || err == ENFILE ? "too many open files" : nullptr;
}

std::string fileErrorText(int status) {
  switch (status) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "the folder does not exist";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_WRITE_PROTECT: return "the file system is read-only";
    case ERROR_DISK_FULL: return "the disk is full";
    case ERROR_FILE_TOO_LARGE: return "the file is larger than the file system or this process's size limit allows";
    case ERROR_FILENAME_EXCED_RANGE: return fileProblemText(kFileNameTooLong);
    case ERROR_TOO_MANY_OPEN_FILES: return openLimitText(EMFILE);
    case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
    case ERROR_IO_DEVICE: return "an input or output error";
    case ERROR_CANT_RESOLVE_FILENAME: return "its symbolic links lead round in a loop";
    case ERROR_SHARING_VIOLATION: return "the file is in use";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "the file already exists";
    case ERROR_DIR_NOT_EMPTY: return "the folder is not empty";
    case ERROR_NOT_SUPPORTED: return "the file system does not support it";
    case ERROR_INVALID_HANDLE: return "the file is not open";
    case ERROR_INVALID_PARAMETER: return "an invalid argument";
    case ERROR_HANDLE_EOF: return "the file ends too soon";
    case ERROR_NEGATIVE_SEEK: return "a position before the start of the file";
    case ERROR_GEN_FAILURE: return "the system refused it";
    default:
      return status > 0 ? "an unknown failure (code " + std::to_string(status) + ")" : "an unknown failure";
  }
}

int fileProblemCode(const FileWay& way) { return static_cast<int>(lumoWayError(way)); }

bool modeChangeRefused(int err) { return err == EPERM || err == ENOSYS || err == EOPNOTSUPP; }

bool grantsNoMore(const struct stat& st, unsigned mode, OldIds was) {
  const unsigned allowed = boundedBits(mode & 0777, was, NewIds{st.st_uid, st.st_gid}) | 0700;
  return (st.st_mode & 0777 & ~allowed) == 0 && (st.st_mode & (S_ISUID | S_ISGID) & ~mode) == 0;
}

bool setModeAsFarAsKept(int fd, unsigned mode) {
  if (fchmod(fd, static_cast<mode_t>(mode)) == 0) return true;
  const int err = errno;
  struct stat st;
  if (!modeChangeRefused(err) || fstat(fd, &st) != 0) return errno = err, false;
  return grantsNoMore(st, mode, idsOf(st)) || (errno = EPERM, false);
}

std::string modeGivenWords(unsigned mode) {
  char shown[8];
  std::snprintf(shown, sizeof shown, "%04o", mode & 0777);
  return std::string(" (its file system shows it with the mode ") + shown +
         " and keeps no change of it): mount that file system with umask=077, or use a sandbox elsewhere";
}

std::string modeGivenWordsOf(int fd) {
  // The folder opened to read (fchmod takes no O_PATH descriptor), its mode set again as it stands.
  const int saved = errno;
  const Fd opened(fd < 0 ? -1 : openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  const bool given = opened.get() >= 0 && fstat(opened.get(), &st) == 0 && st.st_uid == geteuid() &&
                     !(st.st_mode & S_ISGID) && fchmod(opened.get(), st.st_mode & 07777) != 0 &&
                     modeChangeRefused(errno);
  errno = saved;
  return given ? modeGivenWords(st.st_mode) : std::string();
}

int lockFolder(int dir, int op, const char* lockFile) {
  auto take = [op](int fd) {
    int rc;
    while ((rc = flock(fd, op)) != 0 && errno == EINTR) {
    }
    return rc == 0;
  };
  if (take(dir)) return dir;
  if (errno != EBADF || !(op & LOCK_EX)) return -1;
  const int fd = openat(dir, lockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0 || take(fd)) return fd;
  const int err = errno;
  ::close(fd);
  return errno = err, -1;
}

void removeFilesLeftBeside(const std::vector<std::string>& targets) {
  // Each folder once (by identity), with what names beside the targets in it keep of their
  // last parts: beside each target and, where it is a link, beside the file it leads to.
  struct Folder {
    FileWay way;
    std::vector<std::string> kept;
  };
  std::vector<Folder> folders;
  auto add = [&](FileWay&& way) {
    const std::string kept = way.leaf().substr(0, kLeafKept);
    for (Folder& f : folders)
      if (sameFile(f.way.folderStat(), way.folderStat())) {
        if (std::find(f.kept.begin(), f.kept.end(), kept) == f.kept.end()) f.kept.push_back(kept);
        return;
      }
    folders.push_back(Folder{std::move(way), {kept}});
  };
  for (const std::string& target : targets) {
    // Nothing is swept where another user's link in a folder open to all would lead.
    FileWay named, followed;
    if (target.empty() || !named.walk(target, FileUse::kRead, FileWay::kKeepLink) || named.leaf() == ".") continue;
    const bool link = named.exists() && S_ISLNK(named.entry().st_mode);
    add(std::move(named));
    if (link && followed.walk(target, FileUse::kRead) && followed.leaf() != ".") add(std::move(followed));
  }
  for (Folder& folder : folders) removeLeftInFolder(folder.way.folder(), folder.kept);
}

// ---------------------------------------------------------------- FileBeside

// The permissions finish gives the file.
struct FileBeside::Grant {
  // The file whose owner and group it takes (as it stood at the end), or none for a new file.
  std::optional<struct stat> from;
  // The owner and group it has once it was given that file's as far as the process may (giveOwner).
  NewIds ids = NewIds{uid_t(-1), gid_t(-1)};
  unsigned mode = 0;  // its mode, the set-id bits among them
  // Its ACL, or none. A file that takes another's place and is to have none has none: not even the
  // entries of the folder's default ACL that it was made with.
  Acl acl;
  // Where its owner or group is not that file's: the ACL with no entries added for that file's
  // owner and group (aclInPlaceOf), all it may give where the file system keeps no ACLs.
  Acl bounded;
  // The ACL only gives the replaced file's owner and group what it gave them (that file had none
  // of its own): where the file system keeps no ACLs, the mode alone, bounded.
  bool aclOptional = false;
  // Is the file given another owner or group than the file whose permissions it takes?
  bool ownersDiffer() const { return from && (ids.owner != from->st_uid || ids.group != from->st_gid); }
};

int FileBeside::create(const std::string& path, const FileOrigin& origin) {
  FileWay way;
  way.walk(path, FileUse::kWrite);
  return create(way, origin);
}

void FileBeside::decide(const FileOrigin& origin) {
  before_.reset();
  like_.reset();
  likeAcl_.reset();
  if (origin.before && S_ISREG(origin.before->st_mode)) before_ = *origin.before;
  if (origin.like) {
    like_ = *origin.like;
    if (origin.likeFd >= 0) readAcl(origin.likeFd, ACL_TYPE_ACCESS, &likeAcl_);
  }
  newMode_ = origin.newMode;
  newMode_.bits &= 07777;
}

int FileBeside::create(const FileWay& target, const FileOrigin& origin) {
  remove();
  problem_ = target.problem();
  if (!target.ok()) return errno = target.error_ ? target.error_ : EBADF, -1;
  if (target.leaf() == ".") {
    problem_ = kFileIsFolder;
    return errno = EISDIR, -1;
  }
  beside_signals::installHandlers();
  folder_ = fcntl(target.folder(), F_DUPFD_CLOEXEC, 0);
  if (folder_ < 0) return -1;
  shown_ = target.path();
  target_ = target.leaf();
  // What earlier runs of this user that were killed outright (SIGKILL, the out-of-memory killer,
  // a power cut) left beside this target goes first; a file a run still writes stays. The folder
  // is read at the first write there only (LeftInFolders).
  for (const std::string& name : leftInFolders().take(folder_, target.folderStat(), target_.substr(0, kLeafKept)))
    removeIfNotHeld(folder_, name.c_str());
  targetMissing_ = !target.exists();
  judge_ = target.judge();
  stickyFolder_ = (target.folderStat().st_mode & S_ISVTX) != 0;
  modes_ = ModeKeeping::kKept;
  decide(origin);
  const int fd = makeFile(target);
  if (fd < 0) {
    const int err = errno;
    release();
    // The folder refuses this user a new file, though the target may be theirs to write.
    if (err == EACCES) problem_ = kFileFolderNotWritable;
    return errno = err, -1;
  }
  // The object's own descriptor keeps the lock once the caller has closed theirs.
  fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) {
    const int err = errno;
    ::close(fd);
    remove();
    return errno = err, -1;
  }
  return fd;
}

int FileBeside::makeFile(const FileWay& target) {
  int fd = createBeside(folder_, target_, &leaf_, &slot_, 0600);
  if (fd < 0) return -1;
  if (!modeKeepingOf(fd, &modes_)) {
    const int err = errno;
    dropMade(folder_, &leaf_, &slot_, fd);
    return errno = err, -1;
  }
  if (modes_ == ModeKeeping::kKept) return fd;
  // That file goes: it can neither stay its owner's only while it is written and get its mode at
  // the end, nor, where the mode it was made with stays, ever get another.
  dropMade(folder_, &leaf_, &slot_, fd);
  // Made again with the mode it is to have, as a plain copy would be.
  const struct stat* from = like_ ? &*like_ : before_ ? &*before_ : nullptr;
  mode_t mode = newMode_.bits & 0777;
  if (from) {
    // The new file's group: the folder's where it has the set-group-id bit, else the process's.
    const struct stat& at = target.folderStat();
    const NewIds made{geteuid(), (at.st_mode & S_ISGID) ? at.st_gid : getegid()};
    mode = boundedBits(from->st_mode & 0777, idsOf(*from), made);
  }
  fd = createBeside(folder_, target_, &leaf_, &slot_, mode);
  if (fd < 0 || !from || modes_ == ModeKeeping::kGiven) return fd;
  // Made so, it may still be open to more: a file system that grants others what the file it
  // replaces did not. One that gives every file its mode is not held to that: the file takes the
  // mode it gives, as a copy made there does.
  struct stat made;
  const bool madeSeen = fstat(fd, &made) == 0;
  if (madeSeen && grantsNoMore(made, from->st_mode & 07777, idsOf(*from))) return fd;
  const int failed = madeSeen ? EPERM : errno;
  dropMade(folder_, &leaf_, &slot_, fd);
  if (madeSeen) problem_ = kFileModeNotKept;
  return errno = failed, -1;
}

std::string FileBeside::name() const {
  if (leaf_.empty()) return std::string();
  // The target's name as walked, its last part this file's.
  return shown_.substr(0, shown_.size() - target_.size()) + leaf_;
}

bool FileBeside::permissionsToGive(Grant* grant, FileProblem* problem) {
  if (like_) {
    grant->from = like_;
    grant->mode = like_->st_mode & 07777;
    if (likeAcl_) grant->acl.reset(acl_dup(likeAcl_.get()));
    return !likeAcl_ || grant->acl;
  }
  // Those of the file that stood at the target when the writing began, as they are now, while
  // that same file stands there; a file put at the target since lends nothing (a link put there
  // is replaced, not followed).
  struct stat now;
  if (fstatat(folder_, target_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(now.st_mode)) {
    if (!S_ISREG(now.st_mode)) {
      if (problem) *problem = entryProblem(now);
      return errno = S_ISDIR(now.st_mode) ? EISDIR : EINVAL, false;
    }
    if (before_ && sameFile(now, *before_)) {
      // Its ACL as it is now, read through the file its name leads to, checked to be that file.
      const Fd replaced(openat(folder_, target_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat held;
      if (replaced.get() < 0 || fstat(replaced.get(), &held) != 0) return false;
      if (!sameFile(held, now)) return errno = ESTALE, false;
      if (readAcl(replaced.get(), ACL_TYPE_ACCESS, &grant->acl, folder_, target_.c_str()) == AclFound::kUnreadable)
        return false;
      grant->from = held;
      grant->mode = held.st_mode & 07777;
      return true;
    }
  }
  // A new file.
  if (newMode_.how == NewMode::kExactly) {
    grant->mode = newMode_.bits;
    return true;
  }
  return asCreatedHere(grant);
}

bool FileBeside::asCreatedHere(Grant* grant) {
  // A file made beside the target asking the bits, as any program makes one, looked at and removed.
  std::string leaf;
  beside_signals::Slot* slot = nullptr;
  const int fd = createBeside(folder_, target_, &leaf, &slot, newMode_.bits & 0777);
  if (fd < 0) return false;
  struct stat made;
  const bool seen = fstat(fd, &made) == 0 && readAcl(fd, ACL_TYPE_ACCESS, &grant->acl) != AclFound::kUnreadable;
  const int err = errno;
  dropMade(folder_, &leaf, &slot, fd);
  if (!seen) return errno = err, false;
  grant->mode = made.st_mode & 07777;
  return true;
}

bool FileBeside::giveOwner(Grant* grant) {
  if (!grant->from) return true;
  const struct stat& from = *grant->from;
  // Only a privileged process may give a file away; the group alone may still be allowed.
  if (fchown(fd_, from.st_uid, from.st_gid) != 0) (void)!fchown(fd_, uid_t(-1), from.st_gid);
  struct stat made;
  if (fstat(fd_, &made) != 0) return false;
  grant->ids = NewIds{made.st_uid, made.st_gid};
  return true;
}

bool FileBeside::boundAcl(Grant* grant) {
  if (!grant->ownersDiffer()) return true;
  // The owner's, owning group's and others' entries give no one more than before; the named ones
  // stay, and that file's owner and group keep what it gave them.
  grant->aclOptional = !grant->acl;
  const Acl old(grant->acl ? acl_dup(grant->acl.get()) : acl_from_mode(grant->mode & 0777));
  if (!old) return false;
  grant->bounded = aclInPlaceOf(old.get(), idsOf(*grant->from), grant->ids);
  if (!grant->bounded) return false;
  grant->acl = aclKeepingAccess(grant->bounded.get(), old.get(), idsOf(*grant->from), grant->ids);
  return bool(grant->acl);
}

void FileBeside::boundMode(Grant* grant) {
  if (!grant->ownersDiffer()) return;
  // The set-id bits go only with the owner and group (the owner's change may have cleared them).
  // Where the ACL is there only for that file's owner and group, the mode alone gives the others
  // what it bounds: without ACLs it is all there is.
  grant->mode = (grant->mode & 07000 & ~unsigned(S_ISUID | S_ISGID)) |
                aclModeBits(grant->aclOptional ? grant->bounded.get() : grant->acl.get());
}

bool FileBeside::giveMode(const FinishSteps& steps, const Grant& grant, bool* set, FileProblem* problem) {
  *set = steps.setMode ? steps.setMode(fd_, grant.mode) : fchmod(fd_, grant.mode) == 0;
  if (!*set && !modeChangeRefused(errno)) return false;
  // A file that cannot take its mode does not replace the target: it would be private, or open
  // to more than it should be. Where the file system keeps only the mode a file is made with (it
  // refuses the change, or makes as if), the file was made with that mode as far as it could be,
  // and is taken as it stands unless that gives anyone more than the mode would; where it gives
  // every file its mode itself, as it stands.
  if ((*set && modes_ == ModeKeeping::kKept) || modes_ == ModeKeeping::kGiven) return true;
  struct stat made;
  if (fstat(fd_, &made) != 0) return false;
  if (grantsNoMore(made, grant.mode, grant.from ? idsOf(*grant.from) : idsOf(made))) return true;
  if (problem) *problem = kFileModeNotKept;
  return errno = EPERM, false;
}

bool FileBeside::giveAcl(const Grant& grant) {
  if (grant.acl) {
    if (acl_set_fd(fd_, grant.acl.get()) == 0) return true;
    return grant.aclOptional && (errno == ENOTSUP || errno == EOPNOTSUPP);
  }
  Acl asMade;
  if (!grant.from || readAcl(fd_, ACL_TYPE_ACCESS, &asMade) != AclFound::kAcl) return true;
  const Acl modeAlone(acl_from_mode(grant.mode & 0777));
  return modeAlone && acl_set_fd(fd_, modeAlone.get()) == 0;
}

bool FileBeside::moveOverTarget(const FinishSteps& steps, FileProblem* problem) {
  SignalsHeld held;
  // The name must still lead to this file: what was put there instead is not moved over the target.
  if (!nameLeadsTo(folder_, leaf_, fd_)) return errno = ESTALE, false;
  if (steps.rename) {
    if (!steps.rename(folder_, leaf_, target_)) return false;
  } else if (!targetMissing_) {
    if (renameat(folder_, leaf_.c_str(), folder_, target_.c_str()) != 0) return false;
  } else if (moveToFreeNameAt(folder_, leaf_.c_str(), folder_, target_.c_str()) != 0) {
    // A target missing at the walk is not replaced blindly: what was put there since is judged as
    // the walk judges it (another user's file in a folder open to all is not removed by the rename).
    if (errno != EEXIST) return false;
    struct stat put;
    if (fstatat(folder_, target_.c_str(), &put, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!judge_->takes(put)) {
      if (problem) *problem = S_ISLNK(put.st_mode) ? kFileOthersLink : kFileOthersFile;
      return errno = EACCES, false;
    }
    if (!S_ISREG(put.st_mode) && !S_ISLNK(put.st_mode)) {
      if (problem) *problem = entryProblem(put);
      return errno = S_ISDIR(put.st_mode) ? EISDIR : EINVAL, false;
    }
    if (renameat(folder_, leaf_.c_str(), folder_, target_.c_str()) != 0) {
      // A folder with the sticky bit keeps what is put there to its owner (the folder's owner
      // too): the kernel refused to replace another user's file or link.
      if ((errno == EPERM || errno == EACCES) && stickyFolder_ && put.st_uid != geteuid()) {
        if (problem) *problem = S_ISLNK(put.st_mode) ? kFileOthersLink : kFileOthersFile;
        errno = EACCES;
      }
      return false;
    }
  }
  release();
  return true;
}

bool FileBeside::finish(const FinishSteps& steps, FileProblem* problem) {
  if (leaf_.empty() || fd_ < 0 || folder_ < 0) return errno = EBADF, false;
  Grant grant;
  bool set = false;
  if (!permissionsToGive(&grant, problem) || !giveOwner(&grant) || !boundAcl(&grant)) return false;
  boundMode(&grant);
  if (!giveMode(steps, grant, &set, problem)) return false;
  // The ACL after the mode, whose group bits it shows as its mask; none where the mode was refused.
  if (set && !giveAcl(grant)) return false;
  return moveOverTarget(steps, problem);
}

void FileBeside::remove() {
  SignalsHeld held;
  // Only the object's own file: a name that no longer leads to it is left alone.
  if (!leaf_.empty() && folder_ >= 0 && (fd_ < 0 || nameLeadsTo(folder_, leaf_, fd_)))
    unlinkat(folder_, leaf_.c_str(), 0);
  release();
}

void FileBeside::release() {
  SignalsHeld held;
  beside_signals::disarm(slot_);
  slot_ = nullptr;
  leaf_.clear();
  target_.clear();
  shown_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}

// ---------------------------------------------------------------- FileReplacer

FileReplacer::FileReplacer() : problem_(kFileOk) {}

FileReplacer::~FileReplacer() { discard(); }

int FileReplacer::begin(const char* target) { return begin(-1, target); }

int FileReplacer::begin(int start, const char* target) {
  discard();
  problem_ = fileNameProblem(target);
  if (problem_ != kFileOk) return ERROR_FILENAME_EXCED_RANGE;
  if (!way_.walk(start, target ? target : "", FileUse::kWrite)) {
    problem_ = way_.problem();
    return fileProblemCode(way_);
  }
  if (way_.exists()) {
    problem_ = replaceProblem(way_);
    if (problem_ != kFileOk) return ERROR_ACCESS_DENIED;
  }

  // The file is written through the descriptor that made it: its name is never opened again,
  // so nothing put at that name since can take the writes.
  FileOrigin origin;
  origin.before = way_.exists() ? &way_.entry() : nullptr;
  int fd = temp_.create(way_, origin);
  if (fd < 0) {
    problem_ = temp_.problem();
    return static_cast<int>(lumoErrnoToWin32(errno));
  }
  HANDLE h = lumoAdoptFileDescriptor(fd, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
  if (h == INVALID_HANDLE_VALUE) {
    const int code = static_cast<int>(GetLastError());
    ::close(fd);
    discard();
    return code;
  }
  stream_.attach(h, temp_.name().c_str());
  return 0;
}

int FileReplacer::write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  for (size_t at = 0; at < size;) {
    const int n = static_cast<int>(std::min<size_t>(size - at, size_t(1) << 30));
    int done = 0;
    const int st = stream_.write(p + at, n, &done);
    if (st != 0) return st;
    if (done != n) return ERROR_DISK_FULL;
    at += size_t(n);
  }
  return 0;
}

int FileReplacer::commit() {
  if (temp_.leaf().empty()) return ERROR_INVALID_HANDLE;
  int st = stream_.isOpen() ? stream_.close() : 0;
  if (st != 0) {
    discard();
    return st;
  }
  if (!temp_.finish(&problem_)) {
    st = problem_ != kFileOk ? ERROR_ACCESS_DENIED : static_cast<int>(lumoErrnoToWin32(errno));
    discard();
  }
  return st;
}

void FileReplacer::discard() {
  if (stream_.isOpen()) stream_.close();
  temp_.remove();
}

std::string FileReplacer::why(int status) const {
  if (problem_ == kFileOk) return fileErrorText(status);
  if (way_.problem() == problem_) return way_.why();
  return way_.whyInFolder(problem_);
}
