/*
 * Replaces, by symbol name, the C library's open, openat, fopen, stat, lstat, rename, renameat,
 * renameat2, flock, getrandom, getxattr and fgetxattr in a program linked with this file. Each
 * goes to the kernel through syscall or fstatat, so it never re-enters itself, and calls the
 * matching std::function hook when one is set. errno is saved around every before/after hook, so
 * that the hook's own calls do not change the errno the caller sees. The helpers
 * accessAclUnreadable and drawNumbers install ready-made hooks. Attribute reads share the
 * file-scope attributeFile, which is filled just before attributeBytes is asked.
 */
#include "base/tests/call_hooks.h"

#include <fcntl.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/file_way.h"

std::function<int(int fd, int op)> flockHook;
std::function<void(const char* path)> beforeOpen;
std::function<void(const char* path, int result, int err)> afterOpen;
std::function<void(const char* path, bool follows, int result, int err)> afterStat;
std::function<void(const char* from, const char* to)> beforeRename;
std::function<ssize_t(void* buf, size_t size, unsigned flags)> getrandomHook;
std::function<bool(const char* name, std::string* bytes)> attributeBytes;
std::function<void(const char* name)> afterAttributeSize;

namespace {
// The file whose attribute is being read, for attributeBytes to tell which it is (known: fstat or
// the stat of its name, links followed, answered).
struct stat attributeFile;
// Set by each attribute read: false when the stat of the file failed, so a hook cannot mistake a
// stale attributeFile for the file being read.
bool attributeFileKnown = false;
}  // namespace

// When path cannot be stat'ed, the hook is cleared rather than left matching an old file.
void accessAclUnreadable(const std::string& path) {
  struct stat target;
  if (fstatat(AT_FDCWD, path.c_str(), &target, 0) != 0) {
    attributeBytes = nullptr;
    return;
  }
  // target is captured by value, so the hook keeps answering for the file that stood at path when
  // this was called, even after it is renamed or replaced.
  attributeBytes = [target](const char* name, std::string* bytes) {
    if (std::strcmp(name, "system.posix_acl_access") != 0 || !attributeFileKnown || !sameFile(attributeFile, target))
      return false;
    *bytes = std::string("\x03\0\0\0", 4);
    return true;
  };
}

void drawNumbers(std::initializer_list<unsigned long long> numbers) {
  auto left = std::make_shared<std::vector<unsigned long long>>(numbers.begin(), numbers.end());
  // The list is held by a shared_ptr because std::function copies its callable: every copy of the
  // hook then draws from one queue.
  getrandomHook = [left](void* buf, size_t size, unsigned flags) -> ssize_t {
    if (size != sizeof(unsigned long long) || left->empty())
      return static_cast<ssize_t>(syscall(SYS_getrandom, buf, size, flags));
    std::memcpy(buf, &left->front(), size);
    // The last number is never erased, so {5, 9} draws 5, then 9 every time after that.
    if (left->size() > 1) left->erase(left->begin());
    return static_cast<ssize_t>(size);
  };
}

