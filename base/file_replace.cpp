#include "base/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// ---- temporary files removed on SIGINT and SIGTERM ----
// The handler may run at any moment on any thread, so the names live in fixed slots that
// it reads without locks: a slot is armed (state 2) only once its name is complete.
const int kSlots = 64;
struct Slot {
  std::atomic<int> state;  // 0 free, 1 taken, 2 armed
  char path[kMaxFileName + 1];
};
Slot slots[kSlots];

void removeTemporaryFiles(int sig) {
  for (Slot& s : slots)
    if (s.state.load() == 2) unlink(s.path);
  // The handler was installed with SA_RESETHAND, so the default action is back: the signal,
  // blocked while this handler runs, ends the process as soon as it returns.
  raise(sig);
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGINT, SIGTERM}) {
      struct sigaction old;
      // A program's own handler, or a signal it ignores, is left alone.
      if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      sa.sa_handler = removeTemporaryFiles;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESETHAND;
      sigaction(sig, &sa, nullptr);
    }
  });
}

int armSlot(const std::string& path) {
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (slots[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
      slots[i].state.store(2);
      return i;
    }
  }
  return -1;  // every slot in use: this file is still removed on any failure, just not on a signal
}

void freeSlot(int slot) {
  if (slot >= 0) slots[slot].state.store(0);
}

// Blocks SIGINT and SIGTERM on this thread while a replacement finishes, so that a signal
// never finds the target renamed and the slot still armed, or the reverse.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// ---- names ----

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string leafOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links at the end of the name to the file they name (which need not
// exist). 0 or an errno value.
int followLinks(const std::string& name, std::string* out) {
  std::string path = name;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) break;  // a missing file (or a link to one) is created there
      return errno;
    }
    if (!S_ISLNK(st.st_mode)) break;
    char link[kMaxFileName + 1];
    ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    if (n < 0) return errno;
    link[n] = 0;
    if (link[0] == '/' || path.find('/') == std::string::npos)
      path = link;
    else
      path = parentOf(path) + "/" + link;
    if (path.size() > size_t(kMaxFileName)) return ENAMETOOLONG;
    if (hops == 39) return ELOOP;
  }
  *out = path;
  return 0;
}

FileProblem problemOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return kFileOk;
  return S_ISDIR(st.st_mode) ? kFileIsFolder : kFileNotRegular;
}

// An existing regular file about to be replaced: may this process write it (by its effective
// ids, as an open for writing would be judged)? A rename in a folder open to all would
// otherwise replace a file its owner made read-only, and the new file would be ours.
// Other failures of the check (a read-only file system) are left to the creation to report.
FileProblem replaceProblem(const std::string& path, const struct stat& st) {
  FileProblem p = problemOf(st);
  if (p != kFileOk) return p;
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
    return kFileNotWritable;
  return kFileOk;
}

std::atomic<unsigned> tempCounter{0};

// How much of the target's last part a name beside it keeps.
const size_t kLeafKept = 200;

