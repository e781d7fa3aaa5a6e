// "Missing", as a way tells it: the one place the installer works out that nothing stands at a
// name after an open through a walk failed.
#pragma once

#include <cerrno>

#include "base/file_way.h"

// Whether a way's last open failed because nothing stands at its last part. (Opens that say
// kFileMissing say it; an ENOENT from the system says the same until every open does.)
inline bool openFoundNothing(const FileWay& way) {
  return way.problem() == kFileMissing || (way.problem() == kFileSystemError && way.error() == ENOENT);
}
