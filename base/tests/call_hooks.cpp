#include "base/tests/call_hooks.h"

#include <fcntl.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

std::function<int(int fd, int op)> flockHook;
std::function<void(const char* path, int result, int err)> afterOpen;
std::function<ssize_t(void* buf, size_t size, unsigned flags)> getrandomHook;

void drawNumbers(std::initializer_list<unsigned long long> numbers) {
  auto left = std::make_shared<std::vector<unsigned long long>>(numbers.begin(), numbers.end());
  getrandomHook = [left](void* buf, size_t size, unsigned flags) -> ssize_t {
    if (size != sizeof(unsigned long long) || left->empty())
      return static_cast<ssize_t>(syscall(SYS_getrandom, buf, size, flags));
    std::memcpy(buf, &left->front(), size);
    if (left->size() > 1) left->erase(left->begin());
    return static_cast<ssize_t>(size);
  };
}

std::string nameOf(int fd) {
  char buf[4096];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int kernelFlock(int fd, int op) { return static_cast<int>(syscall(SYS_flock, fd, op)); }

int byteRangeFlock(int fd, int op) {
  struct flock l;
  std::memset(&l, 0, sizeof l);
  l.l_whence = SEEK_SET;
  l.l_type = (op & LOCK_UN) ? F_UNLCK : (op & LOCK_EX) ? F_WRLCK : F_RDLCK;
  if (fcntl(fd, (op & LOCK_NB) ? F_OFD_SETLK : F_OFD_SETLKW, &l) == 0) return 0;
  if (errno == EACCES) errno = EWOULDBLOCK;
  return -1;
}

namespace {

int hookedOpen(const char* path, int flags, va_list ap) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) mode = static_cast<mode_t>(va_arg(ap, unsigned));
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
  if (afterOpen) {
    const int err = errno;
    afterOpen(path, fd, err);
    errno = err;
  }
  return fd;
}

}  // namespace

extern "C" int flock(int fd, int op) { return flockHook ? flockHook(fd, op) : kernelFlock(fd, op); }

extern "C" int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = hookedOpen(path, flags, ap);
  va_end(ap);
  return fd;
}

extern "C" ssize_t getrandom(void* buf, size_t size, unsigned flags) {
  return getrandomHook ? getrandomHook(buf, size, flags) : static_cast<ssize_t>(syscall(SYS_getrandom, buf, size, flags));
}

// The same function under the name of the large-file interface.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
