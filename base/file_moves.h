// Moving a file to a name where nothing stands: the move itself refuses a name that is taken,
// so that nothing put there after a look at the name is replaced.
#pragma once

#include "base/file_way.h"

// Moves what stands at one way's last part to the other's unless something stands there by the
// time of the move: 0, or -1 with errno (EEXIST when the name is taken). The one way every
// mover that must not replace takes its name:
// - renameat2 with RENAME_NOREPLACE, which refuses a taken name in the rename itself;
// - where the file system refuses rename flags (EINVAL, ENOSYS: the NFS client, many FUSE file
//   systems), a new hard link at the target and the removal of the old name: the link too fails
//   with EEXIST when something stands at the target;
// - where it has no hard links either (EPERM, EOPNOTSUPP, ENOSYS from the link), the target is
//   looked at once more and the file renamed when nothing stands there: what is put there in
//   the moment between the look and the rename is replaced.
// A folder is moved only by the first (a hard link cannot take a folder).
int moveWayToFreeName(const FileWay& from, const FileWay& to);
// The same for names in folders open as descriptors.
int moveToFreeNameAt(int fromFolder, const char* from, int toFolder, const char* to);