std::string nameOf(int fd) {
  char buf[4096];
  // readlink does not terminate its result, so n bounds the string; a failure or an empty link
  // gives "".
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string openedLeaf(const char* path) {
  std::string name = path ? path : "";
  const std::string proc = "/proc/self/fd/";
  // For example, "/proc/self/fd/7", where descriptor 7 names "/tmp/r/a.obj", becomes
  // "/tmp/r/a.obj" and then the leaf "a.obj".
  if (name.compare(0, proc.size(), proc) == 0) name = nameOf(std::atoi(name.c_str() + proc.size()));
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

int kernelFlock(int fd, int op) { return static_cast<int>(syscall(SYS_flock, fd, op)); }

int byteRangeFlock(int fd, int op) {
  struct flock l;
  // The zeroed l_start and l_len cover the whole file. An OFD lock belongs to the open file, as a
  // flock lock does, not to the process.
  std::memset(&l, 0, sizeof l);
  l.l_whence = SEEK_SET;
  l.l_type = (op & LOCK_UN) ? F_UNLCK : (op & LOCK_EX) ? F_WRLCK : F_RDLCK;
  if (fcntl(fd, (op & LOCK_NB) ? F_OFD_SETLK : F_OFD_SETLKW, &l) == 0) return 0;
  // fcntl reports a held lock as EACCES, while flock reports it as EWOULDBLOCK.
  if (errno == EACCES) errno = EWOULDBLOCK;
  return -1;
}

namespace {

int openWithHooks(int at, const char* path, int flags, mode_t mode) {
  // An O_PATH open only looks the name up (as a walk does), as stat does: the hooks see opens
  // that reach a file.
  if (flags & O_PATH) return static_cast<int>(syscall(SYS_openat, at, path, flags, mode));
  if (beforeOpen) {
    const int err = errno;
    beforeOpen(path);
    errno = err;
  }
  const int fd = static_cast<int>(syscall(SYS_openat, at, path, flags, mode));
  if (afterOpen) {
    const int err = errno;
    afterOpen(path, fd, err);
    errno = err;
  }
  return fd;
}

int hookedOpen(int at, const char* path, int flags, va_list ap) {
  mode_t mode = 0;
  // The mode argument is present only when the flags ask for one to be created, so it is read only
  // then.
  if (flags & (O_CREAT | O_TMPFILE)) mode = static_cast<mode_t>(va_arg(ap, unsigned));
  return openWithHooks(at, path, flags, mode);
}

int statWithHooks(const char* path, struct stat* st, bool follows) {
  // fstatat is used instead of stat, which would call this file's own stat again.
  const int rc = fstatat(AT_FDCWD, path, st, follows ? 0 : AT_SYMLINK_NOFOLLOW);
  if (afterStat) {
    const int err = errno;
    afterStat(path, follows, rc, err);
    errno = err;
  }
  return rc;
}

int renameWithHooks(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  if (beforeRename) {
    const int err = errno;
    beforeRename(from, to);
    errno = err;
  }
  // renameat2 is used only when flags are given; a plain rename becomes renameat.
  return flags == 0 ? static_cast<int>(syscall(SYS_renameat, fromFolder, from, toFolder, to))
                    : static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

// The attribute's bytes as attributeBytes gives them, read as the kernel answers a read: -2 where
// the hook gives none (the kernel is asked).
ssize_t givenAttribute(int fd, const char* path, const char* name, void* value, size_t size) {
  std::string bytes;
  if (!attributeBytes) return -2;
  const int err = errno;
  // The file is identified before the hook is asked, so a hook can compare attributeFile with the
  // file it targets.
  attributeFileKnown = (path ? fstatat(AT_FDCWD, path, &attributeFile, 0) : fstat(fd, &attributeFile)) == 0;
  errno = err;
  if (!attributeBytes(name, &bytes)) return -2;
  // A size of 0 asks only for the length; afterAttributeSize may then change what the next read
  // gets, as a concurrent writer could.
  if (size == 0) {
    if (afterAttributeSize) afterAttributeSize(name);
    return static_cast<ssize_t>(bytes.size());
  }
  if (size < bytes.size()) return errno = ERANGE, -1;
  std::memcpy(value, bytes.data(), bytes.size());
  return static_cast<ssize_t>(bytes.size());
}

}  // namespace

extern "C" ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
  const ssize_t given = givenAttribute(-1, path, name, value, size);
  // -2 is outside the -1/length results of a real read, so it can mean "ask the kernel".
  return given != -2 ? given : static_cast<ssize_t>(syscall(SYS_getxattr, path, name, value, size));
}

extern "C" ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  const ssize_t given = givenAttribute(fd, nullptr, name, value, size);
  return given != -2 ? given : static_cast<ssize_t>(syscall(SYS_fgetxattr, fd, name, value, size));
}

extern "C" int flock(int fd, int op) { return flockHook ? flockHook(fd, op) : kernelFlock(fd, op); }

extern "C" int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = hookedOpen(AT_FDCWD, path, flags, ap);
  va_end(ap);
  return fd;
}

// Opens in a folder open as a descriptor: the hooks see the name as given there.
extern "C" int openat(int at, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = hookedOpen(at, path, flags, ap);
  va_end(ap);
  return fd;
}

extern "C" ssize_t getrandom(void* buf, size_t size, unsigned flags) {
  return getrandomHook ? getrandomHook(buf, size, flags) : static_cast<ssize_t>(syscall(SYS_getrandom, buf, size, flags));
}

// The same function under the name of the large-file interface.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
extern "C" int openat64(int at, const char* path, int flags, ...) __attribute__((alias("openat")));

// fopen through the open above, so that its hooks see the files that streams open too.
extern "C" FILE* fopen(const char* path, const char* mode) {
  // For example, "re" gives O_RDONLY | O_CLOEXEC and "w+" gives O_RDWR | O_CREAT | O_TRUNC.
  int flags = 0;
  const bool both = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r': flags = both ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  if (std::strchr(mode, 'e')) flags |= O_CLOEXEC;
  if (std::strchr(mode, 'x')) flags |= O_EXCL;
  // 0666 is the mode fopen creates with; the process umask still applies in the kernel.
  const int fd = openWithHooks(AT_FDCWD, path, flags, 0666);
  if (fd < 0) return nullptr;
  // 'e' and 'x' were already applied to the descriptor, so fdopen gets only the access letter and
  // '+'.
  const char plain[3] = {mode[0], both ? '+' : '\0', '\0'};
  FILE* f = fdopen(fd, plain);
  if (!f) {
    const int err = errno;
    // The descriptor would leak without a FILE to own it; errno is kept from fdopen, not from
    // close.
    close(fd);
    errno = err;
  }
  return f;
}

extern "C" FILE* fopen64(const char* path, const char* mode) __attribute__((alias("fopen")));

extern "C" int stat(const char* path, struct stat* st) { return statWithHooks(path, st, true); }

extern "C" int lstat(const char* path, struct stat* st) { return statWithHooks(path, st, false); }

extern "C" int rename(const char* from, const char* to) { return renameWithHooks(AT_FDCWD, from, AT_FDCWD, to, 0); }

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  return renameWithHooks(fromFolder, from, toFolder, to, 0);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  return renameWithHooks(fromFolder, from, toFolder, to, flags);
}
