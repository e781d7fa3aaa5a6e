#include "base/file_moves.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Does an errno from linkat say that the file system makes no hard links (rather than that this
// link may not be made)?
bool noHardLinks(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

}  // namespace

int moveToFreeNameAt(int fromFolder, const char* from, int toFolder, const char* to) {
  if (renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // No rename flags here: a new link takes the name only while it is free.
  if (linkat(fromFolder, from, toFolder, to, 0) == 0) {
    if (unlinkat(fromFolder, from, 0) == 0) return 0;
    const int err = errno;
    unlinkat(toFolder, to, 0);
    return errno = err, -1;
  }
  const int err = errno;
  struct stat moved, there;
  if (!noHardLinks(err) || fstatat(fromFolder, from, &moved, AT_SYMLINK_NOFOLLOW) != 0) return errno = err, -1;
  if (S_ISDIR(moved.st_mode)) return errno = err, -1;
  // No hard links either: one more look at the target, then the rename.
  if (fstatat(toFolder, to, &there, AT_SYMLINK_NOFOLLOW) == 0) return errno = EEXIST, -1;
  if (errno != ENOENT) return -1;
  return renameat(fromFolder, from, toFolder, to);
}

int moveWayToFreeName(const FileWay& from, const FileWay& to) {
  // A way whose walk failed fails the move as it fails a rename: with the walk's errno.
  if (!from.ok() || !to.ok()) return renameWay(from, to);
  return moveToFreeNameAt(from.folder(), from.leaf().c_str(), to.folder(), to.leaf().c_str());
}
