// The size of the buffered reader that the mesh sources put over their input file, and the
// input file a caller opened, taken as the sources' stream.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "base/buffered_stream.h"
#include "base/stream.h"

// The readers' 10 MiB, or less for a file that is smaller (a buffer larger than the file
// would never be filled).
inline int meshReaderBufferSize(int64_t fileSize) {
  return int(std::min<int64_t>(PBufferedStream::kReaderBufferSize,
                               std::max<int64_t>(4096, fileSize + 1)));
}

// Makes a descriptor open for reading the stream's file, named name in messages: the stream
// owns it from then on. False when fd is -1 or the file layer refuses it (the descriptor is then
// closed).
inline bool adoptMeshInput(PFileStream* file, int fd, const char* name) {
  if (fd < 0) return false;
  HANDLE h = lumoAdoptFileDescriptor(fd, GENERIC_READ, FILE_SHARE_READ);
  if (h == INVALID_HANDLE_VALUE) {
    ::close(fd);
    return false;
  }
  file->attach(h, name);
  return true;
}
