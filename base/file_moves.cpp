#include "base/file_moves.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

int moveToFreeNameAt(int fromFolder, const char* from, int toFolder, const char* to) {
  if (renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (linkat(fromFolder, from, toFolder, to, 0) != 0) return -1;
  if (unlinkat(fromFolder, from, 0) != 0) {
    const int err = errno;
    unlinkat(toFolder, to, 0);
    errno = err;
    return -1;
  }
  return 0;
}

int moveWayToFreeName(const FileWay& from, const FileWay& to) {
  if (!from.ok() || !to.ok()) return errno = EBADF, -1;
  return moveToFreeNameAt(from.folder(), from.leaf().c_str(), to.folder(), to.leaf().c_str());
}
