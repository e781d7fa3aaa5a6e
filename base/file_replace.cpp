#include "base/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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
#include <map>
#include <mutex>
#include <new>

// A name armed for removal on a signal.
struct FileBesideSlot {
  std::atomic<int> state;  // 0 free, 1 taken, 2 armed
  dev_t dev;               // the file the name led to when it was armed
  ino_t ino;
  char path[kMaxFileName + 1];
};

namespace {

// ---- temporary files removed on SIGINT and SIGTERM ----
// The handler may run at any moment on any thread, so the names live in slots that it reads
// without locks: a slot is armed (state 2) only once its name is complete. Slots come in blocks
// that are added as more files are written at once and never freed, so that the handler never
// reads memory that is gone and no number of files is too many.
const int kSlotsInBlock = 64;
struct SlotBlock {
  FileBesideSlot slots[kSlotsInBlock];
  std::atomic<SlotBlock*> next;
};
SlotBlock firstBlock;

void removeTemporaryFiles(int sig) {
  for (SlotBlock* b = &firstBlock; b; b = b->next.load())
    for (FileBesideSlot& s : b->slots)
      if (s.state.load() == 2) {
        // Only the run's own file: a name that leads elsewhere now stays.
        struct stat st;
        if (lstat(s.path, &st) == 0 && st.st_dev == s.dev && st.st_ino == s.ino) unlink(s.path);
      }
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

// A slot holding the path, armed; null only when memory for another block ran out (the file is
// then still removed on any failure, just not on a signal).
FileBesideSlot* armSlot(const std::string& path, const struct stat& file) {
  for (SlotBlock* b = &firstBlock; b;) {
    for (FileBesideSlot& s : b->slots) {
      int expected = 0;
      if (s.state.compare_exchange_strong(expected, 1)) {
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        s.dev = file.st_dev;
        s.ino = file.st_ino;
        s.state.store(2);
        return &s;
      }
    }
    SlotBlock* next = b->next.load();
    if (!next) {
      SlotBlock* fresh = new (std::nothrow) SlotBlock();
      if (!fresh) return nullptr;
      if (b->next.compare_exchange_strong(next, fresh))
        next = fresh;
      else
        delete fresh;  // another thread added one first: next is that one
    }
    b = next;
  }
  return nullptr;
}

void freeSlot(FileBesideSlot* slot) {
  if (slot) slot->state.store(0);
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

// May this process take an entry of the folder as it stands: anything outside a folder that has
// the sticky bit and that all may write; there, only what is its own user's or the folder
// owner's (the rule of Linux's fs.protected_symlinks and fs.protected_regular).
bool trusted(const struct stat& folder, const struct stat& entry) {
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return entry.st_uid == geteuid() || entry.st_uid == folder.st_uid;
}

// Follows symbolic links at the end of the name to the file they name (which need not
// exist), as the kernel would: another user's link in a folder open to all is not followed
// (EACCES; see trusted). 0 or an errno value.
int followLinks(const std::string& name, std::string* out) {
  std::string path = name;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) break;  // a missing file (or a link to one) is created there
      return errno;
    }
    if (!S_ISLNK(st.st_mode)) break;
    struct stat folder;
    if (stat(parentOf(path).c_str(), &folder) == 0 && !trusted(folder, st)) return EACCES;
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

// ---- what another user put in a folder open to all ----

// The parts of a '/'-separated path, the first one last (the next one is at the back).
void pushParts(const std::string& path, std::vector<std::string>* todo) {
  size_t end = path.size();
  while (end > 0) {
    const size_t slash = path.rfind('/', end - 1);
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (end > begin) todo->push_back(path.substr(begin, end - begin));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(-1); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Walks the name as the kernel resolves it, folder by folder through descriptors (so that no
// length of the folders' real paths stops it), judging each symbolic link on the way and the
// regular file at the end by the folder they lie in.
FileProblem walkForOthers(const std::string& name) {
  if (name.empty()) return kFileOk;
  std::vector<std::string> todo;
  pushParts(name, &todo);
  Fd at(::open(name[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  int links = 0;
  while (at.get() >= 0 && !todo.empty()) {
    const std::string part = todo.back();
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      at.reset(openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      continue;
    }
    struct stat folder, entry;
    if (fstat(at.get(), &folder) != 0 || fstatat(at.get(), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (S_ISLNK(entry.st_mode)) {
      if (!trusted(folder, entry)) return kFileOthersLink;
      char link[kMaxFileName + 1];
      const ssize_t n = readlinkat(at.get(), part.c_str(), link, sizeof link - 1);
      if (n <= 0 || ++links > 40) break;  // the writing reports it
      if (link[0] == '/') at.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      pushParts(std::string(link, static_cast<size_t>(n)), &todo);
      continue;
    }
    if (todo.empty()) return S_ISREG(entry.st_mode) && !trusted(folder, entry) ? kFileOthersFile : kFileOk;
    at.reset(openat(at.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return kFileOk;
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

// How much of the target's last part a name beside it keeps.
const size_t kLeafKept = 200;

// The real path of a folder, so that a name shortened near the limit of a path is known as such
// whichever way the target was named (relative, through a link); as given where that cannot be
// had.
std::string realFolder(const std::string& folder) {
  char* real = realpath(folder.c_str(), nullptr);
  if (!real) return folder;
  std::string out = real;
  std::free(real);
  return out;
}

// Does the name lead to the file open as fd (its identity to *file when given)?
bool nameLeadsTo(const std::string& name, int fd, struct stat* file = nullptr) {
  struct stat own, named;
  if (!file) file = &own;
  return fstat(fd, file) == 0 && lstat(name.c_str(), &named) == 0 && named.st_dev == file->st_dev &&
         named.st_ino == file->st_ino;
}

// Locks (flock, exclusive) a file just made beside a target, without waiting, and tells whether
// it is the run's to keep: false when someone else holds it (a clean-up that took it for a dead
// run's in the moment before the lock, or anyone who opened it), or when its name no longer
// leads to it (a clean-up removed it, and another run may have made a new file there since): it
// is then left to them. Where the file system has no locks it is kept unlocked, as no clean-up
// can lock it either. Its identity goes to *made.
bool lockWhatWeMade(int fd, const std::string& name, struct stat* made) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) break;  // no locks here: none that anyone else could hold either
  }
  return nameLeadsTo(name, fd, made);
}

// A fresh name beside the target: part of its name, the process and a random number. The
// exclusive creation makes it ours and follows no symbolic link, and makes it its owner's only;
// a name taken by anyone else, or whose file someone else locked first, is skipped. Signals
// wait while the file is made, locked and armed for removal on a signal, so that no signal
// finds it made and not yet armed, nor removes a name the run did not make. The descriptor
// (read and write, locked), or -1 with errno set (EEXIST when every name tried was taken).
int createBeside(const std::string& target, std::string* temp, FileBesideSlot** slot) {
  if (target.empty()) return errno = ENOENT, -1;  // no name, no folder to write in
  const std::string given = parentOf(target), real = realFolder(given);
  std::string leaf = leafOf(target).substr(0, kLeafKept);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[48];
    std::snprintf(tag, sizeof tag, ".~%ld-%llu", static_cast<long>(getpid()), nameNumber());
    const size_t tagSize = std::strlen(tag);
    // The folder as its real path where that leaves room for a name (at least a character of the
    // target's and the tag), else as given: a short name through a link to a long folder is
    // written as it was named.
    const std::string& dir = real.size() + 1 + tagSize + 1 <= size_t(kMaxFileName) ? real : given;
    std::string name = leaf + tag;
    // Near the limit of a path the name gives up part of the target's.
    const size_t room = dir.size() + 1 < size_t(kMaxFileName) ? size_t(kMaxFileName) - (dir.size() + 1) : 0;
    if (name.size() > room) {
      if (room < tagSize + 1) return errno = ENAMETOOLONG, -1;
      name = leaf.substr(0, room - tagSize) + tag;
    }
    const std::string path = dir + "/" + name;
    SignalsHeld held;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno != EEXIST) return -1;
      continue;
    }
    struct stat made;
    if (!lockWhatWeMade(fd, path, &made)) {
      ::close(fd);  // not ours to keep: the name is left to whoever holds it
      continue;
    }
    *temp = path;
    *slot = armSlot(path, made);
    return fd;
  }
  return errno = EEXIST, -1;
}

bool allDigits(const std::string& s, size_t from, size_t to, size_t most) {
  if (from >= to || to - from > most) return false;
  for (size_t i = from; i < to; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Is a folder entry named as createBeside names a file beside a target, given the part of
// the target's last part that such a name keeps ("<kept>.~<process>-<n>"; near the limit of a
// path, with the end of it given up so that the whole path is as long as a path may be, its
// folder spelled as its real path or as the target names it)? The folder's real path and what
// the clean-up knows of the other spellings (their lengths) tell: a name that could not stand in
// the folder by its real path was written by a shorter spelling, whichever that was.
bool namedBeside(size_t realFolder, const std::vector<size_t>& spellings, const std::string& kept,
                 const std::string& entry) {
  const size_t dash = entry.rfind('-');
  if (dash == std::string::npos || !allDigits(entry, dash + 1, entry.size(), 20)) return false;
  const size_t mark = dash < 2 ? std::string::npos : entry.rfind(".~", dash - 2);
  if (mark == std::string::npos || !allDigits(entry, mark + 2, dash, 10)) return false;
  if (mark == kept.size()) return entry.compare(0, mark, kept) == 0;
  if (mark == 0 || mark >= kept.size() || kept.compare(0, mark, entry, 0, mark) != 0) return false;
  const size_t path = size_t(kMaxFileName) - 1 - entry.size();  // the folder of a shortened name
  if (realFolder > path) return true;
  return std::find(spellings.begin(), spellings.end(), path) != spellings.end() || realFolder == path;
}

// The mode a plain creation with 0666 gives a file: what the process's creation mask leaves of it.
unsigned newFileMode() {
  // The mask as the kernel reports it; where it does not, read by setting it and back, which
  // another thread creating a file at that moment could see (kernels before 4.7 only).
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return 0666 & ~mask;
  }
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~unsigned(mask);
}

// Removes a file of the folder that no run holds (one whose lock can be taken), unless it is
// not a regular file or has made way for another at its name. The lock is a shared one: it
// conflicts with a writer's exclusive lock, and where flock is emulated by byte-range locks (NFS)
// a shared lock is granted on a file open for reading only.
void removeIfNotHeld(int folder, const char* name) {
  struct stat seen, held, now;
  if (fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) return;
  const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  // Under the lock no run can make this file its own, so the check and the removal see one file.
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_SH | LOCK_NB) == 0 &&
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
  if (p == kFileOk) p = walkForOthers(name);
  if (p != kFileOk) return p;
  std::string path;
  if (followLinks(name, &path) == ENAMETOOLONG) return kFileNameTooLong;
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return kFileOk;
  return replaceProblem(path, st);
}

FileProblem sharedFolderProblem(const char* name) { return walkForOthers(name ? name : ""); }

const char* fileProblemText(FileProblem problem) {
  switch (problem) {
    case kFileOk: return "no problem";
    case kFileNameTooLong: return "the name is longer than 4095 characters";
    case kFileNamePartTooLong:
      return "a folder or file name in it is longer than 255 characters";
    case kFileIsFolder: return "it is a folder";
    case kFileNotRegular: return "it is not a regular file";
    case kFileNotWritable: return "permission denied";
    case kFileOthersLink: return "a symbolic link on its way is another user's, in a folder open to all";
    case kFileOthersFile: return "it is another user's file, in a folder open to all";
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
  // What names beside the targets keep of their last parts, by real folder: beside each target
  // and, where it is a link, beside the file it leads to; with the lengths of the folder as the
  // targets name it, a spelling a writer may have used.
  struct Folder {
    std::vector<std::string> kept;
    std::vector<size_t> spellings;
  };
  std::map<std::string, Folder> folders;
  for (const std::string& target : targets) {
    // Nothing is swept where another user's link in a folder open to all would lead.
    if (target.empty() || walkForOthers(target) == kFileOthersLink) continue;
    std::string followed;
    for (const std::string& t : {target, followLinks(target, &followed) == 0 ? followed : target}) {
      const std::string given = parentOf(t), real = realFolder(given);
      Folder& f = folders[real];
      f.kept.push_back(leafOf(t).substr(0, kLeafKept));
      f.spellings.push_back(given.size());
    }
  }
  for (auto& folder : folders) {
    std::vector<std::string>& kept = folder.second.kept;
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    DIR* d = opendir(folder.first.c_str());
    if (!d) continue;
    std::vector<std::string> found;
    while (struct dirent* e = readdir(d))
      for (const std::string& leaf : kept)
        if (namedBeside(folder.first.size(), folder.second.spellings, leaf, e->d_name)) {
          found.push_back(e->d_name);
          break;
        }
    for (const std::string& name : found) removeIfNotHeld(dirfd(d), name.c_str());
    closedir(d);
  }
}

int FileBeside::create(const std::string& path) {
  remove();
  installHandlers();
  const int fd = createBeside(path, &name_, &slot_);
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

bool FileBeside::finish(const std::string& target, const FileFinish& how, FileProblem* problem) {
  if (name_.empty() || lock_ < 0) return errno = EBADF, false;
  // The mode, owner and group to give: those of the file that stood at the target when the
  // writing began, as they are now, while that same file stands there; a file put at the target
  // since lends nothing (a link put there is replaced, not followed).
  const struct stat* like = how.like;
  struct stat now;
  if (!like && lstat(target.c_str(), &now) == 0 && !S_ISLNK(now.st_mode)) {
    if (!S_ISREG(now.st_mode)) {
      if (problem) *problem = problemOf(now);
      return errno = S_ISDIR(now.st_mode) ? EISDIR : EINVAL, false;
    }
    if (how.before && now.st_dev == how.before->st_dev && now.st_ino == how.before->st_ino) like = &now;
  }
  unsigned mode = how.newMode;
  if (like) {
    // Only a privileged process may give a file away; the group alone may still be allowed.
    if (fchown(lock_, like->st_uid, like->st_gid) != 0) (void)!fchown(lock_, uid_t(-1), like->st_gid);
    // After the owner, which may clear the set-id bits; those go only with the owner and group.
    mode = like->st_mode & 07777;
    struct stat made;
    if (fstat(lock_, &made) != 0) return false;
    if ((like->st_uid != uid_t(-1) && made.st_uid != like->st_uid) ||
        (like->st_gid != gid_t(-1) && made.st_gid != like->st_gid))
      mode &= ~unsigned(S_ISUID | S_ISGID);
  } else if (mode == FileFinish::kAsCreated) {
    mode = newFileMode();
  }
  // A file that cannot take its mode does not replace the target: it would be private, or open
  // to more than it should be.
  if (how.setMode ? !how.setMode(lock_, mode) : fchmod(lock_, mode) != 0) return false;
  SignalsHeld held;
  // The name must still lead to this file: what was put there instead is not moved over the target.
  if (!nameLeadsTo(name_, lock_)) return errno = ESTALE, false;
  if (how.rename ? !how.rename(name_, target) : std::rename(name_.c_str(), target.c_str()) != 0) return false;
  release();
  return true;
}

void FileBeside::remove() {
  SignalsHeld held;
  if (!name_.empty()) {
    // Only the object's own file: a name that no longer leads to it is left alone.
    if (lock_ < 0 || nameLeadsTo(name_, lock_)) unlink(name_.c_str());
  }
  release();
}

void FileBeside::release() {
  freeSlot(slot_);
  slot_ = nullptr;
  name_.clear();
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
}

// ---------------------------------------------------------------- FileReplacer

static_assert(kMaxFileName == 4095, "fileProblemText states the limit");

FileReplacer::FileReplacer() : problem_(kFileOk), existed_(false), before_() {}

FileReplacer::~FileReplacer() { discard(); }

int FileReplacer::begin(const char* target) {
  discard();
  problem_ = fileNameProblem(target);
  if (problem_ != kFileOk) return ERROR_FILENAME_EXCED_RANGE;
  problem_ = walkForOthers(target);
  if (problem_ != kFileOk) return ERROR_ACCESS_DENIED;
  int err = followLinks(target, &target_);
  if (err) return static_cast<int>(lumoErrnoToWin32(err));
  existed_ = stat(target_.c_str(), &before_) == 0;
  if (existed_) {
    problem_ = replaceProblem(target_, before_);
    if (problem_ != kFileOk) return ERROR_ACCESS_DENIED;
  }

  // The file is written through the descriptor that made it: its name is never opened again,
  // so nothing put at that name since can take the writes.
  int fd = temp_.create(target_);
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
  FileFinish how;
  how.before = existed_ ? &before_ : nullptr;
  if (!temp_.finish(target_, how, &problem_)) {
    st = problem_ != kFileOk ? ERROR_ACCESS_DENIED : static_cast<int>(lumoErrnoToWin32(errno));
    discard();
  }
  return st;
}

void FileReplacer::discard() {
  if (stream_.isOpen()) stream_.close();
  temp_.remove();
}
