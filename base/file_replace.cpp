#include "base/file_replace.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A fresh name beside the target: part of its name, the process and a counter. The
// exclusive creation makes it ours and follows no symbolic link; a name taken by anyone
// else is skipped. With a slot, the name is armed for removal on a signal before the file
// exists, so that no signal finds it created and not yet armed. The descriptor, or -1 with
// errno set (EEXIST when every name tried was taken).
int createBeside(const std::string& target, unsigned mode, std::string* temp, int* slot) {
  if (target.empty()) return errno = ENOENT, -1;  // no name, no folder to write in
  const std::string dir = parentOf(target);
  std::string leaf = leafOf(target).substr(0, 200);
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
    // The name holds this process's id: a file of that name that is not ours can only be a
    // leftover of an earlier process with the same id.
    if (slot) *slot = armSlot(*temp);
    int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    int err = errno;
    if (slot) {
      freeSlot(*slot);
      *slot = -1;
    }
    temp->clear();
    if (err != EEXIST) return errno = err, -1;
  }
  return errno = EEXIST, -1;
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

int createFileBeside(const std::string& path, unsigned mode, std::string* name) {
  return createBeside(path, mode, name, nullptr);
}

long processOfFileBeside(const std::string& entry, const std::string& targetLeaf) {
  const std::string leaf = targetLeaf.substr(0, 200) + ".~";
  if (entry.size() <= leaf.size() || entry.compare(0, leaf.size(), leaf) != 0) return 0;
  const char* p = entry.c_str() + leaf.size();
  if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
  char* end = nullptr;
  errno = 0;
  const long process = std::strtol(p, &end, 10);
  if (errno || process <= 0 || *end != '-' || !std::isdigit(static_cast<unsigned char>(end[1])) ||
      std::strspn(end + 1, "0123456789") != std::strlen(end + 1))
    return 0;
  return process;
}

int FileBeside::create(const std::string& path, unsigned mode) {
  remove();
  installHandlers();
  return createBeside(path, mode, &name_, &slot_);
}

bool FileBeside::renameTo(const std::string& to) {
  if (name_.empty()) return errno = ENOENT, false;
  SignalsHeld held;
  if (std::rename(name_.c_str(), to.c_str()) != 0) return false;
  freeSlot(slot_);
  slot_ = -1;
  name_.clear();
  return true;
}

void FileBeside::remove() {
  if (name_.empty()) return;
  SignalsHeld held;
  unlink(name_.c_str());
  freeSlot(slot_);
  slot_ = -1;
  name_.clear();
}

// ---------------------------------------------------------------- FileReplacer

static_assert(kMaxFileName == 4095, "fileProblemText states the limit");

FileReplacer::FileReplacer()
    : problem_(kFileOk), slot_(-1), existed_(false), mode_(0), owner_(0), group_(0) {}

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
  installHandlers();

  // A file that replaces a private one is private from the start.
  int fd = createBeside(target_, existed_ ? 0600 : 0666, &temp_, &slot_);
  if (fd < 0) return static_cast<int>(lumoErrnoToWin32(errno));
  ::close(fd);
  int st2 = stream_.openFile(temp_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                             PFileStream::ModeOpenExisting);
  if (st2 != 0) {
    discard();
    return st2;
  }
  return 0;
}

int FileReplacer::commit() {
  if (temp_.empty()) return ERROR_INVALID_HANDLE;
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
    // Only a privileged process may give a file away; the group alone may still be allowed.
    if (chown(temp_.c_str(), owner_, group_) != 0) (void)!chown(temp_.c_str(), uid_t(-1), group_);
    // After the owner, which may clear the set-id bits. A file that cannot take the replaced
    // file's mode does not replace it: it would be private, or open to more than it was.
    if (chmod(temp_.c_str(), mode_) != 0) {
      st = static_cast<int>(lumoErrnoToWin32(errno));
      discard();
      return st;
    }
  }
  {
    SignalsHeld held;
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
      st = static_cast<int>(lumoErrnoToWin32(errno));
    } else {
      freeSlot(slot_);
      slot_ = -1;
      temp_.clear();
    }
  }
  if (st != 0) discard();
  return st;
}

void FileReplacer::discard() {
  if (stream_.isOpen()) stream_.close();
  if (!temp_.empty()) {
    SignalsHeld held;
    unlink(temp_.c_str());
    freeSlot(slot_);
    slot_ = -1;
    temp_.clear();
  }
  freeSlot(slot_);
  slot_ = -1;
}