// Locks a file just made beside a target as the file of a run that goes on, and tells whether
// it is still the one at its name: a clean-up may have taken it for a dead run's file in the
// moment between its creation and the lock (and another run may have made a new file there
// since). Where the file system has no locks, no clean-up can take one either.
bool lockAsOurs(int fd, const std::string& name) {
  while (flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return true;
  struct stat held, now;
  return fstat(fd, &held) == 0 && lstat(name.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
         held.st_ino == now.st_ino;
}

// A fresh name beside the target: part of its name, the process and a counter. The
// exclusive creation makes it ours and follows no symbolic link; a name taken by anyone
// else is skipped. With a slot, the name is armed for removal on a signal before the file
// exists, so that no signal finds it created and not yet armed. The descriptor (read and
// write, locked), or -1 with errno set (EEXIST when every name tried was taken).
int createBeside(const std::string& target, unsigned mode, std::string* temp, int* slot) {
  if (target.empty()) return errno = ENOENT, -1;  // no name, no folder to write in
  const std::string dir = parentOf(target);
  std::string leaf = leafOf(target).substr(0, kLeafKept);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[48];
    std::snprintf(tag, sizeof tag, ".~%ld-%u", static_cast<long>(getpid()), ++tempCounter);
    std::string name = leaf + tag;
    // Near the limit of a path the name gives up part of the target's.
    size_t room = size_t(kMaxFileName) - (dir.size() + 1);
    if (name.size() > room) {
      if (room < std::strlen(tag) + 1) return errno = ENAMETOOLONG, -1;
      name = leaf.substr(0, room - std::strlen(tag)) + tag;
    }
    *temp = dir + "/" + name;
    if (slot) *slot = armSlot(*temp);
    int fd = ::open(temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    int err = errno;
    if (fd >= 0) {
      if (lockAsOurs(fd, *temp)) return fd;
      ::close(fd);
      err = EEXIST;  // not ours any more: the name is left to whoever holds it now
    }
    if (slot) {
      freeSlot(*slot);
      *slot = -1;
    }
    temp->clear();
    if (err != EEXIST) return errno = err, -1;
  }
  return errno = EEXIST, -1;
}

bool allDigits(const std::string& s, size_t from, size_t to) {
  if (from >= to || to - from > 10) return false;
  for (size_t i = from; i < to; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Is a folder entry named as createBeside names a file beside a target, given the part of
// the target's last part that such a name keeps ("<kept>.~<process>-<n>"; near the limit of a
// path, with the end of it given up so that the whole path is as long as a path may be)?
bool namedBeside(const std::string& folder, const std::string& kept, const std::string& entry) {
  const size_t dash = entry.rfind('-');
  if (dash == std::string::npos || !allDigits(entry, dash + 1, entry.size())) return false;
  const size_t mark = dash < 2 ? std::string::npos : entry.rfind(".~", dash - 2);
  if (mark == std::string::npos || !allDigits(entry, mark + 2, dash)) return false;
  if (mark == kept.size()) return entry.compare(0, mark, kept) == 0;
  return mark > 0 && mark < kept.size() && kept.compare(0, mark, entry, 0, mark) == 0 &&
         folder.size() + 1 + entry.size() == size_t(kMaxFileName);
}

// Removes a file of the folder that no run holds (one whose lock can be taken), unless it is
// not a regular file or has made way for another at its name.
void removeIfNotHeld(int folder, const char* name) {
  struct stat seen, held, now;
  if (fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) return;
  const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  // Under the lock no run can make a new file at this name, so the check and the removal
  // see one file.
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
    unlinkat(folder, name, 0);
  ::close(fd);
}

}  // namespace

// ---------------------------------------------------------------- checks

FileProblem fileNameProblem(const char* name) {
  const size_t len = name ? std::strlen(name) : 0;
  if (len > size_t(kMaxFileName)) return kFileNameTooLong;
  size_t part = 0;
  for (size_t i = 0; i < len; ++i) {
    part = name[i] == '/' ? 0 : part + 1;
    if (part > size_t(kMaxNamePart)) return kFileNamePartTooLong;
  }
  return kFileOk;
}

FileProblem inputFileProblem(const char* name) {
  FileProblem p = fileNameProblem(name);
  if (p != kFileOk) return p;
  struct stat st;
  if (stat(name, &st) != 0) return kFileOk;
  return problemOf(st);
}

bool readableFile(const char* name, std::string* why) {
  const FileProblem problem = inputFileProblem(name);
  if (problem != kFileOk) {
    if (why) *why = fileProblemText(problem);
    return false;
  }
  if (::access(name, R_OK) != 0) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  return true;
}

FileProblem outputFileProblem(const char* name) {
  FileProblem p = fileNameProblem(name);
  if (p != kFileOk) return p;
  std::string path;
  if (followLinks(name, &path) == ENAMETOOLONG) return kFileNameTooLong;
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return kFileOk;
  return replaceProblem(path, st);
}

const char* fileProblemText(FileProblem problem) {
  switch (problem) {
    case kFileOk: return "no problem";
    case kFileNameTooLong: return "the name is longer than 4095 characters";
    case kFileNamePartTooLong:
      return "a folder or file name in it is longer than 255 characters";
    case kFileIsFolder: return "it is a folder";
    case kFileNotRegular: return "it is not a regular file";
    case kFileNotWritable: return "permission denied";
  }
  return "";
}

std::string fileProblemMessage(const char* verb, const char* name, FileProblem problem) {
  std::string shown = name ? name : "";
  if (shown.size() > 100) shown = shown.substr(0, 60) + "...";
  return std::string("Cannot ") + verb + " \"" + shown + "\": " + fileProblemText(problem) + ".\n";
}

std::string fileErrorText(int status) {
  switch (status) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "the folder does not exist";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_WRITE_PROTECT: return "the file system is read-only";
    case ERROR_DISK_FULL: return "the disk is full";
    case ERROR_FILE_TOO_LARGE: return "the file is too large";
    case ERROR_FILENAME_EXCED_RANGE: return fileProblemText(kFileNameTooLong);
    case ERROR_TOO_MANY_OPEN_FILES: return "too many open files";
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

bool sameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (!a || !b || stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool sameTarget(const char* a, const char* b) {
  std::string pathA, pathB;
  if (!a || !b || followLinks(a, &pathA) != 0 || followLinks(b, &pathB) != 0) return false;
  struct stat sa, sb;
  const bool hasA = stat(pathA.c_str(), &sa) == 0, hasB = stat(pathB.c_str(), &sb) == 0;
  if (hasA || hasB) return hasA && hasB && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // Neither exists yet: one name in one folder, however the folders are spelled.
  if (leafOf(pathA) != leafOf(pathB)) return false;
  if (stat(parentOf(pathA).c_str(), &sa) != 0 || stat(parentOf(pathB).c_str(), &sb) != 0) return pathA == pathB;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void removeFilesLeftBeside(const std::vector<std::string>& targets) {
  // What names beside the targets keep of their last parts, by folder.
  std::map<std::string, std::vector<std::string>> leaves;
  for (const std::string& target : targets)
    if (!target.empty()) leaves[parentOf(target)].push_back(leafOf(target).substr(0, kLeafKept));
  for (const auto& folder : leaves) {
    DIR* d = opendir(folder.first.c_str());
    if (!d) continue;
    std::vector<std::string> found;
    while (struct dirent* e = readdir(d))
      for (const std::string& leaf : folder.second)
        if (namedBeside(folder.first, leaf, e->d_name)) {
          found.push_back(e->d_name);
          break;
        }
    for (const std::string& name : found) removeIfNotHeld(dirfd(d), name.c_str());
    closedir(d);
  }
}

int FileBeside::create(const std::string& path, unsigned mode) {
  remove();
  installHandlers();
  const int fd = createBeside(path, mode, &name_, &slot_);
  if (fd < 0) return -1;
  // The object's own descriptor keeps the lock once the caller has closed theirs.
  lock_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lock_ < 0) {
    const int err = errno;
    ::close(fd);
    remove();
    return errno = err, -1;
  }
  return fd;
}

bool FileBeside::renameTo(const std::string& to) {
  if (name_.empty()) return errno = ENOENT, false;
  SignalsHeld held;
  if (std::rename(name_.c_str(), to.c_str()) != 0) return false;
  release();
  return true;
}

void FileBeside::remove() {
  SignalsHeld held;
  if (!name_.empty()) unlink(name_.c_str());
  release();
}

void FileBeside::release() {
  freeSlot(slot_);
  slot_ = -1;
  name_.clear();
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
}

// ---------------------------------------------------------------- FileReplacer

static_assert(kMaxFileName == 4095, "fileProblemText states the limit");

FileReplacer::FileReplacer() : problem_(kFileOk), existed_(false), mode_(0), owner_(0), group_(0) {}

FileReplacer::~FileReplacer() { discard(); }

int FileReplacer::begin(const char* target) {
  discard();
  problem_ = fileNameProblem(target);
  if (problem_ != kFileOk) return ERROR_FILENAME_EXCED_RANGE;
  int err = followLinks(target, &target_);
  if (err) return static_cast<int>(lumoErrnoToWin32(err));
  struct stat st;
  existed_ = stat(target_.c_str(), &st) == 0;
  if (existed_) {
    problem_ = replaceProblem(target_, st);
    if (problem_ != kFileOk) return ERROR_ACCESS_DENIED;
    mode_ = st.st_mode & 07777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
  }

  // A file that replaces a private one is private from the start. It is written through the
  // descriptor that made it: its name is never opened again, so nothing put at that name
  // since can take the writes.
  int fd = temp_.create(target_, existed_ ? 0600 : 0666);
  if (fd < 0) return static_cast<int>(lumoErrnoToWin32(errno));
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
  if (temp_.name().empty()) return ERROR_INVALID_HANDLE;
  int st = stream_.isOpen() ? stream_.close() : 0;
  if (st != 0) {
    discard();
    return st;
  }
  // The replaced file's mode, owner and group, as they are now (or were at the start).
  struct stat now;
  if (stat(target_.c_str(), &now) == 0) {
    if (!S_ISREG(now.st_mode)) {
      problem_ = problemOf(now);
      discard();
      return ERROR_ACCESS_DENIED;
    }
    existed_ = true;
    mode_ = now.st_mode & 07777;
    owner_ = now.st_uid;
    group_ = now.st_gid;
  }
  if (existed_) {
    // Set through the file itself. Only a privileged process may give a file away; the group
    // alone may still be allowed.
    const int fd = temp_.descriptor();
    if (fchown(fd, owner_, group_) != 0) (void)!fchown(fd, uid_t(-1), group_);
    // After the owner, which may clear the set-id bits. A file that cannot take the replaced
    // file's mode does not replace it: it would be private, or open to more than it was.
    if (fchmod(fd, mode_) != 0) {
      st = static_cast<int>(lumoErrnoToWin32(errno));
      discard();
      return st;
    }
  }
  if (!temp_.renameTo(target_)) {
    st = static_cast<int>(lumoErrnoToWin32(errno));
    discard();
  }
  return st;
}

void FileReplacer::discard() {
  if (stream_.isOpen()) stream_.close();
  temp_.remove();
}
