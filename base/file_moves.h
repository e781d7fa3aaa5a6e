// Moving a file to a name where nothing stands: the move itself refuses a name that is taken,
// so that nothing put there after a look at the name is replaced.
#pragma once

#include "base/file_way.h"

// Moves what stands at one way's last part to the other's unless something stands there by the
// time of the move: 0, or -1 with errno (EEXIST when the name is taken). Where the file system
// cannot refuse a taken name in the rename itself (RENAME_NOREPLACE), a file is moved by a new
// link and the removal of its old name, which refuses a taken name as well (a folder is not
// moved there).
int moveWayToFreeName(const FileWay& from, const FileWay& to);
// The same for names in folders open as descriptors.
int moveToFreeNameAt(int fromFolder, const char* from, int toFolder, const char* to);
